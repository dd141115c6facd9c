// Opens a page in headless Chromium through its DevTools protocol and
// prints, as JSON, what a reader of the page would meet: the requests it
// made beyond itself, console messages and exceptions, the text of each SVG
// plot, and whether a screenshot and a print were made.
// Usage: node --experimental-websocket report_browser.mjs PAGE.html SHOT.png
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [page, shot] = process.argv.slice(2);
const url = pathToFileURL(resolve(page)).href;
const profile = mkdtempSync(join(tmpdir(), "report-browser-"));
const browser = spawn(process.env.CHROMIUM || "chromium", [
  "--headless=new", "--disable-gpu", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
  "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank",
], { stdio: ["ignore", "ignore", "pipe"] });
const exited = new Promise((ok) => browser.on("exit", ok));
const done = async (code) => {
  browser.kill();
  await exited;
  // The browser's helpers may still write into its profile for a moment.
  for (let tries = 0; tries < 20; ++tries) {
    try {
      rmSync(profile, { recursive: true, force: true });
      break;
    } catch {
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }
  process.exit(code);
};
setTimeout(() => { console.error("the browser did not answer in time"); done(2); }, 60000).unref();

const endpoint = await new Promise((ok, no) => {
  let text = "";
  browser.stderr.on("data", (d) => {
    text += d;
    const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
    if (m) ok(m[1]);
  });
  browser.on("exit", (c) => no(new Error(`chromium exited (${c}): ${text}`)));
});
const port = new URL(endpoint).port;
const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
const ws = new WebSocket(targets.find((t) => t.type === "page").webSocketDebuggerUrl);
await new Promise((ok) => ws.addEventListener("open", ok));

let next = 0;
const pending = new Map(), waiting = new Map();
const report = { requests: [], console: [], exceptions: [], log: [], svgs: {}, scripts: 0 };
ws.addEventListener("message", (e) => {
  const m = JSON.parse(e.data);
  if (m.id !== undefined && pending.has(m.id)) {
    const { ok, no } = pending.get(m.id);
    pending.delete(m.id);
    m.error ? no(new Error(JSON.stringify(m.error))) : ok(m.result);
    return;
  }
  const p = m.params || {};
  if (m.method === "Network.requestWillBeSent" && p.request.url !== url) report.requests.push(p.request.url);
  if (m.method === "Runtime.consoleAPICalled") report.console.push(p.args.map((a) => a.value ?? a.description).join(" "));
  if (m.method === "Runtime.exceptionThrown") report.exceptions.push(p.exceptionDetails.text);
  if (m.method === "Log.entryAdded") report.log.push(`${p.entry.level}: ${p.entry.text}`);
  if (waiting.has(m.method)) waiting.get(m.method)();
});
const send = (method, params = {}) =>
  new Promise((ok, no) => {
    pending.set(++next, { ok, no });
    ws.send(JSON.stringify({ id: next, method, params }));
  });
const event = (name) => new Promise((ok) => waiting.set(name, ok));

for (const domain of ["Network", "Runtime", "Log", "Page"]) await send(`${domain}.enable`);
await send("Emulation.setDeviceMetricsOverride", { width: 1200, height: 2400, deviceScaleFactor: 1, mobile: false });
const loaded = event("Page.loadEventFired");
await send("Page.navigate", { url });
await loaded;
const evaluate = async (expression) => (await send("Runtime.evaluate", { expression, returnByValue: true })).result.value;
report.svgs = await evaluate(
  "Object.fromEntries([...document.querySelectorAll('svg[id]')].map(s => [s.id, s.textContent]))");
report.scripts = await evaluate("document.scripts.length");
report.height = await evaluate("document.documentElement.scrollHeight");
const picture = await send("Page.captureScreenshot", { format: "png" });
writeFileSync(shot, Buffer.from(picture.data, "base64"));
const printed = await send("Page.printToPDF", {});
report.pdfBytes = Buffer.from(printed.data, "base64").length;
console.log(JSON.stringify(report));
await done(0);
