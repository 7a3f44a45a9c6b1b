#!/usr/bin/env bash
# Installs what building the driver and running what it builds need; with --tests, also what
# the tests need. Debian packages only; run as root (or with sudo available).
set -euo pipefail

packages=(cmake ninja-build g++)
# What the Python module and its programs need to run: numpy for its recordings, matplotlib for
# kodrun_voka_plot, aiohttp for kodrun_voka_view's server (what the module's package depends on).
packages+=(python3 python3-numpy python3-matplotlib python3-aiohttp)
# npm fetches uPlot, the chart of the browser view that comes with the Python package.
if ! command -v npm >/dev/null; then packages+=(npm); fi
if [[ "${1:-}" == "--tests" ]]; then
  # googletest and gmock for the tests, GMP for exact reference arithmetic, util-linux for
  # setpriv (runs the hardware programs without port privilege), locales for the tests' locales.
  packages+=(libgtest-dev libgmock-dev libgmp-dev util-linux locales)
  # strace shows the order of a run's system calls; valgrind counts its instructions.
  packages+=(strace valgrind)
  # The Windows programs: mingw-w64 cross compilers, and Wine to run them: wine64 for the
  # x86-64 programs; 32-bit Wine (from the i386 architecture) for the i686 ones, which run
  # under qemu-user where the kernel cannot execute 32-bit code.
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)
  # unzip for the Windows packages' tests, which unpack each zip as a user would.
  packages+=(unzip)
  if [[ $(dpkg --print-architecture) == amd64 ]]; then
    packages+=(wine32:i386 qemu-user-static)
  fi
  # An emulated PC with parallel ports for the hardware programs.
  packages+=(qemu-system-x86 busybox-static cpio libcap2-bin)
  # Fuzzing with libFuzzer.
  packages+=(clang libclang-rt-14-dev)
  # The library's users: pkg-config for the C example, pytest for the Python module, mypy to
  # check the module's type hints.
  packages+=(pkgconf python3-pytest python3-mypy)
  # The browser view: headless Chromium for its page's tests (driven over the DevTools protocol
  # with aiohttp's WebSocket client).
  packages+=(chromium)
  # The Debian packages: dpkg-shlibdeps and file for their dependencies, lintian to judge them.
  packages+=(dpkg-dev file lintian)
  # systemd-analyze, to check the controller's unit as systemd reads it.
  packages+=(systemd)
fi

sudo_if_needed() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

if [[ " ${packages[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if_needed dpkg --add-architecture i386
fi

# One query for all (a run again only checks, and quickly): the installed ones by name, a package
# of this machine's own architecture named as the list names it (without ":amd64").
native=$(dpkg --print-architecture)
# (dpkg-query fails where a package was never installed: that one is simply not listed.)
installed=" $({ dpkg-query -W -f='${binary:Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  sed -n "s/^\([^ ]*\) install ok installed\$/\1/p" | sed "s/:$native\$//" | tr '\n' ' ')"
missing=()
for package in "${packages[@]}"; do
  [[ "$installed" == *" $package "* ]] || missing+=("$package")
done
if (( ${#missing[@]} > 0 )); then
  sudo_if_needed apt-get update -qq
  DEBIAN_FRONTEND=noninteractive sudo_if_needed apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# uPlot for the view's page, from the npm registry with its integrity checked (a no-op once there).
"$(dirname "$0")/fetch-uplot.sh"

# The tests' locales: French (a comma) and Pashto (a separator of two bytes in UTF-8), in the
# locale archive, where a user's locales are and where a run loads them fastest (the start-up
# benchmark measures that). Listed in /etc/locale.gen, so that an upgrade of the locales package,
# which rebuilds the archive from that list, keeps them.
if [[ "${1:-}" == "--tests" ]]; then
  missing_locale=false
  for locale in fr_FR ps_AF; do
    grep -qx "$locale.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null ||
      echo "$locale.UTF-8 UTF-8" | sudo_if_needed tee -a /etc/locale.gen >/dev/null
    localedef --list-archive | grep -qix "$locale.utf-\?8" || missing_locale=true
  done
  if $missing_locale; then sudo_if_needed locale-gen >/dev/null; fi
fi
