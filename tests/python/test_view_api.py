"""kodrun_voka_view run as a user runs it, on the simulated box: its interface, its stream, who
may use it, and how it shares the port and stops."""

import asyncio
import fcntl
import http.client
import ipaddress
import json
import math
import os
import resource
import signal
import socket
import subprocess
import time
import urllib.parse

import aiohttp
import pytest

from kodrun_voka import plot


def state_of(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines())


class RunningView:
    """A view started on a state file; its address, token and output."""

    def __init__(self, tmp_path, state_text, *options, listen="127.0.0.1:0", folder=None, open_files=None):
        self.state = tmp_path / "box"
        if state_text is not None:
            self.state.write_text(state_text)
        self.folder = folder or tmp_path / "records"
        self.folder.mkdir(exist_ok=True)
        limit = None if open_files is None else (
            lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files)))
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % self.state, "--listen", listen,
             "--record-dir", str(self.folder)] + list(options),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=limit)
        line = self.process.stdout.readline().strip()
        assert line.startswith("http://"), line + self.process.stderr.read()
        address = urllib.parse.urlsplit(line)
        self.host = address.netloc
        self.address = address.hostname
        self.port = address.port
        self.token = urllib.parse.parse_qs(address.query)["token"][0]

    def answer(self, method, path, body=None, token=True, headers=None):
        """The response to one request, its body read (response.data)."""
        connection = http.client.HTTPConnection(self.address, self.port, timeout=10)
        sent = {"Host": self.host}
        if token:
            sent["Authorization"] = "Bearer " + self.token
        if body is not None:
            sent["Content-Type"] = "application/json"
            body = body if isinstance(body, (str, bytes)) else json.dumps(body)
        sent.update(headers or {})
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        response.data = response.read()
        connection.close()
        return response

    def request(self, method, path, body=None, token=True, headers=None):
        """(status, the body as JSON where it is JSON, else text) of one request."""
        response = self.answer(method, path, body, token, headers)
        try:
            return response.status, json.loads(response.data)
        except ValueError:
            return response.status, response.data.decode()

    def state_now(self):
        status, state = self.request("GET", "/api/state")
        assert status == 200, state
        return state

    def wait_for(self, condition, seconds=10.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("not within %g s" % seconds)

    def stop(self):
        if self.process.stderr.closed:
            return self.process.returncode
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


@pytest.fixture
def view(tmp_path):
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 2\ninput1=300\n", "--rate", "200")
    yield running
    running.stop()
    assert "Traceback" not in running.errors, running.errors


def stream_messages(view, seconds, headers=None, count=1, bearer=True, protocols=(), query=""):
    """The stream's messages to each of `count` clients reading at once for `seconds`."""
    async def read(session):
        messages = []
        url = "ws://127.0.0.1:%d/api/stream%s" % (view.port, query)
        async with session.ws_connect(url, headers=headers, protocols=protocols) as socket:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    message = await socket.receive(timeout=max(0.01, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    break
                if message.type == aiohttp.WSMsgType.TEXT:
                    messages.append(json.loads(message.data))
        return messages

    async def all_of_them():
        sent = {"Host": view.host}
        if bearer:
            sent["Authorization"] = "Bearer " + view.token
        sent.update(headers or {})
        async with aiohttp.ClientSession(headers=sent) as session:
            return await asyncio.gather(*(read(session) for _ in range(count)))

    return asyncio.run(all_of_them())


def samples_in(messages):
    times, input0 = [], []
    for message in messages:
        if "time" in message:
            times += message["time"]
            input0 += message["input0"]
    return times, input0


def test_the_state_says_the_port_its_rate_and_both_inputs(view):
    state = view.wait_for(lambda: (lambda s: s if s["problem"] is None else None)(view.state_now()))
    assert state["port"] == "sim:%s" % view.state and state["rate"] == 200.0
    assert 0 <= state["input0"] <= 1023 and state["input1"] == 300
    assert state["relays"] == 0 and state["recording"] is None


def test_the_stream_follows_the_sine_in_batches_of_at_least_twenty_a_second(view):
    messages = stream_messages(view, 2.0)[0]
    batches = [message for message in messages if "time" in message]
    assert len(batches) >= 30, "20 a second, give or take the start"
    times, input0 = samples_in(batches)
    assert all(later > earlier for earlier, later in zip(times, times[1:])), "the view's clock only goes on"
    assert len(times) >= 200 * 1.5
    assert max(input0) - min(input0) > 500, "it moves"
    # The sine of 2 s moves at most 511.5 x pi counts a second: no sample strays from the one before
    # by more than that over the time between them, whatever slots were missed.
    for (t0, a), (t1, b) in zip(zip(times, input0), zip(times[1:], input0[1:])):
        assert abs(b - a) <= 511.5 * math.pi * (t1 - t0) + 2, (t0, a, t1, b)
    assert all(abs(time.time() - batch["sent"]) < 5 for batch in batches)


def test_a_relay_switched_through_the_interface_is_the_boxs_latch_and_the_state_says_so(view):
    status, answer = view.request("POST", "/api/relays", {"mask": 4})
    assert (status, answer) == (200, {"relays": 4})
    view.wait_for(lambda: int(state_of(view.state)["data"], 16) & 0x0F == 4, 1.0)
    assert view.state_now()["relays"] == 4


def test_a_one_shot_run_answers_while_the_view_runs_and_what_it_switched_shows(view):
    program = os.path.join(os.environ["VOKA_PROGRAM_DIRECTORY"], "kodrun_voka1_sim")
    environment = dict(os.environ, VOKA_SIM_STATE=str(view.state))
    started = time.monotonic()
    run = subprocess.run([program, "sb", "3", "1"], env=environment, capture_output=True, text=True, timeout=20)
    assert run.returncode == 0, run.stderr
    assert time.monotonic() - started < 4, "its turn came, not the end of its wait"
    view.wait_for(lambda: view.state_now()["relays"] == 0b1000, 1.5)
    reading = subprocess.run([program, "ea", "1"], env=environment, capture_output=True, text=True, timeout=20)
    assert reading.stdout == "300\r\n" or reading.stdout.strip() == "300", reading


@pytest.mark.parametrize("path, body, why", [
    ("/api/relays", "{not json", "not a JSON object"),
    ("/api/relays", {"mask": 16}, "mask"),
    ("/api/relays", {"mask": -1}, "mask"),
    ("/api/relays", {"mask": 3.0}, "mask"),
    ("/api/relays", {"mask": 3, "extra": 1}, "unknown field"),
    ("/api/relays", [3], "not a JSON object"),
    ("/api/record", {"action": "pause"}, "action"),
    ("/api/trigger", {"input": 2, "level": 5, "rising": True, "pretrigger": 0}, "input"),
    ("/api/trigger", {"input": 0, "level": 1024, "rising": True, "pretrigger": 0}, "level"),
    ("/api/trigger", {"input": 0, "level": 5, "rising": "yes", "pretrigger": 0}, "rising"),
    ("/api/trigger", {"input": 0, "level": 5, "rising": True}, "missing field"),
])
def test_a_bad_request_is_refused_with_a_json_error_and_switches_nothing(view, path, body, why):
    before = view.state.read_text()
    status, answer = view.request("POST", path, body)
    assert status == 400
    assert why in answer["error"]
    assert view.state_now()["relays"] == 0 and view.state_now()["recording"] is None
    assert int(state_of(view.state)["data"], 16) & 0x0F == int(before.split("data=")[1][:4], 16) & 0x0F


def test_a_recording_started_and_stopped_is_a_csv_the_plot_reads(view):
    status, answer = view.request("POST", "/api/record", {"action": "start"})
    assert status == 200 and answer["recording"]["file"].startswith("recording-")
    view.wait_for(lambda: view.state_now()["recording"]["samples"] >= 100)
    status, stopped = view.request("POST", "/api/record", {"action": "stop"})
    assert status == 200
    path = view.folder / stopped["recording"]["file"]
    recording = plot.parse(path.read_bytes(), str(path), lambda text: None)
    assert recording is not None
    lines = path.read_text().splitlines()
    assert lines[0] == "time_s,input0,input1" and lines[1].startswith("0.000000,")
    assert len(lines) - 1 == stopped["recording"]["samples"]
    assert view.state_now()["recording"] is None


def test_a_trigger_capture_is_streamed_whole_and_saved(tmp_path):
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 1\ninput1=300\n", "--rate", "200", "--window", "1")
    try:
        status, answer = running.request("POST", "/api/trigger",
                                         {"input": 0, "level": 512, "rising": True, "pretrigger": 0.2})
        assert status == 200 and answer["trigger"]["state"] == "armed"
        messages = stream_messages(running, 4.0)[0]
        captures = [message["capture"] for message in messages if "capture" in message]
        assert len(captures) == 1
        capture = captures[0]
        zero = capture["time"].index(0.0)
        assert zero in (39, 40, 41), "0.2 s before it at 200 a second"
        assert capture["input0"][zero] > 512 >= capture["input0"][zero - 1]
        assert capture["time"][-1] < 0.8 + 1e-9
        saved = (running.folder / capture["file"]).read_text().splitlines()
        assert saved[0] == "time_s,input0,input1" and len(saved) - 1 == len(capture["time"])
        assert saved[1].startswith("-0.")
        state = running.state_now()
        assert state["capture"]["file"] == capture["file"] and state["trigger"] is None
        # And back to the live stream.
        assert samples_in(stream_messages(running, 0.5)[0])[0]
    finally:
        running.stop()


@pytest.mark.parametrize("rate", [200, 1000])
def test_a_capture_is_whole_every_slot_from_the_oldest_kept_a_sample_at_its_time_or_a_miss(tmp_path, rate):
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 1\ninput1=300\n", "--rate", str(rate), "--window", "1")
    try:
        status, _ = running.request("POST", "/api/trigger",
                                    {"input": 0, "level": 512, "rising": True, "pretrigger": 0.5})
        assert status == 200
        captures = [message["capture"] for message in stream_messages(running, 4.0)[0] if "capture" in message]
        assert len(captures) == 1
        times = captures[0]["time"]
        zero = times.index(0.0)
        assert all(earlier < later for earlier, later in zip(times, times[1:]))
        # The kept samples go out with the trigger's batch: the next slot's sample follows it.
        assert 0 < times[zero + 1] <= 1.5 / rate
        # The oldest kept sample is the slot 0.5 s before the trigger's (each at the time it was taken).
        assert times[0] <= -0.5 + 0.5 / rate
        slots = round((times[-1] - times[0]) * rate) + 1
        assert abs(len(times) + captures[0]["missed"] - slots) <= 2, (len(times), captures[0]["missed"], slots)
    finally:
        running.stop()


def test_while_a_trigger_is_armed_the_stream_keeps_the_rate(tmp_path):
    running = RunningView(tmp_path, "data=0x00\ninput0=300\ninput1=sine 2\n", "--rate", "200", "--window", "2")
    try:
        status, _ = running.request("POST", "/api/trigger", {"input": 0, "level": 512, "rising": True, "pretrigger": 0})
        assert status == 200
        time.sleep(0.3)
        messages = stream_messages(running, 1.0)[0]
        assert running.state_now()["trigger"]["state"] == "armed"
        times = samples_in(messages)[0]
        assert len(times) >= 200 * 0.7, "every sample read while it waits, not one a batch"
        assert all(earlier < later for earlier, later in zip(times, times[1:]))
    finally:
        running.stop()


def test_ten_clients_at_once_each_get_the_whole_stream(view):
    streams = stream_messages(view, 2.0, count=10)
    counts = [len(samples_in(messages)[0]) for messages in streams]
    assert min(counts) >= 200 * 1.5, counts
    assert all("gap" not in message for messages in streams for message in messages)


def test_a_stalled_client_slows_neither_the_others_nor_a_recording(view):
    # A client that opens the stream and never reads: its backlog is bounded and dropped.
    stalled = http.client.HTTPConnection("127.0.0.1", view.port, timeout=10)
    stalled.putrequest("GET", "/api/stream", skip_host=True)
    for name, value in {"Host": view.host, "Authorization": "Bearer " + view.token, "Upgrade": "websocket",
                        "Connection": "Upgrade", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                        "Sec-WebSocket-Version": "13"}.items():
        stalled.putheader(name, value)
    stalled.endheaders()
    stalled.sock.setsockopt(__import__("socket").SOL_SOCKET, __import__("socket").SO_RCVBUF, 4096)
    try:
        view.request("POST", "/api/record", {"action": "start"})
        time.sleep(4)
        counts = [len(samples_in(messages)[0]) for messages in stream_messages(view, 2.0, count=2)]
        assert min(counts) >= 200 * 1.5, counts
        status, stopped = view.request("POST", "/api/record", {"action": "stop"})
        recording = stopped["recording"]
        # Every slot of the recording is a sample or a missed slot counted: none lost to the client.
        lines = (view.folder / recording["file"]).read_text().splitlines()[1:]
        span = float(lines[-1].split(",")[0])
        missed = view.state_now()["missed"]
        assert len(lines) + missed >= span * 200 + 1 - 1e-6
    finally:
        stalled.close()


def test_a_busy_port_at_the_start_is_said_in_words_and_the_view_serves_on(tmp_path):
    state = tmp_path / "box"
    state.write_text("data=0x00\ninput0=100\ninput1=300\n")
    lock = os.open(str(state) + ".lock", os.O_RDONLY | os.O_CREAT, 0o644)
    fcntl.flock(lock, fcntl.LOCK_EX)
    running = RunningView(tmp_path, None, "--rate", "100")
    try:
        problem = running.wait_for(lambda: "busy" in (running.state_now()["problem"] or "") and
                                   running.state_now()["problem"], 15)
        assert problem.startswith("sim:%s: " % state), problem
        # No reading while the box cannot be read: null, never a zero that looks like one.
        busy = running.state_now()
        assert (busy["input0"], busy["input1"]) == (None, None) and busy["problem"]
        os.close(lock)
        lock = None
        running.wait_for(lambda: running.state_now()["problem"] is None, 15)
        assert running.state_now()["input0"] == 100
    finally:
        if lock is not None:
            os.close(lock)
        running.stop()


def test_a_lost_port_is_said_in_words_and_the_view_serves_on(tmp_path):
    running = RunningView(tmp_path, "data=0x00\ninput0=100\ninput1=300\nlose_after=50\n", "--rate", "100")
    try:
        problem = running.wait_for(lambda: "lost" in (running.state_now()["problem"] or "") and
                                   running.state_now()["problem"], 15)
        assert problem.startswith("sim:%s: " % running.state), problem
        lost = running.state_now()
        assert (lost["input0"], lost["input1"]) == (None, None) and "lost" in lost["problem"]
    finally:
        assert running.stop() == 0


def test_sigint_completes_a_recording_in_progress_and_exits_well(view):
    view.request("POST", "/api/record", {"action": "start"})
    name = view.wait_for(lambda: (lambda r: r and r["samples"] >= 50 and r["file"])(view.state_now()["recording"]))
    assert view.stop() == 0
    text = (view.folder / name).read_text()
    assert text.endswith("\n") and len(text.splitlines()) > 50
    assert all(len(line.split(",")) == 3 for line in text.splitlines())


# Conventions: the view's token missing or wrong 401, a foreign Host or Origin 403, a body that is
# not JSON 415 (its type) or 400 (its bytes); the page's own files need no token.
@pytest.mark.parametrize("method, path, token, headers, body, status", [
    ("GET", "/api/state", False, {}, None, 401),
    ("GET", "/api/state", False, {"Authorization": "Bearer not-the-token"}, None, 401),
    ("GET", "/api/state", False, {"Authorization": "Bearer \xff\xfe"}, None, 401),
    ("GET", "/api/state", False, {"Authorization": "Basic {token}"}, None, 401),
    ("GET", "/api/state?token={token}", False, {}, None, 401),
    ("GET", "/api/state", False, {"Cookie": "kodrun_voka_view_{port}={token}"}, None, 401),
    ("POST", "/api/relays", False, {}, {"mask": 1}, 401),
    ("GET", "/api/state", True, {}, None, 200),
    ("GET", "/api/state", False, {"Authorization": "bearer {token}"}, None, 200),
    ("GET", "/", False, {}, None, 200),
    ("GET", "/view.js", False, {}, None, 200),
    ("GET", "/uplot/uPlot.iife.min.js", False, {}, None, 200),
    ("GET", "/api/state", True, {"Host": "evil.example:{port}"}, None, 403),
    ("GET", "/api/state", True, {"Host": "127.0.0.1:1"}, None, 403),
    ("GET", "/", False, {"Host": "evil.example:{port}"}, None, 403),
    ("GET", "/api/state", True, {"Host": "localhost:{port}"}, None, 200),
    ("POST", "/api/relays", True, {"Origin": "http://evil.example"}, {"mask": 1}, 403),
    ("POST", "/api/relays", True, {"Origin": "http://127.0.0.1:{port}"}, {"mask": 1}, 200),
    ("POST", "/api/relays", True, {"Content-Type": "text/plain"}, {"mask": 1}, 415),
    ("POST", "/api/relays", True, {"Content-Type": "application/x-www-form-urlencoded"}, "mask=1", 415),
    ("POST", "/api/relays", True, {"Content-Type": "application/json; charset=bogus"}, {"mask": 1}, 415),
    ("POST", "/api/relays", True, {"Content-Type": "application/json; charset=latin-1"}, {"mask": 1}, 415),
    ("POST", "/api/relays", True, {"Content-Type": "application/json; charset=UTF-8"}, {"mask": 1}, 200),
    ("POST", "/api/relays", True, {}, "[" * 100000, 400),
    ("POST", "/api/relays", True, {}, b'{"mask": "\xff"}', 400),
    ("POST", "/api/relays", True, {}, b"", 400),
    ("GET", "/../../../../etc/passwd", True, {}, None, 404),
    ("GET", "/page/../server.py", True, {}, None, 404),
], ids=lambda value: "%s..." % value[:5] if isinstance(value, str) and len(value) > 50 else None)
def test_each_request_is_answered_by_who_may_and_what_it_carries(view, method, path, token, headers, body, status):
    def filled(text):
        return text.replace("{port}", str(view.port)).replace("{token}", view.token)
    headers = {name: filled(value) for name, value in headers.items()}
    got, answer = view.request(method, filled(path), body, token=token, headers=headers)
    assert got == status, answer
    if status in (400, 401, 403, 415):
        assert isinstance(answer, dict) and answer["error"], answer
    if status == 401:
        assert view.answer(method, filled(path), body, token=token, headers=headers).getheader(
            "WWW-Authenticate").startswith("Bearer")
    if status != 200 and path == "/api/relays":
        assert int(state_of(view.state)["data"], 16) & 0x0F == 0, "nothing switched"


@pytest.mark.parametrize("method, path, token, body", [
    ("GET", "/", False, None),
    ("GET", "/?token={token}", False, None),
    ("GET", "/view.js", False, None),
    ("GET", "/uplot/uPlot.min.css", False, None),
    ("GET", "/api/state", True, None),
    ("GET", "/api/state?token={token}", False, None),
    ("GET", "/nothing", True, None),
    ("POST", "/api/relays", True, "{not json"),
    ("POST", "/api/record", True, {"action": "stop"}),
])
def test_every_answer_forbids_framing_sniffing_and_referrers_and_sets_no_cookie(view, method, path, token, body):
    response = view.answer(method, path.replace("{token}", view.token), body, token=token)
    policy = [directive.strip() for directive in response.getheader("Content-Security-Policy").split(";")]
    assert "frame-ancestors 'none'" in policy and "default-src 'self'" in policy
    assert response.getheader("X-Frame-Options") == "DENY"
    assert response.getheader("X-Content-Type-Options") == "nosniff"
    assert response.getheader("Referrer-Policy") == "no-referrer"
    assert response.getheader("Set-Cookie") is None
    if path.startswith("/api/"):
        assert response.getheader("Cache-Control") == "no-store"


@pytest.mark.parametrize("how, opens", [
    ({"bearer": True}, True),
    ({"bearer": False, "protocols": ("kodrun_voka_view", "token.{token}")}, True),
    ({"bearer": False}, False),
    ({"bearer": False, "query": "?token={token}"}, False),
    ({"bearer": False, "headers": {"Cookie": "kodrun_voka_view_{port}={token}"}}, False),
    ({"bearer": False, "protocols": ("kodrun_voka_view", "token.wrong")}, False),
    ({"bearer": True, "headers": {"Origin": "http://evil.example"}}, False),
    ({"bearer": False, "protocols": ("kodrun_voka_view", "token.{token}"), "headers": {"Origin": "http://evil.example"}},
     False),
])
def test_the_stream_opens_with_the_token_in_a_header_or_a_subprotocol_from_the_views_own_origin(view, how, opens):
    def filled(value):
        if isinstance(value, str):
            return value.replace("{port}", str(view.port)).replace("{token}", view.token)
        if isinstance(value, dict):
            return {name: filled(item) for name, item in value.items()}
        if isinstance(value, tuple):
            return tuple(filled(item) for item in value)
        return value
    how = {name: filled(value) for name, value in how.items()}
    if opens:
        assert samples_in(stream_messages(view, 0.5, **how)[0])[0]
    else:
        with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
            stream_messages(view, 0.5, **how)
        assert refused.value.status == (403 if "Origin" in how.get("headers", {}) else 401)


def _own_lan_address():
    """An address of this machine's that is not loopback, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect(("192.0.2.1", 9))
            address = probe.getsockname()[0]
        except OSError:
            return None
    return None if ipaddress.ip_address(address).is_loopback else address


def _has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("listen, printed, warned", [
    ("127.0.0.1:0", "127.0.0.1", []),
    ("localhost:0", "127.0.0.1", []),
    ("0.0.0.0:0", "127.0.0.1", ["0.0.0.0"]),
    ("0:0", "127.0.0.1", ["0.0.0.0"]),
    ("[::1]:0", "::1", []),
    ("[::0]:0", "::1", ["::"]),
    ("[::]:0", "::1", ["::"]),
    ("LAN:0", "LAN", ["LAN"]),
])
def test_the_printed_address_is_one_the_view_holds_and_each_beyond_loopback_is_warned_of(tmp_path, listen, printed,
                                                                                          warned):
    lan = _own_lan_address()
    if "LAN" in listen and lan is None:
        pytest.skip("this machine has no address beside loopback")
    if ":" in printed and not _has_ipv6_loopback():
        pytest.skip("this machine has no IPv6 loopback")
    listen, printed = listen.replace("LAN", lan or ""), printed.replace("LAN", lan or "")
    warned = [address.replace("LAN", lan or "") for address in warned]
    running = RunningView(tmp_path, "data=0x00\ninput0=100\ninput1=300\n", listen=listen)
    try:
        assert running.address == printed
        # The address printed answers, as the view (a browser goes there, not to a name's other address).
        assert running.request("GET", "/api/state")[0] == 200
    finally:
        running.stop()
    warnings = [line for line in running.errors.splitlines() if "beyond this machine" in line]
    assert [line.split("listening on ")[1].split(",")[0] for line in warnings] == warned
    for line in warnings:
        assert "anyone who has the address and the token can switch the relays" in line
        assert "the token crosses the network in clear text" in line


def test_listening_on_every_address_lets_in_only_the_machines_own_names(tmp_path):
    running = RunningView(tmp_path, "data=0x00\ninput0=100\ninput1=300\n", "--allow-host", "bench.lab",
                          listen="0.0.0.0:0")
    try:
        for host, status in [("127.0.0.1", 200), ("localhost", 200), ("bench.lab", 200), ("evil.example", 403)]:
            got, answer = running.request("GET", "/api/state", headers={"Host": "%s:%d" % (host, running.port)})
            assert got == status, (host, answer)
    finally:
        running.stop()


def test_an_address_in_use_is_said_with_a_status_of_its_own(view, tmp_path):
    second = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % view.state,
                             "--listen", "127.0.0.1:%d" % view.port], capture_output=True, text=True, timeout=30)
    assert second.returncode == 1
    assert second.stdout == ""
    assert second.stderr == ("kodrun_voka_view: --listen 127.0.0.1:%d: the address is in use (another view? another "
                             "--listen port)\n" % view.port)


def test_idle_and_half_sent_connections_neither_starve_the_owner_nor_sampling_and_are_closed(tmp_path):
    # 512 descriptors: room for some 170 connections. 300 that send nothing or half a request head.
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 2\ninput1=300\n", "--rate", "200", open_files=512)
    idle = []
    try:
        running.wait_for(lambda: running.state_now()["problem"] is None)
        for number in range(300):
            connection = socket.create_connection(("127.0.0.1", running.port), timeout=10)
            if number % 2:
                connection.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            idle.append(connection)
        # The owner is answered at once, again and again, and sampling goes on.
        for _ in range(5):
            started = time.monotonic()
            state = running.state_now()
            assert time.monotonic() - started < 2
            assert state["problem"] is None and state["input0"] is not None
            time.sleep(0.2)
        # Sampling went on: a good share of the slots since the flood are samples.
        samples = samples_in(stream_messages(running, 1.0)[0])[0]
        assert len(samples) > 100, len(samples)
        # Every idle one is closed within the few seconds a request's head has.
        time.sleep(5 + 1)
        for connection in idle:
            connection.settimeout(2)
            try:
                assert connection.recv(100) == b""
            except ConnectionResetError:
                pass
        assert running.state_now()["problem"] is None
    finally:
        for connection in idle:
            connection.close()
        running.stop()
    assert "Traceback" not in running.errors, running.errors[:2000]
    said = [line for line in running.errors.splitlines() if "connections" in line]
    assert 1 <= len(said) <= 2 and "at its limit of" in said[0], running.errors


def test_a_descriptor_limit_too_low_to_serve_is_said_with_status_1(tmp_path):
    state = tmp_path / "box"
    state.write_text("data=0x00\n")
    run = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % state, "--listen",
                          "127.0.0.1:0", "--record-dir", str(tmp_path)], capture_output=True, text=True, timeout=30,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (100, 100)))
    assert run.returncode == 1 and run.stdout == ""
    assert run.stderr.startswith("kodrun_voka_view: a limit of 100 open files leaves room for ")
    assert run.stderr.endswith("raise it (ulimit -n)\n") and len(run.stderr.splitlines()) == 1


@pytest.mark.parametrize("port", ["9", "0", "4", "0x", "0x0", "0xFFFF", "0x10000", "0x37g", "378", "sim:", "lpt1", ""])
def test_a_port_the_library_does_not_name_is_a_bad_command_line_in_the_recorders_words(tmp_path, port):
    run = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", port, "--listen", "127.0.0.1:0",
                          "--record-dir", str(tmp_path)], capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", "kodrun_voka_view: --port: not a port name: '%s'\n" % port)


@pytest.mark.parametrize("make, why", [
    (lambda path: None, "no such folder"),
    (lambda path: path.write_text(""), "not a folder"),
])
def test_a_record_dir_that_cannot_take_files_is_a_bad_command_line(tmp_path, make, why):
    folder = tmp_path / "records"
    make(folder)
    state = tmp_path / "box"
    state.write_text("data=0x00\n")
    run = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % state, "--listen",
                          "127.0.0.1:0", "--record-dir", str(folder)], capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr == "kodrun_voka_view: --record-dir: %s: '%s'\n" % (why, folder)


@pytest.fixture
def small_filesystem(tmp_path):
    """A folder on a tmpfs of its own, 1 MiB; mounted as root only (skipped otherwise). Answers a
    function that remounts it with options (e.g. "ro")."""
    folder = tmp_path / "small"
    folder.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small filesystem needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", str(folder)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("no tmpfs can be mounted here: %s" % mounted.stderr.strip())

    def remount(options):
        subprocess.run(["mount", "-o", "remount,%s" % options, str(folder)], check=True)

    remount.folder = folder
    yield remount
    subprocess.run(["umount", "-l", str(folder)], check=True)


def fill(folder, leaving):
    """Fills the filesystem of `folder` but for some `leaving` bytes."""
    with open(folder / "filler", "wb") as filler:
        try:
            while True:
                filler.write(b"\0" * 65536)
                filler.flush()
        except OSError:
            pass
        filler.seek(0, os.SEEK_END)
        filler.truncate(max(0, filler.tell() - leaving))


def test_a_full_disk_ends_the_recording_not_the_view_and_the_file_ends_at_a_whole_line(tmp_path, small_filesystem):
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 2\ninput1=300\n", "--rate", "1000",
                          folder=small_filesystem.folder)
    try:
        running.wait_for(lambda: running.state_now()["problem"] is None)
        fill(small_filesystem.folder, 16 * 1024)
        status, answer = running.request("POST", "/api/record", {"action": "start"})
        assert status == 200, answer
        name = answer["recording"]["file"]
        state = running.wait_for(lambda: (lambda s: s if s["recording"] is None else None)(running.state_now()))
        assert state["problem"].startswith("the recording ended: %s: " % (small_filesystem.folder / name))
        assert state["problem"].endswith("No space left on device") and "box" not in state["problem"]
        # The box and the stream go on.
        assert state["input0"] is not None and state["input1"] == 300
        assert len(samples_in(stream_messages(running, 1.0)[0])[0]) > 300
        status, stopped = running.request("POST", "/api/record", {"action": "stop"})
        assert status == 200
        saved = stopped["recording"]
        assert saved["file"] == name and "No space left on device" in saved["problem"]
        text = (small_filesystem.folder / name).read_text()
        lines = text.splitlines()
        assert text.endswith("\n") and lines[0] == "time_s,input0,input1"
        assert all(len(line.split(",")) == 3 for line in lines[1:]) and len(lines) - 1 == saved["samples"] > 100
        # Stopped: nothing more to answer.
        assert running.request("POST", "/api/record", {"action": "stop"}) == (200, {"recording": None})
    finally:
        running.stop()
    assert running.process.returncode == 0 and "Traceback" not in running.errors, running.errors


def test_a_record_dir_gone_read_only_is_said_for_a_recording_and_a_capture_kept_for_the_page(tmp_path,
                                                                                            small_filesystem):
    running = RunningView(tmp_path, "data=0x00\ninput0=sine 1\ninput1=300\n", "--rate", "200", "--window", "1",
                          folder=small_filesystem.folder)
    try:
        small_filesystem("ro")
        status, answer = running.request("POST", "/api/record", {"action": "start"})
        assert status == 503
        assert answer["error"].startswith(str(small_filesystem.folder / "recording-"))
        assert answer["error"].endswith(".csv: Read-only file system")
        state = running.state_now()
        assert state["recording"] is None and answer["error"] in state["problem"]

        status, answer = running.request("POST", "/api/trigger", {"input": 0, "level": 512, "rising": True,
                                                                  "pretrigger": 0.2})
        assert status == 200
        captures = [message["capture"] for message in stream_messages(running, 4.0)[0] if "capture" in message]
        assert len(captures) == 1
        capture = captures[0]
        assert capture["file"] is None and capture["problem"].endswith("Read-only file system")
        assert len(capture["time"]) >= 150 and 0.0 in capture["time"]
        state = running.state_now()
        assert state["capture"] == {"file": None, "samples": len(capture["time"]), "missed": capture["missed"],
                                    "problem": capture["problem"]}
        assert "the capture is not saved: " + capture["problem"] in state["problem"]
        assert os.listdir(small_filesystem.folder) == []
    finally:
        running.stop()
    assert running.process.returncode == 0 and "Traceback" not in running.errors, running.errors
    # And a view started on it now is refused it.
    run = subprocess.run(["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:%s" % running.state,
                          "--listen", "127.0.0.1:0", "--record-dir", str(small_filesystem.folder)],
                         capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stdout, run.stderr) == (
        2, "", "kodrun_voka_view: --record-dir: cannot write into it: '%s'\n" % small_filesystem.folder)


def test_names_taken_by_planted_links_are_passed_over_and_nothing_is_written_through_them(tmp_path, view):
    # Links, dangling and not, under the names of the seconds to come: the view takes the next free one.
    target = tmp_path / "not-yours"
    taken = set()
    now = time.time()
    for second in range(4):
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(now + second))
        for number in range(3):
            name = "recording-%s%s.csv" % (stamp, "" if number == 0 else "-%d" % number)
            os.symlink(target if number != 1 else "/etc/passwd", view.folder / name)
            taken.add(name)
    status, answer = view.request("POST", "/api/record", {"action": "start"})
    assert status == 200, answer
    name = answer["recording"]["file"]
    assert name not in taken and name.startswith("recording-") and name.endswith("-3.csv")
    view.wait_for(lambda: view.state_now()["recording"]["samples"] > 50)
    assert view.request("POST", "/api/record", {"action": "stop"})[0] == 200
    assert not target.exists()
    assert (view.folder / name).read_text().startswith("time_s,input0,input1\n")
    assert not (view.folder / name).is_symlink()


def test_a_record_dir_others_may_write_is_warned_of_at_the_start(tmp_path):
    folder = tmp_path / "shared"
    folder.mkdir()
    folder.chmod(0o1777)
    running = RunningView(tmp_path, "data=0x00\n", folder=folder)
    running.stop()
    assert "kodrun_voka_view: warning: others may write into --record-dir '%s'" % folder in running.errors


def test_malformed_requests_are_answered_400_and_said_in_one_line_a_while_never_a_traceback(view):
    for number in range(50):
        with socket.create_connection(("127.0.0.1", view.port), timeout=10) as connection:
            connection.sendall([b"GARBAGE\xff\r\n\r\n", b"GET /%s HTTP/1.1\r\n\r\n" % (b"a" * 20000),
                                b"GET / HTTP/1.1\r\nHost: %s\r\nContent-Length: -5\r\n\r\n" % view.host.encode()]
                               [number % 3])
            assert connection.recv(100).startswith(b"HTTP/1.0 400 ")
    view.wait_for(lambda: view.state_now()["problem"] is None)
    view.stop()
    said = view.errors.splitlines()
    assert "Traceback" not in view.errors and 1 <= len(said) <= 2, view.errors[:2000]
