"""Stage k2 through the module: its sections in dispatch order, their notices, the GTFS-JP decision."""
import pytest

from conftest import (BUILD_DIR, CALENDAR_HEADER, TESTS_DIR, notices_of, rule_ids_of, run_script, sample_files,
                      sample_with, timing_labels, validate_ok)

TODAY = 20250601

# Every file stage k2 reads, in its dispatch order (stop_times.txt last).
DISPATCH = ["agency", "agency_jp", "office_jp", "pattern_jp", "routes_jp", "attributions", "calendar",
            "calendar_dates", "feed_info", "fare_attributes", "fare_rules", "frequencies", "levels", "pathways",
            "routes", "shapes", "stops", "transfers", "translations", "trips", "areas", "booking_rules",
            "stop_areas", "location_groups", "location_group_stops", "networks", "rider_categories", "fare_media",
            "fare_products", "fare_leg_rules", "fare_transfer_rules", "timeframes", "fare_leg_join_rules",
            "route_networks", "stop_times"]

EXTRA_FILES = {
    "agency_jp.txt": "agency_id,agency_official_name\nA1,東京バス株式会社\n",
    "office_jp.txt": "office_id,office_name\nO1,本社\n",
    "pattern_jp.txt": "jp_pattern_id\n",
    "routes_jp.txt": "route_id,route_update_date\nR1,20240101\n",
    "attributions.txt": "attribution_id,organization_name,is_producer\nA1,Org,1\n",
    "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,2.00,EUR,0,0\n",
    "fare_rules.txt": "fare_id,route_id\nF1,R1\n",
    "frequencies.txt": "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,07:00:00,600\n",
    "levels.txt": "level_id,level_index\nL1,0\n",
    "pathways.txt": "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\nP1,S1,S2,1,0\n",
    "transfers.txt": "from_stop_id,to_stop_id,transfer_type\nS1,S2,0\n",
    "translations.txt": "table_name,field_name,language,translation,record_id\nstops,stop_name,en,Main,S1\n",
    "areas.txt": "area_id,area_name\nZ1,Centre\n",
    "booking_rules.txt": "booking_rule_id,booking_type\nB1,0\n",
    "stop_areas.txt": "area_id,stop_id\nZ1,S1\n",
    "location_groups.txt": "location_group_id\nG1\n",
    "location_group_stops.txt": "location_group_id,stop_id\nG1,S1\n",
    "networks.txt": "network_id,network_name\nN1,City\n",
    "rider_categories.txt": "rider_category_id,rider_category_name,is_default_fare_category\nC1,Adult,1\n",
    "fare_media.txt": "fare_media_id,fare_media_name,fare_media_type\nM1,Card,2\n",
    "fare_products.txt": "fare_product_id,amount,currency\nFP1,2.00,EUR\n",
    "fare_leg_rules.txt": "leg_group_id,fare_product_id\nLG1,FP1\n",
    "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,fare_transfer_type\nLG1,LG1,0\n",
    "timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nTF1,06:00:00,09:00:00,WD\n",
    "fare_leg_join_rules.txt": "from_network_id,to_network_id\nN1,N1\n",
    "route_networks.txt": "network_id,route_id\nN1,R1\n",
}

TIMING_SCRIPT = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import quarvel
from conftest import make_zip, sample_files
from test_k2_driver import EXTRA_FILES
# os.environ is a snapshot from start-up; assigning first makes del reach the process environment.
os.environ["GTFS_QUIET"] = "1"
del os.environ["GTFS_QUIET"]
files = sample_files()
files.update(EXTRA_FILES)
for name in sys.argv[3:]:
    files.pop(name, None)
quarvel.validate(make_zip(files), 20250601)
"""


def k2_labels(*left_out):
    proc = run_script(TIMING_SCRIPT, BUILD_DIR, TESTS_DIR, *left_out, env={"GTFS_QUIET": None}, text=True, check=True)
    labels = timing_labels(proc.stderr)
    # Section timers end before the stage's own timer.
    stage = labels.index("K2-validate")
    assert not any(l.startswith("K2::") for l in labels[stage:])
    # The stop_times sub-steps ("K2::st::…") nest inside their section.
    return [l for l in labels[:stage] if l.startswith("K2::") and not l.startswith("K2::st::")]


@pytest.mark.parametrize("left_out", [(), ("stop_times.txt", "translations.txt", "agency_jp.txt", "shapes.txt")])
def test_section_timers_follow_the_dispatch_order(left_out):
    skipped = {name[:-len(".txt")] for name in left_out}
    assert k2_labels(*left_out) == ["K2::" + f for f in DISPATCH if f not in skipped]


@pytest.mark.parametrize("name, text, rule, field, observed, message", [
    ("transfers.txt", "from_stop_id,to_stop_id,transfer_type\nS1,S2,9\n", "TRF_004", "transfer_type", "9",
     "transfer_type '9' geçersiz."),
    ("calendar.txt", "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
     "WD,1,1,1,1,1,0,0,20250201,20250101\n", "CAL_005", "end_date", "20250101",
     "end_date (20250101), start_date (20250201) tarihinden önce."),
    ("rider_categories.txt", "rider_category_id,rider_category_name,min_age,max_age\nC1,Kid,12,10\n", "RCT_005",
     "max_age", "10", "max_age (10) min_age (12) değerinden küçük olamaz."),
    ("fare_media.txt", "fare_media_id,fare_media_type\nM1,4\n", "FMD_003", "fare_media_name", None,
     "fare_media_type=4 (mobil uygulama) için fare_media_name tavsiye edilir."),
    # One per attribution: the second row of the same attribution adds none.
    ("attributions.txt", "attribution_id,organization_name,is_producer,is_authority\nA1,Org,1,2\nA1,Org,1,x\n",
     "ATR_006", "is_authority", "2", "is_authority alanı 0 veya 1 olmalıdır."),
    # One per feed, whatever the rows.
    ("feed_info.txt", "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
     "Pub,https://ulasim.kiyi.example,tr,20250101,20251301,1\nPub,https://ulasim.kiyi.example,tr,20250101,2025,1\n",
     "FIN_006", "feed_end_date", "20251301", "'feed_end_date' takvimde olmayan tarih: 20251301"),
])
def test_section_notice_reaches_the_result(name, text, rule, field, observed, message):
    ok = validate_ok(sample_with({name: text}), TODAY)
    hits = notices_of(ok, rule)
    assert len(hits) == 1, rule_ids_of(ok)
    n = hits[0]
    assert (n["file"], n["line"], n["field"], n["observed_value"], n["message"]) == (name, 2, field, observed,
                                                                                     message)


def test_feed_info_rows_reach_the_summary():
    files = sample_files()
    ok = validate_ok(files, TODAY)
    assert ok["feed_summary"]["feed_info"]["feed_publisher_url"] == "https://ulasim.kiyi.example"
    files["feed_info.txt"] = files["feed_info.txt"] + files["feed_info.txt"].splitlines()[1] + "\n"
    ok = validate_ok(files, TODAY)
    assert rule_ids_of(ok, "FIN_015") == ["FIN_015"]


# CAL_006 (all weekdays 0) is switched off for GTFS-JP feeds only, so it shows the decision.
DATES_ONLY = CALENDAR_HEADER + "HAFTAICI,0,0,0,0,0,0,0,20250101,20251231\n"


@pytest.mark.parametrize("extra, is_jp", [
    ({}, False),
    ({"agency_jp.txt": "agency_id\nA1\n"}, True),
    ({"translations.txt": "table_name,field_name,language,translation,record_id\nstops,stop_name, JA-HRKT ,x,S1\n"},
     True),
    ({"translations.txt": "table_name,field_name,language,translation,record_id\nstops,stop_name,ja,x,S1\n"}, False),
    ({"translations.txt": "table_name,field_name,language,translation,record_id\nstops,stop_name,jpn,x,S1\n"},
     False),
])
def test_gtfs_jp_decision_switches_the_jp_rule_list(extra, is_jp):
    files = sample_with(extra, calendar=DATES_ONLY)
    ok = validate_ok(files, TODAY, config={"disabled_rule_ids_gtfs_jp": ["CAL_006"]})
    assert ("CAL_006" in rule_ids_of(ok)) == (not is_jp)


def test_japanese_feed_lang_makes_the_feed_gtfs_jp():
    files = sample_files()
    files["calendar.txt"] = DATES_ONLY
    header, row = files["feed_info.txt"].splitlines()[:2]
    cells = row.split(",")
    cells[header.split(",").index("feed_lang")] = "ja"
    files["feed_info.txt"] = header + "\n" + ",".join(cells) + "\n"
    ok = validate_ok(files, TODAY, config={"disabled_rule_ids_gtfs_jp": ["CAL_006"]})
    assert "CAL_006" not in rule_ids_of(ok)
