"""The view's web side: the page's files, its JSON interface and the stream of samples. The files
(which hold no secret) are served to anyone who asks by the view's own address; the interface
and the stream only with the view's token, and, where a request could come from another site,
from the view's own origin."""

import asyncio
import hmac
import ipaddress
import json
import math
import os
import socket
import time

from aiohttp import web, WSMsgType

from .recording_file import FileProblem

PAGE_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
UPLOT_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uplot")
# The only files served: nothing else of the disk is reachable, whatever the path asked for.
FILES = {
    "/": (PAGE_FOLDER, "index.html", "text/html"),
    "/view.js": (PAGE_FOLDER, "view.js", "text/javascript"),
    "/view.css": (PAGE_FOLDER, "view.css", "text/css"),
    "/uplot/uPlot.iife.min.js": (UPLOT_FOLDER, "uPlot.iife.min.js", "text/javascript"),
    "/uplot/uPlot.min.css": (UPLOT_FOLDER, "uPlot.min.css", "text/css"),
}
# A client this many batches behind (some 2 s) loses the oldest; it is told how many samples.
BACKLOG_BATCHES = 40
# The page's stream offers this subprotocol and, beside it, "token.<the token>": a browser cannot
# set a header on a WebSocket, and the token stays out of the stream's address.
STREAM_PROTOCOL = "kodrun_voka_view"
STREAM_TOKEN_PREFIX = "token."
# On every answer: never framed (a click through an invisible frame could switch a relay), only
# the view's own files run, nothing sniffed, no address (nor token) handed on as a referrer.
SAFETY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                               "form-action 'none'; object-src 'none'",
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
}


def is_own_address(host):
    """Whether `host` (an IP address) is one of this machine's: one can bind to it."""
    try:
        address = ipaddress.ip_address(host.strip("[]"))
    except ValueError:
        return False
    family = socket.AF_INET6 if address.version == 6 else socket.AF_INET
    try:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.bind((str(address), 0))
        return True
    except OSError:
        return False


class Client:
    """One page's stream: a bounded backlog, so that a slow reader costs nobody else anything."""

    def __init__(self):
        self.queue = asyncio.Queue(BACKLOG_BATCHES)
        self.dropped = 0

    def offer(self, message, samples):
        if self.queue.full():
            _, lost = self.queue.get_nowait()
            self.dropped += lost
        self.queue.put_nowait((message, samples))


class Hub:
    """Hands each batch to every client, in the event loop's thread."""

    def __init__(self):
        self.clients = set()

    def publish(self, message, samples):
        for client in list(self.clients):
            client.offer(message, samples)


class View:
    """The application: `sampler` does the box's work; `port` is where it listens (the port the
    system gave, once listening); `hosts` are the names (and bracketed IPv6 addresses) by which a
    request's Host may name the view, and with `any_own_address` any of the machine's addresses
    too; `connections` is told when each request begins and ends."""

    def __init__(self, sampler, token, port, hosts, any_own_address=False, connections=None):
        self.sampler = sampler
        self.token = token
        self.port = port
        self.hosts = set(hosts)
        self.any_own_address = any_own_address
        self.connections = connections
        self.hub = Hub()
        self.loop = None

    # ---- who may ----

    def _host_allowed(self, request):
        host = request.headers.get("Host", "")
        name, _, port = host.rpartition(":") if not host.endswith("]") else (host, "", "")
        if port != str(self.port):
            return False
        return name in self.hosts or (self.any_own_address and is_own_address(name))

    def _token_given(self, request, upgrade):
        scheme, _, given = request.headers.get("Authorization", "").partition(" ")
        if scheme.lower() != "bearer":
            given = ""
            if upgrade:
                offered = [protocol.strip() for protocol in request.headers.get("Sec-WebSocket-Protocol", "").split(",")]
                given = next((protocol[len(STREAM_TOKEN_PREFIX):] for protocol in offered
                              if protocol.startswith(STREAM_TOKEN_PREFIX)), "")
        # Whatever bytes came: a header that is not UTF-8 is a wrong token, not a failure.
        return hmac.compare_digest(given.strip().encode("utf-8", "surrogatepass"), self.token.encode())

    def _origin_allowed(self, request):
        origin = request.headers.get("Origin")
        return origin is None or origin == "http://" + request.headers.get("Host", "")

    @web.middleware
    async def guard(self, request, handler):
        if self.connections is not None:
            self.connections.request_began(request.transport)
        try:
            refusal = self._refusal(request)
            return refusal if refusal is not None else await handler(request)
        finally:
            if self.connections is not None:
                self.connections.request_ended(request.transport)

    def _refusal(self, request):
        """The answer that refuses the request, or None."""
        if not self._host_allowed(request):
            return refuse(403, "not the view's address: %s" % request.headers.get("Host", ""))
        if not request.path.startswith("/api/"):
            return None
        upgrade = request.headers.get("Upgrade", "").lower() == "websocket"
        if not self._token_given(request, upgrade):
            return refuse(401, "the view's token is needed", {"WWW-Authenticate": 'Bearer realm="kodrun_voka_view"'})
        if (request.method == "POST" or upgrade) and not self._origin_allowed(request):
            return refuse(403, "not the view's own page: %s" % request.headers.get("Origin"))
        if request.method == "POST":
            if request.content_type != "application/json":
                return refuse(415, "a request's body is JSON (Content-Type: application/json)")
            if (request.charset or "utf-8").lower() not in ("utf-8", "utf8"):
                return refuse(415, "a request's JSON is UTF-8, not %s" % request.charset)
        return None

    @staticmethod
    async def _safety_headers(request, response):
        response.headers.update(SAFETY_HEADERS)
        if request.path.startswith("/api/"):
            response.headers["Cache-Control"] = "no-store"

    # ---- what it serves ----

    async def file(self, request):
        folder, name, kind = FILES[request.path]
        with open(os.path.join(folder, name), "rb") as source:
            body = source.read()
        return web.Response(body=body, content_type=kind, headers={"Cache-Control": "no-store"})

    async def state(self, request):
        return web.json_response(self.sampler.state())

    async def _sampler_does(self, work):
        try:
            return await asyncio.wrap_future(self.sampler.ask(work))
        except ValueError as error:
            raise bad(str(error))
        except FileProblem as problem:
            # The request was good; the file could not be had.
            raise web.HTTPServiceUnavailable(text=json.dumps({"error": str(problem)}), content_type="application/json")

    @staticmethod
    async def _body(request, fields):
        """The JSON object of a POST, each of `fields` (name: a check) present and good."""
        try:
            body = json.loads((await request.read()).decode("utf-8"))
        except (ValueError, RecursionError):
            # Not UTF-8, not JSON, or nested deeper than the parser goes.
            body = None
        if not isinstance(body, dict):
            raise bad("not a JSON object")
        unknown = sorted(set(body) - set(fields))
        if unknown:
            raise bad("unknown field: %s" % unknown[0])
        for name, check in fields.items():
            if name not in body:
                raise bad("missing field: %s" % name)
            problem = check(body[name])
            if problem:
                raise bad("%s: %s" % (name, problem))
        return body

    async def relays(self, request):
        body = await self._body(request, {"mask": whole_number(0, 15)})
        mask = await self._sampler_does(lambda sampler: sampler.set_relays(body["mask"]))
        return web.json_response({"relays": mask})

    async def record(self, request):
        body = await self._body(request, {"action": one_of("start", "stop")})
        if body["action"] == "start":
            recording = await self._sampler_does(lambda sampler: sampler.start_recording())
        else:
            recording = await self._sampler_does(lambda sampler: sampler.stop_recording())
        return web.json_response({"recording": recording})

    async def calibration(self, request):
        return web.json_response(self.sampler.calibration_tables())

    async def trigger(self, request):
        calibration = self.sampler.calibration
        # On an input a calibration gives a unit, the level is any number in it; else a count.
        level = whole_number(0, 1023)
        if calibration is not None and any(unit is not None for unit in calibration.units):
            level = number
        body = await self._body(request, {"input": whole_number(0, 1), "level": level,
                                          "rising": boolean, "pretrigger": seconds})
        if calibration is not None and calibration.units[body["input"]] is None:
            problem = whole_number(0, 1023)(body["level"])
            if problem:
                raise bad("level: %s" % problem)
        body["pretrigger"] = float(body["pretrigger"])
        armed = await self._sampler_does(lambda sampler: sampler.arm_trigger(body))
        return web.json_response({"trigger": armed})

    async def stream(self, request):
        socket_response = web.WebSocketResponse(heartbeat=10, protocols=(STREAM_PROTOCOL,))
        await socket_response.prepare(request)
        client = Client()
        self.hub.clients.add(client)
        try:
            sending = asyncio.ensure_future(self._send(client, socket_response))
            async for message in socket_response:
                if message.type == WSMsgType.ERROR:
                    break
            sending.cancel()
        finally:
            self.hub.clients.discard(client)
        return socket_response

    @staticmethod
    async def _send(client, socket_response):
        while True:
            message, _ = await client.queue.get()
            if client.dropped:
                message = '{"gap": %d, %s' % (client.dropped, message[1:])
                client.dropped = 0
            await socket_response.send_str(message)

    # ---- from the sampling thread ----

    def publish_batch(self, batch):
        """Called in the sampling thread: the batch is written out and sent from the event loop,
        so that the sampling thread goes back to its slots at once."""
        self.loop.call_soon_threadsafe(self._send_batch, batch)

    def _send_batch(self, batch):
        if not self.hub.clients:
            return
        message = json.dumps({"time": [round(t, 6) for t in batch.time.tolist()], "input0": batch.input0.tolist(),
                              "input1": batch.input1.tolist(), "sent": time.time()})
        self.hub.publish(message, len(batch.time))

    def publish_capture(self, capture):
        message = json.dumps({"capture": dict(capture, time=[round(t, 6) for t in capture["time"]])})
        self.loop.call_soon_threadsafe(self.hub.publish, message, 0)

    def application(self):
        app = web.Application(middlewares=[self.guard])
        app.on_response_prepare.append(self._safety_headers)
        for path in FILES:
            app.router.add_get(path, self.file)
        app.router.add_get("/api/state", self.state)
        app.router.add_get("/api/calibration", self.calibration)
        app.router.add_get("/api/stream", self.stream)
        app.router.add_post("/api/relays", self.relays)
        app.router.add_post("/api/record", self.record)
        app.router.add_post("/api/trigger", self.trigger)
        return app


def bad(why):
    return web.HTTPBadRequest(text=json.dumps({"error": why}), content_type="application/json")


def refuse(status, why, headers=None):
    return web.json_response({"error": why}, status=status, headers=headers)


def whole_number(low, high):
    def check(value):
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            return "a whole number from %d to %d" % (low, high)
        return None
    return check


def one_of(*values):
    def check(value):
        return None if value in values else "one of %s" % ", ".join(values)
    return check


def number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return "a number"
    return None


def boolean(value):
    return None if isinstance(value, bool) else "true or false"


def seconds(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 3600:
        return "seconds from 0 to 3600"
    return None
