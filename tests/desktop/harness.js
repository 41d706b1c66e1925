// Runs the real desktop program under Xvfb with a session bus of its own, each start in a
// fresh home, and reaches it the way a user's desktop would: X11 for the window (through
// the x11_probe helper), D-Bus for the tray menu (through gdbus).
'use strict';

const assert = require('node:assert/strict');

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { promisify } = require('node:util');

const run = promisify(execFile);
const CLIENT = process.env.ORVANE_CLIENT;
const PROBE = process.env.ORVANE_X11_PROBE;
const TRAY_HOST = process.env.ORVANE_FAKE_TRAY_HOST;
const TITLE = 'Orvane Client 1.6.0';
const OUTPUT = process.env.ORVANE_TEST_OUTPUT || path.join(__dirname, 'output');

const started = new Set();
// Ends whatever a failed test left running, so the next test starts from a clean screen.
async function killLeftovers() {
  const waits = [...started].map((c) => new Promise((r) => { c.once('exit', r); c.kill('SIGKILL'); }));
  await Promise.all(waits);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function firstLine(child, stream = child.stdout) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: stream });
    rl.once('line', (l) => resolve(l));
    child.once('exit', (code) => reject(new Error(`exited with ${code} before it was ready`)));
  });
}

// One X server and one session bus for the whole file, with a tray host on the bus (a
// panel that shows indicators) unless a test takes it away.
class Desktop {
  static async start() {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const display = ':' + (await firstLine(x, x.stdio[3])).trim();
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const address = (await firstLine(bus)).trim();
    const desktop = new Desktop(x, bus, display, address);
    await desktop.startTrayHost();
    return desktop;
  }
  constructor(x, bus, display, address) {
    Object.assign(this, { x, bus, display, address, trayHost: null });
  }
  async startTrayHost() {
    if (this.trayHost) return;
    const host = spawn(TRAY_HOST, [], { env: this.env(), stdio: ['ignore', 'pipe', 'ignore'] });
    await firstLine(host);
    this.trayHost = host;
  }
  // An X11 system tray (XEmbed), as desktops without a StatusNotifierWatcher have; ended
  // with kill().
  async startXEmbedTray() {
    const tray = spawn(PROBE, ['tray-manager', '-'], { env: this.env(), stdio: ['ignore', 'pipe', 'ignore'] });
    await firstLine(tray);
    return tray;
  }
  async stopTrayHost() {
    if (!this.trayHost) return;
    const host = this.trayHost;
    this.trayHost = null;
    await new Promise((r) => { host.once('exit', r); host.kill('SIGKILL'); });
  }
  stop() {
    this.trayHost?.kill('SIGKILL');
    this.bus.kill();
    this.x.kill();
  }
  // A fresh user: home, settings, runtime and temporary directories of its own.
  newUser() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-desktop-'));
    for (const d of ['home', 'config', 'runtime', 'appdata', 'tmp']) fs.mkdirSync(path.join(root, d), { mode: 0o700 });
    return new User(this, root);
  }
  env(extra = {}) {
    return { ...process.env, DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.address, NO_AT_BRIDGE: '1', ...extra };
  }
  async probe(...args) {
    try {
      const { stdout } = await run(PROBE, args, { env: this.env() });
      return { code: 0, out: stdout.trim() };
    } catch (e) {
      return { code: e.code, out: (e.stdout || '').trim() };
    }
  }
  async windowState() {
    const r = await this.probe('find', TITLE);
    return r.code === 0 ? r.out : 'none';
  }
  async screenshot(name) {
    fs.mkdirSync(OUTPUT, { recursive: true });
    const file = path.join(OUTPUT, name);
    const r = await this.probe('screenshot', file);
    return { file, colours: Number(r.out) };
  }
  async gdbus(...args) {
    const { stdout } = await run('gdbus', ['call', '--session', ...args], { env: this.env() });
    return stdout;
  }
}

class User {
  constructor(desktop, root) {
    this.desktop = desktop;
    this.root = root;
  }
  get dataDir() { return path.join(this.root, 'appdata', 'ORVANE'); }
  get logFile() { return path.join(this.dataDir, 'logs', 'orvane.log'); }
  get autostartEntry() { return path.join(this.root, 'config', 'autostart', 'orvane-client.desktop'); }
  log() { return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : ''; }
  writeConfig(text) {
    fs.mkdirSync(this.dataDir, { recursive: true, mode: 0o750 });
    fs.writeFileSync(path.join(this.dataDir, 'config.json'), text, { mode: 0o600 });
  }
  env(extra = {}) {
    return this.desktop.env({
      HOME: path.join(this.root, 'home'),
      XDG_CONFIG_HOME: path.join(this.root, 'config'),
      XDG_RUNTIME_DIR: path.join(this.root, 'runtime'),
      APPDATA: path.join(this.root, 'appdata'),
      TMPDIR: path.join(this.root, 'tmp'),
      // Nothing may leave this machine: without a configured proxy, a dead one.
      HTTPS_PROXY: 'http://127.0.0.1:9', HTTP_PROXY: 'http://127.0.0.1:9',
      https_proxy: 'http://127.0.0.1:9', http_proxy: 'http://127.0.0.1:9',
      ...extra,
    });
  }
  // Starts the program (or another copy of it); `exited` settles with its exit code.
  start(args = [], extraEnv = {}, program = CLIENT) {
    const child = spawn(program, args, { env: this.env(extraEnv), stdio: ['ignore', 'ignore', 'ignore'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
    started.add(child);
    exited.then(() => started.delete(child));
    return { child, exited, pid: child.pid };
  }
}

// The tray menu as the desktop's panel sees it on the session bus.
class TrayMenu {
  static async find(desktop, pid) {
    const names = (await desktop.gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.ListNames')).match(/':[0-9.]+'/g) || [];
    for (const quoted of names) {
      const name = quoted.slice(1, -1);
      try {
        const out = await desktop.gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
        if (Number(out.match(/uint32 (\d+)/)[1]) !== pid) continue;
        const menu = new TrayMenu(desktop, name, '/org/ayatana/NotificationItem/orvane_client/Menu');
        if ((await menu.items()).length === 0) continue;
        return menu;
      } catch {
        // not this one, or not ready yet
      }
    }
    return null;
  }
  constructor(desktop, name, objectPath) {
    Object.assign(this, { desktop, name, objectPath });
  }
  call(method, ...args) {
    return this.desktop.gdbus('--dest', this.name, '--object-path', this.objectPath,
      '--method', `com.canonical.dbusmenu.${method}`, '--', ...args);
  }
  // [{id, label, type, toggleState}] in menu order.
  async items() {
    const layout = await this.call('GetLayout', '0', '-1', '[]');
    const items = [];
    const re = /\((\d+), \{([^{}]*)\}, @av \[\]\)/g;
    let m;
    while ((m = re.exec(layout))) {
      const props = m[2];
      const get = (k) => { const p = props.match(new RegExp(`'${k}': <([^>]*)>`)); return p ? p[1] : undefined; };
      items.push({ id: Number(m[1]), label: get('label')?.replace(/^'|'$/g, ''), type: get('type')?.replace(/'/g, ''),
        toggleState: get('toggle-state') });
    }
    return items;
  }
  async click(label) {
    const item = (await this.items()).find((i) => i.label === label);
    if (!item) throw new Error(`no tray item ${label}`);
    await this.call('Event', String(item.id), 'clicked', '<0>', '0');
  }
}

// The pids of the processes below `pid` whose command name is `name`.
function descendantPids(pid, name) {
  return processesBelow(pid).filter((p) => p.name === name).map((p) => p.pid);
}

// The command names of every process below `pid` (the web processes WebKit starts).
function descendants(pid) {
  return processesBelow(pid).map((p) => p.name);
}

function processesBelow(pid) {
  const parent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parent.set(Number(entry), { ppid: Number(stat.slice(close + 2).split(' ')[1]), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch { /* gone meanwhile */ }
  }
  const below = [];
  for (const [p, info] of parent) {
    for (let up = info.ppid, depth = 0; up > 1 && depth < 10; up = parent.get(up)?.ppid ?? 0, ++depth) {
      if (up === pid) { below.push({ pid: p, name: info.name }); break; }
    }
  }
  return below;
}

module.exports = { Desktop, TrayMenu, until, sleep, killLeftovers, descendants, TITLE };

// ---- WebDriver: the page inside the real window, through WebKitWebDriver ----

const { once } = require('node:events');
const net = require('node:net');

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

class WebDriverSession {
  // Starts WebKitWebDriver and, through it, the program with automation allowed.
  static async open(user, extraEnv = {}, args = []) {
    const port = await freePort();
    const env = user.env({ ORVANE_AUTOMATION: '1', no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost', ...extraEnv });
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'ignore'] });
    started.add(driver);
    driver.once('exit', () => started.delete(driver));
    const base = `http://127.0.0.1:${port}`;
    await until('the driver', async () => {
      try { return (await fetch(`${base}/status`)).ok; } catch { return false; }
    }, 20000);
    const res = await (await fetch(`${base}/session`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: CLIENT, args } } } }),
    })).json();
    if (!res.value?.sessionId) throw new Error('no session: ' + JSON.stringify(res));
    return new WebDriverSession(driver, `${base}/session/${res.value.sessionId}`);
  }
  constructor(driver, url) {
    Object.assign(this, { driver, url });
  }
  async cmd(method, p, body) {
    const res = await fetch(this.url + p, {
      method, headers: { 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }
  exec(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  execAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }
  async element(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async click(css) { return this.cmd('POST', `/element/${await this.element(css)}/click`, {}); }
  async type(css, text) {
    const id = await this.element(css);
    await this.cmd('POST', `/element/${id}/clear`, {});
    return this.cmd('POST', `/element/${id}/value`, { text });
  }
  text(id) { return this.exec('return document.getElementById(arguments[0]).textContent', id); }
  url_() { return this.cmd('GET', '/url'); }
  async close() {
    // The program the driver started must not outlive the session (its window would share
    // the title with the next one's).
    const programs = descendantPids(this.driver.pid, 'orvane-client');
    try { await this.cmd('DELETE', ''); } catch { /* the window may be gone already */ }
    this.driver.kill();
    await once(this.driver, 'exit').catch(() => {});
    for (const pid of programs) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* ended already */ }
    }
    await until('the program gone', () => programs.every((pid) => !fs.existsSync(`/proc/${pid}`)), 5000);
  }
}

// The fake internet as a process of its own (tests/support), answering for every service.
class FakeInternetProcess {
  static async start(address = '203.0.113.7') {
    // Lives for a whole test file: not among the per-test leftovers.
    const child = spawn(process.env.ORVANE_FAKE_INTERNET, [address], { stdio: ['pipe', 'pipe', 'ignore'] });
    const lines = readline.createInterface({ input: child.stdout });
    const iterator = lines[Symbol.asyncIterator]();
    const ready = JSON.parse((await iterator.next()).value);
    return new FakeInternetProcess(child, iterator, ready);
  }
  constructor(child, iterator, ready) {
    Object.assign(this, { child, iterator, proxy: ready.proxy, ca: ready.ca });
  }
  async requests() {
    this.child.stdin.write('requests\n');
    return JSON.parse((await this.iterator.next()).value);
  }
  // Cloudflare refuses every request (true) or answers again (false); `bodyFile`, when given,
  // is the refusal's body.
  async cloudflareRefuses(refuses, bodyFile) {
    this.child.stdin.write(!refuses ? 'cloudflare answers\n' : bodyFile ? `cloudflare refuses ${bodyFile}\n` : 'cloudflare refuses\n');
    assert.equal((await this.iterator.next()).value, 'ok');
  }
  // Every request to `host` gets the bytes of `file`, in eight pieces `gapMs` apart if given.
  async serve(host, file, gapMs = 0) {
    this.child.stdin.write(`serve ${host} ${file} ${gapMs}\n`);
    assert.equal((await this.iterator.next()).value, 'ok');
  }
  stop() { this.child.stdin.end(); }
}

module.exports.WebDriverSession = WebDriverSession;
module.exports.FakeInternetProcess = FakeInternetProcess;
