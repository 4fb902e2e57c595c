// What a runtime gives the client: the WebSocket (the runtime's own, else the ws package), the
// agent's status answer, waitFor, and the package as npm installs it.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

import { AgentClient } from '../../agent-client.js';
import { FakeClock, FakeSocket, settle } from './fakes.js';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

describe('waitFor', () => {
  function ready() {
    FakeSocket.reset();
    const clock = new FakeClock();
    const client = new AgentClient({ WebSocket: FakeSocket, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, statusCheck: false });
    const sock = FakeSocket.last();
    sock.open();
    return { client, clock, sock };
  }

  test('a null or left-out filter takes the next event of the name', async () => {
    const { client, sock } = ready();
    const withNull = client.waitFor('md5_complete', null, 1000);
    const without = client.waitFor('md5_complete');
    sock.emit({ name: 'md5_complete', id: 'a', md5: '1' });
    assert.equal((await withNull).id, 'a');
    assert.equal((await without).id, 'a');
  });

  test('a timeout rejects; a filter that throws rejects with its error; a filter of the wrong type is refused', async () => {
    const { client, clock, sock } = ready();
    const late = client.waitFor('post_complete', null, 500);
    clock.advance(500);
    await assert.rejects(late, /No "post_complete" event within 500 ms/);
    const throwing = client.waitFor('post_complete', () => {
      throw new Error('bad filter');
    });
    sock.emit({ name: 'post_complete', id: 'x' });
    await assert.rejects(throwing, /bad filter/);
    await assert.rejects(client.waitFor('post_complete', 'id-x'), TypeError);
  });
});

describe('agent status', () => {
  function answer(status, body) {
    return async () => ({ ok: status === 200, status, json: async () => body });
  }
  const rows = [
    ['an agent that allows the page', answer(200, { agent: 'upload-agent', version: '1.0.0', origin: 'allowed' }), 'connected'],
    ['an agent that refuses the page', answer(200, { agent: 'upload-agent', origin: 'refused' }), 'origin-refused'],
    ['a refusal with another status', answer(403, { agent: 'upload-agent', origin: 'refused' }), 'origin-refused'],
    ['nothing listening', async () => {
      throw new TypeError('fetch failed');
    }, 'not-running'],
    ['something else on the port', async () => ({ ok: false, status: 426, json: async () => { throw new SyntaxError('x'); } }), 'not-running'],
    ['another program\'s JSON', answer(200, { ok: true }), 'not-running'],
  ];
  for (const [what, fetch, expected] of rows) {
    test(`${what}: ${expected}`, async () => {
      FakeSocket.reset();
      const clock = new FakeClock();
      const urls = [];
      const client = new AgentClient({
        port: 9555, WebSocket: FakeSocket, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
        fetch: (url, init) => {
          urls.push(url);
          return fetch(url, init);
        },
      });
      const seen = [];
      client.on('status', (e) => seen.push(e.status));
      // A socket that never opens makes the client ask why.
      FakeSocket.last().drop();
      for (let i = 0; i < 5; i++) await settle();
      assert.deepEqual(urls, ['http://127.0.0.1:9555/status']);
      assert.equal(client.agentStatus, expected);
      assert.deepEqual(seen, [expected]);
      client.close();
    });
  }

  test('a ready session is "connected" without asking', async () => {
    FakeSocket.reset();
    const client = new AgentClient({ WebSocket: FakeSocket, fetch: () => assert.fail('no status request') });
    const sock = FakeSocket.last();
    sock.open();
    await settle();
    sock.emit({ name: 'load_complete' });
    assert.equal(client.agentStatus, 'connected');
    client.close();
  });
});

describe('the runtime\'s WebSocket', () => {
  let server;
  after(() => server && server.close());

  test('without one of its own (Node before 22) the ws package connects', async () => {
    // An agent stand-in: the greeting, then load_complete for init.
    server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((resolve) => server.once('listening', resolve));
    const got = [];
    server.on('connection', (ws) => {
      ws.send(JSON.stringify({ name: 'load_complete_edge' }));
      ws.on('message', (data) => {
        const cmd = JSON.parse(data.toString());
        got.push(cmd.name);
        if (cmd.name === 'init') ws.send(JSON.stringify({ name: 'load_complete', version: 'x' }));
      });
    });
    const had = globalThis.WebSocket;
    delete globalThis.WebSocket;
    try {
      const client = new AgentClient({ port: server.address().port, config: { UrlPost: 'u' } });
      await client.waitFor('connection', (e) => e.state === 'ready', 5000);
      assert.deepEqual(got, ['init']);
      client.close();
    } finally {
      if (had) globalThis.WebSocket = had;
    }
  });
});

describe('the npm package', () => {
  const pkg = JSON.parse(readFileSync(path.join(WEB, 'package.json'), 'utf8'));

  test('its version is the program\'s, and it is an ES module with exports and types', () => {
    const cmake = readFileSync(path.join(WEB, '..', 'CMakeLists.txt'), 'utf8');
    const version = /project\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmake)[1];
    assert.equal(pkg.version, version);
    assert.equal(pkg.private, undefined, 'installable');
    assert.equal(pkg.type, 'module');
    assert.deepEqual(pkg.exports['.'], { types: './agent-client.d.ts', default: './agent-client.js' });
    assert.equal(pkg.peerDependenciesMeta.ws.optional, true);
  });

  test('npm pack holds the client, its modules and types, and no tests or demo', () => {
    const out = execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: WEB, encoding: 'utf8' });
    const files = JSON.parse(out)[0].files.map((f) => f.path).sort();
    assert.deepEqual(files, [
      'README.md', 'agent-client.d.ts', 'agent-client.js', 'lib/error-texts.js', 'lib/listeners.js', 'lib/numbers.js', 'lib/previous-uploads.js',
      'lib/upload-job.js', 'package.json',
    ]);
  });

  test('every export of the module is declared in the types, and nothing more', async () => {
    const runtime = Object.keys(await import('../../agent-client.js')).sort();
    const types = readFileSync(path.join(WEB, 'agent-client.d.ts'), 'utf8');
    const declared = [...types.matchAll(/^export (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
    assert.deepEqual([...new Set(declared)].sort(), runtime);
  });

  test('the typed example passes tsc --noEmit', { timeout: 60000 }, () => {
    const tsc = path.join(WEB, 'node_modules', 'typescript', 'bin', 'tsc');
    try {
      execFileSync(process.execPath, [tsc, '-p', path.join(WEB, 'test', 'types')], { cwd: WEB, encoding: 'utf8' });
    } catch (err) {
      assert.fail(`tsc found errors:\n${err.stdout}${err.stderr}`);
    }
  });
});

test('without a global Web Crypto (Node 18) the session key is encrypted with node:crypto\'s', async () => {
  const { encryptKey, DEFAULT_PAGE_KEY } = await import('../../agent-client.js');
  const had = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true, writable: true });
  try {
    assert.equal(globalThis.crypto, undefined);
    assert.equal(await encryptKey('secret', DEFAULT_PAGE_KEY), 'QltPBHdb8NoxdRvebo0MNw==');
  } finally {
    if (had) Object.defineProperty(globalThis, 'crypto', had);
    else delete globalThis.crypto;
  }
});
