"""Reports, scores and metrics of a small feed through the module."""
import math

import pytest

from conftest import CALENDAR_HEADER, sample_files, sample_with, validate_ok

TODAY = 20250601

# S3 and S4 have weekday values other than 0 and 1 (CAL_002, which makes
# their all-zero weeks CAL_006 symptoms); S5 has an invalid end date (CAL_004).
CALENDAR = (
    CALENDAR_HEADER
    + "S3,x,0,0,0,0,0,0,20250101,20251231\n"
    "S4,2,0,0,0,0,0,0,20250101,20251231\n"
    "S5,1,1,1,1,1,1,1,20250101,2025\n"
)

SEVERITY_WEIGHT = {"CRITICAL": 4.0, "HIGH": 3.0, "MEDIUM": 2.0, "LOW": 1.0, "INFO": 0.0}
# The rules of registry weight 0 that are not INFO (INFO weighs nothing anyway).
ZERO_WEIGHT = {"STP_022", "STP_039", "TRP_011", "STM_017", "PTH_008", "PTH_009", "PTH_025", "PTH_029", "ATR_001",
               "GEO_009", "DQ_006"}
CLASS_WEIGHT = {"SPEC": 0.4, "INTEROP": 0.3, "QUALITY": 0.2, "ANALYTICS": 0.1}
TIERS = ["blocker", "interop", "propagation", "quick-win", "quality", "widespread"]


def round1(x):
    return math.copysign(math.floor(abs(x) * 10 + 0.5) / 10, x)


def multiplier(n):
    return 1.0 if n < 6 else 1.5 if n <= 50 else 2.0


def curve(e):
    return 5000 / (e + 50)


def weight(n, rule_ids):
    if n["rule_id"] == "TRP_026" and "OPR_011" in rule_ids or n["rule_id"] == "OPR_006" and "STM_033" in rule_ids:
        return 0.0
    return 0.0 if n["rule_id"] in ZERO_WEIGHT else SEVERITY_WEIGHT[n["severity"]]


def penalty(notices):
    blocking = {}
    for n in notices:
        if n["severity"] == "CRITICAL" and n["rule_class"] == "SPEC":
            blocking[n["rule_id"]] = blocking.get(n["rule_id"], 0) + 1
    return sum(4.0 * multiplier(c) for c in blocking.values())


def expected_r5(notices):
    rule_ids = {n["rule_id"] for n in notices}

    def class_score(cls):
        groups = {}
        for n in notices:
            if n["rule_class"] == cls:
                groups.setdefault(n["rule_id"], [weight(n, rule_ids), 0])[1] += 1
        return curve(sum(w * multiplier(c) for w, c in groups.values()))

    s, i, q, a = (class_score(c) for c in ("SPEC", "INTEROP", "QUALITY", "ANALYTICS"))
    return {
        "score": round1(0.4 * s + 0.3 * i + 0.2 * q + 0.1 * a),
        "pub_score": round1(curve(penalty(notices))),
        "spec_score": round1(s),
        "interop_score": round1(i),
        "quality_score": round1(q),
        "analytics_score": round1(a),
    }


@pytest.fixture(scope="module")
def result():
    return validate_ok(sample_with(calendar=CALENDAR), TODAY)


def rows(report):
    return [(i["notice_id"], i["report_id"], i["display_label"], i["is_primary"]) for i in report["items"]]


def test_ids_end_in_their_position(result):
    for pos, n in enumerate(result["notices"], 1):
        prefix, rest = n["id"].split("/", 1)
        assert prefix in ("k1", "k2", "k3", "k4", "k5", "k6")
        assert rest == f"{n['rule_id']}#{pos}"


def test_list_reports_follow_the_notices(result):
    notices, reports = result["notices"], result["reports"]
    blockers = [n["id"] for n in notices if n["severity"] == "CRITICAL" and n["rule_class"] == "SPEC"]
    assert [n["rule_id"] for n in notices if n["id"] in blockers] == ["CAL_002", "CAL_002", "CAL_004"]
    assert reports["r1"] == {"publishable": False, "coverage_complete": True, "blocker_notice_ids": blockers}
    assert rows(reports["r2"]) == [(n["id"], "R2", n["rule_id"], True) for n in notices]
    assert rows(reports["r3"]) == [(n["id"], "R3", n["rule_id"], True) for n in notices if n["rule_class"] == "ANALYTICS"]
    assert rows(reports["r8"]) == [(n["id"], "R8", n["rule_id"], True) for n in notices if n["rule_class"] == "INTEROP"]
    # The count of stops with coordinates is the feed's only R4 finding.
    assert rows(reports["r4"]) == [(n["id"], "R4", "GEO_013", True) for n in notices if n["rule_id"] == "GEO_013"]
    assert len(reports["r4"]["items"]) == 1
    # The accessibility report lists the stops without wheelchair data.
    assert rows(reports["r7"]) == [(n["id"], "R7", n["rule_id"], True) for n in notices if n["rule_id"] == "STP_038"]
    assert reports["r7"]["items"]
    assert "r6" not in reports


def test_scores(result):
    assert result["reports"]["r5"] == expected_r5(result["notices"])
    assert result["metrics"]["overall_score"] == result["reports"]["r5"]["score"]


def test_fix_list(result):
    notices = result["notices"]
    rule_ids = {n["rule_id"] for n in notices}
    ids = {}
    for n in notices:
        ids.setdefault(n["rule_id"], []).append(n["id"])
    items = result["reports"]["r9"]["items"]
    by_rule = {i["rule_id"]: i for i in items}
    # CAL_006 only follows from CAL_002 in the same service: no entry.
    assert "CAL_006" in rule_ids and "CAL_006" not in by_rule
    assert len(by_rule) == len(items)

    e_spec = sum(weight(n, rule_ids) for n in notices if n["rule_class"] == "SPEC")
    p = penalty(notices)
    # Fixing CAL_002 clears its two notices (8 of SPEC's weight, one blocking
    # rule of 2 notices) and the CAL_006 symptoms, which weigh nothing.
    delta = round1(0.4 * (curve(e_spec - 8) - curve(e_spec)))
    pub_delta = round1(curve(max(p - 4, 0)) - curve(p))
    assert by_rule["CAL_002"] == {
        "rule_id": "CAL_002",
        "labels": ["blocker", "quick-win"] + (["high-impact"] if delta >= 5 or pub_delta >= 3 else []),
        "priority_score": 12.68,  # log2(3) x (1 + 1) x 4.0 / 1.0
        "score_delta": delta,
        "pub_score_delta": pub_delta,
        "affected_instance_count": 2,
        "realized_dependent_count": 1,
        "base_effort": 1,
        "fix_effort": 1.0,
        "notice_ids": ids["CAL_002"],
    }
    cal004 = by_rule["CAL_004"]
    assert cal004["labels"][:2] == ["blocker", "single"]
    assert cal004["score_delta"] == round1(0.4 * (curve(e_spec - 4) - curve(e_spec)))
    assert (cal004["priority_score"], cal004["base_effort"], cal004["fix_effort"]) == (2.0, 2, 2.0)
    assert by_rule["ARC_006"]["labels"] == ["analytics"] and by_rule["ARC_006"]["priority_score"] == 0.0
    assert by_rule["ARC_011"]["notice_ids"] == ids["ARC_011"]

    def key(item):
        tier = next((t for t, label in enumerate(TIERS) if label in item["labels"]), len(TIERS))
        return (tier, -item["priority_score"], item["rule_id"])

    assert items == sorted(items, key=key)


def test_metrics(result):
    m = result["metrics"]
    counts = {}
    for n in result["notices"]:
        counts[n["rule_class"]] = counts.get(n["rule_class"], 0) + 1
    assert (m["spec_notice_count"], m["interop_notice_count"], m["quality_notice_count"], m["analytics_notice_count"]) == (
        counts.get("SPEC", 0),
        counts.get("INTEROP", 0),
        counts.get("QUALITY", 0),
        counts.get("ANALYTICS", 0),
    )
    assert (m["feed_start_date"], m["feed_end_date"]) == (20250101, 20251231)
    assert m["coverage_complete"] is True
    assert m["is_gtfs_jp"] is False and m["gtfs_jp_profile"] is None
    assert "calendar.txt" in [f["name"] for f in m["file_stats"]]


def test_name_index_empty_unless_asked():
    out = validate_ok(sample_files(), TODAY, lang=None)
    index = out["name_index"]
    assert index.pop("map_data_deferred") is False
    assert all(v == {} for v in index.values())
    assert out["capped_totals"] == {}


def test_name_index_and_counts_of_the_sample_feed():
    files = sample_files()
    # Points out of order in the file, one without a latitude.
    files["shapes.txt"] = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        "SH1,3.0,30.0,3\nSH1,1.0,10.0,1\nSH1,,20.0,2\nSH1,2.0,20.0,2\nSH2,5.0,50.0,1\n"
    )
    # T1 runs every 10 minutes from 06:00 to 09:00: 18 runs.
    files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,09:00:00,600\n"
    out = validate_ok(files, TODAY, include_name_index=True, lang=None)
    index = out["name_index"]
    assert index["stops"] == {"S1": "İskele", "S2": "Çarşı", "S3": "Hastane", "S4": "Üniversite"}
    assert index["routes"] == {"R1": "1"}
    assert index["trips"] == {"T1": "Üniversite", "T2": "İskele"}
    assert index["trip_directions"] == {"T1": "0", "T2": "1"}
    assert index["shape_routes"] == {"SH1": [["R1", "Gidiş"]], "SH2": [["R1", "Dönüş"]]}
    assert index["shape_coords"]["SH1"] == [[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]]
    assert index["route_shapes"] == {"R1": ["SH1", "SH2"]}
    assert index["shape_trips"] == {"SH1": "T1", "SH2": "T2"}
    assert index["map_data_deferred"] is False

    m = out["metrics"]
    assert (m["stop_count"], m["route_count"], m["shape_count"]) == (4, 1, 2)
    assert m["trip_count"] == 18 + 1
