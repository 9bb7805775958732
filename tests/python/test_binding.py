"""The module surface: attributes, import side effects, argument binding and
conversion with their exact exception texts and notes, and the language check."""

import base64
import hashlib
import inspect
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import zipfile

import pytest

import quarvel

try:
    import numpy as np
except ImportError:  # the interpreter on PATH may lack numpy
    np = None

needs_numpy = pytest.mark.skipif(np is None, reason="numpy is not installed for this interpreter")

TODAY = 20240115


def call(*args, **kwargs):
    """Calls validate and returns the exception it raises (or None)."""
    try:
        quarvel.validate(*args, **kwargs)
    except BaseException as e:  # noqa: B902 - the fault type is a BaseException
        return e
    return None


def fake_numpy_type(name, **attrs):
    return type(name, (), {"__module__": "numpy", **attrs})


ERROR_CASES = [
    # id, args, kwargs, exception type, message, note parameter (None: no note)
    ("too-many-positional", (b"", TODAY, "{}", False, "en", 1), {}, TypeError,
     "validate() takes from 2 to 5 positional arguments but 6 were given", None),
    ("unexpected-keyword", (b"", TODAY), {"langs": "en"}, TypeError,
     "validate() got an unexpected keyword argument 'langs'", None),
    ("keyword-case-matters", (b"", TODAY), {"Lang": "en"}, TypeError,
     "validate() got an unexpected keyword argument 'Lang'", None),
    ("feed-twice", (b"",), {"feed": b"", "today": TODAY}, TypeError,
     "validate() got multiple values for argument 'feed'", None),
    ("lang-twice", (b"", TODAY, "{}", False, "en"), {"lang": "en"}, TypeError,
     "validate() got multiple values for argument 'lang'", None),
    ("missing-both", (), {}, TypeError,
     "validate() missing 2 required positional arguments: 'feed' and 'today'", None),
    ("missing-both-with-optional", (), {"lang": "en"}, TypeError,
     "validate() missing 2 required positional arguments: 'feed' and 'today'", None),
    ("missing-today", (b"",), {}, TypeError,
     "validate() missing 1 required positional argument: 'today'", None),
    ("missing-feed", (), {"today": TODAY}, TypeError,
     "validate() missing 1 required positional argument: 'feed'", None),
    # feed
    ("feed-bytearray", (bytearray(b"PK"), TODAY), {}, TypeError,
     "'bytearray' object is not an instance of 'bytes'", "feed"),
    ("feed-memoryview", (memoryview(b"PK"), TODAY), {}, TypeError,
     "'memoryview' object is not an instance of 'bytes'", "feed"),
    ("feed-str", ("PK", TODAY), {}, TypeError, "'str' object is not an instance of 'bytes'", "feed"),
    ("feed-none", (None, TODAY), {}, TypeError, "'None' is not an instance of 'bytes'", "feed"),
    # today
    ("today-negative", (b"", -1), {}, OverflowError, "number too small to fit in target type", "today"),
    ("today-above-u32", (b"", 4294967296), {}, OverflowError, "number too large to fit in target type", "today"),
    ("today-int64-max", (b"", 2**63 - 1), {}, OverflowError, "number too large to fit in target type", "today"),
    ("today-int64-min", (b"", -(2**63)), {}, OverflowError, "number too small to fit in target type", "today"),
    ("today-beyond-int64", (b"", 2**64), {}, OverflowError, None, "today"),
    ("today-below-int64", (b"", -(2**64)), {}, OverflowError, None, "today"),
    ("today-float", (b"", 20240115.0), {}, TypeError, "'float' object cannot be interpreted as an integer", "today"),
    ("today-str", (b"", "20240115"), {}, TypeError, "'str' object cannot be interpreted as an integer", "today"),
    ("today-none", (b"", None), {}, TypeError, "'NoneType' object cannot be interpreted as an integer", "today"),
    # config_json
    ("config-bytes", (b"", TODAY, b"{}"), {}, TypeError, "'bytes' object is not an instance of 'str'", "config_json"),
    ("config-none", (b"", TODAY), {"config_json": None}, TypeError, "'None' is not an instance of 'str'",
     "config_json"),
    ("config-dict", (b"", TODAY), {"config_json": {}}, TypeError, "'dict' object is not an instance of 'str'",
     "config_json"),
    ("config-surrogate", (b"", TODAY, "\ud800"), {}, UnicodeEncodeError, None, "config_json"),
    # include_name_index
    ("flag-int", (b"", TODAY, "{}", 1), {}, TypeError, "'int' object is not an instance of 'bool'",
     "include_name_index"),
    ("flag-none", (b"", TODAY), {"include_name_index": None}, TypeError, "'None' is not an instance of 'bool'",
     "include_name_index"),
    ("flag-str", (b"", TODAY), {"include_name_index": "true"}, TypeError,
     "'str' object is not an instance of 'bool'", "include_name_index"),
    ("flag-numpy-look-alike-without-bool", (b"", TODAY), {"include_name_index": fake_numpy_type("bool_")()},
     TypeError, "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion",
     "include_name_index"),
    ("flag-numpy-look-alike-non-bool-result", (b"", TODAY),
     {"include_name_index": fake_numpy_type("bool", __bool__=lambda self: 1)()},
     TypeError, "'int' object is not an instance of 'bool'", "include_name_index"),
    ("flag-numpy-look-alike-raising", (b"", TODAY),
     {"include_name_index": fake_numpy_type("bool_", __bool__=lambda self: 1 / 0)()},
     ZeroDivisionError, None, "include_name_index"),
    ("flag-other-module-bool", (b"", TODAY), {"include_name_index": type("bool_", (), {"__bool__": lambda s: True})()},
     TypeError, "'bool_' object is not an instance of 'bool'", "include_name_index"),
    # lang
    ("lang-none", (b"", TODAY), {"lang": None}, TypeError, "'None' is not an instance of 'str'", "lang"),
    ("lang-bytes", (b"", TODAY), {"lang": b"en"}, TypeError, "'bytes' object is not an instance of 'str'", "lang"),
    # conversion runs in parameter order: the first bad one wins
    ("feed-before-today", (bytearray(), -1), {}, TypeError, "'bytearray' object is not an instance of 'bytes'",
     "feed"),
    ("today-before-lang", (b"", -1), {"lang": None}, OverflowError, "number too small to fit in target type", "today"),
    # language after conversion, exact and case-sensitive
    ("lang-upper", (b"", TODAY), {"lang": "EN"}, ValueError, "unknown language 'EN'; expected tr, en, ja or fr", None),
    ("lang-empty", (b"", TODAY), {"lang": ""}, ValueError, "unknown language ''; expected tr, en, ja or fr", None),
    ("lang-region", (b"", TODAY), {"lang": "en-US"}, ValueError,
     "unknown language 'en-US'; expected tr, en, ja or fr", None),
    ("lang-non-ascii", (b"", TODAY), {"lang": "tür"}, ValueError,
     "unknown language 'tür'; expected tr, en, ja or fr", None),
    ("lang-wins-over-settings", (b"", TODAY, "{not json"), {"lang": "de"}, ValueError,
     "unknown language 'de'; expected tr, en, ja or fr", None),
]

if np is not None:
    ERROR_CASES += [
        ("flag-numpy-int", (b"", TODAY), {"include_name_index": np.int64(1)}, TypeError,
         "'int64' object is not an instance of 'bool'", "include_name_index"),
        ("flag-numpy-array", (b"", TODAY), {"include_name_index": np.array([True])}, TypeError,
         "'ndarray' object is not an instance of 'bool'", "include_name_index"),
        ("today-numpy-negative", (b"", np.int64(-5)), {}, OverflowError, "number too small to fit in target type",
         "today"),
    ]


@pytest.mark.parametrize("args,kwargs,exc_type,message,note", [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_argument_errors(args, kwargs, exc_type, message, note):
    exc = call(*args, **kwargs)
    assert type(exc) is exc_type, repr(exc)
    if message is not None:
        assert str(exc) == message
    notes = getattr(exc, "__notes__", [])
    if note is None:
        assert notes == []
    elif hasattr(BaseException, "add_note"):
        assert notes == [f"while processing '{note}'"]


ACCEPTED_CASES = [
    ("minimal", (b"", TODAY), {}),
    ("all-positional", (b"", TODAY, "{}", True, "tr"), {}),
    ("all-keywords-any-order", (), {"lang": "fr", "include_name_index": False, "config_json": "{}",
                                    "today": TODAY, "feed": b""}),
    ("today-zero", (b"", 0), {}),
    ("today-u32-max", (b"", 4294967295), {}),
    ("today-bool", (b"", True), {}),
    ("today-int-subclass", (b"", type("Day", (int,), {})(TODAY)), {}),
    ("today-index-protocol", (b"", type("Idx", (), {"__index__": lambda s: TODAY})()), {}),
    ("feed-bytes-subclass", (type("Blob", (bytes,), {})(b"PK"), TODAY), {}),
    ("str-subclasses", (b"", TODAY), {"config_json": type("S", (str,), {})("{}"), "lang": type("L", (str,), {})("ja")}),
    ("numpy-look-alike-bool", (b"", TODAY), {"include_name_index": fake_numpy_type("bool_", __bool__=lambda s: True)()}),
]
if np is not None:
    ACCEPTED_CASES += [
        ("numpy-bool-true", (b"", TODAY), {"include_name_index": np.bool_(True)}),
        ("numpy-bool-false", (b"", TODAY), {"include_name_index": np.bool_(False)}),
        ("numpy-int-today", (b"", np.int64(TODAY)), {}),
        ("numpy-uint-today", (b"", np.uint32(4294967295)), {}),
    ]


@pytest.mark.parametrize("args,kwargs", [c[1:] for c in ACCEPTED_CASES], ids=[c[0] for c in ACCEPTED_CASES])
def test_accepted_arguments_reach_the_call(args, kwargs):
    assert call(*args, **kwargs) is None


def test_module_attributes():
    assert quarvel.__all__ == ["validate", "__version__"]
    assert quarvel.__version__ == "0.16.0"
    assert quarvel.__doc__ == ""
    public = sorted(n for n in dir(quarvel) if not n.startswith("_"))
    assert public == ["validate"]
    assert not [n for n in vars(quarvel) if isinstance(vars(quarvel)[n], type)]


def test_validate_signature_and_doc():
    f = quarvel.validate
    assert f.__name__ == "validate"
    assert f.__module__ == "quarvel"
    assert f.__self__ is quarvel
    assert f.__text_signature__ == '(feed, today, config_json="{}", include_name_index=False, lang="en")'
    assert f.__doc__ == "Validate one GTFS ZIP buffer using the shared validation pipeline."
    sig = inspect.signature(f)
    assert [(p.name, p.default) for p in sig.parameters.values()] == [
        ("feed", inspect.Parameter.empty),
        ("today", inspect.Parameter.empty),
        ("config_json", "{}"),
        ("include_name_index", False),
        ("lang", "en"),
    ]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


_ENV_PROBE = textwrap.dedent(
    """
    import ctypes, sys
    sys.path.insert(0, sys.argv[1])
    import quarvel
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    v = getenv(b"GTFS_QUIET")
    print("ABSENT" if v is None else "VALUE:" + v.decode())
    """
)


@pytest.mark.parametrize("before,after", [(None, "VALUE:1"), ("", "VALUE:"), ("0", "VALUE:0"), ("yes", "VALUE:yes")],
                         ids=["absent", "empty-kept", "zero-kept", "value-kept"])
def test_import_sets_gtfs_quiet_only_when_absent(before, after):
    env = {k: v for k, v in os.environ.items() if k != "GTFS_QUIET"}
    if before is not None:
        env["GTFS_QUIET"] = before
    module_dir = os.path.dirname(quarvel.__file__)
    out = subprocess.run([sys.executable, "-c", _ENV_PROBE, module_dir], env=env, capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == after



ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def test_module_exports_only_its_init():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", quarvel.__file__], capture_output=True, text=True, check=True)
    exported = sorted(line.split()[-1] for line in out.stdout.splitlines() if line.split()[1] in "TDBR")
    assert exported == ["PyInit_quarvel"]


def test_backend_wheel_installs_an_importable_module(tmp_path):
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        pytest.skip("cmake and ninja are needed to build the wheel")
    sys.path.insert(0, os.path.join(ROOT, "tools", "build_backend"))
    try:
        import quarvel_build
    finally:
        sys.path.pop(0)
    build_dir = os.environ.get("QUARVEL_BUILD_DIR") or os.path.join(ROOT, "build")
    if not os.path.isfile(os.path.join(build_dir, "build.ninja")):
        pytest.skip("no configured build folder to build the wheel from")
    platform_tag = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    name = quarvel_build.build_wheel(str(tmp_path / "dist"), {"build-dir": build_dir})
    assert name == f"quarvel-0.16.0-cp39-abi3-{platform_tag}.whl"
    with zipfile.ZipFile(tmp_path / "dist" / name) as z:
        names = sorted(z.namelist())
        assert names == ["quarvel-0.16.0.dist-info/METADATA", "quarvel-0.16.0.dist-info/RECORD",
                         "quarvel-0.16.0.dist-info/WHEEL", "quarvel.abi3.so"]
        # Every RECORD hash matches its file, as installers verify.
        for line in z.read("quarvel-0.16.0.dist-info/RECORD").decode().splitlines():
            path, digest, size = line.split(",")
            if not digest:
                continue
            data = z.read(path)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, int(size)) == ("sha256=" + expected, len(data))
        assert f"Tag: cp39-abi3-{platform_tag}" in z.read("quarvel-0.16.0.dist-info/WHEEL").decode()
        z.extractall(tmp_path / "site")
    out = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import quarvel; "
                          "print(quarvel.__file__, quarvel.__version__)", str(tmp_path / "site")],
                         capture_output=True, text=True, check=True, cwd=str(tmp_path))
    where, version = out.stdout.split()
    assert version == "0.16.0" and where.startswith(str(tmp_path / "site"))


MINIMAL_FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,Ag,https://a.example,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,One,41.0,29.0\nS2,Two,41.01,29.01\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR,A,1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR,SV,T\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
                      "T,08:00:00,08:00:00,S1,1\nT,08:10:00,08:10:00,S2,2\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                    "SV,1,1,1,1,1,1,1,20240101,20241231\n",
}


@pytest.mark.parametrize("feed", [b"", b"PK\x03\x04 not really", b"\x00" * 64], ids=["empty", "truncated", "zeros"])
def test_unreadable_feed_is_a_fatal_result_not_an_exception(feed):
    out = json.loads(quarvel.validate(feed, TODAY, lang="tr"))
    assert list(out) == ["Fatal"]
    assert out["Fatal"]["code"] == "ZipUnreadable"
    assert out["Fatal"]["message"]


@pytest.mark.parametrize("config_json", ["{not json", "[]", '{"no_such_setting": 1}', '{"max_speed_bus_kmh": -5}'],
                         ids=["syntax", "not-object", "unknown-key", "out-of-range"])
def test_bad_settings_raise_value_error_before_the_feed_is_read(config_json):
    exc = call(b"", TODAY, config_json, lang="tr")
    assert type(exc) is ValueError and str(exc)
    assert getattr(exc, "__notes__", []) == []


def test_unknown_disabled_rule_is_a_fatal_result():
    out = json.loads(quarvel.validate(b"", TODAY, '{"disabled_rule_ids": ["XXX_999"]}', lang="tr"))
    assert out["Fatal"]["code"] == "InvalidInput"


def test_name_index_is_emptied_unless_asked_for(zip_feed):
    out = json.loads(quarvel.validate(zip_feed(MINIMAL_FEED), TODAY, include_name_index=False, lang="tr"))
    index = out["Ok"]["name_index"]
    assert index.pop("map_data_deferred") is False
    assert index and all(v == {} for v in index.values())
    kept = json.loads(quarvel.validate(zip_feed(MINIMAL_FEED), TODAY, include_name_index=True, lang="tr"))
    assert set(kept["Ok"]["name_index"]) == set(out["Ok"]["name_index"]) | {"map_data_deferred"}
