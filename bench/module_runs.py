"""What the Python benches share: a deterministic archive of feed files, and
one run of the module in a child process of its own (so that the peak memory
is that feed's alone) with the stage timers on."""
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

STAMP = (2024, 1, 1, 0, 0, 0)

CHILD = r"""
import json, os, resource, sys, time
sys.path.insert(0, sys.argv[1])
import quarvel
# The module set GTFS_QUIET at import behind os.environ's back: set it
# through the mapping so that the delete reaches the C environment.
os.environ["GTFS_QUIET"] = "1"
del os.environ["GTFS_QUIET"]
data = open(sys.argv[2], "rb").read()
rules = json.loads(sys.argv[4])
wall = None
peak = None
for _ in range(int(sys.argv[3])):
    out = None
    t = time.perf_counter()
    out = quarvel.validate(data, 20240601, "{}", False, "tr")
    wall = min(wall or 1e9, time.perf_counter() - t)
    # The first run's peak: later runs only add the allocator's leftovers.
    peak = peak or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
ok = json.loads(out)["Ok"]
count = {r: sum(1 for n in ok["notices"] if n["rule_id"] == r) for r in rules}
print(json.dumps({"wall_s": wall, "peak_MiB": peak, "count": count}))
"""


def archive(files):
    """The files (name -> text) as a deflated ZIP with fixed timestamps."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode())
    return buf.getvalue()


def run(build, data, repeat, rules):
    """Validates `data` `repeat` times in a child process: (result, stderr),
    the result holding the fastest wall time, the first run's peak and the
    notice count of each rule; (None, last stderr line) when the child fails."""
    fd, path = tempfile.mkstemp(suffix=".zip")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        # The finer steps' timers too, not only the stages' own.
        env = dict(os.environ)
        env.setdefault("QV_BENCH_TIMINGS", "1")
        r = subprocess.run([sys.executable, "-c", CHILD, build, path, str(repeat), json.dumps(list(rules))],
                           capture_output=True, text=True, env=env)
    finally:
        os.unlink(path)
    if r.returncode != 0:
        return None, "failed (exit %d): %s" % (r.returncode, r.stderr.strip().splitlines()[-1:])
    return json.loads(r.stdout), r.stderr


def timer_ms(stderr, label):
    """The fastest of a stage timer's lines, or None."""
    m = re.findall(r"\[timing\] %s: (\d+)ms" % re.escape(label), stderr)
    return min(int(x) for x in m) if m else None
