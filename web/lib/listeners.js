// Listeners by event name, for the client and its upload jobs: one that throws is reported and
// never keeps the others, or the emitter's own state, from the event.
export class Listeners {
  // what: who the listeners listen to, for the report of one that fails ("a", "an upload job's").
  constructor(what) {
    this._what = what;
    this._byName = new Map();
  }

  on(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('on: the listener must be a function.');
    if (!this._byName.has(name)) this._byName.set(name, new Set());
    this._byName.get(name).add(fn);
    return () => this.off(name, fn);
  }

  off(name, fn) {
    const set = this._byName.get(name);
    if (set) set.delete(fn);
  }

  emit(name, payload) {
    const set = this._byName.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(payload);
      } catch (err) {
        console.error(`agent-client: ${this._what} "${name}" listener failed:`, err);
      }
    }
  }
}
