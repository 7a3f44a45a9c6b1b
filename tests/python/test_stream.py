"""Box.stream(): continuous sampling in the module's own thread, on the simulated box; and the
sampling thread's priority."""

import gc
import os
import subprocess
import threading
import time

import numpy
import pytest

import kodrun_voka


@pytest.fixture
def state(tmp_path):
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=700\ninput1=300\n")
    return path


def port_is_free(state):
    """Whether another program gets the port at once (the one-shot program waits at most 5 s)."""
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim")
    started = time.monotonic()
    run = subprocess.run([program, "ea", "1"], env=dict(os.environ, VOKA_SIM_STATE=str(state)), capture_output=True)
    return run.returncode == 0 and time.monotonic() - started < 1


def slots_after(before, last, rate):
    """The slots after one sample's up to another's own, as the schedule counts them."""
    return round((last - before) * rate)


def test_chunks_follow_each_other_slot_by_slot(state):
    with kodrun_voka.open("sim:%s" % state) as box, box.stream(rate=1000, chunk=50) as chunks:
        taken = [chunk for chunk, _ in zip(chunks, range(6))]
    assert [len(chunk) for chunk in taken] == [50] * 6
    assert taken[0].time[0] == 0.0 and taken[0].rate == 1000
    times = numpy.concatenate([chunk.time for chunk in taken])
    assert (numpy.diff(times) > 0).all()
    assert (times >= numpy.arange(300) / 1000 - 1e-6).all()
    # Every slot is a sample, missed or dropped.
    assert round(times[-1] * 1000) + 1 == 300 + sum(chunk.missed + chunk.dropped for chunk in taken)
    assert all((chunk.input0 == 700).all() and (chunk.input1 == 300).all() for chunk in taken)


def test_sampling_goes_on_while_the_caller_is_busy(state):
    with kodrun_voka.open("sim:%s" % state) as box, box.stream(rate=200, chunk=20) as chunks:
        first = next(chunks)
        time.sleep(1.0)
        # A second of samples is ready at once, none dropped, none of its slots passed over.
        started = time.monotonic()
        ready = [next(chunks) for _ in range(9)]
        assert time.monotonic() - started < 0.05
    times = numpy.concatenate([first.time] + [chunk.time for chunk in ready])
    assert sum(chunk.dropped for chunk in ready) == 0
    assert slots_after(times[0], times[-1], 200) == len(times) - 1 + sum(chunk.missed for chunk in ready)


def hold_the_interpreter(seconds):
    """Keeps the interpreter's lock for about `seconds` in one call of C code, as a caller's
    numerical work does."""
    started = time.monotonic()
    sum(range(10**6))
    rounds = max(1, int(seconds / max(time.monotonic() - started, 1e-6)))
    sum(range(rounds * 10**6))


def test_sampling_goes_on_while_the_caller_holds_the_interpreter(state):
    with kodrun_voka.open("sim:%s" % state) as box, box.stream(rate=200, chunk=20) as chunks:
        first = next(chunks)
        hold_the_interpreter(0.5)
        after = [next(chunks) for _ in range(10)]
    times = numpy.concatenate([first.time] + [chunk.time for chunk in after])
    # A sampling thread that needed the lock would have missed most of the half second's 100 slots;
    # what is missed here is the machine's other work.
    assert sum(chunk.missed for chunk in after) < 40
    assert sum(chunk.dropped for chunk in after) == 0
    assert slots_after(times[0], times[-1], 200) == len(times) - 1 + sum(chunk.missed for chunk in [first] + after)


def test_samples_dropped_by_a_caller_too_slow_are_counted_apart_with_the_next_chunk(state):
    with kodrun_voka.open("sim:%s" % state) as box, box.stream(rate=1000, chunk=100) as chunks:
        previous = next(chunks)
        # The queue holds about 2 seconds: a third of them is dropped.
        time.sleep(3.0)
        after = [next(chunks) for _ in range(25)]
    dropped = [chunk.dropped for chunk in after]
    assert 500 <= sum(dropped) <= 1500 and sum(1 for count in dropped if count) == 1
    for chunk in after:
        assert len(chunk) == 100
        # The slots since the chunk before are this one's samples, its missed slots and the samples
        # dropped before it, no more (a late sample may stand a slot off).
        assert abs(slots_after(previous.time[-1], chunk.time[-1], 1000) - len(chunk) - chunk.missed
                   - chunk.dropped) <= 1
        previous = chunk


def end_by_break(box, state):
    for chunk in box.stream(rate=500, chunk=10):
        break
    gc.collect()


def end_by_close(box, state):
    chunks = box.stream(rate=500, chunk=10)
    next(chunks)
    assert repr(chunks) == "<kodrun_voka.Stream at 500/s in chunks of 10>"
    chunks.close()
    chunks.close()
    assert chunks.closed and repr(chunks) == "<kodrun_voka.Stream at 500/s in chunks of 10 closed>"
    with pytest.raises(StopIteration):
        next(chunks)


def end_by_exception(box, state):
    with pytest.raises(ZeroDivisionError):
        with box.stream(rate=500, chunk=10) as chunks:
            for chunk in chunks:
                1 / 0


def end_by_garbage_collection(box, state):
    chunks = box.stream(rate=500, chunk=10)
    next(chunks)
    del chunks
    gc.collect()


def end_unread(box, state):
    box.stream(rate=500)
    gc.collect()


@pytest.mark.parametrize("end", [end_by_break, end_by_close, end_by_exception, end_by_garbage_collection, end_unread])
def test_the_schedule_ends_with_the_loop_and_the_port_is_let_go(state, end):
    with kodrun_voka.open("sim:%s" % state) as box:
        end(box, state)
        assert not any(thread.name == "kodrun_voka sampling" for thread in threading.enumerate())
        assert port_is_free(state)
        assert box.read() == (700, 300)


def test_closing_the_box_ends_its_streams(state):
    box = kodrun_voka.open("sim:%s" % state)
    chunks = box.stream(rate=500, chunk=10)
    next(chunks)
    box.close()
    assert chunks.closed and port_is_free(state)


def test_a_trigger_s_kept_samples_start_the_first_chunk(tmp_path):
    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=sine 0.5\ninput1=0\n")
    with kodrun_voka.open("sim:%s" % state) as box:
        with box.stream(rate=1000, chunk=100, trigger="input0>512", pretrigger=0.05, timeout=2) as chunks:
            first, second = next(chunks), next(chunks)
    times = numpy.concatenate([first.time, second.time])
    # The 50 kept samples come first (further back where slots were missed among them).
    assert len(first) == 100 and (times < 0).sum() == 50 and times[0] <= -0.049
    trigger = numpy.flatnonzero(times == 0.0)
    assert len(trigger) == 1
    counts = numpy.concatenate([first.input0, second.input0])
    assert counts[trigger[0] - 1] <= 512 < counts[trigger[0]]


def test_a_lost_port_ends_the_loop_after_the_samples_taken(state):
    state.write_text("data=0x00\ninput0=5\ninput1=7\nlose_after=2000\n")
    taken = 0
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.PortLostError):
            for chunk in box.stream(rate=1000, chunk=10):
                taken += len(chunk)
    # As many as record() keeps.
    assert taken == 46


def test_no_trigger_in_time_ends_the_loop(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        started = time.monotonic()
        with pytest.raises(kodrun_voka.TriggerTimeoutError):
            for chunk in box.stream(rate=1000, trigger="input0>800", timeout=0.3):
                pass
        assert time.monotonic() - started < 1.5


@pytest.mark.parametrize("arguments, error", [
    (dict(chunk=0), ValueError),
    (dict(chunk=1.5), TypeError),
    (dict(rate=0), ValueError),
    (dict(pretrigger=1), TypeError),
    (dict(trigger="input0>2000"), ValueError),
])
def test_bad_arguments_are_refused_before_any_sample(state, arguments, error):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(error):
            box.stream(**arguments)
        assert port_is_free(state)


# --- The sampling thread's priority ------------------------------------------------------------
def scheduler_of(thread_id):
    return os.sched_getscheduler(thread_id)


def real_time_allowed():
    """Whether a thread of this process may take SCHED_FIFO (tried in a thread of its own)."""
    allowed = []

    def attempt():
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
        except PermissionError:
            allowed.append(False)
        else:
            allowed.append(True)
    thread = threading.Thread(target=attempt)
    thread.start()
    thread.join()
    return allowed[0]


@pytest.mark.parametrize("raise_priority", [True, False])
def test_only_the_sampling_thread_is_raised_where_allowed(state, raise_priority):
    expected = os.SCHED_FIFO if raise_priority and real_time_allowed() else os.SCHED_OTHER
    with kodrun_voka.open("sim:%s" % state) as box:
        with box.stream(rate=1000, chunk=10, raise_priority=raise_priority) as chunks:
            next(chunks)
            sampling = next(thread for thread in threading.enumerate() if thread.name == "kodrun_voka sampling")
            assert scheduler_of(sampling.native_id) == expected
            assert scheduler_of(threading.get_native_id()) == os.SCHED_OTHER


@pytest.mark.parametrize("rate, policy, raised", [
    (1000, os.SCHED_OTHER, True),
    (5000, os.SCHED_OTHER, True),
    (5001, os.SCHED_OTHER, False),   # a thread that would hardly sleep
    (0, os.SCHED_OTHER, False),      # back to back never sleeps
    (1000, os.SCHED_BATCH, False),   # the user's own choice is kept
])
def test_the_library_s_rule_raises_and_puts_back(rate, policy, raised):
    lib = kodrun_voka._lib()
    seen = []

    def sample():
        os.sched_setscheduler(0, policy, os.sched_param(0))
        answer = lib.voka_raise_sampling_priority(float(rate))
        seen.append((answer, os.sched_getscheduler(0)))
        # A second raise changes nothing, and one restore puts back what the first replaced.
        seen.append((lib.voka_raise_sampling_priority(float(rate)), os.sched_getscheduler(0)))
        lib.voka_restore_sampling_priority()
        seen.append(os.sched_getscheduler(0))
    thread = threading.Thread(target=sample)
    thread.start()
    thread.join()
    if raised and not real_time_allowed():
        raised = False
    during = os.SCHED_FIFO if raised else policy
    assert seen == [(int(raised), during), (0, during), policy]
