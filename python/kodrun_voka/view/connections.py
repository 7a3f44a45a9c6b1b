"""The view's connections, bounded: a request's head must come within a few seconds, and no more
connections are held than the process's descriptors allow with room kept for the box, the
recordings and the owner's own requests. What is refused is said in one line a while."""

import asyncio
import collections
import logging
import os
import sys
import time

try:
    import resource
except ImportError:  # Windows: no descriptor limit to read
    resource = None

# A request's head (its request line and headers) comes within this, or the connection closes; so
# does the next one's on a connection kept open.
HEAD_SECONDS = 5.0
# The listening socket's queue, and so the most connections one turn of the event loop accepts.
BACKLOG = 128
# Kept back from connections: the box's port, a recording, a capture, the library's own, and the
# connections accepted in the two turns of the event loop before a refused one is closed.
RESERVED_DESCRIPTORS = 2 * BACKLOG + 64
# Fewer than this left for connections: the limit is too low to serve a page and its stream.
FEWEST_CONNECTIONS = 16
# Where no limit can be read.
DEFAULT_CONNECTIONS = 512
SAY_EVERY_SECONDS = 10.0


class TooFewDescriptors(Exception):
    pass


def _open_descriptors():
    try:
        return len(os.listdir("/proc/self/fd"))
    except OSError:
        return 16


def connection_limit():
    """The connections the view may hold at once, below the process's descriptor limit."""
    if resource is None:
        return DEFAULT_CONNECTIONS
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return DEFAULT_CONNECTIONS
    limit = soft - _open_descriptors() - RESERVED_DESCRIPTORS
    if limit < FEWEST_CONNECTIONS:
        raise TooFewDescriptors("a limit of %d open files leaves room for %d connections, fewer than %d: "
                                "raise it (ulimit -n)" % (soft, max(limit, 0), FEWEST_CONNECTIONS))
    return limit


class Connections:
    """Counts the open connections; when all `limit` are taken, a new one takes the place of the
    one that has waited longest for a request's head (the owner's request gets in whoever holds
    idle connections), or is closed when every one is busy. `say(line)` writes a line out."""

    def __init__(self, loop, limit, say, program):
        self.limit = limit
        self._loop = loop
        self._say = say
        self._program = program
        self._open = set()
        # Transport: its timer, for those waiting for a request's head, the longest waiting first.
        self._waiting = collections.OrderedDict()
        self._refused = 0
        self._displaced = 0
        self._said_at = None
        self._report = None

    def protocol_factory(self, make_protocol):
        return lambda: _Counted(self, make_protocol())

    @property
    def count(self):
        return len(self._open)

    # ---- from the connections ----

    def opened(self, transport):
        """Whether the new connection is let in."""
        if len(self._open) >= self.limit:
            if not self._waiting:
                self._refused += 1
                self._tell()
                return False
            displaced, timer = self._waiting.popitem(last=False)
            timer.cancel()
            self._open.discard(displaced)
            displaced.abort()
            self._displaced += 1
            self._tell()
        self._open.add(transport)
        self._wait_for_head(transport)
        return True

    def closed(self, transport):
        self._open.discard(transport)
        timer = self._waiting.pop(transport, None)
        if timer is not None:
            timer.cancel()

    # ---- from the requests ----

    def request_began(self, transport):
        timer = self._waiting.pop(transport, None)
        if timer is not None:
            timer.cancel()

    def request_ended(self, transport):
        if transport in self._open and not transport.is_closing():
            self._wait_for_head(transport)

    # ----

    def _wait_for_head(self, transport):
        self._waiting[transport] = self._loop.call_later(HEAD_SECONDS, self._too_slow, transport)

    def _too_slow(self, transport):
        self._waiting.pop(transport, None)
        self._open.discard(transport)
        transport.abort()

    def _tell(self):
        """One line now, then at most one every SAY_EVERY_SECONDS with what came meanwhile."""
        if self._report is not None:
            return
        now = time.monotonic()
        if self._said_at is None or now - self._said_at >= SAY_EVERY_SECONDS:
            self._say_now()
        else:
            self._report = self._loop.call_later(SAY_EVERY_SECONDS - (now - self._said_at), self._say_now)

    def _say_now(self):
        self._report = None
        if not (self._refused or self._displaced):
            return
        self._say("%s: at its limit of %d connections: %d new ones refused and %d idle ones closed since the "
                  "last such line" % (self._program, self.limit, self._refused, self._displaced))
        self._refused = self._displaced = 0
        self._said_at = time.monotonic()


class _Counted(asyncio.Protocol):
    """A connection's protocol (aiohttp's request handler), counted in and out."""

    def __init__(self, connections, inner):
        self._connections = connections
        self._inner = inner
        self._transport = None
        self._let_in = False

    def connection_made(self, transport):
        self._transport = transport
        self._let_in = self._connections.opened(transport)
        if self._let_in:
            self._inner.connection_made(transport)
        else:
            transport.abort()

    def connection_lost(self, error):
        self._connections.closed(self._transport)
        if self._let_in:
            self._inner.connection_lost(error)

    def data_received(self, data):
        if self._let_in:
            self._inner.data_received(data)

    def eof_received(self):
        return self._inner.eof_received() if self._let_in else None

    def pause_writing(self):
        if self._let_in:
            self._inner.pause_writing()

    def resume_writing(self):
        if self._let_in:
            self._inner.resume_writing()


class QuietErrors(logging.Handler):
    """Unexpected errors of the event loop (as its exception handler) and of the server (as the
    handler of aiohttp's logs) in one line each, and at most one line every SAY_EVERY_SECONDS
    when they repeat: never a traceback each."""

    def __init__(self, program):
        super().__init__(logging.WARNING)
        self._program = program
        self._said_at = None
        self._unsaid = 0

    def install(self, loop):
        loop.set_exception_handler(self)
        server_log = logging.getLogger("aiohttp")
        server_log.addHandler(self)
        server_log.propagate = False

    def __call__(self, loop, context):
        self._say(context.get("message", "an error"), context.get("exception"))

    def emit(self, record):
        self._say(record.getMessage(), record.exc_info[1] if record.exc_info else None)

    def _say(self, text, error):
        if error is not None:
            text = "%s: %s" % (text, "%s: %s" % (type(error).__name__, error) if str(error) else type(error).__name__)
        now = time.monotonic()
        if self._said_at is not None and now - self._said_at < SAY_EVERY_SECONDS:
            self._unsaid += 1
            return
        more = " (and %d more since the last such line)" % self._unsaid if self._unsaid else ""
        print("%s: %s%s" % (self._program, text, more), file=sys.stderr, flush=True)
        self._said_at = now
        self._unsaid = 0
