// Serves the page folder on loopback and opens it in Debian's Chromium with a fake bridge
// of the program's shape (window.orvane.App / events / clipboard) that records every call
// and answers as each test says.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const DIST = path.resolve(__dirname, '../../desktop/frontend/dist');
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8', '.png': 'image/png', '.jpg': 'image/jpeg' };

function serveDist() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(DIST, rel);
    if (!file.startsWith(DIST + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// playwright starts Chromium headless with a fresh profile of its own.
async function launch() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--proxy-server=http://127.0.0.1:9', '--proxy-bypass-list=127.0.0.1',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  return browser;
}

// Installed before the page's own script. `answers` maps a method name to
// {resolve: value} | {reject: text} | {pending: true}, or to a list of those used in turn
// (the last one repeats). Methods without an answer stay pending.
function fakeBridge(answers) {
  window.__calls = [];
  window.__answers = answers || {};
  window.__clipboard = [];
  const handlers = {};
  window.__emit = (name, ...data) => (handlers[name] || []).forEach((h) => h(...data));
  window.__subscriptions = () => Object.fromEntries(Object.entries(handlers).map(([k, v]) => [k, v.length]));
  const answer = (method) => {
    let a = window.__answers[method];
    if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
    if (!a || a.pending) return new Promise(() => {});
    if ('reject' in a) return Promise.reject(a.reject);
    return Promise.resolve(JSON.parse(JSON.stringify(a.resolve === undefined ? null : a.resolve)));
  };
  window.orvane = {
    App: new Proxy({}, {
      get: (_, method) => (...args) => {
        window.__calls.push({ method, args: JSON.parse(JSON.stringify(args)) });
        return answer(method);
      },
    }),
    events: { on: (name, h) => { (handlers[name] = handlers[name] || []).push(h); } },
    clipboard: { writeText: (text) => { window.__clipboard.push(text); return Promise.resolve(); } },
  };
}

class PageSession {
  static async open(browser, baseUrl, answers) {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(fakeBridge, answers);
    await page.goto(baseUrl + '/index.html');
    return new PageSession(context, page);
  }
  constructor(context, page) {
    this.context = context;
    this.page = page;
  }
  calls(method) {
    return this.page.evaluate((m) => window.__calls.filter((c) => !m || c.method === m), method);
  }
  answer(method, a) {
    return this.page.evaluate(([m, v]) => { window.__answers[m] = v; }, [method, a]);
  }
  emit(name, ...data) {
    return this.page.evaluate(([n, d]) => window.__emit(n, ...d), [name, data]);
  }
  text(id) {
    return this.page.locator('#' + id).textContent();
  }
  // The message line: every action's outcome, with its kind.
  message() {
    return this.page.evaluate(() => {
      const line = document.getElementById('msg');
      return { text: line.textContent, kind: line.className };
    });
  }
  async waitMessage(text) {
    await this.page.waitForFunction((t) => document.getElementById('msg').textContent === t, text, { timeout: 10000 });
    return this.message();
  }
  close() {
    return this.context.close();
  }
}

module.exports = { serveDist, launch, PageSession };
