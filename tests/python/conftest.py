import io
import os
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


@pytest.fixture
def zip_feed():
    return make_zip
