#!/usr/bin/env bash
# The tone through a sound server on a machine with every core busy: runs the
# sound-server test (PulseE2e, which plays a one-second tone through a private
# PulseAudio and measures its recording) again and again with one busy
# process per core, and sums up its gaps, pitch and length. Every run must
# pass; the busy processes are started here and stopped by their pids.
#
#   bench/sound_loaded.sh [RUNS]    (default 30; CW_BUILD_DIR as for bench/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}
runs=${1:-30}
test_bin="$build/platform/sound/sound_tests"
if [ ! -x "$test_bin" ]; then
  echo "sound_loaded.sh: $test_bin is missing (make build)" >&2
  exit 1
fi
if ! command -v pulseaudio >/dev/null; then
  echo "sound_loaded.sh: pulseaudio is not installed: nothing to measure"
  exit 0
fi

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do
    if [ "$pid" -gt 0 ]; then kill "$pid" 2>/dev/null || true; fi
  done
  for pid in "${busy[@]}"; do
    if [ "$pid" -gt 0 ]; then wait "$pid" 2>/dev/null || true; fi
  done
  busy=()
}
trap stop_busy EXIT
cores=$(nproc)
for ((c = 0; c < cores; c++)); do
  yes >/dev/null &
  busy+=("$!")
done

echo "the tone through a sound server, $runs runs with $cores busy processes (one per core)"
passed=0
lines=()
for ((n = 1; n <= runs; n++)); do
  out=$("$test_bin" --gtest_filter='PulseE2e.ToneThroughASoundServerHasItsPitchAndLengthWithoutGaps' 2>&1) || true
  line=$(grep -m1 '^tone through the server' <<<"$out" || true)
  if grep -q '^\[  PASSED  \] 1 test' <<<"$out"; then
    passed=$((passed + 1))
    verdict=pass
  elif grep -q '^\[  SKIPPED \]' <<<"$out"; then
    verdict=skipped
  else
    verdict=FAIL
  fi
  printf '  %2d %-7s %s\n' "$n" "$verdict" "${line#tone through the server: }"
  [ -n "$line" ] && lines+=("$line")
done
stop_busy

# "tone through the server: 799.56 Hz, 1004.5 ms long, peak 8204, longest gap 0.08 ms, ..."
if [ ${#lines[@]} -gt 0 ]; then
  printf '%s\n' "${lines[@]}" | awk '
    { hz = $5; len = $7; gap = $14
      if (NR == 1 || hz < hzmin) hzmin = hz; if (NR == 1 || hz > hzmax) hzmax = hz
      if (NR == 1 || len < lmin) lmin = len; if (NR == 1 || len > lmax) lmax = len
      if (gap > gmax) gmax = gap }
    END { printf "  pitch %.2f-%.2f Hz, length %.1f-%.1f ms, longest gap %.2f ms\n", hzmin, hzmax, lmin, lmax, gmax }'
fi
echo "  $passed/$runs passed"
[ "$passed" -eq "$runs" ]
