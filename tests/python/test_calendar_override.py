"""The calendar-override family through the module: two services of a route running the same trip on the same
days, and a configured override window from the settings."""
from conftest import CALENDAR_HEADER, small_feed, validate_ok

TODAY = 20240301


def feed():
    return small_feed(
        stops="stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,41.0,29.0\nS2,Iki,41.01,29.01\n",
        trips="route_id,service_id,trip_id\nR1,WK,T1\nR1,EXTRA,T2\n",
        stop_times="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\n"
        "T2,08:00:00,08:00:00,S1,1\nT2,08:10:00,08:10:00,S2,2\n",
        shapes=None,
        calendar=CALENDAR_HEADER + "WK,1,1,1,1,1,1,1,20240101,20240331\n",
        calendar_dates="service_id,date,exception_type\nEXTRA,20240304,1\nEXTRA,20240305,1\n",
    )


def notices(settings):
    result = validate_ok(feed(), TODAY, config=settings)
    return {n["rule_id"]: n for n in result["notices"] if n["rule_id"].startswith("OPR_02") or n["rule_id"] == "OPR_019"}


def test_same_trip_on_added_days_is_an_exception_overlap():
    found = notices({})
    assert "OPR_019" not in found
    n = found["OPR_020"]
    assert n["entity_id"] == "R1"
    assert n["observed_value"] == "2"
    assert n["message"] == (
        "'R1' hattında 2 exception gününde birden fazla aktif servis var — override çakışması riski. "
        "Örnek tarihler (parantezde çakışan çalışma takvimleri): 20240304 (EXTRA, WK); 20240305 (EXTRA, WK)."
    )


def test_configured_override_window():
    rule = {"route_id": "R1", "base_service_ids": ["WK"], "override_service_ids": ["EXTRA"],
            "start_date": 20240303, "end_date": 20240305}
    found = notices({"calendar_override_rules": [rule]})
    assert found["OPR_021"]["message"] == (
        "'R1' hattında 2 günde override servisi (EXTRA) aktif ancak base servisi (WK) de aktif kalmış. "
        "İlk gün: 20240304."
    )
    assert found["OPR_022"]["message"].startswith("'R1' hattında 1 günde override servisi (EXTRA) bekleniyor")
    assert "OPR_023" not in found
