"""Translated results read as written in their language: no Turkish from the
system's own texts, the facts of the built-in message, and counts that agree
with their nouns."""
import glob
import io
import os
import re
import zipfile

import pytest

from conftest import CALENDAR_HEADER, SHARED, notices_of, sample_files, sample_with, validate_json, validate_ok

TODAY = 20250315
TURKISH_LETTERS = re.compile(r"[ğışİŞĞ]")
# Words of the system's Turkish texts that are spelled without those letters.
TURKISH_WORDS = re.compile(r"\b(?:tırnak\w*|sıfır|dolu|inceleyin|artan|ücret|medianından|satırda|sefer\w*)\b")


def turkish_outside(text, feed_text):
    """The words of `text` that look Turkish and are not the feed's own."""
    found = []
    for m in re.finditer(r"\w+", text):
        word = m.group(0)
        if (TURKISH_LETTERS.search(word) or TURKISH_WORDS.fullmatch(word)) and word not in feed_text:
            found.append(word)
    return found


def only(files, lang, rule_id):
    found = notices_of(validate_ok(files, TODAY, lang=lang), rule_id)
    assert found, (rule_id, lang)
    return found


def feed_text(files):
    return "\n".join(files.values())


def quote_in_unquoted(count):
    files = sample_files()
    rows = files["trips.txt"].split("\n")
    for k in range(1, count + 1):
        rows[k] = rows[k].replace(",0,", ',x"y,', 1).replace(",1,", ',x"y,', 1)
    files["trips.txt"] = "\n".join(rows).replace('x"y,', '0"x,', 1).replace('x"y,', '1"x,', 1)
    return files


def unclosed_quote():
    files = sample_files()
    files["agency.txt"] += '"unterminated,x\n'
    return files


def far_stop():
    files = sample_files()
    files["stops.txt"] = files["stops.txt"].replace("S4,Üniversite,38.4366,27.1490", "S4,Üniversite,45.4366,27.1490")
    return files


def night_trips(count):
    files = sample_files()
    times = files["stop_times.txt"]
    for hour in ("07", "08")[:count]:
        times = re.sub(rf"\b{hour}:(\d\d):(\d\d)", lambda m: f"25:{m.group(1)}:{m.group(2)}", times)
    files["stop_times.txt"] = times
    return files


def repeated_times(count):
    files = sample_files()
    times = files["stop_times.txt"]
    times = times.replace("07:04:00,07:04:30", "07:00:00,07:00:00").replace("07:09:00,07:09:30", "07:00:00,07:00:00")
    if count > 1:
        times = times.replace("08:06:00,08:06:30", "08:00:00,08:00:00").replace("08:11:00,08:11:30", "08:00:00,08:00:00")
    files["stop_times.txt"] = times
    return files


def one_trip_without_distance():
    files = sample_files()
    rows = files["stop_times.txt"].strip().split("\n")
    files["stop_times.txt"] = "\n".join(
        [rows[0] + ",shape_dist_traveled"] + [r + ("," if r.startswith("T1") else f",{k}") for k, r in enumerate(rows[1:])]
    ) + "\n"
    return files


def no_distance_anywhere():
    return sample_files()


def stop_without_zone():
    return sample_with(
        stops="stop_id,stop_name,stop_lat,stop_lon,zone_id\nS1,İskele,38.4192,27.1287,Z1\nS2,Çarşı,38.4237,27.1352,\n"
        "S3,Hastane,38.4301,27.1418,Z1\nS4,Üniversite,38.4366,27.1490,Z1\n",
        fare_attributes="fare_id,price,currency_type,payment_method,transfers\nF1,10,TRY,0,0\n",
        fare_rules="fare_id,origin_id\nF1,Z1\n",
    )


def routes_without_agency(count):
    files = sample_files()
    files["agency.txt"] += "KB2,Other,https://x.example,Europe/Istanbul,tr,\n"
    files["routes.txt"] = files["routes.txt"].replace("R1,KB,", "R1,,")
    if count > 1:
        files["routes.txt"] += "R2,,2,Hastane - Çarşı,3\n"
    return files


def zero_time_far_apart():
    files = sample_files()
    files["stop_times.txt"] = files["stop_times.txt"].replace("T1,07:04:00,07:04:30,S2,2", "T1,07:00:00,07:00:00,S4,2")
    return files


def locations(body):
    return sample_with({"locations.geojson": body})


def stop_without_name_and_off_the_globe():
    files = sample_files()
    files["stops.txt"] = files["stops.txt"].replace("S2,Çarşı,", "S2,,").replace("S3,Hastane,38.4301", "S3,Hastane,95.4301")
    return files


def prices_off_their_currency(count):
    return sample_with(
        fare_attributes="fare_id,price,currency_type,payment_method,transfers\n"
        + "".join(f"F{k},{k}.5,EUR,0,0\n" for k in range(1, count + 1)),
        fare_products="fare_product_id,amount,currency\n" + "".join(f"P{k},{k}.5,EUR\n" for k in range(1, count + 1)),
    )


def exact_times_ending_on_a_departure():
    return sample_with(frequencies="trip_id,start_time,end_time,headway_secs,exact_times\nT1,06:00:00,07:00:00,600,1\n")


def rider_categories(defaults, products):
    return sample_with(
        rider_categories="rider_category_id,rider_category_name,is_default_fare_category\n"
        + "".join(f"{c},{c}-name,{d}\n" for c, d in defaults.items()),
        fare_products="fare_product_id,amount,currency,rider_category_id\n"
        + "".join(f"{p},1.50,EUR,{c}\n" for p, cats in products.items() for c in cats),
    )


def trips_without_wheelchair_information(count):
    files = sample_files()
    if count == 1:
        files["trips.txt"] = "\n".join(files["trips.txt"].split("\n")[:2]) + "\n"
        files["stop_times.txt"] = "\n".join(r for r in files["stop_times.txt"].split("\n") if not r.startswith("T2"))
    return files


def agencies_without_url_or_zone():
    files = sample_files()
    files["agency.txt"] += "KB2,Other,,Europe/Nowhere,tr,\nKB3,Third,notaurl,,tr,\n"
    return files


CORP = "1234567890123"


def jp_without_readings():
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        f"{CORP},テストバス,https://bus.example.jp,Asia/Tokyo,ja\n",
        "agency_jp.txt": f"agency_id,agency_official_name\n{CORP},テストバス株式会社\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"
        "S1,駅前,35.0000,139.0000,0,Z1\nS2,市役所,35.0100,139.0100,0,Z1\n",
        "routes.txt": f"route_id,agency_id,route_short_name,route_long_name,route_type\nR1,{CORP},1,駅前線,3\n",
        "trips.txt": "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,市役所行き\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\n",
        "calendar.txt": CALENDAR_HEADER + "WD,1,1,1,1,1,0,0,20250101,20251231\n",
        "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "テスト,https://bus.example.jp,ja,20250101,20251231,1\n",
    }


# (rule, feed, texts the translated message must hold per language): each of
# these rules fills a value or its message with one of the system's Turkish
# texts, or names something only its Turkish message carries.
SYSTEM_TEXT_CASES = [
    ("ARC_033", quote_in_unquoted(1), {"en": ["1 row with a quote", "first at line 2: '0'"], "fr": ["1 ligne avec"], "ja": ["1行で"]}),
    ("ARC_013", unclosed_quote(), {"en": ["unclosed quote"], "fr": ["guillemet non fermé"], "ja": ["閉じられていない"]}),
    ("GEO_002", far_stop(), {"en": ["'Üniversite'", "'S4'", "≤ 200 km"], "fr": ["« Üniversite »", "≤ 200 km"],
                             "ja": ["「Üniversite」", "「S4」"]}),
    ("STM_017", one_trip_without_distance(), {"en": ["07:00 trip 'T1' of route 'R1'"], "fr": ["de 07 h 00", "« R1 »"],
                                              "ja": ["07:00発の便「T1」"]}),
    ("STM_017", no_distance_anywhere(), {"en": ["2 trips on 2 shapes are affected"], "fr": ["2 courses sur 2 tracés"],
                                         "ja": ["2件の経路形状の2便"]}),
    ("STM_053", repeated_times(1), {"en": ["1 trip (longest run: 3 stops; example: 'T1')"], "fr": ["« T1 »"],
                                    "ja": ["「T1」"]}),
    ("OPR_009", night_trips(1), {"en": ["(1 trip, 25:00-25:00)"], "fr": ["(1 course, 25:00-25:00)"],
                                 "ja": ["1便、25:00-25:00"]}),
    ("AGN_011", routes_without_agency(1), {"en": ["2 agencies, but 1 route has no agency_id"],
                                           "fr": ["2 exploitants, mais 1 ligne n’a pas"], "ja": ["2事業者", "1路線"]}),
    ("STM_012", zero_time_far_apart(), {"en": ["'T1' (departing 07:00)", "2.6 km", "≥ 157 km/h"],
                                        "fr": ["(départ à 07:00)", "2.6 km"], "ja": ["（07:00発）", "2.6 km"]}),
    # Japanese has no text of its own for LOC_012: the English one stands.
    ("LOC_012", locations('{"features":[]}'), {"en": ["its root type is missing"], "fr": ["type racine est absent"],
                                               "ja": ["its root type is missing"]}),
    ("LOC_012", locations('{"type":"Feature"}'), {"en": ["root type is 'Feature'"], "fr": ["« Feature »"],
                                                  "ja": ["root type is 'Feature'"]}),
    ("STP_033", stop_without_zone(), {"en": ["Stop 'S2' has no zone_id"], "fr": ["L’arrêt « S2 »"], "ja": ["停留所「S2」"]}),
    ("JPN_001", jp_without_readings(), {"en": ["'S1' ('駅前')"], "fr": ["« S1 » (« 駅前 »)"], "ja": ["「S1」の名称（「駅前」）"]}),
    ("JPN_008", jp_without_readings(), {"en": ["('駅前線')"], "fr": ["(« 駅前線 »)"], "ja": ["（「駅前線」）"]}),
    ("JPN_009", jp_without_readings(), {"en": ["('市役所行き')"], "fr": ["(« 市役所行き »)"], "ja": ["（「市役所行き」）"]}),
    ("JPN_010", jp_without_readings(), {"en": [f"'{CORP}' ('テストバス')"], "fr": ["(« テストバス »)"],
                                        "ja": ["（「テストバス」）"]}),
    ("STP_003", stop_without_name_and_off_the_globe(),
     {"en": ["Stop 'S2' has no stop_name", "Stop 'S3': stop_lat 95.4301 is outside the range [-90, 90]"],
      "fr": ["L’arrêt « S2 » n’a pas de stop_name", "stop_lat 95.4301 est hors de l’intervalle [-90, 90]"],
      "ja": ["停留所「S2」にstop_name", "95.4301が範囲[-90, 90]"]}),
    # Japanese has no text of its own for FAR_013, FPD_007 and FRQ_012: the English one stands.
    ("FAR_013", prices_off_their_currency(2), {"en": ["2 prices do not", "line 2: 1.5 EUR", "2 decimal places are"],
                                               "fr": ["ligne 2 : 1.5 EUR", "2 décimales sont attendues"],
                                               "ja": ["line 2: 1.5 EUR"]}),
    ("FPD_007", prices_off_their_currency(2), {"en": ["2 amounts do not", "line 2: EUR 1.5"],
                                               "fr": ["2 montants n’utilisent", "ligne 2 : EUR 1.5"],
                                               "ja": ["2 amounts do not", "line 2: EUR 1.5"]}),
    ("FRQ_012", exact_times_ending_on_a_departure(), {"en": ["end_time (07:00:00)", "headway (600 s)"],
                                                      "fr": ["(600 s)"], "ja": ["headway (600 s)"]}),
    # Each form of the built-in message keeps its own fact: empty, or the value that is not valid.
    ("AGN_003", agencies_without_url_or_zone(),
     {"en": ["agency_url is required but empty.", "agency_url 'notaurl' is not a valid URL."],
      "fr": ["agency_url est obligatoire mais vide.", "« notaurl » n’est pas une URL valide"],
      "ja": ["agency_urlは必須ですが空です。", "「notaurl」は有効なURLではありません"]}),
    ("AGN_004", agencies_without_url_or_zone(),
     {"en": ["agency_timezone is required but empty.", "'Europe/Nowhere' is not a valid IANA time zone"],
      "fr": ["agency_timezone est obligatoire mais vide.", "« Europe/Nowhere »"],
      "ja": ["agency_timezoneは必須ですが空です。", "「Europe/Nowhere」"]}),
    ("RCT_006", rider_categories({"A": 0, "C": 0}, {"P1": "AC"}),
     {"en": ["Fare product 'P1' has 2 applicable rider categories, but none is the default"],
      "fr": ["« P1 » a 2 catégories de voyageurs applicables"], "ja": ["運賃商品「P1」", "2件"]}),
    ("RCT_006", rider_categories({"A": 1, "C": 1}, {"P1": "AC"}),
     {"en": ["Fare product 'P1' is linked to 2 default rider categories"],
      "fr": ["« P1 » est lié à 2 catégories de voyageurs par défaut"], "ja": ["運賃商品「P1」", "2件"]}),
    ("RCT_006", rider_categories({"A": 0, "C": 0, "D": 0}, {"P1": "AC", "P2": "AC", "P3": "DC"}),
     {"en": ["each of 3 fare products (P1, P2, P3)", "resolves every finding: C."],
      "fr": ["3 produits tarifaires (P1, P2, P3)", "toutes les constatations : C."],
      "ja": ["3件の運賃商品（P1, P2, P3）", "解消します：C。"]}),
    ("RCT_006", rider_categories({"A": 0, "C": 0, "D": 0, "E": 0}, {"P1": "AC", "P2": "DE"}),
     {"en": ["each of 2 fare products (P1, P2)", "do not overlap"], "fr": ["2 produits tarifaires (P1, P2)"],
      "ja": ["2件の運賃商品（P1, P2）"]}),
]


@pytest.mark.parametrize("rule_id, files, wanted", SYSTEM_TEXT_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(SYSTEM_TEXT_CASES)])
@pytest.mark.parametrize("lang", ["en", "fr", "ja"])
def test_system_texts_are_said_in_the_language(rule_id, files, wanted, lang):
    for n in only(files, lang, rule_id):
        for key in ("title", "message", "remediation"):
            assert not turkish_outside(n[key], feed_text(files)), (key, n[key])
    messages = [n["message"] for n in only(files, lang, rule_id)]
    for fact in wanted[lang]:
        assert any(fact in m for m in messages), (fact, messages)


def test_fields_keep_their_built_in_values():
    files = quote_in_unquoted(1)
    built_in = only(files, "tr", "ARC_033")[0]
    for lang in ("en", "fr", "ja"):
        n = only(files, lang, "ARC_033")[0]
        assert n["message"] != built_in["message"]
        for key in ("observed_value", "expected_value", "details", "entity_id", "field", "line"):
            assert n[key] == built_in[key], (lang, key)


@pytest.mark.parametrize("rule_id, make, one, several", [
    ("ARC_033", quote_in_unquoted, {"en": "(1 row with", "fr": "(1 ligne avec"},
     {"en": "(2 rows with", "fr": "(2 lignes avec"}),
    ("AGN_011", routes_without_agency, {"en": "1 route has no", "fr": "1 ligne n’a pas"},
     {"en": "2 routes have no", "fr": "2 lignes n’ont pas"}),
    ("OPR_009", night_trips, {"en": "(1 trip,", "fr": "(1 course,"}, {"en": "(2 trips,", "fr": "(2 courses,"}),
    ("STM_053", repeated_times, {"en": "in 1 trip (", "fr": "dans 1 course ("},
     {"en": "in 2 trips (", "fr": "dans 2 courses ("}),
    ("FAR_013", prices_off_their_currency, {"en": "1 price does not use", "fr": "1 prix n’utilise pas"},
     {"en": "2 prices do not use", "fr": "2 prix n’utilisent pas"}),
    # Japanese stands on the English text here, and counts as English does.
    ("FPD_007", prices_off_their_currency, {"en": "1 amount does not use the ISO 4217 decimal places of its",
                                            "fr": "1 montant n’utilise pas", "ja": "1 amount does not use"},
     {"en": "2 amounts do not use the ISO 4217 decimal places of their", "fr": "2 montants n’utilisent pas",
      "ja": "2 amounts do not use"}),
    # A count that is not right before its noun stands apart, where any number reads right.
    ("TRP_029", trips_without_wheelchair_information, {"en": "No trip has wheelchair_accessible information (trips "
                                                             "checked: 1)", "fr": "(courses examinées : 1)"},
     {"en": "(trips checked: 2)", "fr": "(courses examinées : 2)"}),
])
def test_counts_agree_with_their_nouns(rule_id, make, one, several):
    for count, wanted in ((1, one), (2, several)):
        files = make(count)
        for lang, text in wanted.items():
            messages = [n["message"] for n in only(files, lang, rule_id)]
            assert any(text in m for m in messages), (count, lang, messages)


def test_turkish_of_the_feed_itself_stays():
    # The feed's own names are quoted as they are, whatever their letters.
    files = far_stop()
    (n,) = only(files, "en", "GEO_002")
    assert "'Üniversite'" in n["message"]


FEEDS = sorted(glob.glob(os.path.join(SHARED, "feeds", "*.zip")))


def archive_text(path):
    parts = []

    def walk(z):
        for info in z.infolist():
            data = z.read(info)
            parts.append(info.filename)
            if info.filename.endswith(".zip"):
                try:
                    walk(zipfile.ZipFile(io.BytesIO(data)))
                except zipfile.BadZipFile:
                    pass
            parts.append(data.decode("utf-8", "replace"))

    try:
        walk(zipfile.ZipFile(path))
    except zipfile.BadZipFile:
        pass
    return "\n".join(parts)


@pytest.mark.skipif(not FEEDS, reason="the shared real feeds are not present on this machine")
@pytest.mark.parametrize("lang", ["en", "fr"])
def test_real_feeds_hold_no_turkish_of_the_system(lang):
    faults = {}
    for path in FEEDS:
        with open(path, "rb") as f:
            out = validate_json(f.read(), 20240601, lang=lang)
        if "Ok" not in out:
            assert not TURKISH_LETTERS.search(out["Fatal"]["message"]), path
            continue
        own = None
        for n in out["Ok"]["notices"]:
            for key in ("title", "message", "remediation"):
                text = n[key] or ""
                if not (TURKISH_LETTERS.search(text) or TURKISH_WORDS.search(text)):
                    continue
                if own is None:
                    own = archive_text(path)
                words = turkish_outside(text, own)
                if words:
                    faults.setdefault((os.path.basename(path), n["rule_id"], key), (words, text))
    assert not faults, faults


def unused_stop_and_bare_route():
    # S5 serves no trip; S6 sits exactly on S1; the transfer pair is given twice.
    files = sample_with(transfers="from_stop_id,to_stop_id,transfer_type\nS1,S2,0\nS1,S2,0\n")
    files["stops.txt"] += "S5,Liman,38.4300,27.1400\nS6,Rıhtım,38.4192,27.1287\n"
    return files


# Names the built-in message gives beside an id: the translation gives them too.
@pytest.mark.parametrize("rule_id, wanted", [
    ("STP_020", {"en": "Stop 'Liman' (id 'S5')", "fr": "L’arrêt « Liman » (identifiant « S5 »)",
                 "ja": "停留所「Liman」（ID「S5」）"}),
    ("DQ_003", {"en": "Route 'R1' (1)", "fr": "La ligne « R1 » (1)", "ja": "路線「R1」（1）"}),
    ("DQ_004", {"en": "Route 'R1' (1)", "fr": "La ligne « R1 » (1)", "ja": "路線「R1」（1）"}),
    ("STP_016", {"en": "Stop 'İskele' (id 'S1') is at exactly the same coordinates as stop 'Rıhtım' (id 'S6')",
                 "fr": "« Rıhtım » (identifiant « S6 »)", "ja": "停留所「Rıhtım」（ID「S6」）"}),
    ("TRF_012", {"en": "'S1' → 'S2' is repeated (first seen at line 2)", "fr": "à la ligne 2", "ja": "初出：2行目"}),
])
def test_names_of_the_built_in_message_are_kept(rule_id, wanted):
    files = unused_stop_and_bare_route()
    for lang, text in wanted.items():
        n = only(files, lang, rule_id)[0]
        assert text in n["message"], (lang, n["message"])
        assert not turkish_outside(n["message"], feed_text(files))


def capitals():
    files = sample_files()
    files["routes.txt"] = files["routes.txt"].replace("İskele - Üniversite", "ISKELE - UNIVERSITE")
    files["trips.txt"] = files["trips.txt"].replace("R1,HAFTAICI,T1,Üniversite", "R1,HAFTAICI,T1,UNIVERSITE")
    return files


@pytest.mark.parametrize("lang, wanted", [
    ("en", ["route_long_name of route '1' is written entirely in capitals",
            "The trip_headsign of trip 'T1' is written entirely in capitals"]),
    ("fr", ["route_long_name de la ligne « 1 »", "Le trip_headsign de la course « T1 »"]),
    ("ja", ["路線「1」のroute_long_name", "便「T1」のtrip_headsign"]),
])
def test_capitals_name_their_route_and_trip(lang, wanted):
    messages = [n["message"] for n in only(capitals(), lang, "DQ_018")]
    for text in wanted:
        assert any(text in m for m in messages), (text, messages)
