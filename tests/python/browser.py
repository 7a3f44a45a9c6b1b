"""Debian's Chromium, headless, driven over its DevTools protocol with aiohttp's WebSocket client
(nothing else to install, no browser downloaded). The protocol runs on an event loop of its own
thread, so that the tests call plain methods and several tabs can take events at once.

    with Browser(tmp_path) as browser:
        page = browser.new_page()
        page.navigate(url)
        page.wait_for("document.title !== ''")
"""

import asyncio
import base64
import itertools
import json
import os
import subprocess
import threading
import time

import aiohttp

CHROMIUM = "/usr/bin/chromium"


class BrowserError(Exception):
    pass


class _Connection:
    """One DevTools WebSocket: commands answered by id, events kept for waiting."""

    def __init__(self, loop, session, url):
        self._loop = loop
        self._session = session
        self._url = url
        self._ids = itertools.count(1)
        self._answers = {}
        self._events = []
        self._event_arrived = None
        self._socket = None
        self._reader = None

    async def open(self):
        self._event_arrived = asyncio.Condition()
        self._socket = await self._session.ws_connect(self._url, max_msg_size=0, heartbeat=None)
        self._reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for message in self._socket:
            if message.type != aiohttp.WSMsgType.TEXT:
                break
            data = json.loads(message.data)
            if "id" in data:
                future = self._answers.pop(data["id"], None)
                if future is not None and not future.done():
                    future.set_result(data)
            else:
                async with self._event_arrived:
                    self._events.append(data)
                    self._event_arrived.notify_all()
        for future in self._answers.values():
            if not future.done():
                future.set_exception(BrowserError("the DevTools connection closed"))

    async def send(self, method, **params):
        number = next(self._ids)
        future = self._loop.create_future()
        self._answers[number] = future
        await self._socket.send_str(json.dumps({"id": number, "method": method, "params": params}))
        answer = await future
        if "error" in answer:
            raise BrowserError("%s: %s" % (method, answer["error"].get("message")))
        return answer.get("result", {})

    def events_of(self, method):
        return [event.get("params", {}) for event in self._events if event.get("method") == method]

    def forget_events(self, method):
        self._events = [event for event in self._events if event.get("method") != method]

    async def event(self, method):
        async with self._event_arrived:
            while True:
                for index, event in enumerate(self._events):
                    if event.get("method") == method:
                        del self._events[index]
                        return event.get("params", {})
                await self._event_arrived.wait()

    async def close(self):
        if self._socket is not None:
            await self._socket.close()
        if self._reader is not None:
            await asyncio.wait([self._reader], timeout=5)


class Page:
    """A tab. Each method waits at most `timeout` seconds (a default for the whole page)."""

    def __init__(self, browser, target_id, connection):
        self._browser = browser
        self.target_id = target_id
        self._connection = connection

    def _run(self, coroutine, timeout):
        return self._browser._run(coroutine, timeout)

    def send(self, method, timeout=30, **params):
        return self._run(self._connection.send(method, **params), timeout)

    def navigate(self, url, timeout=30):
        """Opens url and waits for its load event (its scripts have run)."""
        async def go():
            self._connection.forget_events("Page.loadEventFired")
            result = await self._connection.send("Page.navigate", url=url)
            if result.get("errorText"):
                raise BrowserError("navigating to %s: %s" % (url, result["errorText"]))
            await self._connection.event("Page.loadEventFired")
        self._run(go(), timeout)

    def events(self, method):
        """The parameters of each event of `method` the tab sent so far (its domain enabled)."""
        async def read():
            return self._connection.events_of(method)
        return self._run(read(), 30)

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression (a promise awaited), as JSON makes it."""
        result = self.send("Runtime.evaluate", timeout=timeout, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            description = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError("%s raised %s" % (expression, description))
        return result["result"].get("value")

    def click(self, selector, timeout=30):
        """A click of the mouse at the middle of the element, as a person makes it: whatever lies on
        top there gets it, and a disabled button none."""
        box = self.evaluate("""(() => {
            const element = document.querySelector(%s);
            if (!element) return null;
            element.scrollIntoView({block: "center"});
            const r = element.getBoundingClientRect();
            return {x: r.left + r.width / 2, y: r.top + r.height / 2};
        })()""" % json.dumps(selector), timeout)
        if box is None:
            raise BrowserError("no element %s to click" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", timeout=timeout, type=kind, x=box["x"], y=box["y"],
                      button="left", clickCount=1)

    def wait_for(self, condition, timeout=30, every=0.05):
        """Waits until the expression is truthy; answers its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(condition, timeout)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError("%s still %r after %g s" % (condition, value, timeout))
            time.sleep(every)

    def screenshot(self, path, timeout=30):
        result = self.send("Page.captureScreenshot", timeout=timeout, format="png")
        with open(path, "wb") as file:
            file.write(base64.b64decode(result["data"]))

    def close(self):
        self._browser._close_page(self)


class Browser:
    """A headless Chromium with a profile in `directory`, stopped (its process group killed) on
    close. `width` × `height`: each page's viewport."""

    def __init__(self, directory, width=1200, height=700):
        self._directory = os.fspath(directory)
        self._width = width
        self._height = height
        self._process = None
        self._loop = None
        self._thread = None
        self._session = None
        self._connection = None
        self._pages = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exception):
        self.close()

    def _run(self, coroutine, timeout):
        future = asyncio.run_coroutine_threadsafe(asyncio.wait_for(coroutine, timeout), self._loop)
        try:
            return future.result(timeout + 5)
        except asyncio.TimeoutError:
            raise TimeoutError("the browser did not answer within %g s" % timeout) from None

    def start(self, timeout=60):
        profile = os.path.join(self._directory, "profile")
        os.makedirs(profile, exist_ok=True)
        arguments = [CHROMIUM, "--headless=new", "--disable-gpu", "--user-data-dir=" + profile,
                     "--remote-debugging-port=0", "--no-first-run", "--no-default-browser-check",
                     "--disable-background-networking", "--disable-component-update",
                     # Every tab draws and runs its timers as a visible one would.
                     "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                     "--disable-backgrounding-occluded-windows",
                     "--window-size=%d,%d" % (self._width, self._height), "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")
        port_file = os.path.join(profile, "DevToolsActivePort")
        # One left by an earlier browser of this profile names a port nobody listens on.
        if os.path.exists(port_file):
            os.remove(port_file)
        self._log = open(os.path.join(self._directory, "chromium.log"), "wb")
        self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + timeout
        lines = []
        while len(lines) < 2:
            if self._process.poll() is not None:
                raise BrowserError("chromium stopped with status %d: see %s" % (self._process.returncode, self._log.name))
            if time.monotonic() > deadline:
                raise BrowserError("chromium wrote no DevToolsActivePort within %g s" % timeout)
            time.sleep(0.05)
            if os.path.exists(port_file):
                with open(port_file) as file:
                    lines = file.read().split()
        self._port = int(lines[0])
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

        async def connect():
            self._session = aiohttp.ClientSession()
            self._connection = _Connection(self._loop, self._session, "ws://127.0.0.1:%d%s" % (self._port, lines[1]))
            await self._connection.open()
        self._run(connect(), timeout)

    def new_page(self, timeout=30):
        async def open_page():
            target = await self._connection.send("Target.createTarget", url="about:blank")
            connection = _Connection(self._loop, self._session,
                                     "ws://127.0.0.1:%d/devtools/page/%s" % (self._port, target["targetId"]))
            await connection.open()
            await connection.send("Page.enable")
            await connection.send("Emulation.setDeviceMetricsOverride", width=self._width, height=self._height,
                                  deviceScaleFactor=1, mobile=False)
            return target["targetId"], connection
        target_id, connection = self._run(open_page(), timeout)
        page = Page(self, target_id, connection)
        self._pages.append(page)
        return page

    def _close_page(self, page, timeout=10):
        if page not in self._pages:
            return
        self._pages.remove(page)

        async def close():
            await page._connection.close()
            await self._connection.send("Target.closeTarget", targetId=page.target_id)
        self._run(close(), timeout)

    def close(self):
        try:
            if self._loop is not None:
                for page in list(self._pages):
                    try:
                        self._close_page(page)
                    except Exception:
                        pass

                async def disconnect():
                    if self._connection is not None:
                        await self._connection.close()
                    if self._session is not None:
                        await self._session.close()
                try:
                    self._run(disconnect(), 10)
                except Exception:
                    pass
                self._loop.call_soon_threadsafe(self._loop.stop)
                self._thread.join(10)
                self._loop.close()
        finally:
            if self._process is not None and self._process.poll() is None:
                # Its renderers and helpers are in its process group.
                os.killpg(self._process.pid, 9)
                self._process.wait(30)
            if self._process is not None:
                self._log.close()
