#!/bin/bash
# container_test.sh BUILD WORK - the packaged beacon service under a real
# systemd: builds the Debian package from BUILD, installs it with mmdebstrap
# into a small Debian root WORK/root, boots that root with systemd-nspawn
# (systemd as its PID 1) and runs instances of trabinex@.service in it:
#   none    --audio none
#   sound   --audio required, on an ALSA default device of type null
#   default the unit's own options (no NAME.env)
#   example the options of the unit's own example
# For each: READY (systemctl start of a Type=notify unit returns), the system
# call filter on (Seccomp: 2), the same PID past WatchdogSec (shortened by a
# drop-in) with a recent watchdog ping, a stop that ends in under 10 s with
# Result=success, no status=31/SYS, no screen text and a line per
# transmission in the journal. Then the device policy (the devices the unit
# allows open, another one does not), a user's first run without a beacon
# text, the package's udev rule as udev reads it, and the PTT through rigctld
# with the unit's documented drop-in.
# Needs root, systemd-nspawn and mmdebstrap (scripts/deps.sh), and the
# machine's apt sources; exits 77 (skipped) when not root.
set -u
build=$1
work=$2
src=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: booting a container with systemd-nspawn needs root"
  exit 77
fi
for tool in mmdebstrap systemd-nspawn nsenter cpack; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

t0=$(date +%s)
root=$work/root
machine=trabinex-test-$$
nspawn_pid=
leader=
fail=0

bad() {
  echo "FAIL: $*"
  fail=1
}

cleanup() {
  # CONTAINER_TEST_KEEP=1: the container stays up for a look (stop it by its pid).
  if [ -n "${CONTAINER_TEST_KEEP:-}" ]; then
    echo "kept: nspawn pid $nspawn_pid, leader $leader, root $root"
    return
  fi
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn asks the container's systemd to power off; a container that does
    # not go in time is killed.
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$nspawn_pid" 2>/dev/null && kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  # A container whose nspawn was killed keeps its systemd: killing the init of
  # its own PID namespace ends everything in it.
  if [ -n "$leader" ] && [ "$leader" -gt 1 ] && [ "$(cat /proc/$leader/comm 2>/dev/null)" = systemd ] &&
     [ "$(readlink /proc/$leader/ns/pid)" != "$(readlink /proc/self/ns/pid)" ]; then
    kill -KILL "$leader" 2>/dev/null
  fi
  [ -d "$root" ] && rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

rm -rf --one-file-system "$work"
mkdir -p "$work"

# --- the package, installed into a Debian root with what the checks use
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/pkg/*.deb)
if ! mmdebstrap --variant=minbase --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
       --include=systemd,systemd-sysv,dbus,udev,libhamlib-utils,"$deb" bookworm "$root" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 30 "$work/mmdebstrap.log"
  echo "mmdebstrap could not build the root"
  exit 1
fi
echo "root built with the package in $(($(date +%s) - t0)) s"

unit=$root/lib/systemd/system/trabinex@.service
# The unit's own example lines, taken from its comment as a reader copies them.
example_options=$(sed -n 's/^#   \(TRABINEX_OPTIONS=.*\)$/\1/p' "$unit" | head -n 1)
[ -n "$example_options" ] || { echo "the unit's comment has no TRABINEX_OPTIONS example"; exit 1; }
# The guide and the man page give the same example.
options=${example_options#TRABINEX_OPTIONS=}
grep -qF "$example_options" "$src/docs/service.md" || bad "docs/service.md lacks the unit's example $options"
sed 's/\\//g' "$src/beacon/dist/trabinex.1" | grep -qF -e "${options//\"/}" ||
  bad "the man page lacks the unit's example $options"
rig_dropin=$(sed -n '/^# With rigctld/,/^$/p' "$unit" | sed -n 's/^#   //p')
[ -n "$rig_dropin" ] || { echo "the unit's comment has no rigctld drop-in"; exit 1; }
while read -r line; do
  grep -qF -e "$line" "$src/docs/service.md" || bad "docs/service.md's rigctld drop-in lacks $line"
done <<<"$rig_dropin"

# Names as every Debian system has them (minbase makes no /etc/hosts).
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# An ALSA default device that needs no sound card.
echo 'pcm.!default { type null }' >"$root/etc/asound.conf"
for name in none sound default example rig devices; do
  cp "$root/usr/share/doc/trabinex/examples/trabinex.cfg" "$root/etc/trabinex/$name.cfg"
done
echo 'TRABINEX_OPTIONS="--address 388 --every 10m --audio none"' >"$root/etc/trabinex/none.env"
echo 'TRABINEX_OPTIONS="--address 388 --every 10m --audio required"' >"$root/etc/trabinex/sound.env"
echo "$example_options" >"$root/etc/trabinex/example.env"
# The PTT instance keys its carrier long enough to be seen on the air.
echo 'TRABINEX_OPTIONS="--address 388 --every 10m --carrier 60 --audio required --ptt rigctld"' \
  >"$root/etc/trabinex/rig.env"
echo 'TRABINEX_OPTIONS="--address 388 --every 10m --audio none"' >"$root/etc/trabinex/devices.env"
# A watchdog that must be fed several times while the test looks.
watchdog_s=3
for name in none sound default example rig devices; do
  mkdir -p "$root/etc/systemd/system/trabinex@$name.service.d"
  printf '[Service]\nWatchdogSec=%s\n' $watchdog_s >"$root/etc/systemd/system/trabinex@$name.service.d/watchdog.conf"
done
printf '%s\n' "$rig_dropin" >"$root/etc/systemd/system/trabinex@rig.service.d/rigctld.conf"
# The device probe runs in the unit's sandbox, before the beacon: each node
# opened without blocking; a refusal by the device policy is EPERM, anything
# else (no such device behind the node) came from the driver, past the policy.
cat >"$root/usr/local/bin/probe-devices" <<'EOF'
#!/bin/sh
for dev in "$@"; do
  if out=$(dd if="$dev" of=/dev/null iflag=nonblock count=0 status=none 2>&1); then
    echo "probe $dev: opened"
  else
    case $out in
      *"Operation not permitted"*) echo "probe $dev: refused" ;;
      *"Permission denied"*) echo "probe $dev: the node's mode does not let the service in" ;;
      *) echo "probe $dev: opened, then: ${out##*: }" ;;
    esac
  fi
done
EOF
chmod 755 "$root/usr/local/bin/probe-devices"

# --- boot
# nspawn's own system call filter off and the unified cgroup hierarchy: only
# then does the container's systemd enforce DevicePolicy=. No systemd on the
# host: no registration, no scope of its own. CAP_SYS_RESOURCE lets the
# container's systemd set a unit's LimitNICE= as on a machine of its own.
SYSTEMD_SECCOMP=0 SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 \
  systemd-nspawn -q -D "$root" -M "$machine" --register=no --keep-unit --private-network \
  --capability=CAP_SYS_RESOURCE --console=read-only -b >"$work/console.log" 2>&1 &
nspawn_pid=$!
leader=
for _ in $(seq 200); do
  for c in $(cat /proc/$nspawn_pid/task/*/children 2>/dev/null); do
    [ "$(cat /proc/$c/comm 2>/dev/null)" = systemd ] && leader=$c
  done
  [ -n "$leader" ] && break
  sleep 0.05
done
[ -n "$leader" ] || { cat "$work/console.log"; echo "the container's systemd did not start"; exit 1; }
in_box() { nsenter -t "$leader" -a "$@"; }
# Until its manager answers, then until the boot is through.
state=
for _ in $(seq 200); do
  state=$(timeout 60 nsenter -t "$leader" -a systemctl is-system-running --wait 2>/dev/null) && break
  case $state in running | degraded) break ;; esac
  sleep 0.05
done
echo "container booted ($state) at $(($(date +%s) - t0)) s"

# show NAME PROPERTY - a property of trabinex@NAME
show() { in_box systemctl show -P "$2" "trabinex@$1.service"; }
journal() { in_box journalctl -q --no-pager -o cat -u "trabinex@$1.service"; }
now_s() { in_box date +%s; }

#  check_instance NAME - the checks every instance passes
check_instance() {
  local name=$1 pid pid2 ping start stop_ms result
  if ! timeout 30 nsenter -t "$leader" -a systemctl start "trabinex@$name.service"; then
    bad "$name: did not reach READY"
    journal "$name" | tail -n 20
    return
  fi
  pid=$(show "$name" MainPID)
  in_box grep -q '^Seccomp:[[:space:]]*2' /proc/$pid/status || bad "$name: not under its system call filter"
  start=$(now_s)
  sleep $((watchdog_s + 2))
  pid2=$(show "$name" MainPID)
  [ "$pid2" = "$pid" ] || bad "$name: PID $pid became $pid2 within $((watchdog_s + 2)) s"
  [ "$(show "$name" NRestarts)" = 0 ] || bad "$name: restarted"
  ping=$(in_box systemctl show --timestamp=unix -P WatchdogTimestamp "trabinex@$name.service" | tr -d @)
  if [ -z "$ping" ] || [ "$ping" -lt "$start" ] || [ $(($(now_s) - ping)) -gt $watchdog_s ]; then
    bad "$name: no recent watchdog ping (last: ${ping:-none}, now $(now_s))"
  fi
  stop_ms=$(date +%s%3N)
  timeout 15 nsenter -t "$leader" -a systemctl stop "trabinex@$name.service"
  stop_ms=$(($(date +%s%3N) - stop_ms))
  result=$(show "$name" Result)
  [ "$stop_ms" -lt 10000 ] || bad "$name: stop took $stop_ms ms"
  [ "$result" = success ] || bad "$name: stopped with Result=$result, status $(show "$name" ExecMainStatus)"
  if in_box journalctl -q --no-pager -u "trabinex@$name.service" | grep -q 'status=31/SYS'; then
    bad "$name: killed by its system call filter"
  fi
  # The program's own lines (not systemd's about it): "trabinex: ..." only.
  local screen
  screen=$(in_box journalctl -q --no-pager -o cat "_SYSTEMD_UNIT=trabinex@$name.service" _COMM=trabinex |
           grep -v '^trabinex: ')
  [ -z "$screen" ] || { bad "$name: screen text in the journal:"; echo "$screen" | head -n 5; }
  echo "$name: READY, Seccomp 2, PID $pid kept with a watchdog ping, stopped in $stop_ms ms: $result"
}

for name in none sound default example; do
  check_instance $name
done
journal example | sed 's/^/  example journal: /' | head -n 5

# One line per transmission: the first one, broken off by the stop.
for name in none sound default; do
  journal $name | grep -q '^trabinex: transmission .*Z: 0 passes, [0-9]* ms, broken off$' ||
    bad "$name: no line for its transmission in the journal"
done

# The sound instance feeds its device at a raised priority where the unit's
# LimitNICE= can be granted: the main thread, which feeds the sound, then runs
# at nice -10. Setting that limit takes CAP_SYS_RESOURCE, which some machines
# (containers themselves) do not give even to root: there the beacon runs at
# the ordinary priority.
timeout 30 nsenter -t "$leader" -a systemctl start trabinex@sound.service
pid=$(show sound MainPID)
feeder_nice=$(in_box cut -d' ' -f19 /proc/$pid/task/$pid/stat)
capbnd=$(awk '/^CapBnd:/ { print $2 }' /proc/self/status)
if (( (0x$capbnd >> 24) & 1 )); then
  [ "$feeder_nice" = -10 ] || bad "sound: the feeding thread runs at nice $feeder_nice, not -10"
  echo "sound: feeding thread at nice $feeder_nice"
else
  [ "$feeder_nice" = 0 ] || bad "sound: the feeding thread runs at nice $feeder_nice"
  echo "sound: feeding thread at nice $feeder_nice (this machine has no CAP_SYS_RESOURCE to grant LimitNICE=)"
fi
timeout 15 nsenter -t "$leader" -a systemctl stop trabinex@sound.service

# --- the device policy: nodes as udev would make them (the hidraw one as the
# package's rule makes it: group audio), of every kind the unit allows, and
# one with a major number no driver has.
unused=
for m in $(seq 60 63) $(seq 120 127) $(seq 240 254); do
  awk -v m=$m '/^Block/ { exit } $1 == m { found = 1 } END { exit found }' /proc/devices && { unused=$m; break; }
done
in_box mkdir -p /dev/snd
probes="/dev/ttyS63:ttyS:4:127:dialout /dev/ttyUSB0:ttyUSB:188:0:dialout /dev/ttyACM0:ttyACM:166:0:dialout"
probes="$probes /dev/snd/controlC7:alsa:116:7:audio /dev/unused0:none:$unused:0:audio"
# Kinds whose major number the kernel hands out as it loads the driver.
major_of() { awk -v k="$1" '/^Block/ { exit } $2 == k { print $1 }' /proc/devices; }
hidraw=$(major_of hidraw)
gpiochip=$(major_of gpiochip)
[ -n "$hidraw" ] && probes="$probes /dev/hidraw9:hidraw:$hidraw:9:audio"
[ -n "$gpiochip" ] && probes="$probes /dev/gpiochip9:gpiochip:$gpiochip:9:dialout"
nodes=
for p in $probes; do
  IFS=: read -r path _ major minor group <<<"$p"
  in_box mknod -m 0660 "$path" c "$major" "$minor"
  in_box chgrp "$group" "$path"
  nodes="$nodes $path"
done
mkdir -p "$root/etc/systemd/system/trabinex@devices.service.d"
printf '[Service]\nExecStartPre=/usr/local/bin/probe-devices%s\n' "$nodes" \
  >"$root/etc/systemd/system/trabinex@devices.service.d/probe.conf"
in_box systemctl daemon-reload
timeout 30 nsenter -t "$leader" -a systemctl start trabinex@devices.service || bad "devices: did not start"
timeout 15 nsenter -t "$leader" -a systemctl stop trabinex@devices.service
for p in $probes; do
  IFS=: read -r path kind major _ _ <<<"$p"
  line=$(journal devices | grep "^probe $path:")
  if [ "$kind" = none ]; then
    case $line in *refused*) echo "refused as it should be: $path (major $major, no driver)" ;;
      *) bad "the device policy let through $path (major $major): $line" ;; esac
  elif ! awk -v k="$kind" '/^Block/ { exit } $2 == k { found = 1 } END { exit !found }' /proc/devices; then
    # DeviceAllow=char-NAME takes the major from /proc/devices: a kernel
    # without the driver has no such devices, and nothing to allow.
    echo "not checked: $path ($kind: this kernel has no such driver loaded)"
  else
    case $line in *opened*) echo "let through: $path ($kind) - $line" ;;
      *) bad "the device policy refused $path ($kind): ${line:-no probe line}" ;; esac
  fi
done
[ -n "$hidraw" ] || echo "not checked: hidraw (this kernel has no hidraw driver loaded)"
[ -n "$gpiochip" ] || echo "not checked: gpiochip (this kernel has no GPIO character device)"

# --- the first run of a user who has no beacon text yet: the places looked
# at, and how to begin; done as told, the text is found.
user_run() { in_box setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=/tmp/newuser PATH=/usr/bin:/bin "$@"; }
in_box mkdir -p /tmp/newuser
in_box chown 65534:65534 /tmp/newuser
first_out=$(user_run trabinex </dev/null 2>"$work/first.err")
first_status=$?
first_err=$(cat "$work/first.err")
[ $first_status = 1 ] || bad "first run: status $first_status"
case $first_out in *'Datei "TRABINEX.CFG" nicht vorhanden!!!'*) ;; *) bad "first run: no DOS message: $first_out" ;; esac
for want in "/usr/bin/trabinex.cfg: not there" "/tmp/newuser/.config/trabinex/trabinex.cfg: not there" \
            "/etc/trabinex/trabinex.cfg: not there" \
            "mkdir -p ~/.config/trabinex && cp /usr/share/doc/trabinex/examples/trabinex.cfg ~/.config/trabinex/" \
            "/etc/trabinex/NAME.cfg"; do
  case $first_err in *"$want"*) ;; *) bad "first run: the error stream lacks \"$want\":"; echo "$first_err" ;; esac
done
echo "first run: status 1, then"; echo "$first_err" | sed 's/^/  /'
# A text the user may not read at the user's place ends the search there, named.
in_box install -d -o 65534 -g 65534 /tmp/newuser/.config /tmp/newuser/.config/trabinex
in_box install -m 0600 /usr/share/doc/trabinex/examples/trabinex.cfg /tmp/newuser/.config/trabinex/
user_run trabinex --show-config >/dev/null 2>"$work/denied.err"
denied_status=$?
grep -qx "trabinex:   /tmp/newuser/.config/trabinex/trabinex.cfg: Permission denied" "$work/denied.err" &&
  ! grep -q /etc/trabinex/trabinex.cfg "$work/denied.err" && [ $denied_status = 1 ] ||
  { bad "an unreadable text at the user's place (status $denied_status):"; cat "$work/denied.err"; }
in_box rm /tmp/newuser/.config/trabinex/trabinex.cfg
user_run sh -c 'mkdir -p ~/.config/trabinex && cp /usr/share/doc/trabinex/examples/trabinex.cfg ~/.config/trabinex/'
shown=$(user_run trabinex --show-config)
[ "$(echo "$shown" | head -n 1)" = /tmp/newuser/.config/trabinex/trabinex.cfg ] ||
  bad "after the copy, --show-config says: $shown"
echo "after the copy: $(echo "$shown" | tr '\n' ' ')"

# --- the package's udev rule, where udev reads it, read without a complaint
rules=$(in_box udevadm test /sys/devices/virtual/mem/null 2>&1 | grep '60-trabinex-cm108\.rules')
case $rules in
  *"Reading rules file: /usr/lib/udev/rules.d/60-trabinex-cm108.rules"*) ;;
  *) bad "udev does not read the package's rule: ${rules:-not there}" ;;
esac
complaints=$(echo "$rules" | grep -v '^Reading rules file')
[ -z "$complaints" ] || bad "udev says of the package's rule: $complaints"
echo "udev reads 60-trabinex-cm108.rules without a complaint"

# --- PTT through rigctld (a dummy rig), with the unit's documented drop-in
in_box systemd-run -q --unit=rigctld rigctld -m 1 -P RIG
ptt() { in_box rigctl -m 2 -r localhost:4532 t 2>/dev/null; }
for _ in $(seq 50); do [ -n "$(ptt)" ] && break; sleep 0.1; done
[ "$(ptt)" = 0 ] || bad "rigctld: PTT not off before the beacon starts: $(ptt)"
in_box systemctl daemon-reload
if timeout 30 nsenter -t "$leader" -a systemctl start trabinex@rig.service; then
  on=
  for _ in $(seq 50); do on=$(ptt); [ "$on" = 1 ] && break; sleep 0.1; done
  [ "$on" = 1 ] || bad "rig: PTT not on while keying: $on"
  timeout 15 nsenter -t "$leader" -a systemctl stop trabinex@rig.service
  off=$(ptt)
  [ "$off" = 0 ] || bad "rig: PTT not released by the stop: $off"
  [ "$(show rig Result)" = success ] || bad "rig: stopped with Result=$(show rig Result)"
  echo "rig: PTT $on while keying, $off after the stop"
else
  bad "rig: did not reach READY"
fi
journal rig | head -n 10 | sed 's/^/  rig journal: /'

# --- a keyer for loggers, with the package's listen drop-in: READY, UDP
# sockets on 127.0.0.1:6789 and [::1]:6789 only, a logger's text from loopback
# keyed with the PTT through rigctld, a control code refused, and the
# journal's closing line counting them.
net_dropin=$root/etc/systemd/system/trabinex@net.service.d
mkdir -p "$net_dropin"
cp "$root/usr/share/doc/trabinex/examples/trabinex-listen.conf" "$net_dropin/listen.conf"
cp "$root/usr/share/doc/trabinex/examples/trabinex.cfg" "$root/etc/trabinex/net.cfg"
echo 'TRABINEX_OPTIONS="--listen --audio required --ptt rigctld --wpm 30"' >"$root/etc/trabinex/net.env"
in_box systemctl daemon-reload
if timeout 30 nsenter -t "$leader" -a systemctl start trabinex@net.service; then
  pid=$(show net MainPID)
  socks=$(in_box cat /proc/$pid/net/udp /proc/$pid/net/udp6 |
          awk '$2 ~ /:1A85$/ { print $2 }' | sort | tr '\n' ' ')
  [ "$socks" = "00000000000000000000000001000000:1A85 0100007F:1A85 " ] ||
    bad "net: UDP sockets on port 6789: $socks"
  in_box bash -c "printf '\\e5' >/dev/udp/127.0.0.1/6789; printf 'cq test\\r\\n' >/dev/udp/127.0.0.1/6789"
  on=
  for _ in $(seq 50); do on=$(ptt); [ "$on" = 1 ] && break; sleep 0.1; done
  [ "$on" = 1 ] || bad "net: PTT not on while keying a logger's text: $on"
  off=
  for _ in $(seq 100); do off=$(ptt); [ "$off" = 0 ] && break; sleep 0.1; done
  [ "$off" = 0 ] || bad "net: PTT not off after the text: $off"
  timeout 15 nsenter -t "$leader" -a systemctl stop trabinex@net.service
  [ "$(show net Result)" = success ] || bad "net: stopped with Result=$(show net Result)"
  journal net | grep -q '^trabinex: keying for loggers on 127.0.0.1:6789, \[::1\]:6789$' ||
    bad "net: no line saying where it listens"
  journal net | grep -q 'refused ESC 5' || bad "net: ESC 5 not refused"
  journal net | grep -q '^trabinex: network: 2 requests, 1 texts queued, 6 characters keyed' ||
    bad "net: the closing line does not count the text"
  echo "net: READY on loopback only ($socks), PTT $on while keying a logger's text, $off after"
else
  bad "net: did not reach READY"
fi
journal net | head -n 10 | sed 's/^/  net journal: /'

echo "container test took $(($(date +%s) - t0)) s"
[ $fail -eq 0 ] && echo "all checks passed"
exit $fail
