"""The embedded message catalogs: key sets, placeholders, the generator's
output, and translation through the module."""
import json
import os
import re
import subprocess
import sys

import pytest

from conftest import notices_of, sample_with, validate_json, validate_ok

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LANGS = ("en", "ja", "fr")
TODAY = 20240115

# Rules whose Japanese message falls back to English; the remediations lack
# the same rules with TRN_016 in place of BKR_023.
JA_NO_MESSAGE = {
    "ARC_026", "ARC_027", "ARC_028", "ARS_002", "BKR_023", "BKR_024", "CAL_025", "FAR_013", "FMD_004",
    "FPD_007", "FRQ_012", "LOC_011", "LOC_012", "NET_004", "PTH_025", "PTH_029", "PTH_030", "RCT_008",
    "SAR_003", "SAR_004", "STM_059", "STP_039", "STP_040", "STP_041", "STP_044", "TFR_008", "TRF_020",
    "TRN_017", "TRP_035", "XFL_032", "XFL_033", "XFL_034",
}
JA_NO_REMEDIATION = (JA_NO_MESSAGE - {"BKR_023"}) | {"TRN_016"}

EXTRA_MESSAGE_KEYS = {
    "STM_047.missing_arrival", "STM_047.missing_departure", "STM_047.missing_both", "CAL_015.future_only_jp",
    "JPN_006.v3", "JPN_006.v4", "JPN_006.auto", "JPN_008.v3", "JPN_008.v4", "JPN_008.auto",
    "JPN_009.v3", "JPN_009.v4", "JPN_009.auto", "JPN_010.v3", "JPN_010.v4", "JPN_010.auto",
    "JPN_026.v3.aggregate", "JPN_026.v4.aggregate", "JPN_027.v3.aggregate", "JPN_029.v4.aggregate",
    "JPN_028.v3.aggregate", "JPN_028.v3.aggregate_both", "JPN_030.v3.aggregate",
    "JPN_006.v4.missing_review", "JPN_006.v4.unusable", "JPN_006.v4.missing_rules",
}
EXTRA_REMEDIATION_KEYS = {
    "STM_047.missing_arrival", "STM_047.missing_departure", "STM_047.missing_both", "CAL_015.future_only_jp",
    "JPN_026.v3.aggregate", "JPN_026.v4.aggregate", "JPN_027.v3.aggregate", "JPN_028.v3.aggregate",
    "JPN_028.v3.aggregate_both", "JPN_030.v3.aggregate", "JPN_006.v4.missing_review",
}
FATAL_PLACEHOLDERS = {
    "ZipUnreadable.archive": {"detail"},
    "ZipUnreadable.archive.cd_signature": {"cd_offset", "eocd", "detail"},
    "ZipUnreadable.archive.cd_truncated": {"cursor", "entry_count", "detail"},
    "ZipUnreadable.archive.local_header": {"name", "local_offset", "detail"},
    "ZipUnreadable.archive.entry_data": {"detail"},
    "ZipUnreadable.entry_read": {"file", "detail"},
    "ZipUnreadable.entry_index": {"index", "detail"},
    "DecompressionLimit.entry_cap": {"file", "got", "cap"},
    "DecompressionLimit.total_cap": {"file", "got", "cap"},
    "DecompressionLimit.ratio": {"file", "cap", "decompressed", "compressed"},
    "ResourceLimit.zip_entries": {"limit"},
    "ResourceLimit.zip_metadata": {"limit"},
    "ResourceLimit.input_size": set(),
    "ResourceLimit.config_size": set(),
    "InvalidInput.today": {"today"},
    "InvalidInput.config_parse": {"detail"},
    "InvalidInput.disabled_rule_unknown": {"rule_id"},
    "InvalidInput.disabled_rule_spec": {"rule_id"},
}
# (messages, remediations, titles, fatal_messages) per language.
TOTALS = {"en": (642, 627, 616, 18), "ja": (610, 595, 616, 18), "fr": (642, 627, 616, 18)}
NOTICE_FIELDS = {"entity_id", "observed_value", "expected_value", "file", "field", "line"}
PLACEHOLDER = re.compile(r"\{([^{}]*)\}")


def load(lang):
    with open(os.path.join(ROOT, "locales", lang + ".json"), encoding="utf-8") as f:
        return json.load(f)


CATALOGS = {lang: load(lang) for lang in LANGS}


def registry_ids():
    with open(os.path.join(ROOT, "rules", "registry_table.cpp"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r'^\s*\{(?:nullopt|"[^"]*"), "([A-Z]{2,3}_\d{3}[a-z]?)",', text, re.M)


RULE_IDS = registry_ids()
FAMILIES = sorted({r.rsplit("_", 1)[0] for r in RULE_IDS})
# The families whose texts are in this tree, by their English source file.
PRESENT = sorted(f for f in FAMILIES if os.path.exists(os.path.join(ROOT, "locales", "src", "en", f + ".txt")))


def details_table():
    """rule id -> the details keys its check writes."""
    table = {}
    folder = os.path.join(ROOT, "tests", "data", "catalog_placeholders")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                rule, keys = line.split("\t")
                assert rule not in table, rule
                table[rule] = set(keys.split())
    return table


def placeholders(text):
    return {m for m in PLACEHOLDER.findall(text) if re.fullmatch(r"\w+", m)}


def test_registry_has_every_rule():
    assert len(RULE_IDS) == 616 and len(set(RULE_IDS)) == 616


@pytest.mark.parametrize("lang", LANGS)
def test_key_sets_match_the_totals(lang):
    cat = CATALOGS[lang]
    assert list(cat) == ["fatal_messages", "messages", "remediations", "titles"]
    counts = tuple(len(cat[s]) for s in ("messages", "remediations", "titles", "fatal_messages"))
    assert counts == TOTALS[lang]
    ids = set(RULE_IDS)
    no_msg, no_rem = (JA_NO_MESSAGE, JA_NO_REMEDIATION) if lang == "ja" else (set(), set())
    assert set(cat["titles"]) == ids
    assert set(cat["messages"]) == (ids - no_msg) | EXTRA_MESSAGE_KEYS
    assert set(cat["remediations"]) == (ids - no_rem) | EXTRA_REMEDIATION_KEYS
    assert set(cat["fatal_messages"]) == set(FATAL_PLACEHOLDERS)


@pytest.mark.parametrize("family", PRESENT)
def test_each_present_family_is_complete(family):
    rules = [r for r in RULE_IDS if r.rsplit("_", 1)[0] == family]
    for lang in LANGS:
        cat = CATALOGS[lang]
        no_msg, no_rem = (JA_NO_MESSAGE, JA_NO_REMEDIATION) if lang == "ja" else (set(), set())
        for section, skip in (("titles", set()), ("messages", no_msg), ("remediations", no_rem)):
            want = {r for r in rules if r not in skip}
            got = {k.split(".")[0] for k in cat[section] if k.split(".")[0] in rules}
            assert got == want, (lang, section)
            assert not {r for r in rules if r in skip and r in cat[section]}, (lang, section)


def test_same_placeholders_in_every_language():
    for section in ("messages", "fatal_messages"):
        for key, text in CATALOGS["en"][section].items():
            for lang in ("ja", "fr"):
                other = CATALOGS[lang][section].get(key)
                if other is not None:
                    assert placeholders(other) == placeholders(text), (lang, section, key)


def test_no_braces_in_titles_and_remediations():
    for lang in LANGS:
        for section in ("titles", "remediations"):
            for key, text in CATALOGS[lang][section].items():
                assert "{" not in text and "}" not in text, (lang, section, key)


def test_message_placeholders_are_fields_or_details_of_the_rule():
    table = details_table()
    assert set(table) <= set(RULE_IDS)
    for lang in LANGS:
        for key, text in CATALOGS[lang]["messages"].items():
            rule = key.split(".")[0]
            allowed = NOTICE_FIELDS | table.get(rule, set())
            assert placeholders(text) <= allowed, (lang, key, placeholders(text) - allowed)
            # No brace pair that the renderer would not take as a placeholder.
            assert set(PLACEHOLDER.findall(text)) == placeholders(text), (lang, key)


def test_fatal_placeholders():
    for lang in LANGS:
        for key, want in FATAL_PLACEHOLDERS.items():
            assert placeholders(CATALOGS[lang]["fatal_messages"][key]) == want, (lang, key)


def test_quoted_english_texts():
    en = CATALOGS["en"]
    assert en["messages"]["ARC_002"] == "File '{entity_id}' cannot be read as UTF-8."
    assert en["messages"]["STM_047.missing_arrival"] == (
        "Trip '{entity_id}': timepoint=1 (exact time point) but arrival_time is missing.")
    assert en["titles"]["ARC_001"] == "ZIP archive could not be opened"
    assert en["fatal_messages"]["InvalidInput.disabled_rule_unknown"] == (
        "Rule '{rule_id}' in disabled_rule_ids is not a known rule id.")


def test_generated_catalogs_are_current():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_catalogs.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def notice_of(result, rule_id):
    found = notices_of(result, rule_id)
    assert found, rule_id
    return found[0]


def feed_with_extras():
    files = sample_with(extra="a\n1\n")
    # A carriage return without a line feed inside a known file.
    files["agency.txt"] = files["agency.txt"].replace("\n", "\r\n", 1).replace("\r\n", "\r", 1)
    return files


@pytest.mark.parametrize("lang, title, message", [
    ("tr", "GTFS'te tanımlı olmayan dosya", "'extra.txt' GTFS spesifikasyonunda tanımlı değil."),
    ("en", "File not defined in GTFS", "'extra.txt' is not a GTFS file."),
    ("ja", "GTFSで定義されていないファイル", "「extra.txt」はGTFSのファイルではありません。"),
    ("fr", "Fichier non défini dans GTFS", "« extra.txt » n’est pas un fichier GTFS."),
], ids=["tr", "en", "ja", "fr"])
def test_notice_texts_per_language(lang, title, message):
    result = validate_ok(feed_with_extras(), TODAY, lang=lang)
    n = notice_of(result, "ARC_007")
    assert (n["title"], n["message"]) == (title, message)
    if lang != "tr":
        assert n["remediation"] == CATALOGS[lang]["remediations"]["ARC_007"]


def test_japanese_falls_back_to_english_message():
    result = validate_ok(feed_with_extras(), TODAY, lang="ja")
    n = notice_of(result, "ARC_026")
    assert n["title"] == CATALOGS["ja"]["titles"]["ARC_026"]
    assert n["message"] == CATALOGS["en"]["messages"]["ARC_026"].replace("{entity_id}", "agency.txt")
    assert n["remediation"] == CATALOGS["en"]["remediations"]["ARC_026"]


@pytest.mark.parametrize("lang, message", [
    ("tr", "disabled_rule_ids: 'NOPE_001' bilinen bir kural kimliği değil."),
    ("en", "Rule 'NOPE_001' in disabled_rule_ids is not a known rule id."),
    ("ja", "disabled_rule_idsのルール「NOPE_001」は既知のルールIDではありません。"),
    ("fr", "La règle « NOPE_001 » de disabled_rule_ids n’est pas un identifiant de règle connu."),
], ids=["tr", "en", "ja", "fr"])
def test_fatal_message_per_language(lang, message):
    out = validate_json(b"", TODAY, config='{"disabled_rule_ids": ["NOPE_001"]}', lang=lang)
    assert out["Fatal"]["message"] == message
    assert out["Fatal"]["params"] == {"rule_id": "NOPE_001", "variant": "disabled_rule_unknown"}
