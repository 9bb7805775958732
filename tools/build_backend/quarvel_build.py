"""PEP 517 build backend for quarvel.

The module is built by the project's own CMake/Ninja build, so the backend
only drives that build and packs the resulting quarvel.abi3.so into a wheel.
It uses the standard library alone: building works offline and needs neither
setuptools nor wheel.

The build folder is `build/` in the source tree (shared with the developer
build), or the `build-dir` config setting, or $QUARVEL_BUILD_DIR.
"""

import base64
import hashlib
import io
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_MODULE_FILE = "quarvel.abi3.so"
_PYTHON_TAG = "cp39"
_ABI_TAG = "abi3"


def _version():
    """The version the CMake project declares, which the module reports too."""
    with open(os.path.join(_ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(quarvel VERSION ([0-9.]+)", f.read(), re.M)
    if not m:
        raise RuntimeError("CMakeLists.txt: project(quarvel VERSION ...) not found")
    return m.group(1)


def _project():
    """Name and summary from pyproject.toml (no tomllib before 3.11), the
    version from CMakeLists.txt."""
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    project = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def field(key):
        m = re.search(r'^%s\s*=\s*"([^"]*)"' % key, project, re.M)
        if not m:
            raise RuntimeError("pyproject.toml: [project] has no %s" % key)
        return m.group(1)

    return field("name"), _version(), field("description"), field("requires-python")


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _wheel_name(name, version):
    return "%s-%s-%s-%s-%s.whl" % (name, version, _PYTHON_TAG, _ABI_TAG, _platform_tag())


def _build_dir(config_settings):
    d = (config_settings or {}).get("build-dir") or os.environ.get("QUARVEL_BUILD_DIR") or "build"
    return d if os.path.isabs(d) else os.path.join(_ROOT, d)


def _run(cmd):
    # The build's output goes to stderr so that pip shows it on failure only.
    subprocess.run(cmd, cwd=_ROOT, check=True, stdout=sys.stderr)


def _build_module(config_settings):
    build = _build_dir(config_settings)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        _run(["cmake", "-S", _ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
              "-DPython3_EXECUTABLE=" + sys.executable])
    jobs = os.environ.get("JOBS") or str(os.cpu_count() or 2)
    _run(["cmake", "--build", build, "--target", "quarvel", "-j", jobs])
    path = os.path.join(build, _MODULE_FILE)
    if not os.path.isfile(path):
        raise RuntimeError("the build produced no %s in %s" % (_MODULE_FILE, build))
    return path


def _metadata_files(name, version, summary, requires_python):
    metadata = (
        "Metadata-Version: 2.1\n"
        "Name: %s\n"
        "Version: %s\n"
        "Summary: %s\n"
        "Requires-Python: %s\n" % (name, version, summary, requires_python)
    )
    wheel = (
        "Wheel-Version: 1.0\n"
        "Generator: quarvel_build\n"
        "Root-Is-Purelib: false\n"
        "Tag: %s-%s-%s\n" % (_PYTHON_TAG, _ABI_TAG, _platform_tag())
    )
    return {"METADATA": metadata.encode(), "WHEEL": wheel.encode()}


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version, summary, requires_python = _project()
    dist_info = "%s-%s.dist-info" % (name, version)
    target = os.path.join(metadata_directory, dist_info)
    os.makedirs(target, exist_ok=True)
    for fname, data in _metadata_files(name, version, summary, requires_python).items():
        with open(os.path.join(target, fname), "wb") as f:
            f.write(data)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, summary, requires_python = _project()
    module_path = _build_module(config_settings)
    with open(module_path, "rb") as f:
        module = f.read()
    dist_info = "%s-%s.dist-info" % (name, version)
    entries = [(_MODULE_FILE, module)]
    for fname, data in _metadata_files(name, version, summary, requires_python).items():
        entries.append(("%s/%s" % (dist_info, fname), data))
    record = "\n".join(_record_line(a, d) for a, d in entries) + "\n%s/RECORD,,\n" % dist_info
    entries.append(("%s/RECORD" % dist_info, record.encode()))

    os.makedirs(wheel_directory, exist_ok=True)
    wheel_name = _wheel_name(name, version)
    tmp = os.path.join(wheel_directory, wheel_name + ".part")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data in entries:
            info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o755 if arcname == _MODULE_FILE else 0o644) << 16
            z.writestr(info, data)
    os.replace(tmp, os.path.join(wheel_directory, wheel_name))
    return wheel_name


def _sdist_members():
    """The tracked files when this is a git checkout, else the tree minus build output."""
    try:
        out = subprocess.run(["git", "ls-files", "-z"], cwd=_ROOT, check=True, capture_output=True).stdout
        return sorted(p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(_ROOT, p)))
    except (OSError, subprocess.CalledProcessError):
        members = []
        for base, dirs, files in os.walk(_ROOT):
            rel = os.path.relpath(base, _ROOT)
            dirs[:] = sorted(d for d in dirs if not (d.startswith(".") or d.startswith("build") or d == "dist"
                                                     or d == "__pycache__"))
            members += [os.path.normpath(os.path.join(rel, f)) for f in sorted(files)]
        return members


def build_sdist(sdist_directory, config_settings=None):
    name, version, summary, requires_python = _project()
    stem = "%s-%s" % (name, version)
    pkg_info = _metadata_files(name, version, summary, requires_python)["METADATA"]
    os.makedirs(sdist_directory, exist_ok=True)
    with tarfile.open(os.path.join(sdist_directory, stem + ".tar.gz"), "w:gz", format=tarfile.PAX_FORMAT) as t:
        info = tarfile.TarInfo("%s/PKG-INFO" % stem)
        info.size = len(pkg_info)
        info.mode = 0o644
        t.addfile(info, io.BytesIO(pkg_info))
        for rel in _sdist_members():
            t.add(os.path.join(_ROOT, rel), arcname="%s/%s" % (stem, rel), recursive=False)
    return stem + ".tar.gz"
