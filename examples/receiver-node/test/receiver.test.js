// The example receiver: the real agent uploads files and a folder into it (plain, encrypted
// with AES and SM4, compressed, with tokens and block digests) and the stored bytes are
// compared, also on kept connections with several blocks of a file in flight; then hand-made requests for what the agent does not do on its own (a block sent
// twice, blocks out of order, a damaged block, a wrong token).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { blockToken, cipherAvailable, createReceiver } from '../receiver.js';
import { AgentClient } from '../../../web/agent-client.js';
import { Agent, cleanUp, tempRoot } from '../../../web/test/browser/harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BLOCK = 65536;
const KEY = 'k3y-for-the-test'; // 16 characters
let root;
let agent;
let receiver;
let uploadUrl;
let connections = 0;
const failures = [];

before(async () => {
  root = await tempRoot('receiver-node-');
  receiver = createReceiver({ store: path.join(root, 'store'), key: KEY });
  receiver.on('connection', () => { connections += 1; });
  await new Promise((resolve) => receiver.listen(0, '127.0.0.1', resolve));
  uploadUrl = `http://127.0.0.1:${receiver.address().port}/upload`;
  agent = new Agent(root);
  await agent.start();
});

after(async () => {
  if (agent) await agent.stop();
  if (receiver) await new Promise((resolve) => receiver.close(resolve));
  if (root) await cleanUp(root, failures, { 'agent.log': agent ? agent.output() : '' });
});

function makeFile(rel, bytes) {
  const p = path.join(root, 'files', rel);
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, typeof bytes === 'number' ? randomBytes(bytes) : bytes);
  return p;
}

function stored(id) {
  const p = path.join(root, 'store', `${id}.bin`);
  return existsSync(p) ? readFileSync(p) : null;
}

function assertSame(id, file) {
  const copy = stored(id);
  assert.ok(copy, `nothing stored for ${file}`);
  assert.ok(copy.equals(readFileSync(file)), `the stored copy of ${file} differs (${copy.length} bytes)`);
}

// One session per way of sending: the agent takes one "init" per connection.
async function session(config) {
  const client = new AgentClient({
    port: agent.port,
    sessionKey: KEY,
    retryDelays: [],
    config: { UrlPost: uploadUrl, RangeSize: String(BLOCK), BlockMd5: true, ...config },
  });
  await client.waitFor('connection', (e) => e.state === 'ready', 10000);
  return client;
}

const WAYS = [
  ['plain, tokens', { security: { token: true } }],
  ['AES-CBC, tokens, gzip', { security: { encrypt: true, token: true, algorithm: 'aes' }, compress: { open: true, type: 'gzip' } }],
  ['AES-ECB, zlib', { security: { encrypt: true, token: true, algorithm: 'aes/ecb' }, compress: { open: true, type: 'zip' } }],
  ['SM4-CBC, tokens', { security: { encrypt: true, token: true, algorithm: 'sm4' } }],
  ['SM4-ECB, gzip', { security: { encrypt: true, token: true, algorithm: 'sm4/ecb' }, compress: { open: true, type: 'gzip' } }],
  // Node's server keeps HTTP/1.1 connections open by default and writes each block at its offset.
  ['kept connections, tokens', { KeepConnection: true, security: { token: true } }],
  ['kept connections, 4 blocks in flight, AES-CBC, gzip', { KeepConnection: true, BlockInFlight: 4, security: { encrypt: true, token: true, algorithm: 'aes' }, compress: { open: true, type: 'gzip' } }],
];

describe('uploads from the real agent', () => {
  for (const [what, config] of WAYS) {
    const algorithm = config.security ? config.security.algorithm : 'aes';
    test(`a file and a folder, ${what}`, { skip: !cipherAvailable(algorithm) && `this Node's OpenSSL has no ${algorithm}`, timeout: 60000 }, async (t) => {
      const slug = what.replace(/[^a-z0-9]+/gi, '-');
      const client = await session(config);
      try {
        const file = makeFile(`${slug}/single.bin`, 3 * BLOCK + 1234);
        const before = connections;
        const done = await client.uploadFile(file).done;
        assertSame(done.id, file);
        // Four blocks: one connection each on the default wire, one for them all when kept.
        if (config.KeepConnection && !config.BlockInFlight) assert.ok(connections - before <= 1, `${connections - before} connections for one file`);
        if (!config.KeepConnection) assert.equal(connections - before, 4);

        const local = [
          makeFile(`${slug}/tree/a.txt`, 'first file\n'),
          makeFile(`${slug}/tree/sub/b.bin`, 2 * BLOCK + 5),
          makeFile(`${slug}/tree/sub/deeper/c.bin`, BLOCK),
        ];
        const job = client.uploadFolder(path.join(root, 'files', slug, 'tree'));
        const result = await job.done;
        assert.equal(result.filesDone, local.length);
        const children = client.folders.get(result.id).files;
        assert.deepEqual(children.map((c) => c.pathLoc).sort(), [...local].sort());
        for (const child of children) assertSame(child.id, child.pathLoc);
        // What the receiver kept beside each file: the server-side names, not the local path.
        const meta = JSON.parse(readFileSync(path.join(root, 'store', `${children[0].id}.json`), 'utf8'));
        assert.equal(meta.complete, true);
        assert.ok(!JSON.stringify(meta).includes(root), 'no local path is stored');
      } catch (err) {
        failures.push(t.name);
        throw err;
      } finally {
        client.close();
      }
    });
  }
});

test('a receiver with a key refuses a session without tokens, and the page hears why', async () => {
  const client = await session({});
  try {
    const file = makeFile('no-token.bin', 100);
    await assert.rejects(client.uploadFile(file).done,
      (err) => err.code === 0 && err.source === 'server' && /token does not match/.test(err.msg));
  } finally {
    client.close();
  }
});

// ---- hand-made requests

const BOUNDARY = '---------------------------0123456789abc';

function form(fields, bytes) {
  const parts = [];
  for (const [name, value] of Object.entries(fields)) {
    parts.push(Buffer.from(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${Buffer.from(value).toString('base64')}\r\n`));
  }
  parts.push(Buffer.from(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="block"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n`));
  parts.push(bytes, Buffer.from(`\r\n--${BOUNDARY}--\r\n`));
  return Buffer.concat(parts);
}

// A plain block of a file of `count` blocks of `size` bytes, as the agent would send it.
function blockRequest(id, data, index, count, size, { token, md5 } = {}) {
  const offset = (index - 1) * size;
  const last = index === count;
  return {
    method: 'POST',
    headers: {
      'Content-Type': `multipart/form-data; boundary=${BOUNDARY}`,
      id,
      blockOffset: String(offset),
      blockCount: String(count),
      blockIndex: String(index),
      blockSize: String(data.length),
      blockCpr: 'false',
      blockEncrypt: 'false',
      lenLoc: String((count - 1) * size + (last ? data.length : size)),
      complete: String(last),
      blockMd5: md5 || createHash('md5').update(data).digest('hex'),
      token: token || blockToken(KEY, id, '/svr/x.bin'),
    },
    body: form({ pathSvr: '/svr/x.bin', pathRel: '', pathLoc: '/home/me/x.bin' }, data),
  };
}

async function send(req) {
  const res = await fetch(uploadUrl, req);
  return { status: res.status, body: await res.json() };
}

describe('the answers a server author must give', () => {
  const size = 16;
  const whole = randomBytes(size * 3 + 5);
  const pieces = [whole.subarray(0, 16), whole.subarray(16, 32), whole.subarray(32, 48), whole.subarray(48)];

  test('blocks out of order and a block sent twice make the same file', async () => {
    const id = 'handmadeorder';
    for (const index of [4, 2, 1, 2, 3]) {
      const r = await send(blockRequest(id, pieces[index - 1], index, 4, size));
      assert.deepEqual(r, { status: 200, body: { offset: (index - 1) * size } }, `block ${index}`);
    }
    assert.ok(stored(id).equals(whole));
    const meta = JSON.parse(readFileSync(path.join(root, 'store', `${id}.json`), 'utf8'));
    assert.deepEqual(meta.blocks, [1, 2, 3, 4]);
    assert.equal(meta.complete, true);
  });

  const refused = [
    ['a damaged block', (r) => { r.headers.blockMd5 = '0'.repeat(32); }, /blockMd5 mismatch/],
    ['a wrong token', (r) => { r.headers.token = blockToken('another key', 'handmadebad', '/svr/x.bin'); }, /token does not match/],
    ['a missing offset', (r) => { delete r.headers.blockOffset; }, /"blockOffset" is missing/],
    ['blockIndex counted from 0', (r) => { r.headers.blockIndex = '0'; }, /blockIndex 0 is not within 1/],
    ['an id that is no file name', (r) => { r.headers.id = '../x'; }, /not usable as a file name/],
    ['no multipart body', (r) => { r.headers['Content-Type'] = 'application/octet-stream'; }, /not multipart/],
  ];
  for (const [what, spoil, msg] of refused) {
    test(`${what} is refused with an offset that cannot match and a message`, async () => {
      const req = blockRequest('handmadebad', pieces[0], 1, 4, size);
      spoil(req);
      const r = await send(req);
      assert.equal(r.status, 200);
      assert.equal(r.body.offset, -1);
      assert.match(r.body.msg, msg);
    });
  }
  test('nothing refused was stored', () => assert.equal(stored('handmadebad'), null));

  test('other methods and paths', async () => {
    assert.equal((await fetch(uploadUrl)).status, 405);
    assert.equal((await fetch(uploadUrl.replace('/upload', '/elsewhere'), { method: 'POST', body: 'x' })).status, 404);
  });
});

// The worked example of doc/server-protocol.md: its token and its decrypted block.
test('the guide\'s worked example holds', () => {
  const guide = readFileSync(path.join(HERE, '..', '..', '..', 'doc', 'server-protocol.md'), 'utf8');
  const token = /token: (\S+)/.exec(guide)[1];
  assert.equal(blockToken('0123456789abcdef', '3f2a9c0e5b7d4e1f8a6b2c9d0e1f2a3b', '/photos/2024/a.txt'), token);
});
