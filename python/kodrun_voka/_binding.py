"""libkodrun_voka through ctypes: found, loaded on first need and its calls given their C types."""

import ctypes
import os
import sys
import threading

import numpy

LIBRARY_VARIABLE = "KODRUN_VOKA_LIBRARY"


def _candidates() -> list[str]:
    # KODRUN_VOKA_LIBRARY first (a build tree). On Windows, then, kodrun_voka.dll beside this
    # module, where the Windows package puts it (the library looks for the port helper beside
    # itself, so the helper goes there too), and nowhere else: a bare name could be answered
    # from a folder anyone may write. Elsewhere, the library this module was installed with, then
    # whatever the loader finds under the SONAME.
    candidates = []
    if os.environ.get(LIBRARY_VARIABLE):
        candidates.append(os.environ[LIBRARY_VARIABLE])
    if sys.platform == "win32":
        candidates.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kodrun_voka.dll"))
        return candidates
    try:
        from ._library import PATH  # type: ignore
        candidates.append(PATH)
    except ImportError:
        pass
    candidates.append("libkodrun_voka.so.1")
    return candidates


def _load() -> ctypes.CDLL:
    failures = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append("%s (%s)" % (candidate, error))
    raise ImportError("libkodrun_voka cannot be loaded; tried %s. Set the environment variable %s to the "
                      "library's path to load it from elsewhere" % ("; ".join(failures), LIBRARY_VARIABLE))


box_pointer = ctypes.c_void_p
schedule_pointer = ctypes.c_void_p
queue_pointer = ctypes.c_void_p
calibration_pointer = ctypes.c_void_p


class Sample(ctypes.Structure):
    """voka_sample: a sample's time and both counts."""
    _fields_ = [("time", ctypes.c_double), ("counts", ctypes.c_uint * 2)]


# The same layout as numpy records, so that the library writes straight into the arrays.
SAMPLE = numpy.dtype([("time", numpy.float64), ("counts", numpy.uintc, (2,))], align=True)
assert SAMPLE.itemsize == ctypes.sizeof(Sample)
SIZE_MAX = ctypes.c_size_t(-1).value
UINT_MAX = ctypes.c_uint(-1).value


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    """Gives lib's calls their C types; answers lib."""
    lib.voka_open.argtypes = [ctypes.POINTER(box_pointer), ctypes.c_char_p]
    lib.voka_read.argtypes = [box_pointer, ctypes.c_uint * 2]
    lib.voka_set_relays.argtypes = [box_pointer, ctypes.c_uint]
    lib.voka_relays.argtypes = [box_pointer, ctypes.POINTER(ctypes.c_uint)]
    lib.voka_change_relays.argtypes = [box_pointer, ctypes.c_uint, ctypes.c_uint]
    for call in (lib.voka_hold, lib.voka_release, lib.voka_close):
        call.argtypes = [box_pointer]
    lib.voka_open_waiting.argtypes = [ctypes.POINTER(box_pointer), ctypes.c_char_p, ctypes.c_uint]
    lib.voka_set_wait.argtypes = [box_pointer, ctypes.c_uint]
    for call in (lib.voka_open, lib.voka_read, lib.voka_set_relays, lib.voka_relays, lib.voka_change_relays,
                 lib.voka_hold, lib.voka_release, lib.voka_close, lib.voka_open_waiting,
                 lib.voka_set_wait):
        call.restype = ctypes.c_int
    lib.voka_schedule_start.argtypes = [box_pointer, ctypes.c_double, ctypes.POINTER(schedule_pointer)]
    lib.voka_schedule_take.argtypes = [schedule_pointer, ctypes.c_void_p, ctypes.c_size_t,
                                       ctypes.POINTER(ctypes.c_size_t)]
    lib.voka_schedule_missed.argtypes = [schedule_pointer]
    lib.voka_schedule_missed.restype = ctypes.c_ulong
    lib.voka_schedule_end.argtypes = [schedule_pointer]
    lib.voka_schedule_stop.argtypes = [schedule_pointer]
    lib.voka_schedule_set_end.argtypes = [schedule_pointer, ctypes.c_size_t, ctypes.c_double]
    lib.voka_schedule_ended.argtypes = [schedule_pointer]
    lib.voka_schedule_set_trigger.argtypes = [schedule_pointer, ctypes.c_char_p, ctypes.c_uint, ctypes.c_double,
                                              ctypes.c_double]
    for call in (lib.voka_schedule_start, lib.voka_schedule_take, lib.voka_schedule_end, lib.voka_schedule_stop,
                 lib.voka_schedule_set_end, lib.voka_schedule_ended, lib.voka_schedule_set_trigger):
        call.restype = ctypes.c_int
    lib.voka_strerror.argtypes = [ctypes.c_int]
    lib.voka_strerror.restype = ctypes.c_char_p
    lib.voka_error_name.argtypes = [ctypes.c_int]
    lib.voka_error_name.restype = ctypes.c_char_p
    lib.voka_port_access.argtypes = [box_pointer, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                                     ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_port_access.restype = ctypes.c_int
    lib.voka_volts.argtypes = [ctypes.c_uint]
    lib.voka_volts.restype = ctypes.c_double
    lib.voka_version.argtypes = []
    lib.voka_version.restype = ctypes.c_char_p
    lib.voka_advice.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_advice.restype = ctypes.c_size_t
    lib.voka_raise_sampling_priority.argtypes = [ctypes.c_double]
    lib.voka_raise_sampling_priority.restype = ctypes.c_int
    lib.voka_restore_sampling_priority.argtypes = []
    lib.voka_restore_sampling_priority.restype = None
    lib.voka_check_rate.argtypes = [ctypes.c_double]
    lib.voka_check_rate.restype = ctypes.c_int
    lib.voka_check_port.argtypes = [ctypes.c_char_p]
    lib.voka_check_port.restype = ctypes.c_int
    lib.voka_share_turn.argtypes = [box_pointer, ctypes.POINTER(ctypes.c_int)]
    lib.voka_share_turn.restype = ctypes.c_int
    lib.voka_schedule_take_watching.argtypes = [schedule_pointer, ctypes.c_void_p, ctypes.c_size_t,
                                                ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.c_size_t,
                                                ctypes.POINTER(ctypes.c_size_t)]
    lib.voka_schedule_take_watching.restype = ctypes.c_int
    lib.voka_queue_create.argtypes = [ctypes.c_size_t, ctypes.POINTER(queue_pointer)]
    lib.voka_schedule_run.argtypes = [schedule_pointer, queue_pointer]
    lib.voka_queue_take.argtypes = [queue_pointer, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong)]
    lib.voka_queue_drained.argtypes = [queue_pointer]
    for call in (lib.voka_queue_create, lib.voka_schedule_run, lib.voka_queue_take, lib.voka_queue_drained):
        call.restype = ctypes.c_int
    lib.voka_queue_free.argtypes = [queue_pointer]
    lib.voka_queue_free.restype = None
    lib.voka_calibration_load.argtypes = [ctypes.POINTER(calibration_pointer), ctypes.c_char_p]
    lib.voka_calibration_free.argtypes = [calibration_pointer]
    lib.voka_calibration_free.restype = None
    lib.voka_calibration_unit.argtypes = [calibration_pointer, ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_calibration_value.argtypes = [calibration_pointer, ctypes.c_uint, ctypes.c_double,
                                           ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)]
    lib.voka_calibration_counts.argtypes = [calibration_pointer, ctypes.c_uint, ctypes.c_double,
                                            ctypes.POINTER(ctypes.c_double)]
    lib.voka_calibration_describe.argtypes = [calibration_pointer, ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t]
    lib.voka_check_calibrated_trigger.argtypes = [calibration_pointer, ctypes.c_char_p, ctypes.c_uint]
    lib.voka_calibrated_trigger.argtypes = [calibration_pointer, ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p,
                                            ctypes.c_size_t]
    for call in (lib.voka_calibration_load, lib.voka_calibration_unit, lib.voka_calibration_value,
                 lib.voka_calibration_counts, lib.voka_calibration_describe, lib.voka_check_calibrated_trigger,
                 lib.voka_calibrated_trigger):
        call.restype = ctypes.c_int
    return lib


_loaded = None
_loading = threading.Lock()


def lib() -> ctypes.CDLL:
    """The library, loaded and declared on first need: a program that only plots, or only
    converts counts, runs where the module is installed without it. A failure to load is raised
    anew on each attempt."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                _loaded = _declare(_load())
    return _loaded


# Runs the Python handlers of signals that arrived while the library waited (raising what they
# raise, KeyboardInterrupt for Ctrl-C), as the interpreter would between two statements.
check_signals = ctypes.pythonapi.PyErr_CheckSignals
check_signals.argtypes = []
check_signals.restype = ctypes.c_int
