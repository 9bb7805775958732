"""Stop geography through the module: proximity of stops on one placeholder
position, and the coordinate sanity rules with their texts."""
import json
import textwrap

import pytest

from conftest import BUILD_DIR, TESTS_DIR, notices_of, run_script, small_feed, validate_ok

TODAY = 20240301


def feed(stops_text):
    """One trip, T1, from S0 to S1."""
    return small_feed(
        stops=stops_text,
        routes="route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n",
        trips="route_id,service_id,trip_id\nR1,WK,T1\n",
        stop_times="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S0,1\nT1,08:10:00,08:10:00,S1,2\n",
        shapes=None,
    )


# 20,000 stops on one position once asked for 2 x 10^8 notices; each stop now
# has at most one per rule, and the run stays small. The child process
# reports its own peak memory so that the figure is this feed's alone.
CHILD = textwrap.dedent(
    """
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    sys.path.insert(0, sys.argv[2])
    from conftest import notices_of, validate_ok
    from test_geo_stops import feed
    n = int(sys.argv[3])
    stops = "stop_id,stop_name,stop_lat,stop_lon,parent_station\\n" + "".join(
        "S%d,Durak %d,39.92077,32.85411,%s\\n" % (i, i, sys.argv[4] if i % 10 else "") for i in range(n))
    ok = validate_ok(feed(stops), 20240301)
    stp = notices_of(ok, "STP_016", "STP_017")
    print(json.dumps({"peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                      "rules": sorted({n["rule_id"] for n in stp}),
                      "entities": len({n["entity_id"] for n in stp}), "count": len(stp),
                      "first": stp[0]["observed_value"] if stp else None}))
    """
)


@pytest.mark.parametrize("parent, count", [("", 19999), ("ST", 19991)], ids=["no_parents", "siblings"])
def test_pile_of_stops_on_one_position_stays_small(parent, count):
    n = 20000
    proc = run_script(CHILD, BUILD_DIR, TESTS_DIR, n, parent, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    # Every stop but the last has a later stop on its position. Nine in ten
    # are platforms of "ST": they skip one another up to the next stop
    # without parent, which the last nine lack.
    assert got["rules"] == ["STP_016"]
    assert got["count"] == count == got["entities"]
    assert got["first"] == "(39.92077, 32.85411) == 'S1'"
    assert got["peak_kib"] < 600 * 1024, got["peak_kib"]


def test_coordinate_sanity_rules_and_texts():
    stops = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "S0,Merkez,41.00001,29.00002,,\n"
        "S1,Yakın,41.00004,29.00002,,\n"
        "S2,Tam,42.0,29.0,,\n"
        "S3,,0.0,0.0,,\n"
        "IST,İstasyon,41.01001,29.01002,1,\n"
        "P1,Peron,41.01001,29.01002,0,IST\n"
    )
    result = validate_ok(feed(stops), TODAY)
    got = [(n["rule_id"], n["entity_id"], n["observed_value"]) for n in
           notices_of(result, "STP_016", "STP_017", "GEO_016", "GEO_019", "GEO_002")]
    assert got == [
        ("GEO_016", "S3", "0.000000,0.000000"),
        ("GEO_019", "S2", "42,29"),
        ("STP_017", "S0", "3.3m → 'S1'"),
    ]
    stp = notices_of(result, "STP_017")[0]
    assert stp["message"] == "'Merkez' (kod: 'S0') ile 'Yakın' (kod: 'S1') arası 3.3m — eşik 5m."
    assert stp["expected_value"] == "> 5m"
    assert stp["field"] == "stop_lat|stop_lon"
    assert notices_of(result, "GEO_016")[0]["message"] == (
        "'S3' durağının koordinatları (0.000000,0.000000) Null Island yakınında — olası koordinat hatası.")


def test_stop_too_close_setting():
    stops = "stop_id,stop_name,stop_lat,stop_lon\nS0,A,41.00001,29.00002\nS1,B,41.00010,29.00002\n"
    assert notices_of(validate_ok(feed(stops), TODAY), "STP_017") == []
    result = validate_ok(feed(stops), TODAY, config='{"stop_too_close_m": 12}')
    [n] = notices_of(result, "STP_017")
    assert n["observed_value"] == "10.0m → 'S1'"
    assert n["expected_value"] == "> 12m"
