'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { serveDist, launch, PageSession } = require('./harness');

let server, browser, baseUrl;

before(async () => {
  server = await serveDist();
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
});

const STATUS = {
  current_version: '1.6.0', running: true, record_name: 'home.example.com', record_type: 'AAAA',
  last_check: '2026-03-05 14:07:09', last_ip: '2001:db8::5', last_result: 'IP 未变化 (2001:db8::5)',
  check_count: 12, change_count: 3, last_error: '',
};
const CONFIG = {
  cf_api_token: 'tok', zone_id: '0123456789abcdef0123456789abcdef', record_name: 'home.example.com',
  record_type: 'AAAA', ttl: 120, check_interval_sec: 600, dingtalk_webhook: '', wecom_webhook: '',
  notify_on_start: true, auto_start: false, proxy_url: '', debug: true,
};
const TILES = ['stRunning', 'stLastCheck', 'stLastIP', 'stLastResult', 'stChecks', 'stChanges', 'stRecord'];

async function withPage(answers, fn) {
  const s = await PageSession.open(browser, baseUrl, answers);
  try {
    await fn(s);
  } finally {
    await s.close();
  }
}

test('initial tiles before any status arrives', () =>
  withPage({}, async (s) => {
    const values = [];
    for (const id of TILES) values.push(await s.text(id));
    assert.deepEqual(values, ['-', '-', '-', '-', '0', '0', '-']);
    assert.equal(await s.text('hdrVer'), '');
    assert.deepEqual((await s.calls()).map((c) => c.method).sort(), ['GetConfig', 'GetHistory', 'GetStatus']);
  }));

test('status tiles, copy of the bare record name, version label set once, polling', () =>
  withPage({ GetStatus: [{ resolve: STATUS }, { resolve: { ...STATUS, current_version: '9.9.9', record_type: '' } }] },
    async (s) => {
      await s.page.waitForFunction(() => document.getElementById('stRecord').textContent !== '-');
      assert.equal(await s.text('stRunning'), '后台运行中');
      assert.equal(await s.text('stLastCheck'), '2026-03-05 14:07:09');
      assert.equal(await s.text('stLastIP'), '2001:db8::5');
      assert.equal(await s.text('stChecks'), '12');
      assert.equal(await s.page.isVisible('#stNotice'), false, 'no notice without one');
      assert.equal(await s.text('stChanges'), '3');
      assert.equal(await s.text('stRecord'), 'home.example.com (AAAA)');
      assert.equal(await s.text('hdrVer'), 'v1.6.0');

      await s.page.click('#btnCopyDomain');
      await s.page.waitForFunction(() => document.getElementById('copyDomainOk').textContent === '已复制');
      assert.deepEqual(await s.page.evaluate(() => window.__clipboard), ['home.example.com']);
      await s.page.waitForFunction(() => document.getElementById('copyDomainOk').textContent === '', null, { timeout: 4000 });

      // The next poll (3 s later) brings an empty type and another version.
      await s.page.waitForFunction(() => document.getElementById('stRecord').textContent === 'home.example.com',
        null, { timeout: 8000 });
      assert.equal(await s.text('hdrVer'), 'v1.6.0');
      assert.ok((await s.calls('GetStatus')).length >= 2);
    }));

test('a notice of the last pass stands under its result', () =>
  withPage({ GetStatus: { resolve: { ...STATUS, notice: '记录类型已改为 AAAA，原来的 A 记录 home.example.com（203.0.113.7）仍在 Cloudflare：如不再需要，请在 Cloudflare 删除它' } } },
    async (s) => {
      await s.page.waitForFunction(() => !document.getElementById('stNotice').hidden);
      assert.match(await s.text('stNotice'), /原来的 A 记录 home\.example\.com/);
    }));

test('no polling while the page is hidden; a poll at once when it is shown', () =>
  withPage({ GetStatus: { resolve: STATUS } }, async (s) => {
    const polls = async () => (await s.calls('GetStatus')).length;
    const setVisibility = (state) => s.page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await s.page.waitForFunction(() => document.getElementById('stRecord').textContent !== '-');
    await setVisibility('hidden');
    const hidden = await polls();
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(await polls(), hidden);
    await setVisibility('visible');
    assert.equal(await polls(), hidden + 1);
  }));

test('copy with an empty value does nothing', () =>
  withPage({ GetStatus: { resolve: { ...STATUS, last_ip: '', running: false } } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('stRunning').textContent === '已停止');
    assert.equal(await s.text('stLastIP'), '-');
    await s.page.click('#btnCopyIP');
    await s.page.waitForTimeout(200);
    assert.deepEqual(await s.page.evaluate(() => window.__clipboard), []);
    assert.equal(await s.text('copyIPOk'), '');
  }));

test('run now: success and failure messages', () =>
  withPage({ RunNow: [{ resolve: null }, { reject: 'DNS 同步失败原因' }] }, async (s) => {
    await s.page.click('#btnCheck');
    assert.deepEqual(await s.waitMessage('本次检查已完成'), { text: '本次检查已完成', kind: 'ok' });
    await s.page.click('#btnCheck');
    assert.deepEqual(await s.waitMessage('检查失败：DNS 同步失败原因'), { text: '检查失败：DNS 同步失败原因', kind: 'err' });
  }));

test('form is filled from the config, and zero numbers show their defaults', async () => {
  await withPage({ GetConfig: { resolve: CONFIG } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('ttl').value === '120');
    assert.equal(await s.page.inputValue('#recordType'), 'AAAA');
    assert.equal(await s.page.inputValue('#interval'), '600');
    assert.equal(await s.page.isChecked('#notifyOnStart'), true);
    assert.equal(await s.page.isChecked('#debug'), true);
    assert.equal(await s.page.inputValue('#cfToken'), 'tok');
    assert.equal(await s.page.locator('label[for=cfToken] .hint').textContent(), '（需 Zone 读取与 DNS 编辑权限，仅保存在本机）');
  });
  await withPage({ GetConfig: { resolve: { ...CONFIG, ttl: 0, check_interval_sec: 0, record_type: '' } } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('cfToken').value === 'tok');
    assert.equal(await s.page.inputValue('#ttl'), '1');
    assert.equal(await s.page.inputValue('#interval'), '300');
    assert.equal(await s.page.inputValue('#recordType'), 'A');
  });
});

test('save sends the parsed and trimmed record and shows the outcome', () =>
  withPage({ SaveConfig: [{ resolve: null }], ValidateConfig: { resolve: { problems: {}, advice: {} } } }, async (s) => {
    const cases = [
      { ttl: '', interval: '', want: [1, 300] },
      { ttl: '0', interval: '45.9', want: [1, 45] },
      { ttl: '7200', interval: '30', want: [7200, 30] },
      { ttl: '-5', interval: '-40', want: [-5, -40] },
      { ttl: '12.7', interval: '0', want: [12, 300] },
    ];
    await s.page.fill('#cfToken', '  my token  ');
    await s.page.fill('#zoneId', '\tzone ');
    await s.page.fill('#recordName', ' home.example.com ');
    await s.page.fill('#dingWebhook', ' https://oapi.dingtalk.com/robot/send?access_token=a b ');
    await s.page.fill('#wecomWebhook', '  ');
    await s.page.fill('#proxy', ' http://127.0.0.1:7890 ');
    await s.page.selectOption('#recordType', 'AAAA');
    await s.page.check('#autoStart');
    for (const c of cases) {
      await s.page.fill('#ttl', c.ttl);
      await s.page.fill('#interval', c.interval);
      await s.page.click('#btnSave');
      const sent = (await s.calls('SaveConfig')).at(-1).args[0];
      assert.deepEqual([sent.ttl, sent.check_interval_sec], c.want, JSON.stringify(c));
    }
    const sent = (await s.calls('SaveConfig')).at(-1).args[0];
    assert.deepEqual(Object.keys(sent).sort(), [...Object.keys(CONFIG), 'dingtalk_secret', 'feishu_webhook', 'feishu_secret'].sort());
    assert.equal(sent.cf_api_token, 'my token');
    assert.equal(sent.zone_id, 'zone');
    assert.equal(sent.record_name, 'home.example.com');
    assert.equal(sent.dingtalk_webhook, 'https://oapi.dingtalk.com/robot/send?access_token=a b');
    assert.equal(sent.wecom_webhook, '');
    assert.equal(sent.proxy_url, 'http://127.0.0.1:7890');
    assert.equal(sent.record_type, 'AAAA');
    assert.equal(sent.auto_start, true);
    assert.equal(sent.notify_on_start, false);
    assert.deepEqual(await s.waitMessage('配置已保存并生效'), { text: '配置已保存并生效', kind: 'ok' });

    await s.answer('SaveConfig', { reject: '写入配置文件失败: 磁盘已满' });
    await s.page.click('#btnSave');
    assert.deepEqual(await s.waitMessage('保存失败：写入配置文件失败: 磁盘已满'),
      { text: '保存失败：写入配置文件失败: 磁盘已满', kind: 'err' });
    assert.equal(await s.page.inputValue('#cfToken'), '  my token  ');  // kept as typed
  }));

test('a sealed field the program could not open says so beside it until a new value is typed', () =>
  withPage({ GetConfig: { resolve: { ...CONFIG, cf_api_token: '', unopened: { cf_api_token: '密钥文件 /x/secret.key 不存在' } } },
    ValidateConfig: { resolve: { problems: { cf_api_token: 'Cloudflare API Token 不能为空' }, advice: {} } } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('problem-cfToken').textContent !== '');
    assert.equal(await s.text('problem-cfToken'),
      '已保存的值无法解密（密钥文件 /x/secret.key 不存在）；保存其他设置不会清除它，填写新值即可替换');
    await s.page.fill('#cfToken', 'new-token');
    await s.page.focus('#zoneId');
    await s.page.waitForFunction(() => document.getElementById('problem-cfToken').textContent === 'Cloudflare API Token 不能为空');
  }));

test('the reveal switch flips all nine masked inputs', () =>
  withPage({}, async (s) => {
    const ids = ['cfToken', 'zoneId', 'recordName', 'dingWebhook', 'dingSecret', 'wecomWebhook', 'feishuWebhook', 'feishuSecret', 'proxy'];
    const types = () => s.page.evaluate((list) => list.map((id) => document.getElementById(id).type), ids);
    assert.deepEqual(await types(), Array(9).fill('password'));
    await s.page.check('#showSensitive');
    assert.deepEqual(await types(), Array(9).fill('text'));
    await s.page.uncheck('#showSensitive');
    assert.deepEqual(await types(), Array(9).fill('password'));
  }));

test('"发送测试消息" sends the form as it stands and says each robot\'s outcome: sent, refused with what it means, unreachable', () =>
  withPage({
    GetConfig: { resolve: { ...CONFIG, dingtalk_webhook: 'https://oapi.dingtalk.com/robot/send?access_token=d' } },
    SendTestMessage: [
      { resolve: [
        { robot: 'dingtalk', name: '钉钉', ok: true, detail: '已发送', hint: '' },
        { robot: 'wecom', name: '企业微信', ok: false, detail: 'errcode=93000 errmsg=invalid webhook url',
          hint: 'Webhook 地址无效：机器人可能已被移除，请重新复制 Webhook 地址' },
        { robot: 'feishu', name: '飞书', ok: false, detail: 'Post "https://open.feishu.cn/open-apis/bot/v2/hook/***": Could not connect',
          hint: '无法连接飞书机器人：请检查网络连接或代理设置' },
      ] },
      { resolve: [] },
    ],
  }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('dingWebhook').value !== '');
    await s.page.fill('#dingSecret', 'SEC0123456789abcdef');
    await s.page.fill('#feishuWebhook', 'https://open.feishu.cn/open-apis/bot/v2/hook/x');
    await s.page.click('#btnTestRobots');
    await s.page.waitForFunction(() => document.querySelectorAll('#robotResults li').length === 3);
    const sent = (await s.calls('SendTestMessage'))[0].args[0];
    assert.equal(sent.dingtalk_secret, 'SEC0123456789abcdef', 'the form\'s values, not saved ones');
    assert.equal(sent.feishu_webhook, 'https://open.feishu.cn/open-apis/bot/v2/hook/x');
    assert.equal((await s.calls('SaveConfig')).length, 0, 'nothing saved');
    const rows = await s.page.evaluate(() => [...document.querySelectorAll('#robotResults li')].map((li) => li.textContent));
    assert.deepEqual(rows, [
      '钉钉：已发送',
      '企业微信：errcode=93000 errmsg=invalid webhook urlWebhook 地址无效：机器人可能已被移除，请重新复制 Webhook 地址',
      '飞书：Post "https://open.feishu.cn/open-apis/bot/v2/hook/***": Could not connect无法连接飞书机器人：请检查网络连接或代理设置',
    ]);
    assert.equal(await s.text('robotNote'), '2 个机器人未收到测试消息');
    await s.page.click('#btnTestRobots');
    await s.page.waitForFunction(() => document.getElementById('robotNote').textContent === '没有填写任何机器人 Webhook');
  }));

const PLACEHOLDER = '自动升级地址未配置（RemoteVersionURL 仍为占位地址），请在编译发布前替换为您自己的 version.json 地址';
const INFO = { current_version: '1.6.0', new_version: '1.7.0', release_notes: 'n',
  installer_url: 'https://downloads.example.org/setup.bin', sha256: 'ab' };
const HAND_OVER = '新版安装包已下载并校验通过。本程序由系统的软件包管理器安装，不会自行替换；请运行以下命令完成升级，然后重新启动本程序：' +
  "sudo apt install '/run/user/1000/orvane-client/upgrade-x/orvane-client-update.deb'";

test('update check: placeholder error, up to date, and the event', () =>
  withPage({ CheckUpdate: [{ reject: PLACEHOLDER }, { resolve: [{ ...INFO, installer_url: '', sha256: '' }, false] }, { resolve: [null, false] }] },
    async (s) => {
      await s.page.click('#btnUpdate');
      assert.deepEqual(await s.waitMessage('检查更新失败：' + PLACEHOLDER), { text: '检查更新失败：' + PLACEHOLDER, kind: 'warn' });
      assert.equal(await s.page.evaluate(() => getComputedStyle(document.getElementById('msg')).color), 'rgb(184, 122, 18)');
      await s.emit('update:check');
      assert.deepEqual(await s.waitMessage('当前已是最新版本 v1.6.0'), { text: '当前已是最新版本 v1.6.0', kind: 'ok' });
      await s.page.click('#btnUpdate');
      assert.deepEqual(await s.waitMessage('无法检查更新'), { text: '无法检查更新', kind: 'warn' });
      assert.deepEqual(await s.page.evaluate(() => window.__subscriptions()),
        { 'update:check': 1, 'upgrade:progress': 1, 'about:open': 1, 'autostart:changed': 1, 'tray:host': 1 });
    }));

test('update found: download starts with the same record, progress, failure', () =>
  withPage({ CheckUpdate: { resolve: [INFO, true] }, StartUpgrade: { pending: true } }, async (s) => {
    await s.page.click('#btnUpdate');
    await s.waitMessage('发现新版本 v1.7.0，正在下载...');
    assert.deepEqual((await s.calls('StartUpgrade'))[0].args, [INFO]);
    assert.equal(await s.page.isVisible('#upWrap'), true);

    const bar = () => s.page.evaluate(() => document.getElementById('upBar').style.width);
    const cases = [
      [524288, -1, '0%', '已下载 512.0 KB'],
      [1023, 0, '0%', '已下载 1023 B'],
      [1536, 3072, '50%', '已下载 1.5 KB / 3.0 KB'],
      [2097152, 1048576, '100%', '已下载 2.00 MB / 1.00 MB'],
      [1048576, 1048576, '100%', '已下载 1.00 MB / 1.00 MB'],
    ];
    for (const [done, total, width, label] of cases) {
      await s.emit('upgrade:progress', done, total);
      assert.equal(await bar(), width);
      assert.equal(await s.text('upLabel'), label);
    }
  }).then(() => withPage({ CheckUpdate: { resolve: [INFO, true] },
    StartUpgrade: [{ reject: '安装包 SHA256 校验不通过' }, { resolve: { outcome: 'left_to_package_manager', message: HAND_OVER } },
      { resolve: { outcome: 'started', message: '' } }] },
    async (s) => {
      await s.page.click('#btnUpdate');
      assert.deepEqual(await s.waitMessage('升级失败：安装包 SHA256 校验不通过'), { text: '升级失败：安装包 SHA256 校验不通过', kind: 'err' });
      assert.equal(await s.page.isVisible('#upWrap'), false);
      // The package manager's edition: what to run, as a note, not as a failure.
      await s.page.click('#btnUpdate');
      assert.deepEqual(await s.waitMessage(HAND_OVER), { text: HAND_OVER, kind: 'warn' });
      assert.equal(await s.page.isVisible('#upWrap'), false);
      await s.page.click('#btnUpdate');
      assert.deepEqual(await s.waitMessage('升级程序已启动，应用即将重启'), { text: '升级程序已启动，应用即将重启', kind: 'ok' });
      assert.equal(await s.page.isVisible('#upWrap'), true);
    })));

test('while a download runs the page stays (it is busy), until its outcome has been shown', () =>
  withPage({ CheckUpdate: { resolve: [INFO, true] }, StartUpgrade: { pending: true } }, async (s) => {
    const busy = () => s.page.evaluate(() => window.__orvanePageBusy());
    assert.equal(await busy(), '');
    await s.page.click('#btnUpdate');
    await s.waitMessage('发现新版本 v1.7.0，正在下载...');
    assert.equal(await busy(), '正在下载更新');
  }).then(() => withPage({ CheckUpdate: { resolve: [INFO, true] }, StartUpgrade: { reject: '下载失败' } }, async (s) => {
    await s.page.click('#btnUpdate');
    await s.waitMessage('升级失败：下载失败');
    assert.equal(await s.page.evaluate(() => window.__orvanePageBusy()), '');
  })));

test('a second update request while a download runs changes nothing the user sees', () =>
  withPage({ CheckUpdate: { resolve: [INFO, true] },
    StartUpgrade: [{ pending: true }, { resolve: { outcome: 'already_under_way', message: '' } }] }, async (s) => {
    const downloading = { text: '发现新版本 v1.7.0，正在下载...', kind: '' };
    await s.page.click('#btnUpdate');
    await s.waitMessage(downloading.text);
    await s.emit('upgrade:progress', 512, 1024);
    await s.emit('update:check');  // the tray's "检查更新"
    await s.page.waitForFunction(() => window.__calls.filter((c) => c.method === 'StartUpgrade').length === 2);
    await s.page.waitForTimeout(100);
    assert.deepEqual(await s.message(), downloading);
    assert.equal(await s.page.isVisible('#upWrap'), true);
    assert.equal(await s.page.evaluate(() => document.getElementById('upBar').style.width), '50%');
    assert.equal(await s.text('upLabel'), '已下载 512 B / 1.0 KB');
  }));

test('about dialog opens by button and event, closes by button and mask only; it names the program\'s edition', () =>
  withPage({ GetStatus: { resolve: { ...STATUS, edition: 'Windows 桌面' } } }, async (s) => {
    const open = () => s.page.evaluate(() => document.getElementById('aboutModal').classList.contains('show'));
    assert.equal(await open(), false);
    await s.page.click('#btnAbout');
    assert.equal(await open(), true);
    assert.equal(await s.text('aboutVer'), 'v1.6.0');
    await s.page.waitForFunction(() => document.getElementById('aboutEdition').textContent === 'Windows 桌面');
    await s.page.click('img[alt="支付宝赞助码"]');
    await s.page.click('.modal h3');
    assert.equal(await open(), true);
    await s.page.click('#aboutModal', { position: { x: 5, y: 5 } });
    assert.equal(await open(), false);
    await s.emit('about:open');
    assert.equal(await open(), true);
    await s.page.click('#btnCloseAbout');
    assert.equal(await open(), false);
  }));

test('start at login chosen in the tray moves the form\'s box, so that a save keeps it; it is no unsaved edit', () =>
  withPage({ GetConfig: { resolve: CONFIG }, ValidateConfig: { resolve: { problems: {}, advice: {} } }, SaveConfig: { resolve: null } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('zoneId').value !== '');
    const unsaved = () => s.page.evaluate(() => window.__orvaneUnsavedEdits());
    assert.equal(await s.page.isChecked('#autoStart'), false);
    await s.emit('autostart:changed', true);
    assert.equal(await s.page.isChecked('#autoStart'), true);
    assert.equal(await unsaved(), false, 'the program changed it: the page can still be released');
    await s.page.fill('#ttl', '300');
    await s.emit('autostart:changed', false);
    assert.equal(await unsaved(), true, 'the user\'s own edit still counts');
    await s.page.fill('#ttl', '120');
    assert.equal(await unsaved(), false);
    await s.emit('autostart:changed', true);
    await s.page.click('#btnSave');
    await s.waitMessage('配置已保存并生效');
    assert.equal((await s.calls('SaveConfig')).pop().args[0].auto_start, true);
  }));

test('without a tray host the page says so and offers to quit', () =>
  withPage({ Quit: { resolve: null } }, async (s) => {
    const shown = () => s.page.isVisible('#noTray');
    assert.equal(await shown(), false);
    await s.emit('tray:host', false);
    assert.equal(await shown(), true);
    assert.match(await s.text('noTray'), /当前桌面没有系统托盘/);
    await s.page.click('#btnQuit');
    assert.equal((await s.calls('Quit')).length, 1);
    await s.emit('tray:host', true);
    assert.equal(await shown(), false);
  }));

test('works without the event and clipboard facilities', async () => {
  const s = await PageSession.open(browser, baseUrl, { GetStatus: { resolve: STATUS } });
  await s.close();
  const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(() => {
    window.orvane = { App: new Proxy({}, { get: () => () => Promise.resolve({ current_version: '1.6.0' }) }) };
  });
  await page.goto(baseUrl + '/index.html');
  await page.click('#btnAbout');
  await page.waitForTimeout(100);
  assert.deepEqual(errors, []);
  await context.close();
});

test('screenshot of the whole page at 1000 x 760', () =>
  withPage({ GetStatus: { resolve: STATUS }, GetConfig: { resolve: CONFIG } }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('hdrVer').textContent === 'v1.6.0');
    const out = process.env.ORVANE_TEST_OUTPUT || path.join(__dirname, 'output');
    fs.mkdirSync(out, { recursive: true });
    const file = path.join(out, 'page.png');
    await s.page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 20000);
    // The Chinese text is laid out with a real CJK font, not as empty boxes: a line of
    // CJK characters is as wide as that many ideographs of the page's font size.
    const width = await s.page.evaluate(() => {
      const span = document.createElement('span');
      span.style.fontSize = '20px';
      span.textContent = '运行状态运行状态';
      document.body.appendChild(span);
      return span.getBoundingClientRect().width;
    });
    assert.ok(Math.abs(width - 160) < 4, `width ${width}`);
    console.log(`page screenshot: ${file}`);
  }));

test('a failed pass leads with the hint, the server\'s answer short and whole on demand; a good pass hides them', () =>
  withPage({
    GetConfig: { resolve: CONFIG },
    GetStatus: [
      { resolve: { ...STATUS, last_result: 'DNS 同步失败', last_error: 'raw', failure: {
        reason: 'Cloudflare API HTTP 403: {"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"messages":[],"result":null}',
        hint: 'API Token 无效或权限不足：请确认 Token 填写正确', brief: 'Cloudflare [10000] Authentication error' } } },
      { resolve: { ...STATUS, failure: null } },
    ],
  }, async (s) => {
    await s.page.waitForFunction(() => !document.getElementById('failureRow').hidden);
    assert.equal(await s.text('stFailHint'), 'API Token 无效或权限不足：请确认 Token 填写正确');
    assert.equal(await s.text('stFailShort'), 'Cloudflare [10000] Authentication error');
    assert.match(await s.page.locator('#failureRow .cap').textContent(), /^失败原因$/);
    // The words come first; the whole answer waits behind its summary until asked for.
    const order = await s.page.evaluate(() => [...document.querySelectorAll('#failureRow [id]')].map((e) => e.id));
    assert.ok(order.indexOf('stFailHint') < order.indexOf('stFailDetails'), order.join());
    assert.equal(await s.page.locator('#stFailReason').isVisible(), false);
    await s.page.click('#stFailShort');
    assert.equal(await s.page.locator('#stFailReason').isVisible(), true);
    assert.match(await s.text('stFailReason'), /^Cloudflare API HTTP 403: \{"success":false,"errors":\[\{"code":10000/);
    await s.page.waitForFunction(() => document.getElementById('failureRow').hidden, null, { timeout: 8000 });
  }));

test('the server\'s answer in short as the program made it, long texts cut, no hint then the answer leads', () =>
  withPage({ GetConfig: { resolve: CONFIG }, RunNow: { resolve: null } }, async (s) => {
    // Each status arrives with the refresh that follows "立即检查".
    const show = async (status, want) => {
      await s.answer('GetStatus', { resolve: status });
      await s.page.click('#btnCheck');
      await s.page.waitForFunction((t) => document.getElementById('stFailHint').textContent === t, want);
    };
    const cases = [
      ['创建 DNS 记录失败: Cloudflare API HTTP 400: {"errors":[{"code":9021,"message":"Invalid TTL"}]}',
        '创建 DNS 记录失败: Cloudflare [9021] Invalid TTL', '创建 DNS 记录失败: Cloudflare [9021] Invalid TTL'],
      ['记录域名 home.other.net 不在 Zone example.com 之内，未创建记录', '记录域名 home.other.net 不在 Zone example.com 之内，未创建记录',
        '记录域名 home.other.net 不在 Zone example.com 之内，未创建记录'],
      ['x'.repeat(400), '', 'x'.repeat(157) + '…'],  // no short form: the reason, cut
    ];
    for (const [reason, brief, short] of cases) {
      await show({ ...STATUS, failure: { reason, hint: '', brief } }, short);
      assert.equal(await s.page.locator('#stFailDetails').isHidden(), short === reason, reason);
    }
    // A hint, and no short form from the program: the summary says what failed, and the text
    // it opens onto is not repeated in it.
    const raw = 'Get "https://api.ipify.org": Could not resolve proxy: proxy.invalid ' + 'y'.repeat(200);
    await show({ ...STATUS, last_result: '公网 IP 获取失败', failure: { reason: raw, hint: '代理无法连接：请检查代理地址', brief: '' } },
      '代理无法连接：请检查代理地址');
    assert.equal(await s.text('stFailShort'), '公网 IP 获取失败（详细信息）');
    assert.equal(await s.text('stFailReason'), raw);
  }));

test('field problems appear beside their fields as they are left; a save with one says it will not sync and brings the field into view', () =>
  withPage({
    GetConfig: { resolve: CONFIG },
    ValidateConfig: { resolve: { problems: { zone_id: 'Zone ID 应为 32 位十六进制字符',
      proxy_url: '代理地址格式不正确，例如 http://127.0.0.1:7890' }, advice: {} } },
    // The verdict is the saved record's, whatever the form holds when it arrives.
    SaveConfig: { resolve: { config: { ...CONFIG, zone_id: 'abc', check_interval_sec: 30, ttl: 30 },
      problems: { zone_id: 'Zone ID 应为 32 位十六进制字符' },
      advice: { ttl: 'Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒' } } },
  }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('zoneId').value !== '');
    await s.page.fill('#zoneId', 'abc');
    await s.page.focus('#recordName');  // leaves the zone field
    await s.page.waitForFunction(() => document.getElementById('problem-zoneId').textContent !== '');
    assert.equal(await s.text('problem-zoneId'), 'Zone ID 应为 32 位十六进制字符');
    assert.equal(await s.text('problem-ttl'), '');  // not left yet
    const asked = (await s.calls('ValidateConfig')).pop().args[0];
    assert.equal(asked.zone_id, 'abc');
    assert.equal((await s.calls('SaveConfig')).length, 0);  // checking saves nothing

    await s.page.fill('#interval', '5');
    await s.page.fill('#ttl', '30');
    const saveTop = () => s.page.evaluate(() => document.getElementById('btnSave').getBoundingClientRect().top + window.scrollY);
    await s.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    // Pressing the button leaves the field, whose problem appears only once the button is
    // released: the press is never moved from under the pointer.
    await s.page.fill('#proxy', 'not a proxy');
    const box = await s.page.locator('#btnSave').boundingBox();
    const before = await saveTop();
    const checks = (await s.calls('ValidateConfig')).length;
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down();
    await s.page.waitForFunction((n) => window.__calls.filter((c) => c.method === 'ValidateConfig').length > n, checks);
    await s.page.waitForTimeout(100);
    assert.equal(await saveTop(), before, 'nothing moves while the button is held');
    assert.equal(await s.text('problem-proxy'), '', 'the proxy\'s problem waits for the release');
    await s.page.mouse.up();
    const said = '配置已保存，但修正之前不会同步：Zone ID 应为 32 位十六进制字符。检查间隔已调整为 30 秒。';
    assert.deepEqual(await s.waitMessage(said), { text: said, kind: 'warn' });
    // The field to mend is in view and has the focus.
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'zoneId');
    assert.ok(await s.page.evaluate(() => {
      const r = document.getElementById('zoneId').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }));
    await s.page.evaluate(() => window.scrollTo(0, 0));
    // A TTL only Enterprise zones take is advice beside the field, not a problem.
    assert.equal(await s.text('problem-ttl'), 'Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒');
    // The form shows what was adopted.
    await s.page.waitForFunction(() => document.getElementById('interval').value === '30');
    const colour = await s.page.locator('#msg').evaluate((el) => getComputedStyle(el).color);
    assert.equal(colour, 'rgb(184, 122, 18)');  // the warning colour
    // The line holds the latest message until the next action, typing or not.
    await s.page.fill('#zoneId', '0123456789abcdef0123456789abcdef');
    assert.deepEqual(await s.message(), { text: said, kind: 'warn' });
    // Only ValidateConfig calls on leaving fields: the verdict needed no second round trip.
    assert.equal((await s.calls('GetConfig')).length, 1);
  }));

test('one message line for every action: a save that took effect, then a failed check replaces it', () =>
  withPage({
    GetConfig: { resolve: CONFIG }, ValidateConfig: { resolve: { problems: {}, advice: {} } }, SaveConfig: { resolve: null },
    RunNow: { reject: 'Get "https://api.ipify.org": context deadline exceeded' },
  }, async (s) => {
    const shownOnce = (t) => s.page.evaluate((text) => document.body.innerText.split(text).length - 1, t);
    await s.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await s.page.click('#btnSave');
    assert.deepEqual(await s.waitMessage('配置已保存并生效'), { text: '配置已保存并生效', kind: 'ok' });
    assert.equal(await shownOnce('配置已保存并生效'), 1);
    // Saved from the bottom of the form, the line is brought into view.
    assert.ok(await s.page.evaluate(() => {
      const r = document.getElementById('msg').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }));
    await s.page.click('#btnCheck');
    const failed = '检查失败：Get "https://api.ipify.org": context deadline exceeded';
    assert.deepEqual(await s.waitMessage(failed), { text: failed, kind: 'err' });
    assert.equal(await shownOnce('检查失败'), 1);
    assert.equal(await shownOnce('配置已保存'), 0);
  }));

test('a set-up user whose settings fail a check sees the failure, not the first-use checklist', () =>
  withPage({
    GetConfig: { resolve: { ...CONFIG, dingtalk_webhook: 'https://evil.example.com/robot/send' } },
    GetStatus: { resolve: { ...STATUS, last_result: '配置不完整，已跳过', failed_stage: 'settings', failure_kind: 'settings_incomplete',
      failures_in_a_row: 2, failing_since: '2026-03-05 14:07:09',
      failure: { reason: '钉钉 Webhook 无效: 主机名必须属于 dingtalk.com', hint: '' } } },
    ValidateConfig: { resolve: { problems: { dingtalk_webhook: '钉钉 Webhook 无效: 主机名必须属于 dingtalk.com' }, advice: {} } },
  }, async (s) => {
    await s.page.waitForFunction(() => !document.getElementById('failureRow').hidden);
    await s.page.waitForFunction(() => document.getElementById('dingWebhook').value !== '');
    await s.page.waitForTimeout(100);
    assert.equal(await s.page.locator('#firstRun').isHidden(), true);
    assert.equal(await s.text('stFailHint'), '钉钉 Webhook 无效: 主机名必须属于 dingtalk.com');
  }));

test('the next check counts down, the record as Cloudflare holds it, and since when passes fail', () =>
  withPage({
    GetStatus: { resolve: { ...STATUS, next_check_unix: Math.floor(Date.now() / 1000) + 125,
      cloudflare_record: { content: '2001:db8::5', ttl: 1, proxied: false }, last_result: '公网 IP 获取失败',
      failing_since: '2026-03-05 13:00:00', failures_in_a_row: 4,
      failure: { reason: 'x', hint: '' } } },
  }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('stCfRecord').textContent !== '-');
    assert.equal(await s.text('stCfRecord'), '2001:db8::5 · TTL 自动 · 直连');
    assert.match(await s.text('stNextCheck'), /^2 分 [0-5] 秒后$/);
    assert.equal(await s.text('stFailSince'), '自 2026-03-05 13:00:00 起同步失败，已连续 4 次');
    const first = await s.text('stNextCheck');
    await s.page.waitForFunction((t) => document.getElementById('stNextCheck').textContent !== t, first, { timeout: 4000 });
  }));

test('the change history lists the newest first', () =>
  withPage({
    GetHistory: { resolve: [
      { time: '2026-03-05 14:00:00', record: 'home.example.com', type: 'A', previous: '203.0.113.7', address: '203.0.113.8' },
      { time: '2026-03-05 13:00:00', record: 'home.example.com', type: 'A', previous: '', address: '203.0.113.7' },
    ] },
  }, async (s) => {
    await s.page.waitForFunction(() => document.querySelectorAll('#historyList li').length === 2);
    const rows = await s.page.locator('#historyList li').allTextContents();
    assert.deepEqual(rows, ['2026-03-05 14:00:00home.example.com (A)203.0.113.7 → 203.0.113.8',
      '2026-03-05 13:00:00home.example.com (A)（新建） → 203.0.113.7']);
    assert.equal(await s.page.locator('#historyEmpty').isVisible(), false);
  }));

test('first run: a checklist that ticks each item as its field becomes valid', () =>
  withPage({
    GetConfig: { resolve: { ...CONFIG, cf_api_token: '', zone_id: '', record_name: '' } },
    GetStatus: { resolve: { ...STATUS, last_result: '配置不完整，已跳过', failed_stage: 'settings', failure_kind: 'settings_incomplete',
      failures_in_a_row: 1, failing_since: '2026-03-05 14:07:09',
      failure: { reason: 'Cloudflare API Token 不能为空；Zone ID 应为 32 位十六进制字符', hint: '请先完成设置' } } },
    GetHistory: { resolve: [] },
    ValidateConfig: [
      { resolve: { problems: { cf_api_token: 'Cloudflare API Token 不能为空', zone_id: 'Zone ID 应为 32 位十六进制字符',
        record_name: '记录域名格式不正确，例如 home.example.com' }, advice: {} } },
      { resolve: { problems: { zone_id: 'Zone ID 应为 32 位十六进制字符', record_name: '记录域名格式不正确，例如 home.example.com' },
        advice: {} } },
    ],
  }, async (s) => {
    await s.page.waitForFunction(() => !document.getElementById('firstRun').hidden);
    assert.equal(await s.page.locator('#firstRun .fr-title').textContent(), '首次使用');
    assert.equal(await s.page.locator('#firstRun li.done').count(), 0);
    // A first start is not a failure: nothing red, no count of failed passes.
    assert.equal(await s.page.locator('#failureRow').isHidden(), true);
    assert.equal(await s.text('stFailSince'), '');
    assert.equal(await s.page.locator('#firstRun a').getAttribute('href'), 'https://dash.cloudflare.com/profile/api-tokens');
    assert.equal(await s.page.locator('#historyEmpty').textContent(), '暂无变更记录');
    await s.page.fill('#cfToken', 'a-token');
    await s.page.focus('#zoneId');
    await s.page.waitForFunction(() => document.getElementById('frToken').classList.contains('done'));
    assert.equal(await s.page.locator('#frToken .tick').textContent(), '✓');
    assert.equal(await s.page.locator('#firstRun li.done').count(), 1);
  }));

test('"测试连接" sends the form as it stands and shows each step; hiding the page cancels it', () =>
  withPage({
    GetConfig: { resolve: CONFIG },
    TestConnection: [
      { resolve: [
        { name: '验证 API Token', ok: false, millis: 35, detail: '', reason: 'Cloudflare API HTTP 403: [9109]',
          hint: 'API Token 无效或权限不足' },
        { name: '读取 Zone', ok: false, skipped: true, millis: 0, detail: '未执行：上一步“验证 API Token”失败', reason: '', hint: '' },
        { name: '获取公网 IP', ok: true, millis: 20, detail: '203.0.113.7（来自 https://api.ipify.org）', reason: '', hint: '' },
      ] },
      { pending: true },
    ],
    CancelConnectionTest: { resolve: null },
  }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('zoneId').value !== '');
    await s.page.fill('#recordName', 'unsaved.example.com');
    await s.page.click('#btnTest');
    await s.page.waitForFunction(() => document.querySelectorAll('#testSteps li').length === 3);
    assert.equal((await s.calls('TestConnection'))[0].args[0].record_name, 'unsaved.example.com');
    assert.equal((await s.calls('SaveConfig')).length, 0);
    const rows = await s.page.locator('#testSteps li').allTextContents();
    assert.deepEqual(rows, [
      '✗验证 API Token35 msCloudflare API HTTP 403: [9109]API Token 无效或权限不足',
      '–读取 Zone未执行：上一步“验证 API Token”失败',
      '✓获取公网 IP20 ms203.0.113.7（来自 https://api.ipify.org）',
    ]);
    assert.equal(await s.text('testNote'), '有 1 项未通过，1 项未执行');
    // A changed field makes the results stale: they go.
    await s.page.fill('#recordName', 'other.example.com');
    assert.equal(await s.page.locator('#testSteps li').count(), 0);
    assert.equal(await s.text('testNote'), '');

    await s.page.click('#btnTest');  // this one hangs until the page is hidden
    await s.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await s.page.waitForFunction(() => window.__calls.some((c) => c.method === 'CancelConnectionTest'));
  }));

test('at the window\'s minimum size nothing overflows, and a long record name wraps only between labels', async () => {
  const long = 'home-server.branch-office.dynamic-dns.region-one.example.com';
  const s = await PageSession.open(browser, baseUrl, {
    GetStatus: { resolve: { ...STATUS, record_name: long, failure: { reason: 'x'.repeat(300), hint: 'h' } } },
    GetConfig: { resolve: CONFIG },
  });
  try {
    await s.page.setViewportSize({ width: 860, height: 640 });
    await s.page.waitForFunction((n) => document.getElementById('stRecord').textContent.startsWith(n), long);
    const layout = await s.page.evaluate(() => {
      // A label broken inside itself is taller than one line.
      const labels = [...document.querySelectorAll('#stRecord .label')];
      const line = Math.min(...labels.map((l) => l.getBoundingClientRect().height));
      const labelsSplit = labels.filter((l) => l.getBoundingClientRect().height > line * 1.5).map((l) => l.textContent);
      const lines = new Set(labels.map((l) => Math.round(l.getBoundingClientRect().top))).size;
      const tiles = [...document.querySelectorAll('.tile')].filter((t) => !t.hidden).map((t) => t.getBoundingClientRect());
      let overlaps = 0;
      for (let i = 0; i < tiles.length; i++) {
        for (let j = i + 1; j < tiles.length; j++) {
          const a = tiles[i], b = tiles[j];
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) overlaps++;
        }
      }
      const select = getComputedStyle(document.getElementById('recordType'));
      const input = getComputedStyle(document.getElementById('ttl'));
      return { labelsSplit, lines, overlaps, wide: document.documentElement.scrollWidth,
        selectLike: [select.backgroundColor, select.borderTopColor, select.height] ,
        inputLike: [input.backgroundColor, input.borderTopColor, input.height] };
    });
    assert.deepEqual(layout.labelsSplit, []);
    assert.ok(layout.lines > 1, 'the name is long enough to wrap');
    assert.equal(layout.overlaps, 0);
    assert.ok(layout.wide <= 860, `page ${layout.wide} px wide`);
    assert.deepEqual(layout.selectLike, layout.inputLike);

    // One label wider than the tile breaks inside itself rather than overflow the tile.
    const single = `${'a'.repeat(63)}.example.com`;
    await s.answer('GetStatus', { resolve: { ...STATUS, record_name: single } });
    await s.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await s.page.waitForFunction((n) => document.getElementById('stRecord').textContent.startsWith(n), single, { timeout: 8000 });
    const tile = await s.page.evaluate(() => {
      const t = document.getElementById('stRecord').closest('.tile');
      return { scroll: t.scrollWidth, client: t.clientWidth };
    });
    assert.ok(tile.scroll <= tile.client, `the tile holds the name: ${JSON.stringify(tile)}`);
    // The TTL advice stands whole under its field, however narrow the window.
    await s.page.evaluate(() => {
      document.getElementById('problem-ttl').textContent = 'Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒';
    });
    const advice = await s.page.evaluate(() => {
      const e = document.getElementById('problem-ttl');
      return { scroll: e.scrollWidth, client: e.clientWidth };
    });
    assert.ok(advice.scroll <= advice.client, `the advice is not cut: ${JSON.stringify(advice)}`);
    await s.page.screenshot({ path: path.join(process.env.ORVANE_TEST_OUTPUT || path.join(__dirname, 'output'), 'page-narrow.png'), fullPage: true });
  } finally {
    await s.close();
  }
});

test('screenshots of the status card: failing, first run, synced', async () => {
  const out = process.env.ORVANE_TEST_OUTPUT || path.join(__dirname, 'output');
  fs.mkdirSync(out, { recursive: true });
  const now = Math.floor(Date.now() / 1000);
  const states = {
    failing: {
      GetStatus: { resolve: { ...STATUS, record_type: 'A', last_ip: '203.0.113.7', last_result: 'DNS 同步失败',
        next_check_unix: now + 272, failing_since: '2026-03-05 13:52:09', failures_in_a_row: 4,
        cloudflare_record: { content: '203.0.113.7', ttl: 1, proxied: false },
        failure: { reason: 'Cloudflare API HTTP 403: {"success":false,"errors":[{"code":9109,"message":"Invalid access token"}]}',
          brief: 'Cloudflare [9109] Invalid access token',
          hint: 'API Token 无效或权限不足：请确认 Token 填写正确，且对该 Zone 有“区域 读取”与“DNS 编辑”权限' } } },
      GetConfig: { resolve: { ...CONFIG, record_type: 'A' } }, ValidateConfig: { resolve: { problems: {}, advice: {} } },
    },
    'first-run': {
      GetStatus: { resolve: { ...STATUS, record_name: '', record_type: 'A', last_ip: '', last_result: '配置不完整，已跳过', failed_stage: 'settings', failure_kind: 'settings_incomplete',
        check_count: 1, change_count: 0, next_check_unix: now + 299, failing_since: '2026-03-05 14:07:09', failures_in_a_row: 1,
        failure: { reason: 'Cloudflare API Token 不能为空；Zone ID 应为 32 位十六进制字符；记录域名格式不正确，例如 home.example.com',
          hint: '设置修正之前不会同步：请按各输入框旁的提示修改后保存' } } },
      GetConfig: { resolve: { ...CONFIG, cf_api_token: '', zone_id: '', record_name: '' } },
      ValidateConfig: { resolve: { problems: { cf_api_token: '-', zone_id: '-', record_name: '-' }, advice: {} } },
      GetHistory: { resolve: [] },
    },
    synced: {
      GetStatus: { resolve: { ...STATUS, record_type: 'A', last_ip: '203.0.113.8', last_result: 'IP 已变更并同步成功 (203.0.113.8)',
        next_check_unix: now + 183, cloudflare_record: { content: '203.0.113.8', ttl: 1, proxied: false }, failure: null } },
      GetConfig: { resolve: { ...CONFIG, record_type: 'A' } }, ValidateConfig: { resolve: { problems: {}, advice: {} } },
      GetHistory: { resolve: [
        { time: '2026-03-05 14:07:09', record: 'home.example.com', type: 'A', previous: '203.0.113.7', address: '203.0.113.8' },
        { time: '2026-03-01 09:12:44', record: 'home.example.com', type: 'A', previous: '', address: '203.0.113.7' },
      ] },
    },
  };
  for (const [name, answers] of Object.entries(states)) {
    await withPage(answers, async (s) => {
      await s.page.waitForFunction(() => document.getElementById('stLastResult').textContent !== '-');
      await s.page.waitForTimeout(300);
      const file = path.join(out, `status-${name}.png`);
      await s.page.locator('main > section.card').first().screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10000);
    });
  }
});

// The program's own page-side bridge (desktop/page_bridge.js) as WebView2 runs it: calls
// posted through chrome.webview as JSON text, answers and events back as web messages.
test('the injected bridge over WebView2\'s messages: calls, answers, rejections, events, and malformed messages', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const target = new EventTarget();
      window.__posted = [];
      window.chrome = { webview: {
        postMessage: (m) => window.__posted.push(m),
        addEventListener: (type, h) => target.addEventListener(type, h),
        removeEventListener: (type, h) => target.removeEventListener(type, h),
      } };
      window.__deliver = (data) => {
        const e = new Event('message');
        e.data = data;
        target.dispatchEvent(e);
      };
    });
    await page.addInitScript({ path: path.resolve(__dirname, '../../desktop/page_bridge.js') });
    await page.goto(baseUrl + '/index.html');

    const posted = async () => (await page.evaluate(() => window.__posted)).map((m) => JSON.parse(m));
    const callOf = async (method) => {
      await page.waitForFunction((m) => window.__posted.some((p) => JSON.parse(p).method === m), method);
      return (await posted()).filter((c) => c.method === method).pop();
    };
    // The page's own first calls, in the dispatcher's shape.
    const status = await callOf('GetStatus');
    for (const c of await posted()) {
      assert.ok(Number.isInteger(c.id) && typeof c.method === 'string' && Array.isArray(c.args), JSON.stringify(c));
    }
    await page.evaluate((m) => window.__deliver(m), { settle: status.id, ok: true, value: STATUS });
    await page.waitForFunction(() => document.getElementById('stLastIP').textContent === '2001:db8::5');

    // A result, and a rejection whose text arrives as it is.
    const asked = page.evaluate(() => window.orvane.App.IsAutoStart().then((v) => ({ v }), (e) => ({ e })));
    const refused = page.evaluate(() => window.orvane.App.SaveConfig({}).then((v) => ({ v }), (e) => ({ e })));
    const auto = await callOf('IsAutoStart');
    const save = await callOf('SaveConfig');
    assert.deepEqual(save.args, [{}]);
    // Malformed or stray messages change nothing and throw nothing.
    for (const junk of ['text', 7, null, { settle: String(auto.id), ok: true, value: 1 }, { settle: 99999, ok: true },
      { event: 5, args: [] }, { event: 'x', args: 'not a list' }]) {
      await page.evaluate((m) => window.__deliver(m), junk);
    }
    await page.evaluate((m) => window.__deliver(m), { settle: auto.id, ok: true, value: true });
    await page.evaluate((m) => window.__deliver(m), { settle: save.id, ok: false, value: 'Cloudflare API Token 不能为空' });
    assert.deepEqual(await asked, { v: true });
    assert.deepEqual(await refused, { e: 'Cloudflare API Token 不能为空' });

    // Events reach their handlers with their arguments; the clipboard is one more call.
    await page.evaluate(() => window.orvane.events.on('probe:event', (...a) => { window.__got = a; }));
    await page.evaluate((m) => window.__deliver(m), { event: 'probe:event', args: [1, '二', { x: null }] });
    assert.deepEqual(await page.evaluate(() => window.__got), [1, '二', { x: null }]);
    await page.evaluate(() => { window.orvane.clipboard.writeText('abc'); });
    assert.deepEqual((await callOf('clipboard.writeText')).args, ['abc']);
    // WebKit's evaluated answers have no way in here.
    assert.equal(await page.evaluate(() => typeof window.__orvaneSettle), 'undefined');
  } finally {
    await context.close();
  }
});

// axe-core's WCAG 2.1 A and AA rules over the page as a user meets it: the status with a
// failure, the form filled, and again with the about dialog open.
async function axeViolations(s) {
  await s.page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const result = await s.page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  }));
  return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.length} × ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}` +
    ` — ${v.nodes[0]?.failureSummary?.split('\n').slice(0, 2).join(' ')}`);
}

test('axe-core finds no WCAG 2.1 AA violation, with the about dialog closed and open', () =>
  withPage({
    GetConfig: { resolve: CONFIG },
    ValidateConfig: { resolve: { problems: { zone_id: 'Zone ID 应为 32 位十六进制字符' }, advice: {} } },
    GetStatus: { resolve: { ...STATUS, failures_in_a_row: 2, failing_since: '2026-03-05 14:00:00', failure: {
      reason: 'Cloudflare API HTTP 403: {"success":false}', hint: 'API Token 无效或权限不足', brief: 'Cloudflare [10000] Authentication error' } } },
    GetHistory: { resolve: [{ time: '2026-03-05 14:07:09', record: 'home.example.com', type: 'AAAA', previous: '2001:db8::4', address: '2001:db8::5' }] },
  }, async (s) => {
    await s.page.waitForFunction(() => document.getElementById('zoneId').value !== '' && !document.getElementById('failureRow').hidden);
    const closed = await axeViolations(s);
    await s.page.click('#btnAbout');
    const open = await axeViolations(s);
    assert.deepEqual({ closed, open }, { closed: [], open: [] });

    // The dialog as a modal dialog: it takes the focus, Tab stays inside, Escape closes it and
    // the focus returns to the button that opened it.
    const focused = () => s.page.evaluate(() => document.activeElement && document.activeElement.id);
    assert.equal(await focused(), 'btnCloseAbout');
    for (const key of ['Tab', 'Shift+Tab', 'Tab']) {
      await s.page.keyboard.press(key);
      assert.ok(await s.page.evaluate(() => document.getElementById('aboutModal').contains(document.activeElement)), key);
    }
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.evaluate(() => document.getElementById('aboutModal').classList.contains('show')), false);
    assert.equal(await focused(), 'btnAbout');
    assert.equal(await s.page.locator('h1').textContent(), 'Orvane Client');

    // A checkbox reached with the keyboard shows its focus.
    await s.page.focus('#debug');
    await s.page.keyboard.press('Shift+Tab');
    await s.page.keyboard.press('Tab');
    const outline = await s.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(outline, 'solid');
    await s.page.screenshot({ path: path.join(process.env.ORVANE_TEST_OUTPUT || path.join(__dirname, 'output'), 'page-accessible.png'), fullPage: true });
  }));
