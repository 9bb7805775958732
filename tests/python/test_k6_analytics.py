"""Stage k6 through the module: the shape families, linked trips, and the same result whatever the process
and the number of worker threads."""
import json
import math
import os

from conftest import (CALENDAR_HEADER, KM_PER_DEG, file_rows, make_zip, needs_affinity, notices_of, small_feed,
                      validate_in_process, validate_ok)

TODAY = 20240301
LAT0, LON0 = 41.0, 29.0


def north(km):
    return LAT0 + km / KM_PER_DEG


def east(km):
    return LON0 + km / (KM_PER_DEG * math.cos(math.radians(LAT0)))


def shape_rows(shape_id, points_km):
    return "".join(
        "%s,%.7f,%.7f,%d\n" % (shape_id, north(n), east(e), i + 1) for i, (n, e) in enumerate(points_km)
    )


def stop_row(stop_id, name, n_km, e_km):
    return "%s,%s,%.7f,%.7f\n" % (stop_id, name, north(n_km), east(e_km))


def k6_feed():
    """Three trips on an out-and-back shape (its legs 200 m apart) and one on a straight shape.

    - FAR lies 400 m from the straight shape: SHP_012.
    - MID lies between the legs (90 m and 110 m away), and trip T_LOOP repeats a stop_sequence: SHP_022.
    - T_FROM continues into T_A and T_B, whose services share 20240105: TRF_022.
    """
    out_and_back = [(0, i * 0.1) for i in range(16)] + [(0.2, 1.5 - i * 0.1) for i in range(16)]
    stops = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        [
            stop_row("MID", "Orta", 0.09, 0.3),
            stop_row("TURN", "Donus", 0.1, 1.5),
            stop_row("S1", "Bir", 0.0, 0.0),
            stop_row("S2", "Iki", 0.0, 1.0),
            stop_row("FAR", "Uzak", 0.4, 0.5),
        ]
    )
    trips = (
        "route_id,service_id,trip_id,shape_id\n"
        "R1,WK,T_LOOP,LOOP\n"
        "R1,WK,T_FROM,LINE\n"
        "R1,WK,T_A,LINE\n"
        "R1,SAT,T_B,LINE\n"
    )
    stop_times = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    stop_times += "T_LOOP,08:00:00,08:00:00,MID,1\nT_LOOP,08:05:00,08:05:00,TURN,2\nT_LOOP,08:10:00,08:10:00,S1,2\n"
    for t, h in (("T_FROM", 9), ("T_A", 10), ("T_B", 11)):
        stop_times += "%s,%02d:00:00,%02d:00:00,S1,1\n" % (t, h, h)
        stop_times += "%s,%02d:05:00,%02d:05:00,FAR,2\n" % (t, h, h)
        stop_times += "%s,%02d:10:00,%02d:10:00,S2,3\n" % (t, h, h)
    return small_feed(
        stops=stops,
        trips=trips,
        stop_times=stop_times,
        shapes="shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        + shape_rows("LOOP", out_and_back)
        + shape_rows("LINE", [(0, 0), (0, 1), (0, 2)]),
        calendar=CALENDAR_HEADER + "WK,1,1,1,1,1,0,0,20240101,20241231\n"
        "SAT,0,0,0,0,1,1,0,20240101,20241231\n",
        transfers="from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\n"
        "S2,S1,T_FROM,T_A,4\n"
        "S2,S1,T_FROM,T_B,4\n",
    )


def require_streamed_records(result):
    rows = file_rows(result)
    assert all(rows.get(f) for f in ("trips.txt", "shapes.txt", "stop_times.txt")), rows


def test_shape_families_report_their_cases():
    result = validate_ok(k6_feed(), TODAY)
    require_streamed_records(result)

    [shp012] = notices_of(result, "SHP_012")
    assert shp012["entity_id"] == "LINE"
    assert shp012["observed_value"] == "1 (>100m)"
    assert shp012["details"]["far_stops"] == "FAR"
    assert shp012["message"] == "'LINE' güzergah şekli 1 duraktan >100m uzakta — güzergah doğru çizilmemiş olabilir."

    [shp022] = notices_of(result, "SHP_022")
    assert shp022["entity_id"] == "MID"
    assert shp022["details"]["shape_id"] == "LOOP"
    assert shp022["line"] == 2
    assert shp022["message"] == (
        "'Orta' (kod: 'MID') durağı 'LOOP' güzergah şeklinin 2 ayrı bölümüne yakın — shape_dist_traveled eksikken "
        "hangi bölümle eşleşeceği belirsiz."
    )



def test_linked_trips_with_overlapping_calendars():
    """Needs the calendar bitmap of stage k5 as well as the streamed records."""
    result = validate_ok(k6_feed(), TODAY)
    require_streamed_records(result)
    [trf022] = notices_of(result, "TRF_022")
    assert trf022["entity_id"] == "T_FROM"
    assert trf022["line"] == 3
    assert trf022["observed_value"] == "T_A (WK) / T_B (SAT)"
    assert "ikisi de 20240105 günü aktif." in trf022["message"]


@needs_affinity
def test_same_bytes_in_fresh_processes_at_one_and_all_threads(tmp_path):
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_zip(k6_feed()))
    cores = len(os.sched_getaffinity(0))
    outputs = {}
    for threads in (1, 0, 1, 0):  # 0: every processor this process may use
        outputs.setdefault(threads, []).append(validate_in_process(feed, TODAY, threads, include_name_index=True))
    first = outputs[1][0]
    assert json.loads(first)["Ok"]
    for runs in outputs.values():
        for out in runs:
            assert out == first, "thread count %s of %d gave other bytes" % (runs, cores)
