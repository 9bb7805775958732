"""Stage k4's general sections through the module: a small feed per check, the exact notice, and the near miss."""
import pytest

from conftest import CALENDAR_HEADER, notices_of, sample_files, validate_ok

TODAY = 20250601


def found(files, *rule_ids):
    return notices_of(validate_ok(files, TODAY), *rule_ids)


def with_rows(files, name, *rows):
    files[name] = files[name].rstrip("\n") + "\n" + "".join(r + "\n" for r in rows)
    return files


def test_unused_calendar_service_and_its_near_miss():
    files = with_rows(sample_files(), "calendar.txt", "BOS,1,0,0,0,0,0,0,20250101,20251231")
    notices = found(files, "CAL_011")
    assert [(n["entity_id"], n["message"]) for n in notices] == [
        ("BOS", "'BOS' takvimi hiçbir sefer tarafından kullanılmıyor.")
    ]
    assert found(sample_files(), "CAL_011") == []


@pytest.mark.parametrize(
    "end_date, fires",
    [("20250531", True), ("20250601", False)],
)
def test_ended_calendars_against_today(end_date, fires):
    files = sample_files()
    files["calendar.txt"] = CALENDAR_HEADER + f"HAFTAICI,1,1,1,1,1,0,0,20250101,{end_date}\n"
    notices = found(files, "CAL_009")
    if fires:
        assert [(n["observed_value"], n["message"]) for n in notices] == [
            ("1", "Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı (1 servis).")
        ]
    else:
        assert notices == []


def test_frequency_rows_of_unknown_trips_and_trips_without_stop_times():
    files = sample_files()
    files = with_rows(files, "trips.txt", "R1,HAFTAICI,T9,Boş,0,SH1")
    files["frequencies.txt"] = (
        "trip_id,start_time,end_time,headway_secs\n"
        "TX,06:00:00,07:00:00,600\nT9,06:00:00,07:00:00,600\nT1,06:00:00,07:00:00,600\n"
    )
    got = [(n["rule_id"], n["entity_id"], n["line"]) for n in found(files, "FRQ_001", "TRP_017")]
    assert got == [
        ("FRQ_001", "TX", 2),
        ("TRP_017", "T9", 3),
    ]


def test_agency_time_zones_alias_is_a_second_zone():
    files = sample_files()
    files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone\n"
        "KB,Bir,https://a.example,Asia/Tokyo\n"
        "KC,İki,https://b.example,Japan\n"
    )
    notices = found(files, "AGN_005")
    assert [(n["observed_value"], n["message"]) for n in notices] == [
        ("Asia/Tokyo, Japan", "Birden fazla işletici farklı timezone değeri kullanıyor.")
    ]
    files["agency.txt"] = files["agency.txt"].replace("Japan", " Asia/Tokyo ")
    assert found(files, "AGN_005") == []


def test_parent_station_with_padding_is_reported_as_written():
    files = sample_files()
    files["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "ST,İstasyon,38.4192,27.1287,1,\n"
        "S1,İskele,38.4192,27.1287,0,ST \n"
        "S2,Çarşı,38.4237,27.1352,0,ST\n"
    ) + "".join(line + ",0,\n" for line in sample_files()["stops.txt"].splitlines()[3:])
    notices = found(files, "STP_009")
    assert [(n["entity_id"], n["observed_value"]) for n in notices] == [("S1", "ST ")]


def test_attributions_naming_several_targets():
    files = sample_files()
    files["attributions.txt"] = (
        "attribution_id,organization_name,agency_id,route_id,trip_id,is_producer\n"
        "A1,Üretici,KB,R1,,1\n"
        "A2,Üretici,KX,,T1,1\n"
    )
    ok = validate_ok(files, TODAY)
    got = [(n["rule_id"], n["line"], n["observed_value"]) for n in ok["notices"] if n["rule_id"].startswith("ATR_0")]
    assert ("ATR_010", 3, "KX") in got
    assert ("ATR_009", 2, "2 rows") in got


def test_route_network_rows_name_known_networks():
    files = sample_files()
    files["networks.txt"] = "network_id,network_name\nN1,Ağ\n"
    files["route_networks.txt"] = "network_id,route_id\nN1,R1\nN2,R1\n"
    notices = found(files, "NET_002")
    assert [(n["line"], n["message"]) for n in notices] == [(3, "'N2' ağ kodu networks.txt'te tanımlı değil.")]
