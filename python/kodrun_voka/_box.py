"""An open box: its port calls, and its recordings taken on the library's schedule."""

import ctypes
import datetime
import math
import operator
import os
import time
import warnings
import weakref
from types import TracebackType
from typing import Any, Callable, Iterator, NamedTuple, Optional, Union

from ._binding import UINT_MAX, box_pointer, check_signals, lib, schedule_pointer
from ._calibration import Calibration, calibration_of
from ._constants import (VOKA_OK, VOKA_E_ARGUMENT, VOKA_E_INTERRUPTED, VOKA_DEFAULT_WAIT_MILLISECONDS,
                         VOKA_ACCESS_DIRECT, VOKA_ACCESS_DEVICE, VOKA_ACCESS_SIMULATED, VOKA_ACCESS_HELPER)
from ._errors import advice, check, error
from ._recording import Recording
from ._sampling import RecordingThread, Samples, StreamThread

_ACCESS_KINDS = {VOKA_ACCESS_DIRECT: "direct", VOKA_ACCESS_DEVICE: "device", VOKA_ACCESS_SIMULATED: "simulated",
                 VOKA_ACCESS_HELPER: "helper"}
_RELAYS = range(0, 16)
# A stream's chunk unless told otherwise: a tenth of a second of samples at least, 100 at most.
_DEFAULT_CHUNK = 100
# A stream's queue holds this much (at least 4 chunks), and never more than _LARGEST_QUEUE samples.
_QUEUE_SECONDS = 2.0
_LARGEST_QUEUE = 1 << 20

Port = Union[str, bytes, "os.PathLike[str]"]


class PortAccess(NamedTuple):
    """How a box reached its port: `kind` ("direct", "device", "simulated" or "helper"), the
    `base` address and the `path` of the device used or of the state file."""
    kind: str
    base: int
    path: str


def _wait_milliseconds(wait: Optional[float]) -> int:
    if wait is None:
        return VOKA_DEFAULT_WAIT_MILLISECONDS
    seconds = float(wait)
    milliseconds = math.ceil(seconds * 1000) if seconds >= 0 and math.isfinite(seconds) else -1
    if not 0 <= milliseconds <= UINT_MAX:
        raise ValueError("wait: not a number of seconds from 0 to %d: %r" % (UINT_MAX // 1000, wait))
    return milliseconds


def _steady_rate(rate: Optional[float]) -> float:
    """A rate as the library takes it (0: back to back), checked by its rule (voka_check_rate)
    before the port is taken, and refused in its words, the recorder's."""
    if rate is None:
        return 0.0
    per_second = float(rate)
    if per_second == 0:
        raise ValueError("rate=0: a rate is a number of samples a second above 0; rate=None samples back to back")
    if lib().voka_check_rate(per_second) != VOKA_OK:
        raise error(VOKA_E_ARGUMENT, _with_value(advice(), rate))
    return per_second


def _with_value(words: str, value: object) -> str:
    """The library's words on an argument, followed by the argument as the caller gave it, as the
    recorder says them."""
    return "%s: %s" % (words, "'%s'" % value if isinstance(value, str) else value) if words else ""


def _relay_mask(name: str, mask: Any, kind: str = "%s: an integer mask of 0 to 15, not %r") -> int:
    """`mask` as a mask of relays (0 to 15), or the error that says what it is not: a
    ValueError beyond them, a TypeError (in the words of `kind`) for a non-integer."""
    try:
        index = operator.index(mask)
    except TypeError:
        raise TypeError(kind % (name, mask)) from None
    if index not in _RELAYS:
        # Wrapped into an unsigned int, a negative mask could pass for a valid one.
        raise error(VOKA_E_ARGUMENT, "%s: not a mask of 0 to 15 (bits 0 to 3 for relays A to D): %d" % (name, index))
    return index


def _trigger_arguments(trigger: str, hysteresis: int, pretrigger: float,
                       timeout: Optional[float]) -> tuple[bytes, int, float, float]:
    """The trigger arguments as the library takes them; the checks ctypes would let through (a
    wrapped hysteresis, a condition cut at a NUL). The rest is the library's."""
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


def _recording(samples: Samples, missed: int, rate: Optional[float], dropped: int = 0,
               calibration: Optional[Calibration] = None) -> Recording:
    return Recording(samples["time"].copy(), samples["counts"][:, 0].astype("int32"),
                     samples["counts"][:, 1].astype("int32"), missed, rate, dropped, calibration)


class Box:
    """An open box: read its inputs, set its relays, record on a steady schedule. Made by
    open(); a context manager that closes it."""

    def __init__(self, port: Port, wait: Optional[float] = None,
                 calibration: Union[None, str, "os.PathLike[str]", Calibration] = None) -> None:
        """Opens the box on `port` ("1", "0x378", "/dev/parport0", "sim:PATH"), waiting at most
        `wait` seconds (None: 5) for the port, then as long at each later call that takes a
        turn on it (0: one attempt, PortBusyError at once when another program has it). With a
        `calibration` (a Calibration, or its file's path, read before the port is opened), its
        recordings have their values in the inputs' units and a trigger's level may be in them."""
        self._handle: Optional[ctypes.c_void_p] = None
        self.calibration = calibration_of(calibration)
        self._wait = _wait_milliseconds(wait)
        self._streams: "weakref.WeakSet[Stream]" = weakref.WeakSet()
        encoded = os.fsencode(port)
        handle = box_pointer()
        deadline = time.monotonic() + self._wait / 1000
        code = lib().voka_open_waiting(ctypes.byref(handle), encoded, self._wait)
        while code == VOKA_E_INTERRUPTED:
            # A signal ended the wait: its handler runs (Ctrl-C raises), and the wait goes on.
            check_signals()
            code = lib().voka_open_waiting(ctypes.byref(handle), encoded, _milliseconds_left(deadline))
        self.port = port
        if code == VOKA_E_ARGUMENT:
            raise error(code, _with_value(advice(), os.fsdecode(port)))
        check(code)
        self._handle = handle
        check(lib().voka_set_wait(handle, self._wait))

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError("the box is closed")
        return self._handle

    def _waiting(self, call: Callable[..., int], *arguments: Any) -> int:
        """Answers call(handle, *arguments) (a call that may wait for the port) once no signal
        ended its wait: a signal runs its Python handler, and the wait goes on for what is left."""
        handle = self._open_handle()
        deadline = time.monotonic() + self._wait / 1000
        code = call(handle, *arguments)
        if code != VOKA_E_INTERRUPTED:
            return code
        try:
            while code == VOKA_E_INTERRUPTED:
                check_signals()
                check(lib().voka_set_wait(handle, _milliseconds_left(deadline)))
                code = call(handle, *arguments)
        finally:
            # Every later call of the box has the whole wait again.
            lib().voka_set_wait(handle, self._wait)
        return code

    def read(self) -> tuple[int, int]:
        """Both converters in one read: (input 0, input 1), counts 0 to 1023."""
        counts = (ctypes.c_uint * 2)()
        check(self._waiting(lib().voka_read, counts))
        return (counts[0], counts[1])

    def read_values(self) -> tuple[float, float]:
        """Both converters in one read, each in its unit by the box's calibration (the counts of
        an input without one)."""
        counts = self.read()
        if self.calibration is None:
            return (float(counts[0]), float(counts[1]))
        return (self.calibration.value(0, counts[0])[0], self.calibration.value(1, counts[1])[0])

    @property
    def relays(self) -> int:
        """The relays as a mask, bit 0 to 3 for relays A to D, as the port's latch holds them.
        Set to a mask of 0 to 15: another is a ValueError, a non-integer a TypeError."""
        mask = ctypes.c_uint()
        check(self._waiting(lib().voka_relays, ctypes.byref(mask)))
        return mask.value

    @relays.setter
    def relays(self, mask: int) -> None:
        mask = _relay_mask("the relays", mask, "%s are set to an integer mask of 0 to 15, not %r")
        check(self._waiting(lib().voka_set_relays, mask))

    def change_relays(self, which: int, mask: int) -> None:
        """Switches the relays of `which` (a mask, bit 0 to 3 for relays A to D) to their bits of
        `mask` and leaves the others as they are, in one turn on the port: for a script that owns
        some relays while another program (a controller, the view) owns the others. Masks of 0
        to 15: another is a ValueError, a non-integer a TypeError."""
        which = _relay_mask("which", which)
        mask = _relay_mask("mask", mask)
        check(self._waiting(lib().voka_change_relays, which, mask))

    def _start(self, rate: float, trigger: Optional[str], hysteresis: int, pretrigger: float,
               timeout: Optional[float]) -> tuple[ctypes.c_void_p, Optional[int]]:
        """A schedule started at `rate` (0: back to back) with its trigger; with a trigger, also
        how many samples come before it (else None)."""
        kept = None
        if trigger is None:
            if pretrigger or hysteresis or timeout is not None:
                raise TypeError("a pretrigger, hysteresis or timeout goes with a trigger")
        else:
            condition, hysteresis, pretrigger, timeout_seconds = _trigger_arguments(trigger, hysteresis, pretrigger,
                                                                                    timeout)
            if self.calibration is not None:
                # The level in a calibrated input's unit, as the schedule takes it.
                condition = self.calibration.counts_trigger(trigger, hysteresis).encode("ascii")
            # The library's own rounding (half away from 0), for the array's size alone: too
            # small, it would only grow. A time the library refuses needs none.
            samples_before = pretrigger * rate
            kept = math.floor(samples_before + 0.5) if 0 < samples_before < 1e8 else 0
        schedule = schedule_pointer()
        try:
            # Inside the try: the library sets the pointer, so a Ctrl-C right after the start
            # still ends the schedule.
            check(self._waiting(lib().voka_schedule_start, rate, ctypes.byref(schedule)))
            if trigger is not None:
                code = lib().voka_schedule_set_trigger(schedule, condition, hysteresis, pretrigger, timeout_seconds)
                if code == VOKA_E_ARGUMENT:
                    raise error(code, "the trigger %r: %s" % (trigger, advice()))
                check(code)
        except BaseException:
            if schedule:
                lib().voka_schedule_end(schedule)
            raise
        return schedule, kept

    def record(self, rate: Optional[float] = 100.0, count: Optional[int] = None, duration: Optional[float] = None,
               trigger: Optional[str] = None, pretrigger: float = 0.0, hysteresis: int = 0,
               timeout: Optional[float] = None, raise_priority: bool = True) -> Recording:
        """Samples both inputs on one steady schedule: `rate` samples a second (up to 1,000,000;
        None: back to back, as fast as the port allows), `count` samples and/or for `duration`
        seconds, whichever ends first. Answers a Recording.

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
        TriggerTimeoutError. A rate or condition the library cannot use raises
        VokaArgumentError (a ValueError) whose `advice` says what is wrong.

        Slot k is due k / rate seconds after the first sample; a sample that cannot be taken on
        time is taken late and the slots passed over are counted in `missed`. The duration ends
        the recording before the first slot due at or after it, and no sample's time is at or
        after it (one that would be late past it is not taken); `missed` counts only slots
        before the end, so a recording the duration ended has len() + missed = the slots before
        it; with a trigger, missed counts from the oldest sample kept before it. The port is held
        from the first sample to the last, the wait for the trigger included.

        The samples are taken in a thread of the module's own, never the caller's. With
        `raise_priority` (the default) that thread asks for the sampling priority the recorder
        has (Linux: SCHED_FIFO at a modest priority, Windows: a higher thread priority), only
        where the system already allows it (root, CAP_SYS_NICE or an RLIMIT_RTPRIO; nothing is
        said where it does not), for a steady rate of at most 5000 a second (500 on Windows),
        and gives it back at the end; False keeps the thread at the caller's scheduling.

        Nothing taken is lost: whatever ends the recording early, Ctrl-C (KeyboardInterrupt,
        within about 0.1 s), another signal's handler that raises, or a failure such as
        PortLostError, the exception raised carries the samples taken until then as its
        `recording` (a Recording; None where the schedule never started). The port is let go
        whatever ends it."""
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
        per_second = _steady_rate(rate)
        schedule, kept = self._start(per_second, trigger, hysteresis, pretrigger, timeout)
        sampling = None
        try:
            sampling = RecordingThread(schedule, per_second, raise_priority, count, duration, kept)
            sampling.set_end()
            sampling.start()
            sampling.wait()
            if sampling.error is not None:
                raise sampling.error
        except BaseException as stopped:
            if sampling is not None:
                stopped.recording = _recording(  # type: ignore[attr-defined]
                    sampling.taken_samples(), lib().voka_schedule_missed(schedule), rate, 0, self.calibration)
            lib().voka_schedule_end(schedule)
            raise
        missed = lib().voka_schedule_missed(schedule)
        samples = sampling.taken_samples()
        # Time 0 on the wall clock: the last sample was taken just before the recording ended.
        ended = datetime.datetime.now(datetime.timezone.utc)
        code = lib().voka_schedule_end(schedule)
        if code != VOKA_OK:
            # The samples were taken all the same (a simulated box's state not written back).
            raised = error(code)
            raised.recording = _recording(samples, missed, rate, 0, self.calibration)
            raise raised
        recording = _recording(samples, missed, rate, 0, self.calibration)
        if len(recording):
            recording.started = ended - datetime.timedelta(seconds=float(recording.time[-1]))
        recording.port = os.fsdecode(self.port)
        recording.trigger = trigger
        recording.pretrigger = float(pretrigger)
        return recording

    def stream(self, rate: Optional[float] = 100.0, chunk: Optional[int] = None, trigger: Optional[str] = None,
               pretrigger: float = 0.0, hysteresis: int = 0, timeout: Optional[float] = None,
               raise_priority: bool = True) -> "Stream":
        """Samples both inputs on one steady schedule until the caller stops, in chunks::

            with box.stream(rate=1000, chunk=100) as chunks:
                for chunk in chunks:      # a Recording of `chunk` samples
                    ...

        `rate`, the trigger's arguments and `raise_priority` are record()'s; each chunk is a
        Recording of `chunk` samples (default: a tenth of a second of them, at most 100; the
        last may have fewer), times from the schedule's first sample (with a trigger, from the
        trigger's, the first chunk starting with the samples kept before it), `missed` the slots
        missed since the chunk before. The samples are taken in a thread of the module's own
        while the caller's loop runs, in one call of the library that holds no interpreter's
        lock (a busy loop body delays no sample), into the library's queue of about two seconds
        of samples (at least 4 chunks, at most 2**20 samples): samples that find it full, the
        caller having fallen further behind, are dropped, and the next chunk's `dropped` counts
        them. The schedule, and the
        port's hold, end when the Stream does: close(), the end of its `with`, the end of the
        loop that dropped it, or the box's close(). A failure (PortLostError,
        TriggerTimeoutError) is raised by the loop after the chunks taken before it."""
        per_second = _steady_rate(rate)
        # A rate the library refuses (negative, NaN, infinite) is refused at the start, in its words.
        steady = 0 < per_second < math.inf
        if chunk is None:
            chunk = min(_DEFAULT_CHUNK, max(1, int(per_second * 0.1))) if steady else _DEFAULT_CHUNK
        chunk = operator.index(chunk)
        if not 1 <= chunk <= _LARGEST_QUEUE // 4:
            raise ValueError("chunk: not a number of samples from 1 to %d: %d" % (_LARGEST_QUEUE // 4, chunk))
        queued = math.ceil(_QUEUE_SECONDS * per_second) if steady else _LARGEST_QUEUE
        capacity = min(max(4 * chunk, queued), _LARGEST_QUEUE)
        schedule, _ = self._start(per_second, trigger, hysteresis, pretrigger, timeout)
        try:
            sampling = StreamThread(schedule, per_second, raise_priority, chunk, capacity)
        except BaseException:
            lib().voka_schedule_end(schedule)
            raise
        stream = Stream(self, sampling, rate)
        self._streams.add(stream)
        return stream

    def hold(self) -> "_Held":
        """Keeps the port until release(), for steady work; answers a context that releases it."""
        check(self._waiting(lib().voka_hold))
        return _Held(self)

    def release(self) -> None:
        """Lets go of the port hold() kept (VokaError VOKA_E_NOT_HELD without a hold)."""
        check(lib().voka_release(self._open_handle()))

    def close(self) -> None:
        """Ends the box's streams, then lets the port go; closing twice is allowed."""
        for stream in list(self._streams):
            stream.close()
        handle, self._handle = self._handle, None
        if handle is not None:
            check(lib().voka_close(handle))

    @property
    def access(self) -> PortAccess:
        """How the box reached its port: a PortAccess of its `kind` ("direct", "device" or
        "simulated"), the `base` address and the `path` of the device used or of the state file
        ("" beside direct access without a device)."""
        kind = ctypes.c_int()
        base = ctypes.c_uint()
        path = ctypes.create_string_buffer(4097)
        check(lib().voka_port_access(self._open_handle(), ctypes.byref(kind), ctypes.byref(base), path, len(path)))
        return PortAccess(_ACCESS_KINDS[kind.value], base.value, os.fsdecode(path.value))

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._handle is None

    def __enter__(self) -> "Box":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is None:
            return
        self._handle = None
        code = lib().voka_close(handle)
        # As an unclosed file is: said, and a failure to write the box back is not swallowed.
        message = "unclosed box %r" % self.port
        if code != VOKA_OK:
            message += ", and closing it failed: %s" % error(code)
        warnings.warn(message, ResourceWarning, source=self)

    def __repr__(self) -> str:
        return "<kodrun_voka.Box %r%s>" % (getattr(self, "port", None), " closed" if self.closed else "")


def _milliseconds_left(deadline: float) -> int:
    return max(0, math.ceil((deadline - time.monotonic()) * 1000))


def _end_stream(box: Box, sampling: StreamThread) -> int:
    """Stops a stream's sampling, ends its schedule and frees its queue; answers
    voka_schedule_end's code."""
    if sampling.is_alive():
        sampling.stop()
        sampling.join()
    sampling.free()
    return lib().voka_schedule_end(sampling.schedule) if box._handle is not None else VOKA_OK


class Stream:
    """The chunks of Box.stream(), an iterator of Recordings; see there."""

    def __init__(self, box: Box, sampling: StreamThread, rate: Optional[float]) -> None:
        """Starts `sampling` (a started schedule's thread) for `box`; made by Box.stream()."""
        self._sampling = sampling
        self._rate = rate
        self._calibration = box.calibration
        # Also when the Stream is collected unclosed; the box is kept until then.
        self._end = weakref.finalize(self, _end_stream, box, sampling)
        sampling.start()

    def __iter__(self) -> Iterator[Recording]:
        return self

    def __next__(self) -> Recording:
        if not self._end.alive:
            raise StopIteration
        item = self._sampling.next_chunk()
        if item is None:
            # The run ended: its thread makes the failure's exception (the advice is that thread's)
            # right after.
            self._sampling.join()
            failure = self._sampling.error
            self.close()
            if failure is not None:
                raise failure
            raise StopIteration
        samples, missed, dropped = item
        return _recording(samples, missed, self._rate, dropped, self._calibration)

    def close(self) -> None:
        """Ends the sampling and the schedule (the port's hold with it); closing twice is allowed."""
        if self._end.alive:
            code = self._end()
            check(VOKA_OK if code is None else code)

    @property
    def closed(self) -> bool:
        """Whether the stream ended."""
        return not self._end.alive

    def __repr__(self) -> str:
        rate = "back to back" if self._rate is None else "at %g/s" % self._rate
        return "<kodrun_voka.Stream %s in chunks of %d%s>" % (rate, self._sampling.chunk,
                                                              " closed" if self.closed else "")

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()


class _Held:
    def __init__(self, box: Box) -> None:
        self._box = box

    def __enter__(self) -> Box:
        return self._box

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self._box.release()


def open(port: Port, wait: Optional[float] = None,
         calibration: Union[None, str, "os.PathLike[str]", Calibration] = None) -> Box:
    """Opens the box on `port` ("1", "0x378", "/dev/parport0", "sim:PATH"), waiting at most
    `wait` seconds for the port (None: 5; 0: one attempt), the same at every later call of the
    box; a context manager that closes it. `calibration`: a Calibration or its file's path (read
    first: a malformed file is refused before the port is opened), in whose units its recordings
    have their values (Recording.input0_values, .units) and its triggers their levels."""
    return Box(port, wait, calibration)

