import io
import os
import subprocess
import sys
import zipfile

import pytest

_BUILD = os.environ.get("QUARVEL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
sys.path.insert(0, os.path.abspath(_BUILD))

SHARED = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared"))
SAMPLE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "sample-feed")


def sample_files():
    """The hand-made sample feed as {name: text}."""
    files = {}
    for name in sorted(os.listdir(SAMPLE_DIR)):
        with open(os.path.join(SAMPLE_DIR, name), encoding="utf-8") as f:
            files[name] = f.read()
    return files


def make_zip(files, compression=zipfile.ZIP_DEFLATED):
    """Builds a feed archive in memory from {name: text or bytes}."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, content in files.items():
            z.writestr(name, content.encode("utf-8") if isinstance(content, str) else content)
    return buf.getvalue()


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
        [sys.executable, "-c", _RUNNER, str(threads), os.path.abspath(_BUILD), str(feed_path), str(today),
         "1" if include_name_index else "0"],
        capture_output=True,
        check=True,
        env=dict(os.environ, GTFS_QUIET="1"),
    )
    return proc.stdout


@pytest.fixture
def zip_feed():
    return make_zip
