#!/usr/bin/env bash
# completion_test.sh TRABINEX COMPLETION - trabinex's bash completion offers
# every option and the values each takes, with bash-completion as it runs in
# a shell. A trabinex on PATH stands in front of the built one and lists two
# sound devices; device nodes are looked for in a directory of the test's.
set -u
trabinex=$(realpath "$1") completion=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../platform/testing/complete.bash"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/dev/serial/by-id" "$work/files/sub"
cat >"$work/bin/trabinex" <<EOF
#!/bin/sh
[ "\$1" = --list-audio-devices ] && printf 'USB Audio Device\nBuilt-in Audio Analog Stereo\n' && exit 0
exec "$trabinex" "\$@"
EOF
chmod +x "$work/bin/trabinex"
PATH=$work/bin:$PATH
dev=$work/dev
for node in ttyS0 ttyUSB0 ttyACM1 hidraw2 gpiochip0 serial/by-id/usb-FTDI_FT232R-if00; do : >"$dev/$node"; done
_trabinex_dev=$dev
. "$completion"
cd "$work/files"
: >a.wav
: >b.cfg
: >notes.txt

# The options, from the help; those that stand alone only on their own.
expect_some "trabinex --" --address --audio --audio-device --chip --config --every --help --key \
  --list-audio-devices --ptt --ptt-log --rate --record --render --repeat --version
expect "trabinex --au" --audio --audio-device
expect "trabinex " $(offered "trabinex --")
expect "trabinex --address 388 --v"
expect "trabinex --address 388 --l" --listen  # not --list-audio-devices, which stands alone
expect "trabinex --help "
expect "trabinex --list-audio-devices --"

# Values of their own.
expect "trabinex --audio " none required
expect "trabinex --ports " direct simulated
expect "trabinex --every " 1m 5m 10m 15m 30m 1h
expect "trabinex --chip " 220 240 388 none
expect "trabinex --chip 220," 220,240 220,388
expect "trabinex --chip 220 --address " 220
expect "trabinex --chip=220,240 --address " 220 240
expect "trabinex --address " 388
expect_some "trabinex --ports direct --address " 388 200 220 26E 270
expect "trabinex --render b.opus --rate " 8000 12000 16000 24000 48000
expect "trabinex --record B.MP3 --rate 4" 44100 48000
expect "trabinex --rate=96" --rate=96000
expect "trabinex --audio-device " 'USB\ Audio\ Device' 'Built-in\ Audio\ Analog\ Stereo'
expect 'trabinex --audio-device USB\ A' 'USB\ Audio\ Device'

# Files by what each option writes or reads (and directories, which readline
# ends with a slash); numbers get nothing.
expect "trabinex --render " a.wav sub
expect "trabinex --record=" --record=a.wav --record=sub
expect "trabinex --config " b.cfg sub
expect "trabinex --ptt-log " a.wav b.cfg notes.txt sub
for number in --repeat --passes --carrier --ptt-lead --ptt-tail --tx-limit; do expect "trabinex $number "; done

# --ptt and --key, part by part.
expect "trabinex --ptt " serial: gpio: hamlib: rigctld rigctld: cm108:
expect "trabinex --key " serial: gpio:
expect "trabinex --ptt serial:" "serial:$dev/ttyS0:" "serial:$dev/ttyUSB0:" "serial:$dev/ttyACM1:" \
  "serial:$dev/serial/by-id/usb-FTDI_FT232R-if00:"
expect "trabinex --key serial:$dev/ttyU" "serial:$dev/ttyUSB0:"
complete_at "trabinex --key serial:$dev/ttyU"
((nospace)) || { echo "FAIL: no space wanted after serial:DEVICE:"; ((failures++)); }
expect "trabinex --ptt serial:$dev/ttyUSB0:" "serial:$dev/ttyUSB0:RTS" "serial:$dev/ttyUSB0:DTR"
expect "trabinex --key serial:$dev/ttyUSB0:DTR:" "serial:$dev/ttyUSB0:DTR:inverted"
expect "trabinex --ptt gpio:" gpio:gpiochip0:
expect "trabinex --key gpio:gpiochip0:17:" gpio:gpiochip0:17:active-low
expect "trabinex --ptt cm108:" "cm108:$dev/hidraw2"
expect "trabinex --ptt rigctld:" rigctld:localhost:
expect "trabinex --ptt rigctld:localhost:" rigctld:localhost:4532
expect_some "trabinex --ptt hamlib:" hamlib:1: hamlib:2:  # Hamlib's dummy and NET rigctl models
expect_some "trabinex --ptt hamlib:3073:" "hamlib:3073:$dev/ttyUSB0"
expect_some "trabinex --ptt hamlib:3073:$dev/ttyUSB0:" "hamlib:3073:$dev/ttyUSB0:9600"
expect "trabinex --key rigctld:"
expect "trabinex --ptt vox:"
expect "trabinex --listen --allow 1" 192.168.0.0/16 10.0.0.0/8 172.16.0.0/12

# Every option that takes a value which is not a plain number offers one:
# an option added to the help without its values here fails this.
while read -r option value; do
  case $value in N | MS | SECONDS | HZ | WPM | DB | "") continue ;; esac  # numbers
  got=$(offered "trabinex $option ")
  [[ -n $got ]] || {
    echo "FAIL: $option $value offers nothing: give it a line in _trabinex_value"
    ((failures++))
  }
done < <("$trabinex" --help | sed -n 's/^ *\(-., \)\{0,1\}\(--[a-z0-9-]*\) \([A-Z]*\).*/\2 \3/p')

finish
