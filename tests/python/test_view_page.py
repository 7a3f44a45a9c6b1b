"""kodrun_voka_view's page in headless Chromium, on a moving simulated box served by the view
itself (python3 -m kodrun_voka.view): what it shows, what its controls do to the box, and that
every tab gets the whole stream."""

import functools
import http.server
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest

import kodrun_voka
from kodrun_voka import plot

from browser import Browser

if not os.path.exists("/usr/bin/chromium"):
    pytest.skip("Debian's chromium is not installed (scripts/install-dependencies.sh --tests)",
                allow_module_level=True)

MOVING_BOX = "data=0x00\ninput0=sine 2\ninput1=300\n"
RATE = 200
# Generous: the machine may be busy with other tests, ten tabs or a build.
PATIENCE = 30
VALUE_TEXT = re.compile(r"^(\d+) counts, (\d+\.\d{3}) V$")


class View:
    """A running kodrun_voka_view: `url` (with its token), `base`, its state file and its folder
    of recordings."""

    def __init__(self, process, url, state, records, errors):
        self.process = process
        self.url = url
        self.base = url.split("/?", 1)[0]
        self.token = url.partition("token=")[2]
        self.state = state
        self.records = records
        self.errors = errors

    def api(self, path):
        request = urllib.request.Request(self.base + path, headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=PATIENCE) as answer:
            return json.load(answer)

    def latch(self):
        """The relays as the simulated box's latch holds them (the data byte's low 4 bits)."""
        for line in self.state.read_text().splitlines():
            if line.startswith("data="):
                return int(line[len("data="):], 16) & 0x0F
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def start_view(tmp_path):
    """Starts the view on a simulated box (a state file in a folder of tmp_path, where the view
    runs) at 200 samples a second on a free port; answers a View. Each is stopped afterwards."""
    views = []

    def start(state=MOVING_BOX, window=10, rate=RATE, state_name="box.state", options=()):
        folder = tmp_path / ("view%d" % len(views))
        records = folder / "records"
        records.mkdir(parents=True)
        state_path = folder / state_name
        state_path.write_text(state)
        errors = open(folder / "stderr", "wb")
        # The view runs in its folder: the module's path as this process finds it.
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            os.path.abspath(entry) for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry))
        process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "kodrun_voka.view", "--port", "sim:" + state_name, "--rate", str(rate),
             "--window", str(window), "--listen", "127.0.0.1:0", "--record-dir", str(records), *options],
            cwd=folder, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        errors.close()
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(process.stdout.readline()), daemon=True).start()
        try:
            first = lines.get(timeout=PATIENCE).decode().strip()
        except queue.Empty:
            first = ""
        view = View(process, first, state_path, records, folder / "stderr")
        views.append(view)
        if not first.startswith("http://"):
            raise AssertionError("the view printed %r; its standard error: %s" % (first, view.errors.read_text()))
        return view

    yield start
    for view in views:
        view.stop()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    with Browser(tmp_path_factory.mktemp("chromium")) as browser:
        yield browser


@pytest.fixture
def page(browser):
    page = browser.new_page()
    yield page
    page.close()


def text(page, element_id):
    return page.evaluate("document.getElementById(%s).textContent" % json.dumps(element_id))


def set_value(page, element_id, value):
    page.evaluate("document.getElementById(%s).value = %s" % (json.dumps(element_id), json.dumps(str(value))))


def wait_until(condition, timeout=PATIENCE, what="the condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not come about within %g s" % (what, timeout))
        time.sleep(0.05)


def open_live(page, view):
    page.navigate(view.url)
    page.wait_for("window.viewStats && viewStats.batches > 0 && viewStats.frames > 0", PATIENCE)


def relays_shown(page):
    return page.evaluate("['A', 'B', 'C', 'D'].map((n) => document.getElementById('relay-' + n)"
                         ".getAttribute('aria-pressed'))")


def pressed(mask):
    return ["true" if mask >> bit & 1 else "false" for bit in range(4)]


def test_the_values_and_the_chart_follow_the_moving_box(start_view, page):
    view = start_view()
    open_live(page, view)
    shown = []
    for _ in range(15):
        shown.append((text(page, "input0-value"), text(page, "input1-value")))
        time.sleep(0.15)
    for pair in shown:
        for value in pair:
            match = VALUE_TEXT.match(value)
            assert match, value
            counts = int(match.group(1))
            assert 0 <= counts <= 1023
            assert abs(float(match.group(2)) - counts * 5 / 1024) <= 0.0005
    assert {input1 for _, input1 in shown} == {"300 counts, 1.465 V"}
    assert len({input0 for input0, _ in shown}) >= 5, shown

    # The chart: time in seconds over the 10 s window, the sine's 2 s period between its rises.
    page.wait_for("viewCharts.live.data[0].length >= %d" % (RATE * 4.5), PATIENCE)
    times, counts = page.evaluate("[Array.from(viewCharts.live.data[0]), Array.from(viewCharts.live.data[1])]")
    rises = [times[i] for i in range(1, len(times)) if counts[i - 1] < 511.5 <= counts[i]]
    assert len(rises) >= 2, rises
    assert [b - a for a, b in zip(rises, rises[1:])] == pytest.approx([2.0] * (len(rises) - 1), abs=0.05)
    assert min(counts) <= 5 and max(counts) >= 1018
    span = page.evaluate("viewCharts.live.scales.x.max - viewCharts.live.scales.x.min")
    assert span == pytest.approx(10)


def test_with_a_calibration_the_readings_axes_and_trigger_level_are_in_the_units(start_view, page, tmp_path):
    probe = tmp_path / "probe.cal"
    probe.write_text("input0.unit=kPa\ninput0.point=200 13.7\ninput0.point=800 61.1\n")
    view = start_view(state="data=0x00\ninput0=517\ninput1=300\n", options=("--calibration", str(probe)))
    open_live(page, view)
    page.wait_for("document.getElementById('input0-value').textContent.includes('kPa')", PATIENCE)
    # 13.7 + 317 x 0.079 = 38.743 kPa: shown to the decimals that tell one count from the next.
    assert text(page, "input0-value") == "38.743 kPa (517 counts)"
    assert text(page, "input1-value") == "300 counts, 1.465 V"
    assert text(page, "trigger-level-label") == "Level (kPa)"
    labels = page.evaluate("viewCharts.live.axes.map((axis) => axis.label)")
    assert labels[1:] == ["input 0 (kPa)", "input 1 (counts)"]
    page.wait_for("viewCharts.live.data[1].length > 0", PATIENCE)
    drawn = page.evaluate("[viewCharts.live.data[1][0], viewCharts.live.data[2][0]]")
    assert drawn[0] == pytest.approx(38.743, abs=1e-9) and drawn[1] == 300
    # The level typed is in kPa: the view turns it into counts.
    set_value(page, "trigger-level", "40")
    page.click("#trigger-arm")
    wait_until(lambda: (view.api("/api/state")["trigger"] or {}).get("level") == 40, what="the trigger armed at 40 kPa")


def test_the_relay_switches_set_the_box_latch_and_show_another_program_s_change(start_view, page):
    view = start_view()
    open_live(page, view)
    page.wait_for("document.getElementById('relay-C').getAttribute('aria-pressed') === 'false'")
    page.click("#relay-C")
    wait_until(lambda: view.latch() == 0b0100, what="relay C in the latch")
    assert view.api("/api/state")["relays"] == 0b0100
    page.wait_for("document.getElementById('relay-C').getAttribute('aria-pressed') === 'true'")
    assert relays_shown(page) == pressed(0b0100)

    # Another program switches them; the page shows it without being touched.
    with kodrun_voka.open("sim:%s" % view.state) as box:
        box.relays = 0b1001
    page.wait_for("document.getElementById('relay-D').getAttribute('aria-pressed') === 'true'")
    assert relays_shown(page) == pressed(0b1001)

    # A click turns off only the relay clicked, from what the latch holds now.
    page.click("#relay-A")
    wait_until(lambda: view.latch() == 0b1000, what="relay A off in the latch")
    page.wait_for("document.getElementById('relay-A').getAttribute('aria-pressed') === 'false'")
    assert relays_shown(page) == pressed(0b1000)


def test_a_recording_started_and_stopped_on_the_page_is_one_the_plot_draws(start_view, page, tmp_path):
    view = start_view()
    open_live(page, view)
    assert text(page, "record-button") == "Record"
    page.click("#record-button")
    name = page.wait_for("(/^recording-.*\\.csv$/.test(document.getElementById('recording-file').textContent)"
                         " && Number(document.getElementById('recording-samples').textContent) >= 300)"
                         " && document.getElementById('recording-file').textContent")
    assert text(page, "record-button") == "Stop recording"
    assert text(page, "recording-missed").isdigit()
    page.click("#record-button")
    page.wait_for("document.getElementById('record-button').textContent === 'Record'")
    assert view.api("/api/state")["recording"] is None
    assert text(page, "recording-file") == "–"

    path = view.records / name
    recording = plot.parse(path.read_bytes(), str(path), pytest.fail)
    assert len(recording.time) >= 300
    assert recording.time[0] == 0
    assert set(recording.input1.tolist()) == {300}
    assert 0 <= recording.input0.min() < recording.input0.max() <= 1023
    assert plot.main([str(path), "-o", str(tmp_path / "recording.png")]) == 0


def test_a_refused_trigger_is_said_beside_it_and_an_armed_one_shows_and_saves_its_capture(start_view, page):
    view = start_view(state="data=0x00\ninput0=300\ninput1=sine 2\n", window=3)
    open_live(page, view)
    assert text(page, "trigger-state") == "off"

    # The view refuses a pre-trigger time as long as its window: said beside the trigger.
    set_value(page, "trigger-pretrigger", 3)
    page.click("#trigger-arm")
    error = page.wait_for("!document.getElementById('trigger-error').hidden"
                          " && document.getElementById('trigger-error').textContent")
    assert "pre-trigger" in error
    assert view.api("/api/state")["trigger"] is None

    # Input 1 falling through 700, 0.4 s kept before it: none of them the page's defaults.
    set_value(page, "trigger-input", 1)
    set_value(page, "trigger-level", 700)
    set_value(page, "trigger-slope", "falling")
    set_value(page, "trigger-pretrigger", 0.4)
    page.click("#trigger-arm")
    page.wait_for("['armed', 'captured'].includes(document.getElementById('trigger-state').textContent)")
    assert page.evaluate("document.getElementById('trigger-error').hidden")
    name = page.wait_for("/^capture-.*\\.csv$/.test(document.getElementById('capture-file').textContent)"
                         " && viewCharts.capture !== null && document.getElementById('capture-file').textContent",
                         PATIENCE)
    # Captured once the state says it is saved too.
    page.wait_for("document.getElementById('trigger-state').textContent === 'captured'", PATIENCE)
    times, input0, input1 = page.evaluate("viewCharts.capture.data.map((series) => Array.from(series))")
    # The whole 0.4 s before it, reaching further back where the view missed slots.
    assert -0.4 - 0.25 <= times[0] <= -0.4 + 2 / RATE
    assert times[-1] == pytest.approx(3 - 0.4, abs=0.1)
    before = max(i for i, t in enumerate(times) if t < 0)
    assert input1[before] >= 700 > input1[before + 1]
    assert set(input0) == {300}
    # Drawn with the trigger at 0 on its time axis.
    x0, x1 = page.evaluate("[viewCharts.capture.scales.x.min, viewCharts.capture.scales.x.max]")
    assert x0 < 0 < x1

    path = view.records / name
    saved = plot.parse(path.read_bytes(), str(path), pytest.fail)
    assert saved.time.tolist() == pytest.approx(times, abs=1e-6)
    assert saved.input1.tolist() == input1
    saved_state = view.api("/api/state")["capture"]
    assert saved_state == {"file": name, "samples": len(times), "missed": saved_state["missed"], "problem": None}


def test_ten_tabs_of_one_browser_each_get_the_whole_stream(start_view, browser):
    view = start_view()
    pages = []
    try:
        for _ in range(10):
            pages.append(browser.new_page())
            pages[-1].navigate(view.url)
        for page in pages:
            page.wait_for("window.viewStats && viewStats.samplesReceived > 0", PATIENCE)
        read = "[viewStats.samplesReceived, viewStats.newest, viewStats.gaps]"
        before = [page.evaluate(read) for page in pages]
        time.sleep(3)
        after = [page.evaluate(read) for page in pages]
        missed = view.api("/api/state")["missed"]
    finally:
        for page in pages:
            page.close()
    for (received0, newest0, _), (received1, newest1, gaps) in zip(before, after):
        assert gaps == 0
        span = newest1 - newest0
        assert span > 2
        # Every sample of the stretch of the view's clock, less any slot the view itself missed.
        assert received1 - received0 == pytest.approx(span * RATE, abs=2 + missed)


# Read while the page may still be loading.
PROBLEM_SHOWN = ("(document.getElementById('problem') || {hidden: true}).hidden === false"
                 " && document.getElementById('problem').textContent")


@pytest.mark.parametrize("address", ["/", "/?token=wrong"])
def test_without_its_token_the_page_says_one_is_needed(start_view, page, address):
    # A new tab, or a token from an earlier run of the view.
    view = start_view()
    page.navigate(view.base + address)
    assert "token is needed" in page.wait_for(PROBLEM_SHOWN)
    assert page.evaluate("location.href") == view.base + "/"
    assert view.latch() == 0


def reload(page):
    page.evaluate("window.beforeReload = true")
    page.send("Page.reload")
    page.wait_for("!window.beforeReload && window.viewStats && viewStats.batches > 0 && viewStats.frames > 0",
                  PATIENCE)


def test_the_token_leaves_the_address_bar_stays_with_the_tab_and_never_in_a_cookie(start_view, page):
    view = start_view()
    # What the view's policy refuses the page, were it anything.
    page.send("Page.addScriptToEvaluateOnNewDocument", source="window.policyViolations = [];"
              " document.addEventListener('securitypolicyviolation', (event) =>"
              " policyViolations.push(event.violatedDirective + ' ' + event.blockedURI));")
    page.send("Network.enable")
    open_live(page, view)
    assert page.evaluate("location.href") == view.base + "/"
    assert all("token" not in entry["url"] for entry in page.send("Page.getNavigationHistory")["entries"])
    assert page.send("Network.getAllCookies")["cookies"] == []
    assert page.evaluate("policyViolations") == []

    # A reload of the tab keeps working, its stream opened without a cookie or the token in its address.
    reload(page)
    assert page.evaluate("document.getElementById('problem').hidden")
    page.click("#relay-B")
    wait_until(lambda: view.latch() == 0b0010, what="relay B in the latch")
    streams = [event["url"] for event in page.events("Network.webSocketCreated")]
    assert len(streams) == 2 and all(url == "ws://%s/api/stream" % view.base[len("http://"):] for url in streams)
    assert page.send("Network.getAllCookies")["cookies"] == []
    assert page.evaluate("policyViolations") == []

    # The token is the tab's: gone from it, the page can do nothing.
    page.evaluate("sessionStorage.clear()")
    page.send("Page.reload")
    assert "token is needed" in page.wait_for(PROBLEM_SHOWN)


def test_a_page_of_another_port_cannot_frame_the_view(start_view, browser, tmp_path):
    view = start_view()
    folder = tmp_path / "another"
    folder.mkdir()
    (folder / "index.html").write_text('<!doctype html><iframe id="frame" src="%s" style="opacity: 0.01; border: 0;'
                                       ' width: 1100px; height: 650px"></iframe>' % view.url)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(
        http.server.SimpleHTTPRequestHandler, directory=str(folder)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = browser.new_page()
    try:
        page.navigate("http://127.0.0.1:%d/" % server.server_address[1])
        time.sleep(1)
        framed = page.send("Page.getFrameTree")["frameTree"]["childFrames"][0]["frame"]
        assert framed["url"].startswith("chrome-error:") and framed.get("unreachableUrl") == view.url
        # Clicks all over where the relays would be switch nothing.
        for x in range(20, 1100, 40):
            for y in range(20, 650, 40):
                for kind in ("mousePressed", "mouseReleased"):
                    page.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)
        time.sleep(0.5)
        assert view.latch() == 0
    finally:
        page.close()
        server.shutdown()
        server.server_close()


def test_the_port_s_problem_is_said_while_it_lasts(start_view, page):
    view = start_view()
    open_live(page, view)
    assert page.evaluate("document.getElementById('problem').hidden")
    # Another program keeps the port: the view cannot sample, and the page says why.
    with kodrun_voka.open("sim:%s" % view.state) as box:
        with box.hold():
            problem = page.wait_for("!document.getElementById('problem').hidden"
                                    " && document.getElementById('problem').textContent", PATIENCE)
            assert "sim:box.state" in problem
            # No values meanwhile: the last ones would pass for readings.
            page.wait_for("document.getElementById('input0-value').textContent === '–'"
                          " && document.getElementById('input1-value').textContent === '–'")
    page.wait_for("document.getElementById('problem').hidden", PATIENCE)
    page.wait_for("/^\\d+ counts, \\d+\\.\\d{3} V$/.test(document.getElementById('input1-value').textContent)",
                  PATIENCE)


def test_a_recording_file_that_cannot_be_made_is_said_on_the_page(start_view, page):
    view = start_view()
    if os.geteuid() != 0:
        pytest.skip("making the folder of recordings read-only under the view needs root (a mount)")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(view.records)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("no tmpfs can be mounted here: %s" % mounted.stderr.strip())
    try:
        open_live(page, view)
        page.click("#record-button")
        error = page.wait_for("!document.getElementById('record-error').hidden"
                              " && document.getElementById('record-error').textContent")
        assert error.startswith(str(view.records / "recording-")) and error.endswith(": Read-only file system")
        assert error in page.wait_for(PROBLEM_SHOWN)
        assert text(page, "record-button") == "Record"
    finally:
        subprocess.run(["umount", "-l", str(view.records)], check=True)


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_a_picture_of_the_page(start_view, page, tmp_path):
    """README.md's picture: the moving box as README's command shows it, relays A and C on, a
    capture and a recording in progress. VOKA_VIEW_PICTURE=PATH keeps it (docs/kodrun_voka_view.png)."""
    view = start_view(state="data=0x05\ninput0=sine 4\ninput1=ramp 3\n", state_name="moving_box.state")
    open_live(page, view)
    page.click("#trigger-arm")
    page.wait_for("/^capture-/.test(document.getElementById('capture-file').textContent)", 60)
    page.click("#record-button")
    page.wait_for("Number(document.getElementById('recording-samples').textContent) >= 400")
    page.wait_for("viewCharts.live.data[0].length >= %d" % (RATE * 9))
    picture = tmp_path / "kodrun_voka_view.png"
    page.screenshot(picture)
    assert png_size(picture) == (1200, 700)
    keep = os.environ.get("VOKA_VIEW_PICTURE")
    if keep:
        shutil.copyfile(picture, keep)
