// One upload of a file or a folder driven to its end: add the path, resume an earlier upload of
// it when one is remembered, scan (folders), post, retry transient failures after growing
// delays, and report numeric progress. `done` settles once: resolved on completion, rejected
// with an UploadError otherwise.
import { ERROR_TEXTS, errorText } from './error-texts.js';
import { Listeners } from './listeners.js';
import { errorSource, isTransient, parseSize } from './numbers.js';

export const DEFAULT_RETRY_DELAYS = Object.freeze([0, 1000, 3000, 5000, 10000]);

// Codes of the client's own, beside the agent's numeric codes.
const CLIENT_TEXTS = {
  stopped: 'The upload was stopped.',
  disconnected: 'The connection to the agent was lost during the upload.',
  closed: 'The client was closed before the upload ended.',
};

export class UploadError extends Error {
  constructor(code, { msg = '', source, attempts = 0, path = '', file = null, text } = {}) {
    const sentence = text || (typeof code === 'number' ? errorText(code) : CLIENT_TEXTS[code] || `The upload failed (${code}).`);
    super(msg ? `${sentence} ${sourceLabel(source || errorSource(code, msg))} said: ${msg}` : sentence);
    this.name = 'UploadError';
    this.code = code;
    this.text = sentence;
    this.msg = msg;
    this.source = source || (typeof code === 'number' ? errorSource(code, msg) : 'client');
    this.transient = typeof code === 'number' ? isTransient(code) : code === 'disconnected';
    this.attempts = attempts;
    this.path = path;
    this.file = file;
  }
}

function sourceLabel(source) {
  return { agent: 'The agent', server: 'The upload server', network: 'The network', client: 'The client' }[source] || 'It';
}

export class UploadJob {
  constructor(client, kind, path, options = {}) {
    if (kind !== 'file' && kind !== 'folder') throw new TypeError('UploadJob: kind must be "file" or "folder".');
    if (typeof path !== 'string' || path === '') throw new TypeError(`upload${kind === 'file' ? 'File' : 'Folder'}: the path must be a non-empty string.`);
    if (options.id !== undefined && (typeof options.id !== 'string' || options.id === '')) throw new TypeError('The id option must be a non-empty string.');
    const delays = options.retryDelays !== undefined ? options.retryDelays : client.retryDelays;
    if (!Array.isArray(delays) || delays.some((d) => typeof d !== 'number' || !(d >= 0))) {
      throw new TypeError('retryDelays must be an array of delays in ms (numbers, 0 or more).');
    }
    this.client = client;
    this.kind = kind;
    this.path = path;
    this.options = { ...options };
    this.retryDelays = [...delays];
    this.resume = options.resume !== undefined ? Boolean(options.resume) : client.autoResume;
    this.id = null;
    this.resumed = false;
    this.state = 'waiting-for-agent';
    this.attempts = 0; // posts made so far; the first is attempt 1
    this.progress = null;
    this._total = null;
    this._files = null;
    this._savedDone = 0;
    this._resumeAt = null;
    this._stopRequested = false;
    this._waiter = null;
    this._timer = null;
    this._listeners = new Listeners(`an upload job's`);
    this._offs = [];
    this.done = new Promise((resolve, reject) => {
      this._resolve = resolve;
      this._reject = reject;
    });
    // A job nobody awaits must not end the page or process with an unhandled rejection.
    this.done.catch(() => {});
    this._offs.push(client.on('*', (ev) => this._agentEvent(ev)));
    this._offs.push(client.on('connection', (ev) => this._connection(ev)));
    this._run().then((result) => this._finish(null, result), (err) => this._finish(err));
  }

  // fn(payload) for 'progress', 'attempt', 'state', 'start' and 'event' (the raw agent events of
  // this upload's id). Returns a function that removes the listener.
  on(name, fn) {
    return this._listeners.on(name, fn);
  }

  off(name, fn) {
    this._listeners.off(name, fn);
  }

  // Stops the upload; `done` rejects with code 'stopped'. The agent keeps what it stored, and
  // the remembered id lets a later upload of the same path go on from there.
  stop() {
    if (this._settled) return;
    this._stopRequested = true;
    if (this.id && this.client.ready && ['uploading', 'scanning'].includes(this.state)) {
      try {
        this.client.stopFile({ id: this.id });
      } catch {
        // not connected: nothing runs on the agent's side
      }
    }
    this._wake({ stopped: true });
  }

  _emit(name, payload) {
    this._listeners.emit(name, payload);
  }

  _setState(state) {
    if (this.state === state) return;
    this.state = state;
    this._emit('state', { state });
  }

  // ---- the steps

  async _run() {
    await this._ready();
    const added = this.options.id ? this._known(this.options.id) : await this._add();
    const previous = this.resume ? this.client.previous.find(this.path, this._fingerprint(added)) : null;
    if (previous && previous.id !== added.id) {
      // The agent's fresh record for the path is not used: the remembered id goes on instead.
      this.client.forget(added.id);
      this.client._ensure(this.kind, previous.id, { ...added, id: previous.id });
      this._start(previous.id, true, added, previous);
      try {
        return await this._upload();
      } catch (err) {
        // The agent no longer has what the old id stood for (its folder database is gone):
        // start afresh once, unless it was stopped or nothing was lost.
        if (!(err instanceof UploadError) || err.transient || err.code === 'stopped' || this._progressSeen) throw err;
        this.client.previous.forget(previous.id);
        this.resumed = false;
        const again = await this._add();
        this._start(again.id, false, again, null);
        return this._fresh(again);
      }
    }
    this._start(added.id, false, added, previous);
    // A folder the agent has scanned already (in this session, or the remembered upload of this
    // very id) has its database: scanning again would start it anew.
    const scanned = this.kind === 'folder' && ((previous && previous.id === added.id) || (added.filesCount !== null && added.filesCount !== undefined));
    if (scanned && this._files === null) this._files = numberOr(added.filesCount, null);
    if (scanned && this._total === null) this._total = numberOr(added.lenLoc, null);
    return this._fresh(added, scanned);
  }

  async _fresh(added, scanned = false) {
    if (this.kind === 'folder' && !scanned) await this._scan();
    this._remember(added);
    return this._upload();
  }

  _start(id, resumed, added, previous) {
    this.id = id;
    this.resumed = resumed;
    if (this.kind === 'file') this._total = numberOr(added.lenLoc, null);
    if (previous && previous.total !== undefined && this._total === null) this._total = numberOr(previous.total, null);
    if (previous && previous.files !== undefined) this._files = numberOr(previous.files, null);
    // Where a remembered file upload stood: its first post says so, because the agent may not
    // have saved that point yet when the page comes back at once (its run of the closed session
    // still ending).
    this._resumeAt = resumed && this.kind === 'file' ? numberOr(previous.done, null) : null;
    this._emit('start', { id, resumed, kind: this.kind, path: this.path });
  }

  _fingerprint(added) {
    return {
      kind: this.kind,
      size: this.kind === 'file' ? numberOr(added.lenLoc, null) : null,
      mtime: numberOr(added.mtime !== undefined ? added.mtime : added.timeLoc, null),
    };
  }

  _remember(added) {
    const fp = this._fingerprint(added);
    this.client.previous.remember({
      ...fp, path: this.path, id: this.id,
      ...(this._total !== null ? { total: this._total } : {}),
      ...(this._files !== null ? { files: this._files } : {}),
    });
  }

  // Resolves once the client's session is ready; a client closed for good ends the job.
  async _ready() {
    while (!this.client.ready) {
      if (this.client.state === 'closed') throw new UploadError('closed', { path: this.path, attempts: this.attempts });
      const r = await this._wait(() => null, { connection: true });
      if (r && r.stopped) throw new UploadError('stopped', { path: this.path, attempts: this.attempts });
    }
  }

  // A record the agent already made (from its dialog, say): no need to add the path again.
  _known(id) {
    const rec = (this.kind === 'file' ? this.client.files : this.client.folders).get(id);
    return rec ? { ...rec } : { id, pathLoc: this.path };
  }

  async _add() {
    this._setState('adding');
    const { fields } = this.options;
    const args = { pathLoc: this.path, ...(fields ? { fields } : {}) };
    if (this.kind === 'file') this.client.addFile(args);
    else this.client.addFolder(args);
    const listName = this.kind === 'file' ? 'open_files' : 'open_folders';
    const member = this.kind === 'file' ? 'files' : 'folders';
    const errorName = this.kind === 'file' ? 'add_file_error' : 'add_folder_error';
    const r = await this._wait((ev) => {
      if (ev.name === listName && Array.isArray(ev[member])) {
        // Two jobs of one path each take their own record.
        const rec = ev[member].find((f) => f && f.pathLoc === this.path && !this.client._claimed.has(f.id));
        if (rec) {
          this.client._claimed.add(rec.id);
          return { rec };
        }
      }
      if (ev.name === errorName && ev.path === this.path) return { error: ev };
      return null;
    }, { timeoutMs: this.client.addTimeout, connection: true });
    if (r.stopped) throw new UploadError('stopped', { path: this.path });
    if (r.lost) {
      await this._ready();
      return this._add();
    }
    if (r.timeout) {
      throw new UploadError(2, {
        path: this.path, source: 'agent',
        text: `The agent added nothing for ${this.path}: there is no such ${this.kind}${this.kind === 'file' ? ', or it is a folder' : ''}.`,
      });
    }
    if (r.error) {
      const text = r.error.name === 'add_folder_error'
        ? `There is no folder at ${this.path}.`
        : `The agent cannot add ${this.path}${r.error.msg ? `: ${r.error.msg}` : '.'}`;
      throw new UploadError(2, { path: this.path, source: 'agent', text: text.endsWith('.') ? text : `${text}.` });
    }
    return r.rec;
  }

  async _scan() {
    this._setState('scanning');
    this.client.scanFolder({ id: this.id });
    const r = await this._wait((ev) => {
      if (ev.id !== this.id) return null;
      if (ev.name === 'scan_complete') return { ok: ev };
      if (ev.name === 'post_error' || ev.name === 'md5_error') return { error: ev };
      if (ev.name === 'post_stoped') return { stopped: true };
      return null;
    }, { connection: true });
    if (r.stopped) throw new UploadError('stopped', { path: this.path });
    if (r.lost) throw new UploadError('disconnected', { path: this.path });
    if (r.error) throw this._errorOf(r.error);
    this._total = numberOr(r.ok.lenLoc, null);
    this._files = numberOr(r.ok.filesCount, null);
  }

  async _upload() {
    for (;;) {
      this.attempts += 1;
      this._setState('uploading');
      const args = { id: this.id, pathLoc: this.path, ...(this.options.fields ? { fields: this.options.fields } : {}) };
      if (this._resumeAt > 0 && this.attempts === 1) args.lenSvr = this._resumeAt;
      if (this.kind === 'file') this.client.postFile(args);
      else this.client.postFolder(args);
      const r = await this._wait((ev) => {
        if (ev.id !== this.id) return null;
        if (ev.name === 'post_complete') return { complete: ev };
        if (ev.name === 'post_error') return { error: ev };
        if (ev.name === 'post_stoped') return { stopped: true };
        return null;
      }, { connection: true });
      if (r.complete) return this._completed(r.complete);
      if (r.stopped || this._stopRequested) throw new UploadError('stopped', { path: this.path, attempts: this.attempts });
      if (r.lost && r.state === 'closed') throw new UploadError('closed', { path: this.path, attempts: this.attempts });
      const error = r.lost ? new UploadError('disconnected', { path: this.path, attempts: this.attempts }) : this._errorOf(r.error);
      if (!error.transient || this.attempts > this.retryDelays.length) throw error;
      const delay = this.retryDelays[this.attempts - 1];
      this._setState('retrying');
      this._emit('attempt', {
        attempt: this.attempts + 1, delay, retriesLeft: this.retryDelays.length - this.attempts, error,
      });
      const slept = await this._sleep(delay);
      if (slept.stopped) throw new UploadError('stopped', { path: this.path, attempts: this.attempts });
      await this._ready();
    }
  }

  _completed(ev) {
    const total = this._total !== null ? this._total : (this.progress ? this.progress.bytesTotal : 0);
    const filesTotal = this.kind === 'folder' ? numberOr(ev.fileCount, this._files) : null;
    const filesDone = this.kind === 'folder' ? numberOr(ev.completes, filesTotal) : null;
    this._progress({
      bytesDone: total, bytesTotal: total, bytesPerSecond: this.progress ? this.progress.bytesPerSecond : 0,
      secondsLeft: 0, percent: 100, filesDone, filesTotal, filesStarted: this.kind === 'folder' ? filesTotal : null,
    });
    this.client.previous.forget(this.id);
    return {
      id: this.id, kind: this.kind, path: this.path, resumed: this.resumed, attempts: this.attempts,
      bytesTotal: total, filesDone, filesTotal,
    };
  }

  _errorOf(ev) {
    const code = ev.value !== undefined ? Number(ev.value) : 2;
    const file = ev.pathLoc !== undefined && ev.pathLoc !== this.path ? { pathLoc: ev.pathLoc, nameLoc: ev.nameLoc, lenLoc: ev.lenLoc } : null;
    return new UploadError(Number.isFinite(code) ? code : 0, {
      msg: typeof ev.msg === 'string' ? ev.msg : '', attempts: this.attempts, path: this.path, file,
    });
  }

  // ---- progress

  _agentEvent(ev) {
    if (this._settled) return;
    if (this.id && ev.id === this.id) {
      this._emit('event', ev);
      if (ev.name === 'post_process' && this.state === 'uploading') this._processEvent(ev);
    }
    if (this._waiter) {
      const hit = this._waiter.match(ev);
      if (hit) this._wake(hit);
    }
  }

  _processEvent(ev) {
    let total = this._total;
    const done = numberOr(ev.lenSvr, null);
    const pct = typeof ev.percent === 'string' || typeof ev.percent === 'number' ? parseFloat(ev.percent) : NaN;
    if (total === null && done !== null && pct > 0) total = Math.round((done * 100) / pct);
    const bytesDone = done !== null ? done : (total !== null && Number.isFinite(pct) ? Math.round((total * pct) / 100) : 0);
    const speed = parseSize(ev.speed);
    const bytesTotal = total !== null ? total : bytesDone;
    const left = Math.max(0, bytesTotal - bytesDone);
    this._progressSeen = true;
    if (done !== null && done > this._savedDone) this._noteDone(done);
    this._progress({
      bytesDone,
      bytesTotal,
      bytesPerSecond: speed === null ? 0 : speed,
      secondsLeft: speed > 0 ? Math.ceil(left / speed) : (left === 0 ? 0 : null),
      percent: bytesTotal > 0 ? Math.min(100, (bytesDone / bytesTotal) * 100) : (Number.isFinite(pct) ? pct : 0),
      ...this._folderFiles(ev, bytesDone, bytesTotal),
    });
  }

  // A folder's "fileIndex" counts the files handed to its upload workers, those under way
  // included: at most FolderThread of them run at once, so fileIndex less that is certainly
  // done. All bytes stored means all files done; an agent that reports "completes" is exact.
  _folderFiles(ev, bytesDone, bytesTotal) {
    if (this.kind !== 'folder') return { filesDone: null, filesTotal: null, filesStarted: null };
    const filesTotal = numberOr(ev.fileCount, this._files);
    const filesStarted = numberOr(ev.fileIndex, null);
    const workers = Math.min(10, Math.max(1, numberOr(this.client.config.FolderThread, 3)));
    let filesDone = numberOr(ev.completes, null);
    if (filesDone === null) filesDone = filesStarted !== null ? Math.max(0, filesStarted - workers) : 0;
    if (filesTotal !== null && bytesTotal > 0 && bytesDone >= bytesTotal) filesDone = filesTotal;
    this._filesDone = Math.max(filesDone, this._filesDone || 0);
    return { filesDone: this._filesDone, filesTotal, filesStarted };
  }

  // The bytes the server holds, kept with the remembered id for a reload (at most once a second
  // per upload, as the agent reports).
  _noteDone(done) {
    this._savedDone = done;
    this.client.previous.update(this.id, { done });
  }

  _progress(p) {
    this.progress = p;
    this._emit('progress', p);
  }

  // ---- waiting

  _connection(ev) {
    if (this._settled || !this._waiter || !this._waiter.connection) return;
    if (ev.state === 'ready') this._wake({ ready: true });
    else if (ev.state === 'retrying' || ev.state === 'closed') this._wake({ lost: true, state: ev.state });
  }

  // Resolves with what match() returned for an agent event, or { lost }, { ready } (connection
  // changes, when asked), { timeout } or { stopped }.
  _wait(match, { timeoutMs = 0, connection = false } = {}) {
    if (this._stopRequested) return Promise.resolve({ stopped: true });
    return new Promise((resolve) => {
      this._waiter = { match, connection, resolve };
      if (timeoutMs > 0) this._timer = this.client._setTimeout(() => this._wake({ timeout: true }), timeoutMs);
    });
  }

  _sleep(ms) {
    if (!(ms > 0)) return Promise.resolve(this._stopRequested ? { stopped: true } : { slept: true });
    return this._wait(() => null, { timeoutMs: ms }).then((r) => (r.stopped ? r : { slept: true }));
  }

  _wake(result) {
    const w = this._waiter;
    if (!w) return;
    this._waiter = null;
    if (this._timer !== null) this.client._clearTimeout(this._timer);
    this._timer = null;
    w.resolve(result);
  }

  _finish(err, result) {
    if (this._settled) return;
    this._settled = true;
    for (const off of this._offs) off();
    if (err) {
      const error = err instanceof UploadError ? err : new UploadError(0, { text: String(err && err.message ? err.message : err), source: 'client', path: this.path });
      if (!error.attempts) error.attempts = this.attempts;
      this._setState(error.code === 'stopped' ? 'stopped' : 'failed');
      // A failure that no attempt can mend leaves nothing worth resuming.
      if (this.id && typeof error.code === 'number' && !error.transient) this.client.previous.forget(this.id);
      this._reject(error);
    } else {
      this._setState('complete');
      this._resolve(result);
    }
  }
}

function numberOr(v, fallback) {
  if (v === null || v === undefined || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

export { ERROR_TEXTS };
