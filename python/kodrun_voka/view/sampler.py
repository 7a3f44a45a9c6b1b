"""The view's one sampling thread: every call on the box is made here, in batches of 40 ms of
slots. The port is held from batch to batch and shared between them with whoever waits for it
(voka_share_turn: a one-shot run, another program), so that the view misses no slot while nobody
else wants the port and a program that does has it within a batch. Requests from the server
(relays, recordings, a trigger) hand this thread their work and wait for its answer."""

import concurrent.futures
import ctypes
import math
import queue
import threading
import time

import numpy

import kodrun_voka
from kodrun_voka import (_SAMPLE, _advice, _check, _error, _lib, _schedule_pointer, VOKA_E_ARGUMENT,
                         VOKA_E_INTERRUPTED, VOKA_E_LOST, VOKA_E_NOT_HELD, VOKA_OK, VokaError)

from .recording_file import CsvFile, FileProblem, save_csv

BATCH_SLOTS_SECONDS = 0.04
# After a failure to have the port, the next try.
RETRY_SECONDS = 1.0


class Batch:
    """Samples of one batch on the view's clock (seconds since the view started)."""

    def __init__(self, time, input0, input1):
        self.time = time
        self.input0 = input0
        self.input1 = input1


class Sampler(threading.Thread):
    """Samples the box on `port` at `rate` a second, publishing each batch through `publish`
    (called in this thread: it must not block) and keeping `state` up to date."""

    def __init__(self, port, rate, record_dir, publish, publish_capture, window, calibration=None,
                 show_counts=False, metadata=False):
        super().__init__(name="kodrun_voka_view sampler", daemon=True)
        self.port = port
        # A kodrun_voka.Calibration: the state's values and the page in its units (counts on
        # request), a trigger's level in them; `metadata`: its files start with "#" lines.
        self.calibration = calibration
        self.show_counts = show_counts
        self.metadata = metadata
        self.rate = float(rate)
        self.record_dir = record_dir
        self.window = window
        self._publish = publish
        self._publish_capture = publish_capture
        self._requests = queue.SimpleQueue()
        self._stopping = threading.Event()
        self._box = None
        self._schedule = None
        self._origin = 0.0  # the view's clock at the schedule's first sample
        self._clock_zero = time.monotonic()
        self._missed_before = 0  # slots missed by the schedules already ended
        self._recording = None
        # A recording its file's failure ended, until it is stopped or another starts.
        self._ended_recording = None
        self._recording_missed_at = 0
        self._recording_zero = None
        self._trigger = None
        self._capture = None
        self._relays = 0
        self._latest = (0, 0)
        self._latest_time = 0.0  # the newest sample's time on its schedule
        # Read by the server's thread: kept up to date here, never asked of the library there
        # (a schedule is this thread's, and may be ended under a call).
        self._missed_so_far = 0
        self.problem = "opening the port"
        # A recording's or a capture's file that could not be made or written, until the next is.
        self.file_problem = None
        # Whether this thread holds the port now: from batch to batch, until a request ends the turn.
        self._holding = False
        # A batch of 40 ms of slots, 25 batches a second; while a trigger is awaited, what it reads
        # is shown from a buffer of its own, and the samples' buffer has room for those kept before
        # the trigger too, so that they all go out with the trigger's batch and no slot after it is
        # lost to handing them out.
        self._batch_count = max(1, math.floor(self.rate * BATCH_SLOTS_SECONDS))
        self._samples = numpy.empty(self._batch_count, dtype=_SAMPLE)
        self._seen = numpy.empty(self._batch_count, dtype=_SAMPLE)

    # ---- what other threads call ----

    def clock(self):
        return time.monotonic() - self._clock_zero

    def state(self):
        recording = self._recording
        trigger = self._trigger
        capture = self._capture
        box_problem = self.problem
        problems = [problem for problem in (box_problem, self.file_problem) if problem]
        units = list(self.calibration.units) if self.calibration is not None else [None, None]
        latest = self._latest
        return {
            "port": self.port,
            "rate": self.rate,
            "window": self.window,
            # None while the box has a problem: no value, rather than an old one or a zero.
            "input0": None if box_problem else int(latest[0]),
            "input1": None if box_problem else int(latest[1]),
            # Each input in its unit (None: in counts) by the library's conversion, and whether
            # that is within its valid range.
            "units": units,
            "values": None if box_problem else [self._value(input, latest[input]) for input in (0, 1)],
            "in_range": None if box_problem else [self._in_range(input, latest[input]) for input in (0, 1)],
            "show_counts": self.show_counts,
            "relays": self._relays,
            "missed": self._missed_so_far,
            "recording": None if recording is None else {
                "file": recording.name, "samples": recording.samples,
                "missed": self._missed_so_far - self._recording_missed_at},
            "trigger": None if trigger is None else dict(trigger["request"], state=trigger["state"]),
            "capture": capture,
            "problem": "; ".join(problems) if problems else None,
        }

    def _value(self, input, counts):
        return float(counts) if self.calibration is None else float(self.calibration.values(input, [counts])[0])

    def _in_range(self, input, counts):
        return True if self.calibration is None else bool(self.calibration.in_range(input, [counts])[0])

    def calibration_tables(self):
        """What the page converts with: each input's unit, and its 1024 readings in it (None for an
        input without one, or with none at all)."""
        calibration = self.calibration
        units = list(calibration.units) if calibration is not None else [None, None]
        return {"file": None if calibration is None else calibration.path, "units": units,
                "show_counts": self.show_counts,
                "descriptions": [None if unit is None else calibration.description(input)
                                 for input, unit in enumerate(units)],
                "tables": [None if unit is None else calibration.values(input, range(1024)).tolist()
                           for input, unit in enumerate(units)]}

    def _metadata(self, kind, trigger=None):
        """The lines a file begins with, as the recorder's --metadata writes them (None without it)."""
        if not self.metadata:
            return None

        def lines(first_time):
            import datetime
            from kodrun_voka._recording import Recording
            described = Recording([first_time], [0], [0], rate=self.rate, calibration=self.calibration)
            # Time 0 is now less how long before the newest sample its sample was: the recording's
            # first (on the schedule's times), or the trigger's (time 0 of the capture's schedule).
            zero = (self._recording_zero or 0.0) if trigger is None else 0.0
            described.started = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(
                seconds=max(0.0, self._latest_time - zero))
            described.port = self.port
            if trigger is not None:
                described.trigger = trigger["condition_text"]
                described.pretrigger = trigger["request"]["pretrigger"]
            return described._metadata(False).replace("(Python module)", "(%s)" % kind)
        return lines

    def ask(self, work):
        """Runs work(self) in the sampling thread; answers a future of its result."""
        future = concurrent.futures.Future()
        self._requests.put((work, future))
        return future

    def stop(self):
        self._stopping.set()

    # ---- the work requests hand over (run in this thread) ----

    def set_relays(self, mask):
        self._held(lambda: _check(_lib().voka_set_relays(self._box._open_handle(), mask)))
        self._relays = mask
        return mask

    def start_recording(self):
        if self._recording is not None:
            raise ValueError("a recording is in progress: %s" % self._recording.name)
        if self._trigger is not None:
            raise ValueError("a trigger is armed: wait for its capture first")
        self._ended_recording = None
        try:
            recording = CsvFile(self.record_dir, "recording", self._metadata("kodrun_voka_view recording"))
        except FileProblem as problem:
            self.file_problem = "no recording: %s" % problem
            raise
        self.file_problem = None
        self._recording_missed_at = self._missed()
        self._recording_zero = None
        self._recording = recording
        return {"file": recording.name, "samples": 0, "missed": 0}

    def stop_recording(self):
        """What was saved: None when no recording was made; with a "problem" when its file
        failed (the recording ended then)."""
        recording, self._recording = self._recording, None
        if recording is None:
            ended, self._ended_recording = self._ended_recording, None
            return ended
        saved = self._recording_summary(recording)
        try:
            recording.close()
        except FileProblem as problem:
            self.file_problem = "the recording may be incomplete: %s" % problem
            saved["problem"] = str(problem)
        return saved

    def _recording_summary(self, recording):
        return {"file": recording.name, "samples": recording.samples,
                "missed": self._missed_so_far - self._recording_missed_at}

    def _end_recording(self, problem):
        """Its file failed: the recording ends there, its file at its last whole line."""
        recording, self._recording = self._recording, None
        recording.abandon()
        self._ended_recording = dict(self._recording_summary(recording), problem=str(problem))
        self.file_problem = "the recording ended: %s" % problem

    def arm_trigger(self, request):
        if self._recording is not None:
            raise ValueError("a recording is in progress: stop it first")
        operator = ">" if request["rising"] else "<"
        calibrated = self.calibration is not None and self.calibration.units[request["input"]] is not None
        if calibrated:
            # The level in the input's unit; "rising" is the quantity's rise, whichever way the
            # counts go.
            condition_text = "input%d%s%r" % (request["input"], operator, float(request["level"]))
            condition = self.calibration.counts_trigger(condition_text)
        else:
            condition_text = condition = "input%d%s%d" % (request["input"], operator, request["level"])
        if _lib().voka_check_trigger(condition.encode(), 0) != VOKA_OK:
            raise ValueError(_advice())
        if not request["pretrigger"] < self.window:
            raise ValueError("the pre-trigger time is the window's (%g s) or more" % self.window)
        self._end_schedule()
        self._trigger = {"request": dict(request), "condition": condition, "condition_text": condition_text,
                         "state": "armed", "time": [], "input0": [], "input1": []}
        self._capture = None
        return dict(request, state="armed")

    # ---- the thread ----

    def run(self):
        # The library's rule for a sampling thread: a real-time priority where the user may have
        # it, this thread's alone, put back at the end.
        raised = self._raise_priority()
        try:
            while not self._stopping.is_set():
                self._serve_requests()
                try:
                    self._batch()
                except VokaError as error:
                    self._lose(error)
                except Exception as error:  # the library not loaded, a file not written: said, tried again
                    self.problem = "%s: %s" % (self.port, error)
                    self._stopping.wait(RETRY_SECONDS)
        finally:
            self._serve_requests()
            self.stop_recording()
            self._end_schedule()
            if self._box is not None:
                self._holding = False
                self._box.close()
            if raised:
                _lib().voka_restore_sampling_priority()

    def _raise_priority(self):
        try:
            return _lib().voka_raise_sampling_priority(self.rate) == 1
        except ImportError:  # said by the first batch
            return False

    def _serve_requests(self):
        while True:
            try:
                work, future = self._requests.get_nowait()
            except queue.Empty:
                return
            if not future.set_running_or_notify_cancel():
                continue
            try:
                future.set_result(work(self))
            except BaseException as error:  # handed to the request, whatever it is
                future.set_exception(error)

    def _held(self, action):
        """action() with the port held (held already from the batches, or for this alone); the turn
        ends after it, so that what it did shows to every other program at once (a simulated box's
        state file is written at the end of a turn). The next batch holds the port again."""
        box = self._open_box()
        handle = box._open_handle()
        if not self._holding:
            _check(_lib().voka_hold(handle))
            self._holding = True
        try:
            return action()
        finally:
            self._holding = False
            _check(_lib().voka_release(handle))

    def _open_box(self):
        if self._box is None:
            self._box = kodrun_voka.Box(self.port)
        return self._box

    def _lose(self, error):
        """The port could not be had, or went away: said in words, tried again in a while."""
        self.problem = "%s: %s" % (self.port, error)
        if self._box is not None and self._holding:
            # Others may have the port while the view tries again.
            self._holding = False
            _lib().voka_release(self._box._open_handle())
        if error.code in (VOKA_E_LOST, VOKA_E_ARGUMENT) and self._box is not None:
            self._end_schedule()
            self._box.close()
            self._box = None
        self._stopping.wait(RETRY_SECONDS)

    def _missed(self):
        schedule = self._schedule
        return self._missed_before + (_lib().voka_schedule_missed(schedule) if schedule else 0)

    def _end_schedule(self):
        if self._schedule:
            self._missed_before += _lib().voka_schedule_missed(self._schedule)
            _lib().voka_schedule_end(self._schedule)
            self._schedule = None

    def _start_schedule(self, handle):
        schedule = _schedule_pointer()
        _check(_lib().voka_schedule_start(handle, self.rate, ctypes.byref(schedule)))
        self._schedule = schedule
        kept = 0 if self._trigger is None else round(self._trigger["request"]["pretrigger"] * self.rate) + 1
        if len(self._samples) != self._batch_count + kept:
            self._samples = numpy.empty(self._batch_count + kept, dtype=_SAMPLE)
        if self._trigger is not None:
            samples_after = max(0.0, self.window - self._trigger["request"]["pretrigger"])
            error = _lib().voka_schedule_set_trigger(schedule, self._trigger["condition"].encode(), 0,
                                                     self._trigger["request"]["pretrigger"], 0.0)
            if error == VOKA_OK:
                error = _lib().voka_schedule_set_end(schedule, 0, samples_after)
            if error != VOKA_OK:
                self._trigger = None
                raise _error(error)
        # The first sample is due at the first take, which comes right after.
        self._origin = self.clock()

    def _batch(self):
        box = self._open_box()
        handle = box._open_handle()
        if not self._holding:
            _check(_lib().voka_hold(handle))
            self._holding = True
        relays = ctypes.c_uint()
        _check(_lib().voka_relays(handle, ctypes.byref(relays)))
        self._relays = relays.value
        if not self._schedule:
            self._start_schedule(handle)
        taken = ctypes.c_size_t()
        seen_taken = ctypes.c_size_t()
        if _lib().voka_schedule_triggered(self._schedule):
            # The batch's slots (and, the first time, all those kept before the trigger).
            count = self._batch_count if self._trigger is None or self._trigger["state"] != "armed" else len(self._samples)
            error = _lib().voka_schedule_take(self._schedule, self._samples.ctypes.data, count, ctypes.byref(taken))
        else:
            # Awaited: every sample read is shown too, and the take may hand out all that were kept.
            error = _lib().voka_schedule_take_watching(self._schedule, self._samples.ctypes.data, len(self._samples),
                                                       ctypes.byref(taken), self._seen.ctypes.data, len(self._seen),
                                                       ctypes.byref(seen_taken))
        samples = self._samples[:taken.value].copy()
        seen = self._seen[:seen_taken.value].copy()
        triggered = _lib().voka_schedule_triggered(self._schedule)
        ended = _lib().voka_schedule_ended(self._schedule)
        latest = kodrun_voka._Sample()
        has_latest = _lib().voka_schedule_latest(self._schedule, ctypes.byref(latest))
        if error not in (VOKA_OK, VOKA_E_INTERRUPTED):
            raise _error(error)
        self.problem = None
        if has_latest:
            self._latest = (latest.counts[0], latest.counts[1])
            self._latest_time = latest.time
        self._missed_so_far = self._missed()
        self._handle_samples(samples, seen, triggered, ended)
        self._share_turn(handle)

    def _share_turn(self, handle):
        """Between batches: whoever waits for the port has it now, and the view holds it again."""
        shared = ctypes.c_int()
        error = _lib().voka_share_turn(handle, ctypes.byref(shared))
        if error != VOKA_OK:
            # Not held any more: the next batch (or the retry after the problem) holds it again.
            self._holding = False
            if error != VOKA_E_NOT_HELD:
                raise _error(error)

    def _handle_samples(self, samples, seen, triggered, ended):
        if self._trigger is None:
            times = self._origin + samples["time"]
            self._publish(Batch(times, samples["counts"][:, 0], samples["counts"][:, 1]))
            if self._recording is not None and len(samples):
                if self._recording_zero is None:
                    self._recording_zero = samples["time"][0]
                try:
                    self._recording.write(samples["time"] - self._recording_zero, samples["counts"][:, 0],
                                          samples["counts"][:, 1])
                except FileProblem as problem:
                    self._end_recording(problem)
            return
        trigger = self._trigger
        if len(seen):
            # Armed: what the inputs do meanwhile, every sample read, on the view's clock.
            self._publish(Batch(self._origin + seen["time"], seen["counts"][:, 0], seen["counts"][:, 1]))
        if not triggered:
            return
        if trigger["state"] == "armed":
            # Collecting what comes after it; "captured" once saved (the capture's own state).
            trigger["state"] = "triggered"
            trigger["zero"] = self.clock()
        trigger["time"].append(samples["time"].copy())
        trigger["input0"].append(samples["counts"][:, 0].copy())
        trigger["input1"].append(samples["counts"][:, 1].copy())
        after = samples["time"] >= 0
        self._publish(Batch(trigger["zero"] + samples["time"][after], samples["counts"][after, 0],
                            samples["counts"][after, 1]))
        if ended:
            self._finish_capture()

    def _finish_capture(self):
        trigger, self._trigger = self._trigger, None
        times = numpy.concatenate(trigger["time"])
        input0 = numpy.concatenate(trigger["input0"])
        input1 = numpy.concatenate(trigger["input1"])
        # A capture whose file fails is still shown; the page and the state say it is not saved.
        try:
            name, problem = save_csv(self.record_dir, "capture", times, input0, input1,
                                     self._metadata("kodrun_voka_view capture", trigger)), None
            self.file_problem = None
        except FileProblem as failure:
            name, problem = None, str(failure)
            self.file_problem = "the capture is not saved: %s" % failure
        # From the oldest kept sample to the end, every slot is a sample or one of these.
        missed = int(_lib().voka_schedule_missed(self._schedule)) if self._schedule else 0
        self._capture = {"file": name, "samples": len(times), "missed": missed, "problem": problem}
        self._publish_capture({"file": name, "problem": problem, "missed": missed, "time": times.tolist(),
                               "input0": input0.tolist(), "input1": input1.tolist()})
        # Back to the live view on a schedule of its own.
        self._end_schedule()

