// A small upload receiver for the upload agent, with Node's own modules only: it takes the
// agent's block requests (doc/server-protocol.md), checks them, stores each file as
// <store>/<id>.bin and answers {"offset": N}. Run it as
//
//   node receiver.js --port 8080 --store ./received [--key SESSION_KEY] [--path /upload]
//
// or import { createReceiver } from it. Meant as a starting point to read and adapt, not as a
// hardened production server: it keeps no users, quotas or authentication of its own.
import { createServer } from 'node:http';
import { createCipheriv, createDecipheriv, createHash, getCiphers, timingSafeEqual } from 'node:crypto';
import { constants as fsConstants } from 'node:fs';
import { mkdir, open, readFile, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { gunzipSync, inflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

// The largest request body taken: a block (1 MiB unless the page sets another block size), its
// padding and the form around it. Raise it for pages that set larger blocks.
const DEFAULT_MAX_BODY = 64 * 1024 * 1024;
// Ids become file names: the agent's are 32 hexadecimal digits.
const ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

// "aes" (and any name it does not know) is AES-CBC, as on the sending side.
const CIPHERS = {
  'aes/cbc': 'aes-128-cbc',
  'aes/ecb': 'aes-128-ecb',
  'sm4/cbc': 'sm4-cbc',
  sm4: 'sm4-cbc',
  'sm4/ecb': 'sm4-ecb',
};

export function cipherOf(algorithm) {
  return CIPHERS[String(algorithm || '').trim().toLowerCase()] || 'aes-128-cbc';
}

// The ciphers this Node's OpenSSL offers (SM4 is missing from some builds).
export function cipherAvailable(algorithm) {
  return getCiphers().includes(cipherOf(algorithm));
}

// A key text becomes 16 bytes: its first 16, or zero bytes after a shorter one. It is the IV too.
export function keyBytes(text) {
  const out = Buffer.alloc(16);
  Buffer.from(text, 'utf8').copy(out, 0, 0, 16);
  return out;
}

// The block token: MD5 (hex) of id + pathSvr + "block", AES-128-CBC with the session key as key
// and IV (32 bytes: no padding needed), Base64.
export function blockToken(key, id, pathSvr) {
  const digest = createHash('md5').update(`${id}${pathSvr}block`, 'utf8').digest('hex');
  const k = keyBytes(key);
  const c = createCipheriv('aes-128-cbc', k, k);
  c.setAutoPadding(false);
  return Buffer.concat([c.update(digest, 'latin1'), c.final()]).toString('base64');
}

class BlockError extends Error {
  constructor(status, msg) {
    super(msg);
    this.status = status;
  }
}

// Splits a multipart/form-data body into { name, filename, headers, data } parts.
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!/^multipart\/form-data/i.test(contentType || '') || !m) throw new BlockError(400, 'Content-Type is not multipart/form-data with a boundary');
  const delimiter = Buffer.from(`--${(m[1] || m[2]).trim()}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  if (at < 0) throw new BlockError(400, 'the body holds no boundary');
  for (;;) {
    at += delimiter.length;
    if (body[at] === 0x2d && body[at + 1] === 0x2d) break; // "--": the closing line
    if (body[at] === 0x0d && body[at + 1] === 0x0a) at += 2;
    const headEnd = body.indexOf('\r\n\r\n', at);
    if (headEnd < 0) throw new BlockError(400, 'a form part has no end of its header lines');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headEnd + 4);
    if (next < 0) throw new BlockError(400, 'a form part is not closed');
    const headers = {};
    for (const line of body.subarray(at, headEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = headers['content-disposition'] || '';
    const name = /\bname="([^"]*)"/i.exec(disposition);
    const filename = /\bfilename="([^"]*)"/i.exec(disposition);
    parts.push({ name: name ? name[1] : '', filename: filename ? filename[1] : null, headers, data: body.subarray(headEnd + 4, next) });
    at = next + 2;
  }
  return parts;
}

function number(headers, name, { required = true } = {}) {
  const text = headers[name.toLowerCase()];
  if (text === undefined || text === '') {
    if (required) throw new BlockError(400, `header line "${name}" is missing`);
    return null;
  }
  if (!/^\d+$/.test(text.trim())) throw new BlockError(400, `header line "${name}" is not a number: "${text}"`);
  return Number(text.trim());
}

const flag = (headers, name) => String(headers[name.toLowerCase()] || '').trim().toLowerCase() === 'true';

// Reads, checks and decodes one block request. Returns { id, offset, plain, meta } or throws a
// BlockError whose message goes back to the page.
export function decodeBlock(headers, body, { key = null } = {}) {
  const parts = parseMultipart(body, headers['content-type']);
  const field = (name) => {
    const p = parts.find((x) => x.name === name && x.filename === null);
    return p ? Buffer.from(p.data.toString('latin1'), 'base64').toString('utf8') : '';
  };
  const file = parts.find((x) => x.filename !== null);
  if (!file) throw new BlockError(400, 'the form has no file part');

  const id = headers.id || '';
  if (!ID_PATTERN.test(id)) throw new BlockError(400, `header line "id" is missing or not usable as a file name: "${id}"`);
  const offset = number(headers, 'blockOffset');
  const size = number(headers, 'blockSize');
  const index = number(headers, 'blockIndex');
  const count = number(headers, 'blockCount');
  if (index < 1 || index > count) throw new BlockError(400, `blockIndex ${index} is not within 1 to blockCount ${count}`);
  const lenLoc = number(headers, 'lenLoc', { required: false });
  const pathSvr = field('pathSvr');

  // The token proves the sender holds the session key.
  if (key !== null) {
    const said = headers.token || '';
    const expected = Buffer.from(blockToken(key, id, pathSvr));
    if (!said || said.length !== expected.length || !timingSafeEqual(Buffer.from(said), expected)) {
      throw new BlockError(403, 'the token does not match the session key, id and server path');
    }
  }

  // The digest covers the bytes as sent: after encryption and compression.
  let data = file.data;
  const md5 = headers.blockmd5;
  if (md5) {
    const actual = createHash('md5').update(data).digest('hex');
    if (actual !== md5.toLowerCase()) throw new BlockError(422, `blockMd5 mismatch: the header says ${md5}, the file part is ${actual}`);
  }

  // Undo compression first (it was applied last), then encryption.
  if (flag(headers, 'blockCpr')) {
    const type = String(headers.blockcprtype || '').trim().toLowerCase();
    const said = number(headers, 'blockSizeCpr', { required: false });
    if (said !== null && said !== data.length) throw new BlockError(422, `blockSizeCpr says ${said} but the file part has ${data.length} bytes`);
    try {
      if (type === 'gzip') data = gunzipSync(data);
      else if (type === 'zip') data = inflateSync(data);
      // any other type: the sender left the bytes as they were
    } catch (err) {
      throw new BlockError(422, `cannot decompress the block (${type}): ${err.message}`);
    }
  }
  if (flag(headers, 'blockEncrypt')) {
    const algorithm = headers.blockencryptago || '';
    const cipher = cipherOf(algorithm);
    if (!getCiphers().includes(cipher)) throw new BlockError(501, `this server cannot decrypt ${algorithm || 'aes'} (${cipher} is not offered by its OpenSSL)`);
    if (key === null) throw new BlockError(403, 'the block is encrypted, but this server has no session key');
    const said = number(headers, 'blockSizeCry', { required: false });
    if (said !== null && said !== data.length) throw new BlockError(422, `blockSizeCry says ${said} but the data has ${data.length} bytes`);
    const k = keyBytes(key);
    try {
      const d = createDecipheriv(cipher, k, cipher.endsWith('ecb') ? null : k);
      data = Buffer.concat([d.update(data), d.final()]);
    } catch (err) {
      throw new BlockError(422, `cannot decrypt the block with ${cipher} (wrong key or algorithm?): ${err.message}`);
    }
  }
  if (data.length !== size) throw new BlockError(422, `blockSize says ${size} but the block has ${data.length} bytes`);

  return {
    id, offset, plain: data,
    meta: { index, count, lenLoc, complete: flag(headers, 'complete'), pathSvr, pathRel: field('pathRel'), md5: headers.md5 || '' },
  };
}

// Stores blocks at their offsets; a block sent twice lands on the same bytes. What has arrived
// of each file is kept beside it (<id>.json), so completeness does not depend on the order.
export class BlockStore {
  constructor(dir) {
    this.dir = dir;
    this._queues = new Map(); // id -> the promise of its last state update
  }

  binPath(id) {
    return path.join(this.dir, `${id}.bin`);
  }

  async write({ id, offset, plain, meta }) {
    await mkdir(this.dir, { recursive: true });
    // Created when missing, never truncated: blocks may come in any order.
    const fh = await open(this.binPath(id), fsConstants.O_RDWR | fsConstants.O_CREAT, 0o644);
    try {
      if (plain.length) await fh.write(plain, 0, plain.length, offset);
      // The last block carries the file's length: a copy sent before from a longer file ends here.
      if (meta.complete && meta.lenLoc !== null) await fh.truncate(meta.lenLoc);
    } finally {
      await fh.close();
    }
    return this._note(id, meta);
  }

  // One state update per file at a time: parallel blocks of one file must not lose each other's.
  _note(id, meta) {
    const prev = this._queues.get(id) || Promise.resolve();
    const next = prev.then(async () => {
      const file = path.join(this.dir, `${id}.json`);
      let state = { blocks: [] };
      try {
        state = JSON.parse(await readFile(file, 'utf8'));
      } catch {
        // the first block of this file
      }
      const blocks = new Set(state.blocks);
      blocks.add(meta.index);
      // The local path travels with every block; this receiver keeps only the server-side names.
      const updated = {
        blockCount: meta.count, lenLoc: meta.lenLoc, pathSvr: meta.pathSvr, pathRel: meta.pathRel, md5: meta.md5,
        blocks: [...blocks].sort((a, b) => a - b),
      };
      updated.complete = updated.blocks.length === meta.count;
      await writeFile(`${file}.tmp`, JSON.stringify(updated));
      await rename(`${file}.tmp`, file);
      return updated;
    });
    this._queues.set(id, next.catch(() => {}));
    return next;
  }
}

// The whole body; past max bytes the rest is read and dropped, so that the answer still
// reaches the sender.
function readBody(req, max) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= max) chunks.push(c);
    });
    req.on('end', () => (size > max ? reject(new BlockError(413, `the request is larger than ${max} bytes`)) : resolve(Buffer.concat(chunks))));
    req.on('error', reject);
  });
}

function answer(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// The HTTP server. options: store (folder), key (the session key text, or null: no token
// check, no decryption), path (default '/upload'), maxBody, log (fn(line) or null).
export function createReceiver({ store, key = null, path: uploadPath = '/upload', maxBody = DEFAULT_MAX_BODY, log = null } = {}) {
  if (!store) throw new TypeError('createReceiver: a store folder is needed');
  const blocks = new BlockStore(store);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://receiver');
    if (url.pathname !== uploadPath) {
      answer(res, 404, { msg: `not found: blocks go to ${uploadPath}` });
      return;
    }
    if (req.method !== 'POST') {
      res.setHeader('Allow', 'POST');
      answer(res, 405, { msg: 'blocks are sent with POST' });
      return;
    }
    try {
      const body = await readBody(req, maxBody);
      const block = decodeBlock(req.headers, body, { key });
      const state = await blocks.write(block);
      if (log) log(`stored block ${block.meta.index} of ${block.meta.count} of ${block.id}${state.complete ? ' (file complete)' : ''}`);
      answer(res, 200, { offset: block.offset });
    } catch (err) {
      if (err instanceof BlockError) {
        // A refused block: status 200 and an offset that cannot match, so that the agent
        // passes the message on to the page (any other status reaches the page without it).
        if (log) log(`refused a block: ${err.message}`);
        answer(res, 200, { offset: -1, msg: err.message });
      } else {
        // The receiver's own failure (a full disk, say): 500, which the page's client retries.
        if (log) log(`failed: ${err.message}`);
        answer(res, 500, { msg: 'the receiver could not store the block' });
      }
    }
  });
  server.store = blocks;
  return server;
}

// Command line.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(`--${name}`);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const port = Number(opt('port', '8080'));
  const host = opt('host', '127.0.0.1');
  const server = createReceiver({
    store: opt('store', './received'),
    key: opt('key', process.env.UPLOAD_SESSION_KEY || null),
    path: opt('path', '/upload'),
    log: (line) => console.log(line),
  });
  server.listen(port, host, () => console.log(`receiving blocks at http://${host}:${server.address().port}${opt('path', '/upload')}`));
}
