// What the Windows tests share: wine's virtual desktop on an Xvfb of their own, the
// program's processes and log, its icon in the notification area driven with xdotool, and
// the tests' Windows helper (tests/windows/probe_main.cpp).
//
// scripts/windows sets WINEPREFIX (with a virtual desktop and a CJK font link) and:
//   ORVANE_WINDOWS_BUILD   build-windows/
//   ORVANE_FAKE_INTERNET   the Linux fake internet server
//   ORVANE_TEST_OUTPUT     where screenshots go
'use strict';

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { until, sleep } = require('../desktop/harness.js');

const run = promisify(execFile);
const BUILD = process.env.ORVANE_WINDOWS_BUILD;
const OUTPUT = process.env.ORVANE_TEST_OUTPUT || path.join(BUILD, 'test-output');
const PREFIX = process.env.WINEPREFIX;
// The virtual desktop is 1024x700; the only icon sits at the right end of the taskbar.
const TRAY_ICON = { x: 1013, y: 689 };
const ITEM = { show: 1, checkNow: 2, autoStart: 3, update: 4, about: 5, quit: 6 };

// How a program in the prefix names a path: drive C: is the prefix's drive_c, Z: the rest.
const winPath = (p) => {
  const driveC = path.join(PREFIX, 'drive_c');
  if (p.startsWith(driveC + path.sep)) return 'C:' + p.slice(driveC.length).replace(/\//g, '\\');
  return 'Z:' + p.replace(/\//g, '\\');
};

class WineDesktop {
  // Starts Xvfb and empties the program's data folder.
  static async start() {
    const d = new WineDesktop();
    fs.mkdirSync(OUTPUT, { recursive: true });
    do {
      d.display = ':' + (80 + Math.floor(Math.random() * 80));
    } while (fs.existsSync(`/tmp/.X11-unix/X${d.display.slice(1)}`));
    d.xvfb = spawn('Xvfb', [d.display, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    await until('Xvfb', () => fs.existsSync(`/tmp/.X11-unix/X${d.display.slice(1)}`), 10000);
    const users = path.join(PREFIX, 'drive_c', 'users');
    const user = fs.readdirSync(users).find((u) => u !== 'Public');
    d.appData = path.join(users, user, 'AppData', 'Roaming');
    d.localAppData = path.join(users, user, 'AppData', 'Local');
    fs.rmSync(path.join(d.appData, 'ORVANE'), { recursive: true, force: true });
    return d;
  }

  stop() { this.xvfb?.kill(); }

  // Wine's output goes to a file: its helper processes would keep a pipe open.
  wine(args, logName, extraEnv = {}) {
    const log = fs.openSync(path.join(OUTPUT, logName), 'a');
    const child = spawn('wine', args, { env: { ...process.env, DISPLAY: this.display, ...extraEnv }, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    child.exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    return child;
  }

  xdotool(...args) { return run('xdotool', args, { env: { ...process.env, DISPLAY: this.display } }); }

  logText() {
    try {
      return fs.readFileSync(path.join(this.appData, 'ORVANE', 'logs', 'orvane.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // Opens the tray menu (a right click unless told) and picks the n-th item (separators do not count).
  async pickTrayItem(n, button = '3') {
    await this.xdotool('mousemove', String(TRAY_ICON.x), String(TRAY_ICON.y), 'click', button);
    await sleep(800);
    for (let i = 0; i < n; ++i) await this.xdotool('key', 'Down');
    await this.xdotool('key', 'Return');
  }

  // The tests' Windows helper: looks for message boxes and answers them.
  probe(...args) { return this.wine([path.join(BUILD, 'tests', 'windows_probe.exe'), ...args], 'probe.log').exited; }

  async screenshot(name) {
    await run(process.env.ORVANE_X11_PROBE || 'true', ['screenshot', path.join(OUTPUT, name)], {
      env: { ...process.env, DISPLAY: this.display },
    }).catch(() => {});
  }
}

module.exports = { WineDesktop, winPath, ITEM, TRAY_ICON, BUILD, OUTPUT, PREFIX };
