"""At most 100,000 notices of one rule and severity reach the result, the
first in its order; the exact totals reach capped_totals and every figure
made from counts."""
import json
import os

import pytest

from conftest import CALENDAR_HEADER, make_zip, needs_affinity, notices_of, validate_in_process, validate_ok

CAP = 100_000
TODAY = 20240601

BASE = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\na,A,https://a.example,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\ns1,S,41.0,29.0\ns2,S2,41.001,29.001\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nr,a,1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nr,c,t\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "t,08:00:00,08:00:00,s1,1\nt,08:05:00,08:05:00,s2,2\n",
}


def run(files):
    # The module's own default language.
    return validate_ok(files, TODAY, lang=None)


def blank_monday_feed(rows):
    """One CAL_025 per row (monday left blank), services written in an order
    other than the result's: the ids descend in the file, and their digits
    are not zero-padded."""
    files = dict(BASE)
    body = "".join("v%d,,1,1,1,1,1,1,20240101,20241231\n" % i for i in range(rows, 0, -1))
    files["calendar.txt"] = CALENDAR_HEADER + "c,1,1,1,1,1,1,1,20240101,20241231\n" + body
    return files


def metric_total(result):
    m = result["metrics"]
    return sum(m[k] for k in ("spec_notice_count", "interop_notice_count", "quality_notice_count",
                              "analytics_notice_count"))


@pytest.fixture(scope="module")
def at_and_above_cap():
    return {rows: run(blank_monday_feed(rows)) for rows in (CAP, CAP + 1)}


@pytest.mark.parametrize("rows", [CAP, CAP + 1])
def test_first_notices_in_result_order_are_kept_with_exact_totals(at_and_above_cap, rows):
    result = at_and_above_cap[rows]
    kept = notices_of(result, "CAL_025")
    assert len(kept) == CAP
    # The result's order (service id, byte by byte), not the file's.
    everyone = sorted("v%d" % i for i in range(1, rows + 1))
    assert [n["entity_id"] for n in kept] == everyone[:CAP]
    if rows == CAP:
        assert result["capped_totals"] == {}
    else:
        assert result["capped_totals"]["CAL_025"] == rows
    assert all(total > CAP for total in result["capped_totals"].values())
    # Every figure made from counts counts the dropped notices too.
    kept_by_rule = {}
    for n in result["notices"]:
        kept_by_rule[n["rule_id"]] = kept_by_rule.get(n["rule_id"], 0) + 1
    dropped = sum(total - kept_by_rule[rule] for rule, total in result["capped_totals"].items())
    assert metric_total(result) == len(result["notices"]) + dropped
    [r9] = [i for i in result["reports"]["r9"]["items"] if i["rule_id"] == "CAL_025"]
    assert r9["affected_instance_count"] == rows
    assert len(r9["notice_ids"]) == CAP


def test_one_notice_above_the_cap_changes_only_the_counts(at_and_above_cap):
    at, above = at_and_above_cap[CAP], at_and_above_cap[CAP + 1]
    # The class scores saturate long before the cap: the same for both.
    assert above["reports"]["r5"] == at["reports"]["r5"]
    assert metric_total(above) == metric_total(at) + sum(
        above["capped_totals"][r] - at["capped_totals"].get(r, CAP) for r in above["capped_totals"])
    [r9_at] = [i for i in at["reports"]["r9"]["items"] if i["rule_id"] == "CAL_025"]
    [r9_above] = [i for i in above["reports"]["r9"]["items"] if i["rule_id"] == "CAL_025"]
    assert (r9_at["affected_instance_count"], r9_above["affected_instance_count"]) == (CAP, CAP + 1)


def bad_sequence_feed(trips):
    """Two rows a trip, both with a stop_sequence that is no number: one
    STM_005 a row, over more than one 4 MiB chunk of stop_times.txt."""
    files = dict(BASE)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join("r,c,t%d\n" % i for i in range(trips))
    files["calendar.txt"] = CALENDAR_HEADER + "c,1,1,1,1,1,1,1,20240101,20241231\n"
    files["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(
        "t%d,08:00:00,08:00:00,s1,x\nt%d,08:01:00,08:01:00,s2,y\n" % (i, i) for i in range(trips))
    return files


@needs_affinity
def test_cap_crossed_inside_a_stop_times_chunk_gives_the_same_bytes_at_any_thread_count(tmp_path):
    trips = 85_000
    files = bad_sequence_feed(trips)
    body = files["stop_times.txt"].split("\n", 1)[1]
    assert len(body.encode()) > 4 << 20
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_zip(files))
    cores = len(os.sched_getaffinity(0))
    outputs = {}
    for threads in sorted({1, 2, 0}):  # 0: every processor this process may use
        outputs[threads] = validate_in_process(feed, TODAY, threads)
    first = outputs[1]
    for threads, out in outputs.items():
        assert out == first, "%d threads of %d gave other bytes" % (threads, cores)
    result = json.loads(first)["Ok"]
    assert result["capped_totals"]["STM_005"] == 2 * trips
    kept = notices_of(result, "STM_005")
    assert len(kept) == CAP
    # The first in the result's order: by trip id byte by byte, then line.
    rows = sorted(("t%d" % (i // 2), 2 + i) for i in range(2 * trips))
    assert [(n["entity_id"], n["line"]) for n in kept] == rows[:CAP]


def far_apart_feed(trips, stops_per_trip, rows_reversed=False):
    """Trips between two stops some 280 km apart, two minutes a hop: every hop
    is far too fast. The trip ids descend in the file, so the trips the result
    lists first are read last; with `rows_reversed` each trip's rows are
    written last stop first, so its hops' lines descend."""
    files = dict(BASE)
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\ns1,S,36.0,26.0\ns2,S2,38.0,28.0\n"
    ids = ["t%d" % i for i in range(trips, 0, -1)]
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join("r,c,%s\n" % t for t in ids)
    files["calendar.txt"] = CALENDAR_HEADER + "c,1,1,1,1,1,1,1,20240101,20241231\n"
    rows = []
    for t in ids:
        trip = []
        for k in range(stops_per_trip):
            clock = "%02d:%02d:00" % (8 + 2 * k // 60, 2 * k % 60)
            trip.append("%s,%s,%s,s%d,%d\n" % (t, clock, clock, 1 + k % 2, k + 1))
        rows.extend(reversed(trip) if rows_reversed else trip)
    files["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(rows)
    return files


@needs_affinity
@pytest.mark.parametrize("rows_reversed", [False, True])
def test_cap_crossed_by_hops_in_parts_of_the_trip_pass_gives_the_same_bytes_at_any_thread_count(
        tmp_path, rows_reversed):
    # Enough rows for the trip pass to run in parts side by side, each part
    # with more too-fast and too-long hops than the cap. The cap falls inside
    # a trip (19 hops a trip), whose hops the result orders by line.
    trips, stops = 21_000, 20
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_zip(far_apart_feed(trips, stops, rows_reversed)))
    outputs = {threads: validate_in_process(feed, TODAY, threads) for threads in (1, 0)}
    assert outputs[0] == outputs[1]
    result = json.loads(outputs[1])["Ok"]
    hops = trips * (stops - 1)
    # The first in the result's order: by trip id byte by byte, then line.
    lines = {}
    for n, t in enumerate("t%d" % i for i in range(trips, 0, -1)):
        lines[t] = 2 + n * stops
    hop_lines = [stops - 1 - k if rows_reversed else k for k in range(1, stops)]
    expected = sorted((t, first + k) for t, first in lines.items() for k in hop_lines)
    for rule in ("STM_012", "STM_026"):
        assert result["capped_totals"][rule] == hops
        kept = notices_of(result, rule)
        assert [(n["entity_id"], n["line"]) for n in kept] == expected[:CAP]


@pytest.mark.parametrize("stop_id, suppressed", [(" S1", "3"), ("S1", None)])
def test_repeated_ids_collapse_only_where_no_padding_counts_them(stop_id, suppressed):
    """Four rows of one stop id: three STP_001 notices of which
    de-duplication keeps one. A padded id is charged to the padding of
    stops.txt once per notice, so those are all kept until then."""
    files = dict(BASE)
    files["stops.txt"] = ("stop_id,stop_name,stop_lat,stop_lon\n" + ("%s,S,41.0,29.0\n" % stop_id) * 4 +
                          "s2,T,41.01,29.01\n")
    files["stop_times.txt"] = ("trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
                               "t,08:00:00,08:00:00,s2,1\nt,08:05:00,08:05:00,s2,2\n")
    result = run(files)
    if suppressed is None:
        [stp001] = notices_of(result, "STP_001")
        assert stp001["line"] == 3
    else:
        assert notices_of(result, "STP_001") == []
        [dq016] = notices_of(result, "DQ_016")
        assert dq016["details"]["suppressed_derivative_count"] == suppressed
