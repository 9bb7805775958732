#!/usr/bin/env python3
"""Whole-feed cost of one notice per row: the same feed with and without the defect.

    QUARVEL_BUILD_DIR=build python3 bench/aggregation_bench.py [--rows N] [--file stops.txt|stop_times.txt]

The damaged variant drops the trailing optional column of every data row of
one file (stops.txt, read by stage k1, or stop_times.txt, read by stage k2),
so the file raises one ARC_012 notice per row and the aggregation collapses
them into one representative. Each variant runs in its own process;
the figures are the wall time of `quarvel.validate` and the process's peak
resident memory, with the ratio damaged / clean.
"""
import argparse
import io
import json
import os
import resource
import subprocess
import sys
import time
import zipfile

STAMP = (2024, 1, 1, 0, 0, 0)


def stop_times_text(rows, damaged):
    """`rows` stop times over trips of 40 stops; the last column is optional."""
    out = io.StringIO()
    out.write("trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n")
    tail = "\n" if damaged else ",0\n"
    for i in range(rows):
        t = 6 * 3600 + (i % 40) * 120
        out.write("T%d,%02d:%02d:00,%02d:%02d:00,S%d,%d%s" % (
            i // 40, t // 3600, t // 60 % 60, t // 3600, t // 60 % 60, i % 40, i % 40 + 1, tail))
    return out.getvalue()


def build(rows, damaged, file="stops.txt"):
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Bench,https://example.com,Europe/Istanbul\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20251231\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S0,1\nT1,08:10:00,08:10:00,S1,2\n",
    }
    out = io.StringIO()
    out.write("stop_id,stop_name,stop_lat,stop_lon,wheelchair_boarding\n")
    tail = "\n" if damaged else ",0\n"
    for i in range(rows):
        out.write("S%d,Durak %d,%.6f,%.6f%s" % (i, i, 41.0 + (i % 1000) * 1e-4, 29.0 + (i // 1000 % 1000) * 1e-4, tail))
    files["stops.txt"] = out.getvalue()
    if file == "stop_times.txt":
        files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
            "S%d,Durak %d,41.%04d,29.0\n" % (i, i, i) for i in range(40))
        files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(
            "R1,WK,T%d\n" % t for t in range((rows + 39) // 40))
        files["stop_times.txt"] = stop_times_text(rows, damaged)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode())
    return buf.getvalue()


def child(path):
    sys.path.insert(0, os.environ.get("QUARVEL_BUILD_DIR", "build"))
    import quarvel

    with open(path, "rb") as f:
        data = f.read()
    t = time.perf_counter()
    out = quarvel.validate(data, 20240601, lang="tr")
    wall = time.perf_counter() - t
    ok = json.loads(out)["Ok"]
    arc = [n for n in ok["notices"] if n["rule_id"] == "ARC_012"]
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"wall_s": wall, "peak_MiB": peak_kib / 1024, "notices": len(ok["notices"]),
                      "arc012": [(n["severity"], n["observed_value"]) for n in arc]}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--file", default="stops.txt", choices=("stops.txt", "stop_times.txt"))
    ap.add_argument("--child")
    args = ap.parse_args()
    if args.child:
        child(args.child)
        return
    results = {}
    for damaged in (False, True):
        path = "/tmp/quarvel_aggregation_bench_%s.zip" % ("damaged" if damaged else "clean")
        with open(path, "wb") as f:
            f.write(build(args.rows, damaged, args.file))
        r = subprocess.run([sys.executable, __file__, "--child", path], capture_output=True, text=True, check=True)
        results[damaged] = json.loads(r.stdout)
        os.unlink(path)
        print(("damaged" if damaged else "clean  "), results[damaged])
    clean, bad = results[False], results[True]
    print("%s, rows %d: time ratio %.2f, peak memory %.0f MiB vs %.0f MiB" % (
        args.file, args.rows, bad["wall_s"] / clean["wall_s"], bad["peak_MiB"], clean["peak_MiB"]))


if __name__ == "__main__":
    main()
