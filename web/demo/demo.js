// The demo page: choose or add files and folders, hash and upload them through the agent.
// Uploads run as the client's upload jobs: numeric progress, retries of transient failures, and
// unfinished uploads taken up again after a reload of the page.
// Page address parameters: agent=<port or ws:// URL>, upload=<upload address>, range=<block size>.
import { AgentClient, errorSource, errorText } from '../agent-client.js';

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
  ...(extra.retryDelays ? { retryDelays: extra.retryDelays } : {}),
  autoConnect: false,
});
const jobs = new Map(); // id -> the upload job running for it
const finished = new Map(); // id -> { bytes } of uploads done in this page's life
window.agentDemo = { client, jobs };

const $ = (sel, root = document) => root.querySelector(sel);
const itemsEl = $('#items');
const template = $('#item-template');
const lastRun = new Map(); // id -> 'hash' | 'upload': what Retry repeats
const afterScan = new Map(); // folder id -> 'hash' once its scan completes
const awaitingAdd = new Map(); // path -> timer of an add_file that has not been answered
const failures = new Map(); // id -> the UploadError of its last job
const lastAttempt = new WeakMap(); // job -> its last attempt event: the entry's retry line

// ---- numbers, formatted here from the client's numbers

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
  return `${x.toFixed(x < 10 ? 2 : 1)} ${units[i]}`;
}

function formatSpeed(bytesPerSecond) {
  return bytesPerSecond > 0 ? `${formatBytes(bytesPerSecond)}/s` : '';
}

function formatDuration(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '';
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

function formatPercent(p) {
  if (!Number.isFinite(p)) return '0%';
  return p % 1 === 0 ? `${p}%` : `${p.toFixed(1)}%`;
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// ---- who said what

const SPEAKER = { agent: 'Agent', server: 'Upload server', network: 'Network', client: 'Page' };

// "Network: The server cannot be reached." / "Upload server: <its message>"
function said(source, sentence, msg) {
  const who = SPEAKER[source] || 'Agent';
  return msg ? `${who}: ${msg} (${sentence})` : `${who}: ${sentence}`;
}

function errorMessage(error) {
  if (!error) return '';
  const source = error.source || errorSource(error.code, error.msg);
  const sentence = error.text || errorText(error.code);
  let text = said(source, sentence, error.msg);
  if (error.file && error.file.pathLoc) text += ` (file: ${error.file.pathLoc})`;
  return text;
}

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
  if (ready) {
    for (const rec of allRecords()) render(rec);
    resumeUnfinished();
  }
}

function writeConnectionText() {
  const text = $('.conn-text', connEl);
  connEl.dataset.agent = client.agentStatus;
  $('.conn-detail', connEl).textContent = agentStatusText();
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

// Why the agent cannot be reached, as its GET /status told the client.
function agentStatusText() {
  if (client.state === 'ready') return '';
  switch (client.agentStatus) {
    case 'not-running':
      return `The agent is not running: nothing answers on ${new URL(client.url).host}.`;
    case 'origin-refused':
      return `The agent refuses pages from ${location.origin}: allow this origin in the agent's settings.`;
    case 'connected':
      return 'The agent runs and accepts this page.';
    default:
      return '';
  }
}

retryNow.addEventListener('click', () => client.reconnect());
client.on('status', writeConnectionText);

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
  // An agent that does not know "add_file_error" answers a path it cannot add with silence.
  clearTimeout(awaitingAdd.get(pathLoc));
  awaitingAdd.set(pathLoc, setTimeout(() => {
    awaitingAdd.delete(pathLoc);
    notice(said('agent', `Nothing was added for ${pathLoc}: there is no such file, or it is a folder (use "Add folder").`));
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
  if (records.some((r) => r.pathLoc === pathInput.value.trim())) {
    notice('');
    pathInput.value = '';
  }
}
client.on('add_folder_error', (ev) => notice(said('agent', `There is no folder at ${ev.path}.`)));
client.on('add_file_error', (ev) => {
  clearTimeout(awaitingAdd.get(ev.path));
  awaitingAdd.delete(ev.path);
  notice(said('agent', `Cannot add ${ev.path}${ev.msg ? `: ${ev.msg}` : ''}.`));
});

// ---- actions

function act(fn) {
  try {
    fn();
  } catch (err) {
    notice(said('client', err.message));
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
  if (!scanned(recordOf(id))) {
    afterScan.set(id, 'hash');
    return client.scanFolder({ id });
  }
  return client.checkFolder({ id });
}

// Uploads a record of the list as a job; a path uploaded before goes on from where it was.
function upload(id) {
  const rec = recordOf(id);
  if (!rec || !rec.pathLoc) return;
  lastRun.set(id, 'upload');
  const kind = kindOf(id);
  startJob(kind, rec.pathLoc, { id });
}

function startJob(kind, pathLoc, options = {}) {
  const job = kind === 'folder' ? client.uploadFolder(pathLoc, options) : client.uploadFile(pathLoc, options);
  let known = null;
  const track = (id) => {
    if (known && known !== id) jobs.delete(known);
    known = id;
    jobs.set(id, job);
    lastRun.set(id, 'upload');
  };
  job.on('start', ({ id }) => {
    track(id);
    const rec = recordOf(id);
    if (rec) render(rec);
  });
  const refresh = () => {
    const rec = job.id && recordOf(job.id);
    if (rec) render(rec);
    renderOverall();
  };
  job.on('progress', refresh);
  job.on('attempt', (a) => {
    lastAttempt.set(job, a);
    refresh();
  });
  job.on('state', refresh);
  job.done.then((result) => {
    finished.set(result.id, { bytes: result.bytesTotal });
    jobs.delete(result.id);
    refresh();
  }, (err) => {
    if (job.id) {
      jobs.delete(job.id);
      failures.set(job.id, err);
    } else {
      notice(errorMessage(err));
    }
    refresh();
  });
  return job;
}

function stop(id) {
  afterScan.delete(id);
  const job = jobs.get(id);
  if (job) job.stop();
  else client.stopFile({ id });
}

function remove(id) {
  const rec = recordOf(id);
  if (!rec) return;
  const job = jobs.get(id);
  if (job) job.stop();
  else if (['hashing', 'uploading', 'scanning'].includes(rec.status) && client.ready) client.stopFile({ id, tip: false });
  // Saved progress of a removed entry is of no more use, and nothing is to be resumed.
  if (client.ready) {
    if (rec.kind === 'folder') client.delFolder({ id });
    else client.delFile({ id });
  }
  if (rec.pathLoc) client.forgetPrevious(rec.pathLoc);
  client.forgetPrevious(id);
  afterScan.delete(id);
  lastRun.delete(id);
  failures.delete(id);
  finished.delete(id);
  jobs.delete(id);
  client.forget(id);
  renderOverall();
}

// After a reload: the uploads this page had not finished go on by themselves.
let resumedOnce = false;
function resumeUnfinished() {
  if (resumedOnce) return;
  resumedOnce = true;
  const unfinished = client.previous.list();
  if (!unfinished.length) return;
  notice(`Resuming ${plural(unfinished.length, 'unfinished upload')} from before the page was reloaded.`);
  for (const entry of unfinished) startJob(entry.kind, entry.path);
}

client.on('scan_complete', (ev) => {
  const next = afterScan.get(ev.id);
  afterScan.delete(ev.id);
  if (next === 'hash') act(() => client.checkFolder({ id: ev.id }));
});
for (const name of ['post_error', 'post_stoped', 'md5_error']) client.on(name, (ev) => afterScan.delete(ev.id));
client.on('post_process', renderOverall);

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
    if (!jobs.has(rec.id) && ['ready', 'hashed', 'scanned', 'stopped'].includes(rec.status)) act(() => upload(rec.id));
  }
});

// ---- rendering

function allRecords() {
  return [...client.files.values(), ...client.folders.values()];
}

const STATUS_TEXT = {
  ready: 'Ready',
  adding: 'Adding',
  scanning: 'Scanning',
  scanned: 'Scanned',
  hashing: 'Hashing',
  hashed: 'Hashed',
  uploading: 'Uploading',
  retrying: 'Retrying',
  stopped: 'Stopped',
  complete: 'Uploaded',
  error: 'Failed',
};

// What the page shows as an entry's state: its job's, while one runs, else the agent's.
function statusOf(rec) {
  const job = jobs.get(rec.id);
  if (job && job.state === 'retrying') return 'retrying';
  if (job && job.state === 'scanning') return 'scanning';
  if (job && (job.state === 'uploading' || job.state === 'adding')) return rec.status === 'error' || rec.status === 'stopped' ? 'uploading' : rec.status;
  return rec.status;
}

function buttonsFor(rec, status) {
  const run = lastRun.get(rec.id);
  switch (status) {
    case 'hashing':
    case 'uploading':
    case 'scanning':
    case 'retrying':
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
  const job = jobs.get(rec.id);
  const progress = job && job.progress;
  const status = statusOf(rec);
  li.dataset.kind = rec.kind;
  li.dataset.status = status;
  $('.kind', li).textContent = rec.kind === 'folder' ? 'Folder' : 'File';
  $('.name', li).textContent = rec.nameLoc || rec.pathLoc || rec.id;
  $('.path', li).textContent = rec.pathLoc || '';
  $('.status', li).textContent = status === 'stopped' && rec.interrupted ? 'Interrupted' : STATUS_TEXT[status] || status;

  const hashing = status === 'hashing' || status === 'scanning';
  let pct = hashing ? rec.hashPercent || 0 : rec.percent || 0;
  if (progress && !hashing) pct = progress.percent;
  if (status === 'complete') pct = 100;
  const bar = $('.bar', li);
  bar.classList.toggle('hash', hashing);
  bar.setAttribute('aria-valuenow', String(pct));
  bar.setAttribute('aria-label', hashing ? 'Hash progress' : 'Upload progress');
  li.dataset.percent = String(pct);
  $('.fill', li).style.width = `${pct}%`;
  let pctText = formatPercent(pct);
  if (status === 'scanning') pctText = 'Scanning';
  else if (hashing) pctText = `Hashing ${pctText}`;
  $('.percent', li).textContent = pctText;

  const total = progress ? progress.bytesTotal : rec.lenLoc;
  const running = status === 'uploading' && progress;
  $('.size', li).textContent = running ? `${formatBytes(progress.bytesDone)} of ${formatBytes(total)}` : (total !== undefined && total !== null ? formatBytes(total) : '');
  $('.count', li).textContent = countText(rec, status, progress);
  $('.speed', li).textContent = running ? formatSpeed(progress.bytesPerSecond) : '';
  const left = running ? formatDuration(progress.secondsLeft) : '';
  $('.remaining', li).textContent = left ? `${left} left` : '';

  const attemptEl = $('.attempt', li);
  const retrying = status === 'retrying' && job;
  attemptEl.hidden = !retrying;
  attemptEl.textContent = retrying ? attemptText(job) : '';

  const md5 = $('.md5', li);
  md5.hidden = !rec.md5;
  $('.md5-value', li).textContent = rec.md5 || '';

  const err = $('.error', li);
  const failure = status === 'error' ? (failures.get(rec.id) || rec.error) : null;
  err.hidden = !failure;
  err.textContent = failure ? errorMessage(failure) : '';

  const shown = new Set(buttonsFor(rec, status));
  for (const b of li.querySelectorAll('button[data-action]')) {
    b.hidden = !shown.has(b.dataset.action);
    if (b.classList.contains('needs-agent')) b.disabled = !client.ready;
  }
}

function attemptText(job) {
  const a = lastAttempt.get(job);
  if (!a) return 'Retrying…';
  const of = job.retryDelays.length + 1;
  const when = a.delay <= 0 ? 'now' : `in ${a.delay < 10000 ? `${(a.delay / 1000).toFixed(1)} s` : formatDuration(a.delay / 1000)}`;
  return `Attempt ${a.attempt} of ${of} ${when}; before: ${errorMessage(a.error)}`;
}

function countText(rec, status, progress) {
  if (rec.kind !== 'folder') return '';
  if (status === 'scanning') return rec.scanCount ? `${plural(rec.scanCount, 'file')} found` : '';
  if (progress && progress.filesTotal !== null && status !== 'complete') {
    const going = Math.max(0, (progress.filesStarted || 0) - progress.filesDone);
    return `${progress.filesDone} of ${plural(progress.filesTotal, 'file')} done${status === 'uploading' && going ? `, ${going} under way` : ''}`;
  }
  if (status === 'complete' && rec.fileCount !== undefined) return `${rec.completes} of ${plural(rec.fileCount, 'file')} done`;
  if (scanned(rec)) return `${plural(rec.filesCount, 'file')}, ${plural(rec.foldersCount, 'folder')}`;
  return '';
}

// One line for everything this page uploads: uploads done, bytes, speed and time left.
function renderOverall() {
  const el = $('#overall');
  const running = [...new Set(jobs.values())];
  if (!running.length && !finished.size) {
    el.hidden = true;
    return;
  }
  let done = 0;
  let total = 0;
  let speed = 0;
  // The uploads run side by side: everything is done when the slowest one is.
  let left = 0;
  for (const job of running) {
    if (!job.progress) continue;
    done += job.progress.bytesDone;
    total += job.progress.bytesTotal;
    speed += job.progress.bytesPerSecond;
    left = left === null || job.progress.secondsLeft === null ? null : Math.max(left, job.progress.secondsLeft);
  }
  for (const f of finished.values()) {
    done += f.bytes;
    total += f.bytes;
  }
  const count = running.length + finished.size;
  const parts = [`${finished.size} of ${plural(count, 'upload')} done`];
  if (total > 0) parts.push(`${formatBytes(done)} of ${formatBytes(total)} (${formatPercent(Math.floor((done / total) * 1000) / 10)})`);
  if (running.length && speed > 0) parts.push(formatSpeed(speed));
  if (running.length && left !== null && left > 0) parts.push(`about ${formatDuration(left)} left`);
  el.textContent = `Overall: ${parts.join(' · ')}`;
  el.hidden = false;
}

client.on('change', ({ record, removed, id }) => {
  if (removed) {
    const li = itemsEl.querySelector(`li[data-id="${CSS.escape(id)}"]`);
    if (li) li.remove();
  } else {
    if (record.status !== 'error') failures.delete(id);
    render(record);
  }
  $('#empty').hidden = itemsEl.children.length > 0;
});
client.on('connection', showConnection);

client.connect();
