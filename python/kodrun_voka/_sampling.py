"""Sampling in a thread of the module's own, so that samples are taken on time whatever the
caller's thread does meanwhile, at the sampling priority the library allows (never the caller's
thread's: its code would then run at it)."""

import ctypes
import math
import signal
import threading
import time
from typing import Optional

import numpy
import numpy.typing

from ._binding import SAMPLE, SIZE_MAX, lib, queue_pointer
from ._constants import VOKA_E_INTERRUPTED
from ._errors import check

# Back to back, slices start at this many samples and are then sized from the measured pace.
_FIRST_SLICE = 256
_LARGEST_SLICE = 1 << 16
_SLICE_SECONDS = 0.1
# How often a caller's thread waiting for the sampling thread runs its signal handlers.
_WAIT_SECONDS = 0.1
# The bounds of a stream's pause between two looks at its queue.
_SHORTEST_POLL = 0.001
_LONGEST_POLL = 0.01

Samples = numpy.typing.NDArray[numpy.void]


def _signals_handled_in_python() -> set[signal.Signals]:
    """The signals with a Python handler: the interpreter runs it in the main thread whichever
    thread the system gives them to, and in the sampling thread they would only cut a wait short."""
    handled = set()
    for number in signal.valid_signals():
        try:
            if callable(signal.getsignal(number)):
                handled.add(number)
        except (ValueError, OSError):
            pass
    return handled


class SamplingThread(threading.Thread):
    """Takes a started schedule's samples (sample(), in the subclass) in a thread of its own.
    With `raise_priority`, the thread asks the library for the sampling priority of `rate`
    (voka_raise_sampling_priority: only where the system already allows it) and gives it back
    before it ends. Any failure is kept in `error` for the caller's thread."""

    def __init__(self, schedule: ctypes.c_void_p, rate: float, raise_priority: bool) -> None:
        super().__init__(name="kodrun_voka sampling", daemon=True)
        self.schedule = schedule
        self.rate = rate
        self.raise_priority = raise_priority
        self.error: Optional[BaseException] = None
        self._stopping = False
        self._taken_now = ctypes.c_size_t()

    def run(self) -> None:
        if hasattr(signal, "pthread_sigmask"):
            signal.pthread_sigmask(signal.SIG_BLOCK, _signals_handled_in_python())
        raised = self.raise_priority and lib().voka_raise_sampling_priority(self.rate) == 1
        try:
            self.sample()
        except BaseException as error:  # handed to the caller's thread, which raises it
            self.error = error
        finally:
            if raised:
                lib().voka_restore_sampling_priority()
            self.finish()

    def sample(self) -> None:
        raise NotImplementedError

    def finish(self) -> None:
        """Called last in the thread, whatever ended it."""

    def stop(self) -> None:
        """Ends the sampling within about 0.1 s (from any thread); join() waits for it."""
        self._stopping = True
        lib().voka_schedule_stop(self.schedule)

    @property
    def stopping(self) -> bool:
        return self._stopping

    def take(self, samples: Samples, start: int, count: int) -> tuple[int, int]:
        """Takes up to `count` samples into samples[start:]: (the library's answer, how many)."""
        error = lib().voka_schedule_take(self.schedule, samples.ctypes.data + start * SAMPLE.itemsize, count,
                                         ctypes.byref(self._taken_now))
        return error, self._taken_now.value

    def wait(self) -> None:
        """Waits in the caller's thread until the sampling ends, running the caller's signal
        handlers meanwhile (Ctrl-C: KeyboardInterrupt, the sampling stopped)."""
        try:
            while self.is_alive():
                self.join(_WAIT_SECONDS)
        except BaseException:
            self.stop()
            self.join()
            raise


class RecordingThread(SamplingThread):
    """Takes a schedule's samples into one array until the end set by the count and/or the
    duration; `samples[:taken]` are those taken, also after a failure or a stop."""

    def __init__(self, schedule: ctypes.c_void_p, rate: float, raise_priority: bool, count: Optional[int],
                 duration: Optional[float], kept: Optional[int]) -> None:
        """`kept`: with a trigger, how many samples come before it (None without one)."""
        super().__init__(schedule, rate, raise_priority)
        self.before_only = False
        if count == 0 or duration == 0:
            if kept is None:
                # Nothing to take; to the library 0 would mean no end at all.
                count, duration = 0, None
            else:
                # The samples before the trigger alone: up to the trigger's own, left out.
                count, duration, self.before_only = 1, None, True
        self.count = count
        self.duration = duration
        # Sized for the whole recording where its length is bounded, else grown as it fills.
        size = math.inf if count is None else count
        if rate > 0 and duration is not None:
            size = min(size, duration * rate + 1)
        if kept is not None:
            # The samples before the trigger come on top (one more for rounding).
            size += kept + 1
        self.samples = numpy.empty(_LARGEST_SLICE if size == math.inf else math.ceil(size), dtype=SAMPLE)
        self.taken = 0

    def set_end(self) -> None:
        """Gives the schedule its end (in the caller's thread, before start())."""
        if self.count == 0:
            return
        # The library keeps the end (the last slot before the duration is a matter of its clock
        # and rounding); the count is bounded by what a size_t holds, never reachable anyway.
        check(lib().voka_schedule_set_end(self.schedule, 0 if self.count is None else min(self.count, SIZE_MAX),
                                          0.0 if self.duration is None else self.duration))

    def sample(self) -> None:
        if self.count == 0:
            return
        slice_size = max(1, int(self.rate * _SLICE_SECONDS)) if self.rate > 0 else _FIRST_SLICE
        while not lib().voka_schedule_ended(self.schedule) and not self.stopping:
            if self.taken == len(self.samples):
                self.samples = numpy.resize(self.samples, 2 * len(self.samples))
            first = self.taken
            error, taken = self.take(self.samples, first, min(slice_size, len(self.samples) - first))
            self.taken += taken
            if error == VOKA_E_INTERRUPTED:
                continue
            check(error)
            if self.rate == 0 and self.taken - first > 1:
                times = self.samples["time"]
                pace = (times[self.taken - 1] - times[first]) / (self.taken - first - 1)
                slice_size = int(min(_LARGEST_SLICE, max(1, _SLICE_SECONDS / pace if pace > 0 else _LARGEST_SLICE)))

    def finish(self) -> None:
        if self.before_only and self.taken and lib().voka_schedule_ended(self.schedule):
            self.taken -= 1

    def taken_samples(self) -> Samples:
        return self.samples[:self.taken]


class StreamThread(SamplingThread):
    """Runs a schedule into the library's queue of `capacity` samples (voka_schedule_run): the
    whole run is one call, made without the interpreter's lock, so that a busy caller never
    delays a sample. The caller's thread takes the chunks out (next_chunk()); samples that found
    the queue full are dropped by the library and counted."""

    def __init__(self, schedule: ctypes.c_void_p, rate: float, raise_priority: bool, chunk: int,
                 capacity: int) -> None:
        super().__init__(schedule, rate, raise_priority)
        self.chunk = chunk
        self.queue = queue_pointer()
        check(lib().voka_queue_create(capacity, ctypes.byref(self.queue)))
        self._missed_handed_out = 0
        self._missed = ctypes.c_ulong()
        self._dropped = ctypes.c_ulong()
        self._taken = ctypes.c_size_t()
        # A chunk poll's pause: short beside the chunk's time, so the caller waits little.
        self._poll_seconds = max(_SHORTEST_POLL, min(_LONGEST_POLL, chunk / rate / 4)) if rate > 0 else _SHORTEST_POLL

    def sample(self) -> None:
        code = lib().voka_schedule_run(self.schedule, self.queue)
        if not (code == VOKA_E_INTERRUPTED and self.stopping):
            check(code)

    def next_chunk(self) -> "tuple[Samples, int, int] | None":
        """The next chunk, waiting for it in the caller's thread: the samples, the slots missed
        since the chunk before, the samples dropped since; None once the run ended and all its
        samples were handed out."""
        samples = numpy.empty(self.chunk, dtype=SAMPLE)
        filled = 0
        dropped = 0
        while True:
            lib().voka_queue_take(self.queue, samples.ctypes.data + filled * SAMPLE.itemsize, self.chunk - filled,
                                  ctypes.byref(self._taken), ctypes.byref(self._missed), ctypes.byref(self._dropped))
            filled += self._taken.value
            dropped += self._dropped.value
            if filled == self.chunk or lib().voka_queue_drained(self.queue):
                break
            time.sleep(self._poll_seconds)
        if filled == 0 and dropped == 0:
            return None
        missed = self._missed.value - self._missed_handed_out
        self._missed_handed_out = self._missed.value
        return samples[:filled], missed, dropped

    def free(self) -> None:
        """Frees the queue, once the thread ended."""
        lib().voka_queue_free(self.queue)
        self.queue = queue_pointer()
