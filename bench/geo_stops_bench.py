#!/usr/bin/env python3
"""Stop proximity on piled and gridded coordinates: time and memory of the stop-geography family.

    QUARVEL_BUILD_DIR=build python3 bench/geo_stops_bench.py [--only NAME ...] [--build DIR]

Feeds (generated here, nothing stored):
  pile-20k   20,000 stops on one coordinate (a placeholder or depot position)
  grid-100k  100,000 stops on a 10 m grid (316 x 317 points), so that whole
             rows share one latitude and fill the latitude window
  spread-100k 100,000 stops spread over 30 km (the ordinary case)

Each feed is validated (--repeat times) in a child process of its own, with
the stage timers on: the figures are the fastest of the runs, that is the family's task time ("K6::geo_stops") and its
proximity scan ("K6::geo::stp_017") from the timers, the whole call's wall
time, the child's peak resident memory, and the number of STP_016/STP_017
notices in the result. DIR is the folder holding quarvel.abi3.so (default:
$QUARVEL_BUILD_DIR or build/); point it at a build of an older commit for the
"before" figures.
"""
import argparse
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import module_runs  # noqa: E402
M_PER_DEG = 12742000.0 / 2 * math.pi / 180


def stops_pile(n):
    return "".join("S%d,Durak %d,39.92077,32.85411\n" % (i, i) for i in range(n))


def stops_grid(n, step_m=10.0):
    side = int(math.isqrt(n))
    lat0, lon0 = 41.0, 29.0
    dlat = step_m / M_PER_DEG
    dlon = step_m / (M_PER_DEG * math.cos(math.radians(lat0)))
    rows = []
    for i in range(n):
        r, c = divmod(i, side)
        rows.append("S%d,Durak %d,%.7f,%.7f\n" % (i, i, lat0 + r * dlat, lon0 + c * dlon))
    return "".join(rows)


def stops_spread(n):
    rows = []
    x = 12345
    for i in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        a, b = (x >> 11) % 1000003 / 1000003, (x >> 33) % 999983 / 999983
        rows.append("S%d,Durak %d,%.6f,%.6f\n" % (i, i, 40.9 + 0.27 * a, 28.8 + 0.36 * b))
    return "".join(rows)


FEEDS = {
    "pile-20k": lambda: stops_pile(20000),
    "grid-100k": lambda: stops_grid(100000),
    "spread-100k": lambda: stops_spread(100000),
}


def archive(stops_rows):
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Bench,https://example.com,Europe/Istanbul\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n" + stops_rows,
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S0,1\nT1,08:10:00,08:10:00,S1,2\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20251231\n",
    }
    return module_runs.archive(files)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", nargs="*", choices=sorted(FEEDS))
    ap.add_argument("--repeat", type=int, default=3, help="runs per feed; the figures are the fastest")
    ap.add_argument("--build", default=os.environ.get("QUARVEL_BUILD_DIR", os.path.join(HERE, "..", "build")))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for name in args.only or FEEDS:
        res, stderr = module_runs.run(build, archive(FEEDS[name]()), args.repeat, ("STP_016", "STP_017"))
        if res is None:
            print("%-12s %s" % (name, stderr))
            continue
        print("%-12s family %5s ms (proximity scan %5s ms)  call %6.2f s  peak %6.0f MiB  STP_016/017 %d" % (
            name, module_runs.timer_ms(stderr, "K6::geo_stops"), module_runs.timer_ms(stderr, "K6::geo::stp_017"),
            res["wall_s"], res["peak_MiB"], sum(res["count"].values())))

if __name__ == "__main__":
    main()
