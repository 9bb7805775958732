"""GTFS-JP through the module: kana readings, routes_jp/pattern_jp, v4 required fields, translation coverage, kana rows."""
import glob
import io
import os
import zipfile

import pytest

from conftest import CALENDAR_HEADER, SHARED, brief, briefs, edited, notices_of, validate_json, validate_ok

TODAY = 20250601
CORP = "1234567890123"
PROFILES = ["auto", "v3", "v4"]
WORD = {"auto": "beklenen", "v3": "zorunlu", "v4": "önerilen"}
RULES = {"JPN_001", "JPN_008", "JPN_009", "JPN_010", "JPN_015", "JPN_016", "JPN_017", "JPN_018", "JPN_019",
         "JPN_021", "JPN_022", "JPN_028", "JPN_029", "JPN_030"}

TRANSLATIONS_HEADER = "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
TRANSLATIONS = (TRANSLATIONS_HEADER
                + "stops,stop_name,ja-Hrkt,えきまえ,,,駅前\n"
                "stops,stop_name,ja-Hrkt,しやくしょ,,,市役所\n"
                "routes,route_long_name,ja-Hrkt,えきまえせん,,,駅前線\n"
                f"agency,agency_name,ja-Hrkt,てすとばす,{CORP},,\n"
                "feed_info,feed_publisher_name,ja-Hrkt,てすと,,,\n"
                "feed_info,feed_publisher_name,ja,テスト,,,\n")
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n"


def jp_files():
    """A small GTFS-JP feed whose names all have readings, clean in every profile."""
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        f"{CORP},テストバス,https://bus.example.jp,Asia/Tokyo,ja\n",
        "agency_jp.txt": f"agency_id,agency_official_name\n{CORP},テストバス株式会社\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"
        "S1,駅前,35.0000,139.0000,0,Z1\nS2,市役所,35.0100,139.0100,0,Z1\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
        f"R1,{CORP},1,駅前線,3\n",
        "trips.txt": "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,Ekimae\n",
        "stop_times.txt": STOP_TIMES_HEADER + "T1,08:00:00,08:00:00,S1,1,\nT1,08:10:00,08:10:00,S2,2,\n",
        "calendar.txt": CALENDAR_HEADER + "WD,1,1,1,1,1,0,0,20250101,20251231\n",
        "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "テスト,https://bus.example.jp,ja,20250101,20251231,1\n",
        "translations.txt": TRANSLATIONS,
        "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,0,0\n",
    }


def findings(files, profile):
    return notices_of(validate_ok(files, TODAY, config={"gtfs_jp_profile": profile}), *RULES)


SUMMARY = ("rule_id", "file", "line", "field", "entity_id", "observed_value", "message")


def with_changes(changes):
    return edited(jp_files(), changes)


def kana_rows(*rows):
    return TRANSLATIONS + "".join(r + "\n" for r in rows)


STOPS_HEADER = "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"

# (case id, profiles, changed files, expected summaries; "{word}" is the profile's requirement word)
CASES = [
    ("stop-names", PROFILES,
     {"stops.txt": STOPS_HEADER + "S1,駅前,35.0,139.0,0,Z1\nS2,市役所,35.01,139.01,,Z1\nS3,本町,35.02,139.02,2,\n"
      "S4,新町,35.03,139.03,1,\nS5,ﾎﾝﾏﾁ,35.04,139.04,x,\nS6,Honcho,35.05,139.05,,\nS7,橋本,35.06,139.06,0,\n",
      "translations.txt": kana_rows("stops,stop_name,ja-Hrkt,はしもと,S7,,", "stops,stop_name,ja,しんまち,S4,,")},
     [("JPN_001", "stops.txt", 5, "stop_name", "S4", None,
       "'S4' durağının adı ('新町') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.")]),
    ("route-names", PROFILES,
     {"routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
      f"R1,{CORP},急行,駅前線,3\nR2,{CORP},快速,本町線,3\n",
      "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\n",
      "translations.txt": kana_rows("routes,route_short_name,ja-Hrkt,きゅうこう,R1,,")},
     [("JPN_008", "routes.txt", 3, "route_long_name", "R2", None,
       "'R2' hattının route_long_name değeri ('本町線') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP "
       "profilinde {word}."),
      ("JPN_008", "routes.txt", 3, "route_short_name", "R2", None,
       "'R2' hattının route_short_name değeri ('快速') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP "
       "profilinde {word}.")]),
    ("trip-headsigns", PROFILES,
     {"trips.txt": "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,駅前行\nR1,WD,T2,市役所行\nR1,WD,T3,\n",
      "translations.txt": kana_rows("trips,trip_headsign,ja-Hrkt,しやくしょゆき,,,市役所行")},
     [("JPN_009", "trips.txt", 2, "trip_headsign", "T1", None,
       "'T1' seferinin trip_headsign'ı ('駅前行') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde "
       "{word}.")]),
    ("agency-name-without-id", PROFILES,
     {"agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
      ",市営バス,https://bus.example.jp,Asia/Tokyo,ja\n",
      "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,,1,駅前線,3\n",
      "agency_jp.txt": None},
     [("JPN_010", "agency.txt", 2, "agency_name", "市営バス", None,
       "'市営バス' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde {word}."),
      # The reading of the base feed's agency now names no agency.
      ("JPN_019", "translations.txt", 5, "record_id|record_sub_id|field_name", CORP, CORP,
       "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor.")]),
    # Stage k7 keeps one JPN_015 per route id: R9's reference notice on line 3 stands for its repeat.
    ("routes-jp", ["auto", "v3"],
     {"routes_jp.txt": "route_id,route_update_date,origin_stop\nR1,20240229,駅前\nR9,2024-1-1,駅前\n ,,駅前\n"
      "R9,,駅前\nR1,00000229,駅前\n"},
     [("JPN_015", "routes_jp.txt", 3, "route_id", "R9", "R9", "routes_jp.txt route_id 'R9' routes.txt'te tanımlı değil."),
      ("JPN_015", "routes_jp.txt", 4, "route_id", None, "", "routes_jp.txt satırında route_id eksik."),
      ("JPN_015", "routes_jp.txt", 6, "route_id", "R1", "R1",
       "routes_jp.txt route_id 'R1' tekrarlanıyor (ilk görünüm: satır 2)."),
      ("JPN_016", "routes_jp.txt", 3, "route_update_date", "R9", "2024-1-1",
       "routes_jp.txt route_update_date '2024-1-1' geçerli bir tarih değil.")]),
    ("pattern-jp", ["auto", "v3"],
     {"pattern_jp.txt": "jp_pattern_id,route_update_date\nP1,19000229\n,20240101\nP1,20241231\n",
      "trips.txt": "route_id,service_id,trip_id,jp_pattern_id\nR1,WD,T1,P1\nR1,WD,T2,P2\n",
      "stop_times.txt": STOP_TIMES_HEADER + "T1,08:00:00,08:00:00,S1,1,\nT2,08:10:00,08:10:00,S2,1,\n"},
     [("JPN_016", "pattern_jp.txt", 2, "route_update_date", "P1", "19000229",
       "pattern_jp.txt route_update_date '19000229' geçerli bir tarih değil."),
      ("JPN_017", "pattern_jp.txt", 3, "jp_pattern_id", None, "",
       "pattern_jp.txt satırında jp_pattern_id eksik — dosya mevcutsa bu alan zorunludur."),
      ("JPN_017", "pattern_jp.txt", 4, "jp_pattern_id", "P1", "P1", "jp_pattern_id 'P1' tekrarlanıyor (ilk görünüm: satır 2)."),
      ("JPN_018", "trips.txt", 3, "jp_pattern_id", "T2", "P2",
       "'T2' seferindeki jp_pattern_id 'P2' pattern_jp.txt'te tanımlı değil.")]),
    ("route-files-not-in-v4", ["v4"],
     {"routes_jp.txt": "route_id,route_update_date\nR9,2024-1-1\n",
      "pattern_jp.txt": "jp_pattern_id,route_update_date\nP1,19000229\n,\n",
      "trips.txt": "route_id,service_id,trip_id,jp_pattern_id\nR1,WD,T1,P2\n"}, []),
    ("no-pattern-file-no-trip-check", ["auto", "v3"],
     {"trips.txt": "route_id,service_id,trip_id,jp_pattern_id\nR1,WD,T1,P2\n"}, []),
    ("v4-required-fields", ["v4"],
     {"agency.txt": "agency_id,agency_name,agency_url,agency_timezone\n"
      f"{CORP},テストバス,https://bus.example.jp,Asia/Tokyo\n",
      "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,zone_id\n"
      + "".join(f"S{i},駅前,35.0{i},139.0,Z1\n" for i in range(1, 8)),
      "stop_times.txt": STOP_TIMES_HEADER + "T1,08:00:00,08:00:00,S1,1,\nT1,08:10:00,08:10:00,S2,2,\n",
      "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang\nテスト,https://bus.example.jp,ja\n"},
     [("JPN_022", "agency.txt", 2, "agency_lang", CORP, "1",
       "GTFS-JP v4'te agency.txt içindeki agency_lang alanı 1 kayıtta eksik veya boş."),
      ("JPN_022", "feed_info.txt", 2, "feed_end_date", None, "1",
       "GTFS-JP v4'te feed_info.txt içindeki feed_end_date alanı 1 kayıtta eksik veya boş."),
      ("JPN_022", "feed_info.txt", 2, "feed_start_date", None, "1",
       "GTFS-JP v4'te feed_info.txt içindeki feed_start_date alanı 1 kayıtta eksik veya boş."),
      ("JPN_022", "feed_info.txt", 2, "feed_version", None, "1",
       "GTFS-JP v4'te feed_info.txt içindeki feed_version alanı 1 kayıtta eksik veya boş."),
      ("JPN_022", "stops.txt", None, "location_type", None, "7",
       "GTFS-JP v4'te stops.txt içindeki location_type alanı 7 kayıtta eksik veya boş.")]),
    ("v4-required-fields-only-in-v4", ["auto", "v3"],
     {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon,zone_id\nS1,駅前,35.0,139.0,Z1\nS2,市役所,35.01,139.01,Z1\n",
      "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang\nテスト,https://bus.example.jp,ja\n"}, []),
    ("kana-row-targets", PROFILES,
     {"translations.txt": kana_rows("stops,stop_name,ja-Hrkt,えき,S9,,", "stops,stop_name,ja-Hrkt,えき,,,駅",
                                    "feed_info,feed_publisher_name,ja-Hrkt,てすと,1,,",
                                    f"agency,agency_name,ja-Hrkt,てすとばす,{CORP}, NONE ,",
                                    "stop_times,stop_headsign,ja-Hrkt,えき,T1,+2,",
                                    "stop_times,stop_headsign,ja-Hrkt,えき,T1,3,",
                                    "nonsense,stop_name,ja-Hrkt,えき,S9,,")},
     "kana-row-targets"),
    ("kana-row-readings", PROFILES,
     {"translations.txt": kana_rows("stops,stop_name,ja-Hrkt,ほんまち,S1,,", "stops,stop_name,ja-Hrkt,ホンマチ,S1,,",
                                    "stops,stop_name,ja-Hrkt,ほんまち,S1,,", "stops,stop_name,ja-Hrkt,本町,S2,,",
                                    "stops,stop_name,ja-Hrkt,,S2,,", "stops,stop_name,ja-Hrkt,ﾎﾝﾏﾁ,,,本町",
                                    "stops,stop_name,ja,本町,S1,,")},
     [("JPN_021", "translations.txt", 9, "translation", "S1", "ホンマチ",
       "Aynı ja-Hrkt çeviri hedefi ilk satır 8 ile çelişiyor."),
      ("JPN_021", "translations.txt", 11, "translation", "S2", "本町",
       "ja-Hrkt çevirisi Hiragana veya Katakana içermiyor; yalnız Kanji yeterli değildir."),
      ("JPN_021", "translations.txt", 12, "translation", "S2", "", "GTFS-JP ja-Hrkt çevirisi boş.")]),
]

KANA_ROW_TARGETS = {
    # The stop S9 and a feed_info row with a record id name nothing.
    "common": [("JPN_019", "translations.txt", 8, "record_id|record_sub_id|field_name", "S9", "S9",
                "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor."),
               ("JPN_019", "translations.txt", 10, "record_id|record_sub_id|field_name", "1", "1",
                "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor."),
               ("JPN_019", "translations.txt", 13, "record_id|record_sub_id|field_name", "T1", "T1",
                "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor.")],
    # Only v4 refuses the "none" sub-record of a table without sub-records.
    "v4": [("JPN_019", "translations.txt", 11, "record_id|record_sub_id|field_name", CORP, CORP,
            "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor.")],
}


def expected_for(case_id, expected, profile):
    if expected == "kana-row-targets":
        rows = KANA_ROW_TARGETS["common"] + (KANA_ROW_TARGETS["v4"] if profile == "v4" else [])
        # JPN_019 and JPN_021 share the one translations file; the kana-less S9 row has kana, so only JPN_019 here.
        return rows
    return [tuple(x.format(word=WORD[profile]) if isinstance(x, str) else x for x in e) for e in expected]


@pytest.mark.parametrize("case_id, profiles, changes, expected", CASES, ids=[c[0] for c in CASES])
def test_rules_give_exact_notices_per_profile(case_id, profiles, changes, expected):
    files = with_changes(changes)
    for profile in profiles:
        found = findings(files, profile)
        got = briefs(found, *SUMMARY)
        assert sorted(got, key=repr) == sorted(expected_for(case_id, expected, profile), key=repr), profile
        for n in found:
            assert n["details"]["jp_profile"] == profile


@pytest.mark.parametrize("profile", PROFILES)
def test_the_base_feed_is_clean(profile):
    assert findings(jp_files(), profile) == []


def test_v4_groups_keep_single_records_and_list_examples():
    files = with_changes(CASES[8][2])
    by_field = {n["field"]: n for n in findings(files, "v4")}
    single = by_field["agency_lang"]
    assert single["entity_type"] == "Agency"
    assert single["details"] == {"affected_records": "1", "example_record_ids": CORP, "jp_profile": "v4"}
    assert single["remediation"] == "agency.txt'teki agency_lang alanını doldurun."
    assert by_field["feed_version"]["details"] == {"affected_records": "1", "jp_profile": "v4"}
    group = by_field["location_type"]
    assert group["entity_type"] == "Feed" and group["entity_id"] is None
    assert group["details"] == {"affected_records": "7", "example_record_ids": "S1, S2, S3, S4, S5", "jp_profile": "v4"}
    assert group["remediation"] == "stops.txt içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun."


def headsign_feed(rows, extra_translations=()):
    """T1 calls at S1 and S2 alternately, `rows` times, every row with the headsign 駅前行."""
    stop_times = STOP_TIMES_HEADER + "".join(
        f"T1,08:{i // 60:02}:{i % 60:02},08:{i // 60:02}:{i % 60:02},S{1 + i % 2},{i + 1},駅前行\n" for i in range(rows))
    return with_changes({"stop_times.txt": stop_times, "translations.txt": kana_rows(*extra_translations)})


def test_v3_headsigns_repeated_on_forty_rows_give_one_aggregate():
    [n] = findings(headsign_feed(40), "v3")
    labels = "; ".join(f"trip_id=T1,stop_sequence={s} (line={s + 1})" for s in range(1, 6))
    assert brief(n, *SUMMARY) == ("JPN_028", "stop_times.txt", 2, "stop_headsign", None, "駅前行",
                          "GTFS-JP V3: stop_times.stop_headsign = '駅前行' için zorunlu ja-Hrkt ve language=ja "
                          f"çevirileri eksik — 40 satırı etkiliyor. Örnekler: {labels}.")
    assert n["expected_value"] == "ja-Hrkt,ja"
    assert n["entity_type"] == "Feed"
    assert n["details"] == {"message_variant": "aggregate_both", "table_name": "stop_times", "source_value": "駅前行",
                            "affected_records": "40", "example_record_ids": labels, "missing_languages": "ja-Hrkt,ja",
                            "jp_profile": "v3"}
    assert n["remediation"] == "translations.txt'e bu kaynak değeri kapsayan ja-Hrkt ve language=ja çevirilerini ekleyin."


COVERAGE_CASES = [
    # (case id, profile, extra translation rows, expected (rule, expected value, variant, affected))
    ("kana-by-value-leaves-ja", "v3", ["stop_times,stop_headsign,ja-Hrkt,えきまえゆき,,,駅前行"],
     [("JPN_030", "ja", "aggregate", "6")]),
    ("ja-by-value-leaves-kana", "v3", ["stop_times,stop_headsign,ja,駅前行,,,駅前行"],
     [("JPN_028", "ja-Hrkt", "aggregate", "6")]),
    ("both-by-value", "v3", ["stop_times,stop_headsign,ja-Hrkt,えきまえゆき,,,駅前行",
                             "stop_times,stop_headsign,JA,駅前行,,,駅前行"], []),
    # One row lacks only the reading, another only the ja text: both are reported together.
    ("split-by-record", "v3", ["stop_times,stop_headsign,ja,駅前行,T1,1,", "stop_times,stop_headsign,ja-Hrkt,えき,T1,2,"],
     [("JPN_028", "ja-Hrkt,ja", "aggregate_both", "6")]),
    ("sub-record-01-is-not-1", "v4", ["stop_times,stop_headsign,ja-Hrkt,えき,T1,01,"],
     [("JPN_029", "ja-Hrkt", "aggregate", "6")]),
    ("sub-record-covers-one-row", "v4", ["stop_times,stop_headsign,ja-Hrkt,えき,T1,1,"],
     [("JPN_029", "ja-Hrkt", "aggregate", "5")]),
    ("record-without-sub-covers-nothing", "v4", ["stop_times,stop_headsign,ja-Hrkt,えき,T1,,"],
     [("JPN_029", "ja-Hrkt", "aggregate", "6")]),
    ("v4-kana-by-value", "v4", ["stop_times,stop_headsign,ja-Hrkt,えきまえゆき,,,駅前行"], []),
    ("auto-never-aggregates", "auto", [], []),
]


@pytest.mark.parametrize("case_id, profile, rows, expected", COVERAGE_CASES, ids=[c[0] for c in COVERAGE_CASES])
def test_headsign_coverage(case_id, profile, rows, expected):
    found = notices_of(findings(headsign_feed(6, rows), profile), "JPN_028", "JPN_029", "JPN_030")
    assert [(n["rule_id"], n["expected_value"], n["details"]["message_variant"], n["details"]["affected_records"])
            for n in found] == expected


def test_v3_examines_the_other_free_texts():
    files = with_changes({
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_fare_url\n"
        f"{CORP},テストバス,https://bus.example.jp,Asia/Tokyo,ja,https://bus.example.jp/運賃\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id,stop_desc\n"
        "S1,駅前,35.0,139.0,0,Z1,北口\nS2,市役所,35.01,139.01,0,Z1,北口\n",
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,route_desc\n"
        f"R1,{CORP},1,駅前線,3,Local\n",
        "trips.txt": "route_id,service_id,trip_id,trip_short_name,jp_trip_desc\nR1,WD,T1,一便,平日\n",
        "translations.txt": kana_rows("stops,stop_desc,ja-Hrkt,きたぐち,S2,,", "stops,stop_desc,ja,北口,,,北口"),
    })
    found = findings(files, "v3")
    got = [(n["rule_id"], n["file"], n["line"], n["field"], n["observed_value"], n["details"]["example_record_ids"])
           for n in found]
    assert got == [
        ("JPN_028", "agency.txt", 2, "agency_fare_url", "https://bus.example.jp/運賃", f"record_id={CORP} (line=2)"),
        ("JPN_028", "stops.txt", 2, "stop_desc", "北口", "record_id=S1 (line=2)"),
        ("JPN_028", "trips.txt", 2, "jp_trip_desc", "平日", "record_id=T1 (line=2)"),
        ("JPN_028", "trips.txt", 2, "trip_short_name", "一便", "record_id=T1 (line=2)"),
    ]
    # v4 looks at none of these fields.
    assert notices_of(findings(files, "v4"), "JPN_029") == []


FEEDS = sorted(glob.glob(os.path.join(SHARED, "feeds", "jp-*.zip")))


def data_rows(archive, name):
    """Data rows of the first member called `name`, wherever the archive keeps it (0 when absent)."""
    members = [m for m in archive.namelist() if m.rsplit("/", 1)[-1] == name and not m.startswith("__MACOSX")]
    if not members:
        return 0
    text = archive.read(members[0]).decode("utf-8-sig", errors="replace")
    return max(len([line for line in text.splitlines() if line.strip()]) - 1, 0)


@pytest.mark.skipif(not FEEDS, reason="the shared GTFS-JP feeds are not here")
@pytest.mark.parametrize("profile", PROFILES)
def test_public_gtfs_jp_feeds_count_their_readings(profile):
    for path in FEEDS:
        with open(path, "rb") as f:
            data = f.read()
        out = validate_json(data, TODAY, config={"gtfs_jp_profile": profile}, lang="en")
        assert "Ok" in out, path
        found = notices_of(out["Ok"], *RULES)
        for n in found:
            assert n["details"]["jp_profile"] == profile, path
            assert n["title"] and n["message"] and "{" not in n["message"], (path, n["rule_id"], n["message"])
        counts = {rule: sum(1 for n in found if n["rule_id"] == rule) for rule in RULES}
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            rows = {name: data_rows(archive, name) for name in ("stops.txt", "routes.txt", "trips.txt", "agency.txt")}
        # At most one missing reading per name, and these feeds do name their stops in Japanese. Their readings
        # come in the older trans_id/lang layout, which names no table or field, so none of them counts.
        assert 0 < counts["JPN_001"] <= rows["stops.txt"], (path, counts, rows)
        assert counts["JPN_008"] <= 2 * rows["routes.txt"], path
        assert counts["JPN_009"] <= rows["trips.txt"], path
        assert counts["JPN_010"] <= rows["agency.txt"], path
        assert counts["JPN_028"] + counts["JPN_030"] == 0 or profile == "v3", path
        assert counts["JPN_029"] == 0 or profile == "v4", path
