#!/usr/bin/env bash
# Measures kodrun_voka_plot on an hour's recording at 1 kHz (3.6 million lines, about 70 MB),
# synthesised as the recorder writes it (a sine, a ramp, and one spike), against numpy's own
# loadtxt reading the same file: the best of three runs of each, and their ratio (target ≤ 4).
#   bench/plot.sh [--check]   (--check: exit 1 when the ratio is above 4)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python=/usr/bin/python3
# The build tree's module (it holds the constants written from the header); the plot needs no
# library.
modules=$source_dir/build/python
[[ -f $modules/kodrun_voka/_constants.py ]] || { echo "no module in $modules: configure the build first" >&2; exit 1; }

"$python" - "$scratch/hour.csv" <<'PYTHON'
import sys
import numpy
samples = 3_600_000
time = numpy.arange(samples) / 1000.0
input0 = numpy.round(511.5 + 511.5 * numpy.sin(2 * numpy.pi * time / 600)).astype(int)
input1 = (1024 * ((time / 900) % 1)).astype(int)
input1[1_234_567] = 1023 - input1[1_234_567]  # one spike
with open(sys.argv[1], "w") as output:
    output.write("time_s,input0,input1\n")
    numpy.savetxt(output, numpy.column_stack([time, input0, input1]), fmt="%.6f,%d,%d")
PYTHON
echo "recording: $(wc -l <"$scratch/hour.csv") lines, $(( $(stat -c %s "$scratch/hour.csv") / 1000000 )) MB"

best() { sort -g | head -1; }
loadtxt=$(for _ in 1 2 3; do
  "$python" -c 'import sys, time, numpy
started = time.perf_counter()
numpy.loadtxt(sys.argv[1], delimiter=",", skiprows=1)
print(time.perf_counter() - started)' "$scratch/hour.csv"
done | best)
plot=$(for _ in 1 2 3; do
  started=$(date +%s.%N)
  PYTHONPATH=$modules "$python" -m kodrun_voka.plot "$scratch/hour.csv" -o "$scratch/hour.png"
  awk -v end="$(date +%s.%N)" -v start="$started" 'BEGIN { print end - start }'
done | best)
ratio=$(awk -v plot="$plot" -v loadtxt="$loadtxt" 'BEGIN { print plot / loadtxt }')
printf 'numpy.loadtxt alone: %.2f s\nkodrun_voka_plot, the whole run: %.2f s\nratio: %.2f (target <= 4)\n' \
  "$loadtxt" "$plot" "$ratio"
if [[ "${1:-}" == "--check" ]] && awk -v ratio="$ratio" 'BEGIN { exit !(ratio > 4) }'; then exit 1; fi
