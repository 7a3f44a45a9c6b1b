"""The view's web side: the page's files, its JSON interface and the stream of samples, each
request let in only with the view's token, for the view's own address and, where it could come
from another site, from the view's own origin."""

import asyncio
import hmac
import ipaddress
import json
import os
import socket
import time

from aiohttp import web, WSMsgType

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
TOKEN_NEEDED_PAGE = ("<!doctype html><meta charset=utf-8><title>kodrun_voka_view</title>"
                     "<p>A token is needed: open the address kodrun_voka_view printed when it started.</p>")


def cookie_name(port):
    return "kodrun_voka_view_%d" % port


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
    """The application: `sampler` does the box's work; `host` and `port` are where it listens
    (the port the system gave, once listening); `allowed_hosts` are further names for Host."""

    def __init__(self, sampler, token, host, port, allowed_hosts=()):
        self.sampler = sampler
        self.token = token
        self.host = host
        self.port = port
        self.allowed_hosts = set(allowed_hosts)
        self.hub = Hub()
        self.loop = None

    # ---- who may ----

    def _host_allowed(self, request):
        host = request.headers.get("Host", "")
        name, _, port = host.rpartition(":") if not host.endswith("]") else (host, "", "")
        if port != str(self.port):
            return False
        if self.host not in ("0.0.0.0", "::"):
            return name in (self.host, "localhost") or (name == "[%s]" % self.host)
        return name in self.allowed_hosts or name == "localhost" or is_own_address(name)

    def _token_given(self, request):
        given = request.query.get("token") or request.cookies.get(cookie_name(self.port), "")
        authorization = request.headers.get("Authorization", "")
        if authorization.startswith("Bearer "):
            given = authorization[len("Bearer "):]
        return hmac.compare_digest(given.encode(), self.token.encode())

    def _origin_allowed(self, request):
        origin = request.headers.get("Origin")
        return origin is None or origin == "http://" + request.headers.get("Host", "")

    @web.middleware
    async def guard(self, request, handler):
        api = request.path.startswith("/api/")
        if not self._host_allowed(request):
            return self._refuse(api, "not the view's address: %s" % request.headers.get("Host", ""))
        if not self._token_given(request):
            return self._refuse(api, "a token is needed")
        upgrade = request.headers.get("Upgrade", "").lower() == "websocket"
        if (request.method == "POST" or upgrade) and not self._origin_allowed(request):
            return self._refuse(api, "not the view's own page: %s" % request.headers.get("Origin"))
        if request.method == "POST" and request.content_type != "application/json":
            return self._refuse(api, "a request's body is JSON (Content-Type: application/json)")
        response = await handler(request)
        if "token" in request.query and not isinstance(response, web.WebSocketResponse):
            response.set_cookie(cookie_name(self.port), self.token, httponly=True, samesite="Strict", path="/")
        return response

    @staticmethod
    def _refuse(api, why):
        if api:
            return web.json_response({"error": why}, status=403)
        return web.Response(text=TOKEN_NEEDED_PAGE, content_type="text/html", status=403)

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
            raise web.HTTPBadRequest(text=json.dumps({"error": str(error)}), content_type="application/json")

    @staticmethod
    async def _body(request, fields):
        """The JSON object of a POST, each of `fields` (name: a check) present and good."""
        try:
            body = await request.json()
        except ValueError:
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

    async def trigger(self, request):
        body = await self._body(request, {"input": whole_number(0, 1), "level": whole_number(0, 1023),
                                          "rising": boolean, "pretrigger": seconds})
        body["pretrigger"] = float(body["pretrigger"])
        armed = await self._sampler_does(lambda sampler: sampler.arm_trigger(body))
        return web.json_response({"trigger": armed})

    async def stream(self, request):
        socket_response = web.WebSocketResponse(heartbeat=10)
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
        for path in FILES:
            app.router.add_get(path, self.file)
        app.router.add_get("/api/state", self.state)
        app.router.add_get("/api/stream", self.stream)
        app.router.add_post("/api/relays", self.relays)
        app.router.add_post("/api/record", self.record)
        app.router.add_post("/api/trigger", self.trigger)
        return app


def bad(why):
    return web.HTTPBadRequest(text=json.dumps({"error": why}), content_type="application/json")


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


def boolean(value):
    return None if isinstance(value, bool) else "true or false"


def seconds(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 3600:
        return "seconds from 0 to 3600"
    return None
