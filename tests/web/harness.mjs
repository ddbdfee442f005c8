// Page-test harness: the real src/ files (plus the two vendor libraries from
// node_modules) served over loopback with the page's security policy; before
// the page's scripts, the shell's real injected scripts over the double's stub
// handler; Debian's Chromium driven headless through playwright-core.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { values, injectedScripts, catalog } from './shell-scripts.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
const srcDir = path.join(repoRoot, 'src');
const doubleSource = fs.readFileSync(path.join(here, 'shell-double.js'), 'utf8');
// The double's stub handler first, then the shell's own scripts over it.
const shellSource = doubleSource + '\n' + injectedScripts();
const shellNames = { handler: values.HANDLER, event: values.EVENT, prefix: values.PREFIX };

const VENDOR = {
  '/vendor/marked.min.js': path.join(repoRoot, 'node_modules/marked/marked.min.js'),
  '/vendor/purify.min.js': path.join(repoRoot, 'node_modules/dompurify/dist/purify.min.js'),
};

// The page is served under the policy the application itself sends.
const manifest = JSON.parse(fs.readFileSync(path.join(repoRoot, 'native/manifest/app.json'), 'utf8'));
export const CSP = manifest.security.content_security_policy;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function resolveFile(urlPath) {
  if (VENDOR[urlPath]) return VENDOR[urlPath];
  const rel = path.normalize(decodeURIComponent(urlPath)).replace(/^(\.\.[/\\])+/, '');
  const file = path.join(srcDir, rel === '/' ? 'index.html' : rel);
  if (!file.startsWith(srcDir + path.sep)) return null;
  return file;
}

// Serves src/ on 127.0.0.1 with an ephemeral port. Returns { url, close }.
export async function startServer() {
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    const file = resolveFile(urlPath);
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Launches Chromium. playwright-core gives every launch a fresh temporary
// profile (its own --user-data-dir) and removes it on close; every page then
// gets a context of its own, so clocks, permissions and storage never leak
// between tests. Returns { browser, close }.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return { browser, close: () => browser.close() };
}

// One server and one browser for a whole test file:
//   const env = await startEnv();  ...  await env.close();
export async function startEnv() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    open: (options) => openPage(browser.browser, server.url, options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page with the double. options:
//   replies   { cmd: { value } | { error } | { fn: "(args, ctx) => ..." } }
//   hold      [cmd, ...] held from the first call
//   store     overrides of the double's stateful data (settings, catalog, phrases, history, ...)
//   colorScheme 'light' | 'dark', viewport { width, height }
//   waitReady  wait until start-up has put the focus into the source text (default true)
// Returns the page; page.errors collects uncaught page errors and console errors.
export async function openPage(browser, baseUrl, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1280, height: 820 },
    locale: 'it-IT',
    colorScheme: options.colorScheme || 'light',
  });
  const page = await context.newPage();
  const closePage = page.close.bind(page);
  page.close = async () => {
    await closePage();
    await context.close();
  };
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(String(err)));
  page.on('console', (msg) => {
    // A browser asks for /favicon.ico on its own; the web view does not.
    if (msg.type() === 'error' && !/favicon\.ico$/.test(msg.location().url || '')) {
      page.errors.push('console: ' + msg.text() + ' ' + (msg.location().url || ''));
    }
  });
  const config = { shell: shellNames, catalog, replies: options.replies || {}, hold: options.hold || [], store: options.store || {} };
  await page.addInitScript(`window.__VELLORA_DOUBLE_CONFIG__ = ${JSON.stringify(config)};`);
  await page.addInitScript(shellSource);
  await page.goto(baseUrl + 'index.html');
  if (options.waitReady !== false) await waitReady(page);
  return page;
}

export function waitReady(page) {
  return page
    .waitForFunction(() => document.activeElement && document.activeElement.id === 'inputText', null, { timeout: 10000 })
    .catch((err) => {
      throw new Error('start-up did not finish: ' + err.message + '\npage errors: ' + page.errors.join('\n'));
    });
}

// Recorded invoke calls ({ cmd, args, seq }), optionally of one command.
export function calls(page, cmd) {
  return page.evaluate((c) => (c ? window.__double__.callsOf(c) : window.__double__.calls), cmd || null);
}

// Waits until the command has been called at least n times; returns its calls.
export async function waitCalls(page, cmd, n = 1) {
  await page.waitForFunction(([c, k]) => window.__double__.callsOf(c).length >= k, [cmd, n]);
  return calls(page, cmd);
}

// Runs fn(double, arg) inside the page, e.g. double(page, (d) => d.release('save_phrases')).
export function double(page, fn, arg) {
  return page.evaluate(`(${fn.toString()})(window.__double__, ${JSON.stringify(arg === undefined ? null : arg)})`);
}

// Resolves once the page has run its pending microtasks and drawn one
// animation frame: enough to see that an action with no timer behind it did
// nothing. Not under a paused page clock, whose frames only come with runFor.
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

// Replaces the page's timers, frames and time with a clock that stands still
// until the test runs it (page.clock.runFor), so that "nothing happened" and
// "how often" hold for a known span of the page's time.
export async function pauseClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
}

export const screenshotDir = path.join(repoRoot, 'build', 'screenshots');

// Waits for a condition on the test's side (e.g. on page.errors).
export async function until(condition, what = 'condition', timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}
