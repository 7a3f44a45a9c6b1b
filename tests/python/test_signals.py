"""The program's own signals while the library waits for the port: a handler that returns lets the
wait go on, one that raises ends it, and the program's handlers and timers stay as they were.
Another run's turn is played by the test holding the simulated box's lock file."""

import fcntl
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import kodrun_voka


@pytest.fixture
def state(tmp_path):
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=700\ninput1=300\n")
    return path


@pytest.fixture
def holder(state):
    """hold(seconds) takes the box's lock at once, as another run on the port would, and lets it
    go after `seconds`."""
    descriptors = []
    timers = []

    def hold(seconds):
        descriptor = os.open("%s.lock" % state, os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
        descriptors.append(descriptor)
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        timers.append(threading.Timer(seconds, fcntl.flock, (descriptor, fcntl.LOCK_UN)))
        timers[-1].start()

    yield hold
    for timer in timers:
        timer.cancel()
    for descriptor in descriptors:
        os.close(descriptor)


# A program with its own SIGINT handler: makes one call while the port is busy, with SIGINT sent
# 0.3 s into it, and prints what came of it as JSON. Arguments: the state file, the call, where
# it is made ("main"; "process" and "worker": from a worker thread while the main thread joins
# it, SIGINT sent to the process or to the worker) and whether the handler "returns" or "raises"
# (the first time it runs). SIGINT is sent again every 50 ms until the handler ran or the call
# ended: sent to the process, the kernel may hand it to any thread that does not hold it back
# (the sender's, say), and Python runs its handlers in the main thread only, once that thread
# wakes.
PROGRAM = r"""
import json, os, signal, subprocess, sys, threading, time
import kodrun_voka

state, call, where, handling = sys.argv[1:]
port = "sim:" + state
handled = []

def handler(signum, frame):
    handled.append(time.monotonic())
    if handling == "raises" and len(handled) == 1:
        raise KeyboardInterrupt

signal.signal(signal.SIGINT, handler)
box = None if call == "open" else kodrun_voka.open(port)
calls = {
    "open": lambda: kodrun_voka.open(port).close(),
    "read": lambda: box.read(),
    "relays": lambda: box.relays,
    "set relays": lambda: setattr(box, "relays", 0b0101),
    "hold": lambda: box.hold(),
    "record": lambda: box.record(rate=None, count=3),
}

def attempt():
    try:
        calls[call]()
        return "ok"
    except kodrun_voka.VokaError as error:
        return "VokaError %d" % error.code
    except KeyboardInterrupt:
        return "KeyboardInterrupt"

done = threading.Event()

def send(kill):
    time.sleep(0.3)
    while not handled and not done.is_set():
        kill()
        done.wait(0.05)

print("ready", flush=True)
sys.stdin.readline()
start = time.monotonic()
outcome = []
if where == "main":
    sender = threading.Thread(target=send, args=(lambda: os.kill(os.getpid(), signal.SIGINT),))
    sender.start()
    outcome.append(attempt())
    done.set()
    sender.join()
else:
    def work():
        outcome.append(attempt())
        done.set()
        # Alive until the last signal for it has been sent.
        sender.join()

    worker = threading.Thread(target=work)
    if where == "worker":
        sender = threading.Thread(target=send, args=(lambda: signal.pthread_kill(worker.ident, signal.SIGINT),))
    else:
        sender = threading.Thread(target=send, args=(lambda: os.kill(os.getpid(), signal.SIGINT),))
    sender.start()
    worker.start()
    worker.join()
report = {"outcome": outcome[0], "seconds": time.monotonic() - start,
          "handled": [moment - start for moment in handled],
          "handler kept": signal.getsignal(signal.SIGINT) is handler}
if handling == "raises":
    # Another run gets the port once the holder lets go: the interrupted call kept none of it.
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim")
    run = subprocess.run([program, "ea", "1"], env=dict(os.environ, VOKA_SIM_STATE=state),
                         capture_output=True)
    report["other run"] = [run.returncode, run.stdout.decode()]
    report["again"] = attempt()
if box is not None:
    box.close()
print(json.dumps(report))
"""

CALLS = ["open", "read", "relays", "set relays", "hold", "record"]


def run_program(state, holder, call, where="main", handling="returns"):
    """Runs PROGRAM with the port held for its first second; answers its report."""
    child = subprocess.Popen([sys.executable, "-c", PROGRAM, str(state), call, where, handling],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        holder(1.0)
        output, _ = child.communicate("go\n", timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0
    return json.loads(output)


@pytest.mark.parametrize("call", CALLS)
def test_a_handler_that_returns_runs_at_once_and_the_call_gets_the_port_when_free(state, holder, call):
    report = run_program(state, holder, call)
    assert report["outcome"] == "ok"
    # It waited for the holder, and the handler ran during the wait, not after it.
    assert report["seconds"] >= 0.8
    assert report["handled"] and report["handled"][0] < report["seconds"] - 0.1
    assert report["handler kept"]


@pytest.mark.parametrize("where", ["process", "worker"])
def test_a_call_from_a_worker_thread_waits_on_through_the_signal(state, holder, where):
    report = run_program(state, holder, "read", where=where)
    assert report["outcome"] == "ok"
    assert report["seconds"] >= 0.8
    # Python runs handlers in the main thread alone: at the latest once the join is over.
    assert report["handled"]
    assert report["handler kept"]


@pytest.mark.parametrize("call", ["open", "hold", "record"])
def test_a_handler_that_raises_ends_the_wait_at_once_and_keeps_nothing(state, holder, call):
    report = run_program(state, holder, call, handling="raises")
    assert report["outcome"] == "KeyboardInterrupt"
    # Well before the holder let go at 1 s.
    assert report["seconds"] < 0.8
    assert report["other run"] == [0, "300\r\n"]
    assert report["again"] == "ok"
    assert report["handler kept"]


@pytest.fixture
def own_alarm():
    """A SIGALRM handler of the test's that notes when it ran; the timer and the previous handler
    are put back afterwards."""
    arrived = []

    def handler(signum, frame):
        arrived.append(time.monotonic())

    previous = signal.signal(signal.SIGALRM, handler)
    yield handler, arrived
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("call", ["open", "read"])
def test_a_contended_call_leaves_the_programs_alarm_and_timer_alone(state, holder, own_alarm, call):
    handler, arrived = own_alarm
    port = "sim:%s" % state
    box = kodrun_voka.open(port) if call == "read" else None
    try:
        signal.setitimer(signal.ITIMER_REAL, 30, 7)
        armed = time.monotonic()
        holder(0.5)
        if call == "open":
            box = kodrun_voka.open(port)
        else:
            assert box.read() == (700, 300)
        waited = time.monotonic() - armed
        left, interval = signal.getitimer(signal.ITIMER_REAL)
    finally:
        if box is not None:
            box.close()
    assert waited >= 0.4
    assert signal.getsignal(signal.SIGALRM) is handler
    assert (30 - waited) - 0.5 < left <= 30 - waited + 0.01
    assert interval == 7
    assert arrived == []


def test_signals_do_not_lengthen_the_wait_and_the_next_call_waits_in_full(state, holder, own_alarm):
    handler, arrived = own_alarm
    with kodrun_voka.open("sim:%s" % state) as box:
        holder(6.5)
        started = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0.25, 0.25)
        with pytest.raises(kodrun_voka.VokaError) as raised:
            box.read()
        given_up = time.monotonic() - started
        signal.setitimer(signal.ITIMER_REAL, 0)
        # The holder keeps the port 1.5 s more: within a new 5-second wait.
        assert box.read() == (700, 300)
        got = time.monotonic() - started
    assert raised.value.code == kodrun_voka.VOKA_E_BUSY
    # 5 seconds in all, however often a signal broke into the wait.
    assert 4.9 <= given_up < 5.8
    assert len([moment for moment in arrived if moment - started < given_up]) >= 10
    assert got >= 6.3
