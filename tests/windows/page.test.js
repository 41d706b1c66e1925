// The Windows program's window under wine, page and all: a test copy of the program with the
// WebView2 stand-in beside it (webview2_stand_in/), whose views the relay renders in Chromium.
// The real Windows host runs: its COM calls, their order, the message path between the page
// and the bridge. At exit the stand-in reports the objects the program left alive and the
// calls it made after a close; every run must report none.
'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { FakeInternetProcess, until, sleep } = require('../desktop/harness.js');
const { WineDesktop, winPath, ITEM, BUILD, OUTPUT } = require('./wine_desktop.js');
const { Relay } = require('./webview2_stand_in/relay.js');

const PROGRAM = path.join(BUILD, 'stand-in', 'Orvane-Client.exe');
const TOKEN = 'cf-test-token';

let desk;
let fake;
let relay;
let runs = 0;

before(async () => {
  desk = await WineDesktop.start();
  fake = await FakeInternetProcess.start('203.0.113.7');
  relay = await Relay.start(process.env.WINEPREFIX);
});

// A test that failed may leave its program running: the next one would only ask it to show.
const running = new Set();
afterEach(async () => {
  for (const run of running) {
    if (run.code === null) {
      run.child.kill('SIGKILL');
      await run.child.exited;
    }
  }
  running.clear();
});

after(async () => {
  fake?.stop();
  await relay?.stop();
  desk?.stop();
});

function writeSettings() {
  fs.mkdirSync(path.join(desk.appData, 'ORVANE'), { recursive: true });
  fs.writeFileSync(path.join(desk.appData, 'ORVANE', 'config.json'), JSON.stringify({
    cf_api_token: TOKEN, zone_id: '0123456789abcdef0123456789abcdef', record_name: 'home.example.com',
    record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: fake.proxy,
  }));
}

// A "browser" of the test's own for the links the program hands to the system (winebrowser
// passes them to xdg-open, which asks the MIME defaults below).
function testBrowser() {
  const root = path.join(OUTPUT, 'browser');
  fs.mkdirSync(path.join(root, 'data', 'applications'), { recursive: true });
  fs.mkdirSync(path.join(root, 'config'), { recursive: true });
  const opened = path.join(root, 'opened.txt');
  const script = path.join(root, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> "${opened}"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(root, 'data', 'applications', 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(root, 'config', 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n');
  return { opened, env: { XDG_DATA_HOME: path.join(root, 'data'), XDG_CONFIG_HOME: path.join(root, 'config'), BROWSER: script } };
}

// Starts the test copy; `faults` go to the stand-in's settings.
function start(args, faults = '', env = {}) {
  const report = path.join(OUTPUT, `stand-in-report-${++runs}.json`);
  fs.rmSync(report, { force: true });
  const from = desk.logText().length;
  const settings = [`relay=${relay.port}`, `report=${winPath(report)}`, faults].filter(Boolean).join(';');
  const child = desk.wine([PROGRAM, ...args], 'program-page.log',
    { SSL_CERT_FILE: winPath(fake.ca), ORVANE_WEBVIEW2_STAND_IN: settings, ...env });
  const run = { child, code: null, since: () => desk.logText().slice(from), viewsBefore: relay.views.length };
  child.exited.then((c) => { run.code = c; });
  running.add(run);
  // What the stand-in found, once the program has ended.
  run.findings = async () => {
    await until('the program to end', () => run.code !== null, 30000);
    await until('the stand-in\'s report', () => fs.existsSync(report), 10000);
    return JSON.parse(fs.readFileSync(report, 'utf8'));
  };
  return run;
}

// The newest view once its page has loaded through the program (the bridge answers). Asked
// afresh each time: a fault may replace the view, or its page, while the test waits.
async function loadedPage(run, count = 1) {
  return until('the page to load', async () => {
    if (relay.views.length < run.viewsBefore + count) return null;
    const view = relay.current();
    if (!view || !view.page) return null;
    const loaded = await view.page.evaluate(() => !!window.orvane && document.getElementById('hdrVer').textContent !== '')
      .catch(() => false);
    return loaded ? view : null;
  }, 60000);
}

async function quit(run) {
  await desk.pickTrayItem(ITEM.quit);
  const findings = await run.findings();
  assert.equal(run.code, 0);
  assert.deepEqual(findings.alive, {}, 'objects the program left alive: ' + JSON.stringify(findings));
  assert.deepEqual(findings.calls_after_close, [], 'calls after a close: ' + JSON.stringify(findings));
  return findings;
}

const cloudflareCalls = async () => (await fake.requests()).filter((r) => r.host === 'api.cloudflare.com').length;

test('the page through the Windows host: status, a save sealed with DPAPI, 立即检查, events, navigation, hide, show and quit', { timeout: 300000 }, async () => {
  writeSettings();
  const browser = testBrowser();
  const run = start(['/silent'], '', browser.env);
  await until('the first pass', () => /DNS 记录 home.example.com 已更新|DNS 记录保持一致/.test(run.since()), 60000);
  assert.equal(relay.views.length, run.viewsBefore, 'no view before the window is shown');

  await desk.pickTrayItem(ITEM.show);
  const view = await loadedPage(run);
  const page = view.page;
  const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
  await until('the status panel', async () => (await text('stLastIP')) === '203.0.113.7', 30000);
  assert.equal(await page.inputValue('#recordName'), 'home.example.com');
  // The about dialog names this edition, not the Linux one.
  assert.equal(await text('aboutEdition'), 'Windows 桌面');
  await page.click('#btnAbout');
  await page.screenshot({ path: path.join(OUTPUT, 'windows-about.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('aboutModal').classList.contains('show')), false);

  // A save from the page: the file is rewritten, the token sealed.
  await page.fill('#ttl', '120');
  await page.click('#btnSave');
  await until('the save', async () => (await text('msg')).startsWith('配置已保存并生效'), 30000);
  const stored = fs.readFileSync(path.join(desk.appData, 'ORVANE', 'config.json'), 'utf8');
  assert.match(stored, /"ttl": 120/);
  assert.match(stored, /"cf_api_token":\s*"orvane1:dpapi:/);
  assert.ok(!stored.includes(TOKEN));

  // 立即检查 from the page runs a pass; the tray's item reaches the page as an event.
  const before = await cloudflareCalls();
  const checks = Number(await text('stChecks'));
  await page.click('#btnCheck');
  await until('a pass from the page', async () => (await cloudflareCalls()) > before, 60000);
  await until('the count of checks', async () => Number(await text('stChecks')) > checks, 30000);
  await desk.pickTrayItem(ITEM.autoStart);
  await until('the event in the page', () => page.isChecked('#autoStart'), 30000);
  await desk.pickTrayItem(ITEM.autoStart);
  await until('and back', async () => !(await page.isChecked('#autoStart')), 30000);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(OUTPUT, 'windows-page.png') });

  // Navigation away is refused; a link the user follows goes to the browser.
  await page.evaluate(() => { window.location.href = 'https://attacker.example.org/'; });
  await sleep(1000);
  assert.equal(page.url(), 'https://app.orvane.example/index.html');
  assert.equal(await page.evaluate(() => typeof window.orvane.App.GetStatus), 'function');
  await page.click('#pubSite');
  await until('the link handed on', () => relay.events.some((e) => e.op === 'newWindowAnswer'), 30000);
  assert.equal(relay.events.filter((e) => e.op === 'newWindowAnswer').pop().handled, true);
  await until('the link in the browser', () => fs.existsSync(browser.opened), 30000);
  assert.match(fs.readFileSync(browser.opened, 'utf8'), /^https:\/\//);
  assert.equal(page.url(), 'https://app.orvane.example/index.html');

  // The title bar's close hides the window; the next show finds the same page.
  assert.equal(await desk.probe('window', 'close'), 0);
  await until('the window hidden', async () => (await desk.probe('window', 'shown')) === 1, 30000);
  assert.match(run.since(), /主窗口已关闭/);
  await desk.pickTrayItem(ITEM.show);
  await until('the window shown', async () => (await desk.probe('window', 'shown')) === 0, 30000);
  assert.equal(relay.current(), view);
  assert.equal(await text('stLastIP'), '203.0.113.7');

  // A plain second start (not /silent) brings the hidden window back and ends with 0.
  assert.equal(await desk.probe('window', 'close'), 0);
  await until('the window hidden', async () => (await desk.probe('window', 'shown')) === 1, 30000);
  assert.equal(await desk.wine([PROGRAM], 'second-start.log').exited, 0);
  await until('the window shown by the second start', async () => (await desk.probe('window', 'shown')) === 0, 30000);
  assert.equal(relay.current(), view);

  // Keyboard users reach the menu: Enter on the icon (NIN_KEYSELECT), Shift+F10 (WM_CONTEXTMENU).
  for (const event of ['keyselect', 'contextmenu']) {
    const checksBefore = (run.since().match(/托盘菜单触发立即检查/g) || []).length;
    assert.equal(await desk.probe('tray', event), 0);
    await sleep(800);
    for (let i = 0; i < ITEM.checkNow; ++i) await desk.xdotool('key', 'Down');
    await desk.xdotool('key', 'Return');
    await until(`立即检查 from the menu opened by ${event}`,
      () => (run.since().match(/托盘菜单触发立即检查/g) || []).length > checksBefore, 30000);
  }

  await quit(run);
});

test('a view that cannot be made says why, asks nothing, and the next show makes it', { timeout: 300000 }, async () => {
  writeSettings();
  for (const [fault, why] of [
    ['environment=abort', /无法创建 WebView2 环境: 0x80004004/],
    ['environment=not_found', /无法创建 WebView2 环境: 0x80070002/],
    ['controller=fail', /无法创建 WebView2 视图: 0x8007139F/],
  ]) {
    const run = start([], fault);
    await until('the reason in the log', () => why.test(run.since()), 60000);
    assert.equal(await desk.probe('box', '1500'), 1, `${fault}: no message box`);
    await desk.pickTrayItem(ITEM.show);
    await loadedPage(run);
    await quit(run);
  }
});

test('a renderer that dies is reloaded; a browser that exits is made again', { timeout: 300000 }, async () => {
  writeSettings();
  for (const [fault, logged] of [
    ['renderer=exit', /页面进程意外退出，正在重新加载/],
    ['browser=exit', /WebView2 浏览器进程已退出，正在重新创建页面/],
  ]) {
    const run = start([], fault);
    await loadedPage(run);
    await until('the failure in the log', () => logged.test(run.since()), 60000);
    const view = await loadedPage(run, fault.startsWith('browser') ? 2 : 1);
    await until('the page working again', async () =>
      view.page.evaluate(() => document.getElementById('stLastIP').textContent === '203.0.113.7').catch(() => false), 30000);
    await quit(run);
  }
});

test('hidden for the release period the view is closed and every object released, unless the form holds unsaved edits; the next show makes a new one', { timeout: 240000 }, async () => {
  writeSettings();
  const run = start([], '', { ORVANE_PAGE_RELEASE_SECONDS: '2' });
  const first = await loadedPage(run);
  // Unsaved edits keep the page.
  await first.page.fill('#recordName', 'typed-not-saved.example.com');
  assert.equal(await desk.probe('window', 'close'), 0);
  await until('the page kept', () => /设置表单有未保存的修改，保留页面/.test(run.since()), 30000);
  assert.equal(first.closed, false);
  // Without them it goes: the controller is closed.
  assert.equal(await desk.wine([PROGRAM], 'second-start.log').exited, 0);  // a second start shows it
  await until('the window shown', async () => (await desk.probe('window', 'shown')) === 0, 30000);
  await first.page.fill('#recordName', 'home.example.com');
  assert.equal(await desk.probe('window', 'close'), 0);
  await until('the page released', () => /页面已释放/.test(run.since()), 30000);
  await until('the view closed', () => first.closed, 10000);
  // The next show makes a new one, which shows the current status.
  assert.equal(await desk.wine([PROGRAM], 'second-start.log').exited, 0);
  const second = await loadedPage(run, 2);
  assert.notEqual(second, first);
  await until('its status', async () =>
    second.page.evaluate(() => document.getElementById('stLastIP').textContent === '203.0.113.7').catch(() => false), 30000);
  await quit(run);  // every object released
});

test('a runtime older than the page needs is asked about once; "是" hands the bootstrapper\'s link to the browser', { timeout: 180000 }, async () => {
  writeSettings();
  const browser = testBrowser();
  fs.rmSync(browser.opened, { force: true });
  const run = start(['/silent'], 'version=90.0.818.66', browser.env);
  await until('the icon', () => /系统托盘可用/.test(run.since()), 60000);
  await desk.pickTrayItem(ITEM.show);
  await until('the question', () => /需要 WebView2 运行时 94\.0\.992\.31 或更高版本（当前版本 90\.0\.818\.66 过旧）/.test(run.since()), 60000);
  assert.equal(await desk.probe('box', '20000'), 0);
  // Asking again while the box is open (the tray's item, a second start) stacks no second box.
  await desk.wine([PROGRAM], 'second-start.log').exited;
  await sleep(1500);
  assert.equal(await desk.probe('boxes'), 1);
  assert.equal(relay.views.length, run.viewsBefore, 'no view for a runtime too old');

  assert.equal(await desk.probe('answer', 'yes', '20000'), 0);
  await until('the link in the browser', () => fs.existsSync(browser.opened), 30000);
  assert.equal(fs.readFileSync(browser.opened, 'utf8').trim(), 'https://go.microsoft.com/fwlink/p/?LinkId=2124703');
  await until('the log', () => /已在浏览器中打开 WebView2 运行时下载地址/.test(run.since()), 30000);
  assert.equal(await desk.probe('window', 'shown'), 1, 'the window waits in the tray');
  // Wine leaves the keyboard with the box's hidden owner: "退出" is clicked with the mouse.
  await desk.xdotool('mousemove', '1013', '689', 'click', '3');
  await sleep(800);
  await desk.xdotool('mousemove', '966', '668', 'click', '1');
  const findings = await run.findings();
  assert.equal(run.code, 0);
  assert.deepEqual(findings.alive, {});
});

test('an icon the shell refuses at first: the window stands in, minimised, until an add succeeds', { timeout: 180000 }, async () => {
  writeSettings();
  const run = start(['/silent'], '', { ORVANE_TEST_TRAY_ADD_FAILURES: '2' });
  await until('the refusals', () => (run.since().match(/无法添加托盘图标（.*），稍后重试/g) || []).length >= 1, 60000);
  await until('no tray', () => /当前桌面没有系统托盘/.test(run.since()), 30000);
  assert.equal(await desk.probe('window', 'shown'), 0, 'the window is there (minimised)');
  await loadedPage(run);
  await until('the icon added', () => /系统托盘可用/.test(run.since()), 60000);
  await quit(run);
});
