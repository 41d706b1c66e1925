'use strict';

// The page inside the real program's window, driven through WebKitWebDriver, against the
// fake internet.
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Desktop, TrayMenu, WebDriverSession, FakeInternetProcess, until, sleep, killLeftovers } = require('./harness');

const TOKEN = 'cf-test-token';
const ZONE = '0123456789abcdef0123456789abcdef';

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

function userWithSettings(extra = {}) {
  const user = desktop.newUser();
  user.writeConfig(JSON.stringify({ cf_api_token: TOKEN, zone_id: ZONE, record_name: 'home.example.com',
    record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: internet.proxy, ...extra }));
  return user;
}

async function session(user, env = {}, args = []) {
  return WebDriverSession.open(user, { SSL_CERT_FILE: internet.ca, ...env }, args);
}

// The user's running programs and their arguments, wherever they were started from: the
// program an update starts again is no child of the driver's. Neither the update's waiter nor
// a window process counts.
function programsOf(user) {
  const home = `HOME=${path.join(user.root, 'home')}`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'orvane-client') continue;
      if (!fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(home)) continue;
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').slice(1, -1);
      if (!args.includes('--finish-update') && !args.includes('--page-window')) found.push({ pid: Number(entry), args });
    } catch { /* gone meanwhile, or a zombie */ }
  }
  return found;
}

// The first pass of a user with settings has ended and the page shows it, so nothing moves
// under the next click.
async function settled(s) {
  await until('the first pass on the page', async () => {
    const r = await s.text('stLastResult');
    return r !== '-' && r !== '尚未执行' && r !== '正在检查...';
  });
}

// The message line, where every action says how it went.
async function message(s, prefix) {
  return until(`a message starting ${prefix}`, async () => {
    const text = await s.text('msg');
    return text.startsWith(prefix) ? text : null;
  });
}

test('"立即检查" syncs through the fake internet and the tiles show the address', async () => {
  const user = userWithSettings();
  const s = await session(user);
  try {
    assert.equal(await s.url_(), 'orvane://app/index.html');
    await s.click('#btnCheck');
    assert.equal(await message(s, '本次检查已完成'), '本次检查已完成');
    await until('the address tile', async () => (await s.text('stLastIP')) === '203.0.113.7');
    assert.equal(await s.text('stRecord'), 'home.example.com (A)');
  } finally {
    await s.close();
  }
});

test('saving a changed record name rewrites the sealed file and the next pass uses it', async () => {
  const user = userWithSettings();
  const s = await session(user);
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    await settled(s);
    await s.type('#recordName', 'renamed.example.com');
    await s.click('#btnSave');
    assert.equal(await message(s, '配置已保存并生效'), '配置已保存并生效');
    const file = fs.readFileSync(path.join(user.dataDir, 'config.json'), 'utf8');
    assert.match(file, /"record_name": "orvane1:gcm:[A-Za-z0-9+/=]+"/);
    assert.doesNotMatch(file, /renamed\.example\.com/);
    await until('a pass for the new name', async () => (await internet.requests()).some((r) =>
      r.host === 'api.cloudflare.com' && r.target.includes('name=renamed.example.com')));
    await until('the record tile', async () => (await s.text('stRecord')) === 'renamed.example.com (A)');

    // The headless edition takes the file the desktop wrote as it is (its seal key beside it).
    if (process.env.ORVANE_SYNC) {
      const env = user.env({ SSL_CERT_FILE: internet.ca });
      const sync = (args) => execFileSync(process.env.ORVANE_SYNC,
        ['--config', path.join(user.dataDir, 'config.json'), ...args], { env, encoding: 'utf8' });
      const shown = JSON.parse(sync(['config', 'show', '--json']));
      assert.equal(shown.record_name, 'renamed.example.com');
      assert.equal(shown.cf_api_token, '***');
      assert.match(sync(['once']), /^renamed\.example\.com: /);
    }
  } finally {
    await s.close();
  }
});

test('"检查更新" shows the placeholder error', async () => {
  const s = await session(userWithSettings());
  try {
    await s.click('#btnUpdate');
    const text = await message(s, '检查更新失败：');
    assert.equal(text, '检查更新失败：自动升级地址未配置（RemoteVersionURL 仍为占位地址），请在编译发布前替换为您自己的 version.json 地址');
  } finally {
    await s.close();
  }
});

test('malformed bridge calls settle with a rejection', async () => {
  const s = await session(userWithSettings());
  try {
    const settle = (expr) => s.execAsync(`const done = arguments[arguments.length - 1];
      ${expr}.then((v) => done('resolved:' + JSON.stringify(v)), (e) => done('rejected:' + e));`);
    assert.equal(await settle('window.orvane.App.DeleteEverything()'), 'rejected:未知的方法: DeleteEverything');
    assert.equal(await settle("window.orvane.App.SaveConfig('x')"), 'rejected:方法 SaveConfig 的参数无法读取: 需要一个配置对象');
    assert.equal(await settle('window.orvane.App.GetStatus(1, 2)'), 'rejected:方法 GetStatus 需要 0 个参数，收到 2 个');
    assert.equal(await settle('window.orvane.App.IsAutoStart()'), 'resolved:false');
  } finally {
    await s.close();
  }
});

test('form contents typed before the window is hidden are still there when it is shown again', async () => {
  const user = userWithSettings();
  const s = await session(user);
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    await settled(s);
    await s.type('#recordName', 'typed-not-saved.example.com');
    await desktop.probe('close', 'Orvane Client 1.6.0');
    await until('the window hidden', async () => (await desktop.windowState()) === 'hidden');
    const again = user.start([], { SSL_CERT_FILE: internet.ca });  // a second start shows it
    assert.equal(await again.exited, 0);
    await until('the window shown', async () => (await desktop.windowState()) === 'viewable');
    assert.equal(await s.exec("return document.getElementById('recordName').value"), 'typed-not-saved.example.com');
  } finally {
    await s.close();
  }
});

test('malformed messages posted straight to the handler leave the program running', async () => {
  const s = await session(userWithSettings());
  try {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    await s.exec(`const post = (m) => window.webkit.messageHandlers.orvane.postMessage(m);
      post('{"id":900,"method":5}');
      post('{"id":"x","method":"clipboard.writeText","args":["a"]}');
      post('{"id":901,"method":"clipboard.writeText","args":[5]}');
      post('{"id":902,"method":"GetStatus","args":${deep}}');
      post('not json');
      post(5);
      post({ id: 903 });
      return null;`);
    const settle = (expr) => s.execAsync(`const done = arguments[arguments.length - 1];
      ${expr}.then((v) => done('resolved:' + JSON.stringify(v)), (e) => done('rejected:' + e));`);
    assert.equal(await settle('window.orvane.App.IsAutoStart()'), 'resolved:false');
    assert.equal(await settle("window.orvane.clipboard.writeText('203.0.113.7')"), 'resolved:null');
  } finally {
    await s.close();
  }
});

test('navigation away is refused and web links open in the user\'s browser', async () => {
  const user = userWithSettings();
  // A "browser" of the test's own, registered as the handler for https links.
  const opened = path.join(user.root, 'opened.txt');
  const script = path.join(user.root, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> "${opened}"\n`, { mode: 0o755 });
  const apps = path.join(user.root, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(user.root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n');
  const s = await session(user, { XDG_DATA_HOME: path.join(user.root, 'data') });
  try {
    await s.exec("window.location.href = 'https://attacker.example.org/'; return null;");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.url_(), 'orvane://app/index.html');
    assert.equal(await s.exec('return typeof window.orvane.App.GetStatus'), 'function');

    await s.click('#pubSite');
    await until('the link opened outside', () => fs.existsSync(opened));
    assert.equal(fs.readFileSync(opened, 'utf8').trim(), 'https://orvane.example.org/');
    assert.equal(await s.url_(), 'orvane://app/index.html');
  } finally {
    await s.close();
  }
});

test('a failing pass shows why and what to do: wrong token, dead proxy, name outside the zone', async () => {
  const cases = [
    { settings: { cf_api_token: 'wrong-token-value' }, reason: /Cloudflare API HTTP 403: .*9109/,
      hint: /^API Token 无效或权限不足/ },
    { settings: { proxy_url: 'http://proxyuser:proxypass@127.0.0.1:9' }, reason: /^所有公网 IP 源均获取失败，最后错误: Get "https:\/\/.*Failed to connect to 127\.0\.0\.1 port 9/,
      hint: /^无法通过代理 127\.0\.0\.1:9 连接/ },
    { settings: { record_name: 'home.other.net' }, reason: /^记录域名 home\.other\.net 不在 Zone example\.com 之内，未创建记录$/,
      hint: /^记录域名必须是该 Zone 的域名或其子域名/ },
  ];
  for (const c of cases) {
    const s = await session(userWithSettings(c.settings));
    try {
      await until('the failure row', async () => !(await s.exec("return document.getElementById('failureRow').hidden")));
      const reason = await s.text('stFailReason');
      assert.match(reason, c.reason);
      assert.match(await s.text('stFailHint'), c.hint);
      for (const secret of ['wrong-token-value', 'proxypass']) assert.doesNotMatch(reason, new RegExp(secret));
      if (c === cases[0]) await desktop.screenshot('desktop-wrong-token.png');
    } finally {
      await s.close();
    }
  }
});

test('the first failed pass after a good one, and the first good one after failures, each send one desktop notification', async () => {
  const user = userWithSettings();
  const s = await session(user);
  const notices = () => (user.log().match(/\[INFO \] 桌面通知: .*/g) || []).map((l) => l.slice(8));
  const passes = async () => Number(await s.text('stChecks'));
  const checkNow = async () => {
    const before = await passes();
    await s.click('#btnCheck');
    await until('the pass on the page', async () => (await passes()) > before);
  };
  try {
    await settled(s);
    assert.deepEqual(notices(), []);
    await internet.cloudflareRefuses(true);
    try {
      await checkNow();
      await checkNow();
    } finally {
      await internet.cloudflareRefuses(false);
    }
    assert.deepEqual(notices(), ['桌面通知: Orvane Client 同步失败']);
    await checkNow();
    await checkNow();
    assert.deepEqual(notices(), ['桌面通知: Orvane Client 同步失败', '桌面通知: Orvane Client 已恢复同步']);
  } finally {
    await s.close();
  }
});

test('a save with a problem saves, marks the field, says it will not sync and brings the field into view', async () => {
  const user = userWithSettings();
  const s = await session(user);
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    await settled(s);
    await s.exec("document.getElementById('zoneId').value = ''");
    await s.type('#zoneId', 'abc');
    await s.exec("document.getElementById('interval').value = ''");
    await s.type('#interval', '5');
    await s.click('#btnSave');
    await until('the verdict', async () =>
      (await s.text('msg')) === '配置已保存，但修正之前不会同步：Zone ID 应为 32 位十六进制字符。检查间隔已调整为 30 秒。');
    assert.equal(await s.text('problem-zoneId'), 'Zone ID 应为 32 位十六进制字符');
    assert.equal(await s.exec('return document.activeElement.id'), 'zoneId');
    await desktop.screenshot('desktop-save-bad-field.png');
    await until('the adopted interval', async () =>
      (await s.exec("return document.getElementById('interval').value")) === '30');
  } finally {
    await s.close();
  }
});

test('each change goes to the history, which outlives a restart of the program', async () => {
  const flipping = await FakeInternetProcess.start('203.0.113.7,203.0.113.8');  // a new address each pass
  const user = desktop.newUser();
  user.writeConfig(JSON.stringify({ cf_api_token: TOKEN, zone_id: ZONE, record_name: 'home.example.com',
    record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: flipping.proxy }));
  const rows = (s) => s.exec("return [...document.querySelectorAll('#historyList li')].map((li) => li.textContent)");
  try {
    let s = await session(user, { SSL_CERT_FILE: flipping.ca });
    try {
      await until('the first pass', async () => (await s.text('stChanges')) === '1');
      await s.click('#btnCheck');
      await until('two changes listed', async () => (await rows(s)).length === 2);
    } finally {
      await s.close();
    }
    s = await session(user, { SSL_CERT_FILE: flipping.ca });
    try {
      const listed = await until('the history after the restart', async () => {
        const r = await rows(s);
        return r.length >= 2 ? r : null;
      });
      // Newest first; the restarted program's own first pass may already stand above them.
      assert.match(listed[listed.length - 1], /home\.example\.com \(A\)（新建） → 203\.0\.113\.7$/);
      assert.match(listed[listed.length - 2], /home\.example\.com \(A\)203\.0\.113\.7 → 203\.0\.113\.8$/);
      assert.ok(fs.existsSync(path.join(user.dataDir, 'history.jsonl')));
    } finally {
      await s.close();
    }
  } finally {
    flipping.stop();
  }
});

test('a first start shows the checklist, nothing ticked, and nothing styled as a failure', async () => {
  const s = await session(desktop.newUser());
  try {
    await until('the checklist', async () => !(await s.exec("return document.getElementById('firstRun').hidden")));
    assert.equal(await s.exec("return document.querySelector('#firstRun .fr-title').textContent"), '首次使用');
    assert.equal(await s.exec("return document.querySelectorAll('#firstRun li.done').length"), 0);
    assert.equal(await s.text('stLastResult'), '配置不完整，已跳过');
    assert.equal(await s.exec("return document.getElementById('failureRow').hidden"), true);
    assert.equal(await s.text('stFailSince'), '');
    await desktop.screenshot('desktop-first-start.png');
  } finally {
    await s.close();
  }
});

test('"测试连接" with a good token, a bad token and a record name outside the zone, writing nothing', async () => {
  const s = await session(userWithSettings());
  const steps = async () => {
    await s.exec("document.getElementById('testNote').textContent = ''");
    await s.click('#btnTest');
    return until('the steps', async () => {
      const note = await s.text('testNote');
      if (note.startsWith('正在') || note === '') return null;
      return s.exec("return [...document.querySelectorAll('#testSteps li')].map((li) => li.className + ' ' + li.textContent)");
    });
  };
  const field = async (id, value) => {
    await s.exec(`document.getElementById('${id}').value = ''`);
    await s.type('#' + id, value);
  };
  try {
    await until('the form filled', async () => (await s.exec("return document.getElementById('cfToken').value")) === TOKEN);
    await settled(s);
    const before = (await internet.requests()).filter((r) => r.method !== 'GET').length;
    const good = await steps();
    assert.equal(good.length, 4);
    for (const row of good) assert.match(row, /^ok ✓/);
    assert.match(good[1], /Zone example\.com/);

    await field('cfToken', 'not-the-token');
    const bad = await steps();
    assert.match(bad[0], /^bad ✗验证 API Token.*9109.*API Token 无效或权限不足/);
    assert.match(bad[1], /^skip –读取 Zone未执行：上一步“验证 API Token”失败/);
    assert.doesNotMatch(bad.join('\n'), /not-the-token/);

    await field('cfToken', TOKEN);
    await field('recordName', 'home.other.net');
    const outside = await steps();
    assert.match(outside[1], /^bad ✗读取 Zone.*记录域名 home\.other\.net 不在 Zone example\.com 之内/);
    assert.match(outside[3], /^bad ✗读取 DNS 记录.*同步时不会创建/);  // no promise a pass would break
    assert.equal((await internet.requests()).filter((r) => r.method !== 'GET').length, before);  // nothing written
  } finally {
    await s.close();
  }
});

test('an update comes back: the installer runs once the program has quit, and the program starts again with /silent, also after a failing installer', async () => {
  for (const [exitCode, outcome] of [[0, /\[INFO \] 升级安装程序已完成，重新启动程序/], [3, /\[ERROR\] 升级安装程序失败（退出码 3），重新启动原来的程序/]]) {
    const user = userWithSettings();
    const ran = path.join(user.root, 'installer-ran');
    const installer = path.join(user.root, 'setup.sh');
    fs.writeFileSync(installer, `#!/bin/sh\necho "$@" >> '${ran}'\nexit ${exitCode}\n`);
    // Slowly, so that a second request finds the first still downloading.
    await internet.serve('downloads.example.org', installer, 400);
    const downloads = async () => (await internet.requests()).filter((r) => r.host === 'downloads.example.org').length;
    const downloadsBefore = await downloads();
    const sha256 = crypto.createHash('sha256').update(fs.readFileSync(installer)).digest('hex');
    const s = await session(user, {}, ['/silent']);
    let back = null;
    try {
      await settled(s);
      const [first, ...others] = programsOf(user);
      assert.equal(others.length, 0);
      assert.ok(first.args.includes('/silent'));
      const info = { current_version: '1.6.0', new_version: '1.7.0', release_notes: '',
        installer_url: 'https://downloads.example.org/orvane/setup-1.7.0.bin', sha256 };
      await s.exec('window.orvane.App.StartUpgrade(arguments[0]); return true', info);
      // A second request while the first downloads succeeds at once and starts nothing.
      const second = await s.execAsync('const done = arguments[arguments.length - 1];' +
        'window.orvane.App.StartUpgrade(arguments[0]).then((v) => done(v), (e) => done({ rejected: String(e) }))', info);
      assert.equal(second.outcome, 'already_under_way', JSON.stringify(second));
      await until('the installer to have run', () => fs.existsSync(ran), 60000);
      assert.equal(fs.readFileSync(ran, 'utf8'), '/S\n');
      back = await until('the program back', () => programsOf(user).find((p) => p.pid !== first.pid), 60000);
      assert.deepEqual(back.args, first.args);
      await until('its start in the log', () => (user.log().match(/启动，静默模式=true/g) || []).length === 2, 30000);
      // In order: the old one ended, the installer ran to its end, then the program started.
      assert.match(user.log(), new RegExp('程序退出[\\s\\S]*运行升级安装程序[\\s\\S]*' + outcome.source + '[\\s\\S]*启动，静默模式=true'));
      assert.equal(programsOf(user).length, 1);
      assert.equal(await downloads(), downloadsBefore + 1);
    } finally {
      for (const p of programsOf(user)) process.kill(p.pid, 'SIGKILL');
      await s.close();
    }
  }
});

test('start at login: the tray\'s item and the bridge\'s SetAutoStart reach the page at once, and a save keeps the choice', async () => {
  const user = userWithSettings();
  const s = await session(user);
  const saved = () => JSON.parse(fs.readFileSync(path.join(user.dataDir, 'config.json'), 'utf8')).auto_start;
  const ticked = () => s.exec("return document.getElementById('autoStart').checked");
  try {
    await settled(s);
    const [program] = programsOf(user);
    const menu = await until('the tray menu', () => TrayMenu.find(desktop, program.pid));
    const trayTicked = async () => (await menu.items()).find((i) => i.label === '开机静默启动').toggleState === '1';

    // The tray's item: the entry, the settings file and the page's box, at once.
    await menu.click('开机静默启动');
    await until('the page ticked', ticked);
    assert.ok(fs.existsSync(user.autostartEntry));
    assert.equal(saved(), true);
    // A save from the page keeps it: nothing the page loaded earlier undoes the tray's choice.
    await s.click('#btnSave');
    await until('the save', async () => (await s.text('msg')).startsWith('配置已保存'));
    assert.ok(fs.existsSync(user.autostartEntry));
    assert.equal(saved(), true);
    assert.equal(await trayTicked(), true);

    // The bridge's operation, as the page would call it: the tray follows too.
    await sleep(300);
    await s.execAsync('const done = arguments[arguments.length - 1]; window.orvane.App.SetAutoStart(false).then(() => done(true), done)');
    await until('the page unticked', async () => !(await ticked()));
    assert.equal(fs.existsSync(user.autostartEntry), false);
    assert.equal(saved(), false);
    await until('the tray unticked', async () => !(await trayTicked()));
    await s.exec("document.getElementById('msg').textContent = ''");
    await s.click('#btnSave');
    await until('the second save', async () => (await s.text('msg')).startsWith('配置已保存'));
    assert.equal(fs.existsSync(user.autostartEntry), false);
    assert.equal(saved(), false);
  } finally {
    await s.close();
  }
});
