"""Calibrations: each input in its own unit by the library's one conversion (voka_calibration_*)."""

import ctypes
import os
from typing import Optional, Union

import numpy
import numpy.typing

from ._binding import lib
from ._constants import VOKA_E_ARGUMENT, VOKA_UNIT_SIZE
from ._errors import advice, check, error

Path = Union[str, "os.PathLike[str]"]
_INPUTS = (0, 1)
_COUNTS = numpy.arange(1024, dtype=numpy.float64)


class Calibration:
    """A calibration file (kodrun_voka_calibration(5)) as the library reads it: each input's
    `units` (None where it has no calibration and stays in counts), and its counts in its unit by
    the library's own conversion, so that Python and C say the same numbers. A file the library
    refuses raises VokaArgumentError, whose `advice` names the line and what is wrong."""

    path: str
    units: tuple[Optional[str], Optional[str]]

    def __init__(self, path: Path) -> None:
        """Reads and checks the calibration file at `path`."""
        self._handle: Optional[ctypes.c_void_p] = None
        handle = ctypes.c_void_p()
        code = lib().voka_calibration_load(ctypes.byref(handle), os.fsencode(path))
        if code == VOKA_E_ARGUMENT:
            raise error(code, advice())
        check(code)
        self._handle = handle
        self.path = os.fsdecode(path)
        self.units = (self._unit(0), self._unit(1))
        # Every reading an input gives, converted once by the library: arrays convert by lookup.
        self._tables = [self._table(input) for input in _INPUTS]

    def _unit(self, input: int) -> Optional[str]:
        unit = ctypes.create_string_buffer(VOKA_UNIT_SIZE)
        check(lib().voka_calibration_unit(self._handle, input, unit, len(unit)))
        return unit.value.decode("utf-8") or None

    def _table(self, input: int) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.bool_]]:
        values = numpy.empty(1024)
        in_range = numpy.empty(1024, dtype=bool)
        for counts in range(1024):
            values[counts], in_range[counts] = self.value(input, counts)
        return values, in_range

    def value(self, input: int, counts: float) -> tuple[float, bool]:
        """`counts` of `input` (a fraction allowed) in its unit, and whether that is within its
        valid range (True where it has none); an input without a calibration answers the counts."""
        value = ctypes.c_double()
        in_range = ctypes.c_int()
        code = lib().voka_calibration_value(self._open(), _input(input), float(counts), ctypes.byref(value),
                                            ctypes.byref(in_range))
        check(code)
        return value.value, bool(in_range.value)

    def values(self, input: int, counts: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.float64]:
        """Counts (0 to 1023, an array) of `input` in its unit, as value() gives each."""
        return self._tables[_input(input)][0][numpy.asarray(counts, dtype=numpy.intp)]

    def in_range(self, input: int, counts: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.bool_]:
        """Whether each of the counts (an array) of `input` is within its valid range."""
        return self._tables[_input(input)][1][numpy.asarray(counts, dtype=numpy.intp)]

    def counts(self, input: int, value: float) -> float:
        """The other way: the reading (a fraction) at which `input` reads `value` in its unit."""
        counts = ctypes.c_double()
        check(lib().voka_calibration_counts(self._open(), _input(input), float(value), ctypes.byref(counts)))
        return counts.value

    def description(self, input: int) -> str:
        """The input's mapping in one line ("line 0.1 kPa a count, ..."; "" without one)."""
        text = ctypes.create_string_buffer(1024)
        check(lib().voka_calibration_describe(self._open(), _input(input), text, len(text)))
        return text.value.decode("utf-8")

    def counts_trigger(self, condition: str, hysteresis: int = 0) -> str:
        """A trigger whose level may be in a calibrated input's unit ("input0>40°C",
        "input0:above:40"), as the condition in counts or volts the schedule takes; "above" is the
        quantity's rise, also on a falling sensor. VokaArgumentError for one the library refuses."""
        made = ctypes.create_string_buffer(64)
        code = lib().voka_calibrated_trigger(self._open(), condition.encode("utf-8"), hysteresis, made, len(made))
        if code == VOKA_E_ARGUMENT:
            raise error(code, "the trigger %r: %s" % (condition, advice()))
        check(code)
        return made.value.decode("ascii")

    def _open(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError("the calibration is closed")
        return self._handle

    def close(self) -> None:
        """Frees the library's calibration; closing twice is allowed."""
        handle, self._handle = self._handle, None
        if handle is not None:
            lib().voka_calibration_free(handle)

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<kodrun_voka.Calibration %r: %s>" % (getattr(self, "path", None), getattr(self, "units", None))


def _input(input: int) -> int:
    if input not in _INPUTS:
        raise ValueError("no such input: the inputs are 0 and 1, not %r" % (input,))
    return input


def calibration_of(calibration: Union[None, Path, Calibration]) -> Optional[Calibration]:
    """A Calibration, from one or from its file's path (None: none)."""
    if calibration is None or isinstance(calibration, Calibration):
        return calibration
    return Calibration(calibration)
