// orvane-sync, the headless edition, as a service manager and a shell user run it: every
// command against the fake internet (a process of its own), its exit statuses, what it
// writes and what it never writes.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { FakeInternetProcess, until, sleep } = require('../desktop/harness.js');

const SYNC = process.env.ORVANE_SYNC;
const TOKEN = 'cf-test-token';  // the one the fake Cloudflare takes
const ZONE = '0123456789abcdef0123456789abcdef';

let fake;
let work;
// Nothing reaches past loopback: the fake internet is the configured proxy, and the
// environment's proxies are dead.
let env;

before(async () => {
  fake = await FakeInternetProcess.start();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-sync-'));
  const dead = 'http://127.0.0.1:9';
  env = {
    ...process.env, SSL_CERT_FILE: fake.ca, HTTP_PROXY: dead, HTTPS_PROXY: dead, http_proxy: dead, https_proxy: dead,
    RUNTIME_DIRECTORY: path.join(work, 'runtime'),
  };
  delete env.CREDENTIALS_DIRECTORY;
  delete env.JOURNAL_STREAM;
  fs.mkdirSync(env.RUNTIME_DIRECTORY, { mode: 0o700 });
});

after(() => {
  fake?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

// A fresh folder with a settings file made by `config set` (the token from standard input).
function settingsFolder(name, settings = {}) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  const file = path.join(dir, 'config.json');
  const pairs = Object.entries({ zone_id: ZONE, record_name: 'home.example.com', proxy_url: fake.proxy, ...settings })
    .flatMap(([k, v]) => [k, String(v)]);
  sync(file, ['config', 'set', ...pairs], { expect: 0 });
  sync(file, ['config', 'set', 'cf_api_token'], { input: `${TOKEN}\n`, expect: 0 });
  return file;
}

function sync(config, args, { input = '', expect, extraEnv = {} } = {}) {
  const r = spawnSync(SYNC, ['--config', config, ...args], { input, env: { ...env, ...extraEnv }, encoding: 'utf8', timeout: 120000 });
  if (expect !== undefined) assert.equal(r.status, expect, `${args.join(' ')}: ${r.stdout}\n${r.stderr}`);
  return r;
}

const cloudflare = async () => (await fake.requests()).filter((r) => r.host === 'api.cloudflare.com');

test('config set seals what the desktop seals; the token only from standard input; a bad value is refused with the field\'s problem', () => {
  const file = settingsFolder('settings');
  const stored = fs.readFileSync(file, 'utf8');
  assert.ok(!stored.includes(TOKEN) && !stored.includes(ZONE), stored);
  assert.match(stored, /"cf_api_token": "orvane1:gcm:/);
  assert.equal(fs.statSync(path.join(path.dirname(file), 'secret.key')).mode & 0o777, 0o600);

  const shown = sync(file, ['config', 'show', '--json'], { expect: 0 });
  const json = JSON.parse(shown.stdout);
  assert.equal(json.cf_api_token, '***');
  assert.equal(json.zone_id, '***');
  assert.equal(json.record_name, 'home.example.com');

  const before = fs.readFileSync(file);
  for (const [args, problem] of [
    [['cf_api_token', 'on-the-command-line'], /不能写在命令行上/],
    [['dingtalk_webhook', 'http://oapi.dingtalk.com/robot/send?access_token=x'], /dingtalk_webhook: .*https/],
    [['record_name', 'not a name'], /record_name: 记录域名格式不正确/],
    [['ttl', 'soon'], /ttl: 需要整数/],
    [['record_type', 'CNAME'], /record_type: 只能是 A 或 AAAA/],
    [['no_such_key', '1'], /没有名为 no_such_key 的设置/],
  ]) {
    const r = sync(file, ['config', 'set', ...args], { expect: 64 });
    assert.match(r.stderr, problem);
    assert.doesNotMatch(r.stderr + r.stdout, /on-the-command-line/);
  }
  assert.deepEqual(fs.readFileSync(file), before, 'a refused set writes nothing');
  assert.match(sync(file, ['config', 'set', 'ttl', '45'], { expect: 0 }).stdout, /提示 ttl: /);
  // What the program adjusts is said.
  assert.match(sync(file, ['config', 'set', 'check_interval_sec', '5'], { expect: 0 }).stdout, /已调整 check_interval_sec: 30/);
});

test('once: 0 when the record is right, the reason on standard error and a non-zero status when not', async () => {
  const file = settingsFolder('once');
  const first = sync(file, ['once'], { expect: 0 });
  assert.match(first.stdout, /home\.example\.com: /);
  assert.ok((await cloudflare()).some((r) => r.method === 'POST'), 'the record was created');
  sync(file, ['once'], { expect: 0 });  // unchanged

  await fake.cloudflareRefuses(true);
  try {
    const refused = sync(file, ['once'], { expect: 1 });
    // The short form first (with the hint), then the raw answer.
    assert.match(refused.stderr, /^orvane-sync: home\.example\.com: Cloudflare \[9109\] Invalid access token（.+）\norvane-sync: 详细信息: .*HTTP 403/);
    assert.ok(!refused.stderr.includes(TOKEN));
  } finally {
    await fake.cloudflareRefuses(false);
  }

  const incomplete = path.join(work, 'incomplete.json');
  fs.writeFileSync(incomplete, JSON.stringify({ record_name: 'home.example.com' }));
  const told = sync(incomplete, ['once'], { expect: 78 }).stderr;
  assert.match(told, /Token/);
  assert.match(told, /请用 orvane-sync config set 修改/, 'keys, not input boxes, on the command line');
});

test('check lists the connection test\'s steps and writes nothing', () => {
  const file = settingsFolder('check');
  const history = path.join(path.dirname(file), 'history.jsonl');
  const r = sync(file, ['check'], { expect: 0 });
  assert.match(r.stdout, /✓ 验证 API Token[\s\S]*✓ 读取 Zone[\s\S]*✓ 获取公网 IP[\s\S]*读取 DNS 记录/);
  const json = JSON.parse(sync(file, ['check', '--json'], { expect: 0 }).stdout);
  assert.equal(json.ok, true);
  assert.equal(json.steps.length, 4);
  assert.ok(!fs.existsSync(history));

  const broken = settingsFolder('check-broken', { record_name: 'home.example.org' });
  const failed = sync(broken, ['check'], { expect: 1 });
  assert.match(failed.stdout, /✗/);
});

test('run: a pass, SIGHUP adopts a changed record, a bad file keeps the running one, status answers, SIGTERM ends it with 0', async () => {
  const file = settingsFolder('run');
  const errLog = path.join(work, 'run-stderr.log');
  const errFd = fs.openSync(errLog, 'w');
  // Standard error as the journal's stream: the lines carry syslog priorities.
  const st = fs.fstatSync(errFd);
  const child = spawn(SYNC, ['--config', file, 'run'], {
    env: { ...env, JOURNAL_STREAM: `${st.dev}:${st.ino}` }, stdio: ['ignore', 'ignore', errFd],
  });
  fs.closeSync(errFd);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const stderr = () => fs.readFileSync(errLog, 'utf8');
  try {
    await until('the first pass', () => /DNS 记录 home\.example\.com 已(创建|更新)|DNS 记录保持一致/.test(stderr()), 30000);
    assert.match(stderr(), /^<6>\[INFO \] === Orvane Client/m);
    // Between passes the service is its keeper: no TLS, HTTP or regular-expression library in memory.
    const maps = fs.readFileSync(`/proc/${child.pid}/maps`, 'utf8');
    assert.match(maps, /orvane-sync-keeper/);
    assert.doesNotMatch(maps, /libcurl|libssl|libcrypto|libre2|libstdc\+\+/);

    // One instance per settings file.
    assert.equal(sync(file, ['run'], { expect: 75 }).status, 75);

    const status = JSON.parse(sync(file, ['status', '--json'], { expect: 0 }).stdout);
    assert.equal(status.running, true);
    assert.equal(status.status.record_name, 'home.example.com');
    assert.match(sync(file, ['status'], { expect: 0 }).stdout, /运行中: home\.example\.com A/);
    // Eight clients that say nothing fill the keeper's door for a second: status says what
    // failed rather than that nothing runs.
    const socketPath = fs.readdirSync(env.RUNTIME_DIRECTORY).filter((f) => f.endsWith('.sock'))
      .map((f) => path.join(env.RUNTIME_DIRECTORY, f)).find((p) => fs.statSync(p).isSocket());
    const silent = await Promise.all(Array.from({ length: 8 }, () => new Promise((resolve) => {
      const c = net.createConnection(socketPath, () => resolve(c));
    })));
    const busy = sync(file, ['status']);
    for (const c of silent) c.destroy();
    assert.equal(busy.status, 1, busy.stdout + busy.stderr);
    assert.match(busy.stderr, /无法询问运行中的实例: .*有实例在监听，但它没有给出完整的回答/);
    await until('the door free again', () => sync(file, ['status']).status === 0, 5000);

    // A running instance reads the changed file only when told to: config set says so.
    assert.match(sync(file, ['config', 'set', 'record_name', 'nas.example.com'], { expect: 0 }).stdout,
      /运行中的 orvane-sync 要重新读取配置后才使用新设置: systemctl --user reload orvane-sync/);
    child.kill('SIGHUP');
    await until('the changed record synced', async () => (await cloudflare()).some((r) => r.target.includes('nas.example.com')), 30000);
    // The pass after the reload went on from the one before (each ran in a process of its own).
    await until('the status of the reload\'s pass', () => {
      const s = JSON.parse(sync(file, ['status', '--json']).stdout).status;
      return s.record_name === 'nas.example.com' && s.check_count === 2 && s.change_count >= 1 && s.next_check_unix > 0;
    }, 10000);

    const saved = fs.readFileSync(file);
    fs.writeFileSync(file, '{ not json');
    child.kill('SIGHUP');
    await until('the refusal', () => /新配置不可用，继续使用当前配置/.test(stderr()), 10000);
    assert.match(stderr(), /^<3>\[ERROR\] 新配置不可用/m);
    assert.equal(JSON.parse(sync(file, ['status', '--json']).stdout).running, true);
    fs.writeFileSync(file, saved);

    child.kill('SIGTERM');
    const end = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
    assert.deepEqual(end, { code: 0, signal: null });
    assert.match(stderr(), /收到结束信号，程序退出中[\s\S]*程序退出/);
  } finally {
    child.kill('SIGKILL');
  }
  // Without a running instance, status shows the history and says so with 3.
  const after = sync(file, ['status', '--json'], { expect: 3 });
  const answer = JSON.parse(after.stdout);
  assert.equal(answer.running, false);
  assert.ok(answer.history.some((c) => c.record === 'nas.example.com'), after.stdout);
  assert.match(fs.readFileSync(path.join(path.dirname(file), 'logs', 'orvane.log'), 'utf8'), /程序退出/);
});

test('run: a pass past its budget is ended and the schedule goes on; a keeper killed outright takes its pass with it', async () => {
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const file = settingsFolder('overdue', { proxy_url: `http://127.0.0.1:${silent.address().port}` });
  const errLog = path.join(work, 'overdue-stderr.log');
  const errFd = fs.openSync(errLog, 'w');
  const child = spawn(SYNC, ['--config', file, 'run'], { env: { ...env, ORVANE_PASS_BUDGET_SECONDS: '2' }, stdio: ['ignore', 'ignore', errFd] });
  fs.closeSync(errFd);
  const passes = () => execFileSync('ps', ['--ppid', String(child.pid), '-o', 'pid=,args='], { encoding: 'utf8' })
    .split('\n').filter((l) => / pass$/.test(l)).map((l) => Number(l.trim().split(' ')[0]));
  try {
    await until('the overdue pass ended', () => /同步进程超过 2 秒仍未结束，已结束它/.test(fs.readFileSync(errLog, 'utf8')), 20000);
    assert.equal(JSON.parse(sync(file, ['status', '--json'], { expect: 0 }).stdout).running, true);
    child.kill('SIGHUP');  // the next pass, hanging as well
    await until('the next pass', () => passes().length === 1, 10000);
    const pass = passes()[0];
    child.kill('SIGKILL');
    await until('the orphaned pass gone', () => !fs.existsSync(`/proc/${pass}`) || /\) Z /.test(fs.readFileSync(`/proc/${pass}/stat`, 'utf8')), 5000);
  } finally {
    child.kill('SIGKILL');
    for (const s of held) s.destroy();
    silent.close();
  }
});

test('run: SIGTERM during a pass that hangs cancels the pass and ends with 0; a killed pass is logged and the service goes on', async () => {
  // A proxy that takes connections and never answers: the pass waits on it.
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const file = settingsFolder('hanging', { proxy_url: `http://127.0.0.1:${silent.address().port}` });
  const errLog = path.join(work, 'hanging-stderr.log');
  const errFd = fs.openSync(errLog, 'w');
  const child = spawn(SYNC, ['--config', file, 'run'], { env, stdio: ['ignore', 'ignore', errFd] });
  fs.closeSync(errFd);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const passes = () => execFileSync('ps', ['--ppid', String(child.pid), '-o', 'pid=,args='], { encoding: 'utf8' })
    .split('\n').filter((l) => / pass$/.test(l)).map((l) => Number(l.trim().split(' ')[0]));
  const stderr = () => fs.readFileSync(errLog, 'utf8');
  try {
    await until('a pass waiting on the proxy', () => held.length > 0 && passes().length === 1, 20000);
    process.kill(passes()[0], 'SIGKILL');
    await until('the killed pass logged', () => /同步进程意外结束（信号 9）/.test(stderr()), 10000);
    assert.equal(JSON.parse(sync(file, ['status', '--json'], { expect: 0 }).stdout).running, true);

    child.kill('SIGHUP');  // its pass (a reload) waits on the proxy too
    await until('the reload\'s pass', () => passes().length === 1, 10000);
    const pass = passes()[0];
    child.kill('SIGTERM');
    const end = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
    assert.deepEqual(end, { code: 0, signal: null });
    // The pass took the stop (its request cancelled), not the kill that follows 3 s later.
    assert.doesNotMatch(stderr(), /未在 3 秒内结束/);
    assert.ok(!fs.existsSync(`/proc/${pass}`) || /\bZ\b/.test(fs.readFileSync(`/proc/${pass}/stat`, 'utf8')), 'the pass process is gone');
    assert.match(stderr(), /收到结束信号，程序退出中[\s\S]*context canceled[\s\S]*程序退出/);
  } finally {
    child.kill('SIGKILL');
    for (const s of held) s.destroy();
    silent.close();
  }
});

test('a key problem: config show names the fields it cannot open and makes no key; config set of another key keeps them; the key put back opens them', () => {
  const file = settingsFolder('key-problem');
  const key = path.join(path.dirname(file), 'secret.key');
  const rightKey = fs.readFileSync(key);
  const sealed = JSON.parse(fs.readFileSync(file, 'utf8'));
  for (const damage of ['missing', 'replaced']) {
    fs.rmSync(key, { force: true });
    if (damage === 'replaced') fs.writeFileSync(key, Buffer.alloc(32, 7), { mode: 0o600 });
    const shown = sync(file, ['config', 'show', '--json'], { expect: 0 });
    const json = JSON.parse(shown.stdout);
    assert.ok(json.unopened.cf_api_token && json.unopened.zone_id, shown.stdout);
    assert.match(shown.stderr, /cf_api_token 无法解密/);
    assert.match(sync(file, ['config', 'show'], { expect: 0 }).stdout, /# cf_api_token 无法解密: /);
    assert.equal(fs.existsSync(key), damage === 'replaced', `${damage}: config show made or moved no key`);
    assert.deepEqual(fs.readdirSync(path.dirname(file)).filter((f) => f.startsWith('secret.key')), damage === 'missing' ? [] : ['secret.key']);

    sync(file, ['config', 'set', 'ttl', '120'], { expect: 0 });
    const after = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(after.ttl, 120);
    for (const k of ['cf_api_token', 'zone_id', 'record_name', 'proxy_url']) assert.equal(after[k], sealed[k], `${damage}: ${k} kept`);
    assert.match(fs.readFileSync(path.join(path.dirname(file), 'logs', 'orvane.log'), 'utf8'),
      /\[WARN \] 敏感字段 cf_api_token 解密失败（可能已更换 Windows 用户\/机器），已按空值处理，请重新填写。/);
  }
  fs.writeFileSync(key, rightKey, { mode: 0o600 });
  sync(file, ['once'], { expect: 0 });  // the token opens again
});

test('two config set at once: each is saved, none fails, and the file holds both', async () => {
  const file = settingsFolder('two-writers');
  for (let round = 0; round < 15; ++round) {
    const ttl = 100 + round, interval = 1000 + round;
    const children = [['ttl', ttl], ['check_interval_sec', interval]]
      .map(([k, v]) => spawn(SYNC, ['--config', file, 'config', 'set', k, String(v)], { env, stdio: 'ignore' }));
    const codes = await Promise.all(children.map((c) => new Promise((resolve) => c.once('exit', resolve))));
    assert.deepEqual(codes, [0, 0], `round ${round}`);
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(saved.ttl, ttl, `round ${round}`);
    assert.equal(saved.check_interval_sec, interval, `round ${round}`);
  }
});

test('the record\'s secrets never reach status or status --json, and a huge failure still answers, its texts cut', async () => {
  // Canaries in every secret the record holds, all echoed back by Cloudflare's error.
  const canaries = { ding: 'CANARYDING1', wecom: 'CANARYWECOM2', proxyPass: 'CANARYPROXY3' };
  const proxied = new URL(fake.proxy);
  proxied.username = 'user';
  proxied.password = canaries.proxyPass;
  const file = settingsFolder('echoed-token', {
    dingtalk_webhook: `https://oapi.dingtalk.com/robot/send?access_token=${canaries.ding}`,
    wecom_webhook: `https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=${canaries.wecom}`,
    proxy_url: proxied.href,
  });
  const secrets = [TOKEN, ZONE, ...Object.values(canaries)];
  const body = path.join(work, 'echoed-token.json');
  const message = `Authentication error: Bearer ${TOKEN} for zone ${ZONE} ${secrets.join(' ')} ${'x'.repeat(300 * 1024)}`;
  fs.writeFileSync(body, JSON.stringify({ success: false, errors: [{ code: 10000, message }], messages: [], result: null }));
  await fake.cloudflareRefuses(true, body);
  const errLog = path.join(work, 'echoed-stderr.log');
  const errFd = fs.openSync(errLog, 'w');
  const child = spawn(SYNC, ['--config', file, 'run'], { env, stdio: ['ignore', 'ignore', errFd] });
  fs.closeSync(errFd);
  try {
    await until('the failed pass', () => /DNS 同步失败/.test(fs.readFileSync(errLog, 'utf8')), 30000);
    for (let i = 0; i < 10; ++i) {
      const asJson = sync(file, ['status', '--json'], { expect: 0 });
      const status = JSON.parse(asJson.stdout).status;
      assert.match(status.last_error, /Bearer \*\*\*/);
      assert.ok(status.last_error.length < 10000, `cut: ${status.last_error.length}`);
      const plain = sync(file, ['status'], { expect: 0 });
      for (const text of [asJson.stdout, plain.stdout, plain.stderr]) {
        for (const secret of secrets) assert.ok(!text.includes(secret), `${secret} in: ${text.slice(0, 400)}`);
      }
    }
    const once = sync(file, ['once'], { expect: 1 });
    for (const secret of secrets) assert.ok(!once.stderr.includes(secret), `${secret} in: ${once.stderr.slice(0, 400)}`);
  } finally {
    child.kill('SIGTERM');
    await fake.cloudflareRefuses(false);
  }
});

test('once as root in a folder of the service\'s user leaves its history and log that user\'s', { skip: process.getuid() !== 0 }, () => {
  const file = settingsFolder('owned', { record_name: 'owned.example.com' });  // a change: a history line
  const dir = path.dirname(file);
  fs.rmSync(path.join(dir, 'logs'), { recursive: true, force: true });
  fs.chownSync(dir, 65534, 65534);
  sync(file, ['once'], { expect: 0 });
  for (const name of ['history.jsonl', 'logs', path.join('logs', 'orvane.log')]) {
    assert.equal(fs.statSync(path.join(dir, name)).uid, 65534, name);
  }
  assert.equal(fs.statSync(file).uid, 0, 'root\'s settings file stays root\'s');
});

test('notify-test: each robot\'s outcome, signed robots with the right and a wrong secret, 1 when one fails', () => {
  const file = settingsFolder('robots', {
    dingtalk_webhook: 'https://oapi.dingtalk.com/robot/send?access_token=DINGTOKEN1',
    dingtalk_secret: 'SECdingtalk0123456789abcdef',
    feishu_webhook: 'https://open.feishu.cn/open-apis/bot/v2/hook/FEISHUHOOK1',
    feishu_secret: 'feishu0123456789',
  });
  const good = sync(file, ['notify-test'], { expect: 0 });
  assert.match(good.stdout, /^✓ 钉钉: 已发送\n✓ 飞书: 已发送\n$/);
  const stored = fs.readFileSync(file, 'utf8');
  for (const secret of ['SECdingtalk', 'feishu0123456789', 'FEISHUHOOK1']) assert.ok(!stored.includes(secret), `${secret} sealed`);

  sync(file, ['config', 'set', 'feishu_secret', 'wrongwrong123'], { expect: 0 });
  const bad = sync(file, ['notify-test', '--json'], { expect: 1 });
  const answer = JSON.parse(bad.stdout);
  assert.equal(answer.ok, false);
  assert.deepEqual(answer.robots.map((r) => [r.robot, r.ok]), [['dingtalk', true], ['feishu', false]]);
  assert.match(answer.robots[1].detail, /^code=19021 /);
  assert.match(answer.robots[1].hint, /^签名校验失败/);
  assert.ok(!bad.stdout.includes('FEISHUHOOK1') && !bad.stdout.includes('wrongwrong123'), bad.stdout);
  assert.match(sync(file, ['config', 'set', 'dingtalk_secret', 'nonsense'], { expect: 64 }).stderr, /dingtalk_secret: 钉钉加签密钥应以 SEC 开头/);

  const none = settingsFolder('no-robots');
  assert.match(sync(none, ['notify-test'], { expect: 1 }).stderr, /没有填写任何机器人 Webhook/);
});

test('systemd\'s credential cf_api_token wins over the file and is never written back', async () => {
  const file = settingsFolder('credential');
  sync(file, ['config', 'set', 'cf_api_token'], { input: 'a-token-taken-back\n', expect: 0 });
  const before = fs.readFileSync(file);
  assert.equal(sync(file, ['once']).status, 1, 'the file\'s token is refused');
  const creds = path.join(work, 'credentials');
  fs.mkdirSync(creds, { mode: 0o700 });
  fs.writeFileSync(path.join(creds, 'cf_api_token'), `${TOKEN}\n`, { mode: 0o400 });
  sync(file, ['once'], { extraEnv: { CREDENTIALS_DIRECTORY: creds }, expect: 0 });
  assert.equal((await cloudflare()).at(-1).authorization, `Bearer ${TOKEN}`);
  assert.deepEqual(fs.readFileSync(file), before);
});

test('a settings file that is a FIFO, a link to /dev/zero, 100 MB or not JSON: a clear error, status 78, nothing written', () => {
  const cases = [
    ['fifo', (p) => execFileSync('mkfifo', [p]), /不是普通文件/],
    ['zero', (p) => fs.symlinkSync('/dev/zero', p), /不是普通文件/],
    ['huge', (p) => { fs.writeFileSync(p, ''); fs.truncateSync(p, 100 * 1024 * 1024); }, /大于 1024 KiB/],
    ['text', (p) => fs.writeFileSync(p, 'cf_api_token = x\n'), /解析配置文件失败/],
  ];
  for (const [name, make, problem] of cases) {
    const dir = path.join(work, `bad-${name}`);
    fs.mkdirSync(dir);
    const file = path.join(dir, 'config.json');
    make(file);
    for (const args of [['once'], ['check'], ['config', 'show'], ['config', 'set', 'ttl', '60'], ['run']]) {
      const r = sync(file, args);
      assert.equal(r.status, 78, `${name} ${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, problem, `${name} ${args.join(' ')}`);
    }
    // (`config set` takes its turn at the file, through its lock file, before it reads it.)
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f !== 'logs' && f !== 'config.json.lock').sort(), ['config.json'],
      `${name}: nothing beside it`);
  }
});

test('--version, --help and a wrong command line; help and the manual page list every settings key', () => {
  assert.match(execFileSync(SYNC, ['--version'], { encoding: 'utf8' }), /orvane-sync: Orvane Client \d+\.\d+\.\d+/);
  const help = execFileSync(SYNC, ['--help'], { encoding: 'utf8' });
  assert.match(help, /config set/);
  assert.match(help, /check_interval_sec\s+整数，默认 300/);
  assert.match(help, /systemctl reload orvane-sync/);
  const manual = fs.readFileSync(path.join(__dirname, '..', '..', 'headless', 'orvane-sync.1'), 'utf8');
  const keys = Object.keys(JSON.parse(sync(path.join(work, 'none.json'), ['config', 'show', '--json'], { expect: 0 }).stdout))
    .filter((k) => k !== 'unopened');
  assert.equal(keys.length, 12);
  for (const key of [...keys, 'dingtalk_secret', 'feishu_webhook', 'feishu_secret']) {
    assert.match(help, new RegExp(`^  ${key} `, 'm'), `--help: ${key}`);
    assert.match(manual, new RegExp(`^\\.B ${key}$`, 'm'), `manual page: ${key}`);
  }
  const wrong = spawnSync(SYNC, ['frobnicate'], { encoding: 'utf8', env });
  assert.equal(wrong.status, 64);
  assert.match(wrong.stderr, /无法识别的命令: frobnicate/);
});

// The units as shipped, with ExecStart pointed at this build: systemd's own checks, and the
// system unit's exposure as `systemd-analyze security` rates it (printed for the record).
test('the system and user units pass systemd-analyze verify; the system unit is rated 1.5 or better', () => {
  const units = path.join(__dirname, '..', '..', 'headless', 'systemd');
  for (const [kind, source] of [['system', path.join(units, 'orvane-sync.service')], ['user', path.join(units, 'user', 'orvane-sync.service')]]) {
    const dir = path.join(work, `unit-${kind}`);
    fs.mkdirSync(dir);
    const unit = path.join(dir, 'orvane-sync.service');
    fs.writeFileSync(unit, fs.readFileSync(source, 'utf8').replaceAll('/usr/bin/orvane-sync', SYNC));
    const runtime = path.join(dir, 'xdg');
    fs.mkdirSync(runtime, { mode: 0o700 });
    const args = kind === 'user' ? ['--user', 'verify', unit] : ['verify', unit];
    const verify = spawnSync('systemd-analyze', args, { encoding: 'utf8', env: { ...process.env, XDG_RUNTIME_DIR: runtime } });
    assert.equal(verify.status, 0, `${kind}: ${verify.stdout}${verify.stderr}`);
    if (kind === 'system') {
      const rating = spawnSync('systemd-analyze', ['security', '--offline=true', unit], { encoding: 'utf8' });
      const level = rating.stdout.match(/Overall exposure level for orvane-sync\.service: ([\d.]+) (\S+)/);
      assert.ok(level, rating.stdout + rating.stderr);
      console.log(`systemd-analyze security: ${level[1]} ${level[2]}`);
      assert.ok(Number(level[1]) <= 1.5, level[0]);
    }
  }
});
