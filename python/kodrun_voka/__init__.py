"""The VOKA data-acquisition box (two 10-bit analog inputs, four relays) from Python.

A thin layer over libkodrun_voka's C interface through ctypes, so nothing is compiled on the
user's machine::

    import kodrun_voka
    with kodrun_voka.open("sim:/tmp/box") as box:
        counts = box.read()      # (input 0, input 1), each 0 to 1023
        box.relays = 0b0100      # relay C on, A, B and D off

Port names are those of voka_open(3): "1", "2", "3", a base such as "0x378", a device such as
"/dev/parport0", or "sim:PATH" for the simulated box. Every failure raises VokaError.
"""

import ctypes
import os

__all__ = ["Box", "VokaError", "open"]

VOKA_OK = 0
VOKA_E_ARGUMENT = -1
VOKA_E_NO_MEMORY = -2
VOKA_E_REFUSED = -3
VOKA_E_BUSY = -4
VOKA_E_LOST = -5
VOKA_E_THREAD = -6
VOKA_E_SIMULATOR = -7
VOKA_E_NOT_HELD = -8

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
