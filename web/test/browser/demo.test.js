// The demo page in Chromium against the real agent and the reference upload server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { ERROR_TEXTS } from '../../agent-client.js';
import {
  Agent, CHROMIUM, CHROMIUM_ARGS, UploadServer, cleanUp, freePort, startStaticServer, tempRoot, waitUntil,
} from './harness.js';

const BLOCK = 65536;
const failures = [];
let root;
let agent;
let server;
let web;
let other; // the same files from another origin
let context;
let page;

function randomText(n) {
  const letters = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  return [...randomBytes(n)].map((b) => letters[b % letters.length]).join('');
}

before(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: scripts/deps.sh installs it`);
  root = await tempRoot('web-browser-');
  // Blocks are encrypted and carry tokens, so the page's encrypted session key must reach the
  // agent intact; the agent gets its own page key, as a deployment would.
  const sessionKey = randomText(16);
  const pageKey = randomText(16);
  server = new UploadServer(root, sessionKey);
  await server.start();
  agent = new Agent(root, { UPLOAD_AGENT_PAGE_KEY: pageKey });
  await agent.start();
  web = await startStaticServer();
  other = await startStaticServer(undefined, '127.0.0.2');
  context = await chromium.launchPersistentContext(path.join(root, 'chromium-profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  page = context.pages()[0] || (await context.newPage());
  await page.addInitScript((options) => {
    window.agentDemoOptions = options;
  }, {
    sessionKey, pageKey, config: { security: { encrypt: true, token: true, algorithm: 'aes' } }, reconnect: { initialDelay: 200, maxDelay: 1000 },
    // Shorter than the client's default, and still growing, so that the retries fit the test's time.
    retryDelays: [400, 800, 1600, 2400, 3200],
  });
  await page.goto(demoUrl());
  await page.waitForSelector('#connection[data-state="ready"]', { timeout: 15000 });
});

after(async () => {
  if (context) await context.close().catch(() => {});
  if (agent) await agent.stop();
  if (server) await server.stop();
  if (web) await new Promise((resolve) => web.close(resolve));
  if (other) await new Promise((resolve) => other.close(resolve));
  if (root) await cleanUp(root, failures, { 'agent.log': agent ? agent.output() : '', 'upload-server.log': server ? server.output() : '' });
});

// A test that leaves a screenshot of the page behind when it fails.
function pageTest(name, fn) {
  test(name, { timeout: 45000 }, async () => {
    try {
      await fn();
    } catch (err) {
      failures.push(name);
      const dir = path.join(root, 'failures');
      mkdirSync(dir, { recursive: true });
      const shot = path.join(dir, `${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}.png`);
      await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
      console.log(`screenshot of "${name}": ${shot}`);
      throw err;
    }
  });
}

function makeFile(rel, bytes) {
  const p = path.join(root, 'files', rel);
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, typeof bytes === 'number' ? randomBytes(bytes) : bytes);
  return p;
}

const demoUrl = () => `${web.base}/demo/index.html?agent=${agent.port}&upload=${encodeURIComponent(server.uploadUrl)}&range=${BLOCK}`;
const item = (id) => page.locator(`li.item[data-id="${id}"]`);
const button = (id, action) => item(id).locator(`button[data-action="${action}"]`);

// Adds a path with the page's path field; returns the id of the record the agent made.
async function add(kind, pathLoc) {
  await page.fill('#path-input', pathLoc);
  await page.click(kind === 'folder' ? '#add-folder' : '#add-file');
  const handle = await page.waitForFunction(([k, p]) => {
    const map = k === 'folder' ? window.agentDemo.client.folders : window.agentDemo.client.files;
    const rec = [...map.values()].find((r) => r.pathLoc === p);
    return rec && rec.id;
  }, [kind, pathLoc], { timeout: 10000 });
  const id = await handle.jsonValue();
  await item(id).waitFor();
  return id;
}

// Waits until the entry reaches the status or fails, then insists on the status.
async function settle(id, status, timeout = 20000) {
  await page.waitForFunction(([i, s]) => {
    const li = document.querySelector(`li.item[data-id="${i}"]`);
    return li && (li.dataset.status === s || li.dataset.status === 'error');
  }, [id, status], { timeout });
  const shown = await item(id).getAttribute('data-status');
  const error = await item(id).locator('.error').textContent();
  assert.equal(shown, status, `entry ended as "${shown}": ${error}`);
}

function assertStored(id, file) {
  const stored = server.stored(id);
  assert.ok(stored, `nothing stored for ${file}`);
  assert.ok(stored.equals(readFileSync(file)), `the stored copy of ${file} differs (${stored.length} bytes stored)`);
}

pageTest('a file added by path is hashed and the page shows its md5sum', async () => {
  const file = makeFile('hash-me.bin', 3 * BLOCK + 123);
  const id = await add('file', file);
  await button(id, 'hash').click();
  await settle(id, 'hashed');
  const shown = (await item(id).locator('.md5-value').textContent()).trim();
  const expected = execFileSync('md5sum', [file]).toString().split(/\s+/)[0];
  assert.equal(shown, expected);
});

pageTest('an uploaded file is stored as it is and shown complete', async () => {
  const file = makeFile('upload-me.bin', 4 * BLOCK + 4321);
  const id = await add('file', file);
  await button(id, 'upload').click();
  await settle(id, 'complete');
  assert.equal(await item(id).locator('.percent').textContent(), '100%');
  assert.equal(await item(id).locator('.status').textContent(), 'Uploaded');
  assertStored(id, file);
});

pageTest('a stopped upload resumes at the block where it stopped', async () => {
  const blocks = 32;
  const stallAt = 12;
  const file = makeFile('stop-me.bin', blocks * BLOCK);
  const id = await add('file', file);
  await server.control({ mode: 'stall', id, blockIndex: stallAt, count: 1 });
  await button(id, 'upload').click();
  await waitUntil(async () => (await server.report()).requests.some((r) => r.fault === 'stall' && r.headers.id === id),
    'the stalled block', 10000);
  // The agent gives a stalled transfer a few seconds: stop well before that.
  await page.waitForFunction((i) => Number(document.querySelector(`li.item[data-id="${i}"]`).dataset.percent) > 0, id, { timeout: 3000 });
  await button(id, 'stop').click();
  await settle(id, 'stopped', 10000);
  const percent = Number(await item(id).getAttribute('data-percent'));
  assert.ok(percent > 0 && percent < 100, `stopped at ${percent}%`);
  assert.equal(await item(id).locator('.status').textContent(), 'Stopped');
  assert.equal(server.storedSize(id), stallAt * BLOCK);

  await server.control({ clear: true });
  await server.resetReport();
  await button(id, 'resume').click();
  await settle(id, 'complete');
  assertStored(id, file);
  // Blocks are counted from 1 on the wire: the resumed run sends the stalled block and the
  // ones after it, each once, and none of those already stored.
  const sent = (await server.report()).requests.filter((r) => r.headers.id === id).map((r) => Number(r.headers.blockIndex));
  const expected = Array.from({ length: blocks - stallAt }, (_, i) => stallAt + 1 + i);
  assert.deepEqual(sent.sort((a, b) => a - b), expected);
});

pageTest('a server failure is retried by itself, and the page says who failed', async () => {
  const file = makeFile('fail-me.txt', 'the server will fail this once\n');
  const id = await add('file', file);
  await server.resetReport();
  await server.control({ mode: 'status500', id, count: 1 });
  await button(id, 'upload').click();
  await page.waitForSelector(`li.item[data-id="${id}"][data-status="retrying"]`, { timeout: 10000 });
  assert.equal(await item(id).locator('.attempt').textContent(), `Attempt 2 of 6 in 0.4 s; before: Upload server: the server failed or its answer is not a readable JSON object (${ERROR_TEXTS[11]})`);
  await settle(id, 'complete');
  assertStored(id, file);
  const sent = (await server.report()).requests.filter((r) => r.headers.id === id).map((r) => r.fault || 'stored');
  assert.deepEqual(sent, ['status', 'stored']);
});

pageTest('a permanent failure is not retried and says it comes from the agent', async () => {
  const file = makeFile('empty.bin', Buffer.alloc(0));
  const id = await add('file', file);
  await server.resetReport();
  await button(id, 'upload').click();
  await settle(id, 'error');
  assert.equal(await item(id).locator('.error').textContent(), `Agent: the file is empty (${ERROR_TEXTS[5]})`);
  assert.equal(await item(id).locator('.status').textContent(), 'Failed');
  assert.equal(await button(id, 'retry').isVisible(), true);
  assert.equal((await server.report()).requests.length, 0);
});

pageTest('the page reconnects to a restarted agent and starts a new session', async () => {
  await agent.kill();
  await page.waitForSelector('#connection[data-state="retrying"]', { timeout: 10000 });
  assert.match(await page.textContent('#connection .conn-text'), /Agent lost/);
  assert.equal(await page.isDisabled('#add-file'), true, 'commands wait for the agent');
  await agent.start();
  await page.waitForSelector('#connection[data-state="ready"]', { timeout: 15000 });
  // Without a fresh init the new agent would know no upload address and no session key.
  const file = makeFile('after-restart.bin', 2 * BLOCK + 1);
  const id = await add('file', file);
  await button(id, 'upload').click();
  await settle(id, 'complete');
  assertStored(id, file);
});

pageTest('a folder added by path is scanned and every file of it is stored', async () => {
  const local = [
    makeFile('tree/top.txt', 'top\n'),
    makeFile('tree/sub/deep/middle.bin', 2 * BLOCK + 77),
    makeFile('tree/sub/empty.dat', Buffer.alloc(0)),
    makeFile('tree/other/notes.json', '{"a": 1}\n'),
  ];
  const folder = path.join(root, 'files', 'tree');
  const id = await add('folder', folder);
  await button(id, 'upload').click();
  await settle(id, 'complete', 30000);
  const children = await page.evaluate((i) => window.agentDemo.client.folders.get(i).files.map((f) => ({ id: f.id, pathLoc: f.pathLoc })), id);
  assert.deepEqual(children.map((c) => c.pathLoc).sort(), [...local].sort());
  for (const child of children) assertStored(child.id, child.pathLoc);
  assert.equal(await item(id).locator('.count').textContent(), `${local.length} of ${local.length} files done`);
});

// The block indexes (counted from 1) of the requests for one id the server stored or answered.
async function blocksSent(id) {
  return (await server.report()).requests.filter((r) => r.headers.id === id).map((r) => Number(r.headers.blockIndex));
}

pageTest('a reload in the middle of an upload goes on where it was, without sending stored blocks again', async () => {
  const blocks = 24;
  const stallAt = 9;
  const file = makeFile('reload-me.bin', blocks * BLOCK + 100);
  const id = await add('file', file);
  await server.resetReport();
  await server.control({ mode: 'stall', id, blockIndex: stallAt, count: 1 });
  await button(id, 'upload').click();
  await waitUntil(async () => (await server.report()).requests.some((r) => r.fault === 'stall' && r.headers.id === id), 'the stalled block', 10000);
  const before = (await blocksSent(id)).filter((b) => b !== stallAt + 1);
  assert.deepEqual(before, Array.from({ length: stallAt }, (_, i) => i + 1));
  // The page learns what the server holds from the agent's next progress report.
  await page.waitForFunction(([i, n]) => {
    const job = window.agentDemo.jobs.get(i);
    return job && job.progress && job.progress.bytesDone >= n;
  }, [id, stallAt * BLOCK], { timeout: 5000 });

  await server.resetReport();
  await page.reload();
  await page.waitForSelector('#connection[data-state="ready"]', { timeout: 15000 });
  assert.match(await page.textContent('#notice'), /Resuming 1 unfinished upload/);
  // The same id goes on: the entry is back under it, and ends complete.
  await item(id).waitFor({ timeout: 10000 });
  await settle(id, 'complete', 30000);
  assertStored(id, file);
  const after = await blocksSent(id);
  assert.deepEqual(after.sort((a, b) => a - b), Array.from({ length: blocks + 1 - stallAt }, (_, i) => stallAt + 1 + i));
  assert.match(await page.textContent('#overall'), /^Overall: 1 of 1 upload done/);
  assert.equal(await page.evaluate(() => window.agentDemo.client.previous.list().length), 0, 'nothing left to resume');
});

pageTest('an upload server stopped and started again mid-upload is retried without a click', async () => {
  const blocks = 40;
  const file = makeFile('server-restart.bin', blocks * BLOCK);
  const id = await add('file', file);
  // Slow blocks, so that the server can be stopped half-way.
  await server.control({ mode: 'delay', count: 0, ms: 40 });
  await button(id, 'upload').click();
  await waitUntil(() => server.storedSize(id) >= 5 * BLOCK, 'the first blocks stored', 15000);
  const port = server.port;
  await server.stop();
  await page.waitForSelector(`li.item[data-id="${id}"][data-status="retrying"]`, { timeout: 10000 });
  assert.match(await item(id).locator('.attempt').textContent(), /^Attempt \d of 6 .*; before: (Network|Upload server): /);
  await server.start(port);
  await settle(id, 'complete', 30000);
  assertStored(id, file);
  const job = await page.evaluate(() => window.agentDemo.client.previous.list().length);
  assert.equal(job, 0);
});

// The page tells "not running", "origin refused" and "connected" apart through GET /status.
pageTest('the page says whether the agent runs, refuses the page\'s origin, or is connected', async () => {
  assert.equal(await page.getAttribute('#connection', 'data-agent'), 'connected');
  assert.equal(await page.textContent('#connection .conn-text'), 'Connected to the agent');

  const rows = [
    ['not-running', async () => `${web.base}/demo/index.html?agent=${await freePort()}`, /^The agent is not running: nothing answers on 127\.0\.0\.1:\d+\.$/],
    // Another loopback address is another origin, and the agent takes pages of 127.0.0.1 and
    // localhost only.
    ['origin-refused', async () => `${other.base}/demo/index.html?agent=${agent.port}`, /^The agent refuses pages from http:\/\/127\.0\.0\.2:\d+: allow this origin/],
  ];
  for (const [state, url, text] of rows) {
    const p = await context.newPage();
    try {
      await p.goto(await url());
      await p.waitForSelector(`#connection[data-agent="${state}"]`, { timeout: 10000 });
      assert.match(await p.textContent('#connection .conn-detail'), text);
      assert.notEqual(await p.getAttribute('#connection', 'data-state'), 'ready');
    } finally {
      await p.close();
    }
  }
});

pageTest('a reload in the middle of a folder upload sends no finished file or block again', async () => {
  const local = {
    small: makeFile('reload-tree/a-small.bin', BLOCK + 10),
    large: makeFile('reload-tree/b-large.bin', 16 * BLOCK),
    other: makeFile('reload-tree/sub/c-other.txt', 'the third file\n'),
  };
  const folder = path.join(root, 'files', 'reload-tree');
  const id = await add('folder', folder);
  await server.resetReport();
  // Only the large file has a sixth block: it stalls there while the others complete.
  await server.control({ mode: 'stall', blockIndex: 6, count: 1 });
  await button(id, 'upload').click();
  await waitUntil(async () => (await server.report()).requests.some((r) => r.fault === 'stall'), 'the stalled block', 15000);
  // The two small files complete meanwhile; the agent saves a folder's progress once a second,
  // so the reload comes a little over a second after their last blocks were stored.
  await waitUntil(async () => (await server.report()).requests.filter((r) => r.stored && r.headers.complete === 'true').length >= 2,
    'the small files', 10000);
  await new Promise((r) => setTimeout(r, 1200));
  const before = (await server.report()).requests.filter((r) => r.stored);
  const largeId = before.find((r) => r.paths.pathLoc === local.large).headers.id;

  await server.resetReport();
  await page.reload();
  await page.waitForSelector('#connection[data-state="ready"]', { timeout: 15000 });
  await item(id).waitFor({ timeout: 10000 });
  await settle(id, 'complete', 30000);
  assert.equal(await item(id).locator('.count').textContent(), '3 of 3 files done');
  const after = (await server.report()).requests;
  assert.deepEqual([...new Set(after.map((r) => r.paths.pathLoc))], [local.large], 'only the unfinished file is sent again');
  // The stalled block may have been retried and stored before the reload: whatever was stored
  // then is not sent again, and the rest is sent once.
  const storedBefore = new Set(before.filter((r) => r.paths.pathLoc === local.large).map((r) => Number(r.headers.blockIndex)));
  const missing = Array.from({ length: 16 }, (_, i) => i + 1).filter((b) => !storedBefore.has(b));
  assert.ok(storedBefore.size >= 5 && missing.length > 0, `stored before the reload: ${[...storedBefore]}`);
  assert.deepEqual(after.map((r) => Number(r.headers.blockIndex)).sort((a, b) => a - b), missing);
  for (const [file, childId] of [[local.large, largeId], ...before.filter((r) => r.paths.pathLoc !== local.large).map((r) => [r.paths.pathLoc, r.headers.id])]) {
    assertStored(childId, file);
  }
});
