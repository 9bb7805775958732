"""The whole-file tables (agency, levels, pathways, routes, stops) checked in one feed through the module."""
import pytest

from conftest import briefs, sample_with, validate_ok

TODAY = 20250601
OWN_PREFIXES = ("AGN_", "LVL_", "PTH_", "RTS_", "STP_")


def own(result):
    # The per-file validators' own notices; the cross-file stages add theirs.
    return [n for n in result["notices"] if n["rule_id"].startswith(OWN_PREFIXES) and n["id"][:3] in ("k1/", "k2/")]


def feed():
    return sample_with(
        agency=(
            "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone\n"
            "KB,Kıyı Belediyesi Ulaşım,http://ulasim.kiyi.example,Europe/Istanbul,tr,+90 232 000 00 00\n"
        ),
        routes=(
            "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,route_text_color\n"
            "R1,KB,1,İskele - Üniversite,3,999999,FFFFFF\n"
            "R2,KB,1,İSKELE - ÜNIVERSITE,3,,\n"
            # Root-locale lower-casing: "İ" is not the Turkish "i", so this name differs.
            "R3,KB,1,iskele - üniversite,3,,\n"
        ),
        stops=(
            "stop_id,stop_code,stop_name,stop_lat,stop_lon,zone_id,location_type,level_id\n"
            "S1,101,İskele,38.4192,27.1287,Z1,,\n"
            "S2,102,Çarşı,38.4237,27.1352,Z1,,\n"
            "S3,103,Hastane,91.5,27.1418,Z1,,\n"
            "S4,104,Üniversite,38.4366,27.1490,Z1,,\n"
            "N1,,,,,,3,L1\n"
        ),
        levels="level_id,level_index\nL1,0\n",
        pathways=(
            "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n"
            "P1,S1,N1,2,1\n"
            "P2,N1,S2,7,1\n"
        ),
    )


def test_each_file_reports_its_findings():
    result = validate_ok(feed(), TODAY)
    got = briefs(own(result), "rule_id", "file", "entity_id", "line", "field", "observed_value")
    assert sorted(got, key=repr) == sorted(
        [
            ("AGN_015", "agency.txt", "KB", 2, "agency_url", "http://ulasim.kiyi.example"),
            ("LVL_003", "levels.txt", "L1", 2, "level_name", ""),
            ("PTH_016", "pathways.txt", "P2", 3, "pathway_mode|is_bidirectional", "pathway_mode=7, is_bidirectional=1"),
            ("PTH_008", "pathways.txt", None, None, "stair_count", "1"),
            ("PTH_025", "pathways.txt", None, None, "length", "1"),
            ("RTS_008", "routes.txt", "R1", 2, "route_text_color", "2.85"),
            ("RTS_019", "routes.txt", "R1", 2, "route_long_name", "1 — İskele - Üniversite"),
            ("RTS_026", "routes.txt", "R1", 2, "route_short_name", "1"),
            ("STP_003", "stops.txt", "S3", 4, "stop_lat", "91.5"),
        ],
        key=repr,
    )
    by_rule = {n["rule_id"]: n for n in own(result)}
    assert by_rule["RTS_019"]["details"] == {"conflicting_routes": "R1, R2"}
    assert by_rule["RTS_026"]["details"] == {"conflicting_routes": "R1, R2, R3"}
    assert by_rule["RTS_019"]["message"] == "'1 — İskele - Üniversite' adı birden fazla hatta kullanılıyor: R1, R2."
    assert by_rule["PTH_008"]["entity_type"] == "Feed"
    assert by_rule["PTH_008"]["details"] == {"affected_pathways": "1", "example_pathways": "P1"}
    assert by_rule["STP_003"]["message"] == "stop_lat 91.5 değeri [-90, 90] aralığı dışında."
    assert by_rule["AGN_015"]["remediation"] == "agency_url'yi https:// ile güncelleyin."


def test_records_reach_the_feed_summary():
    result = validate_ok(feed(), TODAY)
    assert result["feed_summary"]["agency_count"] == 1
    assert result["feed_summary"]["agencies"][0]["agency_url"] == "http://ulasim.kiyi.example"


@pytest.mark.parametrize(
    "name, text, rules",
    [
        ("stops.txt", "stop_id,stop_name,stop_lat,stop_lon\n", ["STP_018"]),
        ("levels.txt", "level_id,level_index,level_name\n", []),
        ("pathways.txt", "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n", []),
        ("agency.txt", "agency_id,agency_name,agency_url,agency_timezone\n", []),
    ],
)
def test_header_only_files(name, text, rules):
    files = feed()
    files[name] = text
    got = sorted({n["rule_id"] for n in own(validate_ok(files, TODAY)) if n["file"] == name})
    assert got == rules
