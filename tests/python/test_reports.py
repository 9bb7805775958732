"""Reports, scores and metrics of a small feed through the module."""
import json
import math

import pytest

from conftest import make_zip, sample_files

import quarvel

TODAY = 20250601

# S3 and S4 have weekday values other than 0 and 1 (CAL_002, which makes
# their all-zero weeks CAL_006 symptoms); S5 has an invalid end date (CAL_004).
CALENDAR = (
    "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "S3,x,0,0,0,0,0,0,20250101,20251231\n"
    "S4,2,0,0,0,0,0,0,20250101,20251231\n"
    "S5,1,1,1,1,1,1,1,20250101,2025\n"
)

SEVERITY_WEIGHT = {"CRITICAL": 4.0, "HIGH": 3.0, "MEDIUM": 2.0, "LOW": 1.0, "INFO": 0.0}
# Registry weights of the rules this feed raises.
RULE_WEIGHT = {"ARC_006": 0.0, "ARC_011": 1.0, "CAL_002": 1.0, "CAL_004": 1.0, "CAL_006": 1.0}


def round1(x):
    return math.copysign(math.floor(abs(x) * 10 + 0.5) / 10, x)


def multiplier(n):
    return 1.0 if n < 6 else 1.5 if n <= 50 else 2.0


def expected_r5(notices):
    def class_score(cls):
        groups = {}
        for n in notices:
            if n["rule_class"] == cls:
                g = groups.setdefault(n["rule_id"], [SEVERITY_WEIGHT[n["severity"]] * RULE_WEIGHT[n["rule_id"]], 0])
                g[1] += 1
        return 5000 / (sum(w * multiplier(c) for w, c in groups.values()) + 50)

    blocking = {}
    for n in notices:
        if n["severity"] == "CRITICAL" and n["rule_class"] == "SPEC":
            blocking[n["rule_id"]] = blocking.get(n["rule_id"], 0) + 1
    penalty = sum(4.0 * multiplier(c) for c in blocking.values())
    s, i, q, a = (class_score(c) for c in ("SPEC", "INTEROP", "QUALITY", "ANALYTICS"))
    return {
        "score": round1(0.4 * s + 0.3 * i + 0.2 * q + 0.1 * a),
        "pub_score": round1(5000 / (penalty + 50)),
        "spec_score": round1(s),
        "interop_score": round1(i),
        "quality_score": round1(q),
        "analytics_score": round1(a),
    }


@pytest.fixture(scope="module")
def result():
    files = sample_files()
    files["calendar.txt"] = CALENDAR
    out = json.loads(quarvel.validate(make_zip(files), TODAY, lang="tr"))
    return out["Ok"]


def rows(report):
    return [(i["notice_id"], i["report_id"], i["display_label"], i["is_primary"]) for i in report["items"]]


def test_ids_end_in_their_position(result):
    for pos, n in enumerate(result["notices"], 1):
        prefix, rest = n["id"].split("/", 1)
        assert prefix in ("k1", "k2")
        assert rest == f"{n['rule_id']}#{pos}"


def test_list_reports_follow_the_notices(result):
    notices, reports = result["notices"], result["reports"]
    blockers = [n["id"] for n in notices if n["severity"] == "CRITICAL" and n["rule_class"] == "SPEC"]
    assert [n["rule_id"] for n in notices if n["id"] in blockers] == ["CAL_002", "CAL_002", "CAL_004"]
    assert reports["r1"] == {"publishable": False, "coverage_complete": True, "blocker_notice_ids": blockers}
    assert rows(reports["r2"]) == [(n["id"], "R2", n["rule_id"], True) for n in notices]
    assert rows(reports["r3"]) == [(n["id"], "R3", n["rule_id"], True) for n in notices if n["rule_class"] == "ANALYTICS"]
    assert rows(reports["r8"]) == [(n["id"], "R8", n["rule_id"], True) for n in notices if n["rule_class"] == "INTEROP"]
    assert reports["r4"] == {"items": []}
    assert reports["r7"] == {"items": []}
    assert "r6" not in reports


def test_scores(result):
    assert result["reports"]["r5"] == expected_r5(result["notices"])
    assert result["reports"]["r5"]["pub_score"] == 86.2
    assert result["metrics"]["overall_score"] == result["reports"]["r5"]["score"]


def test_fix_list(result):
    ids = {}
    for n in result["notices"]:
        ids.setdefault(n["rule_id"], []).append(n["id"])
    items = result["reports"]["r9"]["items"]
    # CAL_006 only follows from CAL_002 in the same service: no entry.
    assert [i["rule_id"] for i in items] == ["CAL_002", "CAL_004", "ARC_006", "ARC_011"]
    cal002, cal004, arc006, arc011 = items
    assert cal002 == {
        "rule_id": "CAL_002",
        "labels": ["blocker", "quick-win", "high-impact"],
        "priority_score": 12.68,  # log2(3) x (1 + 1) x 4.0 / 1.0
        "score_delta": 4.8,
        "pub_score_delta": 6.4,
        "affected_instance_count": 2,
        "realized_dependent_count": 1,
        "base_effort": 1,
        "fix_effort": 1.0,
        "notice_ids": ids["CAL_002"],
    }
    assert cal004["labels"] == ["blocker", "single", "high-impact"]
    assert (cal004["priority_score"], cal004["score_delta"], cal004["pub_score_delta"]) == (2.0, 2.2, 6.4)
    assert (cal004["base_effort"], cal004["fix_effort"], cal004["realized_dependent_count"]) == (2, 2.0, 0)
    assert arc006["labels"] == ["analytics"] and arc006["priority_score"] == 0.0
    assert arc011["fix_effort"] == 1.5 and arc011["notice_ids"] == ids["ARC_011"]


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
    out = json.loads(quarvel.validate(make_zip(sample_files()), TODAY))["Ok"]
    index = out["name_index"]
    assert index.pop("map_data_deferred") is False
    assert all(v == {} for v in index.values())
    assert out["capped_totals"] == {}
