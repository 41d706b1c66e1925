'use strict';

// The window in a process of its own: the tray program never loads WebKit, a window hidden
// for the release period (shortened here) gives its page up unless the form holds unsaved
// edits, the next show brings a new page, and a window process that dies takes nothing
// else with it.
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Desktop, TrayMenu, WebDriverSession, FakeInternetProcess, until, sleep, killLeftovers, TITLE } = require('./harness');

const TOKEN = 'cf-test-token';

let desktop, internet;
before(async () => {
  desktop = await Desktop.start();
  internet = await FakeInternetProcess.start('203.0.113.7');
});
afterEach(() => killLeftovers());
after(() => {
  internet?.stop();
  desktop?.stop();
});

// The user's programs: the tray program, and its window process when one runs.
function processes(user) {
  const home = `HOME=${path.join(user.root, 'home')}`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'orvane-client') continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (!environ.includes(home)) continue;
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      const inspector = (environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER=')) || '').split('=')[1];
      found.push({ pid: Number(entry), window: args.includes('--page-window'), inspector });
    } catch { /* gone meanwhile */ }
  }
  return { program: found.find((p) => !p.window), window: found.find((p) => p.window) };
}

const maps = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8');

test('hidden for the release period the page goes, unless the form holds unsaved edits; the next show brings a new page; a dead window process takes nothing with it', async () => {
  const user = desktop.newUser();
  user.writeConfig(JSON.stringify({ cf_api_token: TOKEN, zone_id: '0123456789abcdef0123456789abcdef',
    record_name: 'home.example.com', record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: internet.proxy,
    debug: true }));
  const env = { SSL_CERT_FILE: internet.ca, ORVANE_PAGE_RELEASE_SECONDS: '2' };
  const s = await WebDriverSession.open(user, env);
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    const { program, window } = processes(user);
    assert.ok(program && window, 'a tray program and a window process');
    assert.doesNotMatch(maps(program.pid), /libwebkit2gtk|libjavascriptcoregtk/, 'the tray program never loads WebKit');
    assert.match(maps(window.pid), /libwebkit2gtk/);
    const tray = await until('the tray menu', () => TrayMenu.find(desktop, program.pid));
    const show = async () => {
      await tray.click('显示主窗口');
      await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
    };
    const hide = async () => {
      await desktop.probe('close', TITLE);
      await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
    };

    // Unsaved edits keep the page past the period.
    await s.type('#recordName', 'typed-not-saved.example.com');
    await hide();
    await until('the page kept', () => /设置表单有未保存的修改，保留页面/.test(user.log()), 15000);
    assert.equal(processes(user).window?.pid, window.pid);
    assert.equal(await s.exec("return document.getElementById('recordName').value"), 'typed-not-saved.example.com');

    // Without them it goes; the tray program and the sync stay.
    await show();
    await s.type('#recordName', 'home.example.com');
    await hide();
    await until('the page released', () => /页面已释放/.test(user.log()), 15000);
    await until('the window process gone', () => !fs.existsSync(`/proc/${window.pid}`), 5000);
    assert.equal(processes(user).window, undefined);
    assert.equal(await desktop.windowState(), 'none');
    const passes = () => (user.log().match(/公网 IP 未变化|DNS 记录 home\.example\.com 已更新/g) || []).length;
    const before = passes();
    await tray.click('立即检查');
    await until('a pass from the tray', () => passes() > before);

    // The next show starts a new page, which asks the program for the current settings and
    // status as the first did (the bridge's calls are in the log at debug level).
    const released = user.log().length;
    await show();
    const next = await until('a new window process', () => processes(user).window);
    assert.notEqual(next.pid, window.pid);
    await until('the new page\'s first calls', () => {
      const since = user.log().slice(released);
      return /页面调用 GetConfig/.test(since) && /页面调用 GetStatus/.test(since);
    });

    // A window process that dies: the log says so, the sync goes on, the next show works.
    process.kill(next.pid, 'SIGKILL');
    await until('the death noticed', () => /窗口进程意外结束（信号 9）/.test(user.log()));
    const count = passes();
    await tray.click('立即检查');
    await until('a pass after the death', () => passes() > count);
    const died = user.log().length;
    await show();
    assert.ok(await until('a third window process', () => processes(user).window));
    await until('its page\'s first call', () => /页面调用 GetConfig/.test(user.log().slice(died)));
  } finally {
    await s.close();
  }
});

// The release and a show crossing: whichever comes first, the window the user asked for stays.
test('a show at the moment of the release keeps the window shown', async () => {
  const user = desktop.newUser();
  user.writeConfig(JSON.stringify({ cf_api_token: TOKEN, zone_id: '0123456789abcdef0123456789abcdef',
    record_name: 'home.example.com', record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: internet.proxy }));
  const s = await WebDriverSession.open(user, { SSL_CERT_FILE: internet.ca, ORVANE_PAGE_RELEASE_SECONDS: '1' });
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    const tray = await until('the tray menu', () => TrayMenu.find(desktop, processes(user).program.pid));
    for (const delayMs of [950, 1000, 1050, 1100, 1200]) {
      await desktop.probe('close', TITLE);
      await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
      await sleep(delayMs);
      await tray.click('显示主窗口');
      await sleep(2500);
      assert.equal(await desktop.windowState(), 'viewable', `shown ${delayMs} ms after the hide`);
    }
  } finally {
    await s.close();
  }
});
