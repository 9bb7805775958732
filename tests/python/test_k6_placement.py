"""Remaining analytics through the module: stop clusters read from stops.txt, routes run in one direction, and the
use of agencies, shapes and blocks."""
from conftest import notices_of, small_feed, validate_ok

TODAY = 20240301
# About 1.1 m of latitude.
STEP = 0.00001


def feed(stops=None, trips=None, agency=None):
    """The small feed with both trips in direction 0."""
    changes = {"trips": trips or "route_id,service_id,trip_id,shape_id,direction_id\nR1,WK,T1,SH,0\nR1,WK,T2,SH,0\n"}
    if stops:
        changes["stops"] = stops
    if agency:
        changes["agency"] = agency
    return small_feed(**changes)


def test_clusters_leave_platforms_of_one_station_apart():
    stops = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "S1,Bir,41.0,29.0,,\nS2,Iki,41.01,29.01,,\nS3,Uc,41.02,29.02,,\n"
        "ST,Istasyon,41.1,29.1,1,\n"
        f"P1,Peron 1,41.1,29.1,0,ST\nP2,Peron 2,{41.1 + STEP},29.1,0, ST \nX,Kose,{41.1 + 2 * STEP},29.1,,\n"
    )
    result = validate_ok(feed(stops=stops), TODAY)
    [geo012] = notices_of(result, "GEO_012")
    assert (geo012["entity_id"], geo012["line"], geo012["observed_value"]) == ("X", 8, "3")
    assert geo012["message"] == "'Kose' durağu (kod: 'X') çevresinde 3 durak 5m içinde kümelenmiş."
    assert geo012["remediation"] == "Duraksallar aynı fiziksel noktayı temsil ediyorsa birleştirin."
    [geo013] = notices_of(result, "GEO_013")
    assert geo013["observed_value"] == "7"


def test_one_direction_in_every_language():
    tr = validate_ok(feed(), TODAY)
    [n] = notices_of(tr, "OPR_013")
    assert (n["entity_id"], n["field"], n["observed_value"]) == ("R1", "direction_id", "direction_id=0")
    assert n["message"] == "'1' kodlu hatta yalnızca gidiş yönlü seferler var — karşı yön tanımlı değil."
    assert n["details"]["route_label"] == "1"
    [en] = notices_of(validate_ok(feed(), TODAY, lang="en"), "OPR_013")
    assert "'1'" in en["message"] and "direction_id=0" in en["message"]


def test_unused_agency_routes_without_shapes_and_lone_blocks():
    agency = (
        "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Ajans,https://example.com,Europe/Istanbul\nA2,Bos Ajans,https://example.com,Europe/Istanbul\n"
    )
    trips = "route_id,service_id,trip_id,direction_id,block_id\nR1,WK,T1,0,B1\nR1,WK,T2,1,B2\n"
    result = validate_ok(feed(trips=trips, agency=agency), TODAY)
    [dq010] = notices_of(result, "DQ_010")
    assert (dq010["entity_id"], dq010["line"], dq010["observed_value"]) == ("A2", 3, "A2")
    assert dq010["message"] == "'Bos Ajans' işleticisi hiçbir hatta kullanılmıyor."
    [rts017] = notices_of(result, "RTS_017")
    assert (rts017["entity_id"], rts017["line"], rts017["file"]) == ("R1", 2, "routes.txt")
    [trp015] = notices_of(result, "TRP_015")
    assert trp015["observed_value"] == "2"
    assert trp015["details"]["trips_with_block"] == "2"
    assert notices_of(result, "OPR_013") == []
