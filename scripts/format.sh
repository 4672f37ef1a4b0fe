#!/usr/bin/env bash
# The C and C++ sources in the house style (.clang-format at the top):
#   scripts/format.sh          reformats them in place
#   scripts/format.sh --check  changes nothing; lists what differs, fails if anything does
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.c' '*.h' '*.cpp')
else  # an unpacked source tree without its history
  mapfile -t files < <(find beacon calculator converter platform bench -name '*.c' -o -name '*.h' -o -name '*.cpp')
fi
if [ "${1:-}" = "--check" ]; then
  exec clang-format --dry-run --Werror "${files[@]}"
fi
exec clang-format -i "${files[@]}"
