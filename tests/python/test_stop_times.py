"""stop_times.txt through the module: its findings and row count, and a damaged entry."""
import io
import json
import zipfile

from conftest import make_zip, sample_files

import quarvel

TODAY = 20250601


def ok(files):
    return json.loads(quarvel.validate(make_zip(files), TODAY, "{}", False, "tr"))["Ok"]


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
    result = ok(files)
    found = {(n["rule_id"], n["line"]) for n in result["notices"] if n["file"] == "stop_times.txt"}
    # The blank line takes no number: the rows are lines 2 to 5.
    assert {("STM_048", 3), ("STM_036", None), ("STM_032", 4), ("STM_004", 5)} <= found
    stats = {f["name"]: f["rows"] for f in result["metrics"]["file_stats"]}
    assert stats["stop_times.txt"] == 4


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
    out = json.loads(quarvel.validate(bytes(feed), TODAY, "{}", False, "tr"))
    assert out["Fatal"]["code"] == "ZipUnreadable"
    assert out["Fatal"]["params"]["variant"] == "entry_read"
    assert out["Fatal"]["params"]["file"] == "stop_times.txt"
