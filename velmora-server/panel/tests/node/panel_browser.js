// Drives the web panel in headless Chromium, one browser for the whole run: opens a login
// link, follows the panel's polls, sends a console command, visits every page and signs out.
// Prints one JSON object with what it saw; the C++ test judges it.
// Usage: node panel_browser.js CHROMIUM LINK SCREENSHOT_FOLDER
"use strict";

const path = require("path");
const { chromium } = require("playwright-core");

const [executablePath, link, shots] = process.argv.slice(2);
const origin = new URL(link).origin;
const seen = { console: [], csp: [], steps: {} };
const step = (name, value) => { seen.steps[name] = value; };

// A state reached, or an error naming what was awaited. Playwright's waits poll the page.
async function until(page, what, predicate, arg) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: 30000, polling: 50 });
  } catch (error) {
    throw new Error(`waiting for ${what}: ${error.message}`);
  }
}

function watch(page, name, ignore) {
  page.on("console", (message) => {
    if (message.type() !== "error" && message.type() !== "warning") return;
    const text = message.text();
    if (ignore && ignore(text, message.location().url || "")) return;
    seen.console.push(`${name}: ${message.type()}: ${text}`);
  });
  page.on("pageerror", (error) => seen.console.push(`${name}: exception: ${error.message}`));
}

async function main() {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  try {
    // The panel is dark unless the system prefers light; the screenshots show its own look.
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, colorScheme: "dark" });
    // Every violation of the page's Content-Security-Policy, as the browser reports it.
    await context.addInitScript(() => {
      window.__csp = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const page = await context.newPage();
    watch(page, "panel");
    const answers = [];
    page.on("response", (response) => {
      const url = new URL(response.url());
      answers.push({ method: response.request().method(), path: url.pathname, status: response.status() });
    });

    const opened = await page.goto(link);
    const first = answers.find((a) => a.path === "/login");
    step("login_status", first ? first.status : 0);
    step("landed", new URL(page.url()).pathname);
    step("landed_status", opened ? opened.status() : 0);
    const cookies = await context.cookies(origin);
    const cookie = cookies.find((c) => c.name === "velmora_panel");
    step("cookie", cookie ? { httpOnly: cookie.httpOnly, sameSite: cookie.sameSite, session: cookie.expires === -1, length: cookie.value.length } : null);

    await until(page, "the application view", () => !document.getElementById("app").hidden);
    await until(page, "the running phase", () => document.getElementById("phase").textContent === "running");
    // Two more rounds of polls after the game is up, and the console's first lines.
    const polled = answers.filter((a) => a.path === "/api/v1/status").length;
    await until(page, "two more status polls",
      (n) => performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/api/v1/status")).length >= n + 2, polled);
    await until(page, "console lines", () => document.getElementById("log").textContent.includes("Done ("));
    step("polled", [...new Set(answers.filter((a) => a.path.startsWith("/api/v1/")).map((a) => `${a.method} ${a.path} ${a.status}`))].sort());
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`).sort();
    });
    step("fonts", fonts);

    // The settings on the overview page, as text: a value with markup stays inert.
    await until(page, "the settings", () => document.querySelector('#settings dd[data-key="server.motd"]') !== null);
    step("settings", await page.evaluate(() => {
      const value = (key) => {
        const shown = document.querySelector(`#settings dd[data-key="${key}"]`);
        return shown ? shown.textContent : null;
      };
      return {
        sections: [...document.querySelectorAll("#settings h3")].map((h) => h.textContent),
        motd: value("server.motd"),
        port: value("server.port"),
        token: value("api.token"),
        events: value("discord.events"),
        elements: document.querySelectorAll("#settings img, #settings [style], #settings script").length,
        text: document.getElementById("settings").textContent,
      };
    }));

    for (const name of ["overview", "players", "console", "backups", "reports"]) {
      await page.evaluate((hash) => { location.hash = hash; }, name);
      await until(page, `the ${name} page`, (id) => !document.getElementById(id).hidden, `page-${name}`);
      await page.screenshot({ path: path.join(shots, `panel-${name}.png`) });
    }

    // A command from the console's line, its leading "/" dropped.
    await page.evaluate(() => { location.hash = "console"; });
    await page.fill("#command-line", "/say hello from the panel");
    const [answered] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === "/api/v1/command"),
      page.press("#command-line", "Enter"),
    ]);
    step("command", { status: answered.status(), sent: answered.request().postDataJSON(), body: await answered.json() });
    await until(page, "the command's reply in the console",
      () => document.getElementById("log").textContent.includes("Ran say hello from the panel"));

    // Text from the server is shown as text: a player name with markup stays inert.
    await page.evaluate(() => { location.hash = "players"; });
    await until(page, "the listed player", () => document.getElementById("online").textContent.includes("<img"));
    step("inert_markup", await page.evaluate(() => ({
      elements: document.querySelectorAll("#online img").length,
      name: document.querySelector("#online td").textContent,
    })));

    step("csp", await page.evaluate(() => window.__csp));
    await page.click("#signout");
    await until(page, "the sign-in view", () => !document.getElementById("signin").hidden);
    await page.screenshot({ path: path.join(shots, "panel-signin.png") });
    step("cookie_after_sign_out", (await context.cookies(origin)).some((c) => c.name === "velmora_panel"));
    const after = await context.request.get(origin + "/api/v1/status", { headers: { "X-Velmora": "1" } });
    step("status_after_sign_out", after.status());

    // The used link again, in a page of its own: the refusal page, styled by the panel's sheet.
    // The page names no icon, so the browser's own guess at one is refused too.
    const again = await context.newPage();
    watch(again, "refused", (text, url) =>
      text.includes("status of 403") || (text.includes("status of 404") && url.endsWith("/favicon.ico")));
    const refused = await again.goto(link);
    step("reused_link", { status: refused.status(), text: await again.textContent("main") });
    await again.screenshot({ path: path.join(shots, "panel-link-refused.png") });
    step("csp_refused", await again.evaluate(() => window.__csp));
  } finally {
    await browser.close();
  }
}

main().then(
  () => console.log(JSON.stringify(seen)),
  (error) => {
    seen.error = String(error && error.stack || error);
    console.log(JSON.stringify(seen));
    process.exitCode = 1;
  });
