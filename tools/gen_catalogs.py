#!/usr/bin/env python3
"""Builds locales/<lang>.json from the reviewed sources locales/src/<lang>/*.txt.

Each source line is `KEY<TAB>TEXT` (blank lines and lines starting with "#"
are skipped); KEY is `<section>.<catalog key>` with section one of messages,
remediations, titles, fatal_messages. A family file (ARC.txt) holds only keys
of its own rules; fatal.txt holds only fatal messages.

    tools/gen_catalogs.py            write the JSON documents
    tools/gen_catalogs.py --check    fail when a committed document is stale
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "locales" / "src"
LANGS = ("en", "ja", "fr")
SECTIONS = ("messages", "remediations", "titles", "fatal_messages")
RULE_KEY = re.compile(r"^(?P<rule>(?P<family>[A-Z]{2,3})_\d{3}[a-z]?)(\.[A-Za-z0-9_]+){0,2}$")
FATAL_KEY = re.compile(r"^[A-Z][A-Za-z0-9]*(\.[a-z0-9_]+){1,2}$")


class SourceError(Exception):
    pass


def read_source(path, errors):
    """Yields (section, key, text) of one source file, collecting format faults."""
    family = path.stem
    for number, raw in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        line = raw[:-1] if raw.endswith("\r") else raw
        if not line.strip() or line.startswith("#"):
            continue
        where = f"{path.relative_to(ROOT)}:{number}"
        if line.count("\t") != 1:
            errors.append(f"{where}: expected KEY<TAB>TEXT with exactly one tab")
            continue
        full_key, text = line.split("\t")
        if not text.strip():
            errors.append(f"{where}: empty text")
            continue
        if text != text.strip():
            errors.append(f"{where}: text has leading or trailing blanks")
            continue
        section, _, key = full_key.partition(".")
        if section not in SECTIONS:
            errors.append(f"{where}: unknown section in '{full_key}'")
            continue
        if family == "fatal":
            if section != "fatal_messages" or not FATAL_KEY.match(key):
                errors.append(f"{where}: fatal.txt holds only fatal_messages.<Code>.<variant> keys")
                continue
        else:
            m = RULE_KEY.match(key)
            if section == "fatal_messages" or not m:
                errors.append(f"{where}: malformed rule key '{full_key}'")
                continue
            if m.group("family") != family:
                errors.append(f"{where}: key '{full_key}' belongs to another family file")
                continue
            if section == "titles" and key != m.group("rule"):
                errors.append(f"{where}: titles are keyed by the rule id alone")
                continue
        yield section, key, text, where


def build(lang):
    errors = []
    doc = {s: {} for s in SECTIONS}
    seen = {}
    for path in sorted((SRC / lang).glob("*.txt")):
        for section, key, text, where in read_source(path, errors):
            full = f"{section}.{key}"
            if full in seen:
                errors.append(f"{where}: '{full}' already given at {seen[full]}")
                continue
            seen[full] = where
            doc[section][key] = text
    if errors:
        raise SourceError("\n".join(errors))
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def main(argv):
    check = "--check" in argv[1:]
    stale = []
    try:
        for lang in LANGS:
            text = build(lang)
            out = ROOT / "locales" / f"{lang}.json"
            if check:
                if not out.exists() or out.read_text(encoding="utf-8") != text:
                    stale.append(str(out.relative_to(ROOT)))
            else:
                out.write_text(text, encoding="utf-8")
    except SourceError as e:
        print(e, file=sys.stderr)
        return 1
    if stale:
        print("stale, rerun tools/gen_catalogs.py: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
