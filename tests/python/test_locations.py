"""locations.geojson through the whole pipeline: its notices, and whether the file counts as usable."""
import json

import pytest

from conftest import notices_of, sample_with, shared_feed_bytes, validate_ok

TODAY = 20250601
NAME = "locations.geojson"


def validate(locations):
    return validate_ok(sample_with({NAME: locations}), TODAY)


def location_notices(ok):
    return notices_of(ok, file=NAME)


def collection(*features):
    return json.dumps({"type": "FeatureCollection", "features": list(features)})


def feature(coordinates, fid="z1", geometry_type="Polygon"):
    return {"type": "Feature", "id": fid, "properties": {},
            "geometry": {"type": geometry_type, "coordinates": coordinates}}


SQUARE = [[[29.0, 41.0], [29.01, 41.0], [29.01, 41.01], [29.0, 41.01], [29.0, 41.0]]]


def test_valid_file_is_usable():
    ok = validate(collection(feature(SQUARE), feature([SQUARE], fid=7, geometry_type="MultiPolygon")))
    assert location_notices(ok) == []
    assert ok["validation_status"] == "COMPLETE"
    assert "partial" not in ok


@pytest.mark.parametrize(
    "text, rule_id, field, observed, message",
    [
        (b'{"type":"FeatureCollection","features":["\xff"]}', "ARC_002", None, None,
         "'locations.geojson' UTF-8 kodlamasıyla okunamıyor."),
        ('{"type":"FeatureCollection","features":[', "LOC_012", None, "EOF while parsing a list at line 1 column 40",
         "'locations.geojson' geçerli bir GeoJSON belgesi değil: EOF while parsing a list at line 1 column 40"),
        (json.dumps({"type": "Feature"}), "LOC_012", "type", "Feature",
         "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'Feature'."),
        (collection(), "LOC_005", "features", None,
         "'locations.geojson' FeatureCollection'ı boş — hiç feature yok."),
        (collection({"type": "Feature", "id": "z1", "properties": {}, "geometry": None}), "LOC_002", "geometry",
         None, "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor."),
    ],
)
def test_unusable_file_makes_a_partial_result(text, rule_id, field, observed, message):
    ok = validate(text)
    notices = location_notices(ok)
    assert [n["rule_id"] for n in notices] == [rule_id]
    n = notices[0]
    assert (n["entity_type"], n["entity_id"], n["field"], n["observed_value"], n["message"]) == (
        "File", NAME, field, observed, message)
    assert ok["validation_status"] == "PARTIAL"
    assert NAME in ok["partial"]["unavailable_files"]


def test_feature_findings_keep_the_file_usable():
    bow_tie = [[[29.0, 41.0], [29.01, 41.01], [29.01, 41.0], [29.0, 41.01], [29.0, 41.0]]]
    large = [[[29.0, 41.0], [29.5, 41.0], [29.5, 41.5], [29.0, 41.5], [29.0, 41.0]]]
    ok = validate(collection(feature(SQUARE), feature(bow_tie, fid="z1"), feature(large, fid="z3")))
    got = [(n["rule_id"], n["line"], n["field"], n["observed_value"]) for n in location_notices(ok)]
    assert got == [
        ("LOC_006", 3, "coordinates", "2315km²"),
        ("LOC_007", 2, "id", "z1"),
        ("LOC_011", 2, "coordinates", "dış ring kendini kesiyor"),
    ]
    by_rule = {n["rule_id"]: n for n in location_notices(ok)}
    assert by_rule["LOC_011"]["message"] == (
        "'locations.geojson' özellik 2 poligonu OpenGIS Simple Features 6.1.11'e göre geçersiz: "
        "dış ring kendini kesiyor.")
    assert by_rule["LOC_011"]["remediation"] == (
        "Poligon halkalarını kendini kesmeyecek şekilde düzeltin; delikleri dış ring'in içinde tutun.")
    assert ok["validation_status"] == "COMPLETE"


def test_real_flex_feed_locations_are_usable():
    ok = validate_ok(shared_feed_bytes("flex-hopelink.zip", "shared feeds not available"), TODAY)
    assert NAME not in (ok.get("partial") or {}).get("unavailable_files", [])
    assert [n for n in location_notices(ok) if n["rule_id"] in ("ARC_002", "LOC_012", "LOC_005")] == []
