"""kodrun_voka_plot: draws a recording of kodrun_voka_record (CSV or TSV, counts, volts or the
units of a calibration) into a PNG or SVG picture.

    kodrun_voka_plot FILE [-o PICTURE] [--title TEXT]

Long recordings are drawn through the minimum and maximum of each pixel column, so an hour at
1 kHz draws in about the time numpy takes to read it, and a single spike still shows. A recording
that starts on a trigger, with the samples before it at negative times, is drawn from its first
sample, with a dashed line at time 0 marking the trigger. Each axis is labelled with its unit, as
the recording's column names give it (input0_°C); two inputs in different units have an axis each.
Lines before the column names that start with "#" (the recorder's --metadata) are read too: the
title then gives the start time.
"""

import argparse
import io
import os
import re
import sys
from typing import TYPE_CHECKING, Callable, Optional

import numpy
import numpy.typing

# The recorder's header lines (separator and unit of each), written by the build from the
# recorder's own table.
from ._sample_format import HEADERS

if TYPE_CHECKING:
    from matplotlib.figure import Figure  # type: ignore

Array = numpy.typing.NDArray[numpy.float64]

PROGRAM = "kodrun_voka_plot"

WIDTH, HEIGHT, DPI = 8.0, 4.0, 100  # 800 x 400 pixels
FORMATS = {".png": "png", ".svg": "svg"}
_NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?\Z")


class BadRecording(ValueError):
    """What is wrong with the input, as one line without the program's name."""


# Word numbers for a line's fields, as the messages say them.
_COUNT_WORDS = {3: "three", 4: "four", 5: "five"}


class RecordingFile:
    """A recorder's file as read back for drawing (the module's own Box.record() answers a
    kodrun_voka.Recording)."""

    def __init__(self, time: Array, input0: Array, input1: Array, unit: str,
                 units: Optional[tuple[str, str]] = None, counts: Optional[tuple[Optional[Array], Optional[Array]]] = None,
                 metadata: Optional[dict[str, str]] = None) -> None:
        """The file's times and both inputs, in `unit` ("counts" or "volts"; "calibrated" where a
        calibration gave an input its own), each input's own in `units` ("counts", "V" or the
        calibration's, "°C"), the counts of a calibrated input where the file has them, and the
        `metadata` lines' keys and values."""
        self.time = time
        self.input0 = input0
        self.input1 = input1
        self.unit = unit
        default = "V" if unit == "volts" else "counts"
        self.units = units if units is not None else (default, default)
        self.counts = counts if counts is not None else (None, None)
        self.metadata = metadata if metadata is not None else {}


class _Columns:
    """What a header line says: the separator, each column's input and unit ("counts", "V" or a
    calibration's), and which columns hold each input's values and counts."""

    def __init__(self, header: str) -> None:
        self.separator = "\t" if "\t" in header else ","
        names = header.split(self.separator)
        if len(names) < 3 or names[0] != "time_s":
            raise ValueError(header)
        self.count = len(names)
        self.values: list[Optional[int]] = [None, None]
        self.counts: list[Optional[int]] = [None, None]
        self.units = ["counts", "counts"]
        for column, name in enumerate(names[1:], start=1):
            match = re.fullmatch(r"input([01])(?:_(.+))?", name)
            if match is None:
                raise ValueError(header)
            input, unit = int(match.group(1)), match.group(2)
            if unit is None:
                if self.counts[input] is not None:
                    raise ValueError(header)
                self.counts[input] = column
            elif self.values[input] is not None:
                raise ValueError(header)
            else:
                self.values[input] = column
                self.units[input] = unit
        for input in (0, 1):
            if self.values[input] is None:
                if self.counts[input] is None:
                    raise ValueError(header)
                self.values[input], self.counts[input] = self.counts[input], None
        if sorted([c for c in self.values + self.counts if c is not None]) != list(range(1, self.count)):
            raise ValueError(header)

    @property
    def unit(self) -> str:
        if self.units == ["counts", "counts"]:
            return "counts"
        return "volts" if self.units == ["V", "V"] else "calibrated"


def _metadata(lines: list[str]) -> dict[str, str]:
    """The metadata lines ("# key: value") as a dictionary; other comment lines are passed over."""
    found = {}
    for line in lines:
        key, colon, value = line[1:].strip().partition(": ")
        if colon:
            found[key] = value
    return found


def parse(data: bytes, name: str, warn: Callable[[str], object], empty: bool = False) -> RecordingFile:
    """The recording in `data` (bytes) from the file called `name`; `warn` gets warnings. A
    header without samples is an empty recording where `empty` allows it, else BadRecording."""
    # The metadata's lines, "#" first, come before the column names.
    comments = []
    while data.startswith(b"#"):
        end = data.find(b"\n")
        if end < 0:
            break
        comments.append(data[:end].rstrip(b"\r").decode("utf-8", "replace"))
        data = data[end + 1:]
    skipped = len(comments)
    end_of_header = data.find(b"\n")
    header = (data if end_of_header < 0 else data[:end_of_header]).rstrip(b"\r").decode("utf-8", "replace")
    try:
        columns = _Columns(header) if header not in HEADERS else None
    except ValueError:
        shown = header if len(header) <= 40 else header[:40] + "..."
        raise BadRecording("%s: not a recording: the first line is %r, not the recorder's header "
                           "(time_s,input0,input1 or time_s,input0_V,input1_V, or tab-separated)"
                           % (name, shown)) from None
    if columns is None:
        separator, unit = HEADERS[header]
        width = 3
    else:
        separator, unit, width = columns.separator, columns.unit, columns.count
    body = b"" if end_of_header < 0 else data[end_of_header + 1:]
    lines = body.count(b"\n")
    if body and not body.endswith(b"\n"):
        # A recording cut off in the middle of a line: what came before it is still good.
        warn("%s:%d: the last line is unterminated (a recording cut off): left out" % (name, lines + 2 + skipped))
        body = body[:body.rfind(b"\n") + 1]
    if lines == 0:
        if empty:
            nothing = numpy.empty(0)
            return _made(nothing, numpy.empty((0, width)), unit, columns, _metadata(comments))
        raise BadRecording("%s: an empty recording (no sample after the header)" % name)
    try:
        # numpy's own parser, in C, is the fastest reader here; the checks after it catch what it
        # would let through (blank lines skipped, spaces, nan), and the slow scan names the line.
        values = numpy.loadtxt(io.BytesIO(body), delimiter=separator, comments=None, ndmin=2,
                               encoding="latin-1", quotechar=None)
        good = values.shape == (lines, width) and numpy.isfinite(values).all()
    except ValueError:
        good = False
    if not good:
        _find_bad_line(body, separator, name, width, skipped)
        raise BadRecording("%s: not a recording: its lines are not %s numbers each" % (name, _COUNT_WORDS[width]))
    time = values[:, 0]
    back = numpy.flatnonzero(time[1:] < time[:-1])
    if len(back):
        raise BadRecording("%s:%d: malformed line: the time goes back (%s after %s)"
                           % (name, back[0] + 3 + skipped, _number(time[back[0] + 1]), _number(time[back[0]])))
    return _made(time, values, unit, columns, _metadata(comments))


def _made(time: Array, values: Array, unit: str, columns: Optional[_Columns], metadata: dict[str, str]) -> RecordingFile:
    if columns is None:
        return RecordingFile(time, values[:, 1], values[:, 2], unit, metadata=metadata)
    counts = tuple(None if column is None else values[:, column] for column in columns.counts)
    return RecordingFile(time, values[:, columns.values[0]], values[:, columns.values[1]], unit,
                         (columns.units[0], columns.units[1]), (counts[0], counts[1]), metadata)


def _number(value: float) -> str:
    return "%.6f" % value


def _find_bad_line(body: bytes, separator: str, name: str, width: int = 3, skipped: int = 0) -> None:
    """Raises BadRecording naming the first line that is not `width` numbers."""
    expected = "%s numbers separated by %s" % (_COUNT_WORDS[width], "a comma" if separator == "," else "a tab")
    for number, line in enumerate(body.split(b"\n")[:-1], start=2 + skipped):
        text = line.decode("latin-1")
        fields = text.split(separator)
        if len(fields) != width or not all(_NUMBER.match(field) for field in fields):
            shown = text if len(text) <= 40 else text[:40] + "..."
            raise BadRecording("%s:%d: malformed line %r: not %s" % (name, number, shown, expected))


def envelope(time: Array, values: Array, columns: int) -> tuple[Array, Array]:
    """The points of a line through the minimum and maximum of `values` in each of `columns`
    equal spans of time (all the points when there are few), so that no sample is lost to the
    eye, a spike included."""
    if len(time) <= 2 * columns or time[-1] <= time[0]:
        return time, values
    width = (time[-1] - time[0]) / columns
    edges = numpy.searchsorted(time, time[0] + width * numpy.arange(columns), side="left")
    # Columns without a sample are left out; reduceat takes each start to the next one.
    filled = edges < numpy.append(edges[1:], len(time))
    starts = edges[filled]
    lowest = numpy.minimum.reduceat(values, starts)
    highest = numpy.maximum.reduceat(values, starts)
    middles = time[0] + width * (numpy.flatnonzero(filled) + 0.5)
    return numpy.repeat(middles, 2), numpy.column_stack([lowest, highest]).ravel()


def draw(recording: RecordingFile, title: str) -> "Figure":
    """The figure of a recording: time along the bottom, both inputs, a legend; the trigger
    marked at time 0 when samples came before it."""
    from matplotlib.figure import Figure  # noqa: F811

    figure = Figure(figsize=(WIDTH, HEIGHT), dpi=DPI)
    axes = figure.add_subplot()
    columns = int(WIDTH * DPI)  # at least the pixel columns of the axes
    units = recording.units
    # Inputs in different units each have an axis of their own: input 1's on the right.
    second = axes.twinx() if units[0] != units[1] else axes
    lines = []
    for target, values, label, colour in ((axes, recording.input0, "input 0", "C0"),
                                          (second, recording.input1, "input 1", "C1")):
        if second is not axes:
            label = "%s (%s)" % (label, units[0 if target is axes else 1])
        lines += target.plot(*envelope(recording.time, values, columns), linewidth=0.8, label=label, color=colour)
    if len(recording.time) and recording.time[0] < 0:
        # Negative times are the samples kept before the trigger, whose own sample is at 0.
        lines.append(axes.axvline(0.0, color="black", linestyle="--", linewidth=0.8, label="trigger"))
    axes.set_xlabel("time (s)")
    if second is axes:
        axes.set_ylabel("volts (V)" if units[0] == "V" else units[0])
    else:
        axes.set_ylabel("input 0 (%s)" % units[0])
        second.set_ylabel("input 1 (%s)" % units[1])
    # The start's moment alone, without what the recorder says of it ("(the trigger's sample...)").
    started = recording.metadata.get("start", "").split(" ")[0]
    axes.set_title("%s, started %s" % (title, started) if started else title)
    axes.legend(lines, [line.get_label() for line in lines], loc="upper right")
    axes.grid(True, linewidth=0.3)
    figure.tight_layout()
    return figure


def save(figure: "Figure", path: str) -> None:
    """Writes the picture beside `path` and renames it over, so a failure leaves nothing half
    written."""
    picture_format = FORMATS[os.path.splitext(path)[1].lower()]
    directory, base = os.path.split(path)
    temporary = os.path.join(directory, ".%s.tmp-%d" % (base, os.getpid()))
    try:
        with open(temporary, "xb") as output:
            figure.savefig(output, format=picture_format, dpi=DPI,
                           metadata={"Software": None} if picture_format == "png" else {"Date": None})
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Draws a recording of kodrun_voka_record into a PNG or SVG picture.")
    parser.add_argument("file", metavar="FILE", help="the recording (CSV or TSV), or - for standard input")
    parser.add_argument("-o", "--output", metavar="PICTURE",
                        help="the picture, PNG or SVG by its extension (default: FILE's name with .png)")
    parser.add_argument("--title", metavar="TEXT", help="the title (default: FILE's name)")
    return parser.parse_args(argv)


def main(argv: Optional[list[str]] = None) -> int:
    """Runs the command; answers the exit status (0 drawn, 1 a bad recording or picture, 2 a
    bad command line)."""
    arguments = _arguments(sys.argv[1:] if argv is None else argv)

    def say(text: str) -> None:
        print("%s: %s" % (PROGRAM, text), file=sys.stderr)

    from_stdin = arguments.file == "-"
    if from_stdin and arguments.output is None:
        say("reading standard input (-) needs -o PICTURE")
        return 2
    output = arguments.output or os.path.splitext(arguments.file)[0] + ".png"
    if os.path.splitext(output)[1].lower() not in FORMATS:
        say("%s: unknown picture format (the name ends in .png or .svg)" % output)
        return 2
    name = "standard input" if from_stdin else arguments.file
    if not from_stdin and os.path.abspath(output) == os.path.abspath(arguments.file):
        say("%s: the picture would replace the recording" % output)
        return 2
    try:
        if from_stdin:
            data = sys.stdin.buffer.read()
        else:
            with open(arguments.file, "rb") as source:
                data = source.read()
    except OSError as error:
        say("%s: %s" % (name, error.strerror))
        return 1
    try:
        recording = parse(data, name, say)
    except BadRecording as error:
        say(str(error))
        return 1
    del data
    title = arguments.title if arguments.title is not None else os.path.basename(name)
    try:
        save(draw(recording, title), output)
    except OSError as error:
        say("%s: %s" % (output, error.strerror or error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
