// The promise API: upload jobs against a fake agent, their retries, and the ids remembered
// across reloads.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  AgentClient, DEFAULT_RETRY_DELAYS, ERROR_TEXTS, MemoryStorage, STORAGE_KEY, UploadError,
  errorSource, isTransient, parseDuration, parseSize,
} from '../../agent-client.js';
import { FakeAgent, FakeClock, settle } from './fakes.js';

async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) await settle();
}

function setup({ agent = new FakeAgent(), storage = new MemoryStorage(), ...options } = {}) {
  const clock = new FakeClock();
  const client = new AgentClient({
    WebSocket: agent.Socket,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    fetch: async () => {
      throw new Error('no agent');
    },
    storage,
    config: { UrlPost: 'http://127.0.0.1:1/upload' },
    ...options,
  });
  return { client, clock, agent, storage };
}

// Settles the job's promise into { result } or { error } without waiting on the real clock.
function outcome(job) {
  const box = {};
  job.done.then((result) => {
    box.result = result;
  }, (error) => {
    box.error = error;
  });
  return box;
}

describe('numbers from the agent\'s texts', () => {
  const sizes = [['0byte', 0], ['512bytes', 512], ['1.50KB', 1536], ['6.67MB/s', Math.round(6.67 * 1048576)], ['2.00GB', 2 * 1024 ** 3], ['', null], ['fast', null], ['3 parsecs', null]];
  for (const [text, n] of sizes) test(`size ${JSON.stringify(text)}`, () => assert.equal(parseSize(text), n));
  const durations = [['00:00:00', 0], ['00:02:05', 125], ['101:00:01', 363601], ['2 min', null]];
  for (const [text, n] of durations) test(`duration ${JSON.stringify(text)}`, () => assert.equal(parseDuration(text), n));

  test('who a failure comes from, and whether another attempt can help', () => {
    const rows = [
      [12, '', 'network', true], [1, '', 'network', true], [0, 'Empty reply from server', 'network', true],
      [0, 'Operation too slow. Less than 1 bytes/sec transferred the last 5 seconds', 'network', true],
      [0, 'offset mismatch', 'server', true], [0, '', 'server', true], [11, '', 'server', true],
      [14, '', 'server', false], [2, '', 'agent', false], [4, '', 'agent', false], [9, '', 'agent', false], [16, '', 'agent', false],
    ];
    for (const [code, msg, source, transient] of rows) {
      assert.equal(errorSource(code, msg), source, `${code} ${msg}`);
      assert.equal(isTransient(code), transient, `${code}`);
    }
  });
});

describe('upload jobs', () => {
  test('a file: numeric progress, then done resolves', async () => {
    const { client, agent } = setup({ agent: new FakeAgent({ files: { '/d/a.bin': 4096 } }) });
    const job = client.uploadFile('/d/a.bin', { fields: { user: 'u1' } });
    const progress = [];
    const states = [];
    job.on('progress', (p) => progress.push(p));
    job.on('state', ({ state }) => states.push(state));
    const result = await job.done;
    assert.deepEqual(result, { id: 'id1', kind: 'file', path: '/d/a.bin', resumed: false, attempts: 1, bytesTotal: 4096, filesDone: null, filesTotal: null });
    assert.deepEqual(progress[0], { bytesDone: 2048, bytesTotal: 4096, bytesPerSecond: 1024, secondsLeft: 2, percent: 50, filesDone: null, filesTotal: null, filesStarted: null });
    assert.deepEqual(progress.at(-1), { bytesDone: 4096, bytesTotal: 4096, bytesPerSecond: 1024, secondsLeft: 0, percent: 100, filesDone: null, filesTotal: null, filesStarted: null });
    assert.deepEqual(states, ['adding', 'uploading', 'complete']);
    assert.deepEqual(agent.posts, [{ name: 'post_file', id: 'id1', pathLoc: '/d/a.bin', fields: { user: 'u1' } }]);
    assert.equal(client.files.get('id1').status, 'complete', 'the raw state follows as before');
  });

  test('a folder: scanned, posted, and files done of total', async () => {
    const { client, agent } = setup({ agent: new FakeAgent({ folders: { '/d/photos': { lenLoc: 1000, filesCount: 2 } } }) });
    const job = client.uploadFolder('/d/photos');
    const progress = [];
    job.on('progress', (p) => progress.push(p));
    const result = await job.done;
    assert.equal(result.filesDone, 2);
    assert.equal(result.filesTotal, 2);
    assert.deepEqual(progress[0], { bytesDone: 500, bytesTotal: 1000, bytesPerSecond: 1024, secondsLeft: 1, percent: 50, filesDone: 0, filesTotal: 2, filesStarted: 1 });
    assert.deepEqual(progress.at(-1), { bytesDone: 1000, bytesTotal: 1000, bytesPerSecond: 1024, secondsLeft: 0, percent: 100, filesDone: 2, filesTotal: 2, filesStarted: 2 });
    assert.deepEqual(agent.socket.names().filter((n) => n !== 'init'), ['add_folder', 'scan_folder', 'post_folder']);
  });

  test('transient failures are retried after the default growing delays, with the same id', async () => {
    const agent = new FakeAgent({
      files: { '/d/a.bin': 100 },
      outcomes: [{ fail: 12 }, { fail: 0, msg: 'Empty reply from server' }, { fail: 11 }, { fail: 1 }, 'complete'],
    });
    const { client, clock } = setup({ agent });
    const job = client.uploadFile('/d/a.bin');
    const attempts = [];
    job.on('attempt', (a) => attempts.push(a));
    const box = outcome(job);
    await flush();
    assert.equal(agent.posts.length, 2, 'the first retry waits 0 ms');
    for (const [delay, postsAfter] of [[1000, 3], [3000, 4], [5000, 5]]) {
      clock.advance(delay - 1);
      await flush();
      assert.equal(agent.posts.length, postsAfter - 1, `nothing before ${delay} ms`);
      clock.advance(1);
      await flush();
      assert.equal(agent.posts.length, postsAfter);
    }
    assert.ok(box.result, 'done resolved');
    assert.equal(box.result.attempts, 5);
    assert.deepEqual(attempts.map((a) => [a.attempt, a.delay, a.error.code, a.error.source]),
      [[2, 0, 12, 'network'], [3, 1000, 0, 'network'], [4, 3000, 11, 'server'], [5, 5000, 1, 'network']]);
    assert.ok(attempts.every((a) => a.error instanceof UploadError));
    assert.deepEqual(new Set(agent.posts.map((p) => p.id)), new Set(['id1']), 'each attempt resumes the same upload');
    assert.deepEqual(DEFAULT_RETRY_DELAYS, [0, 1000, 3000, 5000, 10000]);
  });

  test('when the delays are used up, done rejects with the last error', async () => {
    const agent = new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: [{ fail: 12 }, { fail: 12 }, { fail: 0, msg: 'offset mismatch' }] });
    const { client, clock } = setup({ agent, retryDelays: [0, 100] });
    const box = outcome(client.uploadFile('/d/a.bin'));
    await flush();
    clock.advance(100);
    await flush();
    assert.equal(agent.posts.length, 3);
    const err = box.error;
    assert.ok(err instanceof UploadError);
    assert.equal(err.code, 0);
    assert.equal(err.source, 'server');
    assert.equal(err.attempts, 3);
    assert.equal(err.msg, 'offset mismatch');
    assert.equal(err.message, `${ERROR_TEXTS[0]} The upload server said: offset mismatch`);
  });

  const permanent = [[2, ERROR_TEXTS[2]], [4, ERROR_TEXTS[4]], [9, ERROR_TEXTS[9]], [14, ERROR_TEXTS[14]]];
  for (const [code, text] of permanent) {
    test(`a permanent failure (${code}) is not retried`, async () => {
      const agent = new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: [{ fail: code }] });
      const { client } = setup({ agent });
      const job = client.uploadFile('/d/a.bin');
      const attempts = [];
      job.on('attempt', (a) => attempts.push(a));
      await assert.rejects(job.done, (err) => err instanceof UploadError && err.code === code && err.message === text && !err.transient);
      assert.equal(agent.posts.length, 1);
      assert.deepEqual(attempts, []);
      assert.equal(job.state, 'failed');
    });
  }

  test('a path the agent cannot add: add_file_error, or no answer at all', async () => {
    const { client } = setup({ agent: new FakeAgent({ addFileError: true }) });
    await assert.rejects(client.uploadFile('/nope').done, (err) => err.code === 2 && err.source === 'agent' && /\/nope/.test(err.message));
    const { client: silent, clock } = setup({ agent: new FakeAgent(), addTimeout: 5000 });
    const box = outcome(silent.uploadFile('/gone'));
    await flush();
    clock.advance(5000);
    await flush();
    assert.equal(box.error.code, 2);
    assert.match(box.error.message, /added nothing for \/gone/);
    await assert.rejects(client.uploadFolder('/nofolder').done, (err) => err.code === 2 && /no folder at \/nofolder/.test(err.message));
  });

  test('stop() sends stop_file and done rejects with "stopped"; the id stays remembered', async () => {
    const agent = new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: ['hang'] });
    const { client } = setup({ agent });
    const job = client.uploadFile('/d/a.bin');
    await flush();
    assert.equal(job.state, 'uploading');
    job.stop();
    await assert.rejects(job.done, (err) => err.code === 'stopped');
    assert.equal(agent.socket.sent.at(-1).name, 'stop_file');
    assert.equal(client.findPrevious('/d/a.bin').id, job.id);
  });

  test('a lost agent is an attempt too: the upload is posted again once the session is back', async () => {
    const agent = new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: ['hang', 'complete'] });
    const { client, clock } = setup({ agent, reconnect: { initialDelay: 50, maxDelay: 50 } });
    const job = client.uploadFile('/d/a.bin');
    const attempts = [];
    job.on('attempt', (a) => attempts.push(a.error.code));
    await flush();
    agent.socket.drop();
    await flush();
    clock.advance(50);
    await flush();
    const result = await job.done;
    assert.equal(result.attempts, 2);
    assert.deepEqual(attempts, ['disconnected']);
    assert.deepEqual(agent.posts.map((p) => p.id), ['id1', 'id1']);
  });
});

describe('ids remembered across reloads', () => {
  test('a reloaded page goes on with the id of the same path and size', async () => {
    const storage = new MemoryStorage();
    const first = setup({ storage, agent: new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: ['hang'] }) });
    const job = first.client.uploadFile('/d/a.bin');
    await flush();
    const stored = JSON.parse(storage.getItem(STORAGE_KEY));
    assert.equal(stored.length, 1);
    assert.deepEqual({ ...stored[0], savedAt: 0 }, { kind: 'file', path: '/d/a.bin', size: 100, mtime: null, id: 'id1', savedAt: 0, total: 100 });
    first.agent.socket.emit({ name: 'post_process', id: 'id1', percent: '40%', speed: '0byte/s', time: '00:00:00', lenPost: '', lenSvr: 40 });
    assert.equal(JSON.parse(storage.getItem(STORAGE_KEY))[0].done, 40, 'what the server holds is kept too');
    first.client.close();
    await assert.rejects(job.done);

    // The "reload": a new client on the same storage and a new agent session.
    const agent = new FakeAgent({ files: { '/d/a.bin': 100 } });
    agent.seq = 10;
    const second = setup({ storage, agent });
    assert.equal(second.client.findPrevious('/d/a.bin').id, 'id1');
    const again = second.client.uploadFile('/d/a.bin');
    const result = await again.done;
    assert.equal(result.resumed, true);
    assert.equal(result.id, 'id1');
    assert.deepEqual(agent.posts, [{ name: 'post_file', id: 'id1', pathLoc: '/d/a.bin', lenSvr: 40 }],
      'the agent may not have saved its point yet: the page says where it was');
    assert.equal(second.client.files.has('id11'), false, 'the fresh id the agent made is dropped');
    assert.equal(second.client.findPrevious('/d/a.bin'), null, 'a complete upload is forgotten');
    assert.equal(storage.getItem(STORAGE_KEY), null);
  });

  test('a file of another size, resume: false, and forgetPrevious start afresh', async () => {
    const rows = [
      ['size changed', { size: 99 }, {}],
      ['resume off', { size: 100 }, { resume: false }],
      ['forgotten', { size: 100, forget: true }, {}],
    ];
    for (const [what, { size, forget }, options] of rows) {
      const storage = new MemoryStorage();
      const { client, agent } = setup({ storage, agent: new FakeAgent({ files: { '/d/a.bin': 100 } }) });
      client.previous.remember({ kind: 'file', path: '/d/a.bin', size, id: 'old' });
      if (forget) client.forgetPrevious('/d/a.bin');
      const result = await client.uploadFile('/d/a.bin', options).done;
      assert.equal(result.resumed, false, what);
      assert.deepEqual(agent.posts.map((p) => p.id), ['id1'], what);
    }
  });

  test('autoResume: false leaves remembered ids to the page', async () => {
    const storage = new MemoryStorage();
    const { client, agent } = setup({ storage, autoResume: false, agent: new FakeAgent({ files: { '/d/a.bin': 100 } }) });
    client.previous.remember({ kind: 'file', path: '/d/a.bin', size: 100, id: 'old' });
    await client.uploadFile('/d/a.bin').done;
    assert.deepEqual(agent.posts.map((p) => p.id), ['id1']);
  });

  test('a remembered folder whose database is gone is scanned and sent afresh', async () => {
    const storage = new MemoryStorage();
    const agent = new FakeAgent({ folders: { '/d/p': { lenLoc: 10, filesCount: 2 } }, outcomes: [{ fail: 2 }, 'complete'] });
    const { client } = setup({ storage, agent });
    client.previous.remember({ kind: 'folder', path: '/d/p', id: 'gone', total: 10, files: 2 });
    const result = await client.uploadFolder('/d/p').done;
    assert.equal(result.resumed, false);
    assert.deepEqual(agent.posts.map((p) => p.id), ['gone', 'id2']);
    assert.deepEqual(agent.socket.names().filter((n) => n !== 'init'), ['add_folder', 'post_folder', 'add_folder', 'scan_folder', 'post_folder']);
    assert.equal(client.findPrevious('/d/p'), null);
  });

  test('a storage that throws costs only the memory', async () => {
    const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); }, removeItem() { throw new Error('denied'); } };
    const { client } = setup({ storage: broken, agent: new FakeAgent({ files: { '/d/a.bin': 1 } }) });
    assert.equal(client.findPrevious('/d/a.bin'), null);
    await client.uploadFile('/d/a.bin').done;
    client.forgetPrevious();
  });
});

test('a record the agent already made is uploaded without adding its path again', async () => {
  const agent = new FakeAgent({ files: { '/d/a.bin': 100 } });
  const { client } = setup({ agent });
  await client.waitFor('connection', (e) => e.state === 'ready');
  agent.socket.emit({ name: 'open_files', files: [{ id: 'fromDialog', pathLoc: '/d/a.bin', lenLoc: 100 }] });
  const result = await client.uploadFile('/d/a.bin', { id: 'fromDialog' }).done;
  assert.equal(result.id, 'fromDialog');
  assert.equal(result.bytesTotal, 100);
  assert.deepEqual(agent.socket.names().filter((n) => n !== 'init'), ['post_file']);
});

test('close() ends a running job at once with "closed"', async () => {
  const agent = new FakeAgent({ files: { '/d/a.bin': 100 }, outcomes: ['hang'] });
  const { client } = setup({ agent });
  const job = client.uploadFile('/d/a.bin');
  await flush();
  client.close();
  await assert.rejects(job.done, (err) => err.code === 'closed' && err.source === 'client');
  assert.equal(client.findPrevious('/d/a.bin').id, 'id1', 'the upload can go on later');
});

test('two jobs of one path take one record each', async () => {
  const agent = new FakeAgent({ files: { '/d/a.bin': 100 } });
  const { client } = setup({ agent, autoResume: false });
  const [a, b] = await Promise.all([client.uploadFile('/d/a.bin').done, client.uploadFile('/d/a.bin').done]);
  assert.notEqual(a.id, b.id);
});

test('files done of a folder: "fileIndex" counts files handed to workers, so it is less the workers', async () => {
  const { client, agent } = setup({ config: { UrlPost: 'u', FolderThread: 2 }, agent: new FakeAgent({ folders: { '/d/p': { lenLoc: 1000, filesCount: 6 } }, outcomes: ['hang'] }) });
  const job = client.uploadFolder('/d/p');
  await flush();
  const rows = [
    // fileIndex, lenSvr, completes (a future agent's), expected filesDone
    [2, 100, undefined, 0],
    [4, 400, undefined, 2],
    [6, 800, undefined, 4],
    [5, 800, undefined, 4], // never goes back
    [6, 900, 5, 5],
    [6, 1000, undefined, 6], // every byte stored: every file done
  ];
  for (const [fileIndex, lenSvr, completes, done] of rows) {
    agent.socket.emit({ name: 'post_process', id: job.id, percent: '', speed: '1KB', time: '', lenPost: '', lenSvr, fileIndex, fileCount: 6, completes });
    assert.equal(job.progress.filesDone, done, `fileIndex ${fileIndex}, lenSvr ${lenSvr}`);
    assert.equal(job.progress.filesStarted, fileIndex);
  }
  job.stop();
  await assert.rejects(job.done);
});
