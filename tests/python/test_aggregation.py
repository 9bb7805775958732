"""The aggregation pass and the agency breakdown through the module."""
import pytest

from conftest import CALENDAR_HEADER, edited, notices_of, validate_ok

TODAY = 20250601

AGENCY = (
    "agency_id,agency_name,agency_url,agency_timezone\n"
    "A1,Birinci,https://a1.example,Europe/Istanbul\n"
    "A2,İkinci,https://a2.example,Europe/Istanbul\n"
)
ROUTES = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A2,2,3\n"
TRIPS = "route_id,service_id,trip_id\nR1,WK,T1\nR1,WK,T2\nR2,WK,T3\n"
CALENDAR = CALENDAR_HEADER + "WK,1,1,1,1,1,0,0,20250101,20261231\n"
STOPS = "stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,41.0,29.0\nS2,İki,41.01,29.01\n"
STOP_TIMES = (
    "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\n"
    "T2,09:00:00,09:00:00,S1,1\nT2,09:10:00,09:10:00,S2,2\n"
    "T3,10:00:00,10:00:00,S1,1\nT3,10:10:00,10:10:00,S2,2\n"
)


FEED = {
    "agency.txt": AGENCY,
    "routes.txt": ROUTES,
    "trips.txt": TRIPS,
    "calendar.txt": CALENDAR,
    "stops.txt": STOPS,
    "stop_times.txt": STOP_TIMES,
}


def test_short_and_long_rows_keep_both_representatives():
    # The first short row comes before the first long row: de-duplication used to
    # keep only the INFO representative and lose the CRITICAL finding.
    stops = STOPS + "S3,Üç,41.02\nS4,Dört,41.03,29.03,extra\nS5,Beş\nS6,Altı,41.05,29.05,x,y\n"
    ok = validate_ok(edited(FEED, stops=stops), TODAY)
    reps = notices_of(ok, "ARC_012")
    assert sorted((n["severity"], n["observed_value"]) for n in reps) == [("CRITICAL", "2"), ("INFO", "2")]
    by_severity = {n["severity"]: n for n in reps}
    assert by_severity["INFO"]["message"] == "stops.txt içinde 2 satırda sondaki isteğe bağlı sütunlar eksik."
    assert by_severity["CRITICAL"]["message"] == "stops.txt içinde 2 satırın sütun sayısı başlıkla uyuşmuyor."
    assert by_severity["INFO"]["details"]["example_lines"] == "4, 6"
    assert by_severity["CRITICAL"]["details"]["example_lines"] == "5, 7"
    for n in reps:
        assert n["entity_type"] == "File" and n["entity_id"] == "stops.txt" and n["line"] is None


def test_breakdown_weighs_a_representative_by_its_members():
    freq = "trip_id,start_time,end_time,headway_secs,exact_times\n" + "".join(
        "%s,06:00:00,07:00:00,600,5\n" % t for t in ("T1", "T2", "T3")
    )
    ok = validate_ok(edited(FEED, frequencies=freq), TODAY)
    reps = notices_of(ok, "FRQ_007")
    assert len(reps) == 1
    assert reps[0]["observed_value"] == "3"
    assert reps[0]["details"] == {"affected_trips": "3", "example_trips": "T1, T2, T3"}

    breakdown = ok["agency_breakdown"]
    rule = breakdown["rules"]["FRQ_007"]
    assert (rule["finding_count"], rule["displayed_sample_count"], rule["affected_entity_count"]) == (1, 1, 3)
    spread = (
        sum(s["affected_entity_count"] for s in rule["agency_sets"])
        + sum(rule["unattributed"].values())
        + rule["unsupported"]
        + rule["not_applicable"]
    )
    assert spread == 3
    # Every counted rule adds up, and the positions point into the final list.
    for rid, counts in breakdown["rules"].items():
        assert counts["finding_count"] == len(notices_of(ok, rid)) == counts["displayed_sample_count"]
    for agency in breakdown["agencies"]:
        assert agency["notice_indices"] == sorted(set(agency["notice_indices"]))
        assert all(0 <= i < len(ok["notices"]) for i in agency["notice_indices"])


@pytest.mark.parametrize("rows", [1, 7])
def test_one_representative_per_file_and_kind(rows):
    stops = STOPS + "".join("X%d,Kısa\n" % i for i in range(rows))
    ok = validate_ok(edited(FEED, stops=stops), TODAY)
    reps = notices_of(ok, "ARC_012")
    assert len(reps) == 1
    assert reps[0]["observed_value"] == str(rows)
    assert reps[0]["details"]["affected_rows"] == str(rows)
    assert reps[0]["details"]["example_lines"] == ", ".join(str(i + 4) for i in range(min(rows, 5)))


def test_breakdown_lists_each_agency_with_its_trips():
    ok = validate_ok(FEED, TODAY)
    assert ok["feed_summary"]["agency_count"] > 0 and ok["metrics"].get("trip_count", 1) > 0
    breakdown = ok["agency_breakdown"]
    assert [(a["agency_id"], a["agency_name"], a["trip_count"]) for a in breakdown["agencies"]] == [
        ("A1", "Birinci", 2),
        ("A2", "İkinci", 1),
    ]
