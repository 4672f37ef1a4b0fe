#!/usr/bin/env bash
# Runs every benchmark of a build, one after another: any executable named
# *_bench under the build directory (build/release unless CW_BUILD_DIR says
# otherwise), then every script bench/*.sh beside this one, which times whole
# runs of a program. A subsystem adds its benchmark by building a *_bench
# target when CW_BENCHMARKS is on, or by adding a script here.
#
# A full run (no arguments) writes docs/performance.md from what the
# benchmarks printed, with the machine, the date and the load (through
# bench/performance.py); the page takes its name only once it is complete.
# Arguments go to every program and make the run partial, so the page is
# then left as it is, e.g.
#   bench/run.sh --benchmark_filter=Render
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}

mapfile -t programs < <(find "$build" -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
mapfile -t scripts < <(find bench -maxdepth 1 -type f -name '*.sh' ! -name run.sh | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "bench/run.sh: no benchmark programs in $build (build it with CW_BENCHMARKS=ON: make build)" >&2
  exit 1
fi
# The outputs are kept in CW_BENCH_LOGS when it names a directory (to write
# the page again with bench/performance.py), else in a temporary one.
if [ -n "${CW_BENCH_LOGS:-}" ]; then
  logs=$CW_BENCH_LOGS
  mkdir -p "$logs"
  rm -f "$logs"/[0-9][0-9]-*.txt "$logs/run.env"  # an earlier run's
else
  logs=$(mktemp -d "${TMPDIR:-/tmp}/bench-run.XXXXXX")
  trap 'rm -rf "$logs"' EXIT
fi
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
{
  echo "start=$(date -u '+%Y-%m-%d %H:%M')"
  echo "load_start=$(loadavg)"
  echo "build=$build"
  commit=$(git rev-parse --short HEAD 2>/dev/null || echo '?')
  git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
  echo "commit=$commit"
} >"$logs/run.env"

export CW_BUILD_DIR="$build"
status=0
n=0
# Each benchmark's output (both streams) is shown and kept for the page.
bench() {
  local name=$1
  shift
  n=$((n + 1))
  echo "== $name"
  "$@" 2>&1 | tee "$logs/$(printf '%02d' $n)-$name.txt" || status=1
}
for p in "${programs[@]}"; do
  bench "$(basename "$p")" "$p" "$@"
done
for s in "${scripts[@]}"; do
  bench "$(basename "$s")" bash "$s"
done

if [ $# -eq 0 ]; then
  {
    echo "end=$(date -u '+%Y-%m-%d %H:%M')"
    echo "load_end=$(loadavg)"
    echo "status=$status"
  } >>"$logs/run.env"
  page=docs/performance.md
  mkdir -p docs
  python3 bench/performance.py "$logs" >"$page.part"
  mv "$page.part" "$page"
  echo "bench/run.sh: wrote $page"
else
  echo "bench/run.sh: a run with arguments is partial; docs/performance.md left as it is"
fi
exit $status
