#!/usr/bin/env python3
"""The time of each stage and stage-k6 family within one whole validate call.

    python3 bench/gen_feed.py --trips 400000 --stops 40 --shapes --out big.zip
    python3 bench/k6_share.py big.zip [--build DIR]

The call runs once in a child process with the stage timers on; the script
prints the whole call's time, then every stage and every K6 family with its
milliseconds and its share of the call, largest first. Families run side by
side on the worker pool, so their shares may add up to more than stage k6's.
DIR is the folder holding quarvel.abi3.so (default: build/ of this checkout).
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import os, resource, sys, time
sys.path.insert(0, sys.argv[1])
import quarvel
os.unsetenv("GTFS_QUIET")  # the module silences the timers at import
data = open(sys.argv[2], "rb").read()
start = time.perf_counter()
out = quarvel.validate(data, 20240601)
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("CALL %.3f %d %d" % (elapsed, peak, len(out)))
"""

STAGES = ("K1-parse", "K2-validate", "K3-entity-map", "K4-cross-ref", "K5-derived", "K6-analytics", "K7-reporting")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("feed")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    args = ap.parse_args()
    env = dict(os.environ)
    env.pop("GTFS_QUIET", None)
    env.setdefault("QV_BENCH_TIMINGS", "1")  # the finer steps' timers too
    run = subprocess.run([sys.executable, "-c", CHILD, args.build, args.feed], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return run.returncode
    call = next(line for line in run.stdout.splitlines() if line.startswith("CALL "))
    _, elapsed, peak_kb, result_len = call.split()
    total_ms = float(elapsed) * 1000
    timers = {}
    for m in re.finditer(r"^\[timing\] (.+): (\d+)ms$", run.stderr, re.M):
        timers[m.group(1)] = int(m.group(2))
    print("whole call: %.2f s, peak %d MB, result %.1f MB" % (total_ms / 1000, int(peak_kb) // 1024,
                                                            int(result_len) / 1e6))
    rows = [(name, ms) for name, ms in timers.items() if name in STAGES or re.fullmatch(r"K6::[A-Za-z0-9_]+", name)]
    rows.sort(key=lambda r: -r[1])
    for name, ms in rows:
        print("%-34s %9d ms  %5.1f%%" % (name, ms, 100.0 * ms / total_ms))
    return 0


if __name__ == "__main__":
    sys.exit(main())
