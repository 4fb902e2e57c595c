import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';

import {
  AgentClient, COMMANDS, DEFAULT_PAGE_KEY, ERROR_TEXTS, EVENTS,
  buildCommand, encryptKey, errorText, parseEvent, parsePercent,
} from '../../agent-client.js';
import { FakeClock, FakeSocket, settle } from './fakes.js';

// Node 18 has Web Crypto only as node:crypto's webcrypto; browsers and Node 20 have it global.
if (!globalThis.crypto) globalThis.crypto = webcrypto;

// Ciphertexts made with `openssl enc -aes-128-cbc -K <key hex> -iv <key hex> -nopad` on the
// zero-padded text: what the agent decrypts.
const KEY_VECTORS = [
  { plain: 'secret', pageKey: DEFAULT_PAGE_KEY, cipher: 'QltPBHdb8NoxdRvebo0MNw==' },
  { plain: 'exactly16bytes!!', pageKey: DEFAULT_PAGE_KEY, cipher: 'cleBKPZ09GC2zU880o7IJA==' },
  { plain: 'Ünïcode key — 2024', pageKey: DEFAULT_PAGE_KEY, cipher: 'jLyEbNbIS5+fNIRH9HU9IHz5JmmN04q4fZN5d/b+xlk=' },
  { plain: 'secret', pageKey: 'A1B2C3D4E5F6G7H8', cipher: 'dETCNOAYvjxWa45KxO7NnQ==' },
  { plain: '', pageKey: DEFAULT_PAGE_KEY, cipher: '' },
];

// Every code of the agent's error table.
const PROTOCOL_ERROR_CODES = [0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16];

async function until(cond, what, ms = 2000) {
  const deadline = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 1));
  }
}

function newClient(options = {}) {
  const clock = new FakeClock();
  const client = new AgentClient({
    WebSocket: FakeSocket,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    config: { UrlPost: 'http://127.0.0.1:1/upload' },
    statusCheck: false,
    ...options,
  });
  return { client, clock };
}

// A client whose session is ready: socket opened, init sent, load_complete received.
async function readyClient(options = {}) {
  const made = newClient(options);
  const sock = FakeSocket.last();
  sock.open();
  await until(() => sock.sent.length > 0, 'init');
  sock.emit({ name: 'load_complete', version: 'x' });
  return { ...made, sock };
}

beforeEach(() => FakeSocket.reset());

describe('session key encryption', () => {
  for (const v of KEY_VECTORS) {
    test(`"${v.plain}" with page key ${v.pageKey === DEFAULT_PAGE_KEY ? 'default' : 'other'}`, async () => {
      assert.equal(await encryptKey(v.plain, v.pageKey), v.cipher);
    });
  }

  test('the output is one line of Base64 for a long key', async () => {
    const out = await encryptKey('k'.repeat(300));
    assert.match(out, /^[A-Za-z0-9+/]+=*$/);
    assert.equal(Buffer.from(out, 'base64').length, 304);
  });

  test('init carries the encrypted key, never the plain one', async () => {
    const { sock } = await readyClient({
      sessionKey: 'secret',
      config: { UrlPost: 'u', security: { encrypt: true, token: true, algorithm: 'aes' } },
    });
    const init = sock.sent[0];
    assert.equal(init.name, 'init');
    assert.deepEqual(init.config.security, { encrypt: true, token: true, algorithm: 'aes', key: 'QltPBHdb8NoxdRvebo0MNw==' });
    assert.ok(!JSON.stringify(sock.sent).includes('"secret"'));
  });

  test('a key that cannot be encrypted closes the client instead of sending init without it', async () => {
    const { client } = newClient({ sessionKey: 'secret', pageKey: 12345 });
    const states = [];
    client.on('connection', (e) => states.push(e));
    const sock = FakeSocket.last();
    sock.open();
    await until(() => client.state === 'closed', 'the closed state');
    assert.deepEqual(sock.sent, []);
    assert.match(states.at(-1).reason, /page key/);
  });
});

describe('parsing', () => {
  const frames = [
    ['{"name":"post_process","id":"a","percent":"5%"}', { name: 'post_process', id: 'a', percent: '5%' }],
    ['{"name":"load_complete_edge"}\n', { name: 'load_complete_edge' }],
    ['not json', null],
    ['[1,2]', null],
    ['{"id":"a"}', null],
    ['{"name":7}', null],
    ['', null],
  ];
  for (const [text, expected] of frames) {
    test(`frame ${JSON.stringify(text)}`, () => assert.deepEqual(parseEvent(text), expected));
  }

  const percents = [['42%', 42], ['12.34%', 12.34], ['100%', 100], ['0%', 0], [57, 57], ['', null], [undefined, null], ['150%', 100]];
  for (const [text, expected] of percents) {
    test(`percent ${JSON.stringify(text)}`, () => assert.equal(parsePercent(text), expected));
  }
});

describe('error texts', () => {
  test('every code of the table has its own readable text', () => {
    const texts = new Set();
    for (const code of PROTOCOL_ERROR_CODES) {
      const text = errorText(code);
      assert.equal(text, ERROR_TEXTS[code]);
      assert.match(text, /^[A-Z].*\.$/);
      texts.add(text);
    }
    assert.equal(texts.size, PROTOCOL_ERROR_CODES.length);
    assert.deepEqual(Object.keys(ERROR_TEXTS).map(Number).sort((a, b) => a - b), PROTOCOL_ERROR_CODES);
  });

  test('an unknown code still reads as a sentence naming it, also when given as text', () => {
    assert.match(errorText(99), /99/);
    assert.equal(errorText('11'), ERROR_TEXTS[11]);
  });
});

describe('commands', () => {
  const sample = {
    init: { config: {} },
    add_file: { pathLoc: '/x' },
    add_folder: { pathLoc: '/x' },
    check_file: { id: 'a', pathLoc: '/x' },
    post_file: { id: 'a', pathLoc: '/x' },
    stop_file: { id: 'a' },
    del_file: { id: 'a' },
    scan_folder: { id: 'a' },
    check_folder: { id: 'a' },
    post_folder: { id: 'a', pathLoc: '/x' },
    update_folder: { id: 'a', pathSvr: '/svr' },
    update_childs: { id: 'a', files: [] },
    del_folder: { id: 'a' },
  };

  test('every command has a method that sends it', async () => {
    const { client, sock } = await readyClient();
    for (const [name, def] of Object.entries(COMMANDS)) {
      if (name === 'init') continue;
      assert.equal(typeof client[def.method], 'function', def.method);
      client[def.method]({ ...(sample[name] || {}) });
      assert.deepEqual(sock.sent.at(-1), { name, ...(sample[name] || {}) });
    }
  });

  // For each command, each required argument left out (or empty) in turn.
  const missing = [];
  for (const [name, def] of Object.entries(COMMANDS)) {
    for (const key of def.required) {
      missing.push([name, key, undefined], [name, key, '']);
    }
  }
  for (const [name, key, value] of missing) {
    test(`${name} without ${key} (${value === undefined ? 'absent' : 'empty'}) is refused before sending`, async () => {
      const { client, sock } = await readyClient();
      const before = sock.sent.length;
      const args = { ...sample[name], [key]: value };
      if (value === undefined) delete args[key];
      const call = name === 'init' ? () => client.init(args) : () => client[COMMANDS[name].method](args);
      assert.throws(call, (err) => err instanceof TypeError && err.message.includes(name) && err.message.includes(`"${key}"`));
      assert.equal(sock.sent.length, before);
      assert.equal(client.queue.length, 0);
    });
  }

  const wrong = [
    ['post_file', { id: 'a', pathLoc: '/x', lenSvr: 'many' }, 'lenSvr'],
    ['stop_file', { id: 'a', tip: 'no' }, 'tip'],
    ['update_childs', { id: 'a', files: {} }, 'files'],
    ['add_file', { pathLoc: '/x', fields: 'a=b' }, 'fields'],
    ['check_file', { id: 5, pathLoc: '/x' }, 'id'],
  ];
  for (const [name, args, key] of wrong) {
    test(`${name} with a wrong ${key} is refused`, () => {
      assert.throws(() => buildCommand(name, args), (err) => err instanceof TypeError && err.message.includes(`"${key}"`));
    });
  }

  test('arguments must be an object and the command must exist', () => {
    assert.throws(() => buildCommand('post_file', 'a'), /object/);
    assert.throws(() => buildCommand('fly', {}), /Unknown agent command "fly"/);
  });

  test('a known record lends its path; extra members travel as they are', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'open_files', files: [{ id: 'f1', pathLoc: '/data/a.bin', nameLoc: 'a.bin', lenLoc: 10, lenSvr: 0 }] });
    client.postFile({ id: 'f1', fields: { user: 'u1' }, pathSvr: '/remote' });
    assert.deepEqual(sock.sent.at(-1), { name: 'post_file', id: 'f1', fields: { user: 'u1' }, pathSvr: '/remote', pathLoc: '/data/a.bin' });
    assert.throws(() => client.checkFile({ id: 'unknown' }), /"pathLoc"/);
  });
});

describe('state', () => {
  test('a file through hash, upload, stop, resume and completion', async () => {
    const { client, sock } = await readyClient();
    const changes = [];
    client.on('change', (c) => changes.push(c));
    sock.emit({ name: 'open_files', files: [{ id: 'f1', nameLoc: 'a.bin', pathLoc: '/d/a.bin', lenLoc: 1000, sizeLoc: '1000bytes', lenSvr: 0, md5: '' }] });
    const steps = [
      [() => client.checkFile({ id: 'f1' }), { status: 'hashing', hashPercent: 0 }],
      [() => sock.emit({ name: 'md5_process', id: 'f1', percent: '42%' }), { status: 'hashing', hashPercent: 42 }],
      [() => sock.emit({ name: 'md5_complete', id: 'f1', md5: 'abc' }), { status: 'hashed', hashPercent: 100, md5: 'abc' }],
      [() => client.postFile({ id: 'f1' }), { status: 'uploading', error: null }],
      [() => sock.emit({ name: 'post_process', id: 'f1', percent: '30.00%', speed: '1.00MB/s', time: '00:00:07', lenPost: '300bytes', lenSvr: 300 }),
        { status: 'uploading', percent: 30, speed: '1.00MB/s', time: '00:00:07', lenPost: '300bytes', lenSvr: 300 }],
      [() => sock.emit({ name: 'post_stoped', id: 'f1' }), { status: 'stopped', percent: 30, speed: '', time: '' }],
      [() => client.postFile({ id: 'f1' }), { status: 'uploading' }],
      [() => sock.emit({ name: 'post_complete', id: 'f1' }), { status: 'complete', percent: 100, lenSvr: 1000 }],
    ];
    for (const [step, expected] of steps) {
      step();
      const rec = client.files.get('f1');
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(rec[k], v, `${k} after ${JSON.stringify(expected)}`);
      assert.equal(changes.at(-1).record, rec);
    }
    assert.equal(client.files.get('f1').nameLoc, 'a.bin');
    assert.equal(client.folders.size, 0);
  });

  test('errors of files carry the code, its text and the server message', async () => {
    const { client, sock } = await readyClient();
    const cases = [
      [{ name: 'post_error', id: 'e1', value: 11, msg: '' }, { code: 11, text: ERROR_TEXTS[11], msg: '' }],
      [{ name: 'post_error', id: 'e2', value: 0, msg: 'offset mismatch' }, { code: 0, text: ERROR_TEXTS[0], msg: 'offset mismatch' }],
      [{ name: 'md5_error', id: 'e3', value: '2' }, { code: 2, text: ERROR_TEXTS[2], msg: '' }],
    ];
    for (const [ev, error] of cases) {
      sock.emit(ev);
      const rec = client.files.get(ev.id);
      assert.equal(rec.status, 'error');
      assert.deepEqual(rec.error, error);
    }
  });

  test('a folder through scan, hash and upload', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'open_folders', folders: [{ id: 'd1', nameLoc: 'photos', pathLoc: '/d/photos', token: '', fields: null }] });
    const files = [{ id: 'c1', pathLoc: '/d/photos/a.jpg', lenLoc: 5 }, { id: 'c2', pathLoc: '/d/photos/b.jpg', lenLoc: 7 }];
    const steps = [
      [() => client.scanFolder({ id: 'd1' }), { status: 'scanning' }],
      [() => sock.emit({ name: 'scan_process', id: 'd1', count: 1, size: '5bytes' }), { status: 'scanning', scanCount: 1, scanSize: '5bytes' }],
      [() => sock.emit({ name: 'scan_complete', id: 'd1', files, folders: [], filesCount: 2, foldersCount: 0, lenLoc: 12, sizeLoc: '12bytes' }),
        { status: 'scanned', filesCount: 2, foldersCount: 0, lenLoc: 12, files }],
      [() => client.checkFolder({ id: 'd1' }), { status: 'hashing' }],
      [() => sock.emit({ name: 'md5_process', id: 'd1', percent: '12.34%' }), { hashPercent: 12.34 }],
      [() => sock.emit({ name: 'md5_complete', id: 'd1', data: { id: 'd1', files: [{ ...files[0], md5: 'm1' }, { ...files[1], md5: 'm2' }], filesCount: 2, foldersCount: 0, lenLoc: 12 } }),
        { status: 'hashed', hashPercent: 100 }],
      [() => client.postFolder({ id: 'd1' }), { status: 'uploading' }],
      [() => sock.emit({ name: 'post_process', id: 'd1', percent: '50%', speed: '6bytes/s', time: '00:00:01', lenPost: '6bytes', lenSvr: 6, fileIndex: 1, fileCount: 2 }),
        { percent: 50, fileIndex: 1, fileCount: 2, lenSvr: 6 }],
      [() => sock.emit({ name: 'post_complete', id: 'd1', completes: 2, fileCount: 2 }), { status: 'complete', completes: 2, fileCount: 2, percent: 100 }],
    ];
    for (const [step, expected] of steps) {
      step();
      const rec = client.folders.get('d1');
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(rec[k], v, k);
    }
    assert.deepEqual(client.folders.get('d1').files.map((f) => f.md5), ['m1', 'm2']);
    assert.equal(client.files.size, 0, 'children stay inside their folder');
    assert.equal(sock.sent.find((f) => f.name === 'post_folder').pathLoc, '/d/photos');
  });

  test('folder errors: a named unreadable file, and a vanished folder without a code', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'open_folders', folders: [{ id: 'd1', pathLoc: '/d/p' }, { id: 'd2', pathLoc: '/d/q' }] });
    sock.emit({ name: 'post_error', id: 'd1', value: 6, msg: '', nameLoc: 'x.bin', pathLoc: '/d/p/x.bin', lenLoc: 3 });
    assert.deepEqual(client.folders.get('d1').error, {
      code: 6, text: ERROR_TEXTS[6], msg: '', file: { nameLoc: 'x.bin', pathLoc: '/d/p/x.bin', lenLoc: 3, pathRel: undefined },
    });
    assert.equal(client.folders.get('d1').pathLoc, '/d/p', 'the failed file does not replace the folder');
    sock.emit({ name: 'md5_error', id: 'd2' });
    assert.deepEqual(client.folders.get('d2').error, { code: 2, text: ERROR_TEXTS[2], msg: '' });
  });

  test('an event for an id never seen makes a record of the right kind', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'post_process', id: 'x1', percent: '1%', fileIndex: 0, fileCount: 3 });
    sock.emit({ name: 'post_process', id: 'x2', percent: '1%' });
    assert.ok(client.folders.has('x1'));
    assert.ok(client.files.has('x2'));
  });

  test('a stop without tip is taken as done; forget drops the record', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'open_files', files: [{ id: 'f1', pathLoc: '/a' }] });
    client.postFile({ id: 'f1' });
    client.stopFile({ id: 'f1', tip: false });
    assert.equal(client.files.get('f1').status, 'stopped');
    const removed = [];
    client.on('change', (c) => removed.push(c));
    client.forget('f1');
    assert.equal(client.files.has('f1'), false);
    assert.equal(removed[0].removed, true);
  });
});

describe('events', () => {
  test('known and unknown events reach their listeners and "*"; nothing else changes', async () => {
    const { client, sock } = await readyClient();
    const byName = [];
    const all = [];
    client.on('brand_new_event', (ev) => byName.push(ev));
    client.on('*', (ev) => all.push(ev.name));
    sock.emit({ name: 'brand_new_event', id: 'q', answer: 42 });
    sock.emit({ name: 'keep_alive', timePre: 'a', timeCur: 'b' });
    assert.deepEqual(byName, [{ name: 'brand_new_event', id: 'q', answer: 42 }]);
    assert.deepEqual(all, ['brand_new_event', 'keep_alive']);
    assert.equal(client.files.size + client.folders.size, 0);
    assert.ok(!EVENTS.includes('brand_new_event'));
  });

  test('frames that are not events are reported, not thrown', async () => {
    const { client, sock } = await readyClient();
    const bad = [];
    client.on('parse_error', (e) => bad.push(e.data));
    sock.emit('garbage');
    assert.deepEqual(bad, ['garbage']);
  });

  test('a failing listener does not keep the event from the others', async (t) => {
    const { client, sock } = await readyClient();
    const logged = t.mock.method(console, 'error', () => {});
    const got = [];
    client.on('post_complete', () => {
      throw new Error('listener bug');
    });
    client.on('post_complete', (ev) => got.push(ev.id));
    sock.emit({ name: 'post_complete', id: 'f9' });
    assert.deepEqual(got, ['f9']);
    assert.equal(client.files.get('f9').status, 'complete');
    assert.equal(logged.mock.callCount(), 1);
  });

  test('waitFor resolves with the matching event and off removes a listener', async () => {
    const { client, sock } = await readyClient();
    const waiting = client.waitFor('md5_complete', (ev) => ev.id === 'b');
    const seen = [];
    const off = client.on('md5_complete', (ev) => seen.push(ev.id));
    sock.emit({ name: 'md5_complete', id: 'a', md5: '1' });
    off();
    sock.emit({ name: 'md5_complete', id: 'b', md5: '2' });
    assert.equal((await waiting).md5, '2');
    assert.deepEqual(seen, ['a']);
  });
});

describe('connection', () => {
  test('connects to the configured port or URL', () => {
    newClient({ port: 9321 });
    assert.equal(FakeSocket.last().url, 'ws://127.0.0.1:9321');
    newClient({ url: 'ws://localhost:7000/x' });
    assert.equal(FakeSocket.last().url, 'ws://localhost:7000/x');
    newClient({});
    assert.equal(FakeSocket.last().url, 'ws://127.0.0.1:9100');
  });

  test('commands wait for load_complete and are sent after init, in order', async () => {
    const { client } = newClient();
    const sock = FakeSocket.last();
    client.addFile({ pathLoc: '/a' });
    client.addFolder({ pathLoc: '/b' });
    sock.open();
    await settle();
    assert.deepEqual(sock.names(), ['init']);
    sock.emit({ name: 'load_complete_edge' });
    assert.deepEqual(sock.names(), ['init']);
    sock.emit({ name: 'load_complete' });
    assert.deepEqual(sock.names(), ['init', 'add_file', 'add_folder']);
    assert.equal(client.state, 'ready');
  });

  test('a lost agent is retried with growing delays up to the maximum, and init is replayed', async () => {
    const { client, clock } = newClient({ reconnect: { initialDelay: 100, maxDelay: 1000, factor: 2 } });
    const states = [];
    client.on('connection', (e) => states.push(e.state));
    const delays = [];
    for (let i = 0; i < 6; i++) {
      FakeSocket.last().drop();
      assert.equal(client.state, 'retrying');
      const [delay] = clock.pending();
      delays.push(delay);
      const count = FakeSocket.instances.length;
      clock.advance(delay - 1);
      assert.equal(FakeSocket.instances.length, count, 'no attempt before the delay');
      clock.advance(1);
      assert.equal(FakeSocket.instances.length, count + 1);
    }
    assert.deepEqual(delays, [100, 200, 400, 800, 1000, 1000]);
    const sock = FakeSocket.last();
    sock.open();
    await settle();
    assert.deepEqual(sock.sent, [{ name: 'init', config: { UrlPost: 'http://127.0.0.1:1/upload' } }]);
    sock.emit({ name: 'load_complete' });
    assert.equal(client.attempt, 0);
    sock.drop();
    assert.deepEqual(clock.pending(), [100], 'back-off starts again after a ready session');
    assert.ok(states.includes('connecting') && states.includes('open') && states.includes('ready'));
  });

  test('running work is shown as interrupted when the agent is lost', async () => {
    const { client, sock } = await readyClient();
    sock.emit({ name: 'open_files', files: [{ id: 'f1', pathLoc: '/a' }, { id: 'f2', pathLoc: '/b' }] });
    client.postFile({ id: 'f1' });
    sock.emit({ name: 'post_process', id: 'f1', percent: '10%', speed: '1KB/s', time: '00:00:09' });
    sock.drop();
    assert.deepEqual(
      [client.files.get('f1').status, client.files.get('f1').interrupted, client.files.get('f1').percent, client.files.get('f1').speed],
      ['stopped', true, 10, ''],
    );
    assert.equal(client.files.get('f2').status, 'ready');
  });

  test('a silent agent counts as lost after the heartbeat timeout', async () => {
    const { client, clock, sock } = await readyClient({ heartbeatTimeout: 5000 });
    clock.advance(4000);
    sock.emit({ name: 'keep_alive' });
    clock.advance(4000);
    assert.equal(client.state, 'ready', 'any frame restarts the wait');
    clock.advance(1000);
    assert.equal(client.state, 'retrying');
    assert.equal(sock.closed, true);
  });

  test('close() ends the session without retrying; connect() starts again', async () => {
    const { client, clock, sock } = await readyClient();
    client.close();
    assert.equal(client.state, 'closed');
    assert.equal(sock.closed, true);
    assert.deepEqual(clock.pending(), []);
    sock.drop();
    assert.equal(client.state, 'closed');
    client.connect();
    assert.equal(FakeSocket.instances.length, 2);
  });

  test('without reconnect a lost connection stays closed', async () => {
    const { client, clock, sock } = await readyClient({ reconnect: false });
    sock.drop();
    assert.equal(client.state, 'closed');
    assert.deepEqual(clock.pending(), []);
  });
});

