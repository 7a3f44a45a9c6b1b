"""kodrun_voka_view with a calibration, on the simulated box: the state's values in the units, a
trigger's level in them, the page's tables, files that say what they are, and a malformed
calibration refused before anything is served."""

import pathlib
import subprocess
import time

import pytest

import kodrun_voka
import kodrun_voka.plot
from test_view_api import RunningView

VECTORS = pathlib.Path(__file__).resolve().parent.parent / "calibration"


@pytest.fixture
def stopped_after():
    views = []
    yield views.append
    for view in views:
        view.stop()
        assert "Traceback" not in view.errors, view.errors


# Two known points fit the line; a third reading of it is its value within half a count's worth.
def test_the_state_reads_a_third_point_of_the_line_within_half_a_count(tmp_path, stopped_after):
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=kPa\ninput0.point=200 13.7\ninput0.point=800 61.1\ninput0.range=0 40\n")
    view = RunningView(tmp_path, "data=0x00\ninput0=517\ninput1=300\n", "--rate", "100", "--calibration", str(probe))
    stopped_after(view)
    state = view.wait_for(lambda: (lambda s: s if s["values"] is not None else None)(view.state_now()))
    slope = (61.1 - 13.7) / 600
    assert state["units"] == ["kPa", None]
    assert state["input0"] == 517
    assert state["values"][0] == pytest.approx(13.7 + 317 * slope, abs=slope / 2)
    assert state["values"][1] == 300
    assert state["in_range"] == [True, True]
    status, tables = view.request("GET", "/api/calibration")
    assert status == 200
    assert tables["units"] == ["kPa", None] and tables["tables"][1] is None
    assert tables["tables"][0][517] == state["values"][0]
    assert tables["descriptions"][0] == "line 0.079 kPa a count, -2.1 kPa at 0 counts; valid 0 to 40 kPa"


def test_a_falling_sensors_trigger_in_its_unit_captures_into_a_file_that_says_what_it_is(tmp_path, stopped_after):
    # A sawtooth of counts: the thermistor cools as they climb, and warms at once, through 40.5 °C,
    # where they fall from the top back to 0. That fall alone is the trigger.
    view = RunningView(tmp_path, "data=0x00\ninput0=ramp 1\ninput1=300\n", "--rate", "200", "--window", "1",
                       "--calibration", str(VECTORS / "thermistor.cal"), "--metadata")
    stopped_after(view)
    status, armed = view.request("POST", "/api/trigger", {"input": 0, "level": 40.5, "rising": True,
                                                          "pretrigger": 0.1})
    assert status == 200, armed
    capture = view.wait_for(lambda: view.state_now()["capture"], seconds=15)
    assert capture["file"], capture
    saved = (view.folder / capture["file"]).read_text()
    assert saved.startswith("# kodrun_voka recording\n# start: ")
    assert "# trigger: input0>40.5, pretrigger 0.1 s\n" in saved
    assert "# calibration: input0 in °C: table 150:85 400:40 700:10 900:-10 (counts:°C)" in saved
    parsed = kodrun_voka.plot.parse(saved.encode(), capture["file"], print)
    zero = list(parsed.time).index(0.0)
    level = kodrun_voka.Calibration(VECTORS / "thermistor.cal").counts(0, 40.5)
    assert parsed.input0[zero] < level <= parsed.input0[zero - 1]
    assert parsed.input0[zero - 1] > 900, "the top of the sawtooth, not its climb"
    status, refused = view.request("POST", "/api/trigger", {"input": 0, "level": 200, "rising": True,
                                                            "pretrigger": 0.1})
    assert status == 400 and "could never fire" in refused["error"]


def test_a_malformed_calibration_is_a_bad_command_line(tmp_path):
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=K\ninput0.point=3 1\n")
    run = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % (tmp_path / "box"),
                          "--calibration", str(probe)], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2
    assert run.stdout == ""
    assert run.stderr == ("kodrun_voka_view: --calibration: calibration file %s line 2: input0: the input needs two "
                          "points or more (or a gain and an offset)\n" % probe)
