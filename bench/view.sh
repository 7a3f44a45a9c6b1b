#!/usr/bin/env bash
# Measures kodrun_voka_view with its page in headless Chromium: the view at 1,000 samples a second
# on the moving simulated box, 20,000 points in the page's window (--window 20). Over a run of
# SECONDS (default 20, after 22 s that fill the window): the page's frames a second, the delay from
# a batch's `sent` stamp to its arrival in the page and the newest sample's age when drawn (median
# and 99th percentile), the slots the view missed and the samples lost on the way to the page, and the view process's share of a processor
# (from /proc/PID/stat). Targets: a sample in the page within 200 ms, at least 20 frames a second.
#   bench/view.sh [SECONDS] [--check]   (--check: exit 1 when a target is missed)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
seconds=20
check=false
for argument in "$@"; do
  case $argument in
    --check) check=true ;;
    *) seconds=$argument ;;
  esac
done
modules=$source_dir/build/python
library=$source_dir/build/lib/libkodrun_voka.so
[[ -f $modules/kodrun_voka/_constants.py && -f $modules/kodrun_voka/view/uplot/uPlot.iife.min.js ]] ||
  { echo "no module in $modules: configure the build first" >&2; exit 1; }
[[ -f $library ]] || { echo "no $library: build the target kodrun_voka first" >&2; exit 1; }
scratch=$(mktemp -d)
view_pid=
cleanup() {
  if [[ -n $view_pid ]]; then kill "$view_pid" 2>/dev/null || true; wait "$view_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

printf 'data=0x00\ninput0=sine 4\ninput1=ramp 3\n' >"$scratch/box.state"
PYTHONPATH=$modules KODRUN_VOKA_LIBRARY=$library /usr/bin/python3 -m kodrun_voka.view \
  --port "sim:$scratch/box.state" --rate 1000 --window 20 --listen 127.0.0.1:0 --record-dir "$scratch" \
  >"$scratch/view.out" 2>"$scratch/view.err" &
view_pid=$!
for _ in $(seq 300); do [[ -s $scratch/view.out ]] && break; sleep 0.1; done
url=$(head -1 "$scratch/view.out")
[[ $url == http://* ]] || { cat "$scratch/view.err" >&2; echo "the view did not start" >&2; exit 1; }

PYTHONPATH=$source_dir/tests/python:$modules /usr/bin/python3 - "$url" "$view_pid" "$seconds" "$scratch" "$check" <<'PYTHON'
import os
import statistics
import sys
import time

from browser import Browser

url, pid, seconds, scratch, check = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds():
    # utime and stime, the 14th and 15th fields (after the command's parenthesis).
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


read = ("({frames: viewStats.frames, batches: viewStats.batches, samples: viewStats.samplesReceived,"
        " gaps: viewStats.gaps, points: viewCharts.live ? viewCharts.live.data[0].length : 0})")
with Browser(os.path.join(scratch, "chromium")) as browser:
    page = browser.new_page()
    page.navigate(url)
    # The window full: 20,000 points drawn.
    page.wait_for("window.viewCharts && viewCharts.live && viewCharts.live.data[0].length >= 19900", 120)
    page.evaluate("viewStats.delays.length = 0, viewStats.ages.length = 0")
    # With the token the page keeps for its tab.
    missed = ("fetch('/api/state', {headers: {Authorization: 'Bearer ' + sessionStorage.getItem('kodrun_voka_view.token')}})"
              ".then((answer) => answer.json()).then((state) => state.missed)")
    start, cpu_start, first, missed_first = time.monotonic(), cpu_seconds(), page.evaluate(read), page.evaluate(missed)
    delays, ages = [], []
    deadline = start + seconds
    while time.monotonic() < deadline:
        time.sleep(0.5)
        # Taken and emptied as they come: the page keeps only its last 1000.
        more = page.evaluate("(() => { const d = viewStats.delays.splice(0), a = viewStats.ages.splice(0);"
                             " return [d, a]; })()")
        delays += more[0]
        ages += more[1]
    elapsed, cpu, last = time.monotonic() - start, cpu_seconds() - cpu_start, page.evaluate(read)
    missed_slots = page.evaluate(missed) - missed_first

fps = (last["frames"] - first["frames"]) / elapsed
print("run: %.1f s, %d points in the window, %d batches (%.1f a second), %d samples (%.0f a second), %d lost on the way"
      % (elapsed, last["points"], last["batches"] - first["batches"], (last["batches"] - first["batches"]) / elapsed,
         last["samples"] - first["samples"], (last["samples"] - first["samples"]) / elapsed,
         last["gaps"] - first["gaps"]))
print("view: %d slots of its schedule missed" % missed_slots)
print("page: %.1f frames a second (target >= 20)" % fps)
print("delay from sent to the page: median %.1f ms, p99 %.1f ms (%d batches)"
      % (statistics.median(delays), percentile(delays, 0.99), len(delays)))
print("newest sample's age when drawn: median %.1f ms, p99 %.1f ms (target <= 200)"
      % (statistics.median(ages), percentile(ages, 0.99)))
print("view process: %.1f%% of a processor" % (100 * cpu / elapsed))
if check == "true" and (fps < 20 or percentile(ages, 0.99) > 200):
    print("FAIL: a target missed")
    sys.exit(1)
PYTHON
