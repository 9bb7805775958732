#!/usr/bin/env python3
"""Station pathway reachability on a generated network: time of the pathway family.

    QUARVEL_BUILD_DIR=build python3 bench/pathway_bench.py [--stations N] [--only NAME ...] [--build DIR]

Each station has 2 entrances, 6 platforms and 17 generic nodes joined by 50
pathways (a walkway ring, cross links, stairs with a steep slope); consecutive
stations are joined by a two-way passage, so that the whole network is one
graph that a search not stopped at its targets would walk in full for every
station. Variants:
  reachable     every platform reachable, the stairs aside an accessible route
  one-unreached every 10th station has a platform nothing leads to (its
                search must walk the whole graph)
  inaccessible  every 10th station has only steep links to its platforms
                (its accessible search must walk the whole graph)

Each variant is validated (--repeat times) in a child process of its own
with the stage timers on; the figures are the fastest of the runs, that is the family's task time ("K6::pathway_analytics"),
the whole call's wall time, the child's peak resident memory and the number of
PTH_012/PTH_013 notices in the result (PTH_012 is aggregated by the module).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import module_runs  # noqa: E402
NODES = 17
PLATFORMS = 6


def network(stations, variant):
    stops = ["stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station"]
    paths = ["pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,max_slope,min_width"]
    for s in range(stations):
        lat, lon = 40.0 + (s // 50) * 0.01, 28.0 + (s % 50) * 0.01
        st = "ST%d" % s
        stops.append("%s,Istasyon %d,%.6f,%.6f,1," % (st, s, lat, lon))
        ring = ["%s_e%d" % (st, k) for k in range(2)] + ["%s_n%d" % (st, k) for k in range(NODES)]
        for k in range(2):
            stops.append("%s_e%d,Giris,%.6f,%.6f,2,%s" % (st, k, lat + 0.0002 * k, lon, st))
        for k in range(NODES):
            stops.append("%s_n%d,,,,3,%s" % (st, k, st))
        plats = ["%s_p%d" % (st, k) for k in range(PLATFORMS)]
        for k in range(PLATFORMS):
            stops.append("%s_p%d,Peron %d,%.6f,%.6f,0,%s" % (st, k, k, lat + 0.0003, lon + 0.0002 * k, st))
        steep = variant == "inaccessible" and s % 10 == 0
        slope = "0.2" if steep else ""
        n = 0

        def add(a, b, mode, both, slope_text):
            nonlocal n
            n += 1
            paths.append("%s_w%d,%s,%s,%d,%d,%s," % (st, n, a, b, mode, both, slope_text))

        for k in range(len(ring)):  # 19 walkways around the ring
            add(ring[k], ring[(k + 1) % len(ring)], 1, 1, "")
        for k in range(PLATFORMS):  # 6 platform links
            if variant == "one-unreached" and s % 10 == 0 and k == PLATFORMS - 1:
                add(plats[k], ring[2 + k], 1, 0, slope)  # leads away from the platform only
            else:
                add(ring[2 + k], plats[k], 1, 1, slope)
        for k in range(12):  # 12 cross links
            add(ring[k], ring[(k * 7 + 3) % len(ring)], 1, 1, "")
        for k in range(12):  # 12 stairs
            add(ring[(k * 5 + 1) % len(ring)], ring[(k * 3 + 2) % len(ring)], 2, 1, "0.5")
        if s + 1 < stations:  # 1 passage to the next station
            add("%s_n%d" % (st, NODES - 1), "ST%d_n0" % (s + 1), 1, 1, "")
        else:
            add(ring[0], ring[5], 1, 1, "")
    return "\n".join(stops) + "\n", "\n".join(paths) + "\n"


def archive(stations, variant):
    stops, paths = network(stations, variant)
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Bench,https://example.com,Europe/Istanbul\n",
        "stops.txt": stops,
        "pathways.txt": paths,
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,ST0_p0,1\nT1,08:10:00,08:10:00,ST1_p0,2\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20251231\n",
    }
    return module_runs.archive(files)


VARIANTS = ("reachable", "one-unreached", "inaccessible")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=2000)
    ap.add_argument("--only", nargs="*", choices=VARIANTS)
    ap.add_argument("--repeat", type=int, default=3, help="runs per feed; the figures are the fastest")
    ap.add_argument("--build", default=os.environ.get("QUARVEL_BUILD_DIR", os.path.join(HERE, "..", "build")))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for variant in args.only or VARIANTS:
        res, stderr = module_runs.run(build, archive(args.stations, variant), args.repeat, ("PTH_012", "PTH_013"))
        if res is None:
            print("%-14s %s" % (variant, stderr))
            continue
        print("%-14s %d stations, %d pathways: family %5s ms  call %6.2f s  peak %5.0f MiB  %s" % (
            variant, args.stations, args.stations * 50, module_runs.timer_ms(stderr, "K6::pathway_analytics"),
            res["wall_s"], res["peak_MiB"], res["count"]))

if __name__ == "__main__":
    main()
