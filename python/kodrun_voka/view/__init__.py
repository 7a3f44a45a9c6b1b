"""kodrun_voka_view: the box live in a browser; see kodrun_voka_view(1).

    kodrun_voka_view [--port PORT] [--rate HZ] [--window SECONDS] [--listen HOST:PORT]
                     [--record-dir DIR] [--allow-host NAME]... [--calibration FILE] [--counts]
                     [--metadata]

Prints the address to open, with a fresh token, on its first line, and serves until SIGINT or
SIGTERM; a recording in progress is then completed and closed.
"""

import argparse
import asyncio
import errno
import ipaddress
import os
import secrets
import signal
import stat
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


def _port_name(text):
    """A name voka_open(3) takes, by the library's own rule: a wrong one is a bad command line, in
    kodrun_voka_record's words, not a problem found while serving."""
    from kodrun_voka import VOKA_OK, _advice, _lib
    if _lib().voka_check_port(os.fsencode(text)) != VOKA_OK:
        raise CommandLineError("--port: %s: '%s'" % (_advice(), text))
    return text


def _check_record_dir(folder):
    """A folder the view can write into; answers a warning where others may write into it too."""
    if not os.path.exists(folder):
        raise CommandLineError("--record-dir: no such folder: '%s'" % folder)
    if not os.path.isdir(folder):
        raise CommandLineError("--record-dir: not a folder: '%s'" % folder)
    if not os.access(folder, os.W_OK | os.X_OK):
        raise CommandLineError("--record-dir: cannot write into it: '%s'" % folder)
    if os.stat(folder).st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return ("warning: others may write into --record-dir '%s': they may fill it or take the names "
                "of the files to come (the view then takes the next free name; it never writes through a link "
                "or over a file)" % folder)
    return None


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
    parser.add_argument("--calibration", metavar="FILE",
                        help="the inputs in the units of this calibration file (kodrun_voka_calibration(5))")
    parser.add_argument("--counts", action="store_true",
                        help="with --calibration, the page shows counts (the state has both)")
    parser.add_argument("--metadata", action="store_true",
                        help="recordings and captures start with # lines saying what they are")
    options = parser.parse_args(arguments)
    if options.counts and options.calibration is None:
        raise CommandLineError("--counts needs --calibration")
    # Read before anything is served, as the recorder reads it: a malformed file is a bad command line.
    options.loaded_calibration = _calibration(options.calibration) if options.calibration is not None else None
    if options.rate > HIGHEST_RATE:
        raise CommandLineError("argument --rate: above %g samples a second: %g" % (HIGHEST_RATE, options.rate))
    _port_name(options.port)
    options.record_dir_warning = _check_record_dir(options.record_dir)
    return options


def _calibration(path):
    import kodrun_voka
    try:
        return kodrun_voka.Calibration(path)
    except kodrun_voka.VokaArgumentError as error:
        raise CommandLineError("--calibration: %s" % error.advice)


def _shown_address(bound):
    """(address, port) to print among those bound: a loopback one where there is one, that of the
    same family for an address that stands for all of them."""
    for address, port in bound:
        if address.is_loopback:
            return address, port
    for address, port in bound:
        if address.is_unspecified:
            return ipaddress.ip_address("127.0.0.1" if address.version == 4 else "::1"), port
    return bound[0]


def _url_host(address):
    return "[%s]" % address if address.version == 6 else str(address)


def _bound_addresses(server):
    """(address, port) of each listening socket."""
    return [(ipaddress.ip_address(socket.getsockname()[0].split("%")[0]), socket.getsockname()[1])
            for socket in server.sockets]


async def _serve(options, token):
    # Imported here: --help and a bad command line need neither the server nor the library.
    from aiohttp import web
    from .connections import BACKLOG, Connections, QuietErrors, TooFewDescriptors, connection_limit
    from .sampler import Sampler
    from .server import View

    loop = asyncio.get_running_loop()
    QuietErrors(PROGRAM).install(loop)
    host, port = options.listen
    try:
        connections = Connections(loop, connection_limit(), say, PROGRAM)
    except TooFewDescriptors as error:
        raise CannotServe(str(error))
    view = View(None, token, port, (), connections=connections)
    view.loop = loop
    sampler = Sampler(options.port, options.rate, os.path.abspath(options.record_dir), view.publish_batch,
                      view.publish_capture, options.window, calibration=options.loaded_calibration,
                      show_counts=options.counts, metadata=options.metadata)
    view.sampler = sampler
    runner = web.AppRunner(view.application(), access_log=None, handle_signals=False)
    await runner.setup()
    try:
        server = await loop.create_server(connections.protocol_factory(runner.server), host, port, backlog=BACKLOG)
    except OSError as error:
        await runner.cleanup()
        if error.errno == errno.EADDRINUSE:
            raise CannotServe("--listen %s:%d: the address is in use (another view? another --listen port)"
                              % (host, port))
        raise CannotServe("--listen %s:%d: %s" % (host, port, error.strerror or error))
    bound = _bound_addresses(server)
    shown, view.port = _shown_address(bound)
    # The names a request's Host may give: the address printed, what --listen and --allow-host
    # named, every address bound, localhost, and any of the machine's own addresses where the
    # view listens on all of them.
    view.hosts = ({_url_host(shown), "localhost", host, "[%s]" % host} | {_url_host(address) for address, _ in bound}
                  | set(options.allow_host))
    view.any_own_address = any(address.is_unspecified for address, _ in bound)
    print("http://%s:%d/?token=%s" % (_url_host(shown), view.port, token), flush=True)
    if options.record_dir_warning:
        say("%s: %s" % (PROGRAM, options.record_dir_warning))
    for address, _ in bound:
        if not address.is_loopback:
            say("%s: warning: listening on %s, beyond this machine: anyone who has the address and the token can "
                "switch the relays, and the token crosses the network in clear text" % (PROGRAM, address))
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
        server.close()
        await runner.cleanup()


def say(line):
    print(line, file=sys.stderr, flush=True)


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
