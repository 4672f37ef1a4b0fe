#!/usr/bin/env bash
# Runs every benchmark program of a build, one after another: any executable
# named *_bench under the build directory (build/release unless CW_BUILD_DIR
# says otherwise). A subsystem adds its benchmark by building a *_bench target
# when CW_BENCHMARKS is on. Arguments go to every program, e.g.
#   bench/run.sh --benchmark_filter=Render
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CW_BUILD_DIR:-build/release}

mapfile -t programs < <(find "$build" -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "bench/run.sh: no benchmark programs in $build (build it with CW_BENCHMARKS=ON: make build)" >&2
  exit 1
fi
for p in "${programs[@]}"; do
  echo "== ${p#"$build"/}"
  "$p" "$@"
done
