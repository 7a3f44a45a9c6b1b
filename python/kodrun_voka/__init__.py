"""The VOKA data-acquisition box (two 10-bit analog inputs, four relays) from Python.

A thin layer over libkodrun_voka's C interface through ctypes, so nothing is compiled on the
user's machine::

    import kodrun_voka
    with kodrun_voka.open("sim:/tmp/box") as box:
        counts = box.read()      # (input 0, input 1), each 0 to 1023
        box.relays = 0b0100      # relay C on, A, B and D off
        rec = box.record(rate=1000, count=5000)   # five seconds on the library's schedule
        rec.time, rec.input0, rec.input1          # numpy arrays; rec.missed: slots missed
        rec = box.record(rate=1000, duration=1, trigger="input0>512", pretrigger=0.1)
        rec.time[0]                               # about -0.1: time 0 is the trigger's sample

Port names are those of voka_open(3): "1", "2", "3", a base such as "0x378", a device such as
"/dev/parport0", or "sim:PATH" for the simulated box. Every failure raises VokaError, of the
kind Python has for it where there is one: PortRefusedError (a PermissionError), PortBusyError
(a TimeoutError), PortLostError, VokaArgumentError (a ValueError), TriggerTimeoutError (a
TimeoutError too, of its own kind: no trigger within record()'s timeout).

Each call takes its turn on the port, waiting at most 5 seconds in all while another program or
box has it (VokaError VOKA_E_BUSY after that). A signal during the wait runs its Python handler
at once; the wait goes on if the handler returns, and ends with whatever it raises (Ctrl-C:
KeyboardInterrupt) otherwise, nothing of the port kept.

The library is loaded when it is first needed (opening a box), not on import: volts(), the
constants and kodrun_voka.plot work without it. When it cannot be loaded, that call raises
ImportError naming each place tried.
"""

import collections
import ctypes
import errno
import math
import operator
import os
import sys
import threading
import time
import warnings

import numpy

# The header's codes, bounds and access kinds (VOKA_OK, VOKA_E_..., VOKA_DEFAULT_WAIT_MILLISECONDS,
# VOKA_ACCESS_...) and the version, written by the build from kodrun_voka.h.
from ._constants import *  # noqa: F401,F403
from ._constants import (__version__, VOKA_OK, VOKA_E_ARGUMENT, VOKA_E_NO_MEMORY, VOKA_E_REFUSED,  # noqa: F401
                         VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_THREAD, VOKA_E_SIMULATOR, VOKA_E_NOT_HELD,
                         VOKA_E_INTERRUPTED, VOKA_E_NO_TRIGGER, VOKA_DEFAULT_WAIT_MILLISECONDS, VOKA_VOLTS_PER_COUNT,
                         VOKA_ACCESS_DIRECT, VOKA_ACCESS_DEVICE, VOKA_ACCESS_SIMULATED, VOKA_ACCESS_HELPER)

__all__ = ["Box", "Recording", "VokaError", "PortRefusedError", "PortBusyError", "PortLostError",
           "VokaArgumentError", "TriggerTimeoutError", "PortAccess", "VOLTS_PER_COUNT", "volts", "open"]

# Codes for which voka_advice has something to say.
_ADVISED = {VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_SIMULATOR}


def _candidates():
    # KODRUN_VOKA_LIBRARY first (a build tree). On Windows, then, kodrun_voka.dll beside this
    # module, where the Windows package puts it (the library looks for the port helper beside
    # itself, so the helper goes there too), and nowhere else: a bare name could be answered
    # from a folder anyone may write. Elsewhere, the library this module was installed with, then
    # whatever the loader finds under the SONAME.
    candidates = []
    if os.environ.get("KODRUN_VOKA_LIBRARY"):
        candidates.append(os.environ["KODRUN_VOKA_LIBRARY"])
    if sys.platform == "win32":
        candidates.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kodrun_voka.dll"))
        return candidates
    try:
        from ._library import PATH
        candidates.append(PATH)
    except ImportError:
        pass
    candidates.append("libkodrun_voka.so.1")
    return candidates


def _load():
    failures = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(str(error))
    raise ImportError("libkodrun_voka cannot be loaded: " + "; ".join(failures))


_box_pointer = ctypes.c_void_p
_schedule_pointer = ctypes.c_void_p


def _declare(lib):
    """Gives lib's calls their C types; answers lib."""
    lib.voka_open.argtypes = [ctypes.POINTER(_box_pointer), ctypes.c_char_p]
    lib.voka_read.argtypes = [_box_pointer, ctypes.c_uint * 2]
    lib.voka_set_relays.argtypes = [_box_pointer, ctypes.c_uint]
    lib.voka_relays.argtypes = [_box_pointer, ctypes.POINTER(ctypes.c_uint)]
    for call in (lib.voka_hold, lib.voka_release, lib.voka_close):
        call.argtypes = [_box_pointer]
    lib.voka_open_waiting.argtypes = [ctypes.POINTER(_box_pointer), ctypes.c_char_p, ctypes.c_uint]
    lib.voka_set_wait.argtypes = [_box_pointer, ctypes.c_uint]
    for call in (lib.voka_open, lib.voka_read, lib.voka_set_relays, lib.voka_relays,
                 lib.voka_hold, lib.voka_release, lib.voka_close, lib.voka_open_waiting,
                 lib.voka_set_wait):
        call.restype = ctypes.c_int
    lib.voka_schedule_start.argtypes = [_box_pointer, ctypes.c_double, ctypes.POINTER(_schedule_pointer)]
    lib.voka_schedule_take.argtypes = [_schedule_pointer, ctypes.c_void_p, ctypes.c_size_t,
                                       ctypes.POINTER(ctypes.c_size_t)]
    lib.voka_schedule_missed.argtypes = [_schedule_pointer]
    lib.voka_schedule_missed.restype = ctypes.c_ulong
    lib.voka_schedule_end.argtypes = [_schedule_pointer]
    lib.voka_schedule_set_end.argtypes = [_schedule_pointer, ctypes.c_size_t, ctypes.c_double]
    lib.voka_schedule_ended.argtypes = [_schedule_pointer]
    lib.voka_schedule_set_trigger.argtypes = [_schedule_pointer, ctypes.c_char_p, ctypes.c_uint, ctypes.c_double,
                                              ctypes.c_double]
    for call in (lib.voka_schedule_start, lib.voka_schedule_take, lib.voka_schedule_end,
                 lib.voka_schedule_set_end, lib.voka_schedule_ended, lib.voka_schedule_set_trigger):
        call.restype = ctypes.c_int
    lib.voka_strerror.argtypes = [ctypes.c_int]
    lib.voka_strerror.restype = ctypes.c_char_p
    lib.voka_error_name.argtypes = [ctypes.c_int]
    lib.voka_error_name.restype = ctypes.c_char_p
    lib.voka_port_access.argtypes = [_box_pointer, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                                     ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_port_access.restype = ctypes.c_int
    lib.voka_volts.argtypes = [ctypes.c_uint]
    lib.voka_volts.restype = ctypes.c_double
    lib.voka_version.argtypes = []
    lib.voka_version.restype = ctypes.c_char_p
    lib.voka_advice.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_advice.restype = ctypes.c_size_t
    return lib


_loaded = None
_loading = threading.Lock()


def _lib():
    """The library, loaded and declared on first need: a program that only plots, or only
    converts counts, runs where the module is installed without it. A failure to load is raised
    anew on each attempt."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                _loaded = _declare(_load())
    return _loaded


class _Sample(ctypes.Structure):
    _fields_ = [("time", ctypes.c_double), ("counts", ctypes.c_uint * 2)]


# The same layout as numpy records, so that the library writes straight into the arrays.
_SAMPLE = numpy.dtype([("time", numpy.float64), ("counts", numpy.uintc, (2,))], align=True)
assert _SAMPLE.itemsize == ctypes.sizeof(_Sample)
_SIZE_MAX = ctypes.c_size_t(-1).value
# Runs the Python handlers of signals that arrived while the library waited (raising what they
# raise, KeyboardInterrupt for Ctrl-C), as the interpreter would between two statements.
_check_signals = ctypes.pythonapi.PyErr_CheckSignals
_check_signals.argtypes = []
_check_signals.restype = ctypes.c_int
_ACCESS_KINDS = {VOKA_ACCESS_DIRECT: "direct", VOKA_ACCESS_DEVICE: "device", VOKA_ACCESS_SIMULATED: "simulated",
                 VOKA_ACCESS_HELPER: "helper"}
# Volts a count: the library's one rule (voka_volts), exact in binary, so arrays scale by it
# exactly.
VOLTS_PER_COUNT = VOKA_VOLTS_PER_COUNT


def _advice():
    size = _lib().voka_advice(None, 0)
    if size == 0:
        return ""
    buffer = ctypes.create_string_buffer(size + 1)
    _lib().voka_advice(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


class VokaError(OSError):
    """A failed call: `code` is the library's VOKA_E_ code (negative), `name` its name
    ("VOKA_E_BUSY"), `strerror` its text and `advice` the full advice for a refused, busy, lost or
    unusable port ("" for the others). `errno` is the system's nearest code, or None. The kinds a
    program most often tells apart are raised as subclasses that are also Python's own:
    PortRefusedError (PermissionError), PortBusyError (TimeoutError), PortLostError (an OSError
    with errno ENODEV), VokaArgumentError (ValueError; for a bad trigger, `advice` says what is
    wrong with it) and TriggerTimeoutError (TimeoutError)."""

    def __init__(self, code):
        text = _lib().voka_strerror(code).decode("utf-8", "replace")
        self.advice = _advice() if code in _ADVISED else ""
        super().__init__(_ERRNOS.get(code), text)
        self.code = code
        self.name = _lib().voka_error_name(code).decode("ascii")

    def __str__(self):
        return "[%s] %s" % (self.name, self.advice or self.strerror)


class PortRefusedError(VokaError, PermissionError):
    """No access to the port (VOKA_E_REFUSED): see `advice`."""


class PortBusyError(VokaError, TimeoutError):
    """Another program or box kept the port past the wait (VOKA_E_BUSY)."""


class PortLostError(VokaError):
    """The port went away (VOKA_E_LOST): errno ENODEV."""


class VokaArgumentError(VokaError, ValueError):
    """A port name, mask, trigger or other argument the library refuses (VOKA_E_ARGUMENT)."""


class TriggerTimeoutError(VokaError, TimeoutError):
    """No trigger came within record()'s timeout (VOKA_E_NO_TRIGGER): errno ETIMEDOUT. Not a
    PortBusyError: the port was had, the signal never crossed the level."""


_KINDS = {VOKA_E_REFUSED: PortRefusedError, VOKA_E_BUSY: PortBusyError, VOKA_E_LOST: PortLostError,
          VOKA_E_ARGUMENT: VokaArgumentError, VOKA_E_NO_TRIGGER: TriggerTimeoutError}
# The system's nearest code for each; never the library's own negative numbers.
_ERRNOS = {VOKA_E_ARGUMENT: errno.EINVAL, VOKA_E_NO_MEMORY: errno.ENOMEM, VOKA_E_REFUSED: errno.EACCES,
           VOKA_E_BUSY: errno.EBUSY, VOKA_E_LOST: errno.ENODEV, VOKA_E_THREAD: errno.EPERM,
           VOKA_E_NOT_HELD: errno.EINVAL, VOKA_E_INTERRUPTED: errno.EINTR, VOKA_E_NO_TRIGGER: errno.ETIMEDOUT}


def _error(code, advice=None):
    """The error a code raises: of its own kind where it has one; `advice` replaces the
    library's, for a code whose advice only the caller knows to fetch."""
    error = _KINDS.get(code, VokaError)(code)
    if advice is not None:
        error.advice = advice
    return error


def _check(code):
    if code != VOKA_OK:
        raise _error(code)


# A call that waits for the port answers VOKA_E_INTERRUPTED when a signal arrives, so that Python
# can run its handler (the library cannot): the wait then goes on for what is left of the
# 5 seconds, unless the handler raised (Ctrl-C).
def _deadline():
    return time.monotonic() + VOKA_DEFAULT_WAIT_MILLISECONDS / 1000


def _milliseconds_left(deadline):
    return max(0, math.ceil((deadline - time.monotonic()) * 1000))


def _open_waiting(port):
    deadline = _deadline()
    handle = _box_pointer()
    error = _lib().voka_open(ctypes.byref(handle), port)
    while error == VOKA_E_INTERRUPTED:
        _check_signals()
        error = _lib().voka_open_waiting(ctypes.byref(handle), port, _milliseconds_left(deadline))
    _check(error)
    return handle


def _waiting(call, handle, *arguments):
    """Answers call(handle, *arguments) (a call that may wait for the port) once no signal ended
    its wait."""
    deadline = _deadline()
    error = call(handle, *arguments)
    if error != VOKA_E_INTERRUPTED:
        return error
    try:
        while error == VOKA_E_INTERRUPTED:
            _check_signals()
            _check(_lib().voka_set_wait(handle, _milliseconds_left(deadline)))
            error = call(handle, *arguments)
    finally:
        # Every later call of the box has the whole wait again.
        _lib().voka_set_wait(handle, VOKA_DEFAULT_WAIT_MILLISECONDS)
    return error


class Box:
    """An open box; see open()."""

    def __init__(self, port):
        self._handle = _open_waiting(os.fsencode(port))
        self.port = port

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("the box is closed")
        return self._handle

    def read(self):
        """Both converters in one read: (input 0, input 1), counts 0 to 1023."""
        counts = (ctypes.c_uint * 2)()
        _check(_waiting(_lib().voka_read, self._open_handle(), counts))
        return (counts[0], counts[1])

    @property
    def relays(self):
        """The relays as a mask, bit 0 to 3 for relays A to D, as the port's latch holds them."""
        mask = ctypes.c_uint()
        _check(_waiting(_lib().voka_relays, self._open_handle(), ctypes.byref(mask)))
        return mask.value

    @relays.setter
    def relays(self, mask):
        if not 0 <= mask <= 0xF:
            # Wrapped into an unsigned int, a negative mask could pass for a valid one.
            raise _error(VOKA_E_ARGUMENT)
        _check(_waiting(_lib().voka_set_relays, self._open_handle(), mask))

    def record(self, rate=100.0, count=None, duration=None, trigger=None, pretrigger=0.0, hysteresis=0,
               timeout=None):
        """Samples both inputs on one steady schedule: `rate` samples a second (None: back to
        back, as fast as the port allows), `count` samples and/or for `duration` seconds,
        whichever ends first. Answers a Recording.

        With a `trigger`, the recording starts where an input crosses a level: "input0>512"
        when input 0 rises through 512 (the sample before at or below it, the trigger's above),
        "input1<2.5V" when input 1 falls through 2.5 V; the level in counts (0 to 1023) or volts
        (0 to 5, with a V). The input must first have been `hysteresis` counts or more on the
        other side of the level, so that noise around it does not trigger. The trigger's sample
        is at time 0, and the count and duration count from it on; the samples of the
        `pretrigger` seconds before it (round(pretrigger x rate) of them; a steady rate only)
        come first, on top of those, with negative times (a count or duration of 0: those
        alone), and the trigger is armed only once they are all there. With a `timeout`
        (seconds from the first sample; None or 0: none) and no trigger in that time,
        TriggerTimeoutError. A condition the library cannot use raises VokaArgumentError (a
        ValueError) whose `advice` says what is wrong.

        Slot k is due k / rate seconds after the first sample; a sample that cannot be taken on
        time is taken late and the slots passed over are counted in `missed`. The duration ends
        the recording before the first slot due at or after it, and no sample's time is at or
        after it (one that would be late past it is not taken); `missed` counts only slots
        before the end, so a recording the duration ended has len() + missed = the slots before
        it; with a trigger, missed counts from the oldest sample kept before it. The port is held
        from the first sample to the last, the wait for the trigger included. The schedule is
        taken in slices of at most about a tenth of a second, also while it waits for the
        trigger, so Ctrl-C (KeyboardInterrupt) ends a long recording or wait at once, and the
        port is let go whatever ends it."""
        if count is None and duration is None:
            raise TypeError("record() needs a count or a duration")
        if count is not None:
            count = operator.index(count)
            if count < 0:
                raise ValueError("a negative count: %d" % count)
        if duration is not None:
            duration = float(duration)
            if not duration >= 0:
                raise ValueError("not a duration: %r" % duration)
        per_second = 0.0 if rate is None else float(rate)
        kept = None
        if trigger is None:
            if pretrigger or hysteresis or timeout is not None:
                raise TypeError("a pretrigger, hysteresis or timeout goes with a trigger")
        else:
            condition, hysteresis, pretrigger, timeout = _trigger_arguments(trigger, hysteresis, pretrigger, timeout)
            # The library's own rounding (half away from 0), for the array's size alone: too
            # small, it would only grow. A time the library refuses needs none.
            samples_before = pretrigger * per_second
            kept = math.floor(samples_before + 0.5) if 0 < samples_before < 1e8 else 0
        schedule = _schedule_pointer()
        try:
            # Inside the try: the library sets the pointer, so a Ctrl-C right after the start
            # still ends the schedule.
            _check(_waiting(_lib().voka_schedule_start, self._open_handle(), per_second, ctypes.byref(schedule)))
            if trigger is not None:
                error = _lib().voka_schedule_set_trigger(schedule, condition, hysteresis, pretrigger, timeout)
                if error == VOKA_E_ARGUMENT:
                    raise _error(error, "the trigger %r: %s" % (trigger, _advice()))
                _check(error)
            samples, missed = _take(schedule, per_second, count, duration, kept)
        except BaseException:
            if schedule:
                _lib().voka_schedule_end(schedule)
            raise
        _check(_lib().voka_schedule_end(schedule))
        return Recording(samples["time"].copy(), samples["counts"][:, 0].astype(numpy.int32),
                         samples["counts"][:, 1].astype(numpy.int32), missed, rate)

    def hold(self):
        """Keeps the port until release(), for steady work; answers a context that releases it."""
        _check(_waiting(_lib().voka_hold, self._open_handle()))
        return _Held(self)

    def release(self):
        _check(_lib().voka_release(self._open_handle()))

    def close(self):
        """Lets the port go; closing twice is allowed."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _check(_lib().voka_close(handle))

    @property
    def access(self):
        """How the box reached its port: a PortAccess of its `kind` ("direct", "device" or
        "simulated"), the `base` address and the `path` of the device used or of the state file
        ("" beside direct access without a device)."""
        kind = ctypes.c_int()
        base = ctypes.c_uint()
        path = ctypes.create_string_buffer(4097)
        _check(_lib().voka_port_access(self._open_handle(), ctypes.byref(kind), ctypes.byref(base), path, len(path)))
        return PortAccess(_ACCESS_KINDS[kind.value], base.value, os.fsdecode(path.value))

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is None:
            return
        self._handle = None
        code = _lib().voka_close(handle)
        # As an unclosed file is: said, and a failure to write the box back is not swallowed.
        message = "unclosed box %r" % self.port
        if code != VOKA_OK:
            message += ", and closing it failed: %s" % _error(code)
        warnings.warn(message, ResourceWarning, source=self)

    def __repr__(self):
        return "<kodrun_voka.Box %r%s>" % (self.port, " closed" if self.closed else "")


PortAccess = collections.namedtuple("PortAccess", "kind base path")


class Recording:
    """What Box.record() took: `time` (float64 seconds from the first sample, or with a trigger
    from the trigger's sample, those before it negative; monotonic clock, to the microsecond),
    `input0` and `input1` (int32 counts 0 to 1023), `missed` (slots of the schedule passed
    over) and the `rate` asked for (None: back to back)."""

    def __init__(self, time, input0, input1, missed, rate):
        self.time = time
        self.input0 = input0
        self.input1 = input1
        self.missed = missed
        self.rate = rate

    def __len__(self):
        return len(self.time)

    def __repr__(self):
        return "<kodrun_voka.Recording %d samples in %.6f s, %d missed>" % (
            len(self), self.time[-1] - self.time[0] if len(self) else 0.0, self.missed)


# Back to back, slices start at this many samples and are then sized from the measured pace.
_FIRST_SLICE = 256
_LARGEST_SLICE = 1 << 16
_SLICE_SECONDS = 0.1


def _trigger_arguments(trigger, hysteresis, pretrigger, timeout):
    """record()'s trigger arguments as the library takes them; the checks ctypes would let
    through (a wrapped hysteresis, a condition cut at a NUL). The rest is the library's."""
    if not isinstance(trigger, str):
        raise TypeError("a trigger is a condition such as \"input0>512\", not %r" % (trigger,))
    if "\0" in trigger:
        raise ValueError("the trigger %r: a NUL character" % trigger)
    hysteresis = operator.index(hysteresis)
    if hysteresis < 0:
        raise ValueError("a negative hysteresis: %d" % hysteresis)
    # Beyond the range, the library refuses any hysteresis alike, and says why.
    hysteresis = min(hysteresis, 1024)
    return trigger.encode("utf-8"), hysteresis, float(pretrigger), 0.0 if timeout is None else float(timeout)


def _take(schedule, rate, count, duration, kept=None):
    """Takes the schedule's samples into one array, until the end set by the count and/or the
    duration; answers them and the slots missed. `kept`: with a trigger, how many samples come
    before it (None without one)."""
    before_only = False
    if count == 0 or duration == 0:
        if kept is None:
            # Nothing to take; to the library 0 would mean no end at all.
            return numpy.empty(0, dtype=_SAMPLE), 0
        # The samples before the trigger alone: up to the trigger's own, which is left out.
        count, duration, before_only = 1, None, True
    # The library keeps the end (the last slot before the duration is a matter of its clock and
    # rounding); the count is bounded by what a size_t holds, never reachable anyway.
    _check(_lib().voka_schedule_set_end(schedule, 0 if count is None else min(count, _SIZE_MAX),
                                      0.0 if duration is None else duration))
    # Sized for the whole recording where its length is bounded, else grown as it fills.
    size = math.inf if count is None else count
    if rate > 0 and duration is not None:
        size = min(size, duration * rate + 1)
    if kept is not None:
        # The samples before the trigger come on top (one more for rounding).
        size += kept + 1
    samples = numpy.empty(_LARGEST_SLICE if size == math.inf else math.ceil(size), dtype=_SAMPLE)
    taken = 0
    slice_size = max(1, int(rate * _SLICE_SECONDS)) if rate > 0 else _FIRST_SLICE
    taken_now = ctypes.c_size_t()
    while not _lib().voka_schedule_ended(schedule):
        if taken == len(samples):
            samples = numpy.resize(samples, 2 * len(samples))
        wanted = min(slice_size, len(samples) - taken)
        error = _lib().voka_schedule_take(schedule, samples.ctypes.data + taken * _SAMPLE.itemsize, wanted,
                                        ctypes.byref(taken_now))
        first = taken
        taken += taken_now.value
        if error == VOKA_E_INTERRUPTED:
            _check_signals()
            continue
        _check(error)
        if rate == 0 and taken - first > 1:
            pace = (samples["time"][taken - 1] - samples["time"][first]) / (taken - first - 1)
            slice_size = int(min(_LARGEST_SLICE, max(1, _SLICE_SECONDS / pace if pace > 0 else _LARGEST_SLICE)))
    if before_only and taken:
        taken -= 1
    return samples[:taken], _lib().voka_schedule_missed(schedule)


class _Held:
    def __init__(self, box):
        self._box = box

    def __enter__(self):
        return self._box

    def __exit__(self, *exception):
        self._box.release()


def open(port):
    """Opens the box on `port` ("1", "0x378", "/dev/parport0", "sim:PATH"); a context manager
    that closes it."""
    return Box(port)


def volts(counts):
    """Counts (a number or an array, 0 to 1023) as volts, 0 to 5 V: count x 5 / 1024, exactly
    as the programs and the recorder say them."""
    return numpy.asarray(counts, dtype=numpy.float64) * VOLTS_PER_COUNT
