#!/usr/bin/env bash
# Installs what the tests need, builds everything (the Linux programs and the Windows ones) and
# runs every test. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh --tests
for platform in windows-i686 windows-x86_64; do
  cmake --preset "$platform"
  cmake --build --preset "$platform"
done
cmake --preset default -DVOKA_TESTS=ON \
  -DVOKA_WINDOWS_PROGRAMS="$PWD/build-windows-x86_64" \
  -DVOKA_WINDOWS_I686_PROGRAMS="$PWD/build-windows-i686"
cmake --build --preset default
# A test that fails is run again (twice at most) before it counts as failed: under heavy load a
# Wine-hosted run has been seen to fail once in several hundred and pass on its next try. The
# emulated-PC test (label vm) counts on its first run.
ctest --preset default --repeat until-pass:3 -LE '^vm$' "$@"
ctest --preset default -L '^vm$' "$@"

# The whole test suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for 20 seconds.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize --repeat until-pass:3 "$@"
scripts/fuzz.sh
