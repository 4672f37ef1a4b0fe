# complete.bash - for the tests of the bash completions: what a TAB at the
# end of a command line offers, worked out by bash-completion and the
# program's completion function as in an interactive shell.
#
#   . platform/testing/complete.bash
#   . beacon/dist/trabinex.bash
#   offered "trabinex --ptt serial:"   # the whole words, one a line, sorted
#   expect "trabinex --audio " none required

. /usr/share/bash-completion/bash_completion || exit 1

failures=0
nospace=0  # the last completion asked for no space after its word

# Outside a TAB, compopt refuses to run: its wish is noted instead.
compopt() {
  [[ $* == *"-o nospace"* ]] && nospace=1
  return 0
}

#  comp_split LINE - COMP_WORDS as bash splits LINE: at blanks, and at the
#  characters of COMP_WORDBREAKS, a run of which is a word of its own; a
#  backslash keeps the next character in the word
comp_split() {
  local line=$1 word="" i c breaks=$COMP_WORDBREAKS in_breaks=0
  breaks=${breaks//[[:space:]]/}
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == '\' ]]; then
      word+=$c${line:i+1:1}
      ((i++))
      in_breaks=0
    elif [[ $c == [[:space:]] ]]; then
      [[ -n $word ]] && COMP_WORDS+=("$word")
      word="" in_breaks=0
    elif [[ $breaks == *"$c"* ]]; then
      if ((!in_breaks)); then
        [[ -n $word ]] && COMP_WORDS+=("$word")
        word=""
      fi
      word+=$c in_breaks=1
    else
      if ((in_breaks)); then
        COMP_WORDS+=("$word")
        word=""
      fi
      word+=$c in_breaks=0
    fi
  done
  COMP_WORDS+=("$word")  # the word the TAB completes, maybe empty
}

#  complete_at LINE - COMPREPLY (and nospace) as a TAB at the end of LINE leaves them
complete_at() {
  local line=$1 func
  comp_split "$line"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_TYPE=9 COMP_KEY=9
  COMPREPLY=()
  nospace=0
  func=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

#  offered LINE - the whole words a TAB at the end of LINE offers, sorted
offered() {
  local line=$1
  complete_at "$line"
  # readline replaces only the part after the last word break: put the
  # shell word's beginning back in front.
  local breaks=${COMP_WORDBREAKS//[[:space:]]/} r
  local shell_word=${line##*[[:space:]]}
  local before=${shell_word%"${shell_word##*["$breaks"]}"}
  for r in "${COMPREPLY[@]}"; do printf '%s\n' "$before$r"; done | sort
}

#  expect LINE WORD... - a TAB after LINE offers exactly these words
expect() {
  local line=$1 got want
  shift
  got=$(offered "$line")
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  if [[ $got != "$want" ]]; then
    printf 'FAIL: "%s" + TAB\n  offered: %s\n  wanted:  %s\n' "$line" "$(echo $got)" "$(echo $want)"
    ((failures++))
  fi
}

#  expect_some LINE WORD... - a TAB after LINE offers at least these words
expect_some() {
  local line=$1 got w
  shift
  got=$(offered "$line")
  for w; do
    if ! grep -qxF -- "$w" <<<"$got"; then
      printf 'FAIL: "%s" + TAB does not offer "%s"; offered: %s\n' "$line" "$w" "$(echo $got)"
      ((failures++))
    fi
  done
}

#  finish - the test's status
finish() {
  ((failures == 0)) && echo "all completions as expected"
  exit $((failures != 0))
}
