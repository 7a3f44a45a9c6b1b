"""The VOKA data-acquisition box (two 10-bit analog inputs, four relays) from Python.

A thin layer over libkodrun_voka's C interface through ctypes, so nothing is compiled on the
user's machine::

    import kodrun_voka
    with kodrun_voka.open("sim:/tmp/box") as box:
        counts = box.read()      # (input 0, input 1), each 0 to 1023
        box.relays = 0b0100      # relay C on, A, B and D off
        rec = box.record(rate=1000, count=5000)   # five seconds on the library's schedule
        rec.time, rec.input0, rec.input1          # numpy arrays; rec.missed: slots missed
        rec.input0_volts                          # the same in volts
        rec = box.record(rate=1000, duration=1, trigger="input0>512", pretrigger=0.1)
        rec.time[0]                               # about -0.1: time 0 is the trigger's sample
        with box.stream(rate=1000, chunk=100) as chunks:
            for chunk in chunks:                  # a Recording of 100 samples, until a break
                ...
        rec.save("run.csv")                       # the recorder's format
        rec = kodrun_voka.load("run.csv")         # any recording of the recorder, the view or save()
    with kodrun_voka.open("sim:/tmp/box", calibration="bench.cal") as box:
        rec = box.record(rate=100, count=100, trigger="input0>40°C")   # a level in the unit
        rec.units, rec.input0_values              # ("°C", None), input 0 in °C beside its counts

Port names are those of voka_open(3): "1", "2", "3", a base such as "0x378", a device such as
"/dev/parport0", or "sim:PATH" for the simulated box. Every failure raises VokaError, of the
kind Python has for it where there is one: PortRefusedError (a PermissionError), PortBusyError
(a TimeoutError), PortLostError, VokaArgumentError (a ValueError), TriggerTimeoutError (a
TimeoutError too, of its own kind: no trigger within record()'s timeout). Its `advice` is the
library's own words, those the recorder and the view print.

Each call takes its turn on the port, waiting at most 5 seconds in all (open()'s `wait`) while
another program or box has it (PortBusyError after that). A signal during the wait runs its
Python handler at once; the wait goes on if the handler returns, and ends with whatever it raises
(Ctrl-C: KeyboardInterrupt) otherwise, nothing of the port kept. Recordings and streams are
sampled in a thread of the module's own (see Box.record()); an exception that ends a recording
early carries the samples taken as its `recording`.

The library is loaded when it is first needed (opening a box), not on import: volts(), load(),
Recording, the constants and kodrun_voka.plot work without it. When it cannot be loaded, that
call raises ImportError naming each place tried and the KODRUN_VOKA_LIBRARY environment variable,
which names the library to load first.
"""

# The header's codes, bounds and access kinds (VOKA_OK, VOKA_E_..., VOKA_DEFAULT_WAIT_MILLISECONDS,
# VOKA_ACCESS_...) and the version, written by the build from kodrun_voka.h.
from ._constants import *  # noqa: F401,F403
from ._constants import (__version__, VOKA_OK, VOKA_E_ARGUMENT, VOKA_E_NO_MEMORY, VOKA_E_REFUSED,  # noqa: F401
                         VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_THREAD, VOKA_E_SIMULATOR, VOKA_E_NOT_HELD,
                         VOKA_E_INTERRUPTED, VOKA_E_NO_TRIGGER, VOKA_DEFAULT_WAIT_MILLISECONDS, VOKA_VOLTS_PER_COUNT,
                         VOKA_ACCESS_DIRECT, VOKA_ACCESS_DEVICE, VOKA_ACCESS_SIMULATED, VOKA_ACCESS_HELPER)
from ._errors import (VokaError, PortRefusedError, PortBusyError, PortLostError, VokaArgumentError,
                      TriggerTimeoutError)
from ._recording import VOLTS_PER_COUNT, Recording, load, volts
from ._calibration import Calibration
from ._box import Box, PortAccess, Stream, open

# The library's binding as the view uses it, under the names it has always had.
from ._binding import (SAMPLE as _SAMPLE, Sample as _Sample, check_signals as _check_signals,  # noqa: F401
                       lib as _lib, schedule_pointer as _schedule_pointer, box_pointer as _box_pointer)
from ._errors import advice as _advice, check as _check, error as _error  # noqa: F401

__all__ = ["Box", "Calibration", "Recording", "Stream", "VokaError", "PortRefusedError", "PortBusyError", "PortLostError",
           "VokaArgumentError", "TriggerTimeoutError", "PortAccess", "VOLTS_PER_COUNT", "volts", "load", "open"]
