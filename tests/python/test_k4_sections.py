"""Stage k4's general sections through the module: a small feed per check, the exact notice, and the near miss."""
import pytest

from conftest import CALENDAR_HEADER, briefs, notices_of, sample_files, sample_with, validate_ok

TODAY = 20250601


def found(files, *rule_ids):
    return notices_of(validate_ok(files, TODAY), *rule_ids)


def with_rows(files, name, *rows):
    files[name] = files[name].rstrip("\n") + "\n" + "".join(r + "\n" for r in rows)
    return files


def unused_calendar():
    return with_rows(sample_files(), "calendar.txt", "BOS,1,0,0,0,0,0,0,20250101,20251231")


def calendar_ending(end_date):
    return sample_with(calendar=CALENDAR_HEADER + f"HAFTAICI,1,1,1,1,1,0,0,20250101,{end_date}\n")


def two_agency_zones(second):
    return sample_with(agency="agency_id,agency_name,agency_url,agency_timezone\n"
                       "KB,Bir,https://a.example,Asia/Tokyo\n"
                       f"KC,İki,https://b.example,{second}\n")


def padded_parent_station():
    return sample_with(stops=(
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "ST,İstasyon,38.4192,27.1287,1,\n"
        "S1,İskele,38.4192,27.1287,0,ST \n"
        "S2,Çarşı,38.4237,27.1352,0,ST\n"
    ) + "".join(line + ",0,\n" for line in sample_files()["stops.txt"].splitlines()[3:]))


def route_network_rows():
    return sample_with(networks="network_id,network_name\nN1,Ağ\n",
                       route_networks="network_id,route_id\nN1,R1\nN2,R1\n")


# (feed, rule, the fields a case decides, their values per notice); each check beside its near miss.
SECTION_CASES = [
    pytest.param(unused_calendar, "CAL_011", ("entity_id", "message"),
                 [("BOS", "'BOS' takvimi hiçbir sefer tarafından kullanılmıyor.")], id="unused_calendar_service"),
    pytest.param(sample_files, "CAL_011", ("entity_id", "message"), [], id="every_calendar_service_used"),
    pytest.param(lambda: calendar_ending("20250531"), "CAL_009", ("observed_value", "message"),
                 [("1", "Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı (1 servis).")],
                 id="calendar_ended_before_today"),
    pytest.param(lambda: calendar_ending("20250601"), "CAL_009", ("observed_value", "message"), [],
                 id="calendar_ends_today"),
    pytest.param(lambda: two_agency_zones("Japan"), "AGN_005", ("observed_value", "message"),
                 [("Asia/Tokyo, Japan", "Birden fazla işletici farklı timezone değeri kullanıyor.")],
                 id="agency_time_zone_alias_is_a_second_zone"),
    pytest.param(lambda: two_agency_zones(" Asia/Tokyo "), "AGN_005", ("observed_value", "message"), [],
                 id="padded_agency_time_zone_is_the_same_zone"),
    pytest.param(padded_parent_station, "STP_009", ("entity_id", "observed_value"), [("S1", "ST ")],
                 id="parent_station_with_padding_is_reported_as_written"),
    pytest.param(route_network_rows, "NET_002", ("line", "message"),
                 [(3, "'N2' ağ kodu networks.txt'te tanımlı değil.")], id="route_network_rows_name_known_networks"),
]


@pytest.mark.parametrize("make_feed, rule_id, fields, expected", SECTION_CASES)
def test_section_gives_exact_notices(make_feed, rule_id, fields, expected):
    assert briefs(found(make_feed(), rule_id), *fields) == expected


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
