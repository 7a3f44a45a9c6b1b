"""The library's failures as Python exceptions, each of the kind Python has for it."""

import ctypes
import errno
from typing import Optional

from ._binding import lib
from ._constants import (VOKA_OK, VOKA_E_ARGUMENT, VOKA_E_NO_MEMORY, VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST,
                         VOKA_E_THREAD, VOKA_E_SIMULATOR, VOKA_E_NOT_HELD, VOKA_E_INTERRUPTED, VOKA_E_NO_TRIGGER)

# Codes for which voka_advice has something to say: the library sets (or clears) it on each.
_ADVISED = {VOKA_E_ARGUMENT, VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_SIMULATOR}


def advice() -> str:
    """The library's advice for the calling thread's last failure ("" when there is none)."""
    size = lib().voka_advice(None, 0)
    if size == 0:
        return ""
    buffer = ctypes.create_string_buffer(size + 1)
    lib().voka_advice(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


class VokaError(OSError):
    """A failed call: `code` is the library's VOKA_E_ code (negative), `name` its name
    ("VOKA_E_BUSY"), `strerror` its text and `advice` what the library says of it, as the
    programs say it: for a refused, busy, lost or unusable port and for an argument it refuses
    ("" where it has nothing to add). `errno` is the system's nearest code, or None. The kinds a
    program most often tells apart are raised as subclasses that are also Python's own:
    PortRefusedError (PermissionError), PortBusyError (TimeoutError), PortLostError (an OSError
    with errno ENODEV), VokaArgumentError (ValueError) and TriggerTimeoutError (TimeoutError).
    Raised out of Box.record(), it carries the samples taken until then as `recording`."""

    advice: str
    code: int
    name: str
    recording: Optional[object]

    def __init__(self, code: int) -> None:
        """The error for `code`, with the calling thread's advice where the library gives one."""
        text = lib().voka_strerror(code).decode("utf-8", "replace")
        self.advice = advice() if code in _ADVISED else ""
        super().__init__(_ERRNOS.get(code), text)
        self.code = code
        self.name = lib().voka_error_name(code).decode("ascii")
        self.recording = None

    def __str__(self) -> str:
        return "[%s] %s" % (self.name, self.advice or self.strerror)


class PortRefusedError(VokaError, PermissionError):
    """No access to the port (VOKA_E_REFUSED): see `advice`."""


class PortBusyError(VokaError, TimeoutError):
    """Another program or box kept the port past the wait (VOKA_E_BUSY)."""


class PortLostError(VokaError):
    """The port went away (VOKA_E_LOST): errno ENODEV."""


class VokaArgumentError(VokaError, ValueError):
    """A port name, rate, mask, trigger or other argument the library refuses
    (VOKA_E_ARGUMENT); `advice` says what is wrong with it."""


class TriggerTimeoutError(VokaError, TimeoutError):
    """No trigger came within record()'s timeout (VOKA_E_NO_TRIGGER): errno ETIMEDOUT. Not a
    PortBusyError: the port was had, the signal never crossed the level."""


_KINDS = {VOKA_E_REFUSED: PortRefusedError, VOKA_E_BUSY: PortBusyError, VOKA_E_LOST: PortLostError,
          VOKA_E_ARGUMENT: VokaArgumentError, VOKA_E_NO_TRIGGER: TriggerTimeoutError}
# The system's nearest code for each; never the library's own negative numbers.
_ERRNOS = {VOKA_E_ARGUMENT: errno.EINVAL, VOKA_E_NO_MEMORY: errno.ENOMEM, VOKA_E_REFUSED: errno.EACCES,
           VOKA_E_BUSY: errno.EBUSY, VOKA_E_LOST: errno.ENODEV, VOKA_E_THREAD: errno.EPERM,
           VOKA_E_NOT_HELD: errno.EINVAL, VOKA_E_INTERRUPTED: errno.EINTR, VOKA_E_NO_TRIGGER: errno.ETIMEDOUT}


def error(code: int, advice: Optional[str] = None) -> VokaError:
    """The error a code raises: of its own kind where it has one; `advice` replaces the
    library's, for words only the caller has."""
    raised = _KINDS.get(code, VokaError)(code)
    if advice is not None:
        raised.advice = advice
    return raised


def check(code: int) -> None:
    """Raises the error of a code other than VOKA_OK."""
    if code != VOKA_OK:
        raise error(code)
