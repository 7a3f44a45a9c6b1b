"""Box.record(): the library's schedule from Python, on the simulated box."""

import os
import signal
import subprocess
import time

import numpy
import pytest

import kodrun_voka


def one_shot(state, *words):
    """A run of the one-shot simulated program on the same state file; it waits at most 5 s for
    the port and fails if it is still held."""
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim")
    return subprocess.run([program, *words], env=dict(os.environ, VOKA_SIM_STATE=str(state)),
                          capture_output=True)


@pytest.fixture
def state(tmp_path):
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=700\ninput1=300\n")
    return path


def check_port_let_go(state):
    """Called with the recording box still open: closing it would let go of the port anyway."""
    run = one_shot(state, "ea", "1")
    assert (run.returncode, run.stdout) == (0, b"300\r\n"), run.stderr
    # And a second box gets the port for a schedule of its own.
    with kodrun_voka.open("sim:%s" % state) as other:
        assert len(other.record(rate=None, count=3)) == 3


@pytest.mark.parametrize("rate, count", [(1000, 5000), (250, 1), (None, 20000), (None, 0)])
def test_a_recording_has_its_samples_in_time_order_and_never_before_their_slot(state, rate, count):
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=rate, count=count)
        assert len(rec) == len(rec.time) == len(rec.input0) == len(rec.input1) == count
        assert rec.time.dtype == numpy.float64
        assert rec.input0.dtype.kind == rec.input1.dtype.kind == "i"
        assert (rec.input0 == 700).all() and (rec.input1 == 300).all()
        if count:
            assert rec.time[0] == 0.0
        assert (numpy.diff(rec.time) >= 0).all()
        if rate:
            # Sample k is in slot k or a later one (after missed slots), never early.
            assert (rec.time >= numpy.arange(count) / rate - 1e-6).all()
        else:
            assert rec.missed == 0
        check_port_let_go(state)


@pytest.mark.parametrize("rate, count, duration, slots", [
    (100, None, 0.5, 50),       # slots 0 to 49 are due before 0.5 s
    (100, None, 0.505, 51),     # slot 50 (0.5 s) too
    (100, 1000, 0.2, 20),       # the duration ends first
    (100, None, 0.0, 0),
    (1000, None, 0.05, 50),     # 0.05 * 1000 is not quite 50 in binary
])
def test_a_duration_ends_at_the_first_slot_due_at_or_after_it(state, rate, count, duration, slots):
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=rate, count=count, duration=duration)
        # Every slot before the end has its sample or is counted missed, and none after it is taken.
        assert len(rec) + rec.missed == slots
        assert (numpy.floor((rec.time + 0.5e-6) * rate) < slots).all()
        assert (rec.time < duration).all()
        check_port_let_go(state)


def test_a_count_that_ends_before_the_duration_gives_that_many_samples(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=200, count=30, duration=10.0)
        assert len(rec) == 30
        assert rec.time[-1] < 10.0
        check_port_let_go(state)


def test_back_to_back_for_a_duration_keeps_only_samples_before_it(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=None, duration=0.3)
        assert len(rec) > 0 and rec.missed == 0
        assert rec.time[-1] < 0.3
        assert (numpy.diff(rec.time) >= 0).all()
        check_port_let_go(state)


def test_back_to_back_no_sample_is_kept_at_or_after_a_short_duration(state):
    # Times are rounded to the microsecond, so a sample taken just before the end can read as at
    # it; many short recordings make such a sample likely.
    with kodrun_voka.open("sim:%s" % state) as box, box.hold():
        last = [box.record(rate=None, duration=0.002).time[-1] for _ in range(200)]
    assert max(last) < 0.002


def test_a_box_held_before_stays_held_after(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        with box.hold():
            assert len(box.record(rate=None, count=5)) == 5
            box.relays = 0b0001  # still ours: written back when released
        data = dict(line.split("=", 1) for line in state.read_text().splitlines())["data"]
        assert int(data, 16) & 0x0F == 0b0001


@pytest.mark.parametrize("arguments, error", [
    (dict(rate=100), TypeError),                       # neither a count nor a duration
    (dict(rate=100, count=-1), ValueError),
    (dict(rate=100, count=1.5), TypeError),
    (dict(rate=100, duration=float("nan")), ValueError),
    (dict(rate=100, duration=-1), ValueError),
])
def test_bad_limits_are_refused_before_the_port_is_taken(state, arguments, error):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(error):
            box.record(**arguments)
        check_port_let_go(state)


@pytest.mark.parametrize("rate", [-1, float("nan"), float("inf")])
def test_a_rate_the_library_refuses_raises_its_argument_error(state, rate):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.VokaError) as raised:
            box.record(rate=rate, count=1)
        assert raised.value.code == kodrun_voka.VOKA_E_ARGUMENT
        check_port_let_go(state)


def test_rate_0_is_refused_since_none_means_back_to_back(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        for call in (lambda: box.record(rate=0, count=10), lambda: box.stream(rate=0)):
            with pytest.raises(ValueError, match=r"rate=0: .* rate=None samples back to back"):
                call()
        check_port_let_go(state)


def recorder(state, *arguments):
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka_record")
    return subprocess.run([program, "--port", "sim:%s" % state, *arguments], capture_output=True, text=True)


@pytest.mark.parametrize("rate, text", [(2e6, "2000000"), (1000000.5, "1000000.5"), (-3, "-3")])
def test_a_steady_rate_above_a_million_is_refused_in_the_recorders_words(state, rate, text):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.VokaArgumentError) as raised:
            box.record(rate=rate, count=1)
        with pytest.raises(kodrun_voka.VokaArgumentError):
            box.stream(rate=rate)
        check_port_let_go(state)
    # The library's words, which the recorder prints between its option's name and the value.
    words, value = raised.value.advice.rsplit(": ", 1)
    assert words == "not a number of samples a second up to 1000000" and value == repr(rate)
    assert str(raised.value) == "[VOKA_E_ARGUMENT] " + raised.value.advice
    if rate > 0:
        run = recorder(state, "--rate", text, "--count", "1")
        assert (run.returncode, run.stderr) == (2, "kodrun_voka_record: --rate: %s: '%s'\n" % (words, text))


def test_a_million_a_second_is_accepted(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        assert len(box.record(rate=1e6, count=5)) == 5


def test_ctrl_c_mid_recording_ends_the_schedule_and_lets_the_port_go(state, alarm):
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    alarm(interrupt, 0.3)
    with kodrun_voka.open("sim:%s" % state) as box:
        # 30 s of slots: only the interruption ends it early.
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt) as raised:
            box.record(rate=100, count=3000)
        assert time.monotonic() - started < 0.6
        # The box is usable at once, the schedule gone.
        assert box.read() == (700, 300)
        check_port_let_go(state)
    # The samples taken until then reach the caller, on their slots.
    rec = raised.value.recording
    assert isinstance(rec, kodrun_voka.Recording) and rec.rate == 100
    assert 10 <= len(rec) <= 40 and (rec.input0 == 700).all() and (rec.input1 == 300).all()
    assert (rec.time >= numpy.arange(len(rec)) / 100 - 1e-6).all()


def test_a_lost_port_keeps_the_samples_taken_as_the_recorder_does(state):
    state.write_text("data=0x00\ninput0=5\ninput1=7\nlose_after=2000\n")
    run = recorder(state, "--rate", "1000", "--duration", "1")
    assert run.returncode == 3, run.stderr
    kept = len(run.stdout.splitlines()) - 1
    assert kept > 10
    state.write_text("data=0x00\ninput0=5\ninput1=7\nlose_after=2000\n")
    with pytest.raises(kodrun_voka.PortLostError) as raised:
        with kodrun_voka.open("sim:%s" % state) as box:
            box.record(rate=1000, duration=1)
    rec = raised.value.recording
    assert len(rec) == kept
    assert (rec.input0 == 5).all() and (rec.input1 == 7).all()


def test_an_error_before_the_schedule_started_has_no_recording(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.VokaArgumentError) as raised:
            box.record(rate=100, count=1, trigger="input2>3")
    assert raised.value.recording is None


def test_a_signal_whose_handler_returns_does_not_stop_the_recording(state, alarm):
    arrived = []
    alarm(lambda signum, frame: arrived.append(signum), 0.01, 0.013)
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=200, count=100)
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert len(arrived) > 10
        assert len(rec) == 100
        assert (numpy.diff(rec.time) >= 0).all()
        assert (rec.time >= numpy.arange(100) / 200 - 1e-6).all()
        check_port_let_go(state)


def sine_fit_errors(time, counts, period):
    """Errors of the counts against the simulated sine whose clock origin is fitted: the phase
    from least squares on the sine and cosine components."""
    omega = 2 * numpy.pi / period
    design = numpy.column_stack([numpy.sin(omega * time), numpy.cos(omega * time)])
    (a, b), *_ = numpy.linalg.lstsq(design, counts - 511.5, rcond=None)
    phase = numpy.arctan2(b, a)
    model = numpy.round(511.5 + 511.5 * numpy.sin(omega * time + phase))
    return numpy.abs(counts - model)


def test_a_recording_of_the_moving_box_follows_its_signals(tmp_path):
    period = 2.0
    ramp_period = 1.5
    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=sine %g\ninput1=ramp %g\n" % (period, ramp_period))
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=500, duration=4.0)
    assert len(rec) + rec.missed == 2000
    errors = sine_fit_errors(rec.time, rec.input0, period)
    print("sine fit: median %.2f, 99th percentile %.2f, largest %.0f counts" % (
        numpy.median(errors), numpy.percentile(errors, 99), errors.max()))
    assert numpy.median(errors) <= 2
    assert numpy.percentile(errors, 99) <= 8
    # The sine spans the whole range, so a fit to anything else would not pass.
    assert rec.input0.min() <= 5 and rec.input0.max() >= 1018
    # The ramp: 1024 counts every period, wrapping back to 0.
    steps = numpy.diff(rec.input1)
    unwrapped = numpy.concatenate([[0], numpy.cumsum(numpy.where(steps < -512, steps + 1024, steps))])
    slope = numpy.polyfit(rec.time, unwrapped, 1)[0]
    assert slope == pytest.approx(1024 / ramp_period, rel=0.01)
    assert (numpy.abs(unwrapped - slope * rec.time - (unwrapped - slope * rec.time).mean()) <= 8).mean() >= 0.99
