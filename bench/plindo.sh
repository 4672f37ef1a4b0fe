#!/usr/bin/env bash
# plindo.sh - plindo's speed and memory on a generated German text of 200 MB,
# timed as whole runs against cp of the same file, side by side in one run.
# Medians of several runs; the peak resident memory of each program.
#
#   bench/plindo.sh              # 200 MB, 5 runs each, in $TMPDIR (or /tmp)
#   PLINDO_BENCH_MB=50 PLINDO_BENCH_RUNS=3 bench/plindo.sh
#
# Goal: at least 400 MB/s, or within 4x of cp, whichever is slower; peak
# memory under 8 MB. The texts are generated into a temporary directory and
# deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}
exe="$build/converter/plindo"
if [ ! -x "$exe" ]; then
  echo "bench/plindo.sh: $exe missing (make build first)" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/plindo-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

python3 - "$(realpath "$exe")" "$dir" "${PLINDO_BENCH_MB:-200}" "${PLINDO_BENCH_RUNS:-5}" <<'PY'
import os, random, statistics, subprocess, sys, time

exe, work, size_mb, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
size = size_mb * 1000 * 1000

# A mixed German text: words with umlauts and ß, capitals, numbers, signs,
# quotes and brackets, hyphens inside words and at line ends, runs of blanks,
# repeated letters, CR LF line ends.
rnd = random.Random(73)
# The most frequent German words, with the umlauts and the ß they bring,
# and the words of a radio amateur's texts.
words = ("der die und in den von zu das mit sich des auf f\u00fcr ist im dem nicht ein Die eine "
         "als auch es an werden aus er hat da\u00df sie nach wird bei einer Der um am sind noch wie "
         "einem \u00fcber einen Das so zum war haben nur oder aber vor zur bis mehr durch man sein "
         "wurde sei In k\u00f6nnen dann unter gegen schon wenn ihre k\u00f6nnte m\u00fcssen "
         "w\u00e4hrend Stra\u00dfe gr\u00f6\u00dfer Gr\u00fc\u00dfe sp\u00e4ter h\u00f6ren "
         "Funkamateur Morsezeichen Antenne Frequenz Empf\u00e4nger Sender Bake Rufzeichen Leistung "
         "Ger\u00e4t Kurzwelle Verst\u00e4rker Schaltung Widerstand Kondensator Bandbreite "
         "73 55 QRP CQ DL").split()
# Between words: mostly a space, as in prose; now and then a sign.
signs = [" "] * 40 + [", "] * 4 + [". "] * 3 + ["; ", "! ", "? ", " - ", ": ", " (", ") ", " \"", "\" ", "  "]
def line():
    parts, n = [], 0
    while n < 70:
        w = rnd.choice(words)
        r = rnd.random()
        if r < 0.05: w = str(rnd.randint(1, 100000))
        elif r < 0.08: w = w + "-" + rnd.choice(words)
        elif r < 0.10: w = w.upper()
        elif r < 0.11: w = w + w[-1] * 3
        parts.append(w)
        parts.append(rnd.choice(signs))
        n += len(w) + 2
    text = "".join(parts).rstrip()
    if rnd.random() < 0.05: text += "-"
    return text + "\r\n"
block = "".join(line() for _ in range(40000))  # about 3 MB, then repeated

def make(name, encoding):
    path = os.path.join(work, name)
    data = block.encode(encoding)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(data[:left])
            left -= len(data)
    return path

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

def measure(name, encoding):
    src = make(name, encoding)
    base = os.path.splitext(name)[0]
    out = os.path.join(work, base + ".kvo")
    copy = os.path.join(work, base + ".copy")
    times = {"plindo": [], "cp": []}
    rss = {"plindo": 0.0, "cp": 0.0}
    for k in range(runs + 1):  # the first round warms the page cache and is not counted
        for prog, argv in (("plindo", [exe, name]), ("cp", ["cp", name, copy])):
            for f in (out, copy):
                if os.path.exists(f): os.unlink(f)
            dt, mem = run(argv, work)
            rss[prog] = max(rss[prog], mem)
            if k: times[prog].append(dt)
    mb = size / 1e6
    tp, tc = statistics.median(times["plindo"]), statistics.median(times["cp"])
    rp, rc = mb / tp, mb / tc
    goal = min(400.0, rc / 4)
    ok = rp >= goal and rss["plindo"] < 8
    print(f"{encoding:>6} input, {size_mb} MB, median of {runs}:")
    print(f"         plindo {tp:7.3f} s  {rp:7.0f} MB/s  peak RSS {rss['plindo']:5.1f} MiB")
    print(f"         cp     {tc:7.3f} s  {rc:7.0f} MB/s  peak RSS {rss['cp']:5.1f} MiB")
    print(f"         plindo takes {tp / tc:.1f}x the time of cp; goal {goal:.0f} MB/s and < 8 MiB: "
          f"{'met' if ok else 'MISSED'}")
    for f in (src, out, copy):
        if os.path.exists(f): os.unlink(f)
    return ok

print(f"== plindo ({exe}) in {work}")
ok = measure("text437.txt", "cp437")
ok = measure("textutf8.txt", "utf-8") and ok
sys.exit(0 if ok else 1)
PY
