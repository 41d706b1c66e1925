'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Desktop, TrayMenu, until, sleep, killLeftovers, descendants, TITLE } = require('./harness');

let desktop;
before(async () => { desktop = await Desktop.start(); });
afterEach(() => killLeftovers());
after(() => desktop?.stop());

async function startVisible(user, args = []) {
  const app = user.start(args);
  await until('the window', async () => (await desktop.windowState()) !== 'none');
  return app;
}

async function quitThroughTray(app) {
  const menu = await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  let code;
  app.exited.then((c) => { code = c; });
  // The tray drops a click that comes while it still handles the one before (a file written,
  // a window shown), so "退出" is clicked again until the program ends. It may end before it
  // answers the click; its exit status is the answer.
  await until('the program to end after "退出"', async () => {
    if (code !== undefined) return true;
    await menu.click('退出').catch(() => {});
    await Promise.race([app.exited, sleep(1000)]);
    return code !== undefined;
  });
  return app.exited;
}

test('starts, shows the page, and a second start leaves it alone', async () => {
  const user = desktop.newUser();
  const app = await startVisible(user);
  await until('the window mapped', async () => (await desktop.windowState()) === 'viewable');
  // The page has rendered: a blank window has a handful of colours, the page hundreds.
  const shot = await until('the rendered page', async () => {
    const s = await desktop.screenshot('desktop-window.png');
    return s.colours > 200 ? s : null;
  });
  console.log(`desktop screenshot: ${shot.file} (${shot.colours} colours)`);
  assert.match(user.log(), /\[INFO \] === Orvane Client 1\.6\.0 启动，静默模式=false ===/);

  const second = user.start();
  assert.equal(await second.exited, 0);
  assert.equal(await desktop.windowState(), 'viewable');
  assert.equal(app.child.exitCode, null);
  assert.equal((user.log().match(/启动，静默模式/g) || []).length, 1);  // the second one logged nothing

  assert.equal(await quitThroughTray(app), 0);
});

test('without its page module the program says why in a message and the log, and keeps its tray', async () => {
  const user = desktop.newUser();
  const lone = path.join(user.root, 'bin', 'orvane-client');
  fs.mkdirSync(path.dirname(lone));
  fs.copyFileSync(process.env.ORVANE_CLIENT, lone);
  fs.chmodSync(lone, 0o755);
  const app = user.start([], {}, lone);
  await until('the reason in the log', () => /\[ERROR\] 无法创建主窗口: 缺少页面模块 \S*orvane-page\.so/.test(user.log()));
  await until('the message window', async () => (await desktop.windowState()) === 'viewable');
  assert.equal(await quitThroughTray(app), 0);
});

test('--version and --help print and end with 0, before the guard, the settings or a window', async () => {
  const { execFile } = require('node:child_process');
  const user = desktop.newUser();
  const running = await startVisible(user);  // a running instance does not stand in the way
  for (const [flag, want] of [['--version', /^Orvane Client 1\.6\.0 \(linux-amd64\)\n$/], ['--help', /\/silent[\s\S]*--version/]]) {
    const out = await new Promise((resolve, reject) => execFile(process.env.ORVANE_CLIENT, [flag], { env: user.env() },
      (err, stdout) => (err ? reject(err) : resolve(stdout))));
    assert.match(out, want);
  }
  assert.equal((user.log().match(/启动，静默模式/g) || []).length, 1);
  assert.equal(await quitThroughTray(running), 0);
});

test('a damaged settings file: a plain start says why and what to do in a window, then ends with 1; a silent one ends with 1 and no window', async () => {
  const user = desktop.newUser();
  user.writeConfig('{"ttl": "not a number"}');
  const fallbackLog = path.join(user.root, 'runtime', 'orvane-client', 'orvane.log');
  const app = user.start();
  await until('the message window', async () => (await desktop.windowState()) === 'viewable');
  await desktop.screenshot('settings-unusable.png');
  const told = fs.readFileSync(fallbackLog, 'utf8');
  assert.match(told, /\[ERROR\] 无法读取配置，程序退出：\n.*解析配置文件失败（文件可能已损坏）/);
  assert.match(told, /配置文件：\S*appdata\/ORVANE\/config\.json/);
  assert.match(told, /请把这个文件移到别处/);
  await desktop.probe('close', TITLE);
  assert.equal(await app.exited, 1);

  const silent = user.start(['/silent']);
  assert.equal(await silent.exited, 1);
  assert.equal(await desktop.windowState(), 'none');
});

test('/silent builds no window and no web process until shown; hidden again, the page does not poll', async () => {
  const user = desktop.newUser();
  user.writeConfig('{"secret_enc_version": 1, "debug": true}');
  const app = user.start(['/silent']);
  const menu = await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  await sleep(1000);
  assert.equal(await desktop.windowState(), 'none');
  assert.deepEqual(descendants(app.pid).filter((n) => /WebKit/.test(n)), []);
  assert.match(user.log(), /静默模式=true/);
  const polls = () => (user.log().match(/页面调用 GetStatus/g) || []).length;
  assert.equal(polls(), 0);

  await menu.click('显示主窗口');
  await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
  await until('live status', () => polls() >= 1);
  assert.ok(descendants(app.pid).some((n) => /WebKitWebProces/.test(n)));

  await desktop.probe('close', 'Orvane Client 1.6.0');
  await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
  await sleep(500);
  const hidden = polls();
  await sleep(4000);
  assert.equal(polls(), hidden, 'polls while hidden');
  await menu.click('显示主窗口');
  await until('a poll as soon as it is shown again', () => polls() > hidden, 2000);
  assert.equal(await quitThroughTray(app), 0);
});

test('"检查更新" from the tray of a never-shown window shows it and starts the check', async () => {
  const user = desktop.newUser();
  user.writeConfig('{"secret_enc_version": 1, "debug": true}');
  const app = user.start(['/silent']);
  const menu = await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  await menu.click('检查更新');
  await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
  await until('the check from the page', () => /页面调用 CheckUpdate/.test(user.log()));
  assert.equal(await quitThroughTray(app), 0);
});

test('closing the window hides it; the tray shows it again; quitting ends with 0 and frees the guard', async () => {
  const user = desktop.newUser();
  const app = await startVisible(user);
  await until('the window mapped', async () => (await desktop.windowState()) === 'viewable');
  await desktop.probe('close', 'Orvane Client 1.6.0');
  await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
  await sleep(300);
  assert.equal(app.child.exitCode, null);
  assert.match(user.log(), /\[INFO \] 主窗口已关闭，程序最小化到系统托盘后台运行/);

  const menu = await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  const labels = (await menu.items()).map((i) => i.label ?? `(${i.type})`);
  assert.deepEqual(labels, ['显示主窗口', '立即检查', '(separator)', '开机静默启动', '检查更新', '(separator)',
    '关于/赞助作者', '退出']);
  // The runner keeps working while the window is hidden: a check from the tray runs a pass.
  const passes = () => (user.log().match(/配置校验未通过/g) || []).length;
  const before = passes();
  await menu.click('立即检查');
  await until('a pass from the tray', () => passes() > before);
  assert.match(user.log(), /\[INFO \] 托盘菜单触发立即检查\n/);
  assert.equal(await desktop.windowState(), 'hidden');

  await menu.click('显示主窗口');
  await until('the window shown', async () => (await desktop.windowState()) === 'viewable');

  assert.equal(await quitThroughTray(app), 0);
  const log = user.log();
  assert.match(log, /\[INFO \] 托盘菜单退出程序\n/);
  assert.match(log, /\[INFO \] 程序退出\n/);

  const again = await startVisible(user);  // the guard was released
  assert.equal(again.child.exitCode, null);
  assert.equal(await quitThroughTray(again), 0);
});

test('the tray autostart item clicked twice leaves the entry as it was', async () => {
  const user = desktop.newUser();
  const app = user.start(['/silent']);
  const menu = await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  assert.equal(fs.existsSync(user.autostartEntry), false);
  await menu.click('开机静默启动');
  await until('the entry', () => fs.existsSync(user.autostartEntry));
  assert.match(fs.readFileSync(user.autostartEntry, 'utf8'), /\nExec=".*orvane-client" \/silent\n/);
  await sleep(300);  // a click while the previous one is handled would be dropped
  await menu.click('开机静默启动');
  await until('the entry removed', () => !fs.existsSync(user.autostartEntry));
  assert.equal(await quitThroughTray(app), 0);
});

test('SIGTERM ends the program as the tray\'s quit does', async () => {
  const user = desktop.newUser();
  const app = await startVisible(user);
  await until('the tray menu', () => TrayMenu.find(desktop, app.pid));  // the GUI loop runs
  app.child.kill('SIGTERM');
  assert.equal(await app.exited, 0);
  assert.match(user.log(), /\[INFO \] 程序退出\n/);
  const again = user.start(['/silent']);  // the guard was released
  await until('the second run\'s tray', () => TrayMenu.find(desktop, again.pid));
  again.child.kill('SIGINT');
  assert.equal(await again.exited, 0);
  assert.equal((user.log().match(/\[INFO \] 程序退出\n/g) || []).length, 2);
});

// Whether the process holds SIGTERM back or has a handler for it: from then on a logout ends
// it through "退出" rather than the default action.
function takesSigterm(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const mask = (name) => BigInt('0x' + (status.match(new RegExp(`^${name}:\\s*([0-9a-f]+)`, 'm')) || [, '0'])[1]);
    const bit = 1n << 14n;  // SIGTERM is 15
    return ((mask('SigBlk') | mask('SigCgt')) & bit) !== 0n;
  } catch {
    return false;
  }
}

test('a logout at the very start still ends with "程序退出" and 0', async () => {
  const user = desktop.newUser();
  const app = user.start(['/silent']);
  // Polled without pause, so that the signal comes as early as the program can take it.
  const end = Date.now() + 10000;
  while (!takesSigterm(app.pid)) assert.ok(Date.now() < end, 'the program never took SIGTERM');
  app.child.kill('SIGTERM');
  assert.equal(await app.exited, 0);
  assert.match(user.log(), /\[INFO \] 程序退出\n/);
});

test('a plain second start shows the hidden window; a silent one changes nothing', async () => {
  const user = desktop.newUser();
  const app = user.start(['/silent']);
  await until('the tray menu', () => TrayMenu.find(desktop, app.pid));
  const silent = user.start(['/silent']);
  assert.equal(await silent.exited, 0);
  await sleep(500);
  assert.equal(await desktop.windowState(), 'none');

  const plain = user.start();
  assert.equal(await plain.exited, 0);
  await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
  assert.equal(app.child.exitCode, null);
  assert.equal((user.log().match(/启动，静默模式/g) || []).length, 1);
  assert.equal(await quitThroughTray(app), 0);
});

test('without a StatusNotifierWatcher but with an X11 system tray, the icon shows there and closing hides', async () => {
  await desktop.stopTrayHost();
  const xembed = await desktop.startXEmbedTray();
  try {
    const user = desktop.newUser();
    const app = user.start(['/silent']);
    await until('the tray found', () => /\[INFO \] 系统托盘可用/.test(user.log()));
    await sleep(500);
    assert.equal(await desktop.windowState(), 'none');  // a silent start stays in the tray
    const plain = user.start();
    assert.equal(await plain.exited, 0);
    await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
    await desktop.probe('close', 'Orvane Client 1.6.0');
    await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
    assert.doesNotMatch(user.log(), /当前桌面没有系统托盘/);

    // The tray goes away: from then on closing minimises.
    xembed.kill('SIGKILL');
    await until('the tray missed', () => /当前桌面没有系统托盘/.test(user.log()));
    app.child.kill('SIGTERM');
    assert.equal(await app.exited, 0);
  } finally {
    xembed.kill('SIGKILL');
    await desktop.startTrayHost();
  }
});

test('without a tray host the window is minimised, never hidden, and the program keeps running', async () => {
  await desktop.stopTrayHost();
  try {
    const user = desktop.newUser();
    const app = await startVisible(user);
    await until('the window mapped', async () => (await desktop.windowState()) === 'viewable');
    await until('the tray host missed', () => /当前桌面没有系统托盘/.test(user.log()));
    const closed = await desktop.probe('close-minimises', 'Orvane Client 1.6.0');
    assert.deepEqual(closed, { code: 0, out: 'iconic' });
    await sleep(300);
    assert.equal(app.child.exitCode, null);
    assert.match(user.log(), /\[INFO \] 主窗口已最小化（当前桌面没有系统托盘）/);
    app.child.kill('SIGTERM');
    assert.equal(await app.exited, 0);

    // Started silently, it shows itself minimised rather than staying out of reach.
    const silentUser = desktop.newUser();
    const silent = silentUser.start(['/silent']);
    await until('the window minimised', async () => (await desktop.windowState()) === 'iconic');
    silent.child.kill('SIGTERM');
    assert.equal(await silent.exited, 0);
  } finally {
    await desktop.startTrayHost();
  }
});
