"""The GTFS-JP checks through the module: activation, profiles, namespace, locale, fare files and zones."""
import glob
import os

import pytest

from conftest import CALENDAR_HEADER, SHARED, briefs, edited, rule_ids_of, validate_json, validate_ok

TODAY = 20250601
CORP = "1234567890123"


def jp_files():
    """A small GTFS-JP feed that passes every check of this module in every profile."""
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        f"{CORP},テストバス,https://bus.example.jp,Asia/Tokyo,ja\n",
        "agency_jp.txt": "agency_id,agency_official_name,agency_zip_number,agency_address\n"
        f"{CORP},テストバス株式会社,1000001,東京都\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"
        "S1,駅前,35.0000,139.0000,0,Z1\n"
        "S2,市役所,35.0100,139.0100,0,Z2\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
        f"R1,{CORP},1,駅前線,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\n",
        "calendar.txt": CALENDAR_HEADER + "WD,1,1,1,1,1,0,0,20250101,20251231\n",
        "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "テスト,https://bus.example.jp,ja,20250101,20251231,1\n",
        "translations.txt": "table_name,field_name,language,translation,field_value\n"
        "stops,stop_name,ja-Hrkt,えきまえ,駅前\nstops,stop_name,ja-Hrkt,しやくしょ,市役所\n"
        "routes,route_long_name,ja-Hrkt,えきまえせん,駅前線\nagency,agency_name,ja-Hrkt,てすとばす,テストバス\n"
        "feed_info,feed_publisher_name,ja-Hrkt,てすと,テスト\nfeed_info,feed_publisher_name,ja,テスト,テスト\n",
        "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,0,0\n",
    }


def validate(files, profile):
    return validate_ok(files, TODAY, config={"gtfs_jp_profile": profile})


def jp_notices(ok, rules=None):
    return [n for n in ok["notices"] if n["rule_id"].startswith("JPN_") and (rules is None or n["rule_id"] in rules)]


@pytest.mark.parametrize("profile", ["auto", "v3", "v4"])
def test_the_clean_feed_has_no_finding_and_names_its_profile(profile):
    ok = validate(jp_files(), profile)
    assert jp_notices(ok) == []
    assert ok["metrics"]["is_gtfs_jp"] is True
    assert ok["metrics"]["gtfs_jp_profile"] == profile


@pytest.mark.parametrize("profile", ["v3", "v4"])
def test_the_profile_never_makes_a_feed_gtfs_jp(profile):
    files = jp_files()
    del files["agency_jp.txt"], files["translations.txt"]
    files["agency.txt"] = "agency_id,agency_name,agency_url,agency_timezone,agency_lang\nA,Bus,https://b.example,Europe/Istanbul,tr\n"
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,38.0,27.0\nS2,Liman,38.01,27.01\n"
    files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A,1,3\n"
    files["feed_info.txt"] = files["feed_info.txt"].replace(",ja,", ",tr,").replace("テスト", "Test")
    files["extra_jp.txt"] = "jp_x\n1\n"
    ok = validate(files, profile)
    assert jp_notices(ok) == []
    assert ok["metrics"]["is_gtfs_jp"] is False


AGENCY_HEADER = "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
CASES = [
    # (case id, profiles, changed files, expected (rule, file, line, field, message))
    ("namespace-file-and-columns", ["auto", "v3"],
     {"extra_jp.txt": "jp_a,b,jpx\n1,2,3\n", "trips.txt": "route_id,service_id,trip_id,jp_office_id,jp_zzz\nR1,WD,T1,,\n"},
     [("JPN_033", "extra_jp.txt", 1, None, "GTFS-JP reserved namespace: custom file 'extra_jp.txt' uses the reserved suffix."),
      ("JPN_033", "extra_jp.txt", 1, "jp_a", "GTFS-JP reserved namespace: custom field 'jp_a' in 'extra_jp.txt' is reserved."),
      ("JPN_033", "trips.txt", 1, "jp_zzz", "GTFS-JP reserved namespace: custom field 'jp_zzz' in 'trips.txt' is reserved.")]),
    ("namespace-v4-has-no-underscore", ["v4"],
     {"extra_jp.txt": "jp_a,b,jpx\n1,2,3\n", "trips.txt": "route_id,service_id,trip_id,jp_office_id,jp_zzz\nR1,WD,T1,,\n"},
     [("JPN_033", "extra_jp.txt", 1, None, "GTFS-JP reserved namespace: custom file 'extra_jp.txt' uses the reserved suffix."),
      ("JPN_033", "extra_jp.txt", 1, "jp_a", "GTFS-JP reserved namespace: custom field 'jp_a' in 'extra_jp.txt' is reserved."),
      ("JPN_033", "extra_jp.txt", 1, "jpx", "GTFS-JP reserved namespace: custom field 'jpx' in 'extra_jp.txt' is reserved."),
      ("JPN_033", "trips.txt", 1, "jp_zzz", "GTFS-JP reserved namespace: custom field 'jp_zzz' in 'trips.txt' is reserved.")]),
    ("office-references", ["auto", "v3"],
     {"office_jp.txt": "office_id,office_name\nO1,本社\n",
      "trips.txt": "route_id,service_id,trip_id,jp_office_id\nR1,WD,T1,O9\n",
      "routes.txt": f"route_id,agency_id,route_short_name,route_long_name,route_type,jp_office_id\nR1,{CORP},1,駅前線,3,O1\n"},
     [("JPN_002", "trips.txt", 2, "jp_office_id", "'T1' seferindeki jp_office_id ('O9') office_jp.txt'te tanımlı değil.")]),
    ("office-references-need-offices", ["auto", "v3", "v4"],
     {"trips.txt": "route_id,service_id,trip_id,jp_office_id\nR1,WD,T1,O9\n"}, []),
    ("agency-jp-rows", ["auto", "v3"],
     {"agency_jp.txt": "agency_id,agency_official_name,agency_zip_number\nX9,別会社,100-0001\n,名無し,\n"},
     [("JPN_003", "agency_jp.txt", 2, "agency_id", "agency_jp.txt'teki agency_id ('X9') agency.txt'te tanımlı değil."),
      ("JPN_012", "agency_jp.txt", 3, "agency_id", "agency_jp.txt satırında agency_id eksik — GTFS-JP bu alanı zorunlu kılar."),
      ("JPN_013", "agency_jp.txt", 2, "agency_zip_number",
       "agency_zip_number '100-0001' geçersiz; GTFS-JP posta kodunu tire olmadan 7 rakam olarak ister.")]),
    ("agency-jp-rows-not-in-v4", ["v4"],
     {"agency_jp.txt": "agency_id,agency_official_name,agency_zip_number\nX9,別会社,100-0001\n,名無し,\n"}, []),
    ("translations-missing", ["auto", "v3", "v4"], {"translations.txt": None},
     [("JPN_004", "translations.txt", None, "translations",
       "GTFS-JP feed'inde translations.txt eksik — profil bunu (özellikle stop_name kana/ja-Hrkt okumaları için) zorunlu kılar.")]),
    ("missing-agency-ids", ["auto", "v4"],
     {"agency.txt": AGENCY_HEADER + ",テストバス,https://bus.example.jp,Asia/Tokyo,ja\n",
      "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,,1,駅前線,3\n",
      "agency_jp.txt": None},
     [("JPN_011", "agency.txt", None, "agency_id",
       "GTFS-JP: 1 işleticide agency_id eksik — JP profilinde tek işletici olsa bile agency_id zorunludur."),
      ("JPN_011", "routes.txt", None, "agency_id", "GTFS-JP: 1 hatta agency_id eksik; JP profilinde routes.agency_id zorunludur.")]),
    ("corporate-number", ["v3"],
     {"agency.txt": AGENCY_HEADER + f"{CORP}_,テストバス,https://bus.example.jp,Asia/Tokyo,ja\n"
      f"{CORP}_b1,二社,https://bus.example.jp,Asia/Tokyo,ja\n123456789012,三社,https://bus.example.jp,Asia/Tokyo,ja\n",
      "routes.txt": f"route_id,agency_id,route_short_name,route_long_name,route_type\nR1,{CORP}_b1,1,駅前線,3\n",
      "agency_jp.txt": None},
     [("JPN_032", "agency.txt", 2, "agency_id",
       f"GTFS-JP V3'te agency_id法人番号 biçiminde olmalı: '{CORP}_' 13 haneli ASCII gövdeyi karşılamıyor."),
      ("JPN_032", "agency.txt", 4, "agency_id",
       "GTFS-JP V3'te agency_id法人番号 biçiminde olmalı: '123456789012' 13 haneli ASCII gövdeyi karşılamıyor.")]),
    ("corporate-number-only-v3", ["auto", "v4"],
     {"agency.txt": AGENCY_HEADER + "A1,テストバス,https://bus.example.jp,Asia/Tokyo,ja\n",
      "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,駅前線,3\n",
      "agency_jp.txt": None}, []),
    ("locale", ["v3", "v4"],
     {"agency.txt": AGENCY_HEADER + f"{CORP},テストバス,https://bus.example.jp,Japan,en\n",
      "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
      "テスト,https://bus.example.jp,ja-JP,20250101,20251231,1\n"},
     [("JPN_023", "feed_info.txt", 2, "feed_lang", "Açık GTFS-JP profilinde feed_lang değeri 'ja' olmalıdır."),
      ("JPN_024", "agency.txt", 2, "agency_lang", "Açık GTFS-JP profilinde agency_lang değeri 'ja' olmalıdır."),
      ("JPN_025", "agency.txt", 2, "agency_timezone", "Açık GTFS-JP profilinde agency_timezone değeri Asia/Tokyo olmalıdır.")]),
    ("locale-case-and-unknown-zones", ["v3", "v4"],
     {"agency.txt": AGENCY_HEADER + f"{CORP},テストバス,https://bus.example.jp,asia/tokyo,JA\n"}, []),
    ("currency", ["v3", "v4"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\n"
      "F1,200,JPY,0,0\nU1,2,USD,0,0\nU2,2,USD,0,0\nU3,2,USD,0,0\nU4,2,USD,0,0\nX1,2,XXQ,0,0\n",
      "fare_rules.txt": "fare_id,route_id\nF1,R1\n"},
     [("JPN_026", "fare_attributes.txt", 3, "currency_type",
       "Açık GTFS-JP profilinde currency_type değeri JPY olmalıdır; 4 ücret kaydı 'USD' kullanıyor. Örnekler: U1, U2, U3.")]),
    ("route-types", ["v3"],
     {"routes.txt": f"route_id,agency_id,route_short_name,route_long_name,route_type\nR1,{CORP},1,駅前線,3\n"
      f"R2,{CORP},2,鉄道線,2\nR3,{CORP},3,鉄道二,2\n"},
     [("JPN_027", "routes.txt", 3, "route_type",
       "GTFS-JP V3 otobüs profilinde route_type=2 kullanan 2 hat var; 3 olmalıdır. Örnekler: R2, R3.")]),
    # Stage k7 keeps one JPN_014 per office_id; the check itself names line 2 for every repeat.
    ("office-names-and-ids", ["auto", "v3"],
     {"office_jp.txt": "office_id,office_name\nO1,\nO1,本社\n,無名\n"},
     [("JPN_005", "office_jp.txt", 2, "office_name", "office_jp.txt'teki 'O1' ofisinin office_name değeri boş — GTFS-JP'de zorunludur."),
      ("JPN_014", "office_jp.txt", 3, "office_id", "office_id 'O1' tekrarlanıyor (ilk görünüm: satır 2)."),
      ("JPN_014", "office_jp.txt", 4, "office_id",
       "office_jp.txt satırında office_id eksik — her ofis kaydı benzersiz bir kimlik taşımalıdır.")]),
    ("office-contacts", ["auto", "v3"],
     {"office_jp.txt": "office_id,office_name,office_url,office_phone\nO1,本社,ftp://x,03-1234-5678\n"
      "O2,支社,https://o.example.jp,+81 (3) 1234\nO3,営業所,,12\nO4,車庫,,03/1234\n"},
     [("JPN_020", "office_jp.txt", 2, "office_url", "office_url 'ftp://x' geçerli bir http/https URL'si gibi görünmüyor."),
      ("JPN_020", "office_jp.txt", 4, "office_phone", "office_phone '12' geçerli bir telefon numarası gibi görünmüyor."),
      ("JPN_020", "office_jp.txt", 5, "office_phone", "office_phone '03/1234' geçerli bir telefon numarası gibi görünmüyor.")]),
    ("office-checks-not-in-v4", ["v4"],
     {"office_jp.txt": "office_id,office_name,office_url\nO1,,ftp://x\nO1,本社,\n"}, []),
    ("feed-info-missing", ["auto", "v3", "v4"], {"feed_info.txt": None},
     [("JPN_007", "feed_info.txt", None, "feed_info",
       "GTFS-JP feed'inde feed_info.txt eksik — profil bunu (feed_lang=ja, yayıncı bilgisi) zorunlu kılar.")]),
    ("fares-missing-auto", ["auto"], {"fare_attributes.txt": None},
     [("JPN_006", "fare_attributes.txt", None, "fare_attributes",
       "GTFS-JP ücret kapsamı için fare_attributes.txt eksik, boş veya kullanılabilir kayıt içermiyor.")]),
    ("fares-missing-v3", ["v3"], {"fare_attributes.txt": None},
     [("JPN_006", "fare_attributes.txt", None, "fare_attributes",
       "GTFS-JP V3'te fare_attributes.txt zorunludur ancak dosya eksik, boş veya kullanılabilir kayıt içermiyor.")]),
    ("fares-missing-v4-review", ["v4"], {"fare_attributes.txt": None},
     [("JPN_006", "fare_attributes.txt", None, "fare_attributes",
       "GTFS-JP V4'te fare_attributes.txt normalde zorunludur; ücretlerin tamamı bu formatta temsil edilemeyen karmaşık "
       "tarifelerden oluşuyorsa dosya dışarıda bırakılabilir. Elle inceleme gerekir; bu bilgi bulgusu puan düşürmez.")]),
    ("fares-unusable-v4", ["v4"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,2,0\nF2,200,JPY,0,3\n"
      "F3,200,XXQ,0,0\n ,200,JPY,0,0\n"},
     [("JPN_006", "fare_attributes.txt", None, "fare_attributes",
       "GTFS-JP V4 ücret dosyası mevcut olsa da kullanılabilir fare_attributes kaydı içermiyor; karmaşık ücret istisnası boş veya bozuk dosyayı kapsamaz.")]),
    ("fares-usable-edge-values", ["v3", "v4"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,-0,JPY,1,\n"}, []),
    ("fares-unusable-auto-is-quiet", ["auto"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,-5,JPY,0,0\nF2,-5,JPY,0,0\n"}, []),
    ("fares-several-profiles", ["auto", "v3", "v4"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,0,0\nF2,210,JPY,0,0\n"},
     [("JPN_006", "fare_rules.txt", None, "fare_rules",
       "GTFS-JP feed'inde farklı ücret profilleri var ancak fare_rules.txt bunları hat veya bölgelere eşlemiyor.")]),
    ("fares-one-profile", ["auto", "v3", "v4"],
     {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,0,0\nF2,200,JPY,0,0\n"}, []),
    ("fare-zones", ["v3", "v4"],
     {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id,parent_station\n"
      "S1,駅前,35.0000,139.0000,0,Z1,\nS2,市役所,35.0100,139.0100,0,,\nP1,駅前,35.0001,139.0001,1,,\n",
      "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
      "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\nT1,08:20:00,08:20:00,P1,3\n",
      "fare_rules.txt": "fare_id,route_id,origin_id\nF1,R1,Z1\n",
      "translations.txt": "table_name,field_name,language,translation,field_value\n"
      "stops,stop_name,ja-Hrkt,えきまえ,駅前\nstops,stop_name,ja-Hrkt,しやくしょ,市役所\n"},
     [("JPN_031", "stops.txt", 3, "zone_id",
       "GTFS-JP: 'S2' durağı bölgeye bağlı ücret kullanılan hatlarda (R1) hizmet görüyor ancak zone_id eksik.")]),
    ("fare-zones-not-in-auto", ["auto"],
     {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"
      "S1,駅前,35.0000,139.0000,0,Z1\nS2,市役所,35.0100,139.0100,0,\n",
      "fare_rules.txt": "fare_id,route_id,origin_id\nF1,R1,Z1\n"}, []),
]


@pytest.mark.parametrize("case_id, profiles, changes, expected", CASES, ids=[c[0] for c in CASES])
def test_rules_give_exact_notices_per_profile(case_id, profiles, changes, expected):
    files = edited(jp_files(), changes)
    rules = {e[0] for e in expected} | {"JPN_002", "JPN_003", "JPN_005", "JPN_006", "JPN_011", "JPN_012", "JPN_013",
                                        "JPN_014", "JPN_020", "JPN_023", "JPN_024", "JPN_025", "JPN_026", "JPN_027",
                                        "JPN_031", "JPN_032", "JPN_033"}
    for profile in profiles:
        found = jp_notices(validate(files, profile), rules)
        got = briefs(found, "rule_id", "file", "line", "field", "message")
        assert sorted(got, key=repr) == sorted(expected, key=repr), profile
        for n in found:
            assert n["details"]["jp_profile"] == profile


def test_fare_notice_variants_and_review_severity():
    def fare_notice(files, profile):
        [n] = jp_notices(validate(files, profile), {"JPN_006"})
        return n
    missing = edited(jp_files(), fare_attributes=None)
    review = fare_notice(missing, "v4")
    assert review["severity"] == "INFO"
    assert review["details"] == {"jp_profile": "v4", "message_variant": "missing_review", "review_required": "true"}
    assert review["remediation"] == ("Ücret tarifesinin MLIT karmaşık ücret istisnasına uyduğunu elle doğrulayın; "
                                     "uymuyorsa fare_attributes.txt ekleyin.")
    unusable = fare_notice(missing, "v3")
    assert unusable["severity"] != "INFO"
    assert unusable["details"] == {"jp_profile": "v3", "message_variant": "unusable", "review_required": "false"}
    several = edited(jp_files(), fare_attributes="fare_id,price,currency_type,payment_method,transfers\n"
                     "F1,200,JPY,0,0\nF2,210,JPY,0,0\n")
    assert fare_notice(several, "auto")["details"]["message_variant"] == "missing_rules"


def test_aggregate_tallies_carry_their_counts_and_examples():
    files = edited(
        jp_files(),
        fare_attributes="fare_id,price,currency_type,payment_method,transfers\n"
        "F1,200,JPY,0,0\nE1,2,EUR,0,0\nU1,2,USD,0,0\nU2,2,USD,0,0\n",
        fare_rules="fare_id,route_id\nF1,R1\n")
    found = jp_notices(validate(files, "v4"), {"JPN_026"})
    assert [(n["observed_value"], n["entity_id"], n["details"]) for n in found] == [
        ("EUR", "E1", {"message_variant": "aggregate", "jp_profile": "v4", "affected_records": "1",
                       "example_record_ids": "E1"}),
        ("USD", "U1", {"message_variant": "aggregate", "jp_profile": "v4", "affected_records": "2",
                       "example_record_ids": "U1, U2"}),
    ]


def test_fare_zone_notice_lists_routes_in_order():
    files = edited(
        jp_files(),
        stops="stop_id,stop_name,stop_lat,stop_lon,zone_id\nS1,駅前,35.0,139.0,Z1\nS2,市役所,35.01,139.01,\n",
        routes=f"route_id,agency_id,route_short_name,route_long_name,route_type\nRB,{CORP},1,駅前線,3\n"
        f"RA,{CORP},2,市役所線,3\n",
        trips="route_id,service_id,trip_id\nRB,WD,T1\nRA,WD,T2\n",
        stop_times="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\nT2,09:00:00,09:00:00,S2,1\nT2,09:10:00,09:10:00,S1,2\n",
        # A route-less zone rule of the only agency makes both routes zoned through S1.
        fare_rules="fare_id,origin_id\nF1,Z1\n")
    [n] = jp_notices(validate(files, "v3"), {"JPN_031"})
    assert n["details"]["example_route_ids"] == "RA, RB"
    assert "(RA, RB)" in n["message"]


def test_gtfs_jp_rules_can_be_turned_off_by_setting():
    files = edited(jp_files(), translations=None, feed_info=None)
    ok = validate_ok(files, TODAY, config={"gtfs_jp_profile": "v3", "disabled_rule_ids_gtfs_jp": ["JPN_004"]})
    assert rule_ids_of(jp_notices(ok, {"JPN_004", "JPN_007"})) == ["JPN_007"]


FEEDS = sorted(glob.glob(os.path.join(SHARED, "feeds", "jp-*.zip")))


@pytest.mark.skipif(not FEEDS, reason="the shared GTFS-JP feeds are not here")
@pytest.mark.parametrize("profile", ["auto", "v3", "v4"])
def test_public_gtfs_jp_feeds(profile):
    findings = []
    for path in FEEDS:
        with open(path, "rb") as f:
            data = f.read()
        out = validate_json(data, TODAY, config={"gtfs_jp_profile": profile})
        assert "Ok" in out, path
        ok = out["Ok"]
        assert ok["metrics"]["is_gtfs_jp"] is True, path
        assert ok["metrics"]["gtfs_jp_profile"] == profile, path
        found = jp_notices(ok)
        assert all(n["details"]["jp_profile"] == profile for n in found), path
        findings += found
    # kama-city-bus ships route_jp.txt, a custom name with the reserved suffix.
    assert any(n["rule_id"] == "JPN_033" and n["file"] == "route_jp.txt" for n in findings)
