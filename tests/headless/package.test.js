// The orvane-sync package: made by CPack from the build tree beside the desktop one, clean
// for lintian, free of graphical libraries, and installed by dpkg into a scratch root from
// which its program runs.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until, sleep } = require('../desktop/harness.js');

const BUILD = process.env.ORVANE_BUILD_DIR;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-sync-package-'));
let deb;

before(() => {
  execFileSync('cpack', ['-G', 'DEB', '-D', 'CPACK_COMPONENTS_ALL=headless'], { cwd: BUILD, stdio: 'ignore' });
  deb = fs.readdirSync(BUILD).filter((f) => /^orvane-sync_.*\.deb$/.test(f)).map((f) => path.join(BUILD, f))[0];
  assert.ok(deb, 'cpack made no orvane-sync package');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();

test('the package: lintian finds nothing, its units and manual are in place, no graphical library in its dependencies', () => {
  assert.match(path.basename(deb), /^orvane-sync_1\.6\.0_[a-z0-9]+\.deb$/);
  const lintian = spawnSync('lintian', ['--fail-on', 'error,warning', deb], { encoding: 'utf8' });
  assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
  assert.equal(lintian.stdout.trim(), '', lintian.stdout);

  const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).split('\n')
    .map((l) => l.split(/\s+/).pop()).filter((f) => f && !f.endsWith('/'));
  assert.deepEqual(files.sort(), ['./usr/bin/orvane-sync', './usr/lib/systemd/system/orvane-sync.service',
    './usr/lib/systemd/user/orvane-sync.service', './usr/libexec/orvane-sync/orvane-sync-keeper',
    './usr/share/doc/orvane-sync/changelog.gz',
    './usr/share/doc/orvane-sync/copyright', './usr/share/man/man1/orvane-sync.1.gz'].sort());
  const depends = field('Depends');
  console.log(`package: ${deb}\nDepends: ${depends}`);
  for (const lib of ['libcurl4', 'libssl3', 'libre2-9']) assert.match(depends, new RegExp(`(^|, )${lib}( |,|$)`), lib);
  assert.doesNotMatch(depends, /gtk|webkit|glib|x11|appindicator|gdk|cairo|pango/i);
  // The program itself links none either.
  const linked = execFileSync('ldd', [path.join(BUILD, 'headless', 'orvane-sync')], { encoding: 'utf8' });
  assert.doesNotMatch(linked, /libgtk|libwebkit|libglib|libX11/);
});

test('dpkg installs it (into a scratch root), every dependency is satisfied here, and orvane-sync runs from it', async () => {
  for (const dir of ['var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers']) {
    fs.mkdirSync(path.join(root, dir), { recursive: true });
  }
  for (const file of ['status', 'available']) fs.writeFileSync(path.join(root, 'var/lib/dpkg', file), '');
  // The scratch root has no packages: the dependencies are checked against this machine's below.
  execFileSync('dpkg', ['--root', root, '--force-not-root', '--force-bad-path', '--force-depends',
    '--force-script-chrootless', '--log=/dev/null', '-i', deb], { stdio: 'ignore' });
  assert.match(execFileSync('dpkg', ['--root', root, '-s', 'orvane-sync'], { encoding: 'utf8' }), /Status: install ok installed/);
  for (const dep of field('Depends').split(', ')) {
    const name = dep.split(' ')[0];
    const state = spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' }).stdout;
    assert.match(state, /install ok installed/, `${name} is not installed here`);
  }
  const version = execFileSync(path.join(root, 'usr/bin/orvane-sync'), ['--version'], { encoding: 'utf8' });
  assert.match(version, /^orvane-sync: Orvane Client 1\.6\.0 \(linux-amd64\)/);

  // `run` finds its keeper where the package put it: the status answers, SIGTERM ends it.
  const home = fs.mkdtempSync(path.join(root, 'home-'));
  const runtime = path.join(home, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const dead = 'http://127.0.0.1:9';
  const env = { ...process.env, RUNTIME_DIRECTORY: runtime, HTTP_PROXY: dead, HTTPS_PROXY: dead, http_proxy: dead, https_proxy: dead };
  delete env.JOURNAL_STREAM;
  const program = path.join(root, 'usr/bin/orvane-sync');
  const settings = path.join(home, 'config.json');
  const run = spawn(program, ['--config', settings, 'run'], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => run.once('exit', (code) => resolve(code)));
  try {
    await until('the installed keeper answers', () => spawnSync(program, ['--config', settings, 'status'], { env }).status === 0, 20000);
    run.kill('SIGTERM');
    assert.equal(await Promise.race([exited, sleep(10000).then(() => 'still running')]), 0);
  } finally {
    run.kill('SIGKILL');
  }
});
