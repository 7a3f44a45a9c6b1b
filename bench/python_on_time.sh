#!/usr/bin/env bash
# How close to its slots the Python module takes its samples, against the recorder: in one run on
# the same machine, alternating, five runs of each of record(rate=1000, duration=3) and
# kodrun_voka_record --rate 1000 --duration 3 against the simulated box, while LOOPS ordinary busy
# loops (default 2: both processors of a two-core machine) keep the machine loaded. For each side
# the lateness (each sample against the latest slot due when it was taken, in whole microseconds
# as the times are written) at the median and the 99th percentile, and the missed slots, each the
# median over the runs. Target: the module's missed slots and p99 within 1.5 x the recorder's plus
# 0.1% of the slots and 20 us respectively. Run as root (or with an RLIMIT_RTPRIO) to compare both
# at their raised sampling priority; it says whether SCHED_FIFO is allowed. RAISE=False runs the
# module with raise_priority=False, to see what the priority is worth.
#   bench/python_on_time.sh [BUILD_DIR] [LOOPS] [RAISE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
loops=${2:-2}
raise_priority=${3:-True}
[[ $raise_priority == True || $raise_priority == False ]] || { echo "RAISE is True or False" >&2; exit 2; }
rate=1000 seconds=3 runs=5
cmake --build "$build" --target kodrun_voka kodrun_voka_record >/dev/null

work=$(mktemp -d)
load_pids=()
cleanup() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
state=$work/box
printf 'data=0x00\ninput0=700\ninput1=300\n' > "$state"
period_us=$((1000000 / rate))
module_run="import sys, kodrun_voka
with kodrun_voka.open('sim:' + sys.argv[1]) as box:
    rec = box.record(rate=$rate, duration=$seconds, raise_priority=$raise_priority)
rec.save(sys.argv[2])
print('%d missed slots' % rec.missed, file=sys.stderr)"

# side: one run, "median p99 missed" appended to $work/side.
measure() {
  local side=$1
  rm -f "$work/times.csv"
  if [[ $side == recorder ]]; then
    "$build/bin/kodrun_voka_record" --port "sim:$state" --rate "$rate" --duration "$seconds" --output "$work/times.csv" \
      2> "$work/log"
  else
    PYTHONPATH=$build/python KODRUN_VOKA_LIBRARY=$build/lib/libkodrun_voka.so \
      /usr/bin/python3 -c "$module_run" "$state" "$work/times.csv" 2> "$work/log"
  fi
  local missed
  missed=$(sed -n 's/.*\b\([0-9]*\) missed slots.*/\1/p' "$work/log" | head -1)
  awk -F, -v p="$period_us" 'NR > 1 { t = int($1 * 1e6 + 0.5); print t - int(t / p) * p }' "$work/times.csv" | sort -n |
    awk -v m="$missed" '{ v[NR] = $1 } END { printf "%d %d %d\n", v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], m }' \
    >> "$work/$side"
}

# The median of each column of a side's runs.
medians() {
  for column in 1 2 3; do
    awk -v c="$column" '{ print $c }' "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%d ", v[int((NR + 1) / 2)] }'
  done
  echo
}

for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  load_pids+=($!)
done
if chrt --fifo 1 true 2>/dev/null; then fifo=yes; else fifo=no; fi
echo "SCHED_FIFO allowed here: $fifo; raise_priority=$raise_priority; $loops busy loops; $runs runs of each side, alternating, $seconds s each at $rate samples a second"
for ((i = 0; i < runs; i++)); do
  measure recorder
  measure module
done
echo "recorder, each run (median p99 missed):" $(paste -sd';' "$work/recorder")
echo "module, each run:" $(paste -sd';' "$work/module")
read -r r_median r_p99 r_missed < <(medians recorder)
read -r m_median m_p99 m_missed < <(medians module)
printf '%-10s %8s %8s %8s\n' "" "median" "p99" "missed"
printf '%-10s %5d us %5d us %8d\n' recorder "$r_median" "$r_p99" "$r_missed"
printf '%-10s %5d us %5d us %8d\n' module "$m_median" "$m_p99" "$m_missed"
p99_bound=$(echo "1.5 * $r_p99 + 20" | bc)
missed_bound=$(echo "1.5 * $r_missed + 0.001 * $rate * $seconds" | bc)
if (($(echo "$m_p99 <= $p99_bound && $m_missed <= $missed_bound" | bc))); then met=met; else met="not met"; fi
echo "target: the module's p99 within $p99_bound us and its missed slots within $missed_bound: $met"
