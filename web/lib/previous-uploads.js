// What the client remembers across page reloads: for each upload it started, the agent's id and
// the fingerprint of what was sent (kind, local path, size and modification time when known).
// Kept as one JSON text under one key of a Web Storage object (the page's localStorage);
// nothing else is stored, and no file content.

export const STORAGE_KEY = 'upload-agent-client:uploads';

// A Storage stand-in for runtimes without one (Node): remembers for the life of the process.
export class MemoryStorage {
  constructor() {
    this._items = new Map();
  }

  getItem(key) {
    return this._items.has(key) ? this._items.get(key) : null;
  }

  setItem(key, value) {
    this._items.set(key, String(value));
  }

  removeItem(key) {
    this._items.delete(key);
  }
}

// The page's localStorage where it can be used (it throws in some sandboxed frames), else memory.
export function defaultStorage() {
  try {
    const s = globalThis.localStorage;
    if (s) {
      s.getItem(STORAGE_KEY);
      return s;
    }
  } catch {
    // storage refused: fall through
  }
  return new MemoryStorage();
}

// Entries stay at most this long; older ones are dropped when the list is next written.
const MAX_AGE_MS = 30 * 24 * 3600 * 1000;
// A page that uploads very many files keeps only the most recent ones.
const MAX_ENTRIES = 1000;

export class PreviousUploads {
  constructor(storage = defaultStorage(), key = STORAGE_KEY, now = () => Date.now()) {
    this.storage = storage;
    this.key = key;
    this._now = now;
  }

  // Every entry: { kind, path, size, mtime, id, savedAt } and, where known, total and files
  // (a folder's bytes and files) and done (bytes the server holds).
  list() {
    let text = null;
    try {
      text = this.storage.getItem(this.key);
    } catch {
      return [];
    }
    if (!text) return [];
    try {
      const v = JSON.parse(text);
      return Array.isArray(v) ? v.filter(validEntry) : [];
    } catch {
      return [];
    }
  }

  // The newest entry for this path (and kind, size, mtime where given), or null. A size or
  // mtime that differs means the file changed: its old id is of no use.
  find(path, { kind, size, mtime } = {}) {
    const hits = this.list().filter((e) => e.path === path
      && (kind === undefined || e.kind === kind)
      && (size === undefined || size === null || e.size === null || e.size === size)
      && (mtime === undefined || mtime === null || e.mtime === null || e.mtime === mtime));
    hits.sort((a, b) => b.savedAt - a.savedAt);
    return hits[0] || null;
  }

  // One entry per kind and path: a newer upload of the path replaces the older one. A folder's
  // entry also keeps its total bytes and files, for progress before the agent reports them.
  remember({ kind, path, size = null, mtime = null, id, total, files }) {
    const now = this._now();
    const kept = this.list().filter((e) => !(e.kind === kind && e.path === path) && e.id !== id && now - e.savedAt < MAX_AGE_MS);
    const entry = { kind, path, size: numberOrNull(size), mtime: numberOrNull(mtime), id, savedAt: now };
    if (numberOrNull(total) !== null) entry.total = Number(total);
    if (numberOrNull(files) !== null) entry.files = Number(files);
    kept.push(entry);
    this._write(kept.slice(-MAX_ENTRIES));
  }

  // Adds members (e.g. { done }: bytes the server holds) to the entry of this id.
  update(id, members) {
    const all = this.list();
    const entry = all.find((e) => e.id === id);
    if (!entry) return;
    Object.assign(entry, members);
    this._write(all);
  }

  // Drops the entries whose id or path is this text.
  forget(idOrPath) {
    const match = (e) => e.id === idOrPath || e.path === idOrPath;
    const all = this.list();
    const kept = all.filter((e) => !match(e));
    if (kept.length !== all.length) this._write(kept);
  }

  clear() {
    try {
      this.storage.removeItem(this.key);
    } catch {
      // nothing stored then
    }
  }

  _write(entries) {
    try {
      if (entries.length) this.storage.setItem(this.key, JSON.stringify(entries));
      else this.storage.removeItem(this.key);
    } catch {
      // A full or refused storage costs only the resume after a reload.
    }
  }
}

function numberOrNull(v) {
  const n = Number(v);
  return v === null || v === undefined || v === '' || !Number.isFinite(n) ? null : n;
}

function validEntry(e) {
  return e && typeof e === 'object' && (e.kind === 'file' || e.kind === 'folder')
    && typeof e.path === 'string' && typeof e.id === 'string' && e.id !== '' && typeof e.savedAt === 'number';
}
