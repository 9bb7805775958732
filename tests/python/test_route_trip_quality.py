"""Route and trip quality through the module: headsigns, names and addresses shared between stops, routes and
agencies."""
from conftest import SMALL_WEEKDAYS_2024, notices_of, validate_ok

TODAY = 20240301


def feed():
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Ajans,https://ajans.example/,Europe/Istanbul\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,stop_url\n"
        "S2,İskele,41.0,29.0,HTTPS://Ajans.example:443\n"
        "S1,Çarşı,41.01,29.01,https://ajans.example\n"
        "S3,Üniversite,41.02,29.02,https://hat.example/1?\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,route_url\n"
        "R1,A1,10,Hat 10,3,https://ajans.example/\n",
        "trips.txt": "route_id,service_id,trip_id,trip_headsign\nR1,WK,T1,İSKELE\nR1,WK,T2,Üniversite\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,25:40:00,25:40:00,S1,1\nT1,25:50:00,25:50:00,S2,2\nT1,26:00:00,26:00:00,S3,3\n"
        "T2,09:00:00,09:00:00,S1,1\nT2,09:10:00,09:10:00,S2,2\nT2,09:20:00,09:20:00,S3,3\n",
        "calendar.txt": SMALL_WEEKDAYS_2024,
    }


def test_route_trip_quality_notices():
    result = validate_ok(feed(), TODAY)

    [trp020] = notices_of(result, "TRP_020")
    assert (trp020["entity_id"], trp020["line"], trp020["observed_value"]) == ("T1", 2, "İSKELE")
    assert trp020["message"] == (
        "'10' hattının 25:40 kalkışlı seferinde yön adı 'İSKELE' terminal durak değil, "
        "ara durak adıyla eşleşiyor."
    )

    [rts020] = notices_of(result, "RTS_020")
    assert (rts020["entity_id"], rts020["field"]) == ("R1", "route_url")
    assert rts020["observed_value"] == "https://ajans.example/"

    [rts022] = notices_of(result, "RTS_022")
    assert rts022["message"] == "'R1' hattının uzun adı 'Hat 10', kısa adı '10' zaten içeriyor."

    # Both stops share the agency's address (and the route's); S1 has the smaller stop_id. S3's empty query
    # makes its address differ from any other.
    for rule, kind in (("STP_034", "acente"), ("STP_035", "hat")):
        [n] = notices_of(result, rule)
        assert (n["entity_id"], n["line"], n["observed_value"]) == ("S1", 3, "https://ajans.example")
        assert n["message"] == (
            "'S1' durağının stop_url değeri bir %s URL'siyle aynı; 2 durak aynı URL'yi kullanıyor: "
            "'https://ajans.example'." % kind
        )
        assert n["details"] == {
            "normalized_url": "https://ajans.example/",
            "representative_stop_ids": "S1,S2",
            "stop_count": "2",
        }

    assert notices_of(result, "TRP_013") == [] and notices_of(result, "RTS_016") == [] and notices_of(result, "TRP_011") == []


def test_shared_address_message_in_english():
    result = validate_ok(feed(), TODAY, lang="en")
    [n] = notices_of(result, "STP_034")
    assert n["message"] == (
        "The stop_url of stop 'S1' is the same as an agency URL; 2 stops use this URL: 'https://ajans.example'."
    )
