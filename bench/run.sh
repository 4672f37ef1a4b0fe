#!/usr/bin/env bash
# Runs every benchmark of a build, one after another: any executable named
# *_bench under the build directory (build/release unless CW_BUILD_DIR says
# otherwise), then every script bench/*.sh beside this one, which times whole
# runs of a program. A subsystem adds its benchmark by building a *_bench
# target when CW_BENCHMARKS is on, or by adding a script here. Arguments go to
# every program, e.g.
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
status=0
for p in "${programs[@]}"; do
  echo "== ${p#"$build"/}"
  "$p" "$@" || status=1
done
for s in "${scripts[@]}"; do
  echo "== $s"
  CW_BUILD_DIR="$build" bash "$s" || status=1
done
exit $status
