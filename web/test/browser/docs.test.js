// The examples of README.md and doc/client.md run as they are written: the package is packed
// with npm pack and installed from the tarball into a new site, the page is served from it in
// Chromium and uploads a folder, and the Node example uploads a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import {
  Agent, CHROMIUM, CHROMIUM_ARGS, UploadServer, WEB_ROOT, cleanUp, startStaticServer, tempRoot,
} from './harness.js';

const REPO = path.resolve(WEB_ROOT, '..');
const failures = [];
let root;
let site;
let agent;
let server;
let web;
let browser;

// The code block that follows the marker comment in a Markdown file.
function example(file, marker) {
  const text = readFileSync(path.join(REPO, file), 'utf8');
  const m = new RegExp(`<!-- ${marker} -->\\n\`\`\`[a-z]*\\n([\\s\\S]*?)\`\`\`\\n`).exec(text);
  assert.ok(m, `${file} has no example after <!-- ${marker} -->`);
  return m[1];
}

function makeFile(rel, bytes) {
  const p = path.join(root, 'files', rel);
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, typeof bytes === 'number' ? randomBytes(bytes) : bytes);
  return p;
}

// The id the server stored each local path under, from its report.
async function storedIds() {
  const ids = new Map();
  for (const r of (await server.report()).requests) if (r.paths && r.stored) ids.set(r.paths.pathLoc, r.headers.id);
  return ids;
}

async function assertStored(files) {
  const ids = await storedIds();
  for (const f of files) {
    assert.ok(ids.has(f), `nothing stored for ${f}`);
    assert.ok(server.stored(ids.get(f)).equals(readFileSync(f)), `the stored copy of ${f} differs`);
  }
}

before(async () => {
  root = await tempRoot('web-docs-');
  site = path.join(root, 'site');
  mkdirSync(site);
  // Installed the way a user installs it: from the tarball npm pack makes.
  const tarball = execFileSync('npm', ['pack', '--pack-destination', root, '--ignore-scripts', '--silent'], { cwd: WEB_ROOT, encoding: 'utf8' }).trim().split('\n').pop();
  const install = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', path.join(root, tarball)], { cwd: site, encoding: 'utf8' });
  assert.equal(install.status, 0, `npm install of the tarball failed:\n${install.stdout}${install.stderr}`);
  assert.ok(existsSync(path.join(site, 'node_modules', 'upload-agent-client', 'agent-client.d.ts')));
  // What `npm install ws` would add for Node before 22, from web/'s own copy.
  cpSync(path.join(WEB_ROOT, 'node_modules', 'ws'), path.join(site, 'node_modules', 'ws'), { recursive: true });

  server = new UploadServer(root);
  await server.start();
  agent = new Agent(root);
  await agent.start();
  web = await startStaticServer(site, '127.0.0.1', { modules: true });
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  if (browser) await browser.close().catch(() => {});
  if (agent) await agent.stop();
  if (server) await server.stop();
  if (web) await new Promise((resolve) => web.close(resolve));
  if (root) await cleanUp(root, failures, { 'agent.log': agent ? agent.output() : '', 'upload-server.log': server ? server.output() : '' });
});

for (const file of ['README.md', 'doc/client.md']) {
  test(`the minimal page of ${file} uploads a folder`, { timeout: 45000 }, async (t) => {
    const name = file.replace(/[^a-z]+/gi, '-');
    writeFileSync(path.join(site, `${name}.html`), example(file, 'minimal-page'));
    const local = [makeFile(`${name}/tree/one.txt`, 'one\n'), makeFile(`${name}/tree/sub/two.bin`, 300000), makeFile(`${name}/tree/sub/three.bin`, 1)];
    const page = await browser.newPage();
    try {
      await page.goto(`${web.base}/${name}.html?agent=${agent.port}&upload=${encodeURIComponent(server.uploadUrl)}`);
      await page.waitForFunction(() => document.querySelector('#state').textContent === 'Agent connected', null, { timeout: 15000 });
      await page.fill('#path', path.join(root, 'files', name, 'tree'));
      await page.click('#go');
      await page.waitForFunction(() => /^(Uploaded|Failed)/.test(document.querySelector('#state').textContent), null, { timeout: 30000 });
      assert.equal(await page.textContent('#state'), `Uploaded ${local.length} files`);
      assert.equal(await page.textContent('#count'), `${local.length} of ${local.length} files`);
      await assertStored(local);
    } catch (err) {
      failures.push(t.name);
      await page.screenshot({ path: path.join(root, `${name}.png`) }).catch(() => {});
      throw err;
    } finally {
      await page.close();
    }
  });
}

test('the README\'s page is the one doc/client.md describes', () => {
  assert.equal(example('README.md', 'minimal-page'), example('doc/client.md', 'minimal-page'));
});

test('the Node example of doc/client.md uploads a file', { timeout: 30000 }, async () => {
  writeFileSync(path.join(site, 'upload.mjs'), example('doc/client.md', 'node-example'));
  const file = makeFile('node/example.bin', 200000);
  const run = spawnSync(process.execPath, ['upload.mjs', file], {
    cwd: site, encoding: 'utf8', timeout: 25000,
    env: { ...process.env, AGENT_PORT: String(agent.port), UPLOAD_URL: server.uploadUrl },
  });
  assert.equal(run.status, 0, `the example ended with ${run.status}:\n${run.stdout}${run.stderr}`);
  assert.match(run.stdout, /100\.0% at \d+ bytes\/s/);
  await assertStored([file]);
});
