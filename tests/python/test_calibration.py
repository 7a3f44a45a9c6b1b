"""Calibrations from Python: the library's conversion on the vectors the C++ tests check too,
recordings in the units, triggers given in them, and a malformed file refused before the port."""

import datetime
import os
import pathlib
import subprocess
import time

import numpy
import pytest

import kodrun_voka
import kodrun_voka.plot

VECTORS = pathlib.Path(__file__).resolve().parent.parent / "calibration"


def vectors():
    for line in (VECTORS / "vectors.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            file, input, counts, value, in_range = line.split()
            yield file, int(input), float(counts), float(value), in_range == "1"


@pytest.mark.parametrize("file, input, counts, expected, expected_in_range", list(vectors()))
def test_the_shared_vectors_read_the_same_as_in_c(file, input, counts, expected, expected_in_range):
    calibration = kodrun_voka.Calibration(VECTORS / file)
    value, in_range = calibration.value(input, counts)
    assert value == pytest.approx(expected, abs=1e-9)
    assert in_range == expected_in_range
    assert calibration.counts(input, value) == pytest.approx(counts, abs=1e-9)
    if counts == int(counts):
        # The arrays' lookup is the library's own numbers.
        assert calibration.values(input, [int(counts)])[0] == value
        assert calibration.in_range(input, [int(counts)])[0] == in_range


def test_a_calibration_says_its_units_and_mappings():
    calibration = kodrun_voka.Calibration(VECTORS / "thermistor.cal")
    assert calibration.units == ("°C", None)
    assert calibration.description(0) == "table 150:85 400:40 700:10 900:-10 (counts:°C); valid -10 to 85 °C"
    assert calibration.counts_trigger("input0>40°C") == "input0<1.953125V"


@pytest.fixture
def state(tmp_path):
    path = tmp_path / "box"
    path.write_text("data=0x00\ninput0=517\ninput1=300\n")
    return path


# Two known points fit the line; a third reading of it, not one of them, is its value within half
# a count's worth, in the recording and in a single reading.
def test_a_recording_has_a_third_point_of_the_line_within_half_a_count(state, tmp_path):
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=kPa\ninput0.point=200 13.7\ninput0.point=800 61.1\n")
    slope = (61.1 - 13.7) / 600
    with kodrun_voka.open("sim:%s" % state, calibration=probe) as box:
        recording = box.record(rate=200, count=4)
        reading = box.read_values()
    assert recording.units == ("kPa", None)
    assert (recording.input0 == 517).all()
    assert recording.input0_values == pytest.approx(13.7 + 317 * slope, abs=slope / 2)
    assert (recording.input1_values == 300).all()
    assert recording.input0_in_range.all()
    assert reading[0] == pytest.approx(13.7 + 317 * slope, abs=slope / 2)
    assert reading[1] == 300.0


def test_a_falling_sensor_triggers_when_its_quantity_rises_through_the_level(state):
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    state.write_text("data=0x00\ninput0=step 800 300 %.6f\ninput1=300\n" % (now + 0.3))
    calibration = kodrun_voka.Calibration(VECTORS / "thermistor.cal")
    with kodrun_voka.open("sim:%s" % state, calibration=calibration) as box:
        recording = box.record(rate=200, count=3, trigger="input0:above:40", pretrigger=0.05)
    zero = int(numpy.flatnonzero(recording.time == 0)[0])
    assert recording.input0_values[zero] == pytest.approx(58)
    assert recording.input0_values[zero - 1] == pytest.approx(0)


def test_a_noisy_input_at_the_edges_of_its_range_is_flagged_never_clipped(state, tmp_path):
    state.write_text("data=0x00\ninput0=noise 1018 8\ninput1=noise 3 6\n")
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=%\ninput0.gain=0.1\ninput0.range=0 101.55\n"
                     "input1.unit=mm\ninput1.gain=0.5\ninput1.offset=-1\ninput1.range=0.2 100\n")
    with kodrun_voka.open("sim:%s" % state, calibration=str(probe)) as box:
        recording = box.record(rate=None, count=2000)
    assert recording.input0_values == pytest.approx(recording.input0 * 0.1)
    assert recording.input1_values == pytest.approx(recording.input1 * 0.5 - 1)
    assert (recording.input0_in_range == (recording.input0 <= 1015)).all()
    assert (recording.input1_in_range == (recording.input1 >= 3)).all()
    assert not recording.input0_in_range.all() and not recording.input1_in_range.all()


def test_a_malformed_calibration_or_level_is_refused_before_the_port_is_opened(state, tmp_path):
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=°C\ninput0.point=1100 3\n")
    # The port is busy all along: the refusal comes before any wait for it.
    lock = os.open("%s.lock" % state, os.O_RDONLY | os.O_CREAT, 0o644)
    import fcntl
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        with pytest.raises(kodrun_voka.VokaArgumentError) as refused:
            kodrun_voka.open("sim:%s" % state, wait=30, calibration=probe)
        assert refused.value.advice == ("calibration file %s line 2: input0: a point's counts are from 0 to 1023"
                                        % probe)
    finally:
        os.close(lock)
    with kodrun_voka.open("sim:%s" % state, calibration=VECTORS / "thermistor.cal") as box:
        with pytest.raises(kodrun_voka.VokaArgumentError) as beyond:
            box.record(rate=100, count=1, trigger="input0>40kPa")
    assert "the level's unit is not input0's: °C" in beyond.value.advice


def test_the_wizards_calibration_draws_in_its_unit(state, tmp_path):
    """From the calibration maker to a picture: kodrun_voka_calibrate on the simulated box (the
    input steps between the points), the recorder in the unit, the plot's axis named by it."""
    programs = os.environ["VOKA_PROGRAM_DIRECTORY"]
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    state.write_text("data=0x00\ninput0=step 300 700 %.6f\ninput1=300\n" % (now + 2.5))
    probe = tmp_path / "bench.cal"
    made = subprocess.run([os.path.join(programs, "kodrun_voka_calibrate"), "--port", "sim:%s" % state,
                           "--unit", "kPa", "--point", "10", "--point", "50", "--output", str(probe)],
                          capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    run = tmp_path / "run.csv"
    recorded = subprocess.run([os.path.join(programs, "kodrun_voka_record"), "--port", "sim:%s" % state,
                               "--calibration", str(probe), "--count", "20", "--output", str(run)],
                              capture_output=True, text=True)
    assert recorded.returncode == 0, recorded.stderr
    assert run.read_text().startswith("time_s,input0_kPa,input1\n0.000000,50.00,300\n")
    parsed = kodrun_voka.plot.parse(run.read_bytes(), "run.csv", print)
    assert parsed.units == ("kPa", "counts")
    figure = kodrun_voka.plot.draw(parsed, "run")
    assert [axes.get_ylabel() for axes in figure.axes] == ["input 0 (kPa)", "input 1 (counts)"]
    kodrun_voka.plot.save(figure, str(tmp_path / "run.svg"))
    assert "<svg" in (tmp_path / "run.svg").read_text()


def test_a_recording_with_its_metadata_reads_back_in_numpy_the_module_and_the_plot(state, tmp_path):
    """The recorder's --metadata: "#" lines first, which numpy passes over, then the column names;
    the module's load() and the plot read the file, whose title gives the start time."""
    programs = os.environ["VOKA_PROGRAM_DIRECTORY"]
    run = tmp_path / "run.csv"
    recorded = subprocess.run([os.path.join(programs, "kodrun_voka_record"), "--port", "sim:%s" % state,
                               "--calibration", str(VECTORS / "line.cal"), "--counts", "--count", "5",
                               "--metadata", "--output", str(run)], capture_output=True, text=True)
    assert recorded.returncode == 0, recorded.stderr
    text = run.read_text()
    assert text.startswith("# kodrun_voka recording\n# start: ")
    values = numpy.loadtxt(run, delimiter=",", comments=("#", "time_s"))
    assert values.shape == (5, 5)
    assert (values[:, 1:] == [51.7, 517, 72.3, 300]).all()
    loaded = kodrun_voka.load(run)
    assert (loaded.input0 == 517).all() and (loaded.input1 == 300).all()
    parsed = kodrun_voka.plot.parse(run.read_bytes(), "run.csv", print)
    assert parsed.units == ("kPa", "%")
    start = parsed.metadata["start"]
    figure = kodrun_voka.plot.draw(parsed, "run.csv")
    assert figure.axes[0].get_title() == "run.csv, started %s" % start


def test_save_writes_the_metadata_the_recorder_writes(state, tmp_path):
    before = time.time()
    with kodrun_voka.open("sim:%s" % state, calibration=VECTORS / "line.cal") as box:
        recording = box.record(rate=100, count=3)
    recording.save(tmp_path / "plain.csv")
    recording.save(tmp_path / "described.csv", metadata=True)
    plain = (tmp_path / "plain.csv").read_text()
    described = (tmp_path / "described.csv").read_text()
    assert not plain.startswith("#")
    lines = described.splitlines()
    assert described.endswith(plain)
    assert lines[0] == "# kodrun_voka recording"
    started = datetime.datetime.strptime(lines[1], "# start: %Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    assert before - 1 <= started <= time.time()
    assert "# rate: 100 samples a second" in lines
    assert "# port: sim:%s" % state in lines
    assert any(line.startswith("# calibration: input0 in kPa: line 0.1 kPa a count") for line in lines)
    loaded = kodrun_voka.load(tmp_path / "described.csv")
    assert (loaded.input0 == recording.input0).all()


def test_on_a_terminal_the_wizard_asks_for_each_value_shows_the_input_settling_and_takes_it_on_enter(state, tmp_path):
    """kodrun_voka_calibrate with a terminal (a pseudo-terminal here) and no --point: each value
    typed, the input shown settling, Enter taking the point, an empty value ending."""
    import pty
    import select
    programs = os.environ["VOKA_PROGRAM_DIRECTORY"]
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    state.write_text("data=0x00\ninput0=step 300 700 %.6f\ninput1=300\n" % (now + 3.0))
    probe = tmp_path / "bench.cal"
    controller, terminal = pty.openpty()
    wizard = subprocess.Popen([os.path.join(programs, "kodrun_voka_calibrate"), "--port", "sim:%s" % state,
                               "--unit", "kPa", "--output", str(probe)],
                              stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    os.close(terminal)
    said = []

    def drain(seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if select.select([wizard.stderr], [], [], 0.05)[0]:
                said.append(os.read(wizard.stderr.fileno(), 4096).decode())
            if select.select([controller], [], [], 0)[0]:
                os.read(controller, 4096)  # the terminal's echo

    try:
        drain(0.5)
        os.write(controller, b"10\n")
        drain(1.5)
        os.write(controller, b"\n")
        # The step to 700 counts comes 3 s after the start: the second point after it.
        drain(max(0.0, now + 4.5 - time.clock_gettime(time.CLOCK_MONOTONIC)))
        os.write(controller, b"50\n")
        drain(1.5)
        os.write(controller, b"\n")
        drain(0.5)
        os.write(controller, b"\n")
        output, _ = wizard.communicate(timeout=30)
    finally:
        if wizard.poll() is None:
            wizard.kill()
        os.close(controller)
    shown = "".join(said)
    assert wizard.returncode == 0, shown
    assert "Point 1: apply a known value to input0, then type it in kPa: " in shown
    assert "input0: mean 300.00 counts, spread 0 (last second), settled; Enter takes it" in shown
    assert "Point 3: apply a known value to input0, then type it in kPa (Enter alone ends): " in shown
    assert probe.read_text() == "input0.unit=kPa\ninput0.point=300 10\ninput0.point=700 50\n"
    assert "resolution: 0.1 kPa a count\n" in output
