// The Linux side of the WebView2 stand-in (stand_in.cpp): each view the program makes under
// wine becomes a Chromium page (Debian's, driven by playwright-core). The stand-in sends JSON
// lines {"op", "view", ...} over loopback TCP; the relay answers with {"ev", "view", ...}.
//
// The page sees what WebView2 gives it: the program's scripts before its own, a
// chrome.webview object (postMessage, a "message" event), the mapped folder served for its
// host only, and every navigation of the main frame put to the program first. Nothing else
// is served: every other request is refused here, so nothing leaves the machine.
'use strict';

const net = require('node:net');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('../../page/node_modules/playwright-core');

// Before any script of the program: the chrome.webview the page talks to.
const SHIM = `(() => {
  const listeners = [];
  const webview = {
    postMessage(m) { window.__standInPost(JSON.stringify(m), typeof m === 'string' ? m : null); },
    addEventListener(type, fn) { if (type === 'message' && typeof fn === 'function') listeners.push(fn); },
    removeEventListener(type, fn) { const i = listeners.indexOf(fn); if (i >= 0) listeners.splice(i, 1); },
  };
  // What a user did, so that a navigation can say whether a user started it.
  for (const type of ['pointerdown', 'keydown']) {
    window.addEventListener(type, (e) => { if (e.isTrusted) window.__standInGesture(); }, true);
  }
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
  Object.defineProperty(window, '__standInDeliver', {
    value(json) { const e = { data: JSON.parse(json) }; for (const fn of listeners.slice()) fn(e); },
  });
})();`;

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.json': 'application/json',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.ico': 'image/x-icon' };

class Relay {
  // `winePrefix`: where drive C: of the program's paths lives.
  static async start(winePrefix) {
    const relay = new Relay(winePrefix);
    relay.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--proxy-server=http://127.0.0.1:9',
        '--host-resolver-rules=MAP * ~NOTFOUND'],
    });
    await new Promise((resolve) => relay.server.listen(0, '127.0.0.1', resolve));
    relay.port = relay.server.address().port;
    return relay;
  }

  constructor(winePrefix) {
    this.winePrefix = winePrefix;
    this.views = [];  // every view ever opened, newest last
    this.events = [];  // {op, view} as they came, for the tests
    this.server = net.createServer((socket) => this.accept(socket));
    this.connections = 0;
  }

  // The newest view still open (its Playwright page is `.page`), or nothing.
  current() {
    return [...this.views].reverse().find((v) => !v.closed) || null;
  }

  async stop() {
    this.server.close();
    await this.browser?.close();
  }

  winToLinux(p) {
    const m = /^([A-Za-z]):\\(.*)$/.exec(p);
    if (!m) return null;
    const rest = m[2].split('\\').join('/');
    if (m[1].toUpperCase() === 'Z') return '/' + rest;
    if (m[1].toUpperCase() === 'C') return path.join(this.winePrefix, 'drive_c', rest);
    return null;
  }

  accept(socket) {
    const conn = ++this.connections;
    const views = new Map();
    const debug = process.env.ORVANE_RELAY_DEBUG ? (dir, m) => console.error(dir, JSON.stringify(m).slice(0, 200)) : () => {};
    const send = (m) => { debug('<-', m); if (!socket.destroyed) socket.write(JSON.stringify(m) + '\n'); };
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffer += chunk;
      for (let nl; (nl = buffer.indexOf('\n')) >= 0;) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        let m;
        try { m = JSON.parse(line); } catch { continue; }
        debug('->', m);
        // Kept for the tests' assertions; a script's text is left out (it is the whole bridge).
        this.events.push({ conn, ...m, source: m.op === 'script' ? '(script)' : m.source });
        this.handle(m, views, send);
      }
    });
    socket.on('close', () => { for (const v of views.values()) this.close(v); });
    socket.on('error', () => {});
  }

  handle(m, views, send) {
    if (m.op === 'hello') return;
    if (m.op === 'open') {
      const view = { id: m.view, closed: false, nextNav: 0, answers: new Map(), cancelled: new Set(), mapping: null };
      view.ready = this.open(view, m, send).catch((e) => { view.error = e; });
      view.chain = view.ready;
      views.set(m.view, view);
      this.views.push(view);
      return;
    }
    const view = views.get(m.view);
    if (!view) return;
    if (m.op === 'navigationAnswer') {
      const answer = view.answers.get(m.nav);
      view.answers.delete(m.nav);
      if (answer) answer(m.cancel === true);
      return;
    }
    // Everything else in order, once the page exists; a navigation is started, not awaited
    // (it waits for the program's answer, which comes through here).
    view.chain = view.chain.then(() => this.apply(view, m, send)).catch(() => {});
  }

  async open(view, m, send) {
    view.context = await this.browser.newContext({ viewport: { width: Math.max(m.width, 200), height: Math.max(m.height, 200) } });
    await view.context.exposeBinding('__standInPost', ({ frame }, json, text) => {
      if (!view.closed) send({ ev: 'message', view: view.id, source: frame.url(), json, string: text });
    });
    await view.context.exposeBinding('__standInGesture', () => { view.lastGesture = Date.now(); });
    await view.context.addInitScript(SHIM);
    await view.context.route('**/*', (route) => this.route(view, route, send));
    view.context.on('page', (other) => { if (!view.opening && other !== view.page) other.close().catch(() => {}); });
    await this.newPage(view, send);
  }

  // The view's page: a new one at the start, and after its renderer died.
  async newPage(view, send) {
    view.opening = true;
    const page = await view.context.newPage().finally(() => { view.opening = false; });
    view.page = page;
    view.crashed = false;
    page.on('load', () => {
      if (!view.closed && view.page === page && view.current !== undefined) {
        send({ ev: 'navigationCompleted', view: view.id, nav: view.current, ok: true });
      }
    });
    page.on('requestfailed', (request) => {
      let frame = null;
      try { frame = request.frame(); } catch { return; }
      if (view.closed || !request.isNavigationRequest() || frame !== page.mainFrame()) return;
      if (!request.url().startsWith('http')) return;  // chrome://crash
      if (view.cancelled.has(request)) return;  // the program was told already
      send({ ev: 'navigationCompleted', view: view.id, nav: view.current, ok: false });
    });
    page.on('crash', () => {
      view.crashed = true;
      if (!view.closed) send({ ev: 'rendererExited', view: view.id });
    });
  }

  async apply(view, m, send) {
    if (view.closed || !view.page) return;
    switch (m.op) {
      case 'bounds':
        if (m.width > 0 && m.height > 0) await view.page.setViewportSize({ width: m.width, height: m.height });
        break;
      case 'map':
        view.mapping = { host: m.host.toLowerCase(), folder: this.winToLinux(m.folder) };
        break;
      case 'script':
        await view.context.addInitScript(m.source);
        break;
      case 'navigate':
        view.byProgram = true;
        view.page.goto(m.url).catch(() => {});
        break;
      case 'reload':
        if (view.crashed) {
          // A dead renderer's tab is reloaded in a new page, as the runtime starts a new renderer,
          // at the last address the program let it go to (the dead page's own may be chrome://crash).
          const url = view.url;
          await view.page.close().catch(() => {});
          await this.newPage(view, send);
          view.byProgram = true;
          view.page.goto(url).catch(() => {});
        } else {
          view.byProgram = true;
          view.page.reload().catch(() => {});
        }
        break;
      case 'post':
        await view.page.evaluate((json) => window.__standInDeliver && window.__standInDeliver(json), m.json).catch(() => {});
        break;
      case 'crash':
        // Chromium's own way to end a tab's renderer (and that renderer only).
        view.page.goto('chrome://crash').catch(() => {});
        break;
      case 'close':
        await this.close(view);
        break;
      default:
        break;
    }
  }

  async route(view, route, send) {
    const request = route.request();
    let frame = null;
    try { frame = request.frame(); } catch { /* the first request of a new window */ }
    if (request.isNavigationRequest() && (!frame || frame.page() !== view.page)) {
      // A new window (a link with target=_blank, window.open): the program decides; the
      // window Chromium opened for it is closed (see open()).
      send({ ev: 'newWindow', view: view.id, uri: request.url(), user: Date.now() - (view.lastGesture || 0) < 2000 });
      return route.abort('aborted').catch(() => {});
    }
    if (request.isNavigationRequest() && frame === view.page?.mainFrame()) {
      const nav = ++view.nextNav;
      const user = !view.byProgram && Date.now() - (view.lastGesture || 0) < 2000;
      view.byProgram = false;
      const answer = new Promise((resolve) => view.answers.set(nav, resolve));
      send({ ev: 'navigationStarting', view: view.id, nav, uri: request.url(), user });
      if (await answer) {
        view.cancelled.add(request);
        return route.abort('aborted').catch(() => {});
      }
      view.current = nav;
      view.url = request.url();
    }
    const url = new URL(request.url());
    if (view.mapping && url.protocol === 'https:' && url.hostname === view.mapping.host && view.mapping.folder) {
      const root = view.mapping.folder;
      const file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
      if (file.startsWith(root + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || 'application/octet-stream',
          body: fs.readFileSync(file) }).catch(() => {});
      }
      return route.fulfill({ status: 404, body: '' }).catch(() => {});
    }
    return route.abort('internetdisconnected').catch(() => {});
  }

  async close(view) {
    if (view.closed) return;
    view.closed = true;
    for (const answer of view.answers.values()) answer(true);
    await view.context?.close().catch(() => {});
  }
}

module.exports = { Relay };
