'use strict';

// The Debian package: made by CPack from the build tree, its file list and computed
// dependencies, the validators, and the program unpacked from it running a pass against
// the fake internet.
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const BUILD = process.env.ORVANE_BUILD_DIR;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-package-'));
let deb;

// The unpacked program stands in for the built one in every start below.
process.env.ORVANE_CLIENT = path.join(root, 'usr', 'bin', 'orvane-client');
const { Desktop, FakeInternetProcess, until, killLeftovers } = require('./harness');

let desktop, internet;
before(async () => {
  execFileSync('cpack', ['-G', 'DEB'], { cwd: BUILD, stdio: 'ignore' });
  deb = fs.readdirSync(BUILD).filter((f) => /^orvane-client_.*_.*\.deb$/.test(f)).map((f) => path.join(BUILD, f))[0];
  assert.ok(deb, 'cpack made no package');
  execFileSync('dpkg-deb', ['-x', deb, root]);
  desktop = await Desktop.start();
  internet = await FakeInternetProcess.start('203.0.113.9');
});
afterEach(() => killLeftovers());
after(() => {
  internet?.stop();
  desktop?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();

test('the package holds the program, launcher, icons and metainfo, with computed dependencies', () => {
  assert.match(path.basename(deb), /^orvane-client_1\.6\.0_[a-z0-9]+\.deb$/);
  const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).split('\n')
    .map((l) => l.split(/\s+/).pop()).filter((f) => f && !f.endsWith('/'));
  const want = ['./usr/bin/orvane-client', './usr/lib/orvane-client/orvane-page.so',
    './usr/share/applications/orvane-client.desktop',
    './usr/share/metainfo/io.orvane.Client.metainfo.xml',
    ...[16, 24, 32, 48, 64, 128, 256].map((n) => `./usr/share/icons/hicolor/${n}x${n}/apps/orvane-client.png`)];
  assert.deepEqual(files.sort(), want.sort());
  const depends = field('Depends');
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libayatana-appindicator3-1', 'libcurl4', 'libssl3', 'libre2-9']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/[.+]/g, '\\$&')}( |,|$)`), lib);
  }
  assert.doesNotMatch(depends, /-dev\b/);
  assert.equal(field('Package'), 'orvane-client');
  assert.match(field('Description'), /^Cloudflare dynamic DNS client for the desktop\n /);
  console.log(`package: ${deb}\nDepends: ${depends}`);

  execFileSync('desktop-file-validate', [path.join(root, 'usr/share/applications/orvane-client.desktop')]);
  execFileSync('appstreamcli', ['validate', '--no-net', path.join(root, 'usr/share/metainfo/io.orvane.Client.metainfo.xml')]);
});

test('the unpacked program starts and runs a pass through the fake internet', async () => {
  const user = desktop.newUser();
  user.writeConfig(JSON.stringify({ cf_api_token: 'cf-test-token', zone_id: '0123456789abcdef0123456789abcdef',
    record_name: 'home.example.com', record_type: 'A', ttl: 1, check_interval_sec: 3600, proxy_url: internet.proxy }));
  const app = user.start(['/silent'], { SSL_CERT_FILE: internet.ca });
  await until('a pass', () => /DNS 记录 home\.example\.com 已更新: （首次记录） -> 203\.0\.113\.9/.test(user.log()), 20000);
  app.child.kill('SIGTERM');
  assert.equal(await app.exited, 0);
});
