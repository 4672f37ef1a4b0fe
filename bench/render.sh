#!/usr/bin/env bash
# render.sh - trabinex --render in every file format it writes, against
# ebook2cw (the Debian package, installed here when missing) on the same
# text: CPU time of one core (user + system), as medians of several runs, and
# how many times faster than real time that is.
#
#   bench/render.sh                      # 20 passes of the sample text, 5 runs each
#   RENDER_BENCH_PASSES=92 RENDER_BENCH_RUNS=3 bench/render.sh   # about an hour of sound
#
# Goals: WAV at least 1000x real time, FLAC at least 600x. The comparison
# with ebook2cw is on the same text at trabinex's speed and pitch (-w 10
# -e 10 -f 800: about 10 WpM, 800 Hz) into the same format at the same rate:
# MP3 at 11025 Hz and at 48000 Hz, its bit rate the one nearest to the
# average trabinex's MP3 turned out to have, and Ogg Vorbis at 11025 Hz. The
# ratios are taken per hour of sound (the two key slightly differently, so
# the lengths differ by a few per cent).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}
exe="$build/beacon/trabinex"
reader="$build/beacon/morse_read"
for f in "$exe" "$reader"; do
  if [ ! -x "$f" ]; then
    echo "bench/render.sh: $f missing (make build first)" >&2
    exit 1
  fi
done
if ! command -v ebook2cw >/dev/null; then
  echo "bench/render.sh: installing ebook2cw for the comparison" >&2
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y ebook2cw >/dev/null; else sudo apt-get install -y ebook2cw >/dev/null; fi
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/render-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

python3 - "$(realpath "$exe")" "$(realpath "$reader")" "$(realpath beacon/trabinex.cfg)" "$dir" \
  "${RENDER_BENCH_PASSES:-20}" "${RENDER_BENCH_RUNS:-5}" <<'PY'
import os, re, statistics, subprocess, sys, time

exe, reader, cfg, work, passes, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])

def cpu_run(argv, cwd, env=None):
    # CPU of the program alone, from its own resource usage.
    t = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench/render.sh: {argv} failed: {err}")
    return ru.ru_utime + ru.ru_stime, wall

def sound_seconds(path):
    out = subprocess.run([reader, path], capture_output=True, text=True).stdout
    m = re.search(r": ([0-9.]+) s at ([0-9]+) Hz", out)
    if not m:
        sys.exit(f"bench/render.sh: cannot read {path}: {out}")
    return float(m.group(1)), int(m.group(2))

def measure(label, argv, out, cwd, env=None):
    cpu, wall = [], []
    for k in range(runs + 1):  # the first run warms the caches and is not counted
        if os.path.exists(out):
            os.unlink(out)
        c, w = cpu_run(argv, cwd, env)
        if k:
            cpu.append(c)
            wall.append(w)
    secs, rate = sound_seconds(out)
    return {"label": label, "cpu": statistics.median(cpu), "wall": statistics.median(wall), "sound": secs,
            "rate": rate, "mb": os.path.getsize(out) / 1e6}

# The sample beacon text, as trabinex keys it, passes times over.
text = open(cfg, encoding="latin-1").read().split("TX=", 1)[1].split("*", 1)[0]
with open(os.path.join(work, "text.txt"), "w") as f:
    f.write(text * passes + "\n")

rows = []
for name, rate in (("wav", 0), ("flac", 0), ("ogg", 0), ("opus", 0), ("mp3", 0), ("mp3", 11025), ("ogg", 11025)):
    out = os.path.join(work, f"render.{name}")
    argv = [exe, "--config", cfg, "--address", "388", "--repeat", str(passes), "--render", out]
    if rate:
        argv += ["--rate", str(rate)]
    rows.append(measure(f"trabinex .{name}" + (f" --rate {rate}" if rate else ""), argv, out, work))

home = os.path.join(work, "home")
os.makedirs(home)
env = dict(os.environ, HOME=home)
by = {r["label"]: r for r in rows}

def kbps(r):
    return 8 * r["mb"] * 1e3 / r["sound"]

def nearest_mp3_rate(kb, rate):
    # The bit rates an MP3 at this sample rate can have (MPEG 1 from 32000 Hz,
    # else MPEG 2 and 2.5).
    rates = ([32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] if rate >= 32000 else
             [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160])
    return min(rates, key=lambda b: abs(b - kb))

same = ["-w", "10", "-e", "10", "-f", "800"]  # trabinex's speed and pitch
pairs = []
for ours, rate, fmt in (("trabinex .mp3 --rate 11025", 11025, "mp3"), ("trabinex .mp3", 48000, "mp3"),
                        ("trabinex .ogg --rate 11025", 11025, "ogg")):
    if fmt == "mp3":
        b = nearest_mp3_rate(kbps(by[ours]), rate)
        label, extra = f"ebook2cw MP3 {rate} Hz {b} kbps", ["-s", str(rate), "-b", str(b)]
    else:
        label, extra = f"ebook2cw Ogg Vorbis {rate} Hz", ["-O", "-s", str(rate)]
    r = measure(label, ["ebook2cw"] + same + extra + ["-o", "e2cw", "text.txt"],
                os.path.join(work, f"e2cw0000.{fmt}"), work, env)
    rows.append(r)
    by[label] = r
    pairs.append((ours, label))

print(f"{passes} passes of the sample text; medians of {runs} runs; CPU = user + system of one process")
print(f"{'':36} {'rate Hz':>8} {'sound s':>8} {'file MB':>8} {'kbit/s':>7} {'CPU s':>7} {'wall s':>7} "
      f"{'x real time':>12} {'CPU s/h':>8}")
for r in rows:
    print(f"{r['label']:36} {r['rate']:8d} {r['sound']:8.1f} {r['mb']:8.2f} {kbps(r):7.1f} {r['cpu']:7.3f} "
          f"{r['wall']:7.3f} {r['sound'] / r['cpu']:12.0f} {3600 * r['cpu'] / r['sound']:8.2f}")

def per_hour(r):
    return r["cpu"] / r["sound"]

status = 0
for label, goal in (("trabinex .wav", 1000), ("trabinex .flac", 600)):
    x = by[label]["sound"] / by[label]["cpu"]
    ok = x >= goal
    status |= not ok
    print(f"goal {label}: at least {goal}x real time: {x:.0f}x {'met' if ok else 'MISSED'}")
print("same text, about the same speed (10 WpM) and pitch, same format and rate:")
for ours, theirs in pairs:
    print(f"CPU per hour of sound, {ours} / {theirs}: {per_hour(by[ours]) / per_hour(by[theirs]):.2f}")
sys.exit(status)
PY
