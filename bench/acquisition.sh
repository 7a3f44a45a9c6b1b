#!/usr/bin/env bash
# Acquisition speed against the simulated box, side by side in one run:
#   - samples a second of kodrun_voka_record --rate max, against the one-shot program called in a
#     loop for the same readings (ea 0 then ea 1);
#   - peak resident memory of a long recording against a short one (it must stay flat);
#   - at --rate 1000 for 10 s: median and 99th-percentile lateness of the samples against their
#     slots, and the missed slots.
#   bench/acquisition.sh [--long] [BUILD_DIR]      (--long: the long recording is 3.6 million
#                                                   samples, an hour at 1 kHz; else 600,000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
long_count=600000
build=""
for argument in "$@"; do
  case "$argument" in
    --long) long_count=3600000 ;;
    *) build=$argument ;;
  esac
done
build=$(realpath -m "${build:-$root/build}")
cmake --build "$build" --target kodrun_voka_record kodrun_voka1_sim >/dev/null
recorder=$build/bin/kodrun_voka_record
one_shot=$build/bin/kodrun_voka1_sim
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/box
printf 'data=0x00\ninput0=700\ninput1=300\n' > "$state"

seconds_since() { echo "$(date +%s.%N) - $1" | bc -l; }

# Back to back: samples a second, the recorder's own figure from its summary.
"$recorder" --port "sim:$state" --rate max --count 200000 --output "$work/max.csv" 2> "$work/max.log"
recorder_rate=$(sed -n 's/.*(\([0-9.]*\) a second).*/\1/p' "$work/max.log")

# The one-shot program for the same readings: two runs a sample.
runs=500
start=$(date +%s.%N)
for ((i = 0; i < runs; i++)); do
  VOKA_SIM_STATE=$state "$one_shot" ea 0 >/dev/null
  VOKA_SIM_STATE=$state "$one_shot" ea 1 >/dev/null
done
one_shot_rate=$(echo "$runs / $(seconds_since "$start")" | bc -l)
speedup=$(echo "$recorder_rate / $one_shot_rate" | bc -l)

# Memory: peak resident size, short and long recordings at --rate max.
peak_kib() { /usr/bin/time -f %M "$recorder" --port "sim:$state" --rate max --count "$1" --output "$work/memory.csv" 2>&1 >/dev/null | tail -1; }
short_peak=$(peak_kib 60000)
long_peak=$(peak_kib "$long_count")

# Lateness at 1 kHz for 10 s: each sample against the latest slot due when it was taken (in whole
# microseconds, as the times are written: a time on its slot must not fall just below it).
"$recorder" --port "sim:$state" --rate 1000 --duration 10 --output "$work/steady.csv" 2> "$work/steady.log"
missed=$(sed -n 's/.*, \([0-9]*\) missed slots.*/\1/p' "$work/steady.log")
read -r median p99 < <(awk -F, 'NR > 1 { t = int($1 * 1e6 + 0.5); print t - int(t / 1000) * 1000 }' "$work/steady.csv" |
  sort -n | awk '{ v[NR] = $1 } END { print v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1] }')

printf '%-58s %s\n' "recorder --rate max, samples a second" "$(printf '%.0f' "$recorder_rate")"
printf '%-58s %s\n' "one-shot program, ea 0 + ea 1 a sample, samples a second" "$(printf '%.1f' "$one_shot_rate")"
printf '%-58s %s\n' "recorder against the one-shot program (target >= 50)" "$(printf '%.0f' "$speedup")x"
printf '%-58s %s\n' "peak resident size, 60,000 samples" "$short_peak KiB"
printf '%-58s %s\n' "peak resident size, $long_count samples" "$long_peak KiB"
printf '%-58s %s\n' "--rate 1000 for 10 s: lateness median / 99th percentile" "$median / $p99 us"
printf '%-58s %s\n' "--rate 1000 for 10 s: missed slots" "$missed"
