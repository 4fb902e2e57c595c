// Types of upload-agent-client: the page client of the upload agent.

export const DEFAULT_PORT: 9100;
export const DEFAULT_PAGE_KEY: string;
export const DEFAULT_RETRY_DELAYS: readonly number[];
export const ERROR_TEXTS: Readonly<Record<number, string>>;
export const TRANSIENT_CODES: readonly number[];
export const STORAGE_KEY: string;
export const EVENTS: readonly AgentEventName[];
export const COMMANDS: Readonly<Record<CommandName, { method: string; required: readonly string[]; optional: readonly string[] }>>;

export function errorText(code: number | string): string;
export function isTransient(code: number | string): boolean;
export function errorSource(code: number | string, msg?: string): ErrorSource;
export function parseSize(text: string | number | null | undefined): number | null;
export function parseDuration(text: string | number | null | undefined): number | null;
export function parsePercent(value: string | number | null | undefined): number | null;
export function parseEvent(text: string): AgentEvent | null;
export function buildCommand<N extends CommandName>(name: N, args?: CommandArgs[N]): { name: N } & Record<string, unknown>;
export function encryptKey(plain: string, pageKey?: string, subtle?: SubtleCryptoLike): Promise<string>;

/** Who a failure comes from. */
export type ErrorSource = 'agent' | 'server' | 'network' | 'client';

// ---------------------------------------------------------------- configuration

/** The "config" of "init": the session's upload settings. Members not listed pass through. */
export interface AgentConfig {
  /** The upload server's address (one POST per block). */
  UrlPost?: string;
  /** Block size in bytes, as text or number (default 1048576). */
  RangeSize?: string | number;
  /** Dialog filter, e.g. "*.jpg;*.png" (default "*"). */
  FileFilter?: string;
  AllowMultiSelect?: boolean;
  InitDir?: string;
  FilesLimit?: string | number;
  /** Largest file in bytes (default 20 GiB). */
  FileSizeLimit?: string | number;
  /** Most entries of a folder (0: no limit). */
  FdChildLimit?: number;
  /** Largest folder in bytes (0: no limit). */
  FdSizeLimit?: number;
  /** "md5" or "sha1". */
  CryptoType?: string;
  Md5Thread?: number;
  FolderThread?: number;
  /** Seconds between progress saves (at least 1). */
  ProcSaveTm?: number;
  /** Send a "blockMd5" header line with every block. */
  BlockMd5?: boolean;
  Cookie?: string;
  Authenticate?: string;
  AuthName?: string;
  AuthPass?: string;
  ProxyUrl?: string;
  ProxyPwd?: string;
  Proxy?: { url?: string; pwd?: string };
  EncodeType?: string;
  Debug?: boolean;
  LogFile?: string;
  /** Heartbeat: a "keep_alive" event every `time` seconds (default 30). */
  KeepAlive?: { time?: number };
  /** Keep the connection to the upload server open between blocks (where the agent offers it). */
  KeepConnection?: boolean;
  /** Blocks of one file on their way at once (where the agent offers it). */
  BlockInFlight?: number;
  /** Upper limit of the upload speed in bytes per second (where the agent offers it). */
  SpeedLimit?: number;
  security?: {
    encrypt?: boolean;
    token?: boolean;
    /** "aes" (AES-CBC, the default), "aes/ecb", "sm4", "sm4/cbc" or "sm4/ecb". */
    algorithm?: string;
    /** The session key, encrypted with the page key; set by the client from `sessionKey`. */
    key?: string;
  };
  compress?: { open?: boolean; type?: 'gzip' | 'zip' | string };
  [member: string]: unknown;
}

/** A Web Storage object or anything with its three methods. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SubtleCryptoLike {
  importKey(...args: any[]): Promise<any>;
  encrypt(...args: any[]): Promise<ArrayBuffer>;
}

export interface ReconnectOptions {
  /** ms before the first new attempt (default 250). */
  initialDelay?: number;
  /** Longest delay in ms (default 5000). */
  maxDelay?: number;
  /** Growth of the delay per attempt (default 2). */
  factor?: number;
}

export interface AgentClientOptions {
  /** The agent's port (default 9100). */
  port?: number;
  /** Replaces ws://127.0.0.1:<port>. */
  url?: string;
  /** The "init" config, sent after every (re)connect. */
  config?: AgentConfig;
  /** Plain session key: encrypted into config.security.key at init. */
  sessionKey?: string;
  /** The agent's page key (default DEFAULT_PAGE_KEY). */
  pageKey?: string;
  /** Reconnect delays, or false for no reconnect. */
  reconnect?: ReconnectOptions | false;
  /** ms without any frame before a ready connection counts as lost. */
  heartbeatTimeout?: number;
  /** Connect at once (default true). */
  autoConnect?: boolean;
  /** Delays in ms before each new attempt of a failed upload job (default [0, 1000, 3000, 5000, 10000]). */
  retryDelays?: number[];
  /** Upload jobs go on with the remembered id of the same path (default true). */
  autoResume?: boolean;
  /** Where remembered ids are kept (default the page's localStorage, else memory). */
  storage?: StorageLike;
  /** ms an upload job waits for the agent to add its path (default 10000). */
  addTimeout?: number;
  /** Ask GET /status why a connection failed (default true). */
  statusCheck?: boolean;
  /** Replacements, for tests and runtimes without their own. */
  WebSocket?: WebSocketConstructorLike;
  fetch?: (url: string, init?: object) => Promise<{ ok: boolean; status: number; json(): Promise<any> }>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (timer: unknown) => void;
}

export interface WebSocketLike {
  onopen: ((ev: any) => void) | null;
  onmessage: ((ev: { data: any }) => void) | null;
  onerror: ((ev: any) => void) | null;
  onclose: ((ev: { code?: number; reason?: string }) => void) | null;
  send(data: string): void;
  close(): void;
}
export type WebSocketConstructorLike = new (url: string) => WebSocketLike;

// ---------------------------------------------------------------- records

export type RecordStatus = 'ready' | 'scanning' | 'scanned' | 'hashing' | 'hashed' | 'uploading' | 'stopped' | 'complete' | 'error';

export interface RecordError {
  code: number;
  text: string;
  /** The server's or the transfer's message, may be empty. */
  msg: string;
  /** For a folder: the file the error is about, when the agent names one. */
  file?: { nameLoc?: string; pathLoc?: string; lenLoc?: number; pathRel?: string };
}

/** A file the agent reported: its record plus the client's state. */
export interface FileRecord {
  id: string;
  kind: 'file';
  status: RecordStatus;
  nameLoc?: string;
  pathLoc?: string;
  pathSvr?: string;
  pathRel?: string;
  ext?: string;
  lenLoc?: number;
  lenSvr?: number;
  lenLocSec?: number;
  sizeLoc?: string;
  md5?: string;
  pid?: string;
  pidRoot?: string;
  blockSize?: number;
  blockSizeSec?: number;
  token?: string;
  fields?: Record<string, string> | null;
  duration?: number;
  error: RecordError | null;
  /** Running work cut short by a lost agent. */
  interrupted: boolean;
  hashPercent: number | null;
  percent: number | null;
  percentText?: string;
  speed: string;
  time: string;
  lenPost: string;
  [member: string]: unknown;
}

export interface FolderRecord extends Omit<FileRecord, 'kind'> {
  kind: 'folder';
  files: FileRecord[] | Array<Record<string, unknown>>;
  folders: Array<Record<string, unknown>>;
  filesCount: number | null;
  foldersCount: number | null;
  scanCount?: number;
  scanSize?: string;
  /** Files complete so far, while uploading. */
  fileIndex?: number;
  fileCount?: number;
  completes?: number;
}

export type AnyRecord = FileRecord | FolderRecord;

// ---------------------------------------------------------------- agent events

export interface LoadCompleteEdgeEvent { name: 'load_complete_edge' }
export interface LoadCompleteEvent { name: 'load_complete'; version?: string; [member: string]: unknown }
export interface KeepAliveEvent { name: 'keep_alive'; timePre?: string; timeCur?: string }
export interface OpenFilesEvent { name: 'open_files'; files: Array<Partial<FileRecord> & { id: string }> }
export interface OpenFoldersEvent { name: 'open_folders'; folders: Array<Partial<FolderRecord> & { id: string }> }
export interface AddFileErrorEvent { name: 'add_file_error'; path: string; msg?: string }
export interface AddFolderErrorEvent { name: 'add_folder_error'; path: string; msg?: string }
export interface Md5ProcessEvent { name: 'md5_process'; id: string; percent: string }
export interface Md5CompleteEvent { name: 'md5_complete'; id: string; md5?: string; data?: Record<string, unknown> }
export interface Md5ErrorEvent { name: 'md5_error'; id: string; value?: string | number }
export interface PostProcessEvent {
  name: 'post_process'; id: string; percent: string; speed: string; time: string; lenPost: string;
  lenSvr?: number; fileIndex?: number; fileCount?: number;
}
export interface PostCompleteEvent { name: 'post_complete'; id: string; completes?: number; fileCount?: number }
export interface PostErrorEvent {
  name: 'post_error'; id: string; value: number | string; msg?: string;
  nameLoc?: string; pathLoc?: string; lenLoc?: number; pathRel?: string;
}
export interface PostStopedEvent { name: 'post_stoped'; id: string }
export interface ScanProcessEvent { name: 'scan_process'; id: string; count: number; size: string }
export interface ScanCompleteEvent {
  name: 'scan_complete'; id: string; files?: Array<Record<string, unknown>>; folders?: Array<Record<string, unknown>>;
  filesCount: number; foldersCount: number; lenLoc: number; sizeLoc: string;
}
export interface UpdateFolderCompleteEvent { name: 'update_folder_complete'; id: string; [member: string]: unknown }
export interface UpdateChildsCompleteEvent { name: 'update_childs_complete'; id: string; [member: string]: unknown }

export interface AgentEventMap {
  load_complete_edge: LoadCompleteEdgeEvent;
  load_complete: LoadCompleteEvent;
  keep_alive: KeepAliveEvent;
  open_files: OpenFilesEvent;
  open_folders: OpenFoldersEvent;
  add_file_error: AddFileErrorEvent;
  add_folder_error: AddFolderErrorEvent;
  md5_process: Md5ProcessEvent;
  md5_complete: Md5CompleteEvent;
  md5_error: Md5ErrorEvent;
  post_process: PostProcessEvent;
  post_complete: PostCompleteEvent;
  post_error: PostErrorEvent;
  post_stoped: PostStopedEvent;
  scan_process: ScanProcessEvent;
  scan_complete: ScanCompleteEvent;
  update_folder_complete: UpdateFolderCompleteEvent;
  update_childs_complete: UpdateChildsCompleteEvent;
}
export type AgentEventName = keyof AgentEventMap;
/** Any event the agent sends, known or not. */
export type AgentEvent = AgentEventMap[AgentEventName] | { name: string; id?: string; [member: string]: unknown };

// ---------------------------------------------------------------- client events

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'ready' | 'retrying' | 'closed';
export type AgentStatus = 'unknown' | 'connected' | 'not-running' | 'origin-refused';

export interface ConnectionEvent { state: ConnectionState; attempt: number; delay: number; reason?: string }
export interface ChangeEvent { kind: 'file' | 'folder'; id: string; record: AnyRecord; removed: boolean }
export interface StatusEvent { status: AgentStatus; info: AgentStatusInfo | null }
export interface ParseErrorEvent { data: unknown }
/** The agent's answer to GET /status. */
export interface AgentStatusInfo { agent?: string; version?: string; protocol?: string; origin?: 'allowed' | 'refused'; [member: string]: unknown }

export interface ClientEventMap extends AgentEventMap {
  '*': AgentEvent;
  change: ChangeEvent;
  connection: ConnectionEvent;
  status: StatusEvent;
  parse_error: ParseErrorEvent;
}

// ---------------------------------------------------------------- commands

export interface CommandArgs {
  init: { config: AgentConfig };
  open_files: Record<string, unknown>;
  open_folders: Record<string, unknown>;
  paste_files: Record<string, unknown>;
  add_file: { pathLoc: string; fields?: Record<string, string> };
  add_folder: { pathLoc: string; fields?: Record<string, string> };
  check_file: { id: string; pathLoc?: string };
  post_file: { id: string; pathLoc?: string; lenSvr?: number | string; fields?: Record<string, string>; [member: string]: unknown };
  stop_file: { id: string; tip?: boolean };
  del_file: { id: string };
  stop_queue: Record<string, unknown>;
  scan_folder: { id: string };
  check_folder: { id: string };
  post_folder: { id: string; pathLoc?: string; fields?: Record<string, string>; [member: string]: unknown };
  update_folder: { id: string; pathSvr: string };
  update_childs: { id: string; files: Array<Record<string, unknown>> };
  del_folder: { id: string };
}
export type CommandName = keyof CommandArgs;
export type CommandFrame = { name: CommandName } & Record<string, unknown>;

// ---------------------------------------------------------------- uploads

export interface UploadOptions {
  /** The id of a record the agent already made for this path (e.g. from its dialog): it is not added again. */
  id?: string;
  /** Header lines of every block request (name to value). */
  fields?: Record<string, string>;
  /** Delays in ms before each new attempt (default the client's retryDelays). */
  retryDelays?: number[];
  /** Go on with the remembered id of this path (default the client's autoResume). */
  resume?: boolean;
}

export type JobState = 'waiting-for-agent' | 'adding' | 'scanning' | 'uploading' | 'retrying' | 'complete' | 'failed' | 'stopped';

export interface UploadProgress {
  /** Bytes the server has stored. */
  bytesDone: number;
  bytesTotal: number;
  /** The agent's current speed (0 before it knows one). */
  bytesPerSecond: number;
  /** null while the speed is unknown. */
  secondsLeft: number | null;
  /** 0 to 100. */
  percent: number;
  /** Folders: files certainly complete (exact when the agent reports completions, else a lower
   * bound that reaches filesTotal at the end) and files in all; null for files. */
  filesDone: number | null;
  filesTotal: number | null;
  /** Folders: files handed to the agent's upload workers, done or under way; null for files. */
  filesStarted: number | null;
}

export interface UploadAttempt {
  /** The number of the attempt about to start (2 for the first retry). */
  attempt: number;
  /** ms until it starts. */
  delay: number;
  retriesLeft: number;
  /** Why the previous attempt failed. */
  error: UploadError;
}

export interface UploadResult {
  id: string;
  kind: 'file' | 'folder';
  path: string;
  resumed: boolean;
  attempts: number;
  bytesTotal: number;
  filesDone: number | null;
  filesTotal: number | null;
}

export interface UploadJobEventMap {
  progress: UploadProgress;
  attempt: UploadAttempt;
  state: { state: JobState };
  start: { id: string; resumed: boolean; kind: 'file' | 'folder'; path: string };
  event: AgentEvent;
}

export type UploadErrorCode = number | 'stopped' | 'disconnected' | 'closed';

export class UploadError extends Error {
  constructor(code: UploadErrorCode, details?: { msg?: string; source?: ErrorSource; attempts?: number; path?: string; file?: object | null; text?: string });
  readonly name: 'UploadError';
  /** The agent's error code, or the client's own. */
  code: UploadErrorCode;
  /** The sentence for the code. */
  text: string;
  /** What the server or the transfer said, may be empty. */
  msg: string;
  source: ErrorSource;
  /** Another attempt could succeed. */
  transient: boolean;
  attempts: number;
  path: string;
  /** For a folder: the file the failure is about, when the agent names one. */
  file: { pathLoc?: string; nameLoc?: string; lenLoc?: number } | null;
}

export class UploadJob {
  readonly kind: 'file' | 'folder';
  readonly path: string;
  /** The agent's id, once known. */
  id: string | null;
  /** The upload goes on from a remembered id. */
  resumed: boolean;
  state: JobState;
  /** Posts made so far. */
  attempts: number;
  retryDelays: number[];
  progress: UploadProgress | null;
  /** Resolves on completion; rejects with an UploadError. */
  readonly done: Promise<UploadResult>;
  on<K extends keyof UploadJobEventMap>(name: K, fn: (payload: UploadJobEventMap[K]) => void): () => void;
  off<K extends keyof UploadJobEventMap>(name: K, fn: (payload: UploadJobEventMap[K]) => void): void;
  /** Stops the upload; `done` rejects with code 'stopped'. */
  stop(): void;
}

// ---------------------------------------------------------------- remembered uploads

export interface PreviousUpload {
  kind: 'file' | 'folder';
  path: string;
  size: number | null;
  mtime: number | null;
  id: string;
  /** ms since 1970. */
  savedAt: number;
  total?: number;
  files?: number;
  /** Bytes the server held at the last progress report. */
  done?: number;
}

export class MemoryStorage implements StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export class PreviousUploads {
  constructor(storage?: StorageLike, key?: string, now?: () => number);
  storage: StorageLike;
  key: string;
  list(): PreviousUpload[];
  find(path: string, fingerprint?: { kind?: 'file' | 'folder'; size?: number | null; mtime?: number | null }): PreviousUpload | null;
  remember(entry: { kind: 'file' | 'folder'; path: string; size?: number | null; mtime?: number | null; id: string; total?: number; files?: number }): void;
  update(id: string, members: { done?: number; total?: number; files?: number }): void;
  forget(idOrPath: string): void;
  clear(): void;
}

// ---------------------------------------------------------------- the client

export class AgentClient {
  constructor(options?: AgentClientOptions);

  readonly options: AgentClientOptions;
  url: string;
  config: AgentConfig;
  state: ConnectionState;
  /** Why the agent cannot be reached, from its GET /status. */
  agentStatus: AgentStatus;
  attempt: number;
  retryDelay: number;
  /** The "load_complete" event of the current session. */
  agentInfo: LoadCompleteEvent | null;
  files: Map<string, FileRecord>;
  folders: Map<string, FolderRecord>;
  /** Frames waiting for a ready session. */
  queue: CommandFrame[];
  retryDelays: number[];
  autoResume: boolean;
  addTimeout: number;
  previous: PreviousUploads;
  jobs: Set<UploadJob>;
  readonly ready: boolean;

  on<K extends keyof ClientEventMap>(name: K, fn: (ev: ClientEventMap[K]) => void): () => void;
  on(name: string, fn: (ev: AgentEvent) => void): () => void;
  off(name: string, fn: (ev: any) => void): void;
  waitFor<K extends keyof ClientEventMap>(name: K, filter?: ((ev: ClientEventMap[K]) => boolean) | null, timeoutMs?: number): Promise<ClientEventMap[K]>;
  waitFor(name: string, filter?: ((ev: AgentEvent) => boolean) | null, timeoutMs?: number): Promise<AgentEvent>;

  connect(): void;
  close(reason?: string): void;
  reconnect(): void;
  setConfig(config: AgentConfig): void;
  checkStatus(): Promise<{ status: AgentStatus; info: AgentStatusInfo | null }>;

  send<N extends CommandName>(name: N, args?: CommandArgs[N]): CommandFrame;
  init(args: { config: AgentConfig }): CommandFrame;
  forget(id: string): void;

  openFiles(args?: CommandArgs['open_files']): CommandFrame;
  openFolders(args?: CommandArgs['open_folders']): CommandFrame;
  pasteFiles(args?: CommandArgs['paste_files']): CommandFrame;
  addFile(args: CommandArgs['add_file']): CommandFrame;
  addFolder(args: CommandArgs['add_folder']): CommandFrame;
  checkFile(args: CommandArgs['check_file']): CommandFrame;
  postFile(args: CommandArgs['post_file']): CommandFrame;
  stopFile(args: CommandArgs['stop_file']): CommandFrame;
  delFile(args: CommandArgs['del_file']): CommandFrame;
  stopQueue(args?: CommandArgs['stop_queue']): CommandFrame;
  scanFolder(args: CommandArgs['scan_folder']): CommandFrame;
  checkFolder(args: CommandArgs['check_folder']): CommandFrame;
  postFolder(args: CommandArgs['post_folder']): CommandFrame;
  updateFolder(args: CommandArgs['update_folder']): CommandFrame;
  updateChilds(args: CommandArgs['update_childs']): CommandFrame;
  delFolder(args: CommandArgs['del_folder']): CommandFrame;

  uploadFile(path: string, options?: UploadOptions): UploadJob;
  uploadFolder(path: string, options?: UploadOptions): UploadJob;
  findPrevious(path: string, fingerprint?: { kind?: 'file' | 'folder'; size?: number | null; mtime?: number | null }): PreviousUpload | null;
  forgetPrevious(idOrPath?: string): void;
}
