"""The VOKA data-acquisition box (two 10-bit analog inputs, four relays) from Python.

A thin layer over libkodrun_voka's C interface through ctypes, so nothing is compiled on the
user's machine::

    import kodrun_voka
    with kodrun_voka.open("sim:/tmp/box") as box:
        counts = box.read()      # (input 0, input 1), each 0 to 1023
        box.relays = 0b0100      # relay C on, A, B and D off
        rec = box.record(rate=1000, count=5000)   # five seconds on the library's schedule
        rec.time, rec.input0, rec.input1          # numpy arrays; rec.missed: slots missed

Port names are those of voka_open(3): "1", "2", "3", a base such as "0x378", a device such as
"/dev/parport0", or "sim:PATH" for the simulated box. Every failure raises VokaError.
"""

import ctypes
import math
import operator
import os

import numpy

__all__ = ["Box", "Recording", "VokaError", "open"]

VOKA_OK = 0
VOKA_E_ARGUMENT = -1
VOKA_E_NO_MEMORY = -2
VOKA_E_REFUSED = -3
VOKA_E_BUSY = -4
VOKA_E_LOST = -5
VOKA_E_THREAD = -6
VOKA_E_SIMULATOR = -7
VOKA_E_NOT_HELD = -8
VOKA_E_INTERRUPTED = -9

# Codes for which voka_advice has something to say.
_ADVISED = {VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_SIMULATOR}


def _load():
    # KODRUN_VOKA_LIBRARY first (a build tree), then the library this module was installed with,
    # then whatever the loader finds under the SONAME.
    candidates = []
    if os.environ.get("KODRUN_VOKA_LIBRARY"):
        candidates.append(os.environ["KODRUN_VOKA_LIBRARY"])
    try:
        from ._library import PATH
        candidates.append(PATH)
    except ImportError:
        pass
    candidates.append("libkodrun_voka.so.1")
    failures = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(str(error))
    raise ImportError("libkodrun_voka cannot be loaded: " + "; ".join(failures))


_lib = _load()
_box_pointer = ctypes.c_void_p
_lib.voka_open.argtypes = [ctypes.POINTER(_box_pointer), ctypes.c_char_p]
_lib.voka_read.argtypes = [_box_pointer, ctypes.c_uint * 2]
_lib.voka_set_relays.argtypes = [_box_pointer, ctypes.c_uint]
_lib.voka_relays.argtypes = [_box_pointer, ctypes.POINTER(ctypes.c_uint)]
for _call in (_lib.voka_hold, _lib.voka_release, _lib.voka_close):
    _call.argtypes = [_box_pointer]
for _call in (_lib.voka_open, _lib.voka_read, _lib.voka_set_relays, _lib.voka_relays,
              _lib.voka_hold, _lib.voka_release, _lib.voka_close):
    _call.restype = ctypes.c_int


class _Sample(ctypes.Structure):
    _fields_ = [("time", ctypes.c_double), ("counts", ctypes.c_uint * 2)]


# The same layout as numpy records, so that the library writes straight into the arrays.
_SAMPLE = numpy.dtype([("time", numpy.float64), ("counts", numpy.uintc, (2,))], align=True)
assert _SAMPLE.itemsize == ctypes.sizeof(_Sample)
_schedule_pointer = ctypes.c_void_p
_lib.voka_schedule_start.argtypes = [_box_pointer, ctypes.c_double, ctypes.POINTER(_schedule_pointer)]
_lib.voka_schedule_take.argtypes = [_schedule_pointer, ctypes.c_void_p, ctypes.c_size_t,
                                    ctypes.POINTER(ctypes.c_size_t)]
_lib.voka_schedule_missed.argtypes = [_schedule_pointer]
_lib.voka_schedule_missed.restype = ctypes.c_ulong
_lib.voka_schedule_end.argtypes = [_schedule_pointer]
for _call in (_lib.voka_schedule_start, _lib.voka_schedule_take, _lib.voka_schedule_end):
    _call.restype = ctypes.c_int
# Runs the Python handlers of signals that arrived while the library waited (raising what they
# raise, KeyboardInterrupt for Ctrl-C), as the interpreter would between two statements.
_check_signals = ctypes.pythonapi.PyErr_CheckSignals
_check_signals.argtypes = []
_check_signals.restype = ctypes.c_int
_lib.voka_strerror.argtypes = [ctypes.c_int]
_lib.voka_strerror.restype = ctypes.c_char_p
_lib.voka_advice.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
_lib.voka_advice.restype = ctypes.c_size_t


def _advice():
    size = _lib.voka_advice(None, 0)
    if size == 0:
        return ""
    buffer = ctypes.create_string_buffer(size + 1)
    _lib.voka_advice(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


class VokaError(OSError):
    """A failed call: `code` is the library's VOKA_E_ code (negative), `strerror` its text and
    `advice` the full advice for a refused, busy, lost or unusable port ("" for the others)."""

    def __init__(self, code):
        text = _lib.voka_strerror(code).decode("utf-8", "replace")
        self.advice = _advice() if code in _ADVISED else ""
        super().__init__(code, text)
        self.code = code

    def __str__(self):
        return "[VOKA %d] %s" % (self.code, self.advice or self.strerror)


def _check(code):
    if code != VOKA_OK:
        raise VokaError(code)


class Box:
    """An open box; see open()."""

    def __init__(self, port):
        handle = _box_pointer()
        _check(_lib.voka_open(ctypes.byref(handle), os.fsencode(port)))
        self._handle = handle
        self.port = port

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("the box is closed")
        return self._handle

    def read(self):
        """Both converters in one read: (input 0, input 1), counts 0 to 1023."""
        counts = (ctypes.c_uint * 2)()
        _check(_lib.voka_read(self._open_handle(), counts))
        return (counts[0], counts[1])

    @property
    def relays(self):
        """The relays as a mask, bit 0 to 3 for relays A to D, as the port's latch holds them."""
        mask = ctypes.c_uint()
        _check(_lib.voka_relays(self._open_handle(), ctypes.byref(mask)))
        return mask.value

    @relays.setter
    def relays(self, mask):
        if not 0 <= mask <= 0xF:
            # Wrapped into an unsigned int, a negative mask could pass for a valid one.
            raise VokaError(VOKA_E_ARGUMENT)
        _check(_lib.voka_set_relays(self._open_handle(), mask))

    def record(self, rate=100.0, count=None, duration=None):
        """Samples both inputs on one steady schedule: `rate` samples a second (None: back to
        back, as fast as the port allows), `count` samples and/or for `duration` seconds (the
        first slot due at or after it is not taken), whichever ends first. Answers a Recording.

        Slot k is due k / rate seconds after the first sample; a sample that cannot be taken on
        time is taken late and the slots passed over are counted in `missed`. The port is held
        from the first sample to the last. The schedule is taken in slices of at most about a
        tenth of a second, so Ctrl-C (KeyboardInterrupt) ends a long recording at once, and the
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
        schedule = _schedule_pointer()
        _check(_lib.voka_schedule_start(self._open_handle(), per_second, ctypes.byref(schedule)))
        try:
            samples, missed = _take(schedule, per_second, count, duration)
        except BaseException:
            _lib.voka_schedule_end(schedule)
            raise
        _check(_lib.voka_schedule_end(schedule))
        return Recording(samples["time"].copy(), samples["counts"][:, 0].astype(numpy.int32),
                         samples["counts"][:, 1].astype(numpy.int32), missed, rate)

    def hold(self):
        """Keeps the port until release(), for steady work; answers a context that releases it."""
        _check(_lib.voka_hold(self._open_handle()))
        return _Held(self)

    def release(self):
        _check(_lib.voka_release(self._open_handle()))

    def close(self):
        """Lets the port go; closing twice is allowed."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _check(_lib.voka_close(handle))

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            _lib.voka_close(self._handle)
            self._handle = None

    def __repr__(self):
        return "<kodrun_voka.Box %r%s>" % (self.port, " closed" if self.closed else "")


class Recording:
    """What Box.record() took: `time` (float64 seconds from the first sample, monotonic clock,
    to the microsecond), `input0` and `input1` (int32 counts 0 to 1023), `missed` (slots of the
    schedule passed over) and the `rate` asked for (None: back to back)."""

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
            len(self), self.time[-1] if len(self) else 0.0, self.missed)


# Back to back, slices start at this many samples and are then sized from the measured pace.
_FIRST_SLICE = 256
_LARGEST_SLICE = 1 << 16
_SLICE_SECONDS = 0.1


def _slots_before(duration, rate):
    """How many slots are due before `duration`: the first k with k / rate >= duration."""
    slots = math.ceil(duration * rate)
    while slots > 0 and (slots - 1) / rate >= duration:
        slots -= 1
    while slots / rate < duration:
        slots += 1
    return slots


def _take(schedule, rate, count, duration):
    """Takes the schedule's samples into one array; answers it and the slots missed."""
    slots = _slots_before(duration, rate) if rate > 0 and duration is not None else None
    limit = count if count is not None else slots
    if slots is not None:
        limit = min(limit, slots)
    # Back to back for a duration only, the count is not known: the array grows.
    samples = numpy.empty(limit if limit is not None else _LARGEST_SLICE, dtype=_SAMPLE)
    taken = 0
    missed = 0
    slice_size = max(1, int(rate * _SLICE_SECONDS)) if rate > 0 else _FIRST_SLICE
    taken_now = ctypes.c_size_t()
    while True:
        wanted = slice_size
        if limit is not None:
            wanted = min(wanted, limit - taken)
        if slots is not None:
            # A slice can pass over slots, so it may still end beyond the last one (trimmed below).
            wanted = min(wanted, slots - taken - missed)
        if wanted <= 0:
            break
        if taken + wanted > len(samples):
            samples = numpy.resize(samples, 2 * len(samples))
        error = _lib.voka_schedule_take(schedule, samples.ctypes.data + taken * _SAMPLE.itemsize, wanted,
                                        ctypes.byref(taken_now))
        first = taken
        taken += taken_now.value
        missed = _lib.voka_schedule_missed(schedule)
        if error == VOKA_E_INTERRUPTED:
            _check_signals()
            continue
        _check(error)
        times = samples["time"][first:taken]
        if duration is not None and len(times) and _past(times[-1], duration, rate):
            # Only the samples of slots due before the end are kept.
            taken = first + int(numpy.searchsorted(_past(times, duration, rate), True))
            break
        if rate == 0 and len(times) > 1:
            pace = (times[-1] - times[0]) / (len(times) - 1)
            slice_size = int(min(_LARGEST_SLICE, max(1, _SLICE_SECONDS / pace if pace > 0 else _LARGEST_SLICE)))
    if slots is not None and (count is None or taken < count):
        # Ended by the duration: every slot before it has a sample or was passed over.
        missed = slots - taken
    return samples[:taken], missed


def _past(time, duration, rate):
    """Whether a sample taken at `time` belongs to a slot due at or after `duration`."""
    if rate > 0:
        # Times are rounded to the microsecond: half of one back gives the slot it was taken in.
        return numpy.floor((time + 0.5e-6) * rate) >= _slots_before(duration, rate)
    return time >= duration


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
