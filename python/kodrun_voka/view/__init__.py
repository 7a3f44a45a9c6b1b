"""kodrun_voka_view: the box live in a browser; see kodrun_voka_view(1).

    kodrun_voka_view [--port PORT] [--rate HZ] [--window SECONDS] [--listen HOST:PORT]
                     [--record-dir DIR] [--allow-host NAME]...

Prints the address to open, with a fresh token, on its first line, and serves until SIGINT or
SIGTERM; a recording in progress is then completed and closed.
"""

import argparse
import asyncio
import errno
import os
import secrets
import signal
import sys

PROGRAM = "kodrun_voka_view"
HIGHEST_RATE = 10000.0


class CommandLineError(Exception):
    pass


class CannotServe(Exception):
    """The address cannot be had: said in a line, status 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise CommandLineError(message)


def _positive(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text)
    if not 0 < value < float("inf"):
        raise argparse.ArgumentTypeError("not above 0: %r" % text)
    return value


def _address(text):
    host, separator, port = text.rpartition(":")
    if not separator or not host or not port.isdigit() or int(port) > 65535:
        raise argparse.ArgumentTypeError("not HOST:PORT: %r" % text)
    return host.strip("[]"), int(port)


def parse(arguments):
    parser = _Parser(prog=PROGRAM, description="The VOKA box live in a browser.")
    parser.add_argument("--port", default="1", help="the box's port, as kodrun_voka_record takes it (default 1)")
    parser.add_argument("--rate", type=_positive, default=200.0, help="samples a second (default 200)")
    parser.add_argument("--window", type=_positive, default=10.0, help="seconds shown (default 10)")
    parser.add_argument("--listen", type=_address, default=("127.0.0.1", 8040),
                        help="HOST:PORT to serve on (default 127.0.0.1:8040; port 0: any free one)")
    parser.add_argument("--record-dir", default=".", help="where recordings and captures go (default .)")
    parser.add_argument("--allow-host", action="append", default=[],
                        help="a further name by which the view may be reached (with --listen 0.0.0.0)")
    options = parser.parse_args(arguments)
    if options.rate > HIGHEST_RATE:
        raise CommandLineError("argument --rate: above %g samples a second: %g" % (HIGHEST_RATE, options.rate))
    if not os.path.isdir(options.record_dir):
        raise CommandLineError("argument --record-dir: not a folder: %r" % options.record_dir)
    return options


async def _serve(options, token):
    # Imported here: --help and a bad command line need neither the server nor the library.
    from aiohttp import web
    from .sampler import Sampler
    from .server import View

    loop = asyncio.get_running_loop()
    host, port = options.listen
    view = View(None, token, host, port, options.allow_host)
    view.loop = loop
    sampler = Sampler(options.port, options.rate, os.path.abspath(options.record_dir), view.publish_batch,
                      view.publish_capture, options.window)
    view.sampler = sampler
    runner = web.AppRunner(view.application(), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, host, port)
    try:
        await site.start()
    except OSError as error:
        await runner.cleanup()
        if error.errno == errno.EADDRINUSE:
            raise CannotServe("--listen %s:%d: the address is in use (another view? another --listen port)"
                              % (host, port))
        raise CannotServe("--listen %s:%d: %s" % (host, port, error.strerror or error))
    view.port = site._server.sockets[0].getsockname()[1]
    shown_host = "localhost" if host in ("0.0.0.0", "::") else host
    if ":" in shown_host:
        shown_host = "[%s]" % shown_host
    print("http://%s:%d/?token=%s" % (shown_host, view.port, token), flush=True)
    if host in ("0.0.0.0", "::"):
        print("%s: warning: listening on every address: anyone who has the address and the token can switch "
              "the relays" % PROGRAM, file=sys.stderr, flush=True)
    # The sampling thread takes the interpreter back within half a millisecond of a sample, not
    # the default 5 ms: at 1,000 samples a second the server's work would otherwise cost slots.
    sys.setswitchinterval(0.0005)
    stopped = asyncio.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(number, stopped.set)
    sampler.start()
    try:
        await stopped.wait()
    finally:
        sampler.stop()
        await loop.run_in_executor(None, sampler.join)
        await runner.cleanup()


def main(arguments=None):
    try:
        options = parse(sys.argv[1:] if arguments is None else arguments)
        asyncio.run(_serve(options, secrets.token_urlsafe(24)))
    except CommandLineError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 2
    except CannotServe as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    return 0
