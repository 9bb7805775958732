"""The data-quality family through the module: the feed_info window against the reference date, and a
reference date that is no calendar day."""
import pytest

from conftest import CALENDAR_HEADER, notices_of, sample_with, validate_ok

TODAY_CHECKS = ["K6::FIN_010", "K6::FIN_016", "K6::FIN_017", "K6::FIN_018", "K6::FIN_019"]
HEADER = "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"


def feed(start, end):
    return sample_with(feed_info=HEADER + "Yayinci,https://example.com,tr,%s,%s\n" % (start, end))


WINDOW_RULES = {"FIN_010", "FIN_016", "FIN_017", "FIN_018", "FIN_019", "FIN_020", "CAL_020"}


def rules(result):
    return sorted(n["rule_id"] for n in result["notices"] if n["rule_id"] in WINDOW_RULES)


def test_valid_today_compares_the_window():
    result = validate_ok(feed(20250101, 20250315), 20250310)
    assert rules(result) == ["FIN_018", "FIN_019"]
    [fin019] = notices_of(result, "FIN_019")
    assert fin019["observed_value"] == "2025-03-15"
    assert fin019["details"]["days_left"] == "5"
    assert not set(TODAY_CHECKS) & set(result.get("partial", {}).get("skipped_checks", []))


@pytest.mark.parametrize("today", [20240100, 2024, 20241501, 20250230])
def test_invalid_today_skips_the_checks_that_compare_with_it(today):
    # A day number of 0 for such a date would call every real end date more than two years ahead.
    result = validate_ok(feed(20250101, 20251231), today)
    assert rules(result) == []
    checks = result["partial"]["skipped_checks"]
    assert [c for c in checks if c in TODAY_CHECKS] == TODAY_CHECKS


def test_invalid_today_keeps_the_window_checks():
    result = validate_ok(feed(20250301, 20250305), 20241501)
    [fin020] = notices_of(result, "FIN_020")
    assert fin020["observed_value"] == "4"


# An old service alone, and beside one that runs until 2030; compared as raw numbers with the todays below they
# would give CAL_009 (every end date past), CAL_013 (expired), CAL_015 and CAL_017 (not started yet) and CAL_023
# (too far ahead).
CALENDARS = {
    "ended": "HAFTAICI,1,1,1,1,1,1,1,20230101,20230630\n",
    "ended_and_far": "HAFTAICI,1,1,1,1,1,0,0,20240301,20300101\nESKI,1,1,1,1,1,1,1,20230101,20230630\n",
}
CALENDAR_TODAY_RULES = {"CAL_008", "CAL_009", "CAL_013", "CAL_015", "CAL_017", "CAL_023"}
CALENDAR_TODAY_CHECKS = ["K4::calendar::CAL_009", "K6::CAL_023", "K6::CAL_008", "K6::CAL_015", "K6::CAL_017",
                         "K6::CAL_013"]


def calendar_feed(calendar):
    return sample_with(calendar=CALENDAR_HEADER + CALENDARS[calendar])


@pytest.mark.parametrize("calendar", sorted(CALENDARS))
@pytest.mark.parametrize("today", [20241301, 20240230, 2024, 20240100])
def test_invalid_today_skips_the_calendar_checks_that_compare_with_it(today, calendar):
    result = validate_ok(calendar_feed(calendar), today)
    assert sorted({n["rule_id"] for n in result["notices"]} & CALENDAR_TODAY_RULES) == []
    checks = result["partial"]["skipped_checks"]
    assert [c for c in checks if c in CALENDAR_TODAY_CHECKS] == CALENDAR_TODAY_CHECKS


@pytest.mark.parametrize("calendar,found", [("ended", ["CAL_009", "CAL_013"]), ("ended_and_far", ["CAL_013", "CAL_023"])])
def test_valid_today_runs_the_calendar_checks(calendar, found):
    result = validate_ok(calendar_feed(calendar), 20241231)
    assert sorted({n["rule_id"] for n in result["notices"]} & CALENDAR_TODAY_RULES) == found
    assert not set(CALENDAR_TODAY_CHECKS) & set(result.get("partial", {}).get("skipped_checks", []))


US = "\x1f"


@pytest.mark.parametrize("name, text, shown", [
    ("fare_rules.txt", "fare_id,route_id,origin_id,destination_id,contains_id\n"
                       "F1,R1,a" + US + "b,,\nF1,R1,a" + US + "b,,\nF1,R1,a,b,\n", "F1, R1, a" + US + "b, , "),
    ("stop_areas.txt", "area_id,stop_id\nA" + US + "B,C\nA,B" + US + "C\nA,B" + US + "C\n", "A, B" + US + "C"),
    ("location_group_stops.txt", "location_group_id,stop_id\nG,S" + US + "\nG" + US + "S,\nG" + US + "S,\n",
     "G" + US + "S, "),
])
def test_duplicate_key_is_shown_field_by_field(name, text, shown):
    # A unit separator inside a value is part of that value: it neither joins two keys nor shows as ", ".
    [dq021] = notices_of(validate_ok(sample_with({name: text}), 20250601), "DQ_021", file=name)
    assert dq021["details"]["affected_duplicates"] == "1"
    assert dq021["details"]["example_keys"] == shown
