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
