#!/usr/bin/env bash
# Boots Debian's standard kernel under QEMU (software emulation) with ISA parallel ports at
# 0x378 and 0x278, loads its parallel-port drivers there and runs the hardware programs: as root,
# as plain users with and without group lp, side by side, and against other holders of a port.
#   run_vm_checks.sh BUILD_DIRECTORY
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
kernel=$build/vm/kernel
"$here/fetch_kernel.sh" "$kernel"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,run,modules}
cp /bin/busybox "$root/bin/busybox"
cp "$build"/bin/kodrun_voka{1,2,3} "$build"/bin/kodrun_voka_record \
  "$build"/tests/{run_as,privilege_probe,port_tool,port_holder,library_client,library_guest,bare_loop} "$root/bin/"
cp "$kernel"/*.ko "$root/modules/"
# setcap (libcap2-bin), to give a copy of a program the file capability, and setpriv
# (util-linux), to hand a program an ambient capability, with their libraries.
for tool in setcap setpriv; do
  path=$(command -v "$tool" || echo "/usr/sbin/$tool")
  cp "$path" "$root/bin/$tool"
  for library in $(ldd "$path" | awk '/=> \//{print $3} /^\t\/lib/{print $1}'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
done
cp "$here/guest_checks.sh" "$root/init"
chmod 755 "$root/init"
chmod 1777 "$root/tmp"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

set +e
timeout 300 qemu-system-x86_64 -nodefaults -display none -no-reboot -m 256 \
  -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" -append "console=ttyS0 panic=-1 quiet" \
  -serial "file:$work/console.log" -serial "file:$work/results.log" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -chardev null,id=pp0 -device isa-parallel,chardev=pp0,iobase=0x378,irq=7 \
  -chardev null,id=pp1 -device isa-parallel,chardev=pp1,iobase=0x278,irq=5,index=1 \
  </dev/null
verdict=$?
set -e
cat "$work/results.log"
# isa-debug-exit: QEMU exits with (value << 1) | 1; the guest writes 0 when every check passed.
if [[ $verdict -ne 1 ]] || ! grep -q "^DONE 0" "$work/results.log"; then
  echo "virtual machine checks failed (QEMU status $verdict); console:"
  tail -n 30 "$work/console.log"
  exit 1
fi
