#!/usr/bin/env bash
# How soon kodrun_voka_record ends once the reader of its standard output goes away, as after
# `kodrun_voka_record | head -3`: the recorder writes into a pipe, the reader takes three lines (two at the slowest rate) and
# closes its end; the time from that close to the recorder's exit, at several rates, each the
# median and the largest of ten runs.
#   bench/reader_gone.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
cmake --build "$build" --target kodrun_voka_record >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'data=0x00\ninput0=sine 2\ninput1=300\n' > "$work/box"

/usr/bin/python3 - "$build/bin/kodrun_voka_record" "$work/box" <<'PYTHON'
import statistics, subprocess, sys, time

recorder, box = sys.argv[1], sys.argv[2]
print("%-12s %-22s %s" % ("rate", "exit after close, ms", "status"))
for rate in ("max", "1000", "10", "0.001"):
    lines = 2 if rate == "0.001" else 3  # the second sample is 1000 s away
    delays, statuses = [], set()
    for _ in range(10):
        run = subprocess.Popen([recorder, "--port", "sim:" + box, "--rate", rate],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for _ in range(lines):
            run.stdout.readline()
        run.stdout.close()
        closed = time.monotonic()
        statuses.add(run.wait(timeout=60))
        delays.append((time.monotonic() - closed) * 1000)
    print("%-12s median %6.1f, max %6.1f   %s" % (rate, statistics.median(delays), max(delays),
                                                  ",".join(map(str, sorted(statuses)))))
PYTHON
