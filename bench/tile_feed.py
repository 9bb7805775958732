#!/usr/bin/env python3
"""A large benchmark feed with real texture: N copies of a real feed in one.

    python3 bench/tile_feed.py SRC.zip N OUT.zip

Every identifier of copy k (agency, stop and parent station, level, zone,
route, trip, service, shape, block, fare, pathway, attribution, Flex, Fares v2
and GTFS-JP ids, and every reference to them, translations' record_id
included) is prefixed with "k_", so that the copies do not collide and each
copy refers to its own records. Every other byte stays as it was: quoting,
line ends, byte order marks, column order, blank lines. Each CSV file holds
its header once, then the rows of copy 1, copy 2, ... A file without an
identifier column (feed_info.txt) and every entry that is not a CSV text (a
nested archive, a folder, __MACOSX junk) is written once, unchanged;
locations.geojson is rewritten with its feature ids prefixed. A file whose
last line has no line end gets one, in the file's own style, between copies.

The archive is read and written as a stream: memory stays small whatever N.
"""
import argparse
import io
import json
import re
import sys
import zipfile

ID_COLUMNS = frozenset(
    """
    agency_id stop_id parent_station zone_id level_id route_id trip_id service_id shape_id block_id
    fare_id origin_id destination_id contains_id pathway_id from_stop_id to_stop_id from_route_id to_route_id
    from_trip_id to_trip_id attribution_id record_id location_group_id location_id booking_rule_id
    pickup_booking_rule_id drop_off_booking_rule_id prior_notice_service_id network_id from_network_id
    to_network_id fare_product_id fare_media_id rider_category_id area_id from_area_id to_area_id leg_group_id
    from_leg_group_id to_leg_group_id timeframe_group_id from_timeframe_group_id to_timeframe_group_id
    office_id jp_office_id jp_pattern_id jp_parent_route_id
    """.split()
)

BOM = b"\xef\xbb\xbf"
# One field as the validator reads it: quoted (with "" inside, and any text
# after the closing quote up to the delimiter) or unquoted.
FIELD = re.compile(rb'"(?:[^"]|"")*"[^,\r\n]*|[^,\r\n]*')
BATCH = 1 << 20


def prefixed(field, prefix):
    """The field with `prefix` before its value; empty values stay empty."""
    if field == b"" or field == b'""':
        return field
    if field[:1] == b'"':
        return b'"' + prefix + field[1:]
    lead = len(field) - len(field.lstrip(b" \t"))
    if lead == len(field):
        return field
    return field[:lead] + prefix + field[lead:]


def split_records(text):
    """The records of `text` (whole records, quotes closed or the text's end),
    each as (fields, line end)."""
    out = []
    pos, n = 0, len(text)
    while pos < n:
        fields = []
        while True:
            m = FIELD.match(text, pos)
            fields.append(m.group())
            pos = m.end()
            if pos < n and text[pos : pos + 1] == b",":
                pos += 1
                continue
            break
        if text.startswith(b"\r\n", pos):
            end = b"\r\n"
        elif pos < n and text[pos : pos + 1] in (b"\n", b"\r"):
            end = text[pos : pos + 1]
        else:
            # An unclosed quote: the rest is one field, as written.
            if pos < n:
                fields[-1] += text[pos:]
                pos = n
            end = b""
        pos += len(end)
        out.append((fields, end))
    return out


def line_groups(stream):
    """Lines of the entry joined until their quotes are balanced."""
    pending = []
    quotes = 0
    for line in stream:
        q = line.count(b'"')
        if not pending and q == 0:
            yield line
            continue
        pending.append(line)
        quotes += q
        if quotes % 2 == 0:
            yield b"".join(pending)
            pending, quotes = [], 0
    if pending:
        yield b"".join(pending)


def header_of(src, info):
    """The header line's bytes and its column names."""
    with src.open(info) as raw, io.BufferedReader(raw, BATCH) as f:
        for group in line_groups(f):
            records = split_records(group)
            if not records:
                return group, [], b""
            fields, end = records[0]
            head = b",".join(fields) + end
            rest = group[len(head) :]
            names = []
            for k, cell in enumerate(fields):
                if k == 0 and cell.startswith(BOM):
                    cell = cell[len(BOM) :]
                cell = cell.strip()
                if cell[:1] == b'"' and cell[-1:] == b'"' and len(cell) >= 2:
                    cell = cell[1:-1].replace(b'""', b'"')
                names.append(cell.strip().decode("utf-8", "replace"))
            return head, names, rest
    return b"", [], b""


def copy_rows(src, info, header_len, columns, prefix, out):
    """Writes the data rows of the entry with the id columns prefixed; returns
    whether the last row had a line end."""
    buf = []
    size = 0
    ended = True
    with src.open(info) as raw, io.BufferedReader(raw, BATCH) as f:
        skipped = 0
        first = True
        for group in line_groups(f):
            if first:
                # The header is written once, by the caller.
                first = False
                skipped = header_len
            if skipped:
                cut = min(skipped, len(group))
                group = group[cut:]
                skipped -= cut
                if not group:
                    continue
            if group.endswith(b"\r\n"):
                body, end = group[:-2], b"\r\n"
            elif group.endswith(b"\n"):
                body, end = group[:-1], b"\n"
            else:
                body, end = group, b""
            if b'"' not in body and b"\r" not in body:
                # The common row: no quotes, one line end at most.
                if body:
                    fields = body.split(b",")
                    for c in columns:
                        if c < len(fields):
                            fields[c] = prefixed(fields[c], prefix)
                    piece = b",".join(fields) + end
                else:
                    piece = group
                ended = end != b""
            else:
                parts = []
                for fields, end in split_records(group):
                    if fields != [b""]:
                        for c in columns:
                            if c < len(fields):
                                fields[c] = prefixed(fields[c], prefix)
                    parts.append(b",".join(fields) + end)
                    ended = end != b""
                piece = b"".join(parts)
            buf.append(piece)
            size += len(piece)
            if size >= BATCH:
                out.write(b"".join(buf))
                buf, size = [], 0
    if buf:
        out.write(b"".join(buf))
    return ended


def is_csv(name):
    return name.lower().endswith(".txt") and not name.startswith("__MACOSX/")


def tile_csv(src, info, copies, out):
    head, names, _ = header_of(src, info)
    columns = [k for k, name in enumerate(names) if name in ID_COLUMNS]
    line_end = b"\r\n" if head.endswith(b"\r\n") else b"\r" if head.endswith(b"\r") else b"\n"
    if not columns:
        with src.open(info) as f:
            while chunk := f.read(BATCH):
                out.write(chunk)
        return
    out.write(head)
    for k in range(1, copies + 1):
        ended = copy_rows(src, info, len(head), columns, b"%d_" % k, out)
        if not ended and k < copies:
            out.write(line_end)


def tile_geojson(src, info, copies, out):
    with src.open(info) as f:
        doc = json.load(f)
    features = doc.get("features") if isinstance(doc, dict) else None
    if not isinstance(features, list):
        out.write(json.dumps(doc).encode("utf-8"))
        return
    tiled = []
    for k in range(1, copies + 1):
        for feature in features:
            copy = dict(feature)
            if isinstance(copy.get("id"), str) and copy["id"]:
                copy["id"] = "%d_%s" % (k, copy["id"])
            tiled.append(copy)
    doc = dict(doc)
    doc["features"] = tiled
    out.write(json.dumps(doc, ensure_ascii=False).encode("utf-8"))


def tile(src_path, copies, out_path):
    with zipfile.ZipFile(src_path) as src, zipfile.ZipFile(out_path, "w", allowZip64=True) as dst:
        for info in src.infolist():
            target = zipfile.ZipInfo(info.filename, info.date_time)
            target.external_attr = info.external_attr
            if info.is_dir():
                dst.writestr(target, b"")
                continue
            target.compress_type = zipfile.ZIP_DEFLATED
            base = info.filename.rsplit("/", 1)[-1]
            with dst.open(target, "w", force_zip64=True) as out:
                if is_csv(info.filename) and info.file_size > 0:
                    tile_csv(src, info, copies, out)
                elif base.lower() == "locations.geojson" and not info.filename.startswith("__MACOSX/"):
                    tile_geojson(src, info, copies, out)
                else:
                    with src.open(info) as f:
                        while chunk := f.read(BATCH):
                            out.write(chunk)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("src", help="real feed archive")
    ap.add_argument("copies", type=int, help="number of copies")
    ap.add_argument("out", help="archive to write")
    args = ap.parse_args(argv)
    if args.copies < 1:
        ap.error("need at least one copy")
    tile(args.src, args.copies, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
