# bash completion for trabinex
#
# The options are those `trabinex --help` lists. A value is completed by the
# name the help gives it: FILE completes file names, a number (N, MS, HZ,
# SECONDS) nothing; _trabinex_value knows the values of the others. A new
# option thus completes as its help says; one with values of its own gets a
# line in _trabinex_value.

# Where device nodes are looked for.
_trabinex_dev=${_trabinex_dev:-/dev}

# _trabinex_offer WORD... - those words that begin with $cur
_trabinex_offer() {
  local w
  for w; do [[ -n $w && $w == "$cur"* ]] && COMPREPLY+=("$w"); done
}

# _trabinex_devices PREFIX SUFFIX PATTERN... - the device nodes there, each
# as PREFIX/dev/NODE SUFFIX
_trabinex_devices() {
  local prefix=$1 suffix=$2 pattern dev
  shift 2
  for pattern; do
    for dev in "$_trabinex_dev"/$pattern; do
      [[ -e $dev ]] && _trabinex_offer "$prefix$dev$suffix"
    done
  done
}

_trabinex_serial_ports() { _trabinex_devices "$1" "$2" 'ttyS[0-9]*' 'ttyUSB*' 'ttyACM*' 'serial/by-id/*'; }

# _trabinex_line KIND... - a --ptt or --key value, part by part:
# serial:DEVICE:RTS|DTR[:inverted], gpio:CHIP:LINE[:active-low],
# hamlib:MODEL:DEVICE[:BAUD], rigctld[:HOST[:PORT]], cm108:DEVICE
_trabinex_line() {
  local kind=${cur%%:*} rest=${cur#*:} parts
  if [[ $cur != *:* ]]; then
    local k
    for k; do
      [[ $k == rigctld ]] && _trabinex_offer rigctld rigctld: || _trabinex_offer "$k:"
    done
    return
  fi
  [[ " $* " == *" $kind "* ]] || return
  IFS=: read -ra parts <<<"$rest:"  # the parts after the kind, the one being typed last
  local n=${#parts[@]} head=${cur%:*}:
  case $kind:$n in
    serial:1) _trabinex_serial_ports serial: : ;;
    serial:2) _trabinex_offer "${head}RTS" "${head}DTR" ;;
    serial:3) _trabinex_offer "${head}inverted" ;;
    gpio:1)
      local chip
      for chip in "$_trabinex_dev"/gpiochip*; do
        [[ -e $chip ]] && _trabinex_offer "gpio:${chip##*/}:"
      done
      ;;
    gpio:3) _trabinex_offer "${head}active-low" ;;
    hamlib:1)
      # The model numbers this Hamlib knows, as rigctl -l lists them.
      local models
      models=$(rigctl -l 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print "hamlib:" $1 ":" }')
      _trabinex_offer $models
      ;;
    hamlib:2) _trabinex_serial_ports "$head" "" ;;
    hamlib:3) _trabinex_offer "$head"{1200,2400,4800,9600,19200,38400,57600,115200} ;;
    rigctld:1) _trabinex_offer rigctld:localhost: ;;
    rigctld:2) _trabinex_offer "${head}4532" ;;
    cm108:1) _trabinex_devices cm108: "" 'hidraw*' ;;
  esac
}

# _trabinex_given OPTION - the values of OPTION on the line so far
_trabinex_given() {
  local i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      "$1") echo "${words[i + 1]}" ;;
      "$1"=*) echo "${words[i]#*=}" ;;
    esac
  done
}

# _trabinex_value COMMAND OPTION - the values of OPTION; 1 when it has no
# values of its own here
_trabinex_value() {
  case $2 in
    --chip)
      # A list: one more port after the commas typed.
      local head=${cur%"${cur##*,}"} p
      for p in 388 220 240 none; do
        [[ ,$head == *",$p,"* ]] && continue
        [[ $p == none && -n $head ]] && continue
        _trabinex_offer "$head$p"
      done
      ;;
    --ports) _trabinex_offer simulated direct ;;
    --audio) _trabinex_offer none required ;;
    --audio-device)
      # The names as --list-audio-devices gives them, quoted for the shell.
      local name typed
      typed=$(dequote "$cur")
      while IFS= read -r name; do
        [[ -n $name && $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
      done < <(timeout 5 "$1" --list-audio-devices 2>/dev/null)
      ;;
    --address)
      # A simulated chip's port, or with --ports direct one the probe tries.
      local chips
      if [[ $(_trabinex_given --ports) == *direct* ]]; then
        chips="388 $(printf '%X ' $(seq 512 2 624))"
      else
        chips=$(_trabinex_given --chip | tr ',' ' ')
        chips=${chips//none/}
        [[ -n ${chips// /} ]] || chips=388
      fi
      _trabinex_offer $chips
      ;;
    --rate)
      case $(_trabinex_given --render; _trabinex_given --record) in
        *.[oO][pP][uU][sS]*) _trabinex_offer 8000 12000 16000 24000 48000 ;;
        *.[mM][pP]3*) _trabinex_offer 8000 11025 12000 16000 22050 24000 32000 44100 48000 ;;
        *) _trabinex_offer 8000 11025 16000 22050 44100 48000 96000 ;;
      esac
      ;;
    --record | --render) _filedir '@(wav|flac|ogg|opus|mp3)' ;;
    --config) _filedir cfg ;;
    --every) _trabinex_offer 1m 5m 10m 15m 30m 1h ;;
    # The keyer: the speeds, QRSS dots and shifts that beacons use.
    --wpm | --farnsworth) _trabinex_offer 5 8 10 12 15 18 20 22 25 30 40 60 ;;
    --slow) _trabinex_offer 1 3 6 10 30 60 120 ;;
    --dfcw | --fsk) _trabinex_offer 2 3 4.5 5 10 ;;
    # Senders a keyer for loggers hears besides loopback: the private blocks.
    --allow) _trabinex_offer 192.168.0.0/16 10.0.0.0/8 172.16.0.0/12 fd00::/8 ;;
    --ptt) _trabinex_line serial gpio hamlib rigctld cm108 ;;
    --key) _trabinex_line serial gpio ;;
    *) return 1 ;;
  esac
}

_trabinex() {
  local cur prev words cword split
  _init_completion -s -n : || return

  # What each option's value is called in the help ("" for none): the
  # options begin their lines, a value's name follows after one space.
  local -A metavar
  local line
  while IFS= read -r line; do
    [[ $line =~ ^\ {2,6}(-[a-zA-Z],\ )?(--[a-z0-9-]+)(\ ([A-Z]+)(\ |$))? ]] &&
      metavar[${BASH_REMATCH[2]}]=${BASH_REMATCH[4]}
  done < <(LC_ALL=C "$1" --help 2>/dev/null)

  if [[ $prev == --* && -n ${metavar[$prev]-} ]]; then
    if ! _trabinex_value "$1" "$prev"; then
      [[ ${metavar[$prev]} == FILE ]] && _filedir
    fi
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace
    __ltrim_colon_completions "$cur"
    return
  fi
  $split && return

  # No arguments besides the options; --help, --version and
  # --list-audio-devices go alone.
  local w
  for w in "${words[@]:1:cword-1}"; do
    [[ $w == @(-h|--help|--version|--list-audio-devices) ]] && return
  done
  if [[ -z $cur || $cur == -* ]]; then
    local option
    for option in "${!metavar[@]}"; do
      ((cword > 1)) && [[ $option == @(--help|--version|--list-audio-devices) ]] && continue
      _trabinex_offer "$option"
    done
  fi
}
complete -F _trabinex trabinex
