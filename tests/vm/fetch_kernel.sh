#!/usr/bin/env bash
# Puts Debian's standard kernel and its parallel-port modules (parport, parport_pc, ppdev and
# the printer driver lp) in DIRECTORY, without installing them. Kept between runs.
#   fetch_kernel.sh DIRECTORY
set -euo pipefail
destination=$1
wanted=(vmlinuz parport.ko parport_pc.ko ppdev.ko lp.ko)
missing=0
for file in "${wanted[@]}"; do [[ -s "$destination/$file" ]] || missing=1; done
(( missing )) || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
[[ -n "$package" ]] || { echo "no linux-image-amd64 in the package lists (apt-get update?)" >&2; exit 1; }
if ! (cd "$work" && apt-get download "$package" >download.log 2>&1); then
  echo "could not download $package:" >&2
  cat "$work/download.log" >&2
  exit 1
fi
dpkg-deb -x "$work"/*.deb "$work/unpacked"
modules=("$work"/unpacked/lib/modules/*/kernel/drivers)
# Filled beside the destination and moved into place, so an interrupted fetch leaves nothing half-done.
staging=$destination.partial
rm -rf "$staging"
mkdir -p "$staging"
cp "$work"/unpacked/boot/vmlinuz-* "$staging/vmlinuz"
cp "${modules[0]}"/parport/{parport,parport_pc}.ko "${modules[0]}"/char/{ppdev,lp}.ko "$staging/"
rm -rf "$destination"
mv "$staging" "$destination"
