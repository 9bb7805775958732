"""stop_times.txt through the module: its findings and row count, and a damaged entry."""
import io
import json
import zipfile

from conftest import (briefs, file_rows, make_zip, needs_affinity, notices_of, sample_files, validate_in_process,
                      validate_json, validate_ok)

TODAY = 20250601


def test_findings_and_row_count_reach_the_result():
    files = sample_files()
    files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,23:50:00,23:50:00,S1,1\n"
        "\n"
        "T1,00:10:00,00:10:00,S2,2\n"
        "T1,00:20:00,00:20:00,S3,2\n"
        "T2,08:00:00,7:5:00,S4,1\n"
    )
    result = validate_ok(files, TODAY)
    found = set(briefs(notices_of(result, file="stop_times.txt"), "rule_id", "line"))
    # The blank line takes no number: the rows are lines 2 to 5.
    assert {("STM_048", 3), ("STM_036", None), ("STM_032", 4), ("STM_004", 5)} <= found
    assert file_rows(result)["stop_times.txt"] == 4


def test_damaged_entry_ends_the_call():
    # A stored entry with one byte changed past the head stage k1 reads.
    rows = "".join("T1,08:00:00,08:00:00,S1,%d\n" % i for i in range(1, 2000))
    files = sample_files()
    files["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + rows
    feed = bytearray(make_zip(files, zipfile.ZIP_STORED))
    with zipfile.ZipFile(io.BytesIO(bytes(feed))) as z:
        info = z.getinfo("stop_times.txt")
    data_start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    pos = data_start + info.file_size - 3
    feed[pos] = ord("9") if feed[pos] != ord("9") else ord("8")
    out = validate_json(bytes(feed), TODAY)
    assert out["Fatal"]["code"] == "ZipUnreadable"
    assert out["Fatal"]["params"]["variant"] == "entry_read"
    assert out["Fatal"]["params"]["file"] == "stop_times.txt"


def test_row_rules_reach_the_result_by_their_keys():
    # Flex rows with times and continuous boarding are reported once per trip;
    # drop_off_type and same-row departures once per row.
    files = sample_files()
    files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,continuous_pickup,"
        "continuous_drop_off,start_pickup_drop_off_window,end_pickup_drop_off_window,pickup_booking_rule_id\n"
        "T1,08:30:00,08:30:00,S1,1,2,2,0,,08:00:00,09:00:00,B1\n"
        "T1,08:40:00,08:40:00,S2,2,2,2,2,3,08:00:00,09:00:00,B1\n"
        "T2,23:55:00,00:05:00,S1,1,0,7,,,,,\n"
        "T2,23:56:00,00:06:00,S2,2,0,8,,,,,\n"
    )
    rules = ("STM_010", "STM_037", "STM_049", "STM_054", "STM_055")
    got = briefs(notices_of(validate_ok(files, TODAY), *rules, file="stop_times.txt"), "rule_id", "severity",
                 "entity_type", "entity_id", "line", "field", "observed_value", "expected_value", "message")
    flex = "trip_id 'T1' Flex penceresi tanımlı iken "
    late = ("'T2' trip'inde {} satırında departure_time {} olarak yazılmış; aynı satırın arrival_time değeri {}. "
            "GTFS servis günü için {} kullanılmalıdır.")
    assert got == [
        ("STM_010", "HIGH", "Trip", "T2", 4, "drop_off_type", "7", "0-3", "drop_off_type 0, 1, 2 veya 3 olmalıdır."),
        ("STM_010", "HIGH", "Trip", "T2", 5, "drop_off_type", "8", "0-3", "drop_off_type 0, 1, 2 veya 3 olmalıdır."),
        ("STM_037", "HIGH", "Trip", "T1", 2, "arrival_time", "08:30:00", "(boş)",
         flex + "arrival_time/departure_time yasaktır."),
        ("STM_049", "HIGH", "Trip", "T2", 4, "departure_time", "00:05:00", "24:05:00",
         late.format(4, "00:05:00", "23:55:00", "24:05:00")),
        ("STM_049", "HIGH", "Trip", "T2", 5, "departure_time", "00:06:00", "24:06:00",
         late.format(5, "00:06:00", "23:56:00", "24:06:00")),
        ("STM_054", "HIGH", "Trip", "T1", 2, "continuous_pickup", "0", "1 or empty",
         flex + "continuous_pickup=0 yasaktır."),
        ("STM_055", "HIGH", "Trip", "T1", 3, "continuous_drop_off", "3", "1 or empty",
         flex + "continuous_drop_off=3 yasaktır."),
    ]


def chunked_feed(line_end):
    """Over 4 MiB of stop_times rows, read in chunks: quoted and non-ASCII
    headsigns, optional distances, blank lines, a trip whose last rows come at
    the end of the file, and departures before arrivals that are reported with
    their line numbers."""
    files = sample_files()
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        "S%d,Durak %d,%.5f,%.5f\n" % (i, i, 38.40 + 0.003 * (i // 10), 27.10 + 0.004 * (i % 10)) for i in range(50)
    )
    files["trips.txt"] = "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id\n" + "".join(
        "R1,HAFTAICI,T%d,Hat,0,\n" % t for t in range(4000)
    )
    rows = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,shape_dist_traveled"]
    late = []
    for t in range(4000):
        when = 5 * 3600 + (t % 60) * 300
        for k in range(30):
            arr = "%02d:%02d:%02d" % (when // 3600, when // 60 % 60, when % 60)
            dep = "04:00:00" if t % 97 == 0 and k == 7 else arr
            headsign = ["", '"Çarşı, İskele"', "Üniversite", '"a""b"'][(t + k) % 4]
            dist = "" if k % 5 else "%.1f" % (k * 0.4)
            row = "T%d,%s,%s,S%d,%d,%s,%s" % (t, arr, dep, (t + k) % 50, k + 1, headsign, dist)
            (late if t == 5 and k >= 20 else rows).append(row)
            when += 120
        if t % 500 == 0:
            rows.append("")
    rows.extend(late)
    files["stop_times.txt"] = line_end.join(rows) + line_end
    return files


@needs_affinity
def test_crlf_file_read_in_chunks_gives_the_lf_result(tmp_path):
    sizes, outputs = {}, {}
    for name, end in (("lf", "\n"), ("crlf", "\r\n")):
        files = chunked_feed(end)
        body = files["stop_times.txt"].encode("utf-8")
        assert len(body) - body.index(b"\n") > 4 << 20
        sizes[name] = len(body)
        feed = tmp_path / (name + ".zip")
        feed.write_bytes(make_zip(files))
        for threads in (1, 0):  # 0: every processor this process may use
            outputs[name, threads] = validate_in_process(feed, TODAY, threads)
    lf = outputs["lf", 1]
    result = json.loads(lf)["Ok"]
    lines = {n["line"] for n in notices_of(result, "STM_007")}
    assert len(lines) == 42 and None not in lines
    assert "STM_036" in {n["rule_id"] for n in result["notices"]}
    # The file's size in bytes is where the line ends show.
    assert sizes["crlf"] - sizes["lf"] == 120_000 + 9
    for (name, threads), out in outputs.items():
        if name == "crlf":
            assert out.count(b"%d" % sizes["crlf"]) == 3
            out = out.replace(b"%d" % sizes["crlf"], b"%d" % sizes["lf"])
        assert out == lf, (name, threads)
