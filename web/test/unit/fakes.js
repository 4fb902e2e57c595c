// Stand-ins for the browser's WebSocket and for timers, so the client can be driven step by step.

export class FakeSocket {
  static instances = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closed = false;
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    FakeSocket.instances.push(this);
  }

  static reset() {
    FakeSocket.instances = [];
  }

  static last() {
    return FakeSocket.instances[FakeSocket.instances.length - 1];
  }

  send(text) {
    if (this.closed) throw new Error('send on a closed socket');
    this.sent.push(JSON.parse(text));
  }

  close() {
    this.closed = true;
  }

  // What the agent does.
  open() {
    this.onopen && this.onopen({});
  }

  emit(event) {
    this.onmessage && this.onmessage({ data: typeof event === 'string' ? event : JSON.stringify(event) });
  }

  drop(code = 1006) {
    this.closed = true;
    this.onerror && this.onerror({});
    this.onclose && this.onclose({ code, reason: '' });
  }

  names() {
    return this.sent.map((f) => f.name);
  }
}

// Timers that only fire when the test moves the clock.
export class FakeClock {
  constructor() {
    this.now = 0;
    this.timers = new Map();
    this.seq = 0;
    this.setTimeout = (fn, ms) => {
      const id = ++this.seq;
      this.timers.set(id, { at: this.now + ms, fn, ms });
      return id;
    };
    this.clearTimeout = (id) => {
      this.timers.delete(id);
    };
  }

  // Delays of the timers now pending, in order of firing.
  pending() {
    return [...this.timers.values()].sort((a, b) => a.at - b.at).map((t) => t.ms);
  }

  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      const next = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!next) break;
      const [id, t] = next;
      this.timers.delete(id);
      this.now = t.at;
      t.fn();
    }
    this.now = end;
  }
}

// Lets pending promise callbacks (the client's key encryption before "init") run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// An agent behind a FakeSocket that answers commands the way the real one does: add_file and
// add_folder with a new id (or nothing / add_file_error for a path it is told is missing),
// scan_folder with scan_complete, and post_file / post_folder by a script of outcomes, one per
// post: { fail: code, msg } or 'complete' (after one post_process), or 'stop'.
export class FakeAgent {
  constructor({ files = {}, folders = {}, outcomes = [], addFileError = false } = {}) {
    this.files = files; // path -> length
    this.folders = folders; // path -> { lenLoc, filesCount }
    this.outcomes = [...outcomes];
    this.addFileError = addFileError;
    this.posts = []; // the post frames received
    this.seq = 0;
    this.socket = null;
    const agent = this;
    this.Socket = class extends FakeSocket {
      constructor(url) {
        super(url);
        agent.socket = this;
        queueMicrotask(() => this.open());
      }

      send(text) {
        super.send(text);
        agent._command(this, JSON.parse(text));
      }
    };
  }

  _command(sock, cmd) {
    const later = (ev) => queueMicrotask(() => !sock.closed && sock.emit(ev));
    switch (cmd.name) {
      case 'init':
        later({ name: 'load_complete', version: 'fake' });
        break;
      case 'add_file':
        if (this.files[cmd.pathLoc] === undefined) {
          if (this.addFileError) later({ name: 'add_file_error', path: cmd.pathLoc, msg: 'no such file' });
          break;
        }
        later({ name: 'open_files', files: [{ id: `id${++this.seq}`, pathLoc: cmd.pathLoc, nameLoc: 'x', lenLoc: this.files[cmd.pathLoc], lenSvr: 0 }] });
        break;
      case 'add_folder':
        if (this.folders[cmd.pathLoc] === undefined) later({ name: 'add_folder_error', path: cmd.pathLoc });
        else later({ name: 'open_folders', folders: [{ id: `id${++this.seq}`, pathLoc: cmd.pathLoc, nameLoc: 'd' }] });
        break;
      case 'scan_folder': {
        const d = Object.values(this.folders)[0];
        later({ name: 'scan_complete', id: cmd.id, files: [], folders: [], filesCount: d.filesCount, foldersCount: 0, lenLoc: d.lenLoc, sizeLoc: '' });
        break;
      }
      case 'post_file':
      case 'post_folder': {
        this.posts.push(cmd);
        const outcome = this.outcomes.length ? this.outcomes.shift() : 'complete';
        if (outcome === 'complete') {
          const folder = cmd.name === 'post_folder';
          const total = folder ? Object.values(this.folders)[0].lenLoc : this.files[cmd.pathLoc];
          const half = Math.floor(total / 2);
          later({ name: 'post_process', id: cmd.id, percent: '50.00%', speed: '1.00KB/s', time: '00:00:01', lenPost: '', lenSvr: half, ...(folder ? { fileIndex: 1, fileCount: 2 } : {}) });
          later({ name: 'post_complete', id: cmd.id, ...(folder ? { completes: 2, fileCount: 2 } : {}) });
        } else if (outcome === 'stop') {
          // nothing: the test stops the job
        } else if (outcome === 'hang') {
          // an upload still running
        } else {
          later({ name: 'post_error', id: cmd.id, value: outcome.fail, msg: outcome.msg || '' });
        }
        break;
      }
      case 'stop_file':
        later({ name: 'post_stoped', id: cmd.id });
        break;
      default:
        break;
    }
  }
}
