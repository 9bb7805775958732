"""trips.txt, shapes.txt and calendar_dates.txt, read again in a streamed pass after stage k1."""
import io
import random
import struct
import zipfile

import pytest

from conftest import file_rows, make_zip, sample_files, validate_json, validate_ok

TODAY = 20250601
STREAMED = ["trips.txt", "shapes.txt", "calendar_dates.txt"]


def file_notices(result, file):
    # Findings of the file's own read (stages k1 and k2); later stages judge the records.
    return [(n["rule_id"], n["line"], n["observed_value"]) for n in result["notices"]
            if n["file"] == file and n["id"].startswith(("k1/", "k2/"))]


@pytest.mark.parametrize(
    "file, text, expected, rows",
    [
        (
            "trips.txt",
            "route_id,service_id,trip_id,bikes_allowed\n\nR1,S1,T1,0\n\n\"R\n1\",S1,T2,9\n"
            "route_id,service_id,trip_id,bikes_allowed\nR1,,T3,0\n",
            [("TRP_007", 3, "9"), ("ARC_034", 4, None), ("TRP_035", 5, "")],
            3,
        ),
        (
            "shapes.txt",
            "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nA,1,1,1\n,,,\nA,95,1,1\n",
            [("ARC_018", 3, None), ("SHP_002", 4, "95"), ("SHP_008", 4, "1")],
            2,
        ),
        (
            "calendar_dates.txt",
            "service_id,date,exception_type\nS1,20240101,1\n\nS1,20241301,3\n",
            [("CLD_002", 3, "20241301"), ("CLD_003", None, "1")],
            2,
        ),
    ],
)
def test_rows_reach_the_result(file, text, expected, rows):
    files = sample_files()
    files[file] = text
    result = validate_ok(make_zip(files), TODAY)
    got = [n for n in file_notices(result, file) if not n[0].startswith(("ARC_006", "ARC_011"))]
    assert sorted(got, key=repr) == sorted(expected, key=repr)
    assert file_rows(result)[file] == rows


def big_text(file):
    """More than stage k1's 16 MiB scan of a streamed file."""
    pad = "p" * 180
    header, row = {
        "trips.txt": ("route_id,service_id,trip_id,trip_headsign\n", f"R1,S1,T1,{pad}\n"),
        "shapes.txt": ("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,note\n", f"A,1,1,1,{pad}\n"),
        "calendar_dates.txt": ("service_id,date,exception_type\n", "S1,20240101,1\n"),
    }[file]
    return header + row * ((20 << 20) // len(row))


def with_bad_crc(feed, name):
    """The archive with the CRC-32 of `name` changed in its local and central headers."""
    data = bytearray(feed)
    with zipfile.ZipFile(io.BytesIO(feed)) as z:
        info = z.getinfo(name)
    bad = struct.pack("<I", info.CRC ^ 1)
    data[info.header_offset + 14 : info.header_offset + 18] = bad
    pos = 0
    while True:
        central = data.find(b"PK\x01\x02", pos)
        assert central >= 0
        name_len = struct.unpack_from("<H", data, central + 28)[0]
        if bytes(data[central + 46 : central + 46 + name_len]) == name.encode():
            data[central + 16 : central + 20] = bad
            return bytes(data)
        pos = central + 4


@pytest.mark.parametrize("file", STREAMED)
def test_crc_error_deep_inside_is_fatal(file):
    files = sample_files()
    files[file] = big_text(file)
    feed = with_bad_crc(make_zip(files, zipfile.ZIP_STORED), file)
    fatal = validate_json(feed, TODAY)["Fatal"]
    assert fatal["code"] == "ZipUnreadable"
    assert fatal["params"]["variant"] == "entry_read"
    assert fatal["params"]["file"] == file


def ratio_text(file):
    """A file whose head compresses poorly and whose long tail compresses
    very well: the guard's ratio (of the entry's whole compressed size) is
    passed only far beyond the first 16 MiB."""
    rng = random.Random(7)
    header, row, head_row = {
        "trips.txt": ("route_id,service_id,trip_id,trip_headsign\n", "R1,S1,T1," + "x" * 100 + "\n", "R1,S1,T1,{}\n"),
        # No sequence column: repeated points would each repeat a sequence.
        "shapes.txt": ("shape_id,shape_pt_lat,shape_pt_lon,note\n", "A,1,1," + "x" * 100 + "\n", "A,1,1,{}\n"),
        "calendar_dates.txt": ("service_id,date,exception_type\n", "S1,20240101,1\n", "{},20240101,1\n"),
    }[file]
    head = "".join(head_row.format("".join(rng.choice("0123456789") for _ in range(60))) for _ in range(6000))
    return header + head + row * ((30 << 20) // len(row))


@pytest.mark.parametrize("file", STREAMED)
def test_ratio_guard_deep_inside_is_fatal(file):
    files = sample_files()
    files[file] = ratio_text(file)
    feed = make_zip(files)
    with zipfile.ZipFile(io.BytesIO(feed)) as z:
        info = z.getinfo(file)
    # Past stage k1's scan (16 MiB and one 64 KiB read), before the end.
    assert (16 << 20) + (64 << 10) < info.compress_size * 100 < info.file_size
    fatal = validate_json(feed, TODAY)["Fatal"]
    assert fatal["code"] == "DecompressionLimit"
    assert fatal["params"]["variant"] == "ratio"
    assert int(fatal["params"]["decompressed"]) > (17 << 20)


@pytest.mark.parametrize("file", STREAMED)
def test_big_clean_file_is_read_to_its_end(file):
    """The same size without a fault: every row is read, the call succeeds."""
    files = sample_files()
    text = big_text(file).replace("p" * 180, "".join(chr(48 + (i * 7919) % 75) for i in range(180)))
    files[file] = text
    result = validate_ok(make_zip(files, zipfile.ZIP_STORED), TODAY)
    assert file_rows(result)[file] == text.count("\n") - 1
