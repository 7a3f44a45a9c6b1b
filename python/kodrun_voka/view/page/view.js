// kodrun_voka_view's page: both inputs scrolling over the window, the relays, the recording and
// the trigger, over the view's JSON interface (/api/...) and its stream (a WebSocket). The token
// comes in the page's address once; it is taken out of the address bar at once and kept for this
// tab only (a reload keeps it, another tab or site never has it), and goes with every request.
"use strict";

const TOKEN_KEPT_AS = "kodrun_voka_view.token";

function takeToken() {
  const address = new URL(location.href);
  const given = address.searchParams.get("token");
  if (given !== null) {
    sessionStorage.setItem(TOKEN_KEPT_AS, given);
    address.searchParams.delete("token");
    history.replaceState(history.state, "", address.pathname + address.search + address.hash);
  }
  return sessionStorage.getItem(TOKEN_KEPT_AS);
}

const token = takeToken();

const COLORS = ["#1f77b4", "#d62728"];
const VOLTS_PER_COUNT = 5 / 1024;
const RELAYS = ["A", "B", "C", "D"];
const STATE_EVERY_MS = 300;
const TOKEN_NEEDED = "A token is needed: open the address with ?token=… that kodrun_voka_view printed.";
// The stream's subprotocols: the view's, and the token (a WebSocket cannot carry a header).
const STREAM_PROTOCOL = "kodrun_voka_view";

// What the tests and the benchmark read.
const stats = window.viewStats = {
  frames: 0, fps: 0, batches: 0, samplesReceived: 0, gaps: 0, delays: [], ages: [], newest: null,
};
// The charts, for the tests to read what is drawn.
const charts = window.viewCharts = { live: null, capture: null };
const KEPT = 1000;

function keep(list, value) {
  list.push(value);
  if (list.length > KEPT) list.splice(0, list.length - KEPT);
}

function $(id) { return document.getElementById(id); }

// --- The calibration: each input in its unit by the library's own numbers -----------------------

// /api/calibration's answer: each input's unit and its 1024 readings in it (null: in counts).
let calibration = { units: [null, null], tables: [null, null], show_counts: false };

// The input's table where the page shows it in its unit (not with --counts), else null.
function tableOf(input) {
  return calibration.show_counts ? null : calibration.tables[input];
}

function calibrated() { return tableOf(0) !== null || tableOf(1) !== null; }

function inUnit(input, count) {
  const table = tableOf(input);
  return table === null ? count : table[count];
}

function unitLabel(input) {
  return tableOf(input) === null ? "counts" : calibration.units[input];
}

function decimals(input) {
  const table = tableOf(input);
  let finest = Infinity;
  for (let i = 1; i < 1024; i++) finest = Math.min(finest, Math.abs(table[i] - table[i - 1]));
  return finest > 0 && isFinite(finest) ? Math.min(6, Math.max(0, Math.ceil(-Math.log10(finest)) + 1)) : 3;
}

let shownDecimals = [0, 0];

function describe(count, input) {
  if (tableOf(input) !== null) {
    return inUnit(input, count).toFixed(shownDecimals[input]) + " " + calibration.units[input] + " (" + count + " counts)";
  }
  return count + " counts, " + (count * VOLTS_PER_COUNT).toFixed(3) + " V";
}

// The trigger's level is in the chosen input's unit where it has one.
function showTriggerUnit() {
  const input = Number($("trigger-input").value);
  const level = $("trigger-level");
  $("trigger-level-label").textContent = "Level (" + (calibration.units[input] || "counts") + ")";
  if (calibration.tables[input] === null) {
    level.min = "0"; level.max = "1023"; level.step = "1";
  } else {
    level.removeAttribute("min"); level.removeAttribute("max"); level.step = "any";
  }
}

async function loadCalibration() {
  calibration = await request("GET", "/api/calibration");
  // With --counts the page shows counts; a trigger's level on a calibrated input is in its unit
  // all the same (the view's rule).
  shownDecimals = [0, 1].map((input) => (tableOf(input) === null ? 0 : decimals(input)));
  showTriggerUnit();
}

// --- Problems ------------------------------------------------------------------------------------

let tokenNeeded = false;
let stateProblem = null;

function showProblem() {
  const text = tokenNeeded ? TOKEN_NEEDED : stateProblem;
  const element = $("problem");
  element.hidden = !text;
  if (element.textContent !== (text || "")) element.textContent = text || "";
}

function showError(id, text) {
  const element = $(id);
  element.textContent = text || "";
  element.hidden = !text;
}

// A request to the view: the JSON answer, or an Error with the view's own words.
async function request(method, path, body) {
  if (token === null) {
    tokenNeeded = true;
    showProblem();
    throw new Error(TOKEN_NEEDED);
  }
  const options = { method, headers: { Authorization: "Bearer " + token }, credentials: "omit", cache: "no-store" };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (response.status === 401) {
    tokenNeeded = true;
    showProblem();
    throw new Error(TOKEN_NEEDED);
  }
  let answer = null;
  try { answer = await response.json(); } catch (error) { answer = null; }
  if (!response.ok) {
    const said = answer && typeof answer.error === "string" ? answer.error : response.status + " " + response.statusText;
    throw new Error(said);
  }
  tokenNeeded = false;
  return answer;
}

// --- The live chart: ring buffers of the window's samples -----------------------------------------

let capacity = 0;           // window × rate samples
let times = null;           // Float64Array ring buffers, `count` samples ending before `head`
let counts0 = null;
let counts1 = null;
let head = 0;
let count = 0;
let drawTimes = null;       // the ring laid out in order for uPlot, reused every frame
let drawCounts0 = null;
let drawCounts1 = null;
let breaks = [];            // [time before, time after] where samples are missing
let breakPending = false;   // the next batch starts after missing samples
let windowSeconds = 10;
let newest = null;          // the newest sample's time, counts and when it arrived
let newestInput0 = null;
let newestInput1 = null;
let clockOffset = Infinity; // the smallest (sent − newest sample's time) seen: the view's clock on the wall clock
let fresh = false;
let chart = null;

function allocate(rate, seconds) {
  const wanted = Math.max(2, Math.ceil(rate * seconds));
  windowSeconds = seconds;
  if (wanted === capacity) return;
  capacity = wanted;
  times = new Float64Array(capacity);
  counts0 = new Float64Array(capacity);
  counts1 = new Float64Array(capacity);
  drawTimes = new Float64Array(capacity);
  drawCounts0 = new Float64Array(capacity);
  drawCounts1 = new Float64Array(capacity);
  head = 0;
  count = 0;
  breaks = [];
}

function receiveBatch(batch) {
  const received = Date.now() / 1000;
  stats.batches += 1;
  if (typeof batch.sent === "number") keep(stats.delays, (received - batch.sent) * 1000);
  const n = batch.time.length;
  stats.samplesReceived += n;
  if (batch.gap) {
    stats.gaps += batch.gap;
    breakPending = true;
  }
  if (n === 0 || capacity === 0) return;
  if (breakPending && count > 0) breaks.push([times[(head - 1 + capacity) % capacity], batch.time[0]]);
  breakPending = false;
  // Only the last `capacity` samples of a batch can stay.
  const first = Math.max(0, n - capacity);
  for (let i = first; i < n; i++) {
    times[head] = batch.time[i];
    counts0[head] = inUnit(0, batch.input0[i]);
    counts1[head] = inUnit(1, batch.input1[i]);
    head = head + 1 === capacity ? 0 : head + 1;
  }
  count = Math.min(capacity, count + n - first);
  newest = stats.newest = batch.time[n - 1];
  newestInput0 = batch.input0[n - 1];
  newestInput1 = batch.input1[n - 1];
  if (typeof batch.sent === "number") clockOffset = Math.min(clockOffset, batch.sent - newest);
  fresh = true;
}

function layOut() {
  const start = (head - count + capacity) % capacity;
  if (start + count <= capacity) {
    drawTimes.set(times.subarray(start, start + count));
    drawCounts0.set(counts0.subarray(start, start + count));
    drawCounts1.set(counts1.subarray(start, start + count));
  } else {
    const tail = capacity - start;
    drawTimes.set(times.subarray(start), 0);
    drawTimes.set(times.subarray(0, count - tail), tail);
    drawCounts0.set(counts0.subarray(start), 0);
    drawCounts0.set(counts0.subarray(0, count - tail), tail);
    drawCounts1.set(counts1.subarray(start), 0);
    drawCounts1.set(counts1.subarray(0, count - tail), tail);
  }
  const oldest = drawTimes[0];
  while (breaks.length > 0 && breaks[0][1] < oldest) breaks.shift();
  return [drawTimes.subarray(0, count), drawCounts0.subarray(0, count), drawCounts1.subarray(0, count)];
}

// The missing stretches as the pixel spans uPlot leaves undrawn, beside its own (none: no nulls).
function gapsOf(u, seriesIndex, first, last, spans) {
  for (const [before, after] of breaks) {
    spans.push([Math.round(u.valToPos(before, "x", true)), Math.round(u.valToPos(after, "x", true))]);
  }
  return spans;
}

function axesFor(timeLabel) {
  if (calibrated()) {
    // Each input on an axis of its own, in its unit: input 0 on the left, input 1 on the right.
    return [
      { label: timeLabel, stroke: "#444", grid: { stroke: "#eee" } },
      { scale: "input0", label: "input 0 (" + unitLabel(0) + ")", stroke: COLORS[0], grid: { stroke: "#eee" }, size: 60 },
      { scale: "input1", label: "input 1 (" + unitLabel(1) + ")", side: 1, stroke: COLORS[1], grid: { show: false },
        size: 60 },
    ];
  }
  return [
    { label: timeLabel, stroke: "#444", grid: { stroke: "#eee" } },
    { scale: "counts", label: "counts", stroke: "#444", grid: { stroke: "#eee" }, size: 55 },
    { scale: "volts", label: "volts (V)", side: 1, stroke: "#444", grid: { show: false }, size: 50,
      values: (u, splits) => splits.map((v) => v.toFixed(1)) },
  ];
}

const COUNT_AND_VOLT_SCALES = {
  // 1024 counts are 5 V: the two axes line up.
  counts: { auto: false, range: [0, 1024] },
  volts: { auto: false, range: [0, 5] },
};

// Each input's scale over every reading it can give, so that the axes hold still.
function scalesOf() {
  if (!calibrated()) return COUNT_AND_VOLT_SCALES;
  const scales = {};
  [0, 1].forEach((input) => {
    const table = tableOf(input);
    const low = table === null ? 0 : Math.min(table[0], table[1023]);
    const high = table === null ? 1024 : Math.max(table[0], table[1023]);
    const lowest = table === null ? low : Math.min(low, ...table);
    const highest = table === null ? high : Math.max(high, ...table);
    scales["input" + input] = { auto: false, range: [lowest, highest] };
  });
  return scales;
}

function seriesScale(input) { return calibrated() ? "input" + input : "counts"; }

function chartWidth(element) {
  return Math.max(300, element.clientWidth - 2);
}

function makeChart() {
  const element = $("chart");
  chart = charts.live = new uPlot({
    width: chartWidth(element),
    height: 380,
    pxAlign: 0,
    cursor: { show: false },
    legend: { show: false },
    scales: {
      x: { time: false, auto: false, range: () => xRange() },
      ...scalesOf(),
    },
    axes: axesFor("time (s)"),
    series: [
      {},
      { label: "input 0", scale: seriesScale(0), stroke: COLORS[0], width: 1.5, points: { show: false }, gaps: gapsOf },
      { label: "input 1", scale: seriesScale(1), stroke: COLORS[1], width: 1.5, points: { show: false }, gaps: gapsOf },
    ],
  }, [[], [], []], element);
}

// The window ends at the view's clock now: the newest sample moved on by the time since it came.
let newestArrived = 0;
function xRange() {
  if (newest === null) return [0, windowSeconds];
  const now = newest + Math.max(0, Math.min(0.25, performance.now() / 1000 - newestArrived));
  return [now - windowSeconds, now];
}

let shownInputs = [null, null];
let frameTimes = [];

function draw(timestamp) {
  requestAnimationFrame(draw);
  if (chart === null || capacity === 0) return;
  if (fresh) {
    newestArrived = performance.now() / 1000;
    fresh = false;
  }
  if (newest === null) return;
  chart.setData(layOut());
  stats.frames += 1;
  frameTimes.push(timestamp);
  while (frameTimes.length > 0 && frameTimes[0] <= timestamp - 1000) frameTimes.shift();
  stats.fps = frameTimes.length;
  if (clockOffset !== Infinity) keep(stats.ages, (Date.now() / 1000 - (newest + clockOffset)) * 1000);
  if ((state === null || state.input0 !== null) &&
      (shownInputs[0] !== newestInput0 || shownInputs[1] !== newestInput1)) {
    $("input0-value").textContent = describe(newestInput0, 0);
    $("input1-value").textContent = describe(newestInput1, 1);
    shownInputs = [newestInput0, newestInput1];
  }
}

// --- The capture ------------------------------------------------------------------------------------

let captureChart = null;

function markTrigger(u) {
  const x = Math.round(u.valToPos(0, "x", true));
  const ctx = u.ctx;
  ctx.save();
  ctx.strokeStyle = "#2a7a2b";
  ctx.lineWidth = 2;
  ctx.setLineDash([6, 4]);
  ctx.beginPath();
  ctx.moveTo(x, u.bbox.top);
  ctx.lineTo(x, u.bbox.top + u.bbox.height);
  ctx.stroke();
  ctx.restore();
}

function showCapture(capture) {
  $("capture-file").textContent = capture.file === null ? "not saved: " + capture.problem : capture.file;
  const data = [Float64Array.from(capture.time), Float64Array.from(capture.input0, (count) => inUnit(0, count)),
    Float64Array.from(capture.input1, (count) => inUnit(1, count))];
  const element = $("capture-chart");
  if (captureChart === null) {
    captureChart = charts.capture = new uPlot({
      width: chartWidth(element),
      height: 200,
      cursor: { show: false },
      legend: { show: false },
      scales: { x: { time: false }, ...scalesOf() },
      axes: axesFor("time from the trigger (s)"),
      series: [
        {},
        { label: "input 0", scale: seriesScale(0), stroke: COLORS[0], width: 1.5, points: { show: false } },
        { label: "input 1", scale: seriesScale(1), stroke: COLORS[1], width: 1.5, points: { show: false } },
      ],
      hooks: { draw: [markTrigger] },
    }, data, element);
  } else {
    captureChart.setData(data);
  }
}

// --- The stream -------------------------------------------------------------------------------------

let socket = null;

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(scheme + "//" + location.host + "/api/stream", [STREAM_PROTOCOL, "token." + token]);
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.capture) showCapture(message.capture);
    else if (message.time) receiveBatch(message);
  };
  socket.onclose = () => {
    // Samples go missing while it is away: a break in the line, and another try shortly.
    breakPending = true;
    socket = null;
    setTimeout(connect, 1000);
  };
}

// --- The state: relays, recording, trigger, problem -------------------------------------------------

let state = null;

function showState(next) {
  state = next;
  $("port").textContent = next.port + " · " + next.rate + " samples/s · " + next.window + " s";
  stateProblem = next.problem || null;
  showProblem();
  RELAYS.forEach((name, bit) => {
    const on = String(((next.relays >> bit) & 1) === 1);
    const button = $("relay-" + name);
    if (button.getAttribute("aria-pressed") !== on) button.setAttribute("aria-pressed", on);
  });
  const recording = next.recording;
  const button = $("record-button");
  button.textContent = recording ? "Stop recording" : "Record";
  button.classList.toggle("on", Boolean(recording));
  $("recording-file").textContent = recording ? recording.file : "–";
  $("recording-samples").textContent = recording ? String(recording.samples) : "–";
  $("recording-missed").textContent = recording ? String(recording.missed) : "–";
  const trigger = $("trigger-state");
  // The view forgets a trigger once its capture is saved: the capture says it fired.
  const triggerState = next.trigger ? next.trigger.state : next.capture ? "captured" : "off";
  trigger.textContent = triggerState;
  trigger.className = triggerState;
  if (next.capture && next.capture.file && captureChart === null && $("capture-file").textContent !== next.capture.file) {
    $("capture-file").textContent = next.capture.file;
  }
  // No values while the box has a problem: the last ones shown would pass for readings.
  if (next.input0 === null) {
    $("input0-value").textContent = "–";
    $("input1-value").textContent = "–";
    shownInputs = [null, null];
  }
}

async function refresh() {
  try {
    const next = await request("GET", "/api/state");
    const first = state === null;
    showState(next);
    if (first) {
      await loadCalibration();
      allocate(next.rate, next.window);
      makeChart();
      connect();
    }
  } catch (error) {
    // The view gone away, or no token: the problem line says which.
    if (!tokenNeeded) {
      stateProblem = "The view does not answer: " + error.message;
      showProblem();
    }
  }
}

async function poll() {
  await refresh();
  setTimeout(poll, STATE_EVERY_MS);
}

// An action, its error shown beside its control, the state fetched again at once after it.
async function act(errorId, path, body) {
  try {
    await request("POST", path, body);
    showError(errorId, null);
  } catch (error) {
    showError(errorId, error.message);
  }
  await refresh();
}

function setUp() {
  RELAYS.forEach((name, bit) => {
    $("relay-" + name).addEventListener("click", () => {
      if (state === null) return;
      act("relays-error", "/api/relays", { mask: state.relays ^ (1 << bit) });
    });
  });
  $("record-button").addEventListener("click", () => {
    if (state === null) return;
    act("record-error", "/api/record", { action: state.recording ? "stop" : "start" });
  });
  $("trigger-input").addEventListener("change", showTriggerUnit);
  $("trigger-form").addEventListener("submit", (event) => {
    event.preventDefault();
    act("trigger-error", "/api/trigger", {
      input: Number($("trigger-input").value),
      level: Number($("trigger-level").value),
      rising: $("trigger-slope").value === "rising",
      pretrigger: Number($("trigger-pretrigger").value),
    });
  });
  window.addEventListener("resize", () => {
    if (chart) chart.setSize({ width: chartWidth($("chart")), height: 380 });
    if (captureChart) captureChart.setSize({ width: chartWidth($("capture-chart")), height: 200 });
  });
  requestAnimationFrame(draw);
  poll();
}

setUp();
