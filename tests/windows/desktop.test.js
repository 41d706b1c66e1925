// The Windows program under wine on Xvfb, reached as a user would: its icon in the
// notification area of wine's virtual desktop, right-clicked and driven with the keyboard
// (xdotool). Passes go through the fake internet (a Linux process) over loopback. The tests'
// build of the program (test-program/) trusts its CA through SSL_CERT_FILE (wine 8 builds
// its Root store from the host's bundle and keeps no certificate added to it); the shipped
// program, which the installer lays out, trusts the Windows store alone. See wine_desktop.js
// for the environment.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http2 = require('node:http2');
const path = require('node:path');
const { FakeInternetProcess, until, sleep } = require('../desktop/harness.js');
const { WineDesktop, winPath, ITEM, TRAY_ICON, BUILD, OUTPUT } = require('./wine_desktop.js');

const PROGRAM = path.join(BUILD, 'test-program', 'Orvane-Client.exe');
const SHIPPED = path.join(BUILD, 'Orvane-Client.exe');
const TOKEN = 'cf-test-token';

let desk;
let fake;
let appData;
const wine = (...args) => desk.wine(...args);
const xdotool = (...args) => desk.xdotool(...args);
const logText = () => desk.logText();
const pickTrayItem = (...args) => desk.pickTrayItem(...args);
const probe = (...args) => desk.probe(...args);
const screenshot = (name) => desk.screenshot(name);

async function runValue() {
  const child = wine(['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'ORVANEClient'], 'reg.log');
  const code = await child.exited;
  if (code !== 0) return null;
  const lines = fs.readFileSync(path.join(OUTPUT, 'reg.log'), 'utf8').split(/\r?\n/).filter((l) => l.includes('ORVANEClient'));
  fs.rmSync(path.join(OUTPUT, 'reg.log'), { force: true });
  return lines.length ? lines[lines.length - 1].split('REG_SZ')[1].trim() : null;
}

before(async () => {
  desk = await WineDesktop.start();
  appData = desk.appData;
  fake = await FakeInternetProcess.start('203.0.113.7');
  const reg = wine(['reg', 'delete', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'ORVANEClient', '/f'], 'reg.log');
  await reg.exited;
});

after(async () => {
  if (fake) fake.stop();
  if (desk) desk.stop();
});

test('silent start into the tray: a sealed token, passes through the fake internet, start at login, one instance, and quit', { timeout: 240000 }, async () => {
  // A settings file as an older version wrote it: the token in the clear.
  fs.mkdirSync(path.join(appData, 'ORVANE'), { recursive: true });
  const settings = path.join(appData, 'ORVANE', 'config.json');
  fs.writeFileSync(settings, JSON.stringify({
    cf_api_token: TOKEN,
    zone_id: '0123456789abcdef0123456789abcdef',
    record_name: 'home.example.com',
    record_type: 'A',
    proxy_url: fake.proxy,
  }));

  const program = wine([PROGRAM, '/silent'], 'program.log', { SSL_CERT_FILE: winPath(fake.ca) });
  let programCode = null;
  program.exited.then((code) => { programCode = code; });

  await until('the start line', () => logText().includes('=== Orvane Client 1.6.0 启动，静默模式=true ==='), 60000);
  // The first load sealed the token with DPAPI.
  const stored = fs.readFileSync(settings, 'utf8');
  assert.ok(!stored.includes(TOKEN), stored);
  assert.match(stored, /"cf_api_token":\s*"orvane1:dpapi:/);

  // The first pass creates the record through the fake Cloudflare.
  const cloudflareCalls = async () => (await fake.requests()).filter((r) => r.host === 'api.cloudflare.com').length;
  await until('the first pass', async () => (await cloudflareCalls()) > 0, 60000);
  await until('the pass to end', () => /DNS 记录 home.example.com 已更新|DNS 记录保持一致/.test(logText()), 30000);
  const afterFirst = await cloudflareCalls();
  await xdotool('mousemove', String(TRAY_ICON.x), String(TRAY_ICON.y), 'click', '3');
  await sleep(800);
  await screenshot('windows-tray-menu.png');
  await xdotool('key', 'Escape');

  // 立即检查 runs another pass.
  await pickTrayItem(ITEM.checkNow);
  await until('a pass from the tray', async () => (await cloudflareCalls()) > afterFirst, 60000);
  assert.match(logText(), /托盘菜单触发立即检查/);

  // 开机静默启动 writes the Run value, and takes it away again.
  await pickTrayItem(ITEM.autoStart);
  const value = await until('the Run value', runValue, 30000);
  assert.equal(value, `"${winPath(PROGRAM)}" /silent`);
  await pickTrayItem(ITEM.autoStart, '1');  // a left click opens the same menu
  await until('the Run value removed', async () => (await runValue()) === null, 30000);

  // A second start ends at once with 0 and changes nothing in the first.
  const second = wine([PROGRAM, '/silent'], 'second.log');
  assert.equal(await second.exited, 0);
  assert.equal(programCode, null, 'the first instance still runs');
  assert.equal(logText().match(/启动，静默模式/g).length, 1);

  // 退出 ends the program with 0 after 程序退出.
  await pickTrayItem(ITEM.quit);
  const code = await Promise.race([program.exited, sleep(30000).then(() => 'still running')]);
  assert.equal(code, 0);
  assert.match(logText(), /托盘菜单退出程序[\s\S]*程序退出/);
});

test('the installer: an update\'s waiter runs it silently and starts the installed program again with /silent, which reads no SSL_CERT_FILE; a silent uninstall leaves no program file and keeps the settings', { timeout: 240000 }, async () => {
  const setup = path.join(BUILD, 'Orvane-Client-1.6.0-setup.exe');
  const local = path.join(path.dirname(appData), 'Local');
  const installDir = path.join(local, 'Programs', 'Orvane Client');
  const installed = path.join(installDir, 'Orvane-Client.exe');
  const settings = path.join(appData, 'ORVANE', 'config.json');
  assert.ok(fs.existsSync(settings), 'the settings of the test before');
  const starts = () => (logText().match(/启动，静默模式=true/g) || []).length;
  const quits = () => (logText().match(/程序退出/g) || []).length;
  const startsBefore = starts();
  const quitsBefore = quits();
  const cloudflareCalls = async () => (await fake.requests()).filter((r) => r.host === 'api.cloudflare.com').length;
  const callsBefore = await cloudflareCalls();

  // A first silent install, as an administrator's script would run it: files, no program.
  assert.equal(await wine([setup, '/S'], 'setup.log').exited, 0);
  assert.ok(fs.existsSync(installed));
  assert.ok(fs.existsSync(path.join(installDir, 'uninstall.exe')));

  // The waiter an update leaves behind, with the real installer: it runs it over the installed
  // program and starts that again as it was started. The program inherits the waiter's
  // environment, here an SSL_CERT_FILE such as a Python set-up leaves machine-wide, naming a
  // file that is not there: the tests' build would fail every request on it, the shipped
  // program trusts the Windows store alone and never reads it. (Under wine, Schannel checks
  // no chain of its own, so the store's refusal itself cannot be shown here.)
  const digest = crypto.createHash('sha256').update(fs.readFileSync(setup)).digest('hex');
  const waiter = wine([PROGRAM, '--finish-update', winPath(setup), digest, winPath(installed), '/silent'], 'waiter.log',
    { SSL_CERT_FILE: 'C:\\Python312\\Lib\\site-packages\\certifi\\cacert.pem' });
  assert.equal(await waiter.exited, 0);
  await until('the installed program started', () => starts() > startsBefore, 60000);
  assert.match(logText(), /运行升级安装程序: [\s\S]*升级安装程序已完成，重新启动程序[\s\S]*启动，静默模式=true/);
  await until('its pass', async () => (await cloudflareCalls()) > callsBefore, 60000);
  await screenshot('windows-installed-program.png');

  // Start at login, as a user would have it, goes with the uninstall. The uninstall runs
  // while the program does: it asks the program to quit, then removes its files.
  await pickTrayItem(ITEM.autoStart);
  assert.equal(await until('the Run value', runValue, 30000), `"${winPath(installed)}" /silent`);
  await wine([path.join(installDir, 'uninstall.exe'), '/S'], 'uninstall.log').exited;
  await until('the program to end', () => quits() > quitsBefore, 30000);
  assert.match(logText(), /收到关闭程序的请求[\s\S]*程序退出/);
  await until('the program files gone', () => !fs.existsSync(installed) && !fs.existsSync(path.join(installDir, 'uninstall.exe')), 60000);
  assert.equal(await runValue(), null);
  assert.ok(fs.existsSync(settings), 'the settings stay');
});

test('--version prints where the output was sent and ends with 0', { timeout: 60000 }, async () => {
  fs.rmSync(path.join(OUTPUT, 'version.log'), { force: true });
  assert.equal(await wine([SHIPPED, '--version'], 'version.log').exited, 0);
  assert.match(fs.readFileSync(path.join(OUTPUT, 'version.log'), 'utf8'), /Orvane Client 1\.6\.0 \(windows-amd64\)/);
});

// libcurl is built with nghttp2 and with Schannel's ALPN, so on Windows 8.1 and later it
// offers h2 and speaks it with a server that takes it. Under wine curl leaves ALPN off by
// design, so here the request must succeed over HTTP/1.1 against a server that offers both,
// and libcurl must report HTTP/2 support; h2 itself is for a real machine to confirm.
test('HTTP/2: libcurl speaks it; against a server that offers h2 and HTTP/1.1 the engine succeeds', { timeout: 60000 }, async () => {
  const certs = path.dirname(fake.ca);
  const seen = [];
  const server = http2.createSecureServer({
    key: fs.readFileSync(path.join(certs, 'server-key.pem')),
    cert: fs.readFileSync(path.join(certs, 'server.pem')),
    allowHTTP1: true,
  }, (req, res) => {
    seen.push({ version: req.httpVersion, agent: req.headers['user-agent'] });
    res.end(`HTTP/${req.httpVersion}`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    // By name: Schannel matches the certificate's DNS names, not its IP addresses.
    const url = `https://localhost:${server.address().port}/h2`;
    fs.rmSync(path.join(OUTPUT, 'fetch.log'), { force: true });
    const code = await wine([path.join(BUILD, 'tests', 'windows_probe.exe'), 'fetch', url], 'fetch.log',
      { SSL_CERT_FILE: winPath(fake.ca) }).exited;
    const output = fs.readFileSync(path.join(OUTPUT, 'fetch.log'), 'utf8');
    assert.equal(code, 0, output);
    assert.match(output, /^http2 yes/m);
    assert.equal(seen.length, 1, output);
    assert.equal(seen[0].agent, 'Orvane Client/1.6.0');
    assert.match(output, new RegExp(`status 200\\s+HTTP/${seen[0].version.replace('.', '\\.')}`));
    console.log(`under wine: HTTP/${seen[0].version}`);
  } finally {
    server.close();
  }
});

// WebView2's runtime does not run under wine: the program meets a machine without it.
test('the page needs the WebView2 runtime: a silent start asks nothing until the window is shown; declining ends with 1 after 程序退出', { timeout: 240000 }, async () => {
  const asked = /需要 WebView2 运行时 94\.0\.992\.31 或更高版本/;
  for (const start of [['/silent'], []]) {
    const from = logText().length;
    const since = () => logText().slice(from);
    const program = wine([PROGRAM, ...start], 'program-webview.log', { SSL_CERT_FILE: winPath(fake.ca) });
    let code = null;
    program.exited.then((c) => { code = c; });
    await until('the start line', () => /启动，静默模式/.test(since()), 60000);
    if (start.length) {
      // In the tray nothing is asked: no view is made until the window is shown.
      await sleep(3000);
      assert.doesNotMatch(since(), asked);
      assert.equal(await probe('box', '0'), 1, 'no message box before the window is shown');
      await pickTrayItem(ITEM.show);
    }
    await until('the question', () => asked.test(since()), 60000);
    assert.equal(await probe('box', '20000'), 0, 'the message box is open');
    await sleep(500);
    await screenshot(start.length ? 'windows-webview2-after-show.png' : 'windows-webview2-runtime.png');
    assert.equal(await probe('answer', 'no', '20000'), 0);
    await until('the program to end', () => code !== null, 30000);
    assert.equal(code, 1);
    assert.match(since(), /程序退出[\s\S]*窗口运行失败: 缺少 WebView2 运行时（需要 94\.0\.992\.31 或更高版本），用户未安装/);
  }
});
