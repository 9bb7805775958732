#!/usr/bin/env python3
"""Small hostile archives that once took seconds to minutes or gigabytes.

    python3 bench/hostile_inputs.py [--build DIR] [--timeout S] [--only NAME ...]

Every input is generated here (nothing is stored) and validated once in a
child process of its own, so that the peak memory printed is that input's
alone; a run that exceeds the timeout is stopped and reported as such. DIR is
the folder holding quarvel.abi3.so (default: build/ of this checkout): point
it at a build of an older commit to get the "before" figures.
"""
import argparse
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
STAMP = (2024, 1, 1, 0, 0, 0)

BASE = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\na,A,https://a.example,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\ns1,S,41.0,29.0\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nr,a,1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nr,c,t\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nt,08:00:00,08:00:00,s1,1\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "c,1,1,1,1,1,1,1,20240101,20241231\n",
}


def archive(files, stored=()):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            z.writestr(info, text)
    return b.getvalue()


def feed(overrides, stored=()):
    files = dict(BASE)
    files.update(overrides)
    return archive(files, stored)


def geojson(features):
    return json.dumps({"type": "FeatureCollection", "features": features}, separators=(",", ":"))


def polygon_feature(rings):
    return {"type": "Feature", "id": "z", "properties": {}, "geometry": {"type": "Polygon", "coordinates": rings}}


def zigzag(points):
    ring = [[0.0 if i % 2 == 0 else 0.01, i * 1e-6] for i in range(points)]
    ring += [[-0.01, points * 1e-6], [-0.01, -1e-6], ring[0]]
    return feed({"locations.geojson": geojson([polygon_feature([ring])])})


def holes(count):
    side = int(count**0.5) + 1
    rings = [[[0, 0], [side, 0], [side, side], [0, side], [0, 0]]]
    for i in range(count):
        x, y = i % side + 0.25, i // side + 0.25
        rings.append([[x, y], [x + 0.5, y], [x + 0.5, y + 0.5], [x, y + 0.5], [x, y]])
    return feed({"locations.geojson": geojson([polygon_feature(rings)])})


def holes_in_circle(points, count):
    """A round outer ring of `points` vertices holding `count` small holes."""
    import math
    outer = [[math.cos(2 * math.pi * i / points), math.sin(2 * math.pi * i / points)] for i in range(points)]
    outer.append(outer[0])
    rings = [outer]
    side = int(count**0.5) + 1
    step = 1.2 / side
    for i in range(count):
        x, y = -0.6 + (i % side) * step, -0.6 + (i // side) * step
        rings.append([[x, y], [x + step / 2, y], [x + step / 2, y + step / 2], [x, y + step / 2], [x, y]])
    return feed({"locations.geojson": geojson([polygon_feature(rings)])})


def empty_features(count):
    features = ['{"type":"Feature","properties":{},"geometry":{}}'] * count
    return feed({"locations.geojson": '{"type":"FeatureCollection","features":[' + ",".join(features) + "]}"})


def unknown_columns(count):
    header = "agency_name,agency_url,agency_timezone," + ",".join("x%d" % i for i in range(count))
    row = "A,https://a.example,Europe/Istanbul" + "," * count
    return feed({"agency.txt": header + "\n" + row + "\n"})


def repeated_column(count):
    return feed({"booking_rules.txt": ",".join(["booking_rule_id"] * count) + "\n"})


def repeated_header_rows(count):
    return feed({"stops.txt": "stop_id,stop_name\n" * (count + 1)})


def short_calendar_rows(count):
    header = BASE["calendar.txt"].split("\n")[0]
    return feed({"calendar.txt": header + "\n" + "c,1,1\n" * count}, stored=("calendar.txt",))


def short_shape_rows(count):
    """One straight shape whose rows all leave out the trailing optional
    shape_dist_traveled: the everyday form of a short row, one ARC_012 each."""
    rows = "".join("sh,%.6f,29.0,%d\n" % (41.0 + i * 1e-5, i + 1) for i in range(count))
    return feed({"shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n" + rows},
                stored=("shapes.txt",))


def ampersands(count):
    return feed({"stops.txt": "stop_id,stop_name,stop_lat,stop_lon\ns1," + "&" * count + ",41.0,29.0\n"})


def shared_stream(entries, size):
    """`entries` central-directory entries named agency.txt over one deflated
    stream of `size` bytes: the zip bomb without nesting."""
    data = b"a" * size
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = comp.compress(data) + comp.flush()
    crc = zlib.crc32(data)
    name = b"agency.txt"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(body), size, len(name), 0) + name
    out = bytearray(local + body)
    cd = bytearray()
    for _ in range(entries):
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(body), size, len(name), 0, 0,
                          0, 0, 0, 0) + name
    rest = archive({k: v for k, v in BASE.items() if k != "agency.txt"})
    # Append the other files as their own entries after the shared one.
    with zipfile.ZipFile(io.BytesIO(rest)) as z:
        for info in z.infolist():
            offset = len(out)
            raw = z.open(info).read()
            c2 = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = c2.compress(raw) + c2.flush()
            n = info.filename.encode()
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, info.CRC, len(packed), len(raw), len(n),
                               0) + n + packed
            cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, info.CRC, len(packed), len(raw),
                              len(n), 0, 0, 0, 0, 0, offset) + n
    total = entries + len(BASE) - 1
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total, total, len(cd), len(out), 0)
    return bytes(out + cd + eocd)


CASES = [
    ("zigzag ring 50,000 points", lambda: zigzag(50_000)),
    ("zigzag ring 200,000 points", lambda: zigzag(200_000)),
    ("polygon with 20,000 holes", lambda: holes(20_000)),
    ("50,000-point outer ring with 20,000 holes", lambda: holes_in_circle(50_000, 20_000)),
    ("300,000 features, empty geometry", lambda: empty_features(300_000)),
    ("agency.txt 20,000 unknown columns", lambda: unknown_columns(20_000)),
    ("agency.txt 100,000 unknown columns", lambda: unknown_columns(100_000)),
    ("agency.txt 1,000,000 unknown columns", lambda: unknown_columns(1_000_000)),
    ("booking_rules.txt one name 1,000,000 times", lambda: repeated_column(1_000_000)),
    ("stops.txt 300,000 rows equal to the header", lambda: repeated_header_rows(300_000)),
    ("calendar.txt stored, 3,500,000 short rows", lambda: short_calendar_rows(3_500_000)),
    ("calendar.txt stored, 200,000 short rows", lambda: short_calendar_rows(200_000)),
    ("shapes.txt stored, 3,500,000 short rows", lambda: short_shape_rows(3_500_000)),
    ("stop_name of 1,600,000 '&'", lambda: ampersands(1_600_000)),
    ("stop_name of 6,400,000 '&'", lambda: ampersands(6_400_000)),
    ("1,000 entries over one 16 MiB stream", lambda: shared_stream(1_000, 16 << 20)),
]


# Services whose calendar rows span many days: the feed metrics count and
# bound the active dates from the rows, not from a list of every date.
def long_services(count, first, last):
    header = BASE["calendar.txt"].split("\n")[0]
    rows = "".join("s%d,1,1,1,1,1,1,1,%s,%s\n" % (i, first, last) for i in range(count))
    return feed({"calendar.txt": header + "\n" + rows, "trips.txt": "route_id,service_id,trip_id\nr,s0,t\n"})


CASES += [
    ("200 services from 00010101 to 99991231", lambda: long_services(200, "00010101", "99991231")),
    ("40,000 services from 20000101 to 20991231", lambda: long_services(40_000, "20000101", "20991231")),
]

# --- Bounded notices: inputs whose every row raises notices ---------------
def x_lines(count):
    """stops.txt of `count` lines "x": every row misses every column."""
    return feed({"stops.txt": "x\n" * count})


def far_apart_stops(stop_times, stops_per_trip=20):
    """`stop_times` rows of trips over stops 50 km apart, two minutes between
    stops: every hop of every trip is far too fast."""
    import random
    import sys as _sys
    _sys.path.insert(0, HERE)
    import gen_feed
    trips = stop_times // stops_per_trip
    files = gen_feed.build(trips, stops_per_trip)
    rng = random.Random(7)
    rows = files["stops.txt"].split("\n")
    out = [rows[0]]
    for i, row in enumerate(r for r in rows[1:] if r):
        sid, name, _, _ = row.split(",")
        out.append("%s,%s,%.6f,%.6f" % (sid, name, 36.0 + (i % 10) * 0.45 + rng.uniform(0, 0.01),
                                        26.0 + (i // 10) * 0.55 + rng.uniform(0, 0.01)))
    files["stops.txt"] = "\n".join(out) + "\n"
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name in sorted(files):
            z.writestr(zipfile.ZipInfo(name, STAMP), files[name], compress_type=zipfile.ZIP_DEFLATED)
    return b.getvalue()


BOUNDED_CASES = [
    # bounds: 5 s, 1 GB
    ("stops.txt 4,000,000 lines 'x'", lambda: x_lines(4_000_000)),
    ("stops.txt 100,000 lines 'x'", lambda: x_lines(100_000)),
    # bounds: 10 s, 2 GB, result 200 MB
    # (five blank day fields a row: one CAL_025 each)
    ("calendar.txt 3,500,000 rows, 5 blank days each", lambda: short_calendar_rows(3_500_000)),
    # bounds: 4 s, 2 GB
    ("1,000,000 stop_times, stops far apart", lambda: far_apart_stops(1_000_000)),
    ("1,000,000 stop_times, clean", lambda: open_feed_clean(1_000_000)),
]


def open_feed_clean(stop_times, stops_per_trip=20):
    import sys as _sys
    _sys.path.insert(0, HERE)
    import gen_feed
    b = io.BytesIO()
    gen_feed.write_zip(gen_feed.build(stop_times // stops_per_trip, stops_per_trip), b)
    return b.getvalue()


CASES += BOUNDED_CASES


CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import quarvel
data = open(sys.argv[2], "rb").read()
start = time.perf_counter()
out = quarvel.validate(data, 20240601)
elapsed = time.perf_counter() - start
# Before the result is parsed here. The high-water mark of this process's own
# memory: ru_maxrss would keep the parent's, which forked it large.
try:
    with open("/proc/self/status") as f:
        peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
except (OSError, StopIteration):
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
result = json.loads(out)
if "Ok" in result:
    what = "%d notices" % len(result["Ok"]["notices"])
    counts = {}
    for n in result["Ok"]["notices"]:
        counts[n["rule_id"]] = counts.get(n["rule_id"], 0) + 1
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:4]
    what += ", capped_totals %s, most %s" % (json.dumps(result["Ok"].get("capped_totals", {})), top)
else:
    what = "Fatal " + result["Fatal"]["code"]
# The text as the caller holds it: CPython keeps a str at one, two or four
# bytes a character, by its widest character.
print(json.dumps({"seconds": elapsed, "what": what, "result_bytes": len(out.encode()),
                  "result_held": sys.getsizeof(out), "peak_kib": peak}))
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="folder holding quarvel.abi3.so")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds before a run is stopped")
    ap.add_argument("--only", nargs="*", default=None, help="substrings of the case names to run")
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    env = dict(os.environ, GTFS_QUIET="1")
    print("%-46s %10s %9s %10s %12s %11s  %s" % ("input", "archive", "time", "peak", "result", "peak/held",
                                                 "outcome"))
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in CASES:
            if args.only and not any(s in name for s in args.only):
                continue
            data = make()
            path = os.path.join(tmp, "feed.zip")
            with open(path, "wb") as f:
                f.write(data)
            try:
                p = subprocess.run([args.python, "-c", CHILD, os.path.abspath(args.build), path], env=env,
                                   capture_output=True, text=True, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                print("%-46s %8.2f MB %9s %10s %12s  %s" % (name, len(data) / 1e6, "> %gs" % args.timeout, "-", "-",
                                                             "stopped"))
                continue
            if p.returncode != 0:
                print("%-46s %8.2f MB  failed: %s" % (name, len(data) / 1e6, p.stderr.strip().splitlines()[-1:]))
                continue
            r = json.loads(p.stdout.strip().splitlines()[-1])
            # Peak against the result as held in memory; worth reading only
            # where the result is large.
            ratio = r["peak_kib"] * 1024 / r["result_held"]
            print("%-46s %8.2f MB %8.2fs %7.0f MB %9.1f MB %10.2fx  %s" % (
                name, len(data) / 1e6, r["seconds"], r["peak_kib"] / 1024, r["result_bytes"] / 1e6, ratio, r["what"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
