import io
import json
import math
import os
import subprocess
import sys
import zipfile

import pytest

_BUILD = os.environ.get("QUARVEL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
sys.path.insert(0, os.path.abspath(_BUILD))

SHARED = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared"))
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.abspath(_BUILD)
SAMPLE_DIR = os.path.join(TESTS_DIR, "..", "data", "sample-feed")

CALENDAR_HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
# Kilometres per degree of latitude on the sphere the distance checks use.
KM_PER_DEG = 12742.0 / 2 * math.pi / 180

needs_affinity = pytest.mark.skipif(not hasattr(os, "sched_setaffinity"),
                                    reason="needs processor affinity to limit the pool")


def sample_files():
    """The hand-made sample feed as {name: text}."""
    files = {}
    for name in sorted(os.listdir(SAMPLE_DIR)):
        with open(os.path.join(SAMPLE_DIR, name), encoding="utf-8") as f:
            files[name] = f.read()
    return files


def shared_feed(name, reason="the shared feeds are not here"):
    """The path of one of the shared real feeds; skips the test where it is absent."""
    path = os.path.join(SHARED, "feeds", name)
    if not os.path.exists(path):
        pytest.skip(reason)
    return path


def shared_feed_bytes(name, reason="the shared feeds are not here"):
    """The bytes of one of the shared real feeds; skips the test where it is absent."""
    with open(shared_feed(name, reason), "rb") as f:
        return f.read()


def edited(files, changes=(), **tables):
    """A copy of the feed {name: text} with `changes` {name: text} put in,
    and each keyword as the text of "<keyword>.txt"; a text of None removes
    the file. Files keep their place; new ones come last."""
    out = dict(files)
    for name, text in {**dict(changes), **{k + ".txt": v for k, v in tables.items()}}.items():
        if text is None:
            out.pop(name, None)
        else:
            out[name] = text
    return out


def sample_with(changes=(), **tables):
    """The sample feed with `changes` put in (see `edited`)."""
    return edited(sample_files(), changes, **tables)


SMALL_AGENCY = "agency_id,agency_name,agency_url,agency_timezone\nA1,Ajans,https://example.com,Europe/Istanbul\n"
SMALL_WEEKDAYS_2024 = CALENDAR_HEADER + "WK,1,1,1,1,1,0,0,20240101,20241231\n"
_SMALL_FEED = {
    "agency.txt": SMALL_AGENCY,
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,41.0,29.0\nS2,Iki,41.01,29.01\nS3,Uc,41.02,29.02\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,Hat Bir,3\n",
    "trips.txt": "route_id,service_id,trip_id,shape_id\nR1,WK,T1,SH\nR1,WK,T2,SH\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\nT1,08:20:00,08:20:00,S3,3\n"
    "T2,09:00:00,09:00:00,S1,1\nT2,09:10:00,09:10:00,S2,2\nT2,09:20:00,09:20:00,S3,3\n",
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
    "SH,41.0,29.0,1\nSH,41.01,29.01,2\nSH,41.02,29.02,3\n",
    "calendar.txt": SMALL_WEEKDAYS_2024,
}


def small_feed(changes=(), **tables):
    """A small clean feed near Istanbul: agency A1, bus route R1 ("Hat Bir"),
    trips T1 and T2 calling at S1, S2 and S3 along shape SH, service WK on the
    weekdays of 2024; with `changes` put in (see `edited`)."""
    return edited(_SMALL_FEED, changes, **tables)


def make_zip(files, compression=zipfile.ZIP_DEFLATED):
    """Builds a feed archive in memory from {name: text or bytes}."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, content in files.items():
            z.writestr(name, content.encode("utf-8") if isinstance(content, str) else content)
    return buf.getvalue()


def validate_text(feed, today, config="{}", include_name_index=False, lang="tr"):
    """The result text of one call. `feed` is an archive's bytes or a feed
    {name: text}; `config` settings as JSON text or a dict; a `lang` of None
    leaves the module's own default."""
    import quarvel

    if not isinstance(config, str):
        config = json.dumps(config)
    args = [feed if isinstance(feed, (bytes, bytearray)) else make_zip(feed), today, config, include_name_index]
    if lang is not None:
        args.append(lang)
    return quarvel.validate(*args)


def validate_json(feed, today, **kw):
    """The parsed result envelope ({"Ok": ...} or {"Fatal": ...}); see `validate_text`."""
    return json.loads(validate_text(feed, today, **kw))


def validate_ok(feed, today, **kw):
    """The "Ok" result of one call, which must not be fatal; see `validate_text`."""
    env = validate_json(feed, today, **kw)
    assert list(env) == ["Ok"], env
    return env["Ok"]


def _notice_list(result):
    return result["notices"] if isinstance(result, dict) else result


def notices_of(result, *rule_ids, file=None):
    """The notices (of an "Ok" result or a list of notices) of any of
    `rule_ids` (of every rule when none is given), only those of `file` when
    it is given; in the result's order."""
    return [n for n in _notice_list(result)
            if (not rule_ids or n["rule_id"] in rule_ids) and (file is None or n["file"] == file)]


def rule_ids_of(result, prefix=None):
    """The rule ids of the notices in order, only those starting with `prefix`
    (a text or a tuple of them) when given."""
    return [n["rule_id"] for n in _notice_list(result) if prefix is None or n["rule_id"].startswith(prefix)]


def brief(n, *fields):
    """A notice as the tuple of its `fields`, for comparing what a case decides."""
    return tuple(n[f] for f in fields)


def briefs(notices, *fields):
    return [brief(n, *fields) for n in notices]


def file_rows(result):
    """{file name: rows read} from the result's file statistics."""
    return {f["name"]: f["rows"] for f in result["metrics"]["file_stats"]}


def run_script(script, *args, env=None, **kw):
    """Runs `script` in a fresh interpreter with `args`; `env` changes the
    environment (a value of None removes the variable)."""
    full = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, env=full, **kw)


def timing_labels(stderr):
    """The labels of the "[timing] <label>: <ms>" lines, in order."""
    return [l[len("[timing] "):].rsplit(": ", 1)[0] for l in stderr.splitlines() if l.startswith("[timing] ")]


_RUNNER = r"""
import os, sys
threads = int(sys.argv[1])
if threads:
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:threads]))
sys.path.insert(0, sys.argv[2])
import quarvel
with open(sys.argv[3], "rb") as f:
    feed = f.read()
sys.stdout.write(quarvel.validate(feed, int(sys.argv[4]), "{}", sys.argv[5] == "1", "tr"))
"""


def validate_in_process(feed_path, today, threads, include_name_index=False):
    """The result text of one call in a fresh process whose worker pool is
    limited to `threads` processors (0: every one this process may use)."""
    proc = subprocess.run(
        [sys.executable, "-c", _RUNNER, str(threads), BUILD_DIR, str(feed_path), str(today),
         "1" if include_name_index else "0"],
        capture_output=True,
        check=True,
        env=dict(os.environ, GTFS_QUIET="1"),
    )
    return proc.stdout


@pytest.fixture
def zip_feed():
    return make_zip
