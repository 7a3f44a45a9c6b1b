#!/bin/busybox sh
# Runs inside the virtual machine as its /init, with QEMU's parallel ports at 0x378 and 0x278
# (status register 0xD9, data register left at 0xAA by the firmware) and the standard kernel's
# parallel-port modules in /modules. Writes one line a check (and INFO lines with figures) to
# the second serial port and hands the verdict to QEMU through isa-debug-exit.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# As on an installed Debian 12: /run/lock shared by every user, and the link and file
# protections systemd turns on (they decide how a lock file made by another user may be opened).
mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /run
mkdir /run/lock
chmod 1777 /run/lock
echo 2 >/proc/sys/fs/protected_regular
echo 1 >/proc/sys/fs/protected_symlinks
results=/dev/ttyS1
failures=0

now() { cut -d ' ' -f 1 /proc/uptime; }
since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.2f", to - from }'; }
info() { echo "INFO $*" >"$results"; }
port() { /bin/port_tool read "$1"; }  # the data register at $1 (decimal), two hex digits
crlf() { printf '%s\r\n' "$1"; }
check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then echo "PASS $1" >"$results"
  else echo "FAIL $1: expected [$2] got [$3]" | tr '\r\n' '~|' >"$results"; echo >"$results"; failures=$((failures + 1)); fi
}
check_seconds() {  # name, low, high, seconds
  if awk -v s="$4" -v low="$2" -v high="$3" 'BEGIN { exit !(s >= low && s <= high) }'; then verdict="in range"
  else verdict="$4 s"; fi
  check "$1 ($2 to $3 s)" "in range" "$verdict"
}
run() { "$@" 2>/tmp/stderr </dev/null; echo "status $?"; }
timed_run() { started=$(now); run "$@"; seconds=$(since "$started"); }

info "kernel $(uname -r); /init reached $(now) s after boot"
lpt1=888 lpt2=632
lock1=/run/lock/kodrun_voka_0378.lock
in_lp="/bin/run_as 1000 1000,7"      # a plain user in group lp (gid 7)
other_in_lp="/bin/run_as 1001 1001,7"
not_in_lp="/bin/run_as 1000 1000"
advice1="kodrun_voka1: no access to the parallel port at 0x378"
advice3="kodrun_voka3: no access to the parallel port at 0x3BC"
no_privilege="run as root, give the program cap_sys_rawio, or use the parallel-port device with group lp"

# A refused run: the privilege report alone on standard output (its address masked), status 1,
# the advice alone on standard error, and the data register at PORT as it was. Sets $seconds.
check_refused() {  # name, advice, port, command...
  name=$1 advice=$2 at=$3
  shift 3
  before=$(port "$at")
  report=$(printf 'Exception EPrivilege dans le module %s \340 XXXXXXXX.\nInstruction privil\351gi\351e.\r\nstatus 1' "${advice%%:*}")
  out=$(timed_run "$@"; echo "seconds $seconds")
  seconds=${out##*seconds }
  check "$name: report and status" "$report" "$(echo "${out%
seconds *}" | sed '1s/[0-9A-F]\{8\}\.$/XXXXXXXX./')"
  check "$name: advice" "$advice" "$(cat /tmp/stderr)"
  check "$name: port untouched" "$before" "$(port "$at")"
}

# The main keywords, each in a run of its own, with the answer and both data registers after
# it, from both registers at 0xAA. Every run starts with the relays off (rsb 2 reads 0 after
# sb 2 1); the relays stay on the port between runs (B4, the idle pattern with relay C); a read
# leaves the after-read pattern with the relays kept (74); with status 0xD9, channel 0 reads 1
# at every clock and channel 1 reads 0; ea 2 (reset for printing) answers -777 and puts back the
# byte it found; ea 3 (re-initialisation) leaves the idle pattern. kodrun_voka1 never drives
# 0x278, nor kodrun_voka2 0x378.
keyword_pass() {  # who, runner...
  who=$1
  shift
  /bin/port_tool write $lpt1 170
  /bin/port_tool write $lpt2 170
  while IFS='|' read -r program words answer data1 data2; do
    # shellcheck disable=SC2086 # the words are split on purpose
    check "$who: $program $words" "$(crlf "$answer")
status 0 registers $data1 $data2" "$(run "$@" /bin/$program $words) registers $(port $lpt1) $(port $lpt2)"
  done <<EOF
kodrun_voka1|sb 2 1|1|B4|AA
kodrun_voka1|rsb 2|0|B4|AA
kodrun_voka1|ea 0|1023|74|AA
kodrun_voka1|ea 1|0|74|AA
kodrun_voka1|ead 0|4.9951171875|74|AA
kodrun_voka1|ea 2|-777|74|AA
kodrun_voka1|ea 3|-777|B4|AA
kodrun_voka2|sb 0 1|1|B4|B1
kodrun_voka2|titre|VOKA en LPT2:|B4|B1
EOF
}

# Runs of kodrun_voka1 one after another, each answer checked: ea 0 (1023), or sb N 1 with N
# going 0, 1, 2, 3, 0... (1). Prints "RUNS FAILURES SECONDS".
loop_runs() {  # read|relay, runs, runner...
  kind=$1 runs=$2
  shift 2
  started=$(now) failed=0 i=0
  while [ $i -lt "$runs" ]; do
    if [ "$kind" = read ]; then words="ea 0" answer=1023; else words="sb $((i % 4)) 1" answer=1; fi
    # shellcheck disable=SC2086
    out=$("$@" /bin/kodrun_voka1 $words 2>>/tmp/$kind.stderr </dev/null; echo "status $?")
    [ "$out" = "$(crlf $answer)
status 0" ] || failed=$((failed + 1))
    i=$((i + 1))
  done
  echo "$runs $failed $(since "$started")"
}

# Two loops side by side on 0x378: runs of the driver take turns, so every one gets the port,
# and no read puts back relays older than the switching that came between its read and write.
loop_length=60
side_by_side() {  # who, runner...
  who=$1
  shift
  rm -f /tmp/read.* /tmp/relay.*
  started=$(now)
  loop_runs read $loop_length "$@" >/tmp/read.figures &
  loop_runs relay $loop_length "$@" >/tmp/relay.figures &
  wait
  info "$who, two loops side by side: $(since "$started") s in all"
  for kind in read relay; do
    read -r runs failed took </tmp/$kind.figures
    info "$who, $kind loop: $runs runs, $failed failures, $took s"
    check "$who side by side: every $kind run answered" 0 "$failed"
    [ -s /tmp/$kind.stderr ] && info "$who, $kind loop, first errors: $(head -n 3 /tmp/$kind.stderr | tr '\n' '|')"
  done
  check "$who side by side: the relays of the last command stay" \
    "$(printf '%X' $((1 << ((loop_length - 1) % 4))))" "$(port $lpt1 | cut -c 2)"
}

# Another holder of the port, in the background, once it holds (port_holder claim|exclusive|lock).
hold() {  # mode, path, seconds
  # Emptied here, not by the background shell, which could do it after the first look.
  rm -f /tmp/holder.out
  /bin/port_holder "$@" >/tmp/holder.out 2>&1 </dev/null &
  holder=$!
  tries=0
  until grep -qx holding /tmp/holder.out 2>/dev/null || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  check "holder $1 $2" holding "$(cat /tmp/holder.out)"
  grep -qx holding /tmp/holder.out 2>/dev/null ||
    info "holder still not holding: parport0 used by $(cat /proc/sys/dev/parport/parport0/devices/active);" \
      "holder $(grep State /proc/$holder/status) in $(tr '\n' ' ' </proc/$holder/stack)"
}
let_go() { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }

check "firmware leaves 0xAA at 0x378" AA "$(port $lpt1)"
check "firmware leaves 0xAA at 0x278" AA "$(port $lpt2)"

# No parallel-port driver yet: a plain user has no way to the port.
check_refused "plain user, no device" "$advice1: $no_privilege" $lpt1 $not_in_lp /bin/kodrun_voka1 ea 0

# The standard kernel's drivers, on exactly QEMU's two ports and without interrupts (probing
# finds them with interrupts and in the other order, and runs are then several times slower).
started=$(now)
insmod /modules/parport.ko &&
  insmod /modules/parport_pc.ko io=0x378,0x278 irq=none,none &&
  insmod /modules/ppdev.ko
info "parallel-port modules loaded in $(since "$started") s; data registers then $(port $lpt1) $(port $lpt2)"
check "parport0 is 0x378" 888 "$(cut -f 1 /proc/sys/dev/parport/parport0/base-addr)"
check "parport1 is 0x278" 632 "$(cut -f 1 /proc/sys/dev/parport/parport1/base-addr)"
# What Debian's udev rules give the devices.
chown 0:7 /dev/parport0 /dev/parport1
chmod 0660 /dev/parport0 /dev/parport1

# As root: direct access to exactly the two registers (and the device claimed beside it).
keyword_pass root

# Setuid root, run by a plain user: the grant is made, then every privilege goes.
cp /bin/kodrun_voka1 /bin/privilege_probe /tmp/
chmod 4755 /tmp/kodrun_voka1 /tmp/privilege_probe
check "setuid program run by a user" "$(crlf 1)
status 0" "$(run /bin/run_as 1000 1000 /tmp/kodrun_voka1 sb 0 1)"
check "setuid program drove the port" "B1" "$(port $lpt1)"
check "privileges gone, grant kept" "uid 1000 1000 1000 gid 1000 1000 1000 groups 0 cap 0 0 data 0xB1" \
  "$(/bin/run_as 1000 1000 /tmp/privilege_probe $lpt1)"

# The file capability cap_sys_rawio, run by a plain user: the same.
cp /bin/kodrun_voka2 /tmp/capped_kodrun_voka2
cp /bin/privilege_probe /tmp/capped_probe
/bin/setcap cap_sys_rawio+ep /tmp/capped_kodrun_voka2
/bin/setcap cap_sys_rawio+ep /tmp/capped_probe
check "program with cap_sys_rawio run by a user" "$(crlf 1)
status 0" "$(run /bin/run_as 1000 1000 /tmp/capped_kodrun_voka2 sb 3 1)"
check "program with cap_sys_rawio drove the port" "B8" "$(port $lpt2)"
check "capability gone, grant kept" "uid 1000 1000 1000 gid 1000 1000 1000 groups 0 cap 0 0 data 0xB8" \
  "$(/bin/run_as 1000 1000 /tmp/capped_probe $lpt2)"

# A capability the caller hands down (a service's AmbientCapabilities=) is given up too.
before=$(port $lpt1)
check "ambient cap_sys_rawio given up, grant kept" \
  "uid 1000 1000 1000 gid 1000 1000 1000 groups 0 cap 0 0 data 0x$before" \
  "$(/bin/setpriv --reuid=1000 --regid=1000 --clear-groups --inh-caps=+sys_rawio --ambient-caps=+sys_rawio \
      /bin/privilege_probe $lpt1 2>&1)"

# Plain users refused: not in group lp, or in it but with no device at the program's address.
check_refused "user not in lp" "$advice1: /dev/parport0 may not be opened by this user: add the user to group lp" \
  $lpt1 $not_in_lp /bin/kodrun_voka1 ea 0
check_refused "user in lp, no device at 0x3BC" "$advice3: $no_privilege" $lpt1 $in_lp /bin/kodrun_voka3 ea 0

# Started with standard output closed, as by cron or a daemon: the device must not take
# descriptor 1, or the answer would go out on the data lines as printer data.
before=$(port $lpt1)
$in_lp /bin/kodrun_voka1 ea 0 >&- 2>/tmp/stderr </dev/null
check "user in lp, standard output closed: status" 0 "$?"
check "user in lp, standard output closed: after-read pattern, no printer data" "7${before#?}" "$(port $lpt1)"

# The lock file made by a user with a strict umask is still usable by every other user, and by
# root despite fs.protected_regular.
rm -f /run/lock/kodrun_voka_*.lock
check "user in lp makes the lock file" "$(crlf 1)
status 0" "$(umask 077; run $in_lp /bin/kodrun_voka1 sb 1 1)"
check "lock file readable by all, owned by its maker" "644 1000" "$(stat -c '%a %u' $lock1)"
check "another user in lp after it" "$(crlf 0)
status 0" "$(run $other_in_lp /bin/kodrun_voka1 rsb 1)"

# A plain user in group lp: the device.
keyword_pass "user in lp" $in_lp

side_by_side "user in lp" $in_lp
side_by_side root

# Another program holds the device: a run waits for it, then gives up with the busy report.
hold claim /dev/parport0 2
check "user in lp waits for a short holder" "$(crlf 1023)
status 0" "$(timed_run $in_lp /bin/kodrun_voka1 ea 0; echo "$seconds" >/tmp/seconds)"
info "user in lp waited $(cat /tmp/seconds) s for a holder of 2 s"
wait "$holder"
hold claim /dev/parport0 60
check_refused "user in lp, device held" \
  "$advice1: /dev/parport0 is busy: another driver or program held the port for more than 5 seconds" \
  $lpt1 $in_lp /bin/kodrun_voka1 ea 0
info "user in lp gave up on the held device after $seconds s"
check_seconds "user in lp gave up after the wait" 4.9 8 "$seconds"
# The direct path claims the device too, so that the kernel's other users stay out.
check_refused "root, device held" \
  "$advice1: /dev/parport0 is busy: another driver or program held the port for more than 5 seconds" \
  $lpt1 /bin/kodrun_voka1 ea 0
info "root gave up on the held device after $seconds s"
check_seconds "root gave up after the wait" 4.9 8 "$seconds"
let_go

# The 5 seconds are for the lock and the claim together.
hold claim /dev/parport0 60
device_holder=$holder
hold lock $lock1 4
check_refused "user in lp, lock then device held" \
  "$advice1: /dev/parport0 is busy: another driver or program held the port for more than 5 seconds" \
  $lpt1 $in_lp /bin/kodrun_voka1 ea 0
info "user in lp gave up on the lock then the device after $seconds s"
check_seconds "user in lp gave up on both after 5 s in all" 4.9 7.5 "$seconds"
wait "$holder"
holder=$device_holder
let_go

# Another program registered for exclusive use: no waiting can help.
hold exclusive /dev/parport0 60
check_refused "user in lp, device taken for exclusive use" \
  "$advice1: /dev/parport0 is busy: another driver or program has the port for its exclusive use" \
  $lpt1 $in_lp /bin/kodrun_voka1 ea 0
info "user in lp refused the exclusively held device after $seconds s"
check_seconds "user in lp refused at once" 0 2 "$seconds"
let_go

# Another run of the driver holds the port's lock, whichever path each takes.
hold lock $lock1 60
for who in "user in lp" root; do
  if [ "$who" = root ]; then runner=""; else runner=$in_lp; fi
  check_refused "$who, lock held" \
    "$advice1: the port is busy: another run of this driver held it for more than 5 seconds" \
    $lpt1 $runner /bin/kodrun_voka1 ea 0
  info "$who gave up on the held lock after $seconds s"
  check_seconds "$who gave up on the lock after the wait" 4.9 8 "$seconds"
done
let_go

# The printer driver registers on every port beside ppdev; the device path still works.
insmod /modules/lp.ko
keyword_pass "user in lp, printer driver loaded" $in_lp

# The library, from a C program: the same port, the same ways to it, a turn for each call.
# Status 0xD9: channel 0 reads 1023, channel 1 reads 0; relays A and C on, after the read's
# control pattern.
for who in "user in lp" root; do
  if [ "$who" = root ]; then runner=""; else runner=$in_lp; fi
  check "library, $who: read and relays" "counts 1023 0 relays 5" "$($runner /bin/library_client 1 2>&1)"
  check "library, $who: the register" 75 "$(port $lpt1)"
done
# Direct I/O permission is the thread's, and the kernel copies it into the threads it starts: a
# thread started after the open may read, with neither it nor the main thread holding a
# capability, although ioperm is refused to it (EPERM on 6.1: the library finds the inherited
# permission with its probe). Through the device any thread may.
check "library, root: a thread started after the open, without capabilities" "thread 0 counts 1023 0, ioperm refused" \
  "$(/bin/library_client 1 thread 2>&1)"
check "library, user in lp: any thread may use the device" "thread 0 counts 1023 0, ioperm refused" \
  "$($in_lp /bin/library_client 1 thread 2>&1)"

# The library as a guest in a C program (library_guest), with other programs on the port. Sets
# $lines (its verdict and status), $seconds (the timed call) and $figures.
guest() {  # runner and command...
  out=$("$@" 2>&1 </dev/null; echo "status $?")
  seconds=$(echo "$out" | sed -n 's/^seconds //p')
  figures=$(echo "$out" | sed -n 's/^figures //p')
  lines=$(echo "$out" | grep -v -e '^seconds ' -e '^figures ')
}
# The tables name the users "root" and "lp" (a user in group lp).
runner_of() { if [ "$1" = root ]; then echo ""; else echo "$in_lp"; fi; }
name_of() { if [ "$1" = root ]; then echo root; else echo "user in lp"; fi; }

# Everything a box takes (the device's descriptor, the lock file's, the claim) comes back at its
# close, and from an open that fails after taking some of it; the port is free again after that.
# On 6.1: 4 descriptors before and after 1000 boxes (about 1 s either way), 5 around an open
# that answers VOKA_E_BUSY (-4) after its 0.2 s.
for who in "user in lp" root; do
  if [ "$who" = root ]; then runner="" box=1; else runner=$in_lp box=/dev/parport0; fi
  guest $runner /bin/library_guest $box cycles 1000
  check "library, $who: 1000 boxes opened, read and closed keep the descriptor count" "cycles 1000 failures 0
descriptors kept
status 0" "$lines"
  info "library, $who: $figures"
  for kind in lock claim; do
    guest $runner /bin/library_guest $box failed-open $kind
    check "library, $who: an open that gives up on the held $kind gives back all it took" "open -4 box null
descriptors kept
then open 0
status 0" "$lines"
    info "library, $who, $kind held: $figures"
  done
done

# Letting go of a held port never waits for another program's claim: ppdev runs every request
# under one mutex, which that program's waiting PPCLAIM keeps (it sleeps in
# parport_claim_or_block), so a PPRELEASE would wait until it was killed (15 s here, the tool's
# watchdog). Closing the device took 0.001 to 0.006 s on 6.1.
while read -r who box how; do
  guest $(runner_of "$who") /bin/library_guest $box release-held $how
  who=$(name_of "$who")
  check "library, $who: $how of a held box while another program waits in its claim" "held 0
holder waiting
$how 0
holder then holding
status 0" "$lines"
  check_seconds "library, $who: $how returned at once" 0 2 "$seconds"
  info "library, $who: $figures"
done <<EOF
lp /dev/parport0 release
lp /dev/parport0 close
root 1 release
EOF

# Direct I/O permission is the thread's: a thread the kernel gives the id of the dead thread
# that opened the box, but started from one that never had the permission, and without
# capabilities, gets VOKA_E_THREAD (-6), not a fault on its first in as a check of the thread's id
# would let it. The id came back at the first attempt on 6.1.
guest /bin/library_guest 1 reused-thread-id
check "library, root: a thread without the permission that has the opener's id" "thread -6, the opener's id
close 0
status 0" "$lines"
info "library, root, reused thread id: $figures"

# The caller's SIGALRM handler, its pending alarm(30) and both threads' masks (the caller blocks
# the library's signal) through a read that waits about 2 s for another program's lock or claim,
# from the main thread or from a worker while the main thread sits in pthread_join. On 6.1 the
# reads waited 2.0 s and the alarm had 28 s left.
while read -r who box kind where; do
  guest $(runner_of "$who") /bin/library_guest $box keep-signals $kind $where
  who=$(name_of "$who")
  check "library, $who: the caller's signal settings kept through a wait for the $kind, $where thread" \
    "read 0 counts 1023 0
alarm kept
handler kept
masks kept
status 0" "$lines"
  check_seconds "library, $who: the read waited for the $kind's holder, $where thread" 0.5 4.5 "$seconds"
  info "library, $who, $kind, $where thread: $figures"
done <<EOF
root 1 lock main
root 1 lock worker
lp /dev/parport0 claim main
lp /dev/parport0 claim worker
EOF

# The caller's own alarm (in 1 s) ends a wait for the port held 60 s: VOKA_E_INTERRUPTED, not
# VOKA_E_BUSY after 5 s; the box works once the holder is gone (an interrupted PPCLAIM leaves the
# device queued in the kernel, where it would get the port when it is free). 1.00 s on 6.1.
while read -r who box kind; do
  guest $(runner_of "$who") /bin/library_guest $box interrupted $kind
  who=$(name_of "$who")
  check "library, $who: the caller's alarm ends the wait for the $kind" "read -9, 1 alarm handled
then read 0
handler kept
masks kept
status 0" "$lines"
  check_seconds "library, $who: the wait for the $kind ended at the alarm" 0.5 3 "$seconds"
  info "library, $who, $kind, interrupted: $figures"
done <<EOF
root 1 lock
lp /dev/parport0 claim
EOF

# The claim's bound reaches a worker thread that blocks every signal, with the main thread in
# pthread_join: VOKA_E_BUSY after the 1 s asked for (1.00 s on 6.1). With the timer aimed at
# the process instead, the main thread takes its signal and the claim waits for the holder's end.
guest $in_lp /bin/library_guest /dev/parport0 busy-claim-worker
check "library, user in lp: a worker's claim of a held device gives up after its wait" "open -4
worker's mask kept
then open 0
status 0" "$lines"
check_seconds "library, user in lp: the worker's claim gave up after 1 s" 1 4 "$seconds"
info "library, user in lp, claim from a worker: $figures"

# A second's recording through each path.
for who in "user in lp" root; do
  if [ "$who" = root ]; then runner=""; else runner=$in_lp; fi
  started=$(now)
  # The second run replaces the first's file, which another user owns in a sticky folder.
  $runner /bin/kodrun_voka_record --port 1 --rate 100 --duration 1 --output /tmp/recording.csv 2>/tmp/stderr </dev/null
  status=$?
  info "$who recorded for $(since "$started") s: $(cat /tmp/stderr)"
  check "recording, $who: status" 0 "$status"
  check "recording, $who: header" "time_s,input0,input1" "$(head -n 1 /tmp/recording.csv)"
  check "recording, $who: the file's owner kept" 1000 "$(stat -c %u /tmp/recording.csv)"
  samples=$(($(wc -l </tmp/recording.csv) - 1))
  missed=$(sed -n 's/.*, \([0-9]*\) missed slots.*/\1/p' /tmp/stderr)
  check "recording, $who: samples and missed slots make 100" 100 "$((samples + missed))"
  check "recording, $who: every sample 1023 and 0" "$samples" "$(grep -c ',1023,0$' /tmp/recording.csv)"
done

# Acquisition speed (figures, not checks: the emulated machine's speed varies with its host):
# the recorder back to back against a bare loop making the same register accesses.
for path in direct device; do
  if [ $path = direct ]; then runner="" bare="/bin/bare_loop direct $lpt1 2000"
  else runner=$in_lp bare="$in_lp /bin/bare_loop device /dev/parport0 2000"; fi
  $runner /bin/kodrun_voka_record --port 1 --rate max --count 2000 --output /tmp/fast-$path.csv 2>/tmp/stderr </dev/null
  recorded=$(sed -n 's/.*(\([0-9.]*\) a second).*/\1/p' /tmp/stderr)
  bound=$($bare)
  info "acquisition $path: recorder $recorded samples/s, bare loop $bound reads/s, ratio $(awk -v a="$recorded" -v b="$bound" 'BEGIN { printf "%.2f", a / b }')"
done

info "checks done $(now) s after boot"
echo "DONE $failures" >"$results"
if [ "$failures" -eq 0 ]; then /bin/port_tool write 244 0; else /bin/port_tool write 244 1; fi
poweroff -f
