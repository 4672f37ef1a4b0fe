#!/usr/bin/env bash
# plindo.sh - plindo's speed and memory on generated texts of 200 MB, one of
# each class: German prose (code page 437), sign-dense text (short words,
# umlauts, "!!!!", brackets, hyphens at line ends), the prose in UTF-8, runs of
# one byte (NUL, blank, a letter), random bytes and ruler lines (runs of
# hyphens before line ends). Each is timed as whole runs with a fresh output
# against cp of the same file, side by side in one run: medians of several
# runs, and the peak resident memory of each program. Each class runs on the
# whole machine, on one CPU (taskset -c 0) and on two (taskset -c 0,1), plindo
# and cp alike, as plindo plans its threads for the CPUs it may use.
#
#   bench/plindo.sh              # 200 MB, 5 runs each, in $TMPDIR (or /tmp)
#   PLINDO_BENCH_MB=50 PLINDO_BENCH_RUNS=3 bench/plindo.sh
#   PLINDO_BENCH_CLASSES="prose random" bench/plindo.sh
#   PLINDO_BENCH_CPUS="all 0" bench/plindo.sh    # the whole machine and CPU 0 only
#
# Goal for every class: at least 1000 MB/s, or within 2x of cp, whichever is
# slower; peak memory under 8 MB. The texts come from plindo_textgen (the
# generator of the in-memory benchmark, converter_bench), are written into a
# temporary directory and deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}
exe="$build/converter/plindo"
gen="$build/converter/plindo_textgen"
for f in "$exe" "$gen"; do
  if [ ! -x "$f" ]; then
    echo "bench/plindo.sh: $f missing (make build first)" >&2
    exit 1
  fi
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/plindo-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

python3 - "$(realpath "$exe")" "$(realpath "$gen")" "$dir" "${PLINDO_BENCH_MB:-200}" "${PLINDO_BENCH_RUNS:-5}" \
  "${PLINDO_BENCH_CLASSES:-prose signs utf8 nul-run blank-run letter-run random dash-lines}" \
  "${PLINDO_BENCH_CPUS:-all 0 0,1}" <<'PY'
import os, shutil, statistics, subprocess, sys, time

exe, gen, work, size_mb, runs, classes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6].split()

# The CPU sets to run on: "all" is the whole machine; others go to taskset -c,
# those that name a CPU this process may not use are left out (and said so).
allowed = os.sched_getaffinity(0)
cpu_sets = []
for spec in sys.argv[7].split():
    if spec == "all":
        cpu_sets.append(("all", []))
        continue
    want = {int(c) for c in spec.split(",")}
    if not shutil.which("taskset") or not want <= allowed:
        print(f"(CPUs {spec} left out: {'not all of them usable here' if shutil.which('taskset') else 'no taskset'})")
        continue
    cpu_sets.append((spec, ["taskset", "-c", spec]))

def run(argv, cwd):
    # /usr/bin/time reports the peak memory of the program alone (a child of
    # this Python would count the interpreter it was forked from).
    rss_file = os.path.join(work, ".rss")
    t = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, cwd=cwd,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    dt = time.perf_counter() - t
    if status != 0:
        sys.exit(f"bench/plindo.sh: {argv} failed with status {status}")
    with open(rss_file) as f:
        return dt, int(f.read().split()[-1]) / 1024.0  # KiB -> MiB

def measure(cls):
    name = cls + ".txt"
    src = os.path.join(work, name)
    subprocess.check_call([gen, cls, str(size_mb), src])
    size = os.path.getsize(src)
    out = os.path.join(work, cls + ".kvo")
    copy = os.path.join(work, cls + ".copy")
    mb = size / 1e6
    ok = True
    for spec, prefix in cpu_sets:
        times = {"plindo": [], "cp": []}
        rss = {"plindo": 0.0, "cp": 0.0}
        for k in range(runs + 1):  # the first round warms the page cache and is not counted
            for prog, argv in (("plindo", [exe, name]), ("cp", ["cp", name, copy])):
                for f in (out, copy):
                    if os.path.exists(f): os.unlink(f)
                dt, mem = run(prefix + argv, work)
                rss[prog] = max(rss[prog], mem)
                if k: times[prog].append(dt)
        tp, tc = statistics.median(times["plindo"]), statistics.median(times["cp"])
        rp, rc = mb / tp, mb / tc
        goal = min(1000.0, rc / 2)
        met = rp >= goal and rss["plindo"] < 8
        ok = ok and met
        print(f"{cls:>10} CPUs {spec:>4}: {mb:.0f} MB, median of {runs}: plindo {tp:6.3f} s {rp:6.0f} MB/s "
              f"{rss['plindo']:4.1f} MiB | cp {tc:6.3f} s {rc:6.0f} MB/s | ratio {tp / tc:4.2f}x | "
              f"goal {goal:.0f} MB/s, < 8 MiB: {'met' if met else 'MISSED'}", flush=True)
    for f in (src, out, copy):
        if os.path.exists(f): os.unlink(f)
    return ok

print(f"== plindo ({exe}) in {work}, {os.cpu_count()} CPUs ({len(allowed)} usable), load {os.getloadavg()[0]:.1f}")
ok = True
for cls in classes:
    ok = measure(cls) and ok
sys.exit(0 if ok else 1)
PY
