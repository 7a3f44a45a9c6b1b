#!/usr/bin/env bash
# Installs what the tests need, builds everything (the Linux programs and the Windows ones) and
# runs every test. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh --tests
for platform in windows-i686 windows-x86_64; do
  cmake --preset "$platform"
  cmake --build --preset "$platform"
  # The build's zip for Windows users, which the tests unpack and run (about a second).
  (cd "build-$platform" && cpack >/dev/null)
done
cmake --preset default -DVOKA_TESTS=ON \
  -DVOKA_WINDOWS_PROGRAMS="$PWD/build-windows-x86_64" \
  -DVOKA_WINDOWS_I686_PROGRAMS="$PWD/build-windows-i686"
cmake --build --preset default
# Every test counts on its first run. (The only retries are inside the end-to-end harness, for a
# program under Wine, or Wine under qemu-user, that printed nothing within its bound, or that
# Wine's loader said it could not start: two rare start-up failures of Wine.) The i686 programs'
# tests carry the label i686.
ctest --preset default "$@"

# The whole test suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for 20 seconds.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize "$@"
scripts/fuzz.sh
