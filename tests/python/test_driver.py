"""One call end to end through the module: envelopes, result shape, partial report, timing lines."""
import json

import pytest

from conftest import (BUILD_DIR, SAMPLE_DIR, TESTS_DIR, make_zip, run_script, sample_files, shared_feed_bytes,
                      timing_labels, validate_json, validate_ok, validate_text)

TODAY = 20250601


@pytest.mark.parametrize(
    "config, variant, rule_id, message",
    [
        (
            {"disabled_rule_ids": ["NOPE_001"]},
            "disabled_rule_unknown",
            "NOPE_001",
            "disabled_rule_ids: 'NOPE_001' bilinen bir kural kimliği değil.",
        ),
        (
            {"disabled_rule_ids": ["ARC_001"]},
            "disabled_rule_spec",
            "ARC_001",
            "disabled_rule_ids: 'ARC_001' bir Spec kuralı; yayın kararı bu kurallara dayandığı için kapatılamaz.",
        ),
        (
            {"disabled_rule_ids": ["STP_033"], "disabled_rule_ids_gtfs_jp": ["NOPE_002"]},
            "disabled_rule_unknown",
            "NOPE_002",
            "disabled_rule_ids: 'NOPE_002' bilinen bir kural kimliği değil.",
        ),
    ],
)
@pytest.mark.parametrize("feed", [b"", "sample"])
def test_disabled_rule_fatal_envelope_bytes(config, variant, rule_id, message, feed):
    data = make_zip(sample_files()) if feed == "sample" else feed
    out = validate_text(data, TODAY, config=config)
    want = (
        '{"Fatal":{"code":"InvalidInput","message":"%s","params":{"rule_id":"%s","variant":"%s"}}}'
        % (message, rule_id, variant)
    )
    assert out == want


def test_unreadable_archive_is_a_fatal_envelope():
    env = validate_json(b"this is no zip archive", TODAY)
    assert list(env) == ["Fatal"]
    assert env["Fatal"]["code"] == "ZipUnreadable"
    assert list(env["Fatal"])[:2] == ["code", "message"]


TOP_KEYS = ["validation_status", "notices", "reports", "metrics", "name_index", "capped_totals",
            "agency_breakdown", "feed_summary"]
NOTICE_KEYS = ["id", "rule_id", "severity", "rule_class", "entity_type", "entity_id", "scope_key", "file", "line",
               "field", "observed_value", "expected_value", "details", "title", "message", "remediation", "blocks",
               "base_effort"]


def test_valid_feed_result_shape():
    ok = validate_ok(sample_files(), TODAY)
    assert list(ok) == TOP_KEYS
    assert ok["validation_status"] == "COMPLETE"
    assert ok["capped_totals"] == {}
    assert list(ok["reports"]) == ["r1", "r2", "r3", "r4", "r5", "r7", "r8", "r9"]
    index = ok["name_index"]
    assert index["map_data_deferred"] is False
    assert all(v == {} for k, v in index.items() if k != "map_data_deferred")
    stats = ok["metrics"]["file_stats"]
    assert [s["name"] for s in stats] == sorted(s["name"] for s in stats)
    assert {"agency.txt", "stops.txt", "stop_times.txt"} <= {s["name"] for s in stats}
    assert ok["metrics"]["coverage_complete"] is True
    assert ok["feed_summary"]["agency_count"] >= 0


def test_notices_in_final_order_with_renumbered_ids():
    files = sample_files()
    files["stops.txt"] = "\ufeff" + files["stops.txt"]  # a byte order mark gives a finding
    files["extra_notes.txt"] = "a,b\n1,2\n"
    ok = validate_ok(files, TODAY)
    notices = ok["notices"]
    assert notices, "the fixture should yield findings"
    for pos, n in enumerate(notices, 1):
        assert list(n)[: len(NOTICE_KEYS)] == NOTICE_KEYS
        assert set(n) - set(NOTICE_KEYS) <= {"service_id"}
        prefix, _, rest = n["id"].partition("/")
        assert prefix in {"k1", "k2", "k3", "k4", "k5", "k6"}
        assert rest == "%s#%d" % (n["rule_id"], pos)
    assert [n["rule_id"] for n in notices] == sorted(n["rule_id"] for n in notices)


def test_name_index_kept_when_asked():
    index = validate_ok(sample_files(), TODAY, include_name_index=True)["name_index"]
    assert list(index)[-1] == "map_data_deferred"
    assert len(index) == 14


def test_unavailable_file_makes_a_partial_result():
    files = sample_files()
    files["stops.txt"] = files["stops.txt"].encode("utf-8").replace("Çarşı".encode(), b"\xc7ar\xfe\xfd")
    ok = validate_ok(files, TODAY)
    assert ok["validation_status"] == "PARTIAL"
    assert list(ok)[:2] == ["validation_status", "partial"]
    partial = ok["partial"]
    assert "stops.txt" in partial["unavailable_files"]
    assert partial["skipped_stages"] == []
    checks = partial["skipped_checks"]
    assert "K5::spatial_index" in checks and "K5::pathway_graph" in checks
    k5 = [c for c in checks if c.startswith("K5::")]
    assert k5 == [c for c in ["K5::shape_geometry", "K5::calendar_bitmap", "K5::spatial_index",
                              "K5::pathway_graph", "K5::fare_network"] if c in k5]
    kinds = [c.split("::")[0] for c in checks]
    assert kinds == sorted(kinds, key=["K4", "K5", "K6"].index)
    assert ok["metrics"]["coverage_complete"] is False
    assert ok["reports"]["r1"]["publishable"] is False


TIMING_SCRIPT = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import quarvel
from conftest import make_zip
if sys.argv[3] == "loud":
    # os.environ is a snapshot from start-up; assigning first makes del reach the process environment.
    os.environ["GTFS_QUIET"] = "1"
    del os.environ["GTFS_QUIET"]
files = {n: open(os.path.join(sys.argv[4], n), encoding="utf-8").read() for n in os.listdir(sys.argv[4])}
quarvel.validate(make_zip(files), 20250601)
quarvel.validate(b"", 20250601)
"""

DRIVER_LABELS = ["K1-parse", "K2-validate", "K2-service-day-normalize", "K3-entity-map", "K4-cross-ref",
                 "K5::shape_geometry", "K5::calendar_bitmap", "K5::spatial_index", "K5::pathway_graph",
                 "K5::fare_network", "K5-derived", "K6-analytics", "K7::suppress_whitespace_derivatives",
                 "K7::fill_service_ids", "K7::dedup", "K7::agency_breakdown", "K7-reporting", "K1-parse"]


@pytest.mark.parametrize("mode", ["quiet", "loud"])
def test_timing_lines_only_without_gtfs_quiet(mode):
    proc = run_script(TIMING_SCRIPT, BUILD_DIR, TESTS_DIR, mode, SAMPLE_DIR, env={"GTFS_QUIET": None}, text=True,
                      check=True)
    assert proc.stdout == ""
    lines = [l for l in proc.stderr.splitlines() if l.startswith("[timing] ")]
    if mode == "quiet":
        assert lines == []
        return
    labels = timing_labels(proc.stderr)
    assert all(l.endswith("ms") for l in lines)
    # The driver's own labels, in the order their timers end (stages add their own inside).
    assert [l for l in labels if l in DRIVER_LABELS] == DRIVER_LABELS


LABEL_SCRIPT = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import quarvel
os.environ["GTFS_QUIET"] = "1"
del os.environ["GTFS_QUIET"]
quarvel.validate(open(sys.argv[2], "rb").read(), 20250601, sys.argv[3], False, "en")
"""

K2_FILES = ("agency", "agency_jp", "office_jp", "pattern_jp", "routes_jp", "attributions", "calendar",
            "calendar_dates", "feed_info", "fare_attributes", "fare_rules", "frequencies", "levels", "pathways",
            "routes", "shapes", "stops", "transfers", "translations", "trips", "areas", "booking_rules", "stop_areas",
            "location_groups", "location_group_stops", "networks", "rider_categories", "fare_media",
            "fare_products", "fare_leg_rules", "fare_transfer_rules", "timeframes", "fare_leg_join_rules",
            "route_networks", "stop_times")
K6_FAMILIES = ("speed_and_duration", "frequency_headway", "route_headway", "calendar_analytics", "geo_stops",
               "geo_shapes", "geo_shape_trips", "operational_analytics", "stoptimes_derived", "route_trip_quality",
               "data_quality", "remaining_analytics", "shp012", "shp022", "pathway_analytics", "calendar_override",
               "vat_analytics", "linked_trips")
K6_REM_STEPS = ("build_maps", "shp_023", "stm_017", "shp_030", "geo_007", "geo_009_shp_013", "shp_024", "shp_025",
                "geo_012", "opr_005", "opr_013", "stp_020", "shp_016_017", "shp_014", "stp_029", "stp_030",
                "dq_018", "dq_019", "dq_020", "opr_009", "opr_017", "opr_010", "opr_014", "trf_011", "shp_015",
                "shp_020", "shp_009", "opr_004", "opr_012", "opr_015")
AGGREGATED = ("STM_036", "DQ_021", "ARC_012", "CLD_003", "SHP_005", "STM_008", "STM_047", "PTH_007", "STP_004",
              "STP_005", "STP_032", "STP_042", "TRP_003", "TRP_005", "STM_022", "FRQ_007", "TRF_005", "TRF_019",
              "GGL_001", "TRN_001", "PTH_012", "CAL_008", "FAR_010")
# Every label a call may write: the stages, their sections and the sub-steps they name.
CALL_LABELS = {
    "K1-parse", "K2-validate", "K2-service-day-normalize", "K3-entity-map", "K4-cross-ref", "K5-derived",
    "K6-analytics", "K7-reporting",
    *("K2::" + f for f in K2_FILES),
    *("K2::st::fin::" + s for s in ("sort", "permute", "stm032", "maps", "trip_stop_set")),
    "K4::stop_times", "K4::gtfs_jp", "K4::cemv_fares",
    *("K5::" + s for s in ("shape_geometry", "calendar_bitmap", "spatial_index", "pathway_graph", "fare_network")),
    "K6::idx::build", "K6::shape_idx::build", "K6::rail_index::build",
    *("K6::" + f for f in K6_FAMILIES),
    *("K6::sd::" + s for s in ("setup", "shape_setup", "loop", "stm014_emit", "stm061_emit")),
    "K6::geo::stp_017", "K6::geo::geo_002_014", "K6::geo::geo_006",
    *("K6::rtq::" + s for s in ("build_trip_maps", "trp_013", "RTS_016", "trp_011", "trp_020", "rts_020", "rts_022")),
    "K6::opr::opr_006", "K6::opr::opr_007",
    *("K6::rem::" + s for s in K6_REM_STEPS),
    "K6::shp012::body", "K6::shp022::body",
    *("aggregate::" + r for r in AGGREGATED),
    *("K7::" + s for s in ("suppress_whitespace_derivatives", "fill_service_ids", "dedup", "agency_breakdown",
                           "resolve_symptoms", "build_reports", "r1", "r2", "r3", "r4", "r5", "r7", "r8", "r9",
                           "build_metrics")),
}
PER_FILE = ("K1::decompress::", "K1::tokenize::")


def call_labels(tmp_path, feed, config="{}", bench=False):
    path = tmp_path / "feed.zip"
    path.write_bytes(feed)
    proc = run_script(LABEL_SCRIPT, BUILD_DIR, path, config,
                      env={"GTFS_QUIET": None, "QV_BENCH_TIMINGS": "1" if bench else None}, text=True, check=True)
    return timing_labels(proc.stderr)


@pytest.mark.parametrize("make_feed", [
    lambda: make_zip(sample_files()),
    lambda: shared_feed_bytes("faresv2-transcollines-2024-08.zip"),
    lambda: shared_feed_bytes("flex-bbnavi-draft-2024.zip"),
    lambda: shared_feed_bytes("pathways-au-sydney-entrances.zip"),
    lambda: shared_feed_bytes("jp-toyama-kureha-2019.zip"),
], ids=["sample", "faresv2", "flex", "pathways", "gtfs_jp"])
def test_a_call_writes_only_the_stages_labels(tmp_path, make_feed):
    labels = call_labels(tmp_path, make_feed())
    assert "K7-reporting" in labels
    assert [l for l in labels if l not in CALL_LABELS and not l.startswith(PER_FILE)] == []


@pytest.mark.parametrize("feed, config, expected", [
    (b"", "{}", ["K1-parse"]),
    (make_zip(sample_files())[:-30], "{}", ["K1-parse"]),
    (b"not a zip", "{}", ["K1-parse"]),
    # The disabled-rule checks run before stage k1 and are not timed.
    (b"", json.dumps({"disabled_rule_ids": ["NOPE_001"]}), []),
    (b"", json.dumps({"disabled_rule_ids": ["ARC_001"]}), []),
])
def test_a_call_that_ends_early_writes_the_stages_it_ran(tmp_path, feed, config, expected):
    assert call_labels(tmp_path, feed, config) == expected


def test_the_benchmarks_switch_adds_the_finer_steps(tmp_path):
    feed = make_zip(sample_files())
    assert {"write", "trim", "K4::xfl"} & set(call_labels(tmp_path, feed)) == set()
    assert {"write", "trim", "K4::xfl"} <= set(call_labels(tmp_path, feed, bench=True))
