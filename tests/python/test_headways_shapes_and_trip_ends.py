"""Stage k6 through the module: frequency headways, shape jumps, size and degeneracy checks, and the arrival of
each trip's first and last stop."""
import pytest

from conftest import KM_PER_DEG, file_rows, notices_of, small_feed, validate_ok

TODAY = 20240301


@pytest.mark.parametrize(
    "headway, rules",
    [(14400, []), (14401, ["FRQ_006"]), (120, ["FRQ_010"]), (121, []), (600, [])],
)
def test_frequency_headways(headway, rules):
    feed = small_feed()
    feed["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,10:00:00,%d\n" % headway
    result = validate_ok(feed, TODAY)
    assert file_rows(result).get("frequencies.txt")
    found = notices_of(result, "FRQ_006") + notices_of(result, "FRQ_010")
    assert [n["rule_id"] for n in found] == rules
    for n in found:
        assert n["entity_id"] == "T1"
        assert n["line"] == 2
        assert n["field"] == "headway_secs"
        assert n["id"].startswith("k6/%s#" % n["rule_id"])
    if rules == ["FRQ_006"]:
        assert found[0]["observed_value"] == "14401s (240dk)"
        assert found[0]["message"] == "'T1' seferinde sefer aralığı 14401sn — eşik 14400sn (240 dk)."


def test_shape_jump_and_null_island():
    feed = small_feed()
    jump = 12.0 / KM_PER_DEG
    feed["shapes.txt"] = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        "SH,41.0,29.0,1\nSH,%.9f,29.0,2\n"
        "NI,0.05,0.02,1\nNI,0.05,0.02,2\nNI,0.05,0.02,3\n" % (41.0 + jump)
    )
    result = validate_ok(feed, TODAY)
    assert file_rows(result).get("shapes.txt")
    [geo006] = notices_of(result, "GEO_006")
    assert geo006["entity_id"] == "SH"
    assert geo006["observed_value"] == "12.00 km (segment 0→1)"
    assert geo006["expected_value"] == "≤ 10 km"
    [geo017] = notices_of(result, "GEO_017")
    assert geo017["entity_id"] == "NI"
    assert geo017["line"] == 4
    assert geo017["observed_value"] == "0.050000,0.020000"


def test_collapsed_shape_and_shared_stop_coordinates():
    feed = small_feed()
    feed["shapes.txt"] = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,41.0,29.0,1\nSH,41.0,29.0,2\n"
    feed["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon\n"
        "S1,Bir,41.0,29.0\nS2,Iki,41.0,29.0\nS3,Uc,41.02,29.02\nS4,Dort,41.03,29.03\nS5,Bes,41.04,29.04\n"
    )
    result = validate_ok(feed, TODAY)
    assert file_rows(result).get("shapes.txt")
    [geo020] = notices_of(result, "GEO_020")
    assert geo020["entity_id"] == "SH"
    assert geo020["message"] == "'SH' şeklinin tüm 2 noktası (41.000000,29.000000) koordinatında — dejenere geometri."
    [geo021] = notices_of(result, "GEO_021")
    assert geo021["observed_value"] == "40%"
    assert geo021["file"] == "stops.txt"


def test_departure_beyond_the_service_day_and_missing_end_arrivals():
    feed = small_feed()
    feed["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,25:10:00,25:10:00,S1,1\nT1,26:00:00,26:00:00,S2,2\nT1,27:00:01,27:00:01,S3,3\n"
        "T2,,09:00:00,S1,1\nT2,09:10:00,09:10:00,S2,2\nT2,,,S3,3\n"
    )
    result = validate_ok(feed, TODAY)
    assert file_rows(result).get("stop_times.txt")
    [stm045] = notices_of(result, "STM_045")
    assert stm045["entity_id"] == "T1"
    assert stm045["line"] == 4
    assert stm045["observed_value"] == "27:00:01"
    assert stm045["expected_value"] == "≤27:00:00"
    [stm015] = notices_of(result, "STM_015")
    assert (stm015["entity_id"], stm015["line"]) == ("T2", 5)
    [stm016] = notices_of(result, "STM_016")
    assert (stm016["entity_id"], stm016["line"]) == ("T2", 7)
    assert stm016["message"] == "trip_id 'T2' 09:00 kalkışlı seferinin son durağında arrival_time eksik."
