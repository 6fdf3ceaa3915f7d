// The web panel's script. It talks to the server only through the control API's routes on
// this origin, with the session cookie and the X-Velmora header, and sets every text that
// comes from the server as plain text (textContent), never as markup.
"use strict";

const MAX_SAMPLES = 600;
const MAX_LINES = 2000;
const PAGES = ["overview", "players", "console", "backups", "reports"];

const state = {
  loaded: false,      // something was loaded since the page opened
  unreachable: false, // the last round could not reach the server
  round: 0,
  samples: [],
  lastSample: 0,
  logNext: 0,
  history: [],
  historyAt: 0,
  timer: 0,
  current: null,   // the round in flight
  stopped: false,  // signed out: no more rounds
};

const $ = (id) => document.getElementById(id);

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// One API call: {status, data}, data being parsed JSON (or text for text answers). A network
// failure gives status 0.
async function call(method, path, body) {
  const options = {
    method,
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", "X-Velmora": "1" },
  };
  if (body !== undefined) options.body = JSON.stringify(body);
  let response;
  try {
    response = await fetch(path, options);
  } catch (error) {
    return { status: 0, data: null };
  }
  const type = response.headers.get("Content-Type") || "";
  let data = null;
  try {
    data = type.startsWith("application/json") ? await response.json() : await response.text();
  } catch (error) {
    data = null;
  }
  return { status: response.status, data };
}

// --- views and messages ---

function showView(name) {
  for (const id of ["loading", "signin", "offline", "app"]) $(id).hidden = id !== name;
}

let toastTimer = 0;
function toast(text, ok) {
  const box = $("toast");
  box.textContent = text;
  box.className = ok ? "ok" : "error";
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, ok ? 4000 : 7000);
}

// Shows the answer's error, or the success text; true on success.
function report(answer, success) {
  if (answer.status === 401) {
    showView("signin");
    return false;
  }
  if (answer.status === 0) {
    toast("The server isn't answering.", false);
    return false;
  }
  if (answer.status < 200 || answer.status >= 300) {
    const text = answer.data && typeof answer.data === "object" && answer.data.error;
    toast(text || `The server answered ${answer.status}.`, false);
    return false;
  }
  if (success) toast(success, true);
  return true;
}

function confirmFirst(text) {
  const dialog = $("confirm");
  $("confirm-text").textContent = text;
  return new Promise((resolve) => {
    const done = (answer) => {
      $("confirm-yes").onclick = null;
      $("confirm-no").onclick = null;
      dialog.close();
      resolve(answer);
    };
    $("confirm-yes").onclick = () => done(true);
    $("confirm-no").onclick = () => done(false);
    dialog.showModal();
  });
}

function showPage() {
  const wanted = location.hash.slice(1);
  const page = PAGES.includes(wanted) ? wanted : "overview";
  for (const name of PAGES) $("page-" + name).hidden = name !== page;
  for (const link of document.querySelectorAll("nav a"))
    link.classList.toggle("current", link.dataset.page === page);
}

// --- rendering ---

function formatDuration(seconds) {
  if (typeof seconds !== "number") return "–";
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m ${Math.floor(seconds % 60)}s`;
}

function formatBytes(bytes) {
  if (typeof bytes !== "number") return "–";
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(unit === 0 ? 0 : 1)} ${units[unit]}`;
}

function number(value, digits) {
  return typeof value === "number" && isFinite(value) ? value.toFixed(digits) : "–";
}

function renderStatus(status) {
  const phase = typeof status.phase === "string" ? status.phase : "unknown";
  const pill = $("phase");
  pill.textContent = phase;
  pill.className = "pill " + phase.replace(/[^a-z]/g, "");
  $("t-phase").textContent = phase;
  $("t-uptime").textContent = formatDuration(status.engine_uptime_seconds);
  $("t-crashes").textContent = String(status.crashes ?? "–");
  $("t-version").textContent = String(status.version ?? "–");
  const game = status.sample && status.sample.game;
  const players = game && Array.isArray(game.players) ? game.players.length : null;
  const max = game && typeof game.max_players === "number" ? ` / ${game.max_players}` : "";
  $("t-players").textContent = players === null ? "–" : `${players}${max}`;
  $("t-tps").textContent = number(game && game.tps, 1);
  $("start").disabled = phase === "running" || phase === "starting";
  const update = status.update;
  const offered = update && typeof update.available === "string" ? update.available : null;
  $("update").hidden = !offered;
  if (offered) {
    $("update-text").textContent = update.busy
      ? `Updating: ${update.busy}`
      : `Version ${offered} is available.`;
    $("update-go").disabled = Boolean(update.busy);
  }
}

function drawChart(id, pick) {
  const points = [];
  const values = state.samples.map(pick);
  let top = 0;
  for (const v of values) if (typeof v === "number" && v > top) top = v;
  if (top <= 0) top = 1;
  const n = Math.max(values.length - 1, 1);
  values.forEach((v, i) => {
    if (typeof v !== "number") return;
    const x = (i / n) * 600;
    const y = 118 - (v / top) * 112;
    points.push(`${x.toFixed(1)},${y.toFixed(1)}`);
  });
  $(id).querySelector("polyline").setAttribute("points", points.join(" "));
}

function renderCharts() {
  drawChart("c-tps", (s) => s.tps);
  drawChart("c-mspt", (s) => s.mspt);
  drawChart("c-players", (s) => (Array.isArray(s.players) ? s.players.length : s.players));
  drawChart("c-memory", (s) => (typeof s.rss_bytes === "number" ? s.rss_bytes / 1048576 : null));
  drawChart("c-cpu", (s) => s.cpu_percent);
}

function addSamples(samples) {
  if (!Array.isArray(samples)) return;
  for (const sample of samples) {
    if (!sample || typeof sample.t !== "number") continue;
    state.samples.push(sample);
    if (sample.t > state.lastSample) state.lastSample = sample.t;
  }
  if (state.samples.length > MAX_SAMPLES) state.samples.splice(0, state.samples.length - MAX_SAMPLES);
  renderCharts();
}

function addLogLines(page) {
  if (!page || !Array.isArray(page.lines)) return;
  if (typeof page.next === "number") state.logNext = page.next;
  appendLog(page.lines.map((line) =>
    typeof line === "string" ? line : line && typeof line.line === "string" ? line.line : JSON.stringify(line)));
}

function appendLog(lines) {
  if (lines.length === 0) return;
  const log = $("log");
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const text of lines) log.appendChild(document.createTextNode(text + "\n"));
  while (log.childNodes.length > MAX_LINES) log.removeChild(log.firstChild);
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function actionButton(text, handler, className) {
  const button = element("button", text, "small" + (className ? " " + className : ""));
  button.type = "button";
  button.addEventListener("click", handler);
  return button;
}

function renderPlayers(players) {
  const body = $("online");
  body.replaceChildren();
  const online = Array.isArray(players.online) ? players.online : [];
  for (const player of online) {
    const name = player && typeof player.name === "string" ? player.name : "";
    const row = element("tr");
    row.appendChild(element("td", name));
    row.appendChild(element("td", player && player.uuid, "mono"));
    row.appendChild(element("td", player && player.op_level));
    const cell = element("td", null, "actions row");
    cell.appendChild(actionButton("Kick", () => moderate("kick", name, "")));
    cell.appendChild(actionButton("Op", () => moderate("op", name)));
    cell.appendChild(actionButton("Deop", () => moderate("deop", name)));
    row.appendChild(cell);
    body.appendChild(row);
  }
  $("online-empty").hidden = online.length > 0;
  const bans = $("bans");
  bans.replaceChildren();
  const banned = Array.isArray(players.bans) ? players.bans : [];
  for (const ban of banned) {
    const name = ban && typeof ban.name === "string" ? ban.name : "";
    const item = element("li", null, "row between");
    const reason = ban && typeof ban.reason === "string" ? ` (${ban.reason})` : "";
    item.appendChild(element("span", name + reason));
    item.appendChild(actionButton("Pardon", () => moderate("pardon", name)));
    bans.appendChild(item);
  }
  if (banned.length === 0) bans.appendChild(element("li", "Nobody is banned.", "muted"));
}

function renderFiles(bodyId, files, buttons) {
  const body = $(bodyId);
  body.replaceChildren();
  for (const file of Array.isArray(files) ? files : []) {
    const name = file && typeof file.name === "string" ? file.name : "";
    const row = element("tr");
    row.appendChild(element("td", name, "mono"));
    row.appendChild(element("td", formatBytes(file && file.bytes)));
    const cell = element("td", null, "actions row");
    for (const [text, handler, className] of buttons(name)) cell.appendChild(actionButton(text, handler, className));
    row.appendChild(cell);
    body.appendChild(row);
  }
}

// The settings, read-only: one box per section, each key beside its value. A text shows as
// it is (an empty one as ""), anything else as its JSON.
function renderConfig(config) {
  const box = $("settings");
  box.replaceChildren();
  for (const [section, table] of Object.entries(config)) {
    if (!table || typeof table !== "object" || Array.isArray(table)) continue;
    const group = element("section");
    group.appendChild(element("h3", section, "mono"));
    const list = element("dl", null, "mono");
    for (const [key, value] of Object.entries(table)) {
      list.appendChild(element("dt", key));
      const shown = element("dd", typeof value === "string" && value !== "" ? value : JSON.stringify(value));
      shown.dataset.key = `${section}.${key}`;
      list.appendChild(shown);
    }
    group.appendChild(list);
    box.appendChild(group);
  }
}

// --- actions ---

async function moderate(action, name, reason) {
  if (!name) {
    toast("Give a player name.", false);
    return;
  }
  const body = { name };
  if ((action === "kick" || action === "ban") && reason) body.reason = reason;
  const answer = await call("POST", "/api/v1/players/" + action, body);
  if (report(answer, `${action} ${name}: done`)) refreshSlow();
}

async function gameControl(action) {
  if (action !== "start" && !(await confirmFirst(`${action === "stop" ? "Stop" : "Restart"} the game server?`))) return;
  const answer = await call("POST", "/api/v1/" + action);
  report(answer, action === "start" ? "Starting the game." : action === "stop" ? "Stopping the game." : "Restarting the game.");
}

async function sendCommand(event) {
  event.preventDefault();
  const input = $("command-line");
  let line = input.value.trim();
  if (!line) return;
  state.history.push(line);
  state.historyAt = state.history.length;
  input.value = "";
  if (line.startsWith("/")) line = line.slice(1);
  const answer = await call("POST", "/api/v1/command", { line });
  if (!report(answer)) return;
  // The game's reply goes under the command in the console, as the game's own console shows it.
  const output = answer.data && Array.isArray(answer.data.output) ? answer.data.output : [];
  appendLog(["> " + line, ...output.map(String)]);
}

function commandHistory(event) {
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
  event.preventDefault();
  const step = event.key === "ArrowUp" ? -1 : 1;
  state.historyAt = Math.min(Math.max(state.historyAt + step, 0), state.history.length);
  $("command-line").value = state.history[state.historyAt] ?? "";
}

async function makeBackup(event) {
  event.preventDefault();
  const name = $("backup-name").value.trim();
  const answer = await call("POST", "/api/v1/backups", name ? { name } : {});
  if (report(answer, "Backup made.")) {
    $("backup-name").value = "";
    refreshSlow();
  }
}

async function restore(name) {
  if (!(await confirmFirst(`Restore ${name}? The game restarts, and what changed since is lost.`))) return;
  report(await call("POST", "/api/v1/restore", { name }), `Restoring ${name}.`);
}

async function readReport(name) {
  const answer = await call("GET", "/api/v1/crash-reports/read?name=" + encodeURIComponent(name));
  if (!report(answer)) return;
  $("report").hidden = false;
  $("report-name").textContent = name;
  $("report-text").textContent = typeof answer.data === "string" ? answer.data : JSON.stringify(answer.data, null, 2);
}

async function copyReport() {
  try {
    await navigator.clipboard.writeText($("report-text").textContent);
    toast("Copied.", true);
  } catch (error) {
    toast("The browser did not allow copying.", false);
  }
}

async function signOut() {
  // The round in flight ends first, so none of its calls arrives after the session is gone.
  state.stopped = true;
  clearTimeout(state.timer);
  await state.current;
  await call("POST", "/logout");
  showView("signin");
}

// --- polling ---

async function refreshSlow() {
  const [players, backups, reports] = await Promise.all([
    call("GET", "/api/v1/players"),
    call("GET", "/api/v1/backups"),
    call("GET", "/api/v1/crash-reports"),
  ]);
  if (players.status === 200 && players.data) renderPlayers(players.data);
  if (backups.status === 200 && backups.data)
    renderFiles("backup-list", backups.data.backups, (name) => [["Restore", () => restore(name), "danger"]]);
  if (reports.status === 200 && reports.data)
    renderFiles("report-list", reports.data.reports, (name) => [["Read", () => readReport(name)]]);
}

async function round() {
  const [status, metrics, logs] = await Promise.all([
    call("GET", "/api/v1/status"),
    call("GET", "/api/v1/metrics?since=" + state.lastSample),
    call("GET", "/api/v1/logs?since=" + state.logNext),
  ]);
  if (status.status === 401) {
    showView("signin");
    return;
  }
  if (status.status === 0) {
    state.unreachable = true;
    if (!state.loaded) showView("offline");
    else $("phase").textContent = "unreachable";
    return;
  }
  const wasUnreachable = state.unreachable;
  state.unreachable = false;
  if (!state.loaded) {
    state.loaded = true;
    showView("app");
  }
  if (status.status === 200 && status.data) renderStatus(status.data);
  if (metrics.status === 200 && metrics.data) addSamples(metrics.data.samples);
  if (logs.status === 200 && logs.data) addLogLines(logs.data);
  if (state.round % 5 === 0) await refreshSlow();
  if (state.round % 30 === 0 || wasUnreachable) {
    const config = await call("GET", "/api/v1/config");
    const settings = config.status === 200 && config.data ? config.data.config : null;
    if (settings && typeof settings === "object") renderConfig(settings);
  }
  state.round += 1;
}

async function poll() {
  state.current = round();
  await state.current;
  if (state.stopped || !$("signin").hidden) return;
  state.timer = setTimeout(poll, 1000);
}

function start() {
  window.addEventListener("hashchange", showPage);
  showPage();
  $("signout").addEventListener("click", signOut);
  $("start").addEventListener("click", () => gameControl("start"));
  $("restart").addEventListener("click", () => gameControl("restart"));
  $("stop").addEventListener("click", () => gameControl("stop"));
  $("update-go").addEventListener("click", async () => report(await call("POST", "/api/v1/update", {}), "Updating."));
  $("command").addEventListener("submit", sendCommand);
  $("command-line").addEventListener("keydown", commandHistory);
  $("backup").addEventListener("submit", makeBackup);
  $("report-copy").addEventListener("click", copyReport);
  $("moderate").addEventListener("submit", (event) => {
    event.preventDefault();
    const action = event.submitter && event.submitter.dataset.action;
    if (action) moderate(action, $("m-name").value.trim(), $("m-reason").value.trim());
  });
  poll();
}

start();
