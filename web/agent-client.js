// Page-side client of the upload agent: one WebSocket to the agent on 127.0.0.1, every command
// as a method, every event as a subscription, the state of each file and folder as plain
// objects, and uploads as jobs with numeric progress, retries and resume across reloads.
// No build step; runs in current browsers and in Node 18+ (with the ws package where the
// runtime has no WebSocket of its own).
import { ERROR_TEXTS, errorText } from './lib/error-texts.js';
import { Listeners } from './lib/listeners.js';
import { PreviousUploads } from './lib/previous-uploads.js';
import { DEFAULT_RETRY_DELAYS, UploadError, UploadJob } from './lib/upload-job.js';

export { ERROR_TEXTS, errorText };
export { DEFAULT_RETRY_DELAYS, UploadError, UploadJob };
export { MemoryStorage, PreviousUploads, STORAGE_KEY } from './lib/previous-uploads.js';
export { TRANSIENT_CODES, errorSource, isTransient, parseDuration, parseSize } from './lib/numbers.js';

export const DEFAULT_PORT = 9100;
// What the agent calls itself in its GET /status answer.
const AGENT_NAME = 'upload-agent';
// The agent's documented default; an agent started with UPLOAD_AGENT_PAGE_KEY needs the same value here.
export const DEFAULT_PAGE_KEY = 'N7QK2VX9RB4TMH6C';

// Commands the agent understands: the method that sends each, the arguments it must have and
// the ones it may have. Members beyond these are sent as they are.
export const COMMANDS = Object.freeze({
  init: { method: 'init', required: ['config'], optional: [] },
  open_files: { method: 'openFiles', required: [], optional: [] },
  open_folders: { method: 'openFolders', required: [], optional: [] },
  paste_files: { method: 'pasteFiles', required: [], optional: [] },
  add_file: { method: 'addFile', required: ['pathLoc'], optional: ['fields'] },
  add_folder: { method: 'addFolder', required: ['pathLoc'], optional: ['fields'] },
  check_file: { method: 'checkFile', required: ['id', 'pathLoc'], optional: [] },
  post_file: { method: 'postFile', required: ['id', 'pathLoc'], optional: ['lenSvr', 'fields'] },
  stop_file: { method: 'stopFile', required: ['id'], optional: ['tip'] },
  del_file: { method: 'delFile', required: ['id'], optional: [] },
  stop_queue: { method: 'stopQueue', required: [], optional: [] },
  scan_folder: { method: 'scanFolder', required: ['id'], optional: [] },
  check_folder: { method: 'checkFolder', required: ['id'], optional: [] },
  post_folder: { method: 'postFolder', required: ['id', 'pathLoc'], optional: ['fields'] },
  update_folder: { method: 'updateFolder', required: ['id', 'pathSvr'], optional: [] },
  update_childs: { method: 'updateChilds', required: ['id', 'files'], optional: [] },
  del_folder: { method: 'delFolder', required: ['id'], optional: [] },
});

// Events the client understands; any other event is still delivered to its listeners and '*'.
export const EVENTS = Object.freeze([
  'load_complete_edge', 'load_complete', 'keep_alive',
  'open_files', 'open_folders', 'add_file_error', 'add_folder_error',
  'md5_process', 'md5_complete', 'md5_error',
  'post_process', 'post_complete', 'post_error', 'post_stoped',
  'scan_process', 'scan_complete',
  'update_folder_complete', 'update_childs_complete',
]);

// Kinds of argument values; a wrong one is as useless to the agent as a missing one.
const ARG_CHECKS = {
  id: (v) => typeof v === 'string' && v !== '',
  pathLoc: (v) => typeof v === 'string' && v !== '',
  pathSvr: (v) => typeof v === 'string' && v !== '',
  config: (v) => isPlainObject(v),
  files: (v) => Array.isArray(v),
  fields: (v) => isPlainObject(v),
  tip: (v) => typeof v === 'boolean',
  lenSvr: (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0) || (typeof v === 'string' && /^\d+$/.test(v)),
};

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Builds the frame of one command, or throws a TypeError naming what is missing or wrong.
export function buildCommand(name, args = {}) {
  const def = COMMANDS[name];
  if (!def) throw new TypeError(`Unknown agent command "${name}".`);
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    throw new TypeError(`${name}: arguments must be given as an object, e.g. { id, pathLoc }.`);
  }
  for (const key of def.required) {
    if (args[key] === undefined || args[key] === null || args[key] === '') {
      throw new TypeError(`${name}: missing argument "${key}".`);
    }
  }
  for (const key of [...def.required, ...def.optional]) {
    if (args[key] === undefined) continue;
    const ok = ARG_CHECKS[key];
    if (ok && !ok(args[key])) throw new TypeError(`${name}: argument "${key}" has the wrong type (${describe(args[key])}).`);
  }
  const frame = { name };
  for (const [key, value] of Object.entries(args)) {
    if (key !== 'name' && value !== undefined) frame[key] = value;
  }
  return frame;
}

function describe(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

// One text frame from the agent as an event object, or null when it is not one.
export function parseEvent(text) {
  if (typeof text !== 'string' || text === '') return null;
  let v;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(v) || typeof v.name !== 'string' || v.name === '') return null;
  return v;
}

// "42%", "12.34%" or 42 as a number from 0 to 100; null when there is no number.
export function parsePercent(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? clamp(value, 0, 100) : null;
  if (typeof value !== 'string') return null;
  const n = parseFloat(value);
  return Number.isFinite(n) ? clamp(n, 0, 100) : null;
}

function clamp(n, lo, hi) {
  return Math.min(hi, Math.max(lo, n));
}

// Encrypts the session key for config.security.key the way the agent decrypts it: AES-128-CBC,
// key = IV = the page key's first 16 bytes (zero-filled), the text zero-padded to a multiple of
// 16 bytes, Base64 on one line. Web Crypto always appends a PKCS #7 block to a whole number of
// blocks; that last block is not part of the zero-padded ciphertext and is dropped.
export async function encryptKey(plain, pageKey = DEFAULT_PAGE_KEY, subtle = undefined) {
  if (typeof plain !== 'string') throw new TypeError('encryptKey: the session key must be a string.');
  if (typeof pageKey !== 'string' || pageKey === '') throw new TypeError('encryptKey: the page key must be a non-empty string.');
  if (subtle === undefined) subtle = await webCryptoSubtle();
  if (!subtle) throw new Error('encryptKey: Web Crypto is not available (a page must be served from https, localhost or 127.0.0.1).');
  const enc = new TextEncoder();
  const text = enc.encode(plain);
  if (text.length === 0) return '';
  const padded = new Uint8Array(Math.ceil(text.length / 16) * 16);
  padded.set(text);
  const keyBytes = new Uint8Array(16);
  keyBytes.set(enc.encode(pageKey).subarray(0, 16));
  const key = await subtle.importKey('raw', keyBytes, { name: 'AES-CBC' }, false, ['encrypt']);
  const out = new Uint8Array(await subtle.encrypt({ name: 'AES-CBC', iv: keyBytes }, key, padded));
  return toBase64(out.subarray(0, padded.length));
}

function toBase64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const RUNNING = new Set(['hashing', 'uploading', 'scanning']);
const FOLDER_EVENT_MEMBERS = ['fileIndex', 'fileCount', 'completes', 'filesCount', 'foldersCount', 'data'];

// The client. Options:
//   port          the agent's port (default 9100); url replaces ws://127.0.0.1:<port>
//   config        the "init" config (UrlPost, RangeSize, ...), sent after every (re)connect
//   sessionKey    plain session key: encrypted into config.security.key at init
//   pageKey       the agent's page key (default DEFAULT_PAGE_KEY)
//   reconnect     { initialDelay: 250, maxDelay: 5000, factor: 2 } in ms, or false
//   heartbeatTimeout  ms without any frame before a ready connection counts as lost
//                 (default: twice config.KeepAlive.time, or 30 s, plus 5 s)
//   autoConnect   connect at once (default true)
//   retryDelays   ms to wait before each new attempt of a failed upload job (DEFAULT_RETRY_DELAYS)
//   autoResume    upload jobs go on with a remembered id of the same path (default true)
//   storage       where remembered ids are kept (default the page's localStorage, else memory)
//   addTimeout    ms an upload job waits for the agent to add its path (default 10000)
//   statusCheck   ask the agent's GET /status why a connection failed (default true)
//   WebSocket, fetch, setTimeout, clearTimeout   replacements, for tests
export class AgentClient {
  constructor(options = {}) {
    this.options = { ...options };
    this.url = options.url || `ws://127.0.0.1:${options.port || DEFAULT_PORT}`;
    this.config = options.config ? { ...options.config } : {};
    this.state = 'idle';
    this.attempt = 0; // reconnect attempts since the last ready session
    this.retryDelay = 0;
    this.agentInfo = null; // the "load_complete" event of the current session
    this.files = new Map(); // id -> plain state object of a file
    this.folders = new Map(); // id -> plain state object of a folder
    this.queue = []; // frames waiting for a ready session
    this._listeners = new Listeners('a');
    this._ws = null;
    this._retryTimer = null;
    this._watchdog = null;
    this._encryptedKey = null;
    this._WebSocket = options.WebSocket || (typeof globalThis.WebSocket === 'function' ? globalThis.WebSocket : null);
    this._fetch = options.fetch || (typeof globalThis.fetch === 'function' ? (...a) => globalThis.fetch(...a) : null);
    this.agentStatus = 'unknown'; // 'connected', 'not-running', 'origin-refused' or 'unknown'
    this.retryDelays = options.retryDelays !== undefined ? [...options.retryDelays] : [...DEFAULT_RETRY_DELAYS];
    this.autoResume = options.autoResume !== false;
    this.addTimeout = options.addTimeout > 0 ? options.addTimeout : 10000;
    this.previous = new PreviousUploads(options.storage);
    this.jobs = new Set();
    this._claimed = new Set(); // ids of records an upload job took
    this._setTimeout = options.setTimeout || ((fn, ms) => globalThis.setTimeout(fn, ms));
    this._clearTimeout = options.clearTimeout || ((t) => globalThis.clearTimeout(t));
    this._reconnect = options.reconnect === false ? null : { initialDelay: 250, maxDelay: 5000, factor: 2, ...(options.reconnect || {}) };
    this._closedByUser = false;
    for (const [name, def] of Object.entries(COMMANDS)) {
      if (name === 'init') continue;
      this[def.method] = (args = {}) => this.send(name, args);
    }
    if (options.autoConnect !== false) this.connect();
  }

  // ---- subscriptions

  // fn(event) for a protocol event by name, '*' for every protocol event (known or not),
  // 'change' ({ kind, id, record, removed }), 'connection' ({ state, attempt, delay, reason })
  // and 'parse_error' ({ data }). Returns a function that removes the listener.
  on(name, fn) {
    return this._listeners.on(name, fn);
  }

  off(name, fn) {
    this._listeners.off(name, fn);
  }

  // Resolves with the next event of this name that passes filter (null or left out: any);
  // rejects after timeoutMs (0: never), or when the filter throws.
  waitFor(name, filter = null, timeoutMs = 0) {
    if (filter !== null && filter !== undefined && typeof filter !== 'function') {
      return Promise.reject(new TypeError('waitFor: the filter must be a function, null or left out.'));
    }
    const accepts = filter || (() => true);
    return new Promise((resolve, reject) => {
      let timer = null;
      const stop = this.on(name, (ev) => {
        let hit;
        try {
          hit = accepts(ev);
        } catch (err) {
          stop();
          if (timer !== null) this._clearTimeout(timer);
          reject(err);
          return;
        }
        if (!hit) return;
        stop();
        if (timer !== null) this._clearTimeout(timer);
        resolve(ev);
      });
      if (timeoutMs > 0) {
        timer = this._setTimeout(() => {
          stop();
          reject(new Error(`No "${name}" event within ${timeoutMs} ms.`));
        }, timeoutMs);
      }
    });
  }

  _emit(name, payload) {
    this._listeners.emit(name, payload);
  }

  // ---- connection

  connect() {
    if (this._ws || this.state === 'connecting') return;
    this._cancelRetry();
    this._closedByUser = false;
    this._setState('connecting');
    if (!this._WebSocket) {
      // Node before 22 has no WebSocket of its own: the ws package stands in when installed.
      loadNodeWebSocket().then((ctor) => {
        if (this.state !== 'connecting' || this._ws || this._closedByUser) return;
        if (!ctor) {
          this._reconnect = null;
          this._lost('This runtime has no WebSocket: install the ws package (npm install ws), or pass the WebSocket option.');
          return;
        }
        this._WebSocket = ctor;
        this._open();
      });
      return;
    }
    this._open();
  }

  _open() {
    let ws;
    try {
      ws = new this._WebSocket(this.url);
    } catch (err) {
      this._lost(String(err && err.message ? err.message : err));
      return;
    }
    this._ws = ws;
    let opened = false;
    ws.onopen = () => {
      if (ws !== this._ws) return;
      opened = true;
      this._setState('open');
      this._sendInit(ws);
    };
    ws.onmessage = (msg) => {
      if (ws !== this._ws) return;
      this._receive(msg.data);
    };
    ws.onerror = () => {
      // A close follows every error; losing the connection is handled there.
    };
    ws.onclose = (ev) => {
      if (ws !== this._ws) return;
      // A socket that never opened says nothing of why: the agent's status answer does.
      if (!opened) this.checkStatus().catch(() => {});
      this._lost(ev && ev.reason ? ev.reason : `closed (${ev && ev.code !== undefined ? ev.code : 'no code'})`);
    };
  }

  // Asks the agent's GET /status whether it runs and takes this page's origin. Resolves with
  // { status, info }: status 'connected' (the agent answered and allows this origin),
  // 'origin-refused' (it runs but refuses this page's origin) or 'not-running' (nothing, or
  // another program, answered); info is the agent's answer. Also sets client.agentStatus and
  // emits 'status'. 'unknown' is the state before anything is known.
  async checkStatus() {
    if (this.options.statusCheck === false || !this._fetch) return { status: this.agentStatus, info: null };
    let status = 'unknown';
    let info = null;
    const url = statusUrlOf(this.url);
    try {
      const res = await this._fetch(url, { cache: 'no-store' });
      try {
        info = await res.json();
      } catch {
        info = null;
      }
      const agent = info && typeof info === 'object' && info.agent === AGENT_NAME;
      if (agent && info.origin === 'refused') status = 'origin-refused';
      else if (agent && res.ok) status = 'connected';
      else status = 'not-running'; // another program holds the port
    } catch {
      // Nothing answers; in a browser also another user's agent (403 without CORS header).
      status = 'not-running';
    }
    this._setAgentStatus(status, info);
    return { status, info };
  }

  _setAgentStatus(status, info = null) {
    const changed = status !== this.agentStatus;
    this.agentStatus = status;
    if (changed) this._emit('status', { status, info });
  }

  // Ends the connection for good (no reconnect) until connect() is called again.
  close(reason = 'closed by the page') {
    this._closedByUser = true;
    this._cancelRetry();
    this._stopWatchdog();
    const ws = this._ws;
    this._ws = null;
    if (ws) {
      detach(ws);
      try {
        ws.close();
      } catch {
        // already closing
      }
    }
    this._interruptRunning();
    this._setState('closed', { reason });
  }

  // Drops the current connection and connects again at once, e.g. after setConfig().
  reconnect() {
    this.close();
    this.attempt = 0;
    this.connect();
  }

  // The config for the next "init"; the agent takes one init per connection, so a change
  // applies from the next (re)connect.
  setConfig(config) {
    this.config = { ...config };
  }

  get ready() {
    return this.state === 'ready';
  }

  _setState(state, extra = {}) {
    this.state = state;
    this._emit('connection', { state, attempt: this.attempt, delay: this.retryDelay, ...extra });
  }

  async _sendInit(ws) {
    let config;
    try {
      config = await this._initConfig();
    } catch (err) {
      if (ws === this._ws) this.close(err.message);
      return;
    }
    if (ws !== this._ws) return;
    this._write(buildCommand('init', { config }));
  }

  async _initConfig() {
    const config = { ...this.config };
    if (this.options.sessionKey !== undefined && this.options.sessionKey !== null) {
      if (!this._encryptedKey) this._encryptedKey = encryptKey(String(this.options.sessionKey), this.options.pageKey || DEFAULT_PAGE_KEY);
      config.security = { ...(config.security || {}), key: await this._encryptedKey };
    }
    return config;
  }

  _lost(reason) {
    const ws = this._ws;
    this._ws = null;
    this._stopWatchdog();
    if (ws) detach(ws);
    this.agentInfo = null;
    this._interruptRunning();
    if (this._closedByUser) return;
    if (!this._reconnect) {
      this._setState('closed', { reason });
      return;
    }
    const { initialDelay, maxDelay, factor } = this._reconnect;
    this.retryDelay = Math.min(maxDelay, initialDelay * Math.pow(factor, this.attempt));
    this.attempt += 1;
    this._setState('retrying', { reason });
    this._retryTimer = this._setTimeout(() => {
      this._retryTimer = null;
      this.connect();
    }, this.retryDelay);
  }

  _cancelRetry() {
    if (this._retryTimer !== null && this._retryTimer !== undefined) this._clearTimeout(this._retryTimer);
    this._retryTimer = null;
  }

  _heartbeatTimeout() {
    if (this.options.heartbeatTimeout > 0) return this.options.heartbeatTimeout;
    const ka = this.config.KeepAlive && Number(this.config.KeepAlive.time);
    return ((ka > 0 ? ka : 30) * 2 + 5) * 1000;
  }

  _armWatchdog() {
    this._stopWatchdog();
    if (this.state !== 'ready') return;
    this._watchdog = this._setTimeout(() => {
      this._watchdog = null;
      const ws = this._ws;
      if (!ws) return;
      // A silent agent (hung, or a connection the network dropped) may never deliver a close.
      detach(ws);
      try {
        ws.close();
      } catch {
        // nothing more to do with it
      }
      this._lost('no heartbeat from the agent');
    }, this._heartbeatTimeout());
  }

  _stopWatchdog() {
    if (this._watchdog !== null && this._watchdog !== undefined) this._clearTimeout(this._watchdog);
    this._watchdog = null;
  }

  // Running work dies with the agent's session: shown as stopped, so it can be resumed.
  _interruptRunning() {
    for (const [map, kind] of [[this.files, 'file'], [this.folders, 'folder']]) {
      for (const [id, rec] of map) {
        if (RUNNING.has(rec.status)) this._update(kind, id, { status: 'stopped', interrupted: true, speed: '', time: '' });
      }
    }
  }

  // ---- commands

  // Sends one command by its protocol name with its arguments as an object. A file or folder
  // the client knows lends its pathLoc when it is left out. Throws a TypeError for a missing or
  // wrong argument; nothing is sent then. Until the session is ready, frames wait in a queue.
  send(name, args = {}) {
    const filled = this._fill(name, args);
    const frame = buildCommand(name, filled);
    this._track(frame);
    if (this.state === 'ready') this._write(frame);
    else this.queue.push(frame);
    return frame;
  }

  // Sends "init" now; the client does this itself after every (re)connect.
  init({ config } = {}) {
    const frame = buildCommand('init', { config });
    this._write(frame);
    return frame;
  }

  // Removes a record from files/folders (the client's state only; nothing is sent).
  forget(id) {
    for (const [map, kind] of [[this.files, 'file'], [this.folders, 'folder']]) {
      const rec = map.get(id);
      if (rec) {
        map.delete(id);
        this._emit('change', { kind, id, record: rec, removed: true });
      }
    }
  }

  _fill(name, args) {
    if (!isPlainObject(args)) return args;
    if ((name === 'check_file' || name === 'post_file' || name === 'post_folder') && args.pathLoc === undefined && args.id) {
      const rec = this.files.get(args.id) || this.folders.get(args.id);
      if (rec && rec.pathLoc) return { ...args, pathLoc: rec.pathLoc };
    }
    return args;
  }

  _write(frame) {
    const ws = this._ws;
    if (!ws) {
      this.queue.push(frame);
      return;
    }
    ws.send(JSON.stringify(frame));
  }

  _flush() {
    const pending = this.queue;
    this.queue = [];
    for (const frame of pending) this._write(frame);
  }

  // What a command means for the state before the agent answers.
  _track(frame) {
    const { name, id } = frame;
    const fresh = { error: null, interrupted: false };
    switch (name) {
      case 'check_file':
        this._ensure('file', id, { pathLoc: frame.pathLoc });
        this._update('file', id, { ...fresh, status: 'hashing', hashPercent: 0 });
        break;
      case 'post_file':
        this._ensure('file', id, { pathLoc: frame.pathLoc });
        this._update('file', id, { ...fresh, status: 'uploading', speed: '', time: '' });
        break;
      case 'scan_folder':
        this._ensure('folder', id, {});
        this._update('folder', id, { ...fresh, status: 'scanning', scanCount: 0, scanSize: '' });
        break;
      case 'check_folder':
        this._ensure('folder', id, {});
        this._update('folder', id, { ...fresh, status: 'hashing', hashPercent: 0 });
        break;
      case 'post_folder':
        this._ensure('folder', id, { pathLoc: frame.pathLoc });
        this._update('folder', id, { ...fresh, status: 'uploading', speed: '', time: '' });
        break;
      case 'stop_file':
        // Without a tip the agent sends no final event: the stop is taken as done.
        if (frame.tip === false) {
          const kind = this.folders.has(id) ? 'folder' : this.files.has(id) ? 'file' : null;
          if (kind && RUNNING.has(this._get(kind, id).status)) this._update(kind, id, { status: 'stopped', speed: '', time: '' });
        }
        break;
      case 'update_folder':
        if (this.folders.has(id)) this._update('folder', id, { pathSvr: frame.pathSvr });
        break;
      default:
        break;
    }
  }

  // ---- uploads

  // Uploads one file by its local path; returns an UploadJob at once (see lib/upload-job.js).
  // options: fields (header lines of every block), retryDelays, resume (default autoResume),
  // id (of a record the agent already made for the path, e.g. from its dialog).
  uploadFile(path, options = {}) {
    return this._job('file', path, options);
  }

  // Uploads a folder by its local path: added, scanned and posted; the same options.
  uploadFolder(path, options = {}) {
    return this._job('folder', path, options);
  }

  _job(kind, path, options) {
    const job = new UploadJob(this, kind, path, options);
    this.jobs.add(job);
    job.done.then(() => this.jobs.delete(job), () => this.jobs.delete(job));
    return job;
  }

  // The remembered upload of this path ({ kind, path, size, mtime, id, savedAt }), or null;
  // kind, size and mtime narrow the search where given.
  findPrevious(path, fingerprint = {}) {
    return this.previous.find(path, fingerprint);
  }

  // Forgets the remembered uploads of an id or a path, or all of them when left out.
  forgetPrevious(idOrPath) {
    if (idOrPath === undefined) this.previous.clear();
    else this.previous.forget(idOrPath);
  }

  // ---- events

  _receive(data) {
    const ev = parseEvent(typeof data === 'string' ? data : String(data));
    if (!ev) {
      this._emit('parse_error', { data });
      return;
    }
    if (this.state === 'ready') this._armWatchdog();
    this._apply(ev);
    this._emit(ev.name, ev);
    this._emit('*', ev);
  }

  // Applies one event to the state (exposed for tests and for pages that replay events).
  _apply(ev) {
    switch (ev.name) {
      case 'load_complete':
        this.agentInfo = ev;
        this.attempt = 0;
        this.retryDelay = 0;
        this._setAgentStatus('connected');
        this._setState('ready');
        this._armWatchdog();
        this._flush();
        return;
      case 'open_files':
        for (const f of Array.isArray(ev.files) ? ev.files : []) {
          if (!f || !f.id) continue;
          this._put('file', f.id, {
            ...f, kind: 'file', status: 'ready', error: null, interrupted: false,
            hashPercent: null, percent: parsePercent(f.lenLoc > 0 ? (Number(f.lenSvr) / Number(f.lenLoc)) * 100 : 0) || 0,
            speed: '', time: '', lenPost: '',
          });
        }
        return;
      case 'open_folders':
        for (const f of Array.isArray(ev.folders) ? ev.folders : []) {
          if (!f || !f.id) continue;
          this._put('folder', f.id, {
            ...f, kind: 'folder', status: 'ready', error: null, interrupted: false,
            hashPercent: null, percent: 0, speed: '', time: '', lenPost: '',
            files: [], folders: [], filesCount: null, foldersCount: null,
          });
        }
        return;
      default:
        break;
    }
    if (typeof ev.id !== 'string' || ev.id === '') return;
    const kind = this._kindOf(ev);
    const id = ev.id;
    switch (ev.name) {
      case 'md5_process':
        this._ensure(kind, id, {});
        this._update(kind, id, { status: 'hashing', hashPercent: parsePercent(ev.percent) });
        break;
      case 'md5_complete':
        this._ensure(kind, id, {});
        if (kind === 'folder' && isPlainObject(ev.data)) {
          this._update(kind, id, { ...folderTotals(ev.data), status: 'hashed', hashPercent: 100 });
        } else {
          this._update(kind, id, { status: 'hashed', hashPercent: 100, md5: ev.md5 });
        }
        break;
      case 'md5_error': {
        // A folder's hash run fails only when the folder is gone, and says so without a code.
        const code = ev.value !== undefined ? Number(ev.value) : 2;
        this._ensure(kind, id, {});
        this._update(kind, id, { status: 'error', error: { code, text: errorText(code), msg: '' } });
        break;
      }
      case 'post_process': {
        this._ensure(kind, id, {});
        const patch = {
          status: 'uploading', percent: parsePercent(ev.percent), percentText: ev.percent,
          speed: ev.speed, time: ev.time, lenPost: ev.lenPost,
        };
        if (ev.lenSvr !== undefined) patch.lenSvr = Number(ev.lenSvr);
        if (ev.fileIndex !== undefined) patch.fileIndex = Number(ev.fileIndex);
        if (ev.fileCount !== undefined) patch.fileCount = Number(ev.fileCount);
        this._update(kind, id, patch);
        break;
      }
      case 'post_complete': {
        this._ensure(kind, id, {});
        const rec = this._get(kind, id);
        const patch = { status: 'complete', percent: 100, percentText: '100%', speed: '', time: '00:00:00', error: null };
        if (rec.lenLoc !== undefined) patch.lenSvr = Number(rec.lenLoc);
        if (ev.completes !== undefined) patch.completes = Number(ev.completes);
        if (ev.fileCount !== undefined) patch.fileCount = Number(ev.fileCount);
        this._update(kind, id, patch);
        break;
      }
      case 'post_error': {
        const code = Number(ev.value);
        const error = { code, text: errorText(code), msg: typeof ev.msg === 'string' ? ev.msg : '' };
        // A folder's error may name the file it is about with that file's members.
        if (kind === 'folder' && (ev.pathLoc !== undefined || ev.nameLoc !== undefined)) {
          error.file = { nameLoc: ev.nameLoc, pathLoc: ev.pathLoc, lenLoc: ev.lenLoc, pathRel: ev.pathRel };
        }
        this._ensure(kind, id, {});
        this._update(kind, id, { status: 'error', error, speed: '', time: '' });
        break;
      }
      case 'post_stoped':
        this._ensure(kind, id, {});
        this._update(kind, id, { status: 'stopped', speed: '', time: '' });
        break;
      case 'scan_process':
        this._ensure('folder', id, {});
        this._update('folder', id, { status: 'scanning', scanCount: Number(ev.count), scanSize: ev.size });
        break;
      case 'scan_complete':
        this._ensure('folder', id, {});
        this._update('folder', id, { ...folderTotals(ev), status: 'scanned' });
        break;
      default:
        break;
    }
  }

  _kindOf(ev) {
    if (this.folders.has(ev.id)) return 'folder';
    if (this.files.has(ev.id)) return 'file';
    if (ev.name === 'scan_process' || ev.name === 'scan_complete') return 'folder';
    return FOLDER_EVENT_MEMBERS.some((m) => ev[m] !== undefined) ? 'folder' : 'file';
  }

  _map(kind) {
    return kind === 'folder' ? this.folders : this.files;
  }

  _get(kind, id) {
    return this._map(kind).get(id);
  }

  _ensure(kind, id, init) {
    if (this._map(kind).has(id)) return;
    const base = { id, kind, status: 'ready', error: null, interrupted: false, hashPercent: null, percent: 0, speed: '', time: '', lenPost: '' };
    if (kind === 'folder') Object.assign(base, { files: [], folders: [], filesCount: null, foldersCount: null });
    const rec = { ...base, ...stripUndefined(init) };
    if (rec.pathLoc && !rec.nameLoc) rec.nameLoc = rec.pathLoc.split('/').filter(Boolean).pop() || rec.pathLoc;
    this._put(kind, id, rec);
  }

  _put(kind, id, rec) {
    this._map(kind).set(id, rec);
    this._emit('change', { kind, id, record: rec, removed: false });
  }

  // Records are replaced, never changed in place, so a page can compare old and new.
  _update(kind, id, patch) {
    const old = this._map(kind).get(id);
    if (!old) return;
    this._put(kind, id, { ...old, ...stripUndefined(patch) });
  }
}

function folderTotals(v) {
  const out = {};
  for (const key of ['nameLoc', 'pathLoc', 'lenLoc', 'sizeLoc', 'perSvr']) if (v[key] !== undefined) out[key] = v[key];
  if (v.filesCount !== undefined) out.filesCount = Number(v.filesCount);
  if (v.foldersCount !== undefined) out.foldersCount = Number(v.foldersCount);
  if (Array.isArray(v.files)) out.files = v.files;
  else if (v.filesCount !== undefined) out.files = [];
  if (Array.isArray(v.folders)) out.folders = v.folders;
  return out;
}

function stripUndefined(o) {
  const out = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined) out[k] = v;
  return out;
}

function detach(ws) {
  ws.onopen = null;
  ws.onmessage = null;
  ws.onerror = null;
  ws.onclose = null;
}

function statusUrlOf(wsUrl) {
  const u = new URL(wsUrl);
  u.protocol = u.protocol === 'wss:' ? 'https:' : 'http:';
  u.pathname = '/status';
  u.search = '';
  u.hash = '';
  return u.toString();
}

let nodeWebSocket = null;
// The ws package's WebSocket, or null when it is not installed. The name is kept in a variable
// so that bundlers for browsers, which have their own WebSocket, do not try to include it.
function loadNodeWebSocket() {
  if (!nodeWebSocket) {
    const name = 'ws';
    nodeWebSocket = import(name).then((m) => m.WebSocket || (m.default && m.default.WebSocket) || m.default || null, () => null);
  }
  return nodeWebSocket;
}

// Web Crypto: the runtime's global one (browsers, Node 20+), else node:crypto's (Node 18).
async function webCryptoSubtle() {
  if (globalThis.crypto && globalThis.crypto.subtle) return globalThis.crypto.subtle;
  if (typeof process === 'undefined' || !process.versions || !process.versions.node) return null;
  try {
    const name = 'node:crypto';
    const m = await import(name);
    return m.webcrypto ? m.webcrypto.subtle : null;
  } catch {
    return null;
  }
}
