// A page's use of the client as its types describe it; `tsc --noEmit` must accept it as it is,
// and the lines marked @ts-expect-error must stay errors.
import {
  AgentClient, UploadError, ERROR_TEXTS, errorText, parseSize,
  type AgentConfig, type UploadProgress, type UploadResult, type FileRecord, type PostProcessEvent,
} from 'upload-agent-client';

const config: AgentConfig = {
  UrlPost: 'http://127.0.0.1:8080/upload',
  RangeSize: '1048576',
  KeepAlive: { time: 10 },
  KeepConnection: true,
  BlockInFlight: 2,
  SpeedLimit: 0,
  security: { encrypt: true, token: true, algorithm: 'sm4' },
  compress: { open: true, type: 'gzip' },
};

const client = new AgentClient({
  port: 9100,
  config,
  sessionKey: 'secret',
  reconnect: { initialDelay: 250, maxDelay: 5000, factor: 2 },
  retryDelays: [0, 1000, 3000],
  autoResume: true,
  autoConnect: false,
});

client.on('connection', ({ state, attempt, delay }) => console.log(state, attempt, delay));
client.on('status', ({ status, info }) => console.log(status, info?.version));
client.on('change', ({ kind, record, removed }) => console.log(kind, record.status, removed));
client.on('post_process', (ev: PostProcessEvent) => console.log(ev.id, ev.percent, ev.lenSvr));
client.on('add_file_error', (ev) => console.log(ev.path, ev.msg));
client.on('post_error', (ev) => console.log(errorText(ev.value), ev.msg));
client.on('*', (ev) => console.log(ev.name));

async function run(): Promise<void> {
  client.connect();
  const { status } = await client.checkStatus();
  if (status === 'origin-refused') return;
  const ev = await client.waitFor('md5_complete', null, 5000);
  console.log(ev.md5);

  const job = client.uploadFile('/home/me/video.mp4', { fields: { user: 'u1' }, retryDelays: [0, 500] });
  job.on('progress', (p: UploadProgress) => console.log(p.bytesDone, p.bytesTotal, p.bytesPerSecond, p.secondsLeft ?? '?', p.percent));
  job.on('attempt', ({ attempt, delay, error }) => console.log(attempt, delay, error.code, error.source));
  job.on('state', ({ state }) => console.log(state));
  job.on('start', ({ id, resumed }) => console.log(id, resumed));
  try {
    const result: UploadResult = await job.done;
    console.log(result.id, result.bytesTotal, result.attempts);
  } catch (err) {
    if (err instanceof UploadError) console.log(err.code, err.message, err.msg, err.source, err.transient);
  }

  const folder = client.uploadFolder('/home/me/photos');
  folder.on('progress', (p) => console.log(`${p.filesDone} of ${p.filesTotal} files`));
  folder.stop();

  const previous = client.findPrevious('/home/me/video.mp4', { kind: 'file', size: 1000 });
  if (previous) console.log(previous.id, previous.savedAt);
  client.forgetPrevious('/home/me/video.mp4');
  client.forgetPrevious();

  client.addFile({ pathLoc: '/x', fields: { a: 'b' } });
  client.postFile({ id: 'abc', lenSvr: 0 });
  client.stopFile({ id: 'abc', tip: false });
  client.scanFolder({ id: 'f' });
  client.updateFolder({ id: 'f', pathSvr: '/svr' });
  const rec: FileRecord | undefined = client.files.get('abc');
  console.log(rec?.percent, client.folders.get('f')?.filesCount, ERROR_TEXTS[11], parseSize('6.67MB/s'));

  // @ts-expect-error post_file needs an id
  client.postFile({ pathLoc: '/x' });
  // @ts-expect-error progress numbers are numbers
  job.on('progress', (p: { bytesDone: string }) => p);
  // @ts-expect-error there is no such option
  client.uploadFile('/x', { retries: 3 });
}

void run();
