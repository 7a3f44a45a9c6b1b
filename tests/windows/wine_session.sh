#!/usr/bin/env bash
# Starts or stops the Wine session in which the end-to-end tests run the Windows programs:
#   wine_session.sh start|stop PREFIX WINESERVER LOADER [LOADER32 EMULATOR PRELOAD RESERVED_VA EXECUTION_FILE]
# A persistent wineserver brings a program run down to a few hundredths of a second. Crashes
# must not start a debugger that could print on a program's standard output.
#
# With the 32-bit arguments, the prefix also serves the i686 programs (a WoW64 prefix: the 32-bit
# builtin DLLs in syswow64, the same native wineserver), and EXECUTION_FILE receives how 32-bit
# programs run here: "native" where the kernel executes 32-bit x86 code, otherwise "emulated"
# (the 32-bit loader under EMULATOR, qemu-user, with the address space RESERVED_VA and PRELOAD).
# VOKA_I386_EMULATION=1 asks for emulation even where the kernel could run them.
set -euo pipefail
action=$1 prefix=$2 wineserver=$3 loader=$4
loader32=${5:-} emulator=${6:-} preload=${7:-} reserved_va=${8:-} execution_file=${9:-}
export WINEPREFIX=$prefix WINEDEBUG=-all

binfmt=/proc/sys/fs/binfmt_misc
# 32-bit x86 ELF programs, as qemu registers them.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The name of an enabled binfmt_misc entry that hands 32-bit x86 programs to qemu, if any.
qemu_i386_entry() {
  [[ -e $binfmt/status ]] || return 0
  local entry
  for entry in "$binfmt"/*; do
    case $(basename "$entry") in status | register) continue ;; esac
    if grep -qx enabled "$entry" 2>/dev/null && grep -q '^magic 7f454c4601010100000000000000000002000300' "$entry" &&
       grep -q '^interpreter .*qemu-i386' "$entry"; then
      basename "$entry"
      return 0
    fi
  done
}

# Where the kernel cannot execute 32-bit programs, Windows programs that start others (the
# command-line launcher) need it to hand Wine's 32-bit loader to qemu: registered here, for the
# whole machine, with F so that the emulator is opened now. Nothing registered is ever replaced.
register_qemu_i386() {
  local cannot="wine_session.sh: cannot register qemu-user for 32-bit programs, so a Windows program cannot start another"
  if [[ $(id -u) -ne 0 ]]; then
    echo "$cannot (not root)" >&2
    return 0
  fi
  if [[ ! -e $binfmt/status ]] && ! mount -t binfmt_misc binfmt_misc "$binfmt"; then
    echo "$cannot (binfmt_misc cannot be mounted)" >&2
    return 0
  fi
  [[ -e $binfmt/qemu-i386 ]] && return 0
  printf ':qemu-i386:M::%s:%s:%s:F' "$i386_magic" "$i386_mask" "$(readlink -f "$emulator")" >"$binfmt/register" ||
    echo "$cannot (the registration was refused)" >&2
}

# How 32-bit programs run on this machine, registering qemu with the kernel where they cannot.
i386_execution() {
  if [[ -n $(qemu_i386_entry) || ${VOKA_I386_EMULATION:-} == 1 ]]; then
    echo emulated
  elif "$loader32" --version </dev/null >/dev/null 2>&1; then
    echo native
  else
    register_qemu_i386
    echo emulated
  fi
}

# Runs the 32-bit loader as the tests do, bounded: a first 32-bit run in a new prefix has been
# seen to hang once.
run32() {
  local execution=$1
  shift
  if [[ $execution == emulated ]]; then
    QEMU_RESERVED_VA=$reserved_va timeout 60 "$emulator" -E "LD_PRELOAD=$preload" -E "QEMU_RESERVED_VA=$reserved_va" \
      -E WINELOADERNOEXEC=1 "$loader32" "$@"
  else
    timeout 60 "$loader32" "$@"
  fi
}

aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
case "$action" in
  start)
    mkdir -p "$prefix"
    "$wineserver" -k 2>/dev/null || true  # a session left over by an interrupted run
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # The native 64-bit loader makes the prefix in seconds (under emulation it takes minutes);
    # with no 32-bit loader it says it cannot start syswow64\rundll32.exe, which is expected.
    "$loader" wineboot --init </dev/null >/dev/null 2>&1
    views=(/reg:64)
    [[ -n $loader32 ]] && views+=(/reg:32)
    for view in "${views[@]}"; do
      "$loader" reg add "$aedebug" /v Debugger /t REG_SZ /d 'no-such-debugger.exe' /f "$view" </dev/null >/dev/null 2>&1
      "$loader" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f "$view" </dev/null >/dev/null 2>&1
    done
    if [[ -n $loader32 ]]; then
      # Wine's 32-bit builtin DLLs, where wineboot did not copy them into the prefix.
      syswow64=$prefix/drive_c/windows/syswow64
      mkdir -p "$syswow64"
      for dll in "$(dirname "$loader32")"/../i386-linux-gnu/wine/i386-windows/*; do
        [[ -e $syswow64/$(basename "$dll") ]] || ln -s "$(readlink -f "$dll")" "$syswow64/"
      done
      execution=$(i386_execution)
      run32 "$execution" cmd.exe /c exit </dev/null >/dev/null 2>&1 || run32 "$execution" cmd.exe /c exit </dev/null >/dev/null 2>&1
      echo "$execution" >"$execution_file"
    fi
    ;;
  stop)
    "$wineserver" -k || true
    ;;
esac
