"""ARC_033 of the files stage k2 reads itself (trips.txt, shapes.txt,
calendar_dates.txt, stop_times.txt): the example of a quote inside an
unquoted field is the field's content before the quote, where stage k1
quotes the field as written; and a byte order mark at the start of such a
file does not break a quoted header."""
import pytest

from conftest import file_rows, notices_of, sample_files, shared_feed_bytes, validate_ok

TODAY = 20250601
STAGE_K2_FILES = ["trips.txt", "shapes.txt", "calendar_dates.txt", "stop_times.txt"]
KIND = "tırnaksız alan tırnak işareti içeriyor"


def arc033_message(file, example, rows=1):
    return f"'{file}' RFC 4180'e uymuyor: {KIND} ({rows} satırda; ilk örnek: '{example}')."


def quoted_header(text):
    header, rest = text.split("\n", 1)
    return ",".join(f'"{name}"' for name in header.split(",")) + "\n" + rest


@pytest.mark.parametrize(
    "file, row, example",
    [
        # The files stage k2 reads itself: the text before the quote.
        ("trips.txt", 'R1,HAFTAICI,T9,a"b,0,SH1', "a"),
        ("shapes.txt", 'SH1,38.4192,27.1287,9"9', "9"),
        ("calendar_dates.txt", 'HAFTAICI,2025"0502,2', "2025"),
        ("stop_times.txt", 'T1,07:30:00,07:30:00,ab"c"d,9', "ab"),
        ("trips.txt", "R1,HAFTAICI,T9," + "x" * 45 + '"y,0,SH1', "x" * 40),
        # A file stage k1 tokenizes: the field as written.
        ("routes.txt", 'R9,KB,9,ab"c"d,3', 'ab"c"d'),
        ("routes.txt", "R9,KB,9," + "x" * 45 + '"y,3', "x" * 40),
    ],
)
def test_example_of_a_stray_quote(file, row, example):
    files = sample_files()
    text = files[file]
    files[file] = text + row + "\n"
    result = validate_ok(files, TODAY)
    found = notices_of(result, "ARC_033", file=file)
    assert [(n["line"], n["message"]) for n in found] == [(text.count("\n") + 1, arc033_message(file, example))]


@pytest.mark.parametrize("file", STAGE_K2_FILES)
@pytest.mark.parametrize(
    "head",
    [
        pytest.param(lambda text: "\ufeff" + quoted_header(text), id="mark-quoted-header"),
        pytest.param(lambda text: "\ufeff" + quoted_header(text).replace("\n", "\r\n"), id="mark-quoted-crlf"),
        pytest.param(lambda text: "\ufeff" + text, id="mark-plain-header"),
        pytest.param(quoted_header, id="quoted-header-without-mark"),
    ],
)
def test_mark_before_a_quoted_header(file, head):
    files = sample_files()
    rows = files[file].count("\n") - 1
    files[file] = head(files[file])
    result = validate_ok(files, TODAY)
    assert notices_of(result, "ARC_033", file=file) == []
    assert len(notices_of(result, "ARC_010", file=file)) == (1 if files[file].startswith("\ufeff") else 0)
    assert file_rows(result)[file] == rows


# Row makers over the sample feed's ids: a clean row, and the one stray row
# with the example the streamed reader gives it.
BIG = {
    "trips.txt": (
        lambda i: f"R1,HAFTAICI,T{i},{'h' * 2000},0,SH1",
        'R1,HAFTAICI,TX,ab"cd,0,SH1',
        "ab",
    ),
    "shapes.txt": (lambda i: f"SH9,{38.4 + i * 1e-6:.6f},27.1287,{i + 1}", 'SH9,38.4"192,27.1287,0', "38.4"),
    "calendar_dates.txt": (lambda i: f"HAFTAICI,2025{i % 12 + 1:02}{i % 28 + 1:02},2", 'HAF"TAICI,20250501,2', "HAF"),
    "stop_times.txt": (
        lambda i: f"T{i // 20 + 10},07:00:00,07:00:00,S1,{i % 20 + 1}",
        'T9,07:00:00,07:00:00,S"1,1',
        "S",
    ),
}


@pytest.mark.parametrize("file", STAGE_K2_FILES)
def test_large_file_read_in_chunks(file):
    """More than 4 MiB after the header, so that the file is read in parallel
    chunks: the mark before its quoted header is dropped, and the one stray
    row deep inside gives the one ARC_033, with the text before its quote."""
    row, stray, example = BIG[file]
    files = sample_files()
    header = quoted_header(files[file]).split("\n", 1)[0]
    lines, size = [], 0
    while size < (5 << 20):
        lines.append(row(len(lines)))
        size += len(lines[-1]) + 1
    at = len(lines) * 2 // 3
    lines.insert(at, stray)
    files[file] = "\ufeff" + header + "\n" + "\n".join(lines) + "\n"
    result = validate_ok(files, TODAY)
    assert [(n["line"], n["message"]) for n in notices_of(result, "ARC_033", file=file)] == [
        (at + 2, arc033_message(file, example))
    ]
    assert len(notices_of(result, "ARC_010", file=file)) == 1
    assert file_rows(result)[file] == len(lines)


def test_real_feed_with_marks_and_quoted_headers():
    """A Japanese feed whose streamed files start with a mark and quote their
    header names: no ARC_033 on its valid files, ARC_010 as stage k1 gives it."""
    result = validate_ok(shared_feed_bytes("jp-saga-city-bus-2019.zip", "the shared feeds are not present"), TODAY)
    assert notices_of(result, "ARC_033") == []
    marked = {n["file"] for n in notices_of(result, "ARC_010")}
    assert {"trips.txt", "shapes.txt", "calendar_dates.txt", "stop_times.txt"} <= marked
