import io
import os
import sys
import zipfile

import pytest

_BUILD = os.environ.get("QUARVEL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
sys.path.insert(0, os.path.abspath(_BUILD))

SHARED = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared"))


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
