// The demo page: choose or add files and folders, hash and upload them through the agent.
// Page address parameters: agent=<port or ws:// URL>, upload=<upload address>, range=<block size>.
import { AgentClient } from '../agent-client.js';

const params = new URLSearchParams(location.search);
// A page that embeds the demo may set window.agentDemoOptions first (e.g. a session key).
const extra = window.agentDemoOptions || {};

const agentParam = params.get('agent') || '';
const uploadUrl = params.get('upload') || '';
const rangeSize = params.get('range') || '';

const config = {
  UrlPost: uploadUrl,
  FileFilter: '*',
  CryptoType: 'md5',
  Md5Thread: 3,
  FolderThread: 3,
  ProcSaveTm: 1,
  KeepAlive: { time: 10 },
  ...(rangeSize ? { RangeSize: String(rangeSize) } : {}),
  ...(extra.config || {}),
};

const client = new AgentClient({
  ...(/^wss?:\/\//.test(agentParam) ? { url: agentParam } : { port: Number(agentParam) || undefined }),
  config,
  sessionKey: extra.sessionKey,
  pageKey: extra.pageKey,
  reconnect: extra.reconnect,
  autoConnect: false,
});
window.agentDemo = { client };

const $ = (sel, root = document) => root.querySelector(sel);
const itemsEl = $('#items');
const template = $('#item-template');
const lastRun = new Map(); // id -> 'hash' | 'upload': what Retry and Resume repeat
const afterScan = new Map(); // folder id -> 'hash' | 'upload' once its scan completes
const awaitingAdd = new Map(); // path -> timer of an add_file that has not been answered

// ---- connection state

const connEl = $('#connection');
const retryNow = $('#retry-now');
let retryAt = 0;
let countdown = null;

function showConnection(ev) {
  connEl.dataset.state = ev.state;
  retryNow.hidden = ev.state !== 'retrying';
  clearInterval(countdown);
  countdown = null;
  if (ev.state === 'retrying') {
    retryAt = Date.now() + ev.delay;
    countdown = setInterval(writeConnectionText, 250);
  }
  writeConnectionText();
  const ready = ev.state === 'ready';
  document.body.classList.toggle('agent-ready', ready);
  for (const b of document.querySelectorAll('button.needs-agent')) b.disabled = !ready;
  if (ready) for (const rec of allRecords()) render(rec);
}

function writeConnectionText() {
  const text = $('.conn-text', connEl);
  switch (client.state) {
    case 'connecting':
      text.textContent = client.attempt ? `Agent lost: reconnecting (attempt ${client.attempt})…` : 'Connecting to the agent…';
      break;
    case 'open':
      text.textContent = 'Connected: starting the session…';
      break;
    case 'ready':
      text.textContent = 'Connected to the agent';
      break;
    case 'retrying': {
      const secs = Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
      text.textContent = `Agent lost: retrying in ${secs} s (attempt ${client.attempt})`;
      break;
    }
    case 'closed':
      text.textContent = 'Disconnected from the agent';
      break;
    default:
      text.textContent = 'Starting…';
  }
}

retryNow.addEventListener('click', () => client.reconnect());

// ---- notices

const noticeEl = $('#notice');
function notice(text) {
  noticeEl.textContent = text;
  noticeEl.hidden = !text;
}

// ---- adding

$('#upload-url').textContent = uploadUrl || '(not set: add ?upload=http://127.0.0.1:PORT/upload to this page\'s address)';
$('#choose-files').addEventListener('click', () => act(() => client.openFiles()));
$('#choose-folder').addEventListener('click', () => act(() => client.openFolders()));
$('#paste').addEventListener('click', () => act(() => client.pasteFiles()));

const pathInput = $('#path-input');
$('#add-path').addEventListener('submit', (e) => {
  e.preventDefault();
  addByPath('file');
});
$('#add-folder').addEventListener('click', () => addByPath('folder'));

function addByPath(kind) {
  const pathLoc = pathInput.value.trim();
  if (!pathLoc) {
    notice('Type the path of a file or folder first.');
    pathInput.focus();
    return;
  }
  notice('');
  if (kind === 'folder') {
    act(() => client.addFolder({ pathLoc }));
    return;
  }
  // The agent answers a path it cannot add with silence: say so after a while.
  clearTimeout(awaitingAdd.get(pathLoc));
  awaitingAdd.set(pathLoc, setTimeout(() => {
    awaitingAdd.delete(pathLoc);
    notice(`Nothing was added for ${pathLoc}: there is no such file, or it is a folder (use "Add folder").`);
  }, 4000));
  act(() => client.addFile({ pathLoc }));
}

client.on('open_files', (ev) => {
  for (const f of ev.files || []) {
    clearTimeout(awaitingAdd.get(f.pathLoc));
    awaitingAdd.delete(f.pathLoc);
  }
  added(ev.files);
});
client.on('open_folders', (ev) => added(ev.folders));

// The path field empties once what it names is in the list, not when something else arrives.
function added(records) {
  if (!records || !records.length) return;
  notice('');
  if (records.some((r) => r.pathLoc === pathInput.value.trim())) pathInput.value = '';
}
client.on('add_folder_error', (ev) => notice(`There is no folder at ${ev.path}.`));

// ---- actions

function act(fn) {
  try {
    fn();
  } catch (err) {
    notice(err.message);
  }
}

function kindOf(id) {
  return client.folders.has(id) ? 'folder' : 'file';
}

function recordOf(id) {
  return client.files.get(id) || client.folders.get(id);
}

function scanned(rec) {
  return rec.filesCount !== null && rec.filesCount !== undefined;
}

function hash(id) {
  lastRun.set(id, 'hash');
  if (kindOf(id) === 'file') return client.checkFile({ id });
  if (!scanned(recordOf(id))) return scanThen(id, 'hash');
  return client.checkFolder({ id });
}

function upload(id) {
  lastRun.set(id, 'upload');
  if (kindOf(id) === 'file') return client.postFile({ id });
  if (!scanned(recordOf(id))) return scanThen(id, 'upload');
  return client.postFolder({ id });
}

function scanThen(id, next) {
  afterScan.set(id, next);
  return client.scanFolder({ id });
}

function stop(id) {
  afterScan.delete(id);
  client.stopFile({ id });
}

function remove(id) {
  const rec = recordOf(id);
  if (!rec) return;
  if (['hashing', 'uploading', 'scanning'].includes(rec.status) && client.ready) client.stopFile({ id, tip: false });
  // Saved progress of a removed entry is of no more use.
  if (client.ready) {
    if (rec.kind === 'folder') client.delFolder({ id });
    else client.delFile({ id });
  }
  afterScan.delete(id);
  lastRun.delete(id);
  client.forget(id);
}

client.on('scan_complete', (ev) => {
  const next = afterScan.get(ev.id);
  afterScan.delete(ev.id);
  if (next === 'upload') act(() => client.postFolder({ id: ev.id }));
  else if (next === 'hash') act(() => client.checkFolder({ id: ev.id }));
});
for (const name of ['post_error', 'post_stoped', 'md5_error']) client.on(name, (ev) => afterScan.delete(ev.id));

itemsEl.addEventListener('click', (e) => {
  const button = e.target.closest('button[data-action]');
  if (!button) return;
  const id = button.closest('.item').dataset.id;
  const action = button.dataset.action;
  act(() => {
    if (action === 'hash') hash(id);
    else if (action === 'upload' || action === 'resume') upload(id);
    else if (action === 'retry') (lastRun.get(id) === 'hash' ? hash : upload)(id);
    else if (action === 'stop') stop(id);
    else if (action === 'remove') remove(id);
  });
});

$('#hash-all').addEventListener('click', () => {
  for (const rec of allRecords()) if (rec.status === 'ready' || rec.status === 'scanned') act(() => hash(rec.id));
});
$('#upload-all').addEventListener('click', () => {
  for (const rec of allRecords()) {
    if (['ready', 'hashed', 'scanned', 'stopped'].includes(rec.status)) act(() => upload(rec.id));
  }
});

// ---- rendering

function allRecords() {
  return [...client.files.values(), ...client.folders.values()];
}

const STATUS_TEXT = {
  ready: 'Ready',
  scanning: 'Scanning',
  scanned: 'Scanned',
  hashing: 'Hashing',
  hashed: 'Hashed',
  uploading: 'Uploading',
  stopped: 'Stopped',
  complete: 'Uploaded',
  error: 'Failed',
};

function formatBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v <= 0) return '0 bytes';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let x = v;
  while (x >= 1024 && i < units.length - 1) {
    x /= 1024;
    i += 1;
  }
  if (i === 0) return v === 1 ? '1 byte' : `${v} bytes`;
  return `${x.toFixed(2)} ${units[i]}`;
}

function buttonsFor(rec) {
  const run = lastRun.get(rec.id);
  switch (rec.status) {
    case 'hashing':
    case 'uploading':
    case 'scanning':
      return ['stop'];
    case 'stopped':
      return run === 'upload' ? ['resume', 'remove'] : ['hash', 'upload', 'remove'];
    case 'error':
      return ['retry', 'remove'];
    case 'complete':
      return ['remove'];
    default:
      return ['hash', 'upload', 'remove'];
  }
}

function render(rec) {
  let li = itemsEl.querySelector(`li[data-id="${CSS.escape(rec.id)}"]`);
  if (!li) {
    li = template.content.firstElementChild.cloneNode(true);
    li.dataset.id = rec.id;
    itemsEl.append(li);
  }
  li.dataset.kind = rec.kind;
  li.dataset.status = rec.status;
  $('.kind', li).textContent = rec.kind === 'folder' ? 'Folder' : 'File';
  $('.name', li).textContent = rec.nameLoc || rec.pathLoc || rec.id;
  $('.path', li).textContent = rec.pathLoc || '';
  $('.status', li).textContent = rec.status === 'stopped' && rec.interrupted ? 'Interrupted' : STATUS_TEXT[rec.status] || rec.status;

  const hashing = rec.status === 'hashing' || (rec.status === 'scanning');
  const pct = hashing ? rec.hashPercent || 0 : rec.percent || 0;
  const bar = $('.bar', li);
  bar.classList.toggle('hash', hashing);
  bar.setAttribute('aria-valuenow', String(pct));
  bar.setAttribute('aria-label', hashing ? 'Hash progress' : 'Upload progress');
  li.dataset.percent = String(rec.percent || 0);
  $('.fill', li).style.width = `${pct}%`;
  let pctText = `${pct % 1 === 0 ? pct : pct.toFixed(2)}%`;
  if (rec.status === 'scanning') pctText = 'Scanning';
  else if (hashing) pctText = `Hashing ${pctText}`;
  $('.percent', li).textContent = pctText;

  $('.size', li).textContent = rec.lenLoc !== undefined && rec.lenLoc !== null ? formatBytes(rec.lenLoc) : '';
  $('.count', li).textContent = countText(rec);
  $('.speed', li).textContent = rec.status === 'uploading' && rec.speed ? rec.speed : '';
  $('.remaining', li).textContent = rec.status === 'uploading' && rec.time ? `${rec.time} left` : '';

  const md5 = $('.md5', li);
  md5.hidden = !rec.md5;
  $('.md5-value', li).textContent = rec.md5 || '';

  const err = $('.error', li);
  err.hidden = !rec.error;
  err.textContent = rec.error ? errorMessage(rec.error) : '';

  const shown = new Set(buttonsFor(rec));
  for (const b of li.querySelectorAll('button[data-action]')) {
    b.hidden = !shown.has(b.dataset.action);
    if (b.classList.contains('needs-agent')) b.disabled = !client.ready;
  }
}

function countText(rec) {
  if (rec.kind !== 'folder') return '';
  if (rec.status === 'scanning') return rec.scanCount ? `${plural(rec.scanCount, 'file')} found` : '';
  if (rec.status === 'uploading' && rec.fileCount) return `file ${Math.min(rec.fileIndex + 1, rec.fileCount)} of ${rec.fileCount}`;
  if (rec.status === 'complete' && rec.fileCount !== undefined) return `${rec.completes} of ${plural(rec.fileCount, 'file')} uploaded`;
  if (scanned(rec)) return `${plural(rec.filesCount, 'file')}, ${plural(rec.foldersCount, 'folder')}`;
  return '';
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function errorMessage(error) {
  let text = error.text;
  if (error.msg) text += ` The server said: ${error.msg}`;
  if (error.file && error.file.pathLoc) text += ` (file: ${error.file.pathLoc})`;
  return text;
}

client.on('change', ({ record, removed, id }) => {
  if (removed) {
    const li = itemsEl.querySelector(`li[data-id="${CSS.escape(id)}"]`);
    if (li) li.remove();
  } else {
    render(record);
  }
  $('#empty').hidden = itemsEl.children.length > 0;
});
client.on('connection', showConnection);
client.connect();
