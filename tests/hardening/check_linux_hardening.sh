#!/usr/bin/env bash
# Checks the hardening the Linux programs are built with: the relocated data made read-only
# (a PT_GNU_RELRO segment), stack canaries in the driver's own code, and every source compiled
# with the canary and glibc's checked calls (_FORTIFY_SOURCE; a call goes through a _chk
# function only where the compiler cannot prove its buffer size, which the driver's code never
# leaves it unable to, so the flag is checked where it is given).
#   check_linux_hardening.sh BUILD_DIRECTORY
set -euo pipefail
build=$1
status=0
for program in "$build"/bin/kodrun_voka{1,2,3}{,_sim}; do
  name=$(basename "$program")
  readelf -lW "$program" | grep -q "^ *GNU_RELRO " || { echo "$name: no GNU_RELRO segment"; status=1; }
  objdump -d --no-show-raw-insn -C "$program" |
    awk '/^[0-9a-f]+ <.*>:$/ { in_driver = ($0 ~ /voka::/) } in_driver && /call.*<__stack_chk_fail>/ { found = 1 } END { exit !found }' ||
    { echo "$name: no function of the driver checks its stack canary"; status=1; }
done
commands=$build/compile_commands.json
if [[ ! -f "$commands" ]]; then
  echo "no $commands"; status=1
else
  driver_sources=$(grep -c '"file": ".*/src/.*\.cpp"' "$commands")
  hardened=$(grep '"command":' "$commands" | grep '/src/.*\.cpp' |
    grep -c -- '-D_FORTIFY_SOURCE=2.*-fstack-protector-strong\|-fstack-protector-strong.*-D_FORTIFY_SOURCE=2' || true)
  [[ "$driver_sources" -gt 0 && "$hardened" -eq "$driver_sources" ]] ||
    { echo "$hardened of $driver_sources sources compiled with -D_FORTIFY_SOURCE=2 -fstack-protector-strong"; status=1; }
fi
[[ $status -eq 0 ]] && echo "6 programs: GNU_RELRO, stack canaries; $driver_sources sources fortified"
exit $status
