"""Recordings: what a box took, in counts and volts, written and read in the recorder's format."""

import datetime
import os
from typing import TYPE_CHECKING, Optional, Union

import numpy
import numpy.typing

from ._constants import VOKA_VOLTS_PER_COUNT, __version__
from ._sample_format import HEADERS

if TYPE_CHECKING:
    from ._calibration import Calibration

# Volts a count: the library's one rule (voka_volts), exact in binary, so arrays scale by it
# exactly.
VOLTS_PER_COUNT: float = VOKA_VOLTS_PER_COUNT

Path = Union[str, "os.PathLike[str]"]
_SEPARATORS = {"csv": ",", "tsv": "\t"}
# Each count in volts as the recorder writes it: the shortest decimal that reads back the same,
# never an exponent, no ".0" on a whole number (exact in binary, so at most ten decimals).
_VOLTS_TEXT = [("%r" % (count * VOKA_VOLTS_PER_COUNT)).removesuffix(".0") for count in range(1024)]


def volts(counts: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.float64]:
    """Counts (a number or an array, 0 to 1023) as volts, 0 to 5 V: count x 5 / 1024, exactly
    as the programs and the recorder say them."""
    return numpy.asarray(counts, dtype=numpy.float64) * VOLTS_PER_COUNT


class Recording:
    """Samples of both inputs: `time` (float64 seconds from the first sample, or with a trigger
    from the trigger's sample, those before it negative; monotonic clock, to the microsecond),
    `input0` and `input1` (int32 counts 0 to 1023; `input0_volts` and `input1_volts` the same in
    volts), `missed` (slots of the schedule passed over), the `rate` asked for (None: back to
    back, or not known for a file read by load()) and, for a chunk of Box.stream(), `dropped`:
    samples taken but thrown away before this chunk because the caller fell behind. With the
    box's `calibration`, `input0_values` and `input1_values` are the inputs in their `units`
    (the counts, as floats, of an input without one) and `input0_in_range`, `input1_in_range`
    flag the readings within each input's valid range. A recording of Box.record() also knows
    when its time 0 was on the wall clock (`started`, UTC), the `port`, and its `trigger` and
    `pretrigger`, which save(metadata=True) writes."""

    time: numpy.typing.NDArray[numpy.float64]
    input0: numpy.typing.NDArray[numpy.int32]
    input1: numpy.typing.NDArray[numpy.int32]
    missed: int
    rate: Optional[float]
    dropped: int
    calibration: Optional["Calibration"]
    started: Optional[datetime.datetime]
    port: Optional[str]
    trigger: Optional[str]
    pretrigger: float

    def __init__(self, time: numpy.typing.ArrayLike, input0: numpy.typing.ArrayLike, input1: numpy.typing.ArrayLike,
                 missed: int = 0, rate: Optional[float] = None, dropped: int = 0,
                 calibration: Optional["Calibration"] = None) -> None:
        """A recording of these samples (arrays of one length: times in seconds, counts), in the
        units of `calibration` where given."""
        self.time = numpy.asarray(time, dtype=numpy.float64)
        self.input0 = numpy.asarray(input0, dtype=numpy.int32)
        self.input1 = numpy.asarray(input1, dtype=numpy.int32)
        if not len(self.time) == len(self.input0) == len(self.input1):
            raise ValueError("times and counts of different lengths: %d, %d and %d"
                             % (len(self.time), len(self.input0), len(self.input1)))
        self.missed = missed
        self.rate = rate
        self.dropped = dropped
        self.calibration = calibration
        self.started = None
        self.port = None
        self.trigger = None
        self.pretrigger = 0.0

    @property
    def units(self) -> tuple[Optional[str], Optional[str]]:
        """Each input's unit by the calibration, None for an input that stays in counts."""
        return self.calibration.units if self.calibration is not None else (None, None)

    def _values(self, input: int, counts: numpy.typing.NDArray[numpy.int32]) -> numpy.typing.NDArray[numpy.float64]:
        if self.calibration is None:
            return counts.astype(numpy.float64)
        return self.calibration.values(input, counts)

    def _in_range(self, input: int, counts: numpy.typing.NDArray[numpy.int32]) -> numpy.typing.NDArray[numpy.bool_]:
        if self.calibration is None:
            return numpy.ones(len(counts), dtype=bool)
        return self.calibration.in_range(input, counts)

    @property
    def input0_values(self) -> numpy.typing.NDArray[numpy.float64]:
        """Input 0 in its unit (units[0]), by the library's conversion; its counts where it has none."""
        return self._values(0, self.input0)

    @property
    def input1_values(self) -> numpy.typing.NDArray[numpy.float64]:
        """Input 1 in its unit (units[1]), by the library's conversion; its counts where it has none."""
        return self._values(1, self.input1)

    @property
    def input0_in_range(self) -> numpy.typing.NDArray[numpy.bool_]:
        """Whether each reading of input 0 is within its valid range (all, where it has none)."""
        return self._in_range(0, self.input0)

    @property
    def input1_in_range(self) -> numpy.typing.NDArray[numpy.bool_]:
        """Whether each reading of input 1 is within its valid range (all, where it has none)."""
        return self._in_range(1, self.input1)

    @property
    def input0_volts(self) -> numpy.typing.NDArray[numpy.float64]:
        """Input 0 in volts, 0 to 5 V (see volts())."""
        return volts(self.input0)

    @property
    def input1_volts(self) -> numpy.typing.NDArray[numpy.float64]:
        """Input 1 in volts, 0 to 5 V (see volts())."""
        return volts(self.input1)

    def _metadata(self, in_volts: bool) -> str:
        return _metadata_lines(self, in_volts)

    def __len__(self) -> int:
        return len(self.time)

    def __repr__(self) -> str:
        rate = "back to back" if self.rate is None else "at %g/s" % self.rate
        dropped = ", %d dropped" % self.dropped if self.dropped else ""
        return "<kodrun_voka.Recording %d samples %s in %.6f s, %d missed%s>" % (
            len(self), rate, self.time[-1] - self.time[0] if len(self) else 0.0, self.missed, dropped)

    def save(self, path: Path, format: str = "csv", volts: bool = False, metadata: bool = False) -> None:
        """Writes the recording to a new file at `path` in kodrun_voka_record's format, byte for
        byte what the recorder writes for these samples: the column names, then a line a sample,
        the time in seconds to the microsecond and both inputs in counts (`volts`: in volts),
        comma-separated (`format` "csv") or tab-separated ("tsv"). With `metadata`, lines that
        start with "#" come first, as the recorder's --metadata writes them: the start time in
        UTC (with a trigger, of its sample and of the first kept one), the rate, the port, the
        version, each column's unit, the calibration and the trigger. An existing file is never
        overwritten (FileExistsError). load() reads it back."""
        if format not in _SEPARATORS:
            raise ValueError("a format is \"csv\" or \"tsv\", not %r" % (format,))
        separator = _SEPARATORS[format]
        header = next(line for line, kind in HEADERS.items()
                      if kind == (separator, "volts" if volts else "counts"))
        with open(path, "x", encoding="utf-8", newline="\n") as output:
            if metadata:
                output.write(self._metadata(volts))
            output.write(header + "\n")
            output.writelines(_lines(self, separator, volts))


def _utc(moment: datetime.datetime) -> str:
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def _shortest(number: float) -> str:
    return ("%r" % number).removesuffix(".0")


def _metadata_lines(recording: Recording, in_volts: bool) -> str:
    lines = ["kodrun_voka recording"]
    first = float(recording.time[0]) if len(recording) else 0.0
    if recording.started is not None:
        lines.append("start: %s%s" % (_utc(recording.started), " (the trigger's sample, time 0)"
                                      if recording.trigger else ""))
        if recording.trigger:
            lines.append("first_sample: %s (time %.6f)"
                         % (_utc(recording.started + datetime.timedelta(seconds=first)), first))
    lines.append("rate: %s" % ("max (back to back)" if recording.rate is None
                               else "%s samples a second" % _shortest(float(recording.rate))))
    if recording.port is not None:
        lines.append("port: %s" % recording.port)
    lines.append("software: kodrun_voka %s (Python module)" % __version__)
    lines.append("time_s: s, from the sample at time 0 (monotonic clock)")
    for input in (0, 1):
        lines.append("input%d_V: V, counts x 5 / 1024" % input if in_volts else "input%d: counts, 0 to 1023" % input)
    if recording.calibration is not None:
        for input, unit in enumerate(recording.calibration.units):
            if unit is not None:
                lines.append("calibration: input%d in %s: %s (%s)" % (input, unit, recording.calibration.description(input),
                                                                      recording.calibration.path))
    if recording.trigger:
        lines.append("trigger: %s, pretrigger %s s" % (recording.trigger, _shortest(recording.pretrigger)))
    return "".join("# %s\n" % line for line in lines)


def _lines(recording: Recording, separator: str, in_volts: bool) -> list[str]:
    # The recorder's rounding to the microsecond: half away from 0, the sign of what is left.
    scaled = recording.time * 1e6
    microseconds = numpy.where(scaled < 0, -numpy.floor(-scaled + 0.5), numpy.floor(scaled + 0.5)).astype(numpy.int64)
    if in_volts:
        first = [_VOLTS_TEXT[count] for count in recording.input0]
        second = [_VOLTS_TEXT[count] for count in recording.input1]
    else:
        first = [str(count) for count in recording.input0.tolist()]
        second = [str(count) for count in recording.input1.tolist()]
    return ["%s%d.%06d%s%s%s%s\n" % ("-" if us < 0 else "", abs(us) // 1000000, abs(us) % 1000000, separator, a,
                                      separator, b)
            for us, a, b in zip(microseconds.tolist(), first, second)]


def load(path: Path) -> Recording:
    """The recording in the file at `path`, as kodrun_voka_record, the view or Recording.save()
    wrote it (CSV or TSV, counts or volts, a calibrated input with its counts beside, the
    metadata's "#" lines before the column names or not): a Recording in counts, whose `missed` is 0 and whose
    `rate` is None (a file keeps neither). A file that is not one raises ValueError saying where
    (a last line cut off by a crash is left out, with a warning)."""
    import warnings

    from .plot import parse

    with open(path, "rb") as source:
        data = source.read()
    parsed = parse(data, os.fsdecode(path), lambda text: warnings.warn(text, stacklevel=3), empty=True)
    counts = []
    for values, unit, kept in zip((parsed.input0, parsed.input1), parsed.units, parsed.counts):
        if kept is not None:
            # A calibrated input recorded with its counts beside (the recorder's --counts).
            counts.append(kept)
        elif unit == "V":
            counts.append(numpy.floor(values / VOLTS_PER_COUNT + 0.5))
        elif unit == "counts":
            counts.append(values)
        else:
            raise ValueError("%s: input%d is in %s without its counts: a Recording holds counts (record with "
                             "--counts to keep them)" % (os.fsdecode(path), len(counts), unit))
    for values in counts:
        if len(values) and not (values.min() >= 0 and values.max() <= 1023
                                and numpy.array_equal(values, numpy.floor(values))):
            raise ValueError("%s: not a recording: an input out of 0 to 1023 counts (0 to 5 V)" % os.fsdecode(path))
    return Recording(parsed.time, counts[0], counts[1])

