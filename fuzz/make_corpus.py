#!/usr/bin/env python3
"""Seed corpus for fuzz/validate_fuzz.

    python3 fuzz/make_corpus.py OUT_DIR

Writes the real feeds of ../shared/feeds (when that folder exists; they are
copied into OUT_DIR only, never into the repository) and a few small archives
built here: a minimal valid feed, one with locations.geojson, one stored
(uncompressed, so that byte mutations reach the CSV text), and small forms of
the inputs bench/hostile_inputs.py times.
"""
import io
import json
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED_FEEDS = os.path.join(HERE, "..", "..", "shared", "feeds")
STAMP = (2024, 1, 1, 0, 0, 0)

BASE = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\na,A,https://a.example,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\ns1,S &amp; <b>T</b>,41.0,29.0\ns2, S2 ,41.1,29.1\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nr,a,1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nr,c,t\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "t,08:00:00,08:00:00,s1,1\nt,08:10:00,08:10:00,s2,2\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "c,1,1,1,1,1,1,1,20240101,20241231\n",
}

LOCATIONS = json.dumps({"type": "FeatureCollection", "features": [
    {"type": "Feature", "id": "z1", "properties": {},
     "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [0.01, 0], [0.01, 0.01], [0, 0.01], [0, 0]],
                                                      [[0.002, 0.002], [0.004, 0.002], [0.004, 0.004],
                                                       [0.002, 0.002]]]}},
    {"type": "Feature", "id": "z2", "properties": {},
     "geometry": {"type": "MultiPolygon", "coordinates": [[[[1, 1], [2, 2], [2, 1], [1, 2], [1, 1]]]]}},
    {"type": "Feature", "properties": {}, "geometry": None}]})


def archive(files, method=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = method
            z.writestr(info, text)
    return b.getvalue()


def constructed():
    yield "base.zip", archive(BASE)
    yield "base-stored.zip", archive(BASE, zipfile.ZIP_STORED)
    yield "locations.zip", archive(dict(BASE, **{"locations.geojson": LOCATIONS}), zipfile.ZIP_STORED)
    yield "folder.zip", archive({"feed/" + k: v for k, v in BASE.items()})
    yield "repeats.zip", archive(dict(BASE, **{
        "stops.txt": "stop_id,stop_name,stop_name\n" + "stop_id,stop_name,stop_name\n" * 5 + "s1\n\n,,\n",
        "calendar.txt": BASE["calendar.txt"] + "c,1,1\n" * 5,
        "extra.txt": "a,b\n1,2\n",
    }), zipfile.ZIP_STORED)
    yield "quotes.zip", archive(dict(BASE, **{"routes.txt": 'route_id,route_type\n"r,1\n'}), zipfile.ZIP_STORED)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    count = 0
    for name, data in constructed():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        count += 1
    if os.path.isdir(SHARED_FEEDS):
        for name in sorted(os.listdir(SHARED_FEEDS)):
            if name.endswith(".zip"):
                shutil.copyfile(os.path.join(SHARED_FEEDS, name), os.path.join(out, "feed-" + name))
                count += 1
    else:
        print("note: %s not found; only the constructed seeds were written" % SHARED_FEEDS, file=sys.stderr)
    print("%d seeds in %s" % (count, out))


if __name__ == "__main__":
    main()
