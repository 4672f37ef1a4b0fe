#!/bin/sh
# check_man.sh PROGRAM MANPAGE [OPTION...] - the man page formats without a
# warning, and every option that PROGRAM --help names (--long, -x) appears in
# it, as do the OPTIONs given (those a program takes but its help screen does
# not name).
set -eu
prog=$1
page=$2
shift 2
fail=0
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || true
if [ -n "$warnings" ]; then
  echo "$page: man --warnings:"
  echo "$warnings"
  fail=1
fi
text=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | col -b)
# The options the help names: words starting with one or two dashes.
options=$("$prog" --help </dev/null 2>&1 | grep -oE '(^|[ ,[])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,[]//' | sort -u)
options="$options $*"
[ -n "$(echo $options)" ] || { echo "$prog --help names no options"; exit 1; }
for o in $options; do
  if ! printf '%s\n' "$text" | grep -qF -e "$o"; then
    echo "$page: the option $o of $prog --help is not in the man page"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "$page: clean, $(echo $options | wc -w) options of --help all documented"
exit $fail
