// What the browser tests run against: the real agent, the reference upload server, a static
// server for web/ and Debian's Chromium, all on loopback and under one temporary folder.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createReadStream, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function buildDir() {
  const dir = process.env.UPLOAD_AGENT_BUILD_DIR;
  if (!dir) throw new Error('UPLOAD_AGENT_BUILD_DIR is not set: run these tests through ctest, or set it to a build folder.');
  return dir;
}

export async function waitUntil(cond, what, timeoutMs = 10000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: '127.0.0.1' });
    sock.once('connect', () => {
      sock.destroy();
      resolve(true);
    });
    sock.once('error', () => resolve(false));
  });
}

export async function tempRoot(prefix) {
  return mkdtemp(path.join(os.tmpdir(), prefix));
}

const children = new Set();
// Children must not outlive a test run that ends early.
process.on('exit', () => {
  for (const child of children) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
});

function startChild(program, args, { env = {}, logPath }) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  child.output = '';
  const keep = (chunk) => {
    child.output += chunk.toString();
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    children.delete(child);
    resolve({ code, signal });
  }));
  child.logPath = logPath;
  return child;
}

async function stopChild(child, graceMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await child.exited;
  clearTimeout(timer);
}

// A killed agent cannot detach its single-instance segment; drop it, as a restart would.
function removeSharedMemoryOf(pid) {
  let table = '';
  try {
    table = readFileSync('/proc/sysvipc/shm', 'utf8');
  } catch {
    return;
  }
  for (const line of table.split('\n').slice(1)) {
    const cols = line.trim().split(/\s+/);
    if (cols.length > 4 && Number(cols[4]) === pid) {
      try {
        execFileSync('ipcrm', ['-m', cols[1]], { stdio: 'ignore' });
      } catch {
        // removed meanwhile
      }
    }
  }
}

export class Agent {
  constructor(root, env = {}) {
    this.tmp = path.join(root, 'agent-tmp');
    mkdirSync(this.tmp, { recursive: true, mode: 0o700 });
    this.env = { QT_QPA_PLATFORM: 'offscreen', TMPDIR: this.tmp, XDG_RUNTIME_DIR: this.tmp, ...env };
    this.bin = path.join(buildDir(), 'src', 'upload-agent');
    this.port = 0;
    this.child = null;
    this.log = '';
  }

  async start(port) {
    if (!existsSync(this.bin)) throw new Error(`no agent at ${this.bin}: build the upload-agent target first`);
    this.port = port || this.port || (await freePort());
    this.child = startChild(this.bin, [`port=${this.port}`], { env: this.env });
    await waitUntil(async () => {
      if (this.child.exitCode !== null) throw new Error(`the agent ended at start:\n${this.child.output}`);
      return portOpen(this.port);
    }, `the agent on port ${this.port}`, 15000);
  }

  async kill() {
    const child = this.child;
    this.log += child.output;
    child.kill('SIGKILL');
    await child.exited;
    removeSharedMemoryOf(child.pid);
  }

  async stop() {
    if (!this.child) return;
    await stopChild(this.child);
    this.log += this.child.output;
    this.child = null;
  }

  output() {
    return this.log + (this.child ? this.child.output : '');
  }
}

export class UploadServer {
  constructor(root, key) {
    this.store = path.join(root, 'store');
    this.key = key;
    this.bin = path.join(buildDir(), 'tools', 'upload-server', 'upload-server');
  }

  // On a port picked by the system, or on the given one (a restart keeps its address).
  async start(port = 0) {
    if (!existsSync(this.bin)) throw new Error(`no upload server at ${this.bin}: build the upload-server target first`);
    const args = ['--port', String(port), '--store', this.store, '--quiet'];
    if (this.key) args.push('--key', this.key);
    this.child = startChild(this.bin, args, {});
    const line = await waitUntil(() => {
      if (this.child.exitCode !== null) throw new Error(`the upload server ended at start:\n${this.child.output}`);
      return /listening on 127\.0\.0\.1:(\d+)/.exec(this.child.output);
    }, 'the upload server', 10000);
    this.port = Number(line[1]);
    this.base = `http://127.0.0.1:${this.port}`;
    this.uploadUrl = `${this.base}/upload`;
  }

  async control(body) {
    const res = await fetch(`${this.base}/_control`, { method: 'POST', body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`/_control answered ${res.status}: ${await res.text()}`);
    return res.json();
  }

  async report() {
    return (await fetch(`${this.base}/_report`)).json();
  }

  async resetReport() {
    await fetch(`${this.base}/_report`, { method: 'DELETE' });
  }

  stored(id) {
    const p = path.join(this.store, `${id}.bin`);
    return existsSync(p) ? readFileSync(p) : null;
  }

  storedSize(id) {
    const p = path.join(this.store, `${id}.bin`);
    return existsSync(p) ? statSync(p).size : -1;
  }

  async stop() {
    await stopChild(this.child);
  }

  output() {
    return this.child ? this.child.output : '';
  }
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png' };

// Serves web/ read-only on 127.0.0.1 (or another loopback address), as scripts/demo.sh does
// with Python.
// A site with installed packages serves its node_modules too ({ modules: true }).
export async function startStaticServer(root = WEB_ROOT, host = '127.0.0.1', { modules = false } = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root + path.sep) || (!modules && file.includes(`${path.sep}node_modules${path.sep}`)) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  server.base = `http://${host}:${server.address().port}`;
  return server;
}

// Keeps the screenshots and logs of failed tests (in <root>/failures) and removes the rest.
export async function cleanUp(root, failures, logs) {
  if (!failures.length) {
    await rm(root, { recursive: true, force: true });
    return;
  }
  const keep = path.join(root, 'failures');
  mkdirSync(keep, { recursive: true });
  for (const [name, text] of Object.entries(logs)) await writeFile(path.join(keep, name), text);
  for (const entry of await readdir(root)) {
    if (entry !== 'failures') await rm(path.join(root, entry), { recursive: true, force: true });
  }
  console.log(`screenshots and logs of the failed tests: ${keep}`);
}
