"""One call end to end through the module: envelopes, result shape, partial report, timing lines."""
import json
import os
import subprocess
import sys

import pytest

from conftest import SAMPLE_DIR, make_zip, sample_files

import quarvel

HERE = os.path.dirname(os.path.abspath(__file__))
TODAY = 20250601



def run(files_or_bytes, **kw):
    feed = files_or_bytes if isinstance(files_or_bytes, bytes) else make_zip(files_or_bytes)
    kw.setdefault("lang", "tr")
    return quarvel.validate(feed, TODAY, **kw)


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
    out = quarvel.validate(data, TODAY, json.dumps(config), False, "tr")
    want = (
        '{"Fatal":{"code":"InvalidInput","message":"%s","params":{"rule_id":"%s","variant":"%s"}}}'
        % (message, rule_id, variant)
    )
    assert out == want


def test_unreadable_archive_is_a_fatal_envelope():
    env = json.loads(run(b"this is no zip archive"))
    assert list(env) == ["Fatal"]
    assert env["Fatal"]["code"] == "ZipUnreadable"
    assert list(env["Fatal"])[:2] == ["code", "message"]


TOP_KEYS = ["validation_status", "notices", "reports", "metrics", "name_index", "capped_totals",
            "agency_breakdown", "feed_summary"]
NOTICE_KEYS = ["id", "rule_id", "severity", "rule_class", "entity_type", "entity_id", "scope_key", "file", "line",
               "field", "observed_value", "expected_value", "details", "title", "message", "remediation", "blocks",
               "base_effort"]


def test_valid_feed_result_shape():
    env = json.loads(run(sample_files()))
    assert list(env) == ["Ok"]
    ok = env["Ok"]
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
    ok = json.loads(run(files))["Ok"]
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
    index = json.loads(run(sample_files(), include_name_index=True))["Ok"]["name_index"]
    assert list(index)[-1] == "map_data_deferred"
    assert len(index) == 14


def test_unavailable_file_makes_a_partial_result():
    files = sample_files()
    files["stops.txt"] = files["stops.txt"].encode("utf-8").replace("Çarşı".encode(), b"\xc7ar\xfe\xfd")
    ok = json.loads(run(files))["Ok"]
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
    build = os.environ.get("QUARVEL_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
    env = dict(os.environ)
    env.pop("GTFS_QUIET", None)
    proc = subprocess.run([sys.executable, "-c", TIMING_SCRIPT, os.path.abspath(build), HERE, mode, SAMPLE_DIR],
                          capture_output=True, text=True, env=env, check=True)
    assert proc.stdout == ""
    lines = [l for l in proc.stderr.splitlines() if l.startswith("[timing] ")]
    if mode == "quiet":
        assert lines == []
        return
    labels = [l[len("[timing] "):].rsplit(": ", 1)[0] for l in lines]
    assert all(l.endswith("ms") for l in lines)
    # The driver's own labels, in the order their timers end (stages add their own inside).
    assert [l for l in labels if l in DRIVER_LABELS] == DRIVER_LABELS
