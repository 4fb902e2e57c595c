// The agent reports sizes, speeds and durations as texts ("6.67MB/s", "00:02:05"); pages get
// numbers, and tell failures that are worth another attempt from those that are not.

const UNITS = { byte: 1, bytes: 1, b: 1, kb: 1024, mb: 1024 ** 2, gb: 1024 ** 3, tb: 1024 ** 4, pb: 1024 ** 5 };

// "1.50MB", "0byte", "12 bytes", "6.67MB/s" as a count of bytes (1 KB = 1024 bytes); null when
// the text holds no size.
export function parseSize(text) {
  if (typeof text === 'number') return Number.isFinite(text) && text >= 0 ? text : null;
  if (typeof text !== 'string') return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*([a-z]*)\s*(?:\/s)?\s*$/i.exec(text);
  if (!m) return null;
  const unit = m[2].toLowerCase() || 'bytes';
  if (!Object.prototype.hasOwnProperty.call(UNITS, unit)) return null;
  return Math.round(parseFloat(m[1]) * UNITS[unit]);
}

// "01:02:03" as 3723 seconds; null when the text is not such a duration.
export function parseDuration(text) {
  if (typeof text === 'number') return Number.isFinite(text) && text >= 0 ? text : null;
  if (typeof text !== 'string') return null;
  const m = /^\s*(\d+):(\d{1,2}):(\d{1,2})\s*$/.exec(text);
  if (!m) return null;
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

// Error codes of failures that can pass by themselves: the server could not be reached (12),
// the transfer broke or stalled, or the server answered another status than 200 (0, 1), the
// server failed or answered something unreadable (11). Every other code is about the local
// file or folder or a limit, and another attempt would fail the same way.
export const TRANSIENT_CODES = Object.freeze([0, 1, 11, 12]);

export function isTransient(code) {
  return TRANSIENT_CODES.includes(Number(code));
}

// Texts libcurl gives for a failed transfer, as the agent passes them on in "msg".
const TRANSFER_TEXTS = /^(Empty reply|Operation (too slow|timed out)|Failure when|Recv failure|Send failure|Couldn'?t|Could not|Connection|Failed to|SSL|TLS|Timeout|Server returned nothing|transfer closed|OpenSSL|Resolving timed out)/i;

// Who a failure comes from: 'agent' (the local file, folder or a limit), 'network' (the upload
// server could not be reached or the transfer broke) or 'server' (the upload server answered,
// but not with the block stored). 'client' is this client's own (e.g. no answer to add_file).
export function errorSource(code, msg = '') {
  switch (Number(code)) {
    case 12:
    case 1:
      return 'network';
    case 11:
    case 14:
      return 'server';
    case 0:
      return msg && TRANSFER_TEXTS.test(msg) ? 'network' : 'server';
    default:
      return 'agent';
  }
}
