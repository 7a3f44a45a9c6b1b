"""Box.record() on a trigger: the recording starts where an input crosses a level, with the
samples of the time before it kept, on the simulated box."""

import errno
import time

import numpy
import pytest

import kodrun_voka

RATE = 1000
# A sine of 0.2 s at 1 kHz: about 16 counts from one sample to the next around mid-range, so a
# crossing is never missed, and a rising crossing of any level within 0.2 s of the start.
PERIOD = 0.2
# A sawtooth of 0.25 s on input 1: it rises through every level and falls only where it wraps.
RAMP = 0.25


@pytest.fixture
def moving(tmp_path):
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=sine %g\ninput1=ramp %g\n" % (PERIOD, RAMP))
    return "sim:%s" % path


@pytest.fixture
def still(tmp_path):
    """A box whose inputs never move: no trigger above 700 on input 0 ever comes."""
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=700\ninput1=300\n")
    return "sim:%s" % path


def check_port_let_go(port):
    # Held still, the other box would wait its 5 seconds for the port and raise PortBusyError.
    with kodrun_voka.open(port) as other:
        other.read()


def trigger_index(rec):
    """Where time 0 is: after the samples before the trigger, which are all negative."""
    before = int((rec.time < 0).sum())
    assert (rec.time[:before] < 0).all() and rec.time[before] == 0.0
    return before


# (condition, input, level in counts, rising)
CONDITIONS = [
    ("input0>512", 0, 512, True),
    ("input0<2.5V", 0, 512, False),      # 2.5 V is 512 counts
    ("input0>1000", 0, 1000, True),      # near the sine's top, where it moves slowly
    ("input1>700", 1, 700, True),
    ("input1<1.2V", 1, 1.2 * 1024 / 5, False),  # not a whole count: only the ramp's wrap falls through it
]


@pytest.mark.parametrize("condition, which, level, rising", CONDITIONS)
def test_the_trigger_s_sample_is_the_first_past_the_level_at_time_0(moving, condition, which, level, rising):
    pretrigger = 0.05
    with kodrun_voka.open(moving) as box:
        rec = box.record(rate=RATE, count=100, trigger=condition, pretrigger=pretrigger, hysteresis=4, timeout=5)
    counts = rec.input0 if which == 0 else rec.input1
    at = trigger_index(rec)
    assert at == round(pretrigger * RATE)
    before, trigger = counts[at - 1], counts[at]
    if rising:
        assert before <= level < trigger
    else:
        assert before >= level > trigger
    assert (numpy.diff(rec.time) > 0).all()
    # Each sample before the trigger is in a slot of its own, the missed ones between them;
    # time 0 is the trigger's sample, which may be late in its slot by less than one.
    assert rec.time[0] > -(at + rec.missed + 1) / RATE
    check_port_let_go(moving)


# after: the samples from time 0 on (None: a duration ends them).
@pytest.mark.parametrize("rate, count, duration, pretrigger, after", [
    (RATE, 300, None, 0.1, 300),      # the count from the trigger on, the 100 before on top
    (RATE, 50, 10.0, 0.0, 50),        # no time before it: the trigger's sample first
    (RATE, None, 0.2, 0.1, None),     # the duration from the trigger's time
    (RATE, 0, None, 0.05, 0),         # the samples before the trigger alone
    (RATE, None, 0.0, 0.0123, 0),     # 12.3 samples: 12 of them
    (None, 500, None, 0.0, 500),      # back to back
])
def test_the_count_and_duration_count_from_the_trigger_on(moving, rate, count, duration, pretrigger, after):
    with kodrun_voka.open(moving) as box:
        rec = box.record(rate=rate, count=count, duration=duration, trigger="input0>512", pretrigger=pretrigger,
                         timeout=5)
    kept = round(pretrigger * RATE)
    if after == 0:
        assert len(rec) == kept and (rec.time < 0).all()
        if kept:
            # Up to the trigger: the last of them at or below the level.
            assert rec.input0[-1] <= 512
        return
    assert trigger_index(rec) == kept
    assert rec.input0[kept] > 512 and (kept == 0 or rec.input0[kept - 1] <= 512)
    if after is None:
        # Every slot from the oldest sample kept to the end, the first slot due at or after the
        # duration from the trigger's time, has its sample or is counted missed. The oldest
        # sample and the trigger's may each be late in their slots by less than one.
        slots = (duration - rec.time[0]) * RATE
        assert slots - 0.01 <= len(rec) + rec.missed < slots + 2.01
        assert rec.time[-1] < duration
    else:
        assert len(rec) - kept == after
    check_port_let_go(moving)


def test_no_trigger_within_the_timeout_is_a_timeout_of_its_own(still):
    with kodrun_voka.open(still) as box:
        started = time.monotonic()
        with pytest.raises(kodrun_voka.TriggerTimeoutError) as raised:
            box.record(rate=RATE, duration=1, trigger="input0>800", pretrigger=0.01, timeout=0.3)
        waited = time.monotonic() - started
        error = raised.value
        assert isinstance(error, TimeoutError) and isinstance(error, kodrun_voka.VokaError)
        # A program that retries a busy port must not take this for one.
        assert not isinstance(error, kodrun_voka.PortBusyError)
        assert (error.code, error.name, error.errno) == (kodrun_voka.VOKA_E_NO_TRIGGER, "VOKA_E_NO_TRIGGER",
                                                         errno.ETIMEDOUT)
        assert waited >= 0.3 - 0.01
        # The schedule is over: the box goes on as before.
        assert box.read() == (700, 300)
    check_port_let_go(still)


# The input at the level, then above it at a moment just ahead: with a hysteresis it must first
# have been that far below, so the step from the level itself does not trigger.
@pytest.mark.parametrize("start, hysteresis, triggers", [
    (512, 0, True),
    (512, 4, False),
    (508, 4, True),    # exactly the hysteresis below
    (509, 4, False),
])
def test_a_hysteresis_keeps_a_step_from_too_near_the_level_from_triggering(tmp_path, start, hysteresis, triggers):
    path = tmp_path / "box"
    # The step comes well after the recording starts, and before its timeout.
    path.write_text("data=0x00\ninput0=step %d 600 %.6f\ninput1=300\n" % (start, time.monotonic() + 1.5))
    arguments = dict(rate=RATE, count=20, trigger="input0>512", pretrigger=0.05, hysteresis=hysteresis, timeout=3)
    with kodrun_voka.open("sim:%s" % path) as box:
        if not triggers:
            with pytest.raises(kodrun_voka.TriggerTimeoutError):
                box.record(**arguments)
            return
        rec = box.record(**arguments)
    at = trigger_index(rec)
    assert at == 50
    assert (rec.input0[:at] == start).all() and (rec.input0[at:] == 600).all()


@pytest.mark.parametrize("arguments, kind, message", [
    (dict(trigger="input2>5"), kodrun_voka.VokaArgumentError, "no such input"),
    (dict(trigger="input0>1024"), kodrun_voka.VokaArgumentError, "the level is a count from 0 to 1023"),
    (dict(trigger="input0>6V"), kodrun_voka.VokaArgumentError, "volts from 0 to 5"),
    (dict(trigger="input0>5V"), kodrun_voka.VokaArgumentError, "could never fire"),
    (dict(trigger="input1<0"), kodrun_voka.VokaArgumentError, "could never fire"),
    (dict(trigger="input0=5"), kodrun_voka.VokaArgumentError, "not a condition such as input0>512"),
    (dict(trigger="input0>"), kodrun_voka.VokaArgumentError, "the level is a count"),
    (dict(trigger="input0>2", hysteresis=4), kodrun_voka.VokaArgumentError, "could never arm"),
    (dict(trigger="input0>512", hysteresis=2**32 + 4), kodrun_voka.VokaArgumentError, "could never arm"),
    (dict(trigger="input0>512", rate=None, pretrigger=0.1), kodrun_voka.VokaArgumentError, "steady rate"),
    (dict(trigger="input0>512", timeout=-1), kodrun_voka.VokaArgumentError, "0 or more seconds"),
    (dict(trigger="input0>512", pretrigger=float("nan")), kodrun_voka.VokaArgumentError, "0 or more seconds"),
    # What ctypes would pass on wrongly: a condition cut short, a negative count wrapped.
    (dict(trigger="input0>512\0junk"), ValueError, "a NUL character"),
    (dict(trigger="input0>512", hysteresis=-1), ValueError, "a negative hysteresis"),
    (dict(trigger=512), TypeError, "not 512"),
    (dict(pretrigger=0.1), TypeError, "goes with a trigger"),
])
def test_a_bad_trigger_says_what_is_wrong_and_keeps_nothing(still, arguments, kind, message):
    # A timeout, so that a condition let through by mistake fails the test instead of waiting
    # for good on the still box.
    arguments = dict(dict(rate=RATE, count=10), **arguments)
    if "trigger" in arguments:
        arguments.setdefault("timeout", 2)
    with kodrun_voka.open(still) as box:
        with pytest.raises(kind) as raised:
            box.record(**arguments)
        assert message in str(raised.value)
        if kind is kodrun_voka.VokaArgumentError:
            assert isinstance(raised.value, ValueError)
            assert raised.value.code == kodrun_voka.VOKA_E_ARGUMENT
            assert repr(arguments["trigger"]) in raised.value.advice and message in raised.value.advice
        # The schedule is gone: the box records on.
        assert len(box.record(rate=RATE, count=3)) == 3
    check_port_let_go(still)


@pytest.mark.parametrize("rate", [RATE, None])
def test_ctrl_c_while_waiting_for_the_trigger_ends_the_schedule(still, alarm, rate):
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    with kodrun_voka.open(still) as box:
        alarm(interrupt, 0.3)
        started = time.monotonic()
        # No timeout: only the interruption ends the wait. Back to back the library never
        # sleeps, so the signal is seen when the take comes back within its 0.1 s.
        with pytest.raises(KeyboardInterrupt):
            box.record(rate=rate, count=10, trigger="input0>800")
        assert time.monotonic() - started < 3
        assert box.read() == (700, 300)
    check_port_let_go(still)
