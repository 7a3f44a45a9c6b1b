"""Recordings in volts, written by Recording.save() and read by kodrun_voka.load() in
kodrun_voka_record's format; and what a recording says of itself."""

import os
import subprocess

import numpy
import pytest

import kodrun_voka
from kodrun_voka.plot import HEADERS


def record(tmp_path, name, *arguments):
    """A file the recorder wrote from the moving simulated box."""
    state = tmp_path / "box"
    if not state.exists():
        state.write_text("data=0x00\ninput0=sine 0.2\ninput1=ramp 0.15\n")
    output = tmp_path / name
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka_record")
    run = subprocess.run([program, "--port", "sim:%s" % state, "--output", str(output), *arguments],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return output


@pytest.mark.parametrize("file_format", ["csv", "tsv"])
@pytest.mark.parametrize("volts", [False, True])
@pytest.mark.parametrize("trigger", [[], ["--trigger", "input0>600", "--pretrigger", "0.05"]])
def test_save_writes_what_the_recorder_wrote_byte_for_byte(tmp_path, file_format, volts, trigger):
    written = record(tmp_path, "recorder.txt", "--rate", "1000", "--duration", "0.4", "--format", file_format,
                     *(["--volts"] if volts else []), *trigger)
    rec = kodrun_voka.load(written)
    assert len(rec) > 300 and (rec.missed, rec.rate) == (0, None)
    assert rec.input0.dtype == numpy.int32 and 0 <= rec.input0.min() and rec.input0.max() <= 1023
    if trigger:
        assert rec.time[0] < 0 and 0.0 in rec.time
    rec.save(tmp_path / "saved.txt", format=file_format, volts=volts)
    assert (tmp_path / "saved.txt").read_bytes() == written.read_bytes()


def test_a_recording_taken_saves_and_loads_back_the_same(tmp_path):
    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=sine 0.2\ninput1=ramp 0.15\n")
    with kodrun_voka.open("sim:%s" % state) as box:
        rec = box.record(rate=500, count=200, trigger="input1<300", pretrigger=0.02)
    rec.save(tmp_path / "run.csv")
    back = kodrun_voka.load(str(tmp_path / "run.csv"))
    assert numpy.array_equal(back.input0, rec.input0) and numpy.array_equal(back.input1, rec.input1)
    # To the microsecond, as the file keeps it.
    assert numpy.abs(back.time - rec.time).max() <= 0.5e-6 + 1e-12


def test_volts_are_the_counts_by_the_library_s_rule(tmp_path):
    rec = kodrun_voka.Recording([0.0, 0.001, 0.002], [0, 512, 1023], [1, 700, 300], rate=1000)
    assert numpy.array_equal(rec.input0_volts, [0.0, 2.5, 1023 * 5 / 1024])
    assert numpy.array_equal(rec.input1_volts, kodrun_voka.volts([1, 700, 300]))
    rec.save(tmp_path / "volts.csv", volts=True)
    assert (tmp_path / "volts.csv").read_text().splitlines() == [
        "time_s,input0_V,input1_V", "0.000000,0,0.0048828125", "0.001000,2.5,3.41796875",
        "0.002000,4.9951171875,1.46484375"]


def test_save_never_overwrites_and_knows_its_formats(tmp_path):
    rec = kodrun_voka.Recording([0.0], [1], [2])
    (tmp_path / "kept.csv").write_text("mine\n")
    with pytest.raises(FileExistsError):
        rec.save(tmp_path / "kept.csv")
    assert (tmp_path / "kept.csv").read_text() == "mine\n"
    with pytest.raises(ValueError, match="a format is \"csv\" or \"tsv\", not 'xlsx'"):
        rec.save(tmp_path / "new.xlsx", format="xlsx")


@pytest.mark.parametrize("content, words", [
    ("hello\n1,2,3\n", "not a recording: the first line is 'hello'"),
    ("time_s,input0,input1\n0.0,1,2\n0.1,x,3\n", ":3: malformed line '0.1,x,3'"),
    ("time_s,input0,input1\n0.0,1,1024\n", "an input out of 0 to 1023 counts"),
    ("time_s,input0,input1\n0.0,1.5,2\n", "an input out of 0 to 1023 counts"),
    ("time_s,input0_V,input1_V\n0.0,5.5,2\n", "an input out of 0 to 1023 counts"),
])
def test_a_file_that_is_no_recording_is_a_value_error_saying_where(tmp_path, content, words):
    (tmp_path / "bad.csv").write_text(content)
    with pytest.raises(ValueError) as raised:
        kodrun_voka.load(tmp_path / "bad.csv")
    assert str(raised.value).startswith(str(tmp_path / "bad.csv"))
    assert words in str(raised.value)


def test_a_recording_without_samples_loads_empty_and_a_cut_line_is_left_out_with_a_warning(tmp_path):
    (tmp_path / "empty.csv").write_text("time_s\tinput0\tinput1\n")
    assert len(kodrun_voka.load(tmp_path / "empty.csv")) == 0
    (tmp_path / "cut.csv").write_text("time_s,input0,input1\n0.000000,1,2\n0.0010")
    with pytest.warns(UserWarning, match="unterminated"):
        assert len(kodrun_voka.load(tmp_path / "cut.csv")) == 1


def test_the_readers_know_each_header_the_recorder_writes(tmp_path):
    # The build wrote the readers' table from the recorder's: each of its four lines, none more.
    headers = set()
    for arguments in (["--format", "csv"], ["--format", "tsv"], ["--format", "csv", "--volts"],
                      ["--format", "tsv", "--volts"]):
        written = record(tmp_path, "header%d" % len(headers), "--count", "1", *arguments)
        headers.add(written.read_text().splitlines()[0])
    assert headers == set(HEADERS)


@pytest.mark.parametrize("rate, said", [
    (1000, "<kodrun_voka.Recording 3 samples at 1000/s in 0.002000 s, 0 missed>"),
    (None, "<kodrun_voka.Recording 3 samples back to back in 0.002000 s, 0 missed>"),
    (2.5, "<kodrun_voka.Recording 3 samples at 2.5/s in 0.002000 s, 0 missed>"),
])
def test_a_recording_says_its_samples_rate_span_and_misses(rate, said):
    assert repr(kodrun_voka.Recording([0.0, 0.001, 0.002], [1, 2, 3], [4, 5, 6], rate=rate)) == said


def test_a_stream_s_chunk_says_what_was_dropped_before_it():
    chunk = kodrun_voka.Recording([0.5], [1], [2], missed=2, rate=100, dropped=40)
    assert repr(chunk) == "<kodrun_voka.Recording 1 samples at 100/s in 0.000000 s, 2 missed, 40 dropped>"
