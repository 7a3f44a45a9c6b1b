#!/usr/bin/env bash
# Makes everything ready to try from the build tree, then runs the first port's driver against
# the simulated interface: the one-shot programs, the recorder, kodrun_voka_plot and
# kodrun_voka_view in build/bin, the Python module in build/python (loading build/lib's library),
# with what they need installed. `scripts/try.sh` shows `titre` and `ea 0`; `scripts/try.sh ea 1`
# runs those words instead. Run again, it only checks: nothing is installed or built twice.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
# Configured once: a build tree configured already keeps its options (the tests, say), and the
# build reconfigures by itself where a CMake file changed.
if [[ ! -f build/build.ninja ]]; then
  cmake --preset default -DVOKA_TESTS=OFF >/dev/null
fi
cmake --build --preset default >/dev/null
if (( $# > 0 )); then
  exec build/bin/kodrun_voka1_sim "$@"
fi
echo "Ready in build/: $(cd build/bin && echo *); the Python module: PYTHONPATH=build/python"
for words in "titre" "ea 0"; do
  echo "\$ build/bin/kodrun_voka1_sim $words"
  build/bin/kodrun_voka1_sim $words || true
done
