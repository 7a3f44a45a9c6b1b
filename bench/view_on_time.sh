#!/usr/bin/env bash
# The view's missed slots against the recorder's, and how soon a one-shot run is answered beside
# the view. In one run on the same machine, alternating, RUNS runs of each side at 1,000 samples a
# second for SECONDS each against the simulated box (no page open: the port is what is measured):
# the slots the view's schedule missed (from /api/state, after its first batch) and the recorder's
# missed slots, each the median over the runs. Then, with the view running, ONE_SHOTS one-shot
# `ea 0` runs on the same box, one every 0.2 s: each one's time from start to answer (median,
# largest), against one batch of the view (40 ms) and the run alone.
# Target: the view's missed slots within the recorder's + 0.1% of the slots.
#   bench/view_on_time.sh [RUNS] [SECONDS] [ONE_SHOTS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
runs=${1:-5} seconds=${2:-10} one_shots=${3:-30}
rate=1000
modules=$build/python
library=$build/lib/libkodrun_voka.so
[[ -f $library && -x $build/bin/kodrun_voka_record && -x $build/bin/kodrun_voka1_sim ]] ||
  { echo "build the library, kodrun_voka_record and kodrun_voka1_sim first" >&2; exit 1; }
work=$(mktemp -d)
view_pid=
stop_view() {
  if [[ -n $view_pid ]]; then kill "$view_pid" 2>/dev/null || true; wait "$view_pid" 2>/dev/null || true; fi
  view_pid=
}
trap 'stop_view; rm -rf "$work"' EXIT
state=$work/box
printf 'data=0x00\ninput0=700\ninput1=300\n' > "$state"

start_view() {
  : > "$work/view.out"
  PYTHONPATH=$modules KODRUN_VOKA_LIBRARY=$library /usr/bin/python3 -m kodrun_voka.view \
    --port "sim:$state" --rate "$rate" --listen 127.0.0.1:0 --record-dir "$work" >"$work/view.out" 2>"$work/view.err" &
  view_pid=$!
  for _ in $(seq 300); do [[ -s $work/view.out ]] && break; sleep 0.1; done
  url=$(head -1 "$work/view.out")
  [[ $url == http://* ]] || { cat "$work/view.err" >&2; echo "the view did not start" >&2; exit 1; }
}

# The view's state's "missed" once its first batch has come (null input values before).
view_missed() {
  /usr/bin/python3 - "$url" <<'PYTHON'
import json, sys, time, urllib.parse, urllib.request
url = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(url.query)["token"][0]
request = urllib.request.Request("%s://%s/api/state" % (url.scheme, url.netloc),
                                 headers={"Authorization": "Bearer " + token})
for _ in range(200):
    state = json.load(urllib.request.urlopen(request))
    if state["input0"] is not None:
        break
    time.sleep(0.05)
print(state["missed"])
PYTHON
}

measure_view() {
  start_view
  local first last
  first=$(view_missed)
  sleep "$seconds"
  last=$(view_missed)
  stop_view
  echo $((last - first)) >> "$work/view"
}

measure_recorder() {
  "$build/bin/kodrun_voka_record" --port "sim:$state" --rate "$rate" --duration "$seconds" --output /dev/null \
    2> "$work/log"
  sed -n 's/.*, \([0-9]*\) missed slots.*/\1/p' "$work/log" | head -1 >> "$work/recorder"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Microseconds from start to answer of each one-shot run, appended to $1.
one_shot_times() {
  for ((i = 0; i < one_shots; i++)); do
    local before after
    before=$(date +%s%N)
    VOKA_SIM_STATE=$state "$build/bin/kodrun_voka1_sim" ea 0 > /dev/null
    after=$(date +%s%N)
    echo $(((after - before) / 1000)) >> "$1"
    sleep 0.2
  done
}

echo "$runs runs of each side, alternating, $seconds s each at $rate samples a second ($((rate * seconds)) slots)"
for ((i = 0; i < runs; i++)); do
  measure_view
  measure_recorder
done
echo "view, missed slots of each run:" $(paste -sd' ' "$work/view")
echo "recorder, missed slots of each run:" $(paste -sd' ' "$work/recorder")
view=$(median "$work/view") recorder=$(median "$work/recorder")
bound=$(echo "$recorder + 0.001 * $rate * $seconds" | bc)
if (($(echo "$view <= $bound" | bc))); then met=met; else met="not met"; fi
echo "median missed slots: view $view, recorder $recorder; target: view <= recorder + 0.1% of the slots = $bound: $met"

one_shot_times "$work/alone"
start_view
view_missed > /dev/null
one_shot_times "$work/beside"
stop_view
summary() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "median %.1f ms, largest %.1f ms", v[int((NR + 1) / 2)] / 1000, v[NR] / 1000 }'; }
echo "a one-shot ea 0 alone: $(summary "$work/alone"); beside the view: $(summary "$work/beside") (one batch: 40 ms)"
