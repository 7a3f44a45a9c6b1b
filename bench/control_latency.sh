#!/usr/bin/env bash
# kodrun_voka_control's reaction: the time from an input crossing a level on the simulated box
# (a step at a chosen moment on the monotonic clock, as the box's converters see it) to the
# relay written in the state file, median and 99th percentile at 100 and 1,000 samples a second.
# This bounds the time from the crossing sample itself (taken up to one period after the step),
# so it is checked against its target of two sample periods as it is.
#   bench/control_latency.sh [BUILD_DIR [TRIALS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
trials=${2:-50}
cmake --build "$build" --target kodrun_voka_control >/dev/null
# The simulated box's state file in memory where there is /dev/shm: a file system's journal under
# other work would otherwise stall its write-back now and then, which a real port's latch never does.
if [[ -d /dev/shm && -w /dev/shm ]]; then scratch=$(mktemp -d -p /dev/shm); else scratch=$(mktemp -d); fi
trap 'rm -rf "$scratch"' EXIT
printf 'heat A input 0 on below 500 off above 520\nsafe A off\n' >"$scratch/bench.rules"
/usr/bin/python3 - "$build/bin/kodrun_voka_control" "$scratch" "$trials" <<'PYTHON'
import fcntl, os, statistics, subprocess, sys, time
program, scratch, trials = sys.argv[1], sys.argv[2], int(sys.argv[3])
state = os.path.join(scratch, "box")

def rewrite(text):
    with open(state + ".lock", "a+") as lock:
        # Known as a waiter (a read lock on the first byte), as the library's own waiters are, so
        # that the controller, which holds the port, lets it in.
        fcntl.lockf(lock, fcntl.LOCK_SH, 1, 0)
        fcntl.flock(lock, fcntl.LOCK_EX)
        fcntl.lockf(lock, fcntl.LOCK_UN, 1, 0)
        with open(state + ".new", "w") as new:
            new.write(text)
        os.replace(state + ".new", state)

def relay_a():
    try:
        with open(state) as file:
            return int(file.readline().strip()[7:], 16) & 1
    except (OSError, ValueError):
        return None

# The watcher sees the state file change promptly whatever else runs: a real-time priority above
# the controller's where this user may have it (root), short sleeps between looks.
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
    watcher = "the watcher at SCHED_FIFO 20"
except (PermissionError, OSError):
    watcher = "the watcher at normal priority"

def wait_for_relay(on):
    while relay_a() != on:
        time.sleep(0.0001)

for rate in (100, 1000):
    rewrite("data=0x70\ninput0=400\ninput1=0\n")
    controller = subprocess.Popen([program, os.path.join(scratch, "bench.rules"), "--port", "sim:" + state,
                                   "--rate", str(rate)], stdout=subprocess.DEVNULL)
    delays = []
    for _ in range(trials):
        wait_for_relay(1)
        step = time.monotonic() + 0.1 + (hash(time.time()) % 1000) / 1e5
        rewrite("data=0x71\ninput0=step 400 600 %.6f\ninput1=0\n" % step)
        wait_for_relay(0)
        delays.append(time.monotonic() - step)
        rewrite("data=0x70\ninput0=400\ninput1=0\n")
    controller.terminate()
    controller.wait()
    delays.sort()
    p99 = delays[min(len(delays) - 1, int(0.99 * len(delays)))]
    print("%5d samples/s: median %.2f ms, p99 %.2f ms, largest %.2f ms, target p99 within %.1f ms (%d trials, %s)"
          % (rate, statistics.median(delays) * 1e3, p99 * 1e3, delays[-1] * 1e3, 2e3 / rate, len(delays), watcher))
PYTHON
