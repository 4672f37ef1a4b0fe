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
# with ebook2cw is at its defaults (25 WpM, 11025 Hz, 16 kbps MP3; the
# example configuration it installs on its first run, in a fresh HOME here,
# sets 700 Hz), and again at trabinex's speed (-w 10) for sound of about the
# same length; the ratio is taken per hour of sound.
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
e2cw = []
for label, extra, out in (("ebook2cw defaults (MP3)", [], "Chapter0000.mp3"),
                          ("ebook2cw -O (Ogg Vorbis)", ["-O"], "Chapter0000.ogg"),
                          ("ebook2cw -w 10 (MP3)", ["-w", "10"], "Chapter0000.mp3"),
                          ("ebook2cw -w 10 -O (Ogg Vorbis)", ["-w", "10", "-O"], "Chapter0000.ogg")):
    e2cw.append(measure(label, ["ebook2cw"] + extra + ["text.txt"], os.path.join(work, out), work, env))

print(f"{passes} passes of the sample text; medians of {runs} runs; CPU = user + system of one process")
print(f"{'':36} {'rate Hz':>8} {'sound s':>8} {'file MB':>8} {'CPU s':>7} {'wall s':>7} {'x real time':>12} {'CPU s/h':>8}")
for r in rows + e2cw:
    print(f"{r['label']:36} {r['rate']:8d} {r['sound']:8.1f} {r['mb']:8.2f} {r['cpu']:7.3f} {r['wall']:7.3f} "
          f"{r['sound'] / r['cpu']:12.0f} {3600 * r['cpu'] / r['sound']:8.2f}")

def per_hour(r):
    return r["cpu"] / r["sound"]

by = {r["label"]: r for r in rows + e2cw}
status = 0
for label, goal in (("trabinex .wav", 1000), ("trabinex .flac", 600)):
    x = by[label]["sound"] / by[label]["cpu"]
    ok = x >= goal
    status |= not ok
    print(f"goal {label}: at least {goal}x real time: {x:.0f}x {'met' if ok else 'MISSED'}")
for ours, theirs in (("trabinex .mp3 --rate 11025", "ebook2cw defaults (MP3)"),
                     ("trabinex .mp3 --rate 11025", "ebook2cw -w 10 (MP3)"),
                     ("trabinex .ogg --rate 11025", "ebook2cw -O (Ogg Vorbis)"),
                     ("trabinex .flac", "ebook2cw -O (Ogg Vorbis)"),
                     ("trabinex .flac", "ebook2cw defaults (MP3)")):
    print(f"CPU per hour of sound, {ours} / {theirs}: {per_hour(by[ours]) / per_hour(by[theirs]):.2f}")
sys.exit(status)
PY
