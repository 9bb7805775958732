"""Remaining analytics through the module: stop clusters read from stops.txt, routes run in one direction, and the
use of agencies, shapes and blocks."""
import json

from conftest import make_zip

import quarvel

TODAY = 20240301
# About 1.1 m of latitude.
STEP = 0.00001


def feed(stops=None, trips=None, agency=None):
    return {
        "agency.txt": agency
        or "agency_id,agency_name,agency_url,agency_timezone\nA1,Ajans,https://example.com,Europe/Istanbul\n",
        "stops.txt": stops
        or "stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,41.0,29.0\nS2,Iki,41.01,29.01\nS3,Uc,41.02,29.02\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,Hat Bir,3\n",
        "trips.txt": trips
        or "route_id,service_id,trip_id,shape_id,direction_id\nR1,WK,T1,SH,0\nR1,WK,T2,SH,0\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\nT1,08:20:00,08:20:00,S3,3\n"
        "T2,09:00:00,09:00:00,S1,1\nT2,09:10:00,09:10:00,S2,2\nT2,09:20:00,09:20:00,S3,3\n",
        "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        "SH,41.0,29.0,1\nSH,41.01,29.01,2\nSH,41.02,29.02,3\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231\n",
    }


def validate(files, lang="tr"):
    return json.loads(quarvel.validate(make_zip(files), TODAY, "{}", False, lang))["Ok"]


def by_rule(result, rule):
    return [n for n in result["notices"] if n["rule_id"] == rule]


def test_clusters_leave_platforms_of_one_station_apart():
    stops = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "S1,Bir,41.0,29.0,,\nS2,Iki,41.01,29.01,,\nS3,Uc,41.02,29.02,,\n"
        "ST,Istasyon,41.1,29.1,1,\n"
        f"P1,Peron 1,41.1,29.1,0,ST\nP2,Peron 2,{41.1 + STEP},29.1,0, ST \nX,Kose,{41.1 + 2 * STEP},29.1,,\n"
    )
    result = validate(feed(stops=stops))
    [geo012] = by_rule(result, "GEO_012")
    assert (geo012["entity_id"], geo012["line"], geo012["observed_value"]) == ("X", 8, "3")
    assert geo012["message"] == "'Kose' durağu (kod: 'X') çevresinde 3 durak 5m içinde kümelenmiş."
    assert geo012["remediation"] == "Duraksallar aynı fiziksel noktayı temsil ediyorsa birleştirin."
    [geo013] = by_rule(result, "GEO_013")
    assert geo013["observed_value"] == "7"


def test_one_direction_in_every_language():
    tr = validate(feed())
    [n] = by_rule(tr, "OPR_013")
    assert (n["entity_id"], n["field"], n["observed_value"]) == ("R1", "direction_id", "direction_id=0")
    assert n["message"] == "'1' kodlu hatta yalnızca gidiş yönlü seferler var — karşı yön tanımlı değil."
    assert n["details"]["route_label"] == "1"
    [en] = by_rule(validate(feed(), "en"), "OPR_013")
    assert "'1'" in en["message"] and "direction_id=0" in en["message"]


def test_unused_agency_routes_without_shapes_and_lone_blocks():
    agency = (
        "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Ajans,https://example.com,Europe/Istanbul\nA2,Bos Ajans,https://example.com,Europe/Istanbul\n"
    )
    trips = "route_id,service_id,trip_id,direction_id,block_id\nR1,WK,T1,0,B1\nR1,WK,T2,1,B2\n"
    result = validate(feed(trips=trips, agency=agency))
    [dq010] = by_rule(result, "DQ_010")
    assert (dq010["entity_id"], dq010["line"], dq010["observed_value"]) == ("A2", 3, "A2")
    assert dq010["message"] == "'Bos Ajans' işleticisi hiçbir hatta kullanılmıyor."
    [rts017] = by_rule(result, "RTS_017")
    assert (rts017["entity_id"], rts017["line"], rts017["file"]) == ("R1", 2, "routes.txt")
    [trp015] = by_rule(result, "TRP_015")
    assert trp015["observed_value"] == "2"
    assert trp015["details"]["trips_with_block"] == "2"
    assert by_rule(result, "OPR_013") == []
