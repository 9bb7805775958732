"""Transfers, the cross-file XFL checks and translations through the module, and the findings that
de-duplication must keep although they share a place in a file."""
import json

import pytest

from conftest import briefs, edited, notices_of, sample_files, sample_with, validate_ok

TODAY = 20250601

TRANSFERS_HEADER = (
    "from_stop_id,to_stop_id,from_trip_id,to_trip_id,from_route_id,to_route_id,transfer_type,min_transfer_time\n"
)
STOPS = (
    "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,stop_access\n"
    "S1,İskele,38.4192,27.1287,0,,\n"
    "S2,Çarşı,38.4237,27.1352,0,,\n"
    "S3,Hastane,38.4301,27.1418,0,,\n"
    "S4,Üniversite,38.4366,27.1490,0,,\n"
    "ST,İstasyon,38.4200,27.1300,1,,1\n"
    "P1,Peron,38.4200,27.1300,0,ST,\n"
    "BA,Biniş alanı,38.4200,27.1300,4,P1,\n"
    "EN,Giriş,38.4200,27.1300,2,ST,\n"
    "NODE,Düğüm,38.4200,27.1300,3,ST,\n"
    "STREET,Sokak,38.4200,27.1300,0,,1\n"
)


def feed(changes=()):
    """The sample feed with a station and its parts among the stops, and `changes` put in."""
    return edited(sample_with(stops=STOPS), changes)


def found(ok, *rules):
    return briefs(notices_of(ok, *rules), "rule_id", "field", "line", "observed_value", "message")


TRANSFER_RULES = ("TRF_003", "TRF_010", "TRF_012", "TRF_015", "TRF_016", "TRF_018", "TRF_020", "TRF_021",
                  "TRF_006", "TRF_007", "TRF_013")


@pytest.mark.parametrize(
    "rows, expected",
    [
        ("S1,S2,,,,,2,3630\n",
         [("TRF_010", "min_transfer_time", 2, "3630s",
           "'S1' → 'S2' aktarmasının min_transfer_time değeri 3630s (60 dakika) çok uzun.")]),
        ("S1,S2,,,,,2,3600\n", []),
        # About 2.6 km in 300 s is faster than a walk.
        ("S1,S4,,,,,2,300\n",
         [("TRF_020", "min_transfer_time", 2, "8.74 m/s",
           "'S1' → 'S4' aktarması 2621m mesafeyi 300s içinde yürümeyi gerektiriyor (8.74 m/s).")]),
        ("EN,NODE,,,,,2,\n",
         [("TRF_021", "from_stop_id", 2, "EN",
           "from_stop_id 'EN' location_type=2; aktarma yalnızca durak (0) veya istasyon (1) referansı alabilir."),
          ("TRF_021", "to_stop_id", 2, "NODE",
           "to_stop_id 'NODE' location_type=3; aktarma yalnızca durak (0) veya istasyon (1) referansı alabilir.")]),
        ("X1,X2,,,,,0,\n",
         [("TRF_003", "from_stop_id", 2, "X1", "from_stop_id 'X1' stops.txt'te tanımlı değil."),
          ("TRF_003", "to_stop_id", 2, "X2", "to_stop_id 'X2' stops.txt'te tanımlı değil.")]),
        ("S1,S2,TX,TX,,,,\n",
         [("TRF_018", "from_trip_id", 2, "TX", "from_trip_id ve to_trip_id aynı sefer ('TX'); aktarmanın bir anlamı yok."),
          ("TRF_006", "from_trip_id", 2, "TX", "from_trip_id 'TX' trips.txt'te tanımlı değil."),
          ("TRF_007", "to_trip_id", 2, "TX", "to_trip_id 'TX' trips.txt'te tanımlı değil.")]),
        ("S1,S2,,,,,0,\nS1,S2,,,,,1,\nS1,S2,,,,,2,\n",
         [("TRF_012", "from_stop_id|to_stop_id", 3, "S1|S2",
           "'S1' → 'S2' aktarma çifti yineleniyor (ilk görünüm: satır 2)."),
          ("TRF_012", "from_stop_id|to_stop_id", 4, "S1|S2",
           "'S1' → 'S2' aktarma çifti yineleniyor (ilk görünüm: satır 2).")]),
        ("S1,S2,,,R1,,0,\nS1,S2,,,R1,,1,\n",
         [("TRF_016", "from_stop_id|to_stop_id|from_trip_id|to_trip_id|from_route_id|to_route_id", 3, "S1|S2|||R1|",
           "Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer kaydı (ilk görünüm: satır 2); "
           "öncelik belirsiz.")]),
        ("ST,ST,T1,T2,,,4,\n",
         [("TRF_015", "from_stop_id", 2, "ST",
           "from_stop_id 'ST' bir istasyon (location_type=1); linked-trip transfer'da durak (0) olmalı."),
          ("TRF_015", "to_stop_id", 2, "ST",
           "to_stop_id 'ST' bir istasyon (location_type=1); linked-trip transfer'da durak (0) olmalı.")]),
        ("S1,S2,,T1,,,4,\n",
         [("TRF_013", "from_trip_id|to_trip_id", 2, None, "transfer_type=4 için from_trip_id ve to_trip_id zorunludur.")]),
    ],
)
def test_transfer_rows_give_exact_notices(rows, expected):
    ok = validate_ok(feed({"transfers.txt": TRANSFERS_HEADER + rows}), TODAY)
    # The result is sorted by rule, then place.
    assert found(ok, *TRANSFER_RULES) == sorted(expected, key=lambda n: (n[0], n[2], n[1]))


def test_a_route_that_is_not_the_trips_is_reported_by_both_rules_on_both_sides():
    ok = validate_ok(feed({"transfers.txt": TRANSFERS_HEADER + "S1,S2,T1,T2,R9,R9,,\n"}), TODAY)
    got = found(ok, "TRF_008", "TRF_009", "TRF_017", "XFL_020")
    assert [(r, f) for r, f, *_ in got] == [("TRF_008", "from_route_id"), ("TRF_009", "to_route_id"),
                                            ("TRF_017", "from_route_id"), ("TRF_017", "to_route_id"),
                                            ("XFL_020", "from_route_id"), ("XFL_020", "to_route_id")]
    assert got[4][4] == "from_trip_id 'T1' seferinin gerçek hattı 'R1', ancak from_route_id 'R9' belirtilmiş."


PATHWAYS_HEADER = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n"


def test_pathway_endpoints_and_empty_identifiers():
    ok = validate_ok(feed({
        "pathways.txt": PATHWAYS_HEADER + "W1,GONE,P1,1,0\nW2,ST,STREET,1,0\n",
        "areas.txt": "area_id,area_name\n  ,Boş\n",
        "stop_areas.txt": "area_id,stop_id\n ,S1\nA1, \n",
    }), TODAY)
    rules = ("PTH_002", "PTH_003", "ARS_002", "SAR_003", "SAR_004", "PTH_030", "PTH_026", "PTH_031")
    got = [(n["rule_id"], n["field"], n["line"], n["id"].split("/")[0]) for n in notices_of(ok, *rules)]
    assert sorted(got) == sorted([
        ("PTH_002", "from_stop_id", 2, "k4"),
        ("ARS_002", "area_id", 2, "k2"),
        ("SAR_003", "area_id", 2, "k2"),
        ("SAR_004", "stop_id", 3, "k2"),
        ("PTH_030", "to_stop_id", 2, "k4"),
        ("PTH_026", "from_stop_id", 3, "k4"),
        ("PTH_031", "to_stop_id", 3, "k4"),
    ])


def test_translation_checks_through_the_module():
    ok = validate_ok(feed({
        "translations.txt": (
            "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
            "stops,stop_name,en,Pier,S9,,\n"
            "stops,stop_name,en,Pier,S1,,\n"
            "stops,stop_name,en,Quay,S1,,\n"
            "stops,stop_name,en,Nothing,,,Yok\n"
        ),
    }), TODAY)
    got = found(ok, "TRN_004", "TRN_006", "TRN_016", "XFL_014")
    assert got == [
        ("TRN_004", "record_id", 2, "S9", "record_id 'S9' table_name='stops' tablosunda bulunamadı."),
        ("TRN_006", "table_name|field_name|language|record_id|record_sub_id|field_value", 4, "stops/stop_name/en",
         "table_name='stops', field_name='stop_name', language='en' kombinasyonu farklı çeviri değerleriyle "
         "tekrarlanıyor; hangisinin geçerli olduğu belirsiz."),
        ("TRN_016", "field_value", None, "1",
         "1 çeviri kaydının 'field_value' değeri hedef dosyada hiçbir satırla eşleşmiyor — bu çeviriler uygulanmaz. "
         "Örnek: stops.stop_name=Yok."),
        ("XFL_014", "record_id", None, "stops:S9",
         "translations.txt'te silinmiş veya tanımsız kayıtlara referans veren çeviriler: stops:S9."),
    ]


def test_identifier_clash_and_network_definition():
    ok = validate_ok(feed({
        "location_groups.txt": "location_group_id,location_group_name\nS1,Grup\n",
        "networks.txt": "network_id,network_name\nN1,Ağ\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,network_id\n"
                      "R1,KB,1,İskele - Üniversite,3,N1\n",
    }), TODAY)
    got = found(ok, "XFL_031", "XFL_019")
    assert [(r, o) for r, _, _, o, _ in got] == [("XFL_019", None), ("XFL_031", "S1")]
    assert "networks.txt dosyası da mevcut" in got[0][4]
    assert got[1][4].startswith("'S1' kimliği 'stops.stop_id' ile çakışıyor")


def _locations(*ids):
    square = [[[27.12, 38.41], [27.13, 38.41], [27.13, 38.42], [27.12, 38.41]]]
    return json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": i, "properties": {}, "geometry": {"type": "Polygon", "coordinates": square}}
        for i in ids]})


@pytest.mark.parametrize("groups, locations, expected", [
    # A group that is both a stop and a feature is one clash, named by the stop.
    (["S1"], ["S1"], [("S1", "stops.stop_id")]),
    (["S1", "Z1"], ["S1", "Z1"], [("S1", "stops.stop_id"), ("Z1", "locations.geojson id")]),
    # A feature that is a stop clashes without any group.
    ([], ["S2"], [("S2", "stops.stop_id (locations.geojson id ile)")]),
    (["S1"], ["S1", "S2"], [("S1", "stops.stop_id"), ("S2", "stops.stop_id (locations.geojson id ile)")]),
])
def test_one_identifier_clash_is_reported_once(groups, locations, expected):
    files = feed({"locations.geojson": _locations(*locations)})
    if groups:
        files["location_groups.txt"] = "location_group_id\n" + "".join(g + "\n" for g in groups)
    ok = validate_ok(files, TODAY)
    got = briefs(notices_of(ok, "XFL_031"), "entity_id", "message")
    assert got == [(i, "'%s' kimliği '%s' ile çakışıyor — stop_id, locations.geojson id ve location_group_id ortak "
                       "bir isim alanını paylaşır." % (i, label)) for i, label in expected]


# Each case: a feed that makes one rule report two findings that share the place its de-duplication
# kind looks at; both must reach the result. Rules whose checks are not built yet give no notice at all
# and are skipped.
def _calendar_two_blank_days():
    return feed({"calendar.txt": sample_files()["calendar.txt"].rstrip("\n")
                   + "\nHAFTASONU, ,0,0,0,0,1,,20250101,20251231\n"})


def _two_agencies_without_ids():
    files = sample_files()
    files["agency.txt"] = files["agency.txt"].rstrip("\n") + "\nKC,Diğer,https://d.example,Europe/Istanbul,tr,\n"
    files["routes.txt"] = files["routes.txt"].rstrip("\n") + "\nR2,,2,Başka Hat,3\n"
    files["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers\nF1,10,TRY,0,0\n"
    return files


def _capital_route_texts():
    return sample_with(routes="route_id,agency_id,route_short_name,route_long_name,route_desc,route_type\n"
                       "R1,KB,1,İSKELE ÜNİVERSİTE,MERKEZ HATTI,3\n")


def _kana_rows_without_record():
    return sample_with(agency_jp="agency_id,agency_official_name\nKB,Kıyı\n",
                       translations="table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
                       "stops,no_such_field,ja-Hrkt,ABC,,,İskele\n"
                       "stops,no_such_field,ja-Hrkt,DEF,,,Çarşı\n")


def _stop_far_from_two_shapes():
    files = sample_files()
    files["stops.txt"] = files["stops.txt"].replace("S4,Üniversite,38.4366,27.1490", "S4,Üniversite,38.5366,27.2490")
    return files


def _two_shapes_in_other_units():
    files = sample_files()
    shapes = ["shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled"]
    for i, line in enumerate(files["shapes.txt"].splitlines()[1:]):
        shapes.append(f"{line},{(i % 4) * 1000}")
    files["shapes.txt"] = "\n".join(shapes) + "\n"
    times = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled"]
    for i, line in enumerate(files["stop_times.txt"].splitlines()[1:]):
        times.append(f"{line},{(i % 4) * 1.0}")
    files["stop_times.txt"] = "\n".join(times) + "\n"
    return files


SURVIVALS = [
    ("TRF_003", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "X1,X2,,,,,0,\n"}), "field"),
    ("TRF_014", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "S1,S2,T3,T4,,,4,\n",
                                "trips.txt": sample_files()["trips.txt"] + "R1,HAFTAICI,T3,,0,SH1\n"
                                "R1,HAFTAICI,T4,,1,SH2\n"}), "field"),
    ("TRF_015", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "ST,ST,T1,T2,,,4,\n"}), "field"),
    ("TRF_017", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "S1,S2,T1,T2,R9,R9,,\n"}), "field"),
    ("TRF_021", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "EN,NODE,,,,,2,\n"}), "field"),
    ("XFL_020", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "S1,S2,T1,T2,R9,R9,,\n"}), "field"),
    ("XFL_021", lambda: feed({"transfers.txt": TRANSFERS_HEADER + "P1,P1,T2,T1,,,,\n"}), "field"),
    ("PTH_026", lambda: feed({"pathways.txt": PATHWAYS_HEADER + "W1,ST,ST,1,0\n"}), "field"),
    ("PTH_030", lambda: feed({"pathways.txt": PATHWAYS_HEADER + "W1,P1,P1,1,0\n"}), "field"),
    ("PTH_031", lambda: feed({"pathways.txt": PATHWAYS_HEADER + "W1,STREET,STREET,1,0\n"}), "field"),
    ("CAL_025", _calendar_two_blank_days, "field"),
    ("XFL_031", lambda: feed({"location_groups.txt": "location_group_id\nS1\nS2\n"}), "entity_id"),
    ("AGN_011", _two_agencies_without_ids, "file"),
    ("DQ_018", _capital_route_texts, "field"),
    ("JPN_019", _kana_rows_without_record, "line"),
    ("JPN_021", _kana_rows_without_record, "line"),
    ("GEO_009", _stop_far_from_two_shapes, "observed_value"),
    ("STM_024", _two_shapes_in_other_units, "entity_id"),
]


@pytest.mark.parametrize("rule, make_feed, apart", SURVIVALS, ids=[s[0] for s in SURVIVALS])
def test_findings_that_share_a_place_all_survive_de_duplication(rule, make_feed, apart):
    ok = validate_ok(make_feed(), TODAY)
    hits = notices_of(ok, rule)
    assert len(hits) >= 2, hits
    assert len({n.get(apart) for n in hits}) == len(hits)
