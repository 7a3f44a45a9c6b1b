"""The kodrun_voka module over the library, on the simulated box (a state file in a scratch
directory). KODRUN_VOKA_LIBRARY names the built library; VOKA_PROGRAM_DIRECTORY the programs."""

import errno
import gc
import os
import re
import shutil
import subprocess
import sys
import time

import numpy
import pytest

import kodrun_voka


def write_state(path, data=0x00, input0=0, input1=0):
    path.write_text("data=0x%02X\ninput0=%d\ninput1=%d\n" % (data, input0, input1))


def state_of(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines())


@pytest.fixture
def state(tmp_path):
    path = tmp_path / "box"
    write_state(path)
    return path


@pytest.mark.parametrize("inputs", [(700, 300), (0, 1023), (1023, 0), (512, 511)])
def test_read_gives_both_converters(state, inputs):
    write_state(state, input0=inputs[0], input1=inputs[1])
    with kodrun_voka.open("sim:%s" % state) as box:
        assert box.read() == inputs


def test_a_missing_state_file_is_a_box_at_rest(tmp_path):
    with kodrun_voka.open("sim:%s" % (tmp_path / "new")) as box:
        assert box.read() == (0, 0)
        assert box.relays == 0


@pytest.mark.parametrize("mask", range(16))
def test_relays_switch_and_read_back_through_the_latch(state, mask):
    with kodrun_voka.open("sim:%s" % state) as box:
        box.relays = mask
        assert box.relays == mask
    # The latch outlives the box, as the port holds it; the control lines are left idle.
    assert int(state_of(state)["data"], 16) & 0x0F == mask
    with kodrun_voka.open("sim:%s" % state) as box:
        assert box.relays == mask


def test_relays_read_what_another_program_switched(state):
    subprocess.run([os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim"), "sb", "2", "1"],
                   env=dict(os.environ, VOKA_SIM_STATE=str(state)), check=True, capture_output=True)
    with kodrun_voka.open("sim:%s" % state) as box:
        assert box.relays == 0b0100


@pytest.mark.parametrize("mask, kind, words", [
    (16, ValueError, "not a mask of 0 to 15 (bits 0 to 3 for relays A to D): 16"),
    (255, ValueError, "not a mask of 0 to 15 (bits 0 to 3 for relays A to D): 255"),
    (-1, ValueError, "not a mask of 0 to 15 (bits 0 to 3 for relays A to D): -1"),
    (2**32 + 4, ValueError, "not a mask of 0 to 15 (bits 0 to 3 for relays A to D): 4294967300"),
    (1.5, TypeError, "the relays are set to an integer mask of 0 to 15, not 1.5"),
    ("A", TypeError, "the relays are set to an integer mask of 0 to 15, not 'A'"),
    (None, TypeError, "the relays are set to an integer mask of 0 to 15, not None"),
])
def test_a_mask_beyond_the_four_relays_is_refused_in_words_and_switches_nothing(state, mask, kind, words):
    with kodrun_voka.open("sim:%s" % state) as box:
        box.relays = 0b0011
        with pytest.raises(kind) as raised:
            box.relays = mask
        assert words in str(raised.value)
        if kind is ValueError:
            assert raised.value.code == kodrun_voka.VOKA_E_ARGUMENT
        assert box.relays == 0b0011


def test_a_mask_of_numpy_s_integers_is_taken(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        box.relays = numpy.uint8(5)
        assert box.relays == 5


@pytest.mark.parametrize("before, which, mask, after", [
    (0b1000, 0b0001, 0b0001, 0b1001),  # A on, D (someone else's) kept
    (0b1001, 0b0001, 0b0000, 0b1000),  # A off, D kept
    (0b0110, 0b1001, 0b1111, 0b1111),  # only A and D from the mask
    (0b0110, 0b0000, 0b1111, 0b0110),  # none chosen: nothing changes
])
def test_changing_some_relays_leaves_the_others_as_they_are(state, before, which, mask, after):
    with kodrun_voka.open("sim:%s" % state) as box:
        box.relays = before
        box.change_relays(which, mask)
        assert box.relays == after
    assert int(state_of(state)["data"], 16) & 0x0F == after


@pytest.mark.parametrize("which, mask, kind, words", [
    (16, 1, ValueError, "which: not a mask of 0 to 15 (bits 0 to 3 for relays A to D): 16"),
    (1, -1, ValueError, "mask: not a mask of 0 to 15 (bits 0 to 3 for relays A to D): -1"),
    (1.0, 1, TypeError, "which: an integer mask of 0 to 15, not 1.0"),
    (1, "A", TypeError, "mask: an integer mask of 0 to 15, not 'A'"),
])
def test_a_change_of_relays_beyond_the_four_is_refused_and_switches_nothing(state, which, mask, kind, words):
    with kodrun_voka.open("sim:%s" % state) as box:
        box.relays = 0b0011
        with pytest.raises(kind) as raised:
            box.change_relays(which, mask)
        assert words in str(raised.value)
        assert box.relays == 0b0011


def recorder_words(*arguments):
    """What the recorder prints on standard error for a bad command line, and its exit status."""
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka_record")
    run = subprocess.run([program, *arguments], capture_output=True, text=True)
    return run.returncode, run.stderr.rstrip("\n")


@pytest.mark.parametrize("port", ["4", "0", "LPT1", "", "sim:", "0xFFFF", "0x", "378"])
def test_an_unknown_port_name_raises_the_argument_error(port):
    with pytest.raises(kodrun_voka.VokaError) as raised:
        kodrun_voka.open(port)
    error = raised.value
    assert isinstance(error, OSError)
    assert error.code == kodrun_voka.VOKA_E_ARGUMENT == -1
    assert error.strerror == "invalid argument"


@pytest.mark.parametrize("port", ["9", "LPT1", "0x", "0x10000"])
def test_an_unknown_port_name_is_said_in_the_recorders_words(port):
    with pytest.raises(kodrun_voka.VokaArgumentError) as raised:
        kodrun_voka.open(port)
    advice = raised.value.advice
    assert advice.endswith(": '%s'" % port)
    assert str(raised.value) == "[VOKA_E_ARGUMENT] " + advice
    status, words = recorder_words("--port", port, "--count", "1")
    assert (status, words) == (2, "kodrun_voka_record: --port: " + advice)


def test_no_earlier_failure_s_advice_shows_with_an_argument_error(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.VokaArgumentError):
            box.record(rate=100, count=1, trigger="input7>1")
    with pytest.raises(kodrun_voka.VokaArgumentError) as raised:
        kodrun_voka.open("9")
    assert "input7" not in str(raised.value) and "'9'" in str(raised.value)


@pytest.mark.parametrize("content, line, reason", [
    ("data=0x00\ninput0=zz\n", 2, "bad number (a count 0 to 1023)"),
    ("data=0x00\ninput0=1\ninput1=1024\n", 3, "count out of range (0 to 1023)"),
    ("colour=blue\n", 1, "unknown key (data, input0, input1, status, lose_after)"),
])
def test_a_bad_state_file_raises_with_advice_naming_file_and_line(state, content, line, reason):
    state.write_text(content)
    with pytest.raises(kodrun_voka.VokaError) as raised:
        kodrun_voka.open("sim:%s" % state)
    error = raised.value
    assert error.code == kodrun_voka.VOKA_E_SIMULATOR
    assert error.strerror == "the simulated box's state file cannot be used"
    assert error.advice == "%s:%d: %s" % (state, line, reason)
    assert error.advice in str(error)
    # The same words as the programs', and the file left as it was.
    program = subprocess.run([os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim"), "ea", "0"],
                             env=dict(os.environ, VOKA_SIM_STATE=str(state)), capture_output=True, text=True)
    assert program.stderr == "kodrun_voka1_sim: %s\n" % error.advice
    assert state.read_text() == content


def test_a_state_file_spoilt_while_open_fails_the_next_call(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        state.write_text("data=0x00\ninput1=x\n")
        with pytest.raises(kodrun_voka.VokaError) as raised:
            box.read()
        assert raised.value.code == kodrun_voka.VOKA_E_SIMULATOR
        assert raised.value.advice.startswith("%s:2:" % state)


def test_held_the_box_keeps_its_turn_and_writes_back_on_release(state):
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim")
    with kodrun_voka.open("sim:%s" % state) as box:
        box.hold()
        box.relays = 0b1000
        # Not written yet: the held box has the state to itself.
        assert int(state_of(state)["data"], 16) & 0x0F == 0
        other = subprocess.Popen([program, "sb", "0", "1"], env=dict(os.environ, VOKA_SIM_STATE=str(state)),
                                 stdout=subprocess.PIPE)
        try:
            time.sleep(0.5)
            assert other.poll() is None, "a program ran while the box held the port"
            box.release()
            assert other.wait(timeout=10) == 0
        finally:
            other.kill()
            other.wait()
        assert other.stdout.read() == b"1\r\n"
        # The program's switch came after the box's, in its own turn.
        assert box.relays == 0b0001


def test_hold_as_a_context_releases(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        with box.hold() as held:
            assert held is box
            box.relays = 0b0110
        assert int(state_of(state)["data"], 16) & 0x0F == 0b0110
        with pytest.raises(kodrun_voka.VokaError) as raised:
            box.release()
        assert raised.value.code == kodrun_voka.VOKA_E_NOT_HELD


def test_release_without_hold_raises_not_held(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        with pytest.raises(kodrun_voka.VokaError) as raised:
            box.release()
        assert raised.value.code == kodrun_voka.VOKA_E_NOT_HELD
        assert raised.value.strerror == "the port was not held"


def test_the_context_closes_the_box_even_on_an_exception(state):
    with pytest.raises(ZeroDivisionError):
        with kodrun_voka.open("sim:%s" % state) as box:
            box.hold()
            box.relays = 0b0101
            1 / 0
    assert box.closed
    # Closing a held box wrote its state back.
    assert int(state_of(state)["data"], 16) & 0x0F == 0b0101
    with pytest.raises(ValueError):
        box.read()
    with pytest.raises(ValueError):
        box.relays = 1
    box.close()  # a second close does nothing


def test_a_held_box_that_cannot_write_back_fails_its_close(tmp_path):
    folder = tmp_path / "gone"
    folder.mkdir()
    state = folder / "box"
    write_state(state)
    box = kodrun_voka.open("sim:%s" % state)
    box.hold()
    box.relays = 0b0010
    shutil.rmtree(folder)
    with pytest.raises(kodrun_voka.VokaError) as raised:
        box.close()
    assert raised.value.code == kodrun_voka.VOKA_E_SIMULATOR
    assert str(state) in raised.value.advice
    assert box.closed


def test_the_module_the_library_and_the_recorder_say_one_version():
    recorder = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka_record")
    said = subprocess.run([recorder, "--version"], capture_output=True, check=True).stdout
    assert said == ("kodrun_voka_record %s\n" % kodrun_voka.__version__).encode()
    assert kodrun_voka.__version__.count(".") == 2
    # The module's version is written in by the build; the library says its own.
    assert kodrun_voka._lib().voka_version().decode("ascii") == kodrun_voka.__version__


# The constants the build wrote from the header, against what the library answers: a code lost,
# renumbered or misnamed on the way, or a rule copied wrong, shows here. (The default wait: in
# the busy port's advice below.)
def test_the_constants_written_from_the_header_are_the_librarys():
    from kodrun_voka import _constants
    lib = kodrun_voka._lib()
    codes = {name: getattr(_constants, name) for name in _constants.__all__
             if name == "VOKA_OK" or name.startswith("VOKA_E_")}
    assert {name: lib.voka_error_name(code).decode("ascii") for name, code in codes.items()} == \
        {name: name for name in codes}
    # Every code the library has, none left out of the header's reading.
    assert len(codes) == len(set(codes.values())) == 1 - min(codes.values())
    assert lib.voka_error_name(min(codes.values()) - 1) == b"unknown"
    # And all of them the module's own names.
    assert all(getattr(kodrun_voka, name) == getattr(_constants, name) for name in _constants.__all__)
    assert kodrun_voka.VOLTS_PER_COUNT == lib.voka_volts(1)
    assert kodrun_voka.volts([0, 1, 512, 1023]).tolist() == [lib.voka_volts(count) for count in (0, 1, 512, 1023)]


# --- Without the library -------------------------------------------------------------------------
def test_importing_the_module_and_the_plot_loads_no_library(state):
    script = ("import sys, kodrun_voka, kodrun_voka.plot\n"
              "def loaded():\n"
              "    with open('/proc/self/maps') as maps:\n"
              "        return 'libkodrun_voka' in maps.read()\n"
              "print(loaded())\n"
              "kodrun_voka.open('sim:' + sys.argv[1]).close()\n"
              "print(loaded())\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script, str(state)], capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (0, "False\nTrue\n"), run.stderr


def test_opening_a_box_without_the_library_says_each_place_tried(state, without_library):
    modules, environment = without_library
    script = ("import sys, kodrun_voka\n"
              "print(kodrun_voka.volts(512), kodrun_voka.VOKA_E_BUSY)\n"
              "for attempt in range(2):\n"
              "    try:\n"
              "        kodrun_voka.open('sim:' + sys.argv[1])\n"
              "    except ImportError as error:\n"
              "        print(error)\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script, str(state)], capture_output=True, text=True,
                         env=dict(environment, PYTHONPATH=str(modules)))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "2.5 -4"
    # Each attempt tries again, and fails the same way: the variable's, the installed one, the SONAME,
    # each with the loader's reason, and the variable that names another.
    assert len(lines) == 3 and lines[1] == lines[2]
    tried, advice = re.fullmatch(r"libkodrun_voka cannot be loaded; tried (.*)\. (Set .*)", lines[1]).groups()
    assert [failure.split(" (")[0] for failure in tried.split("; ")] == [
        environment["KODRUN_VOKA_LIBRARY"], str(modules.parent / "lib" / "libkodrun_voka.so.1"), "libkodrun_voka.so.1"]
    assert "cannot open shared object file" in tried
    assert advice == "Set the environment variable KODRUN_VOKA_LIBRARY to the library's path to load it from elsewhere"


# Windows has no Python here: the lookup as it goes there, with the platform Python would report.
@pytest.mark.parametrize("variable", [None, "C:\\build\\kodrun_voka.dll"])
def test_on_windows_the_library_is_the_dll_beside_the_module_and_nothing_else(monkeypatch, variable):
    monkeypatch.setattr(sys, "platform", "win32")
    if variable:
        monkeypatch.setenv("KODRUN_VOKA_LIBRARY", variable)
    else:
        monkeypatch.delenv("KODRUN_VOKA_LIBRARY", raising=False)
    beside = os.path.join(os.path.dirname(os.path.abspath(kodrun_voka.__file__)), "kodrun_voka.dll")
    assert kodrun_voka._binding._candidates() == ([variable] if variable else []) + [beside]
    # Neither loads on Linux: the failure names the DLL beside the module, and no Linux library.
    with pytest.raises(ImportError) as failure:
        kodrun_voka._binding._load()
    assert beside in str(failure.value)
    assert "libkodrun_voka.so" not in str(failure.value)


def _hold_elsewhere(state):
    """Another process holding the simulated box: answers it once it holds."""
    holder = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "import fcntl, sys, time\n"
         "f = open(sys.argv[1] + '.lock', 'a')\n"
         "fcntl.flock(f, fcntl.LOCK_EX)\n"
         "print('holding', flush=True)\n"
         "time.sleep(30)\n", str(state)],
        stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "holding\n"
    return holder


# Each kind a program tells apart is one of Python's own, and still a VokaError with its code,
# its name and the advice; the errno is the system's, never the library's negative number.
def test_a_refused_port_is_a_permission_error():
    # A device path that is no parallel port of this system: refused, whoever runs it.
    with pytest.raises(PermissionError) as raised:
        kodrun_voka.open("/dev/parport99")
    error = raised.value
    assert isinstance(error, kodrun_voka.PortRefusedError) and isinstance(error, kodrun_voka.VokaError)
    assert (error.code, error.name, error.errno) == (kodrun_voka.VOKA_E_REFUSED, "VOKA_E_REFUSED", errno.EACCES)
    assert "parport99 is not a parallel-port device" in error.advice


def test_a_busy_port_is_a_timeout_error_of_its_own_kind(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        holder = _hold_elsewhere(state)
        try:
            with pytest.raises(TimeoutError) as raised:
                box.read()
        finally:
            holder.kill()
            holder.wait()
    error = raised.value
    assert isinstance(error, kodrun_voka.PortBusyError)
    assert (error.code, error.errno) == (kodrun_voka.VOKA_E_BUSY, errno.EBUSY)
    # The box waited the header's default wait, which the library's advice gives in seconds.
    assert "busy: another run has held its lock for %g seconds" % (
        kodrun_voka.VOKA_DEFAULT_WAIT_MILLISECONDS / 1000) in error.advice
    assert str(error).startswith("[VOKA_E_BUSY] ")


@pytest.mark.parametrize("wait, said", [(0, "0"), (0.3, "0.3")])
def test_the_wait_given_at_open_bounds_the_open_and_every_later_call(state, wait, said, alarm):
    holder = _hold_elsewhere(state)
    try:
        started = time.monotonic()
        with pytest.raises(kodrun_voka.PortBusyError) as raised:
            kodrun_voka.open("sim:%s" % state, wait=wait)
        assert time.monotonic() - started < wait + 0.5
        assert "held its lock for %s seconds" % said in raised.value.advice
    finally:
        holder.kill()
        holder.wait()
    with kodrun_voka.open("sim:%s" % state, wait=wait) as box:
        holder = _hold_elsewhere(state)
        # A signal whose handler returns cuts the library's wait short; the rest of the wait follows,
        # and the next call has the whole of it again, not the library's default.
        alarm(lambda signum, frame: None, 0.05, 0.05)
        try:
            for attempt in range(2):
                started = time.monotonic()
                with pytest.raises(kodrun_voka.PortBusyError) as raised:
                    box.read()
                assert wait <= time.monotonic() - started + 0.01 < wait + 0.5
        finally:
            holder.kill()
            holder.wait()


@pytest.mark.parametrize("wait", [-1, float("nan"), float("inf"), 2.0**32])
def test_a_wait_that_is_no_number_of_seconds_is_refused(state, wait):
    with pytest.raises(ValueError, match="wait: not a number of seconds"):
        kodrun_voka.open("sim:%s" % state, wait=wait)


def test_a_lost_port_is_an_os_error_no_such_device(state):
    state.write_text("data=0x00\ninput0=0\ninput1=0\nlose_after=3\n")
    with pytest.raises(kodrun_voka.PortLostError) as raised:
        with kodrun_voka.open("sim:%s" % state) as box:
            box.read()
    assert raised.value.errno == errno.ENODEV
    assert raised.value.code == kodrun_voka.VOKA_E_LOST


def test_an_argument_is_a_value_error():
    with pytest.raises(ValueError) as raised:
        kodrun_voka.open("LPT1")
    assert isinstance(raised.value, kodrun_voka.VokaArgumentError)
    assert raised.value.errno == errno.EINVAL


def test_a_box_says_how_it_reached_its_port(state):
    with kodrun_voka.open("sim:%s" % state) as box:
        assert box.access == ("simulated", 0x378, str(state))
        assert box.access.kind == "simulated"


def test_counts_are_volts_by_the_librarys_rule(tmp_path):
    # The one-shot program's ead answers the same volts for the same count.
    state = tmp_path / "box"
    write_state(state, input0=700)
    ead = subprocess.run([os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim"), "ead", "0"],
                         capture_output=True, check=True, env={"VOKA_SIM_STATE": str(state)}).stdout
    assert float(ead.decode()) == kodrun_voka.volts(700) == 3.41796875
    assert list(kodrun_voka.volts([0, 512, 1023])) == [0.0, 2.5, 4.9951171875]


def test_a_box_left_to_the_garbage_collector_is_closed_with_a_resource_warning(state):
    box = kodrun_voka.open("sim:%s" % state)
    with pytest.warns(ResourceWarning, match="unclosed box"):
        del box
        gc.collect()
    with kodrun_voka.open("sim:%s" % state) as again:
        again.hold()
        again.release()


def test_a_write_back_that_fails_in_the_garbage_collector_is_said(tmp_path):
    folder = tmp_path / "gone"
    folder.mkdir()
    state = folder / "box"
    write_state(state)
    box = kodrun_voka.open("sim:%s" % state)
    box.hold()
    box.relays = 0b0001
    shutil.rmtree(folder)
    with pytest.warns(ResourceWarning, match="closing it failed: .VOKA_E_SIMULATOR."):
        del box
        gc.collect()
