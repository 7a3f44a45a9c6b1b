#!/usr/bin/env bash
# Makes README.md's picture of the moving simulated box afresh: runs the ```sh block of README.md
# that makes moving_box.csv (a recorder command and a plot command) in a scratch folder with the
# built programs, and checks that a PNG of 800 x 400 pixels results.
#   moving_box_picture.sh SOURCE_DIRECTORY MODULE_DIRECTORY PROGRAM_DIRECTORY [KEEP_AS]
# (MODULE_DIRECTORY: the build tree's python/, which holds the package kodrun_voka.)
set -euo pipefail
source_dir=$(cd "$1" && pwd)
modules=$(cd "$2" && pwd)
programs=$(cd "$3" && pwd)
keep=${4:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# kodrun_voka_plot from the build tree's module, with Debian's python3.
mkdir "$scratch/bin"
printf '#!/bin/sh\nPYTHONPATH=%s exec /usr/bin/python3 -m kodrun_voka.plot "$@"\n' "$modules" \
  >"$scratch/bin/kodrun_voka_plot"
chmod +x "$scratch/bin/kodrun_voka_plot"
awk '$0 == "```sh" { on = 1; block = ""; next }
     on && /^```/ { on = 0; if (block ~ /moving_box\.csv/) { printf "%s", block; exit } next }
     on { block = block $0 "\n" }' "$source_dir/README.md" >"$scratch/commands.sh"
grep -q kodrun_voka_record "$scratch/commands.sh" && grep -q kodrun_voka_plot "$scratch/commands.sh" ||
  { echo "FAIL: README.md's sh block lacks the recorder or the plot command"; exit 1; }
(cd "$scratch" && PATH="$scratch/bin:$programs:$PATH" bash -euo pipefail commands.sh) >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; echo "FAIL: README.md's commands failed"; exit 1; }
picture=$scratch/moving_box.png
[[ -f "$picture" ]] || { echo "FAIL: no moving_box.png made"; exit 1; }
/usr/bin/python3 - "$picture" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
size = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
assert size == (800, 400), "the picture is %d x %d" % size
PYTHON
if [[ -n "$keep" ]]; then cp "$picture" "$keep"; fi
echo "moving_box.png made: $(stat -c %s "$picture") bytes"
