"""Trip speeds and durations through the module: time running back between stops and a too-fast segment."""
import json
import math

from conftest import make_zip

import quarvel

LAT0, LON0 = 41.0, 29.0
KM_PER_DEG = 12742.0 / 2 * math.pi / 180


def stop_row(stop_id, n_km):
    return "%s,Durak %s,%.7f,%.7f\n" % (stop_id, stop_id, LAT0 + n_km / KM_PER_DEG, LON0)


def feed():
    """Trip T1 runs 10 km in 3 minutes (200 km/h on a bus); trip T2 arrives at B before it left A."""
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Ajans,https://example.com,Europe/Istanbul\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n" + stop_row("A", 0) + stop_row("B", 10) + stop_row("C", 11),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,Hat Bir,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\nR1,WK,T2\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,A,1\nT1,08:03:00,08:03:00,B,2\nT1,08:10:00,08:10:00,C,3\n"
        "T2,09:00:00,09:10:00,A,1\nT2,09:05:00,09:06:00,B,2\nT2,09:30:00,09:30:00,C,3\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231\n",
    }


def by_rule(result, rule):
    return [n for n in result["notices"] if n["rule_id"] == rule]


def test_speed_and_time_order_notices():
    result = json.loads(quarvel.validate(make_zip(feed()), 20240301, "{}", False, "tr"))["Ok"]
    rows = {f["name"]: f["rows"] for f in result["metrics"]["file_stats"]}
    assert rows.get("stop_times.txt")

    stm014 = by_rule(result, "STM_014")
    assert [n["entity_id"] for n in stm014] == ["R1:-:A→B"]
    assert stm014[0]["observed_value"] == "200.0 km/h (A → B)"
    assert stm014[0]["message"] == "'1' kodlu hattın - yönünde 'T1' seferinde durak sırası 1-2 arası hız 200.0 km/h — eşik 120 km/h."

    stm008 = by_rule(result, "STM_008")
    assert [n["entity_id"] for n in stm008] == ["T2"]
