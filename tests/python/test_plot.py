"""kodrun_voka_plot: recordings drawn into pictures, and bad ones refused."""

import io
import os
import pathlib
import subprocess

import numpy
import pytest

from kodrun_voka import plot

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HEADERS = {("csv", False): "time_s,input0,input1", ("csv", True): "time_s,input0_V,input1_V",
           ("tsv", False): "time_s\tinput0\tinput1", ("tsv", True): "time_s\tinput0_V\tinput1_V"}


def recording_text(kind="csv", volts=False, rows=((0.0, 700, 300), (0.01, 701, 299), (0.02, 702, 298))):
    separator = "\t" if kind == "tsv" else ","
    lines = [HEADERS[kind, volts]]
    for time, input0, input1 in rows:
        values = [input0 * 5 / 1024, input1 * 5 / 1024] if volts else [input0, input1]
        lines.append(separator.join(["%.6f" % time] + [str(value) for value in values]))
    return "\n".join(lines) + "\n"


def run(*arguments, stdin=None):
    return subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.plot", *arguments], input=stdin,
                          capture_output=True)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == PNG_SIGNATURE
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


@pytest.mark.parametrize("kind", ["csv", "tsv"])
@pytest.mark.parametrize("volts", [False, True])
def test_a_recording_is_drawn_with_its_unit_and_both_inputs(tmp_path, kind, volts):
    source = tmp_path / ("run." + kind)
    source.write_text(recording_text(kind, volts))
    recording = plot.parse(source.read_bytes(), str(source), pytest.fail)
    figure = plot.draw(recording, "run")
    axes = figure.axes[0]
    assert axes.get_ylabel() == ("volts (V)" if volts else "counts")
    assert axes.get_xlabel() == "time (s)"
    assert [text.get_text() for text in axes.get_legend().get_texts()] == ["input 0", "input 1"]
    lines = axes.get_lines()
    assert len({line.get_color() for line in lines}) == 2
    scale = 5 / 1024 if volts else 1
    assert list(lines[0].get_ydata()) == pytest.approx([700 * scale, 701 * scale, 702 * scale])
    assert list(lines[1].get_xdata()) == pytest.approx([0.0, 0.01, 0.02])
    # The program: the default picture is the file's name with .png, the title the file's name.
    assert plot.main([str(source)]) == 0
    assert png_size(tmp_path / "run.png") == (800, 400)
    assert plot.main([str(source), "-o", str(tmp_path / "run.svg"), "--title", "Moving box"]) == 0
    svg = (tmp_path / "run.svg").read_text()
    assert svg.lstrip().startswith("<?xml") and "<svg" in svg and "Moving box" in svg
    assert sorted(os.listdir(tmp_path)) == sorted([source.name, "run.png", "run.svg"])


def test_the_title_defaults_to_the_file_name(tmp_path, monkeypatch):
    source = tmp_path / "field_test.csv"
    source.write_text(recording_text())
    titles = []
    original = plot.draw
    monkeypatch.setattr(plot, "draw", lambda recording, title: titles.append(title) or original(recording, title))
    assert plot.main([str(source)]) == 0
    assert titles == ["field_test.csv"]


def trigger_marks(axes):
    return [line for line in axes.get_lines() if line.get_label() == "trigger"]


@pytest.mark.parametrize("kind", ["csv", "tsv"])
def test_a_recording_from_before_its_trigger_is_drawn_as_it_is_with_the_trigger_marked(tmp_path, kind):
    rows = ((-0.003, 480, 300), (-0.002, 495, 300), (-0.001, 510, 300), (0.0, 525, 300), (0.001, 540, 300))
    source = tmp_path / ("run." + kind)
    source.write_text(recording_text(kind, rows=rows))
    assert "-0.002000" in source.read_text()  # as the recorder writes a time
    recording = plot.parse(source.read_bytes(), str(source), pytest.fail)
    assert list(recording.time) == pytest.approx([-0.003, -0.002, -0.001, 0.0, 0.001])
    axes = plot.draw(recording, "run").axes[0]
    # Every sample where its time is, none wrapped or cut at 0.
    assert list(axes.get_lines()[0].get_xdata()) == pytest.approx(recording.time)
    left, right = axes.get_xlim()
    assert left <= -0.003 and right >= 0.001
    [mark] = trigger_marks(axes)
    assert list(mark.get_xdata()) == [0, 0]
    assert [text.get_text() for text in axes.get_legend().get_texts()] == ["input 0", "input 1", "trigger"]
    assert plot.main([str(source)]) == 0
    assert png_size(tmp_path / "run.png") == (800, 400)


def test_a_triggered_recording_of_the_moving_box_is_drawn_with_its_trigger(tmp_path):
    import kodrun_voka

    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=sine 0.2\ninput1=300\n")
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=1000, count=2000, trigger="input0>512", pretrigger=0.1, timeout=5)
    source = tmp_path / "run.csv"
    # As the recorder writes it.
    source.write_text("time_s,input0,input1\n" + "".join(
        "%.6f,%d,%d\n" % row for row in zip(rec.time, rec.input0, rec.input1)))
    recording = plot.parse(source.read_bytes(), str(source), pytest.fail)
    assert recording.time[0] == pytest.approx(rec.time[0]) and rec.time[0] < -0.09
    axes = plot.draw(recording, "run").axes[0]
    # Drawn through each column's extremes, from before the trigger on.
    assert axes.get_xlim()[0] <= recording.time[0]
    assert min(axes.get_lines()[0].get_xdata()) < -0.09
    assert len(trigger_marks(axes)) == 1
    picture = tmp_path / "run.svg"
    assert plot.main([str(source), "-o", str(picture)]) == 0
    assert "trigger" in picture.read_text()


def flat_recording(samples, spike_at=None):
    time = numpy.arange(samples) / 1000.0
    input0 = numpy.full(samples, 500.0)
    if spike_at is not None:
        input0[spike_at] = 900.0
    return plot.RecordingFile(time, input0, numpy.full(samples, 100.0), "counts")


def rendered(figure):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    return numpy.asarray(canvas.buffer_rgba()).copy()


def test_one_spiked_sample_in_a_long_flat_recording_shows():
    # An hour's worth of columns for every pixel: 720 samples a column.
    samples = 576_000
    plain = plot.draw(flat_recording(samples), "flat")
    spiked = plot.draw(flat_recording(samples, spike_at=samples // 3 + 7), "flat")
    assert max(spiked.axes[0].get_lines()[0].get_ydata()) == 900.0
    # Far fewer points than samples are drawn, yet the picture differs.
    assert len(spiked.axes[0].get_lines()[0].get_xdata()) <= 2 * 800
    # The same y range for both, so that only the spike can differ.
    for figure in (plain, spiked):
        figure.axes[0].set_ylim(0, 1023)
    difference = numpy.any(rendered(plain) != rendered(spiked), axis=2)
    columns = numpy.flatnonzero(difference.any(axis=0))
    assert 0 < len(columns) <= 4, "the spike is one narrow column of the picture"


@pytest.mark.parametrize("time, values, columns", [
    (numpy.arange(10.0), numpy.arange(10.0), 100),                # few samples: all drawn
    (numpy.arange(1000.0), numpy.sin(numpy.arange(1000.0)), 10),  # each column's extremes
    (numpy.r_[numpy.zeros(500), numpy.arange(1, 501.0)], numpy.arange(1000.0), 8),  # a gap in time
])
def test_the_envelope_keeps_each_column_s_extremes(time, values, columns):
    x, y = plot.envelope(time, values, columns)
    assert y.min() == values.min() and y.max() == values.max()
    assert (numpy.diff(x) >= 0).all()
    if len(values) > 2 * columns:
        assert len(y) <= 2 * columns
        width = (time[-1] - time[0]) / columns
        for column in range(columns):
            inside = (time >= time[0] + column * width) & (time < time[0] + (column + 1) * width)
            if column == columns - 1:
                inside |= time == time[-1]
            if inside.any():
                middle = time[0] + (column + 0.5) * width
                assert set(y[numpy.isclose(x, middle)]) == {values[inside].min(), values[inside].max()}


@pytest.mark.parametrize("content, message", [
    ("", "not a recording: the first line is ''"),
    ("t,a,b\n0.0,1,2\n", "not a recording: the first line is 't,a,b'"),
    ("time_s;input0;input1\n0.0;1;2\n", "not a recording"),
    ("time_s,input0,input1\n", "an empty recording"),
    ("time_s,input0,input1\n0.0,1,2\n0.1,1\n", ":3: malformed line '0.1,1'"),
    ("time_s,input0,input1\n0.0,1,2\n0.1,1,x\n0.2,1,2\n", ":3: malformed line '0.1,1,x'"),
    ("time_s,input0,input1\n0.0,1,2\n\n0.2,1,2\n", ":3: malformed line ''"),
    ("time_s,input0,input1\n0.0,1,2\n0.1,nan,2\n", ":3: malformed line '0.1,nan,2'"),
    ("time_s\tinput0\tinput1\n0.0,1,2\n", ":2: malformed line '0.0,1,2': not three numbers separated by a tab"),
    ("time_s,input0,input1\n0.0,1,2\n0.1,1,2,3\n", ":3: malformed line"),
    ("time_s,input0,input1\n0.0,1,2\n0.2,1,2\n0.1,1,2\n", ":4: malformed line: the time goes back"),
])
def test_a_bad_recording_gives_one_line_a_failure_and_no_picture(tmp_path, content, message):
    source = tmp_path / "bad.csv"
    source.write_text(content)
    picture = tmp_path / "bad.png"
    picture.write_bytes(b"an earlier picture")
    result = run(str(source), "-o", str(picture))
    assert result.returncode == 1
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("kodrun_voka_plot: %s" % source), lines
    assert message in lines[0]
    assert result.stdout == b""
    # The earlier picture is untouched and nothing else is left beside it.
    assert picture.read_bytes() == b"an earlier picture"
    assert sorted(os.listdir(tmp_path)) == ["bad.csv", "bad.png"]


def test_an_unterminated_last_line_is_left_out_with_a_warning(tmp_path):
    source = tmp_path / "cut.csv"
    source.write_text(recording_text() + "0.030000,70")
    result = run(str(source))
    assert result.returncode == 0
    assert result.stderr.decode() == (
        "kodrun_voka_plot: %s:5: the last line is unterminated (a recording cut off): left out\n" % source)
    assert png_size(tmp_path / "cut.png") == (800, 400)
    warnings = []
    recording = plot.parse(source.read_bytes(), "cut.csv", warnings.append)
    assert len(recording.time) == 3 and len(warnings) == 1


def test_only_a_cut_line_after_the_header_is_an_empty_recording(tmp_path):
    source = tmp_path / "cut.csv"
    source.write_text("time_s,input0,input1\n0.000000,7")
    result = run(str(source))
    assert result.returncode == 1
    assert "an empty recording" in result.stderr.decode().splitlines()[-1]
    assert not (tmp_path / "cut.png").exists()


def test_standard_input_needs_an_output_name(tmp_path):
    result = run("-", stdin=recording_text().encode())
    assert result.returncode == 2
    assert result.stderr.decode() == "kodrun_voka_plot: reading standard input (-) needs -o PICTURE\n"
    picture = tmp_path / "from_stdin.svg"
    result = run("-", "-o", str(picture), stdin=recording_text("tsv", True).encode())
    assert result.returncode == 0, result.stderr
    assert "standard input" in picture.read_text()  # the default title


@pytest.mark.parametrize("arguments, message", [
    (["run.csv", "-o", "run.jpg"], "run.jpg: unknown picture format"),
    (["run.png"], "run.png: the picture would replace the recording"),
    (["missing.csv"], "missing.csv: No such file or directory"),
])
def test_a_bad_command_or_missing_file_writes_nothing(tmp_path, arguments, message):
    (tmp_path / "run.csv").write_text(recording_text())
    (tmp_path / "run.png").write_text(recording_text())
    before = {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)}
    result = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.plot", *arguments], cwd=tmp_path,
                            capture_output=True)
    assert result.returncode in (1, 2)
    assert message in result.stderr.decode()
    assert {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)} == before


# The header lines are the recorder's: the plot's list of them is a copy, which must agree with
# every header the recorder writes.
@pytest.mark.parametrize("kind", ["csv", "tsv"])
@pytest.mark.parametrize("volts", [False, True])
def test_the_plot_reads_what_the_recorder_writes(tmp_path, kind, volts):
    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=700\ninput1=300\n")
    output = tmp_path / ("run." + kind)
    recorder = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka_record")
    subprocess.run([recorder, "--port", "sim:%s" % state, "--rate", "max", "--count", "3", "--format", kind,
                    "--output", str(output)] + (["--volts"] if volts else []), check=True, capture_output=True)
    recording = plot.parse(output.read_bytes(), str(output), pytest.fail)
    assert recording.unit == ("volts" if volts else "counts")
    assert list(recording.input0) == [700 * 5 / 1024 if volts else 700] * 3


# The plot program where only the module is installed: the program as installation writes it,
# naming the module's directory, run without the library anywhere it could be found.
def test_the_installed_plot_draws_without_the_library(tmp_path, without_library):
    modules, environment = without_library
    template = pathlib.Path(__file__).resolve().parents[2] / "python" / "bin" / "kodrun_voka_plot.in"
    program = tmp_path / "kodrun_voka_plot"
    program.write_text(template.read_text().replace("@VOKA_PYTHON_MODULE_DIRECTORY@", str(modules)))
    program.chmod(0o755)
    source = tmp_path / "run.csv"
    source.write_text(recording_text())
    result = subprocess.run([str(program), str(source), "--title", "Without the library"], cwd=tmp_path,
                            env=environment, capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (0, "")
    assert png_size(tmp_path / "run.png") == (800, 400)
