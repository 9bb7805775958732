#!/usr/bin/env python3
"""Synthetic GTFS feed for benchmarks: N trips of M stops each, deterministic.

    python3 bench/gen_feed.py --trips N --stops M --out FILE [--shapes] [--crlf]

The same arguments always give the same bytes (fixed seed, fixed timestamps).
Routes hold 50 trips each; every route runs along its own line of M
neighbouring stops of a shared pool, and trips leave every 10 minutes from 05:00. With
--shapes every route has a shape through its stops (four points between two
stops) and its trips name it. With --block-size K, every K consecutive trips of
a route share one block_id, so that a vehicle block holds trips that overlap in
time. With --crlf every line of every file ends in CR LF, as in many real
feeds.
"""
import argparse
import io
import random
import sys
import zipfile

STAMP = (2024, 1, 1, 0, 0, 0)
TRIPS_PER_ROUTE = 50


def hms(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def build(trips, stops_per_trip, seed=20240101, shapes=False, block_size=0):
    rng = random.Random(seed)
    routes = max(1, (trips + TRIPS_PER_ROUTE - 1) // TRIPS_PER_ROUTE)
    pool = max(stops_per_trip * 4, 100)
    files = {}
    files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        "A1,Synthetic Transit,https://example.com,Europe/Istanbul,tr\n"
    )
    # The pool lies on a grid of 400 m cells, numbered as a serpentine so that
    # consecutive numbers are neighbours: a line is a run of that order, and
    # its buses keep to city speeds (about 8 to 25 km/h).
    side = 1
    while side * side < pool:
        side += 1
    serpentine = []
    for row in range(side):
        cols = range(side) if row % 2 == 0 else range(side - 1, -1, -1)
        serpentine.extend((row, col) for col in cols)
    serpentine = serpentine[:pool]
    lat0, lon0 = 41.0, 29.0
    coords = [(lat0 + row * 0.0036 + rng.uniform(-0.0004, 0.0004), lon0 + col * 0.0048 + rng.uniform(-0.0005, 0.0005))
              for row, col in serpentine]
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        "S%d,Durak %d,%.6f,%.6f\n" % (i, i, lat, lon) for i, (lat, lon) in enumerate(coords)
    )
    lines = []
    for _ in range(routes):
        start = rng.randrange(pool - stops_per_trip + 1)
        line = list(range(start, start + stops_per_trip))
        lines.append(line if rng.random() < 0.5 else line[::-1])
    files["routes.txt"] = "route_id,agency_id,route_short_name,route_long_name,route_type\n" + "".join(
        "R%d,A1,%d,Hat %d,3\n" % (r, r + 1, r + 1) for r in range(routes)
    )
    files["calendar.txt"] = (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20251231\n"
        "WE,0,0,0,0,0,1,1,20240101,20251231\n"
    )
    if shapes:
        pts = io.StringIO()
        pts.write("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n")
        for r, line in enumerate(lines):
            seq = 0
            for a, b in zip(line, line[1:]):
                (la, oa), (lb, ob) = coords[a], coords[b]
                for k in range(5):
                    f = k / 5
                    seq += 1
                    pts.write("SH%d,%.6f,%.6f,%d\n" % (r, la + f * (lb - la), oa + f * (ob - oa), seq))
            seq += 1
            pts.write("SH%d,%.6f,%.6f,%d\n" % (r, coords[line[-1]][0], coords[line[-1]][1], seq))
        files["shapes.txt"] = pts.getvalue()
    trip_rows = io.StringIO()
    trip_rows.write("route_id,service_id,trip_id,trip_headsign,direction_id%s%s\n"
                    % (",shape_id" if shapes else "", ",block_id" if block_size else ""))
    st = io.StringIO()
    st.write("trip_id,arrival_time,departure_time,stop_id,stop_sequence\n")
    for t in range(trips):
        r = t // TRIPS_PER_ROUTE
        service = "WK" if t % 3 else "WE"
        shape = ",SH%d" % r if shapes else ""
        block = ",B%d_%d" % (r, (t % TRIPS_PER_ROUTE) // block_size) if block_size else ""
        trip_rows.write("R%d,%s,T%d,Hat %d,%d%s%s\n" % (r, service, t, r + 1, t % 2, shape, block))
        when = 5 * 3600 + (t % TRIPS_PER_ROUTE) * 600
        for seq, stop in enumerate(lines[r]):
            stamp = hms(when)
            st.write("T%d,%s,%s,S%d,%d\n" % (t, stamp, stamp, stop, seq + 1))
            when += 60 + rng.randrange(120)
    files["trips.txt"] = trip_rows.getvalue()
    files["stop_times.txt"] = st.getvalue()
    return files


def write_zip(files, out, crlf=False):
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            text = files[name].replace("\n", "\r\n") if crlf else files[name]
            zf.writestr(info, text.encode("utf-8"))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--trips", type=int, required=True, help="number of trips")
    ap.add_argument("--stops", type=int, required=True, help="stops per trip")
    ap.add_argument("--out", required=True, help="ZIP file to write")
    ap.add_argument("--shapes", action="store_true", help="give every route a shape through its stops")
    ap.add_argument("--block-size", type=int, default=0, help="trips of a route per block_id (0: no block_id)")
    ap.add_argument("--crlf", action="store_true", help="end every line of every file in CR LF")
    args = ap.parse_args(argv)
    if args.trips < 1 or args.stops < 2:
        ap.error("need at least 1 trip of at least 2 stops")
    write_zip(build(args.trips, args.stops, shapes=args.shapes, block_size=args.block_size), args.out, crlf=args.crlf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
