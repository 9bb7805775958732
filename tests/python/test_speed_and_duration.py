"""Trip speeds and durations through the module: time running back between stops and a too-fast segment."""
from conftest import KM_PER_DEG, file_rows, notices_of, small_feed, validate_ok

LAT0, LON0 = 41.0, 29.0


def stop_row(stop_id, n_km):
    return "%s,Durak %s,%.7f,%.7f\n" % (stop_id, stop_id, LAT0 + n_km / KM_PER_DEG, LON0)


def feed():
    """Trip T1 runs 10 km in 3 minutes (200 km/h on a bus); trip T2 arrives at B before it left A."""
    return small_feed(
        stops="stop_id,stop_name,stop_lat,stop_lon\n" + stop_row("A", 0) + stop_row("B", 10) + stop_row("C", 11),
        trips="route_id,service_id,trip_id\nR1,WK,T1\nR1,WK,T2\n",
        stop_times="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,A,1\nT1,08:03:00,08:03:00,B,2\nT1,08:10:00,08:10:00,C,3\n"
        "T2,09:00:00,09:10:00,A,1\nT2,09:05:00,09:06:00,B,2\nT2,09:30:00,09:30:00,C,3\n",
        shapes=None,
    )


def test_speed_and_time_order_notices():
    result = validate_ok(feed(), 20240301)
    assert file_rows(result).get("stop_times.txt")

    stm014 = notices_of(result, "STM_014")
    assert [n["entity_id"] for n in stm014] == ["R1:-:A→B"]
    assert stm014[0]["observed_value"] == "200.0 km/h (A → B)"
    assert stm014[0]["message"] == "'1' kodlu hattın - yönünde 'T1' seferinde durak sırası 1-2 arası hız 200.0 km/h — eşik 120 km/h."

    stm008 = notices_of(result, "STM_008")
    assert [n["entity_id"] for n in stm008] == ["T2"]
