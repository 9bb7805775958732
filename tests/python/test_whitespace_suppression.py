"""Findings that only follow from a padded identifier are dropped when the padding itself is reported."""
import pytest

from conftest import notices_of, sample_files, validate_ok

TODAY = 20250601
JOIN_RULES = {"TRP_011", "TRP_026", "TRP_003", "OPR_011", "CAL_011", "STP_020",
              "SHP_018", "SHP_019", "XFL_002", "XFL_012", "RTS_016", "OPR_004"}


def feed_with(file, old, new):
    files = sample_files()
    lines = files[file].split("\n")
    # Pad the identifier in the data rows of one file only.
    files[file] = "\n".join([lines[0]] + [",".join(new if c == old else c for c in l.split(",")) for l in lines[1:]])
    return files


def join_findings(notices):
    return sorted((n["rule_id"], n["entity_id"]) for n in notices if n["rule_id"] in JOIN_RULES)


@pytest.mark.parametrize(
    "root, old, new",
    [
        ("trips.txt", "T1", "T1 "),
        ("stop_times.txt", "T1", " T1"),
        ("stops.txt", "S1", "S1 "),
        ("calendar.txt", "HAFTAICI", "HAFTAICI "),
        ("routes.txt", "R1", "R1 "),
        ("shapes.txt", "SH1", "SH1 "),
    ],
)
def test_padding_in_a_root_file_breaks_no_reported_join(root, old, new):
    clean = validate_ok(sample_files(), TODAY)["notices"]
    notices = validate_ok(feed_with(root, old, new), TODAY)["notices"]
    roots = notices_of(notices, "DQ_016", file=root)
    assert roots, "the padding itself is reported"
    # Every broken join the padding causes is absorbed by the DQ_016 notice.
    assert set(join_findings(notices)) <= set(join_findings(clean))
    assert not [n for n in notices if (n["details"] or {}).get("whitespace_join_file") == root]
    for n in roots:
        details = n["details"] or {}
        if "suppressed_derivative_count" in details:
            assert int(details["suppressed_derivative_count"]) >= 1
            rules = details["suppressed_derivative_rules"].split(", ")
            assert rules == sorted(set(rules))


@pytest.mark.parametrize(
    "row, count, rules",
    [
        ("F1, 1.00,EUR,0,0", 1, ["FAR_002"]),
        ("F1, 1.00,EUR, 0,0", 2, ["FAR_002", "FAR_004"]),
    ],
)
def test_counted_findings_are_charged_to_the_dq016_notice(row, count, rules):
    files = sample_files()
    files["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers\n" + row + "\n"
    notices = validate_ok(files, TODAY)["notices"]
    [root] = notices_of(notices, "DQ_016", file="fare_attributes.txt")
    details = root["details"]
    assert details["suppressed_derivative_count"] == str(count)
    assert details["suppressed_derivative_rules"] == ", ".join(rules)
    # The counted findings themselves never reach the list.
    assert not [n for n in notices if n["rule_id"] in rules and n["file"] == "fare_attributes.txt"]


def test_clean_feed_writes_no_suppression_details():
    for n in validate_ok(sample_files(), TODAY)["notices"]:
        assert "suppressed_derivative_count" not in (n["details"] or {})
