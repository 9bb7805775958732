"""The metrics' active dates through the module, against the union of the
services' dates worked out day by day."""
import datetime

import pytest

from conftest import CALENDAR_HEADER, validate_ok

np = pytest.importorskip("numpy")

TODAY = 20250601


def ordinal(text):
    return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:])).toordinal()


def yyyymmdd(o):
    d = datetime.date.fromordinal(o)
    return d.year * 10000 + d.month * 100 + d.day


def day_by_day(calendar, dates):
    """(active days, first, last, trip-days) with one trip per service."""
    points = [ordinal(r[2]) for r in calendar] + [ordinal(r[3]) for r in calendar] + [ordinal(d[1]) for d in dates]
    lo, hi = min(points), max(points)
    weekday = (np.arange(lo, hi + 1) + 6) % 7  # 0 Monday, as date.weekday()
    union = np.zeros(hi - lo + 1, dtype=bool)
    services = {r[0] for r in calendar if r[3] >= r[2]} | {d[0] for d in dates if d[2] == 1}
    trip_days = 0
    for sid in sorted(services):
        own = np.zeros_like(union)
        for s, mask, first, last in calendar:
            if s == sid and last >= first:
                days = np.zeros_like(union)
                days[ordinal(first) - lo:ordinal(last) - lo + 1] = True
                own |= days & np.isin(weekday, [w for w in range(7) if mask[w] == "1"])
        for kind in (1, 2):  # removals win over additions
            for s, d, t in dates:
                if s == sid and t == kind:
                    own[ordinal(d) - lo] = kind == 1
        trip_days += int(own.sum())
        union |= own
    active = np.flatnonzero(union)
    if active.size == 0:
        return 0, None, None, 0
    return int(active.size), yyyymmdd(lo + int(active[0])), yyyymmdd(lo + int(active[-1])), trip_days


def feed(calendar, dates):
    services = sorted({r[0] for r in calendar} | {d[0] for d in dates})
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\na,A,https://a.example,Europe/Istanbul\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\ns1,S1,41.0,29.0\ns2,S2,41.01,29.01\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nr,a,1,3\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "".join("r,%s,t_%s\n" % (s, s) for s in services),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        + "".join("t_%s,08:00:00,08:00:00,s1,1\nt_%s,08:10:00,08:10:00,s2,2\n" % (s, s) for s in services),
    }
    if calendar:
        files["calendar.txt"] = CALENDAR_HEADER + "".join(
            "%s,%s,%s,%s\n" % (s, ",".join(mask), first, last) for s, mask, first, last in calendar)
    if dates:
        files["calendar_dates.txt"] = "service_id,date,exception_type\n" + "".join("%s,%s,%d\n" % d for d in dates)
    return files


CASES = {
    "a removed date another service still runs on": (
        [("A", "1111111", "20240101", "20240131"), ("B", "1111111", "20240108", "20240114")],
        [("A", "20240110", 2), ("A", "20240111", 2), ("B", "20240111", 2)]),
    "a date removed by both services that run on it, and the ends removed": (
        [("A", "1111111", "20240101", "20240131"), ("B", "1000001", "20240101", "20240131")],
        [("A", "20240110", 2), ("B", "20240110", 2), ("A", "20240101", 2), ("B", "20240101", 2),
         ("A", "20240131", 2)]),
    "a date removed by its only service and added by another": (
        [("A", "0011100", "20240101", "20240131")],
        [("A", "20240117", 2), ("C", "20240117", 1), ("C", "20240301", 1)]),
    "added dates already active, and added by two services": (
        [("A", "1111100", "20240101", "20240131")],
        [("A", "20240106", 1), ("C", "20240103", 1), ("C", "20240106", 1), ("D", "20231231", 1),
         ("D", "20240106", 1)]),
    "ranges over year, century and leap-day boundaries": (
        [("A", "1111111", "19991225", "20000110"), ("B", "0101010", "20991220", "21000305"),
         ("C", "0000011", "20000220", "20000305")],
        [("A", "20000101", 2), ("B", "21000302", 2), ("C", "20000229", 1), ("C", "20000304", 2)]),
    "every date removed": (
        [("A", "1010100", "20240101", "20240107")],
        [("A", "20240101", 2), ("A", "20240103", 2), ("A", "20240105", 2)]),
    "calendar_dates.txt alone": ([], [("A", "20240301", 1), ("A", "20240101", 1), ("B", "20240101", 1)]),
    "services over the whole calendar, 0001 to 9999": (
        [("A", "1111111", "00010101", "99991231"), ("B", "1000000", "00010101", "99991231"),
         ("C", "0000011", "05000101", "99991231")],
        [("A", "00010101", 2), ("B", "00010101", 2), ("A", "99991231", 2), ("A", "99991230", 2),
         ("C", "99991230", 2), ("B", "00010108", 2)]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_active_dates_are_the_union_of_the_services_dates(name):
    calendar, dates = CASES[name]
    days, first, last, trip_days = day_by_day(calendar, dates)
    m = validate_ok(feed(calendar, dates), TODAY, lang=None)["metrics"]
    assert m["active_service_days"] == days
    assert m.get("service_start_date") == first
    assert m.get("service_end_date") == last
    assert m["avg_daily_trips"] == pytest.approx(trip_days / days if days else 0.0, rel=1e-12)
