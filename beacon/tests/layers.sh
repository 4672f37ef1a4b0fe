#!/bin/sh
# layers.sh SOURCE_DIR - the beacon's includes run one way: the sessions
# (app, options, the run plan) over the DOS flow (trabinex) and the schedule,
# those over the keyer, the keyer over the platform. A file that includes a
# header of a layer above its own fails the build's tests.
set -eu
cd "$1"
fail=0
# FILE  ALLOWED (the project headers it may include; anything in <> is free)
check_only() {
  file=$1
  shift
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    ok=0
    for a in "$@"; do [ "$inc" = "$a" ] && ok=1; done
    if [ $ok -eq 0 ]; then
      echo "$file includes \"$inc\", which it may not (it may: $*)"
      fail=1
    fi
  done
}
# FILE  FORBIDDEN (project headers above it)
check_not() {
  file=$1
  shift
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    for f in "$@"; do
      if [ "$inc" = "$f" ]; then
        echo "$file includes \"$inc\": a layer above it"
        fail=1
      fi
    done
  done
}
SESSIONS="app.h options.h run_plan.h runner.h service.h on_air.h"
for f in keyer.h keyer.cpp; do check_only "$f" keyer.h ports.h opl2_regs.h; done
for f in schedule.h schedule.cpp; do check_not "$f" trabinex.h $SESSIONS; done
for f in trabinex.h trabinex.cpp ausl.cpp; do check_not "$f" schedule.h $SESSIONS; done
for f in run_plan.h run_plan.cpp options.h options.cpp; do check_not "$f" app.h; done
# Only the keyer writes the FM chip's key register, F-number and voice: no
# other file of the beacon names those registers.
for f in $(grep -rlE 'REG_KEY_BLOCK|REG_FNUM_(LOW|HIGH)|REG_OP_[A-Z]+' --include='*.h' --include='*.cpp' . | sort); do
  case "$f" in
    ./keyer.h | ./keyer.cpp) ;;
    *)
      echo "$f names an FM register of the voice: only the keyer writes them"
      fail=1
      ;;
  esac
done
[ $fail -eq 0 ] && echo "layers: the includes run one way"
exit $fail
