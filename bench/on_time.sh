#!/usr/bin/env bash
# How close to its slots the recorder takes its samples, against the bound of this machine: a
# bare loop that only waits for the same slots with the best settings (bench/bare_wait_loop.cpp:
# an absolute sleep to 0.1 ms before each slot with 1 ns of timer slack, the rest awake, and
# SCHED_FIFO where the user may have it, as the recorder). In one run on the same machine,
# alternating, five runs of each at 1,000 samples a second for 10 s, against the simulated box;
# for each side the lateness (each sample against the latest slot due when it was taken, in whole
# microseconds as the times are written) at the median, the 99th percentile and the largest, and
# the missed slots, each the median over the five runs; and recorder / bare loop.
#   bench/on_time.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
rate=1000 seconds=10 runs=5
cmake --build "$build" --target kodrun_voka_record >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -o "$work/bare_wait_loop" "$root/bench/bare_wait_loop.cpp"
state=$work/box
printf 'data=0x00\ninput0=700\ninput1=300\n' > "$state"
period_us=$((1000000 / rate))

# side: one run, "median p99 largest missed" appended to $work/side.
measure() {
  local side=$1
  if [[ $side == recorder ]]; then
    "$build/bin/kodrun_voka_record" --port "sim:$state" --rate "$rate" --duration "$seconds" --output "$work/times.csv" \
      2> "$work/log"
  else
    "$work/bare_wait_loop" "$rate" "$seconds" > "$work/times.csv" 2> "$work/log"
  fi
  local missed
  missed=$(sed -n 's/.*, \([0-9]*\) missed slots.*/\1/p' "$work/log" | head -1)
  awk -F, -v p="$period_us" 'NR > 1 { t = int($1 * 1e6 + 0.5); print t - int(t / p) * p }' "$work/times.csv" | sort -n |
    awk -v m="$missed" '{ v[NR] = $1 } END { printf "%d %d %d %d\n", v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], v[NR], m }' \
    >> "$work/$side"
}

# The median of each column of a side's runs.
medians() {
  for column in 1 2 3 4; do
    awk -v c="$column" '{ print $c }' "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%d ", v[int((NR + 1) / 2)] }'
  done
  echo
}

if chrt --fifo 1 true 2>/dev/null; then fifo=yes; else fifo=no; fi
echo "SCHED_FIFO allowed here: $fifo; $runs runs of each side, alternating, $seconds s each at $rate samples a second"
for ((i = 0; i < runs; i++)); do
  measure recorder
  measure bare
done
echo "recorder, each run (median p99 largest missed):" $(paste -sd';' "$work/recorder")
echo "bare loop, each run:" $(paste -sd';' "$work/bare")
read -r r_median r_p99 r_max r_missed < <(medians recorder)
read -r b_median b_p99 b_max b_missed < <(medians bare)
ratio() { if (($2 > 0)); then echo "scale=2; $1 / $2" | bc; else echo "-"; fi; }
printf '%-10s %8s %8s %8s %8s\n' "" "median" "p99" "largest" "missed"
printf '%-10s %5d us %5d us %5d us %8d\n' recorder "$r_median" "$r_p99" "$r_max" "$r_missed"
printf '%-10s %5d us %5d us %5d us %8d\n' "bare loop" "$b_median" "$b_p99" "$b_max" "$b_missed"
printf '%-10s %8s %8s %8s %8s\n' ratio "$(ratio "$r_median" "$b_median")" "$(ratio "$r_p99" "$b_p99")" \
  "$(ratio "$r_max" "$b_max")" "$(ratio "$r_missed" "$b_missed")"
bound=$(echo "1.5 * $b_p99 + 20" | bc)
if (($(echo "$r_p99 <= $bound" | bc))); then met=met; else met="not met"; fi
echo "target: the recorder's p99 within 1.5 x the bare loop's + 20 us = $bound us: $met"
