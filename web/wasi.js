// wavebox.wasm's WASI host: @bjorn3/browser_wasi_shim's calls over one
// folder held in memory, with descriptors of our own for the console fed
// with the lines typed so far. The page's worker and the Node tests run the
// program through it alike.
import {
  Fd, File, Inode, OpenDirectory, OpenFile, PreopenDirectory, WASI, WASIProcExit, wasi,
} from './browser_wasi_shim/index.js';

export { WASIProcExit as ProcessExit };

// The program asked for more console input than was typed so far.
export class NeedsInput extends Error {
  constructor() {
    super('the program waits for input');
  }
}

const encoder = new TextEncoder();
const empty = new Uint8Array(0);
const allRights = (1n << 30n) - 1n;
const readRight = BigInt(wasi.RIGHTS_FD_READ);
const writeRight = BigInt(wasi.RIGHTS_FD_WRITE);

// A descriptor's status: its type, flags and rights; what it hands on, every
// right, so that the C library asks for the ones it needs.
function fdstatOf(type, flags, rights) {
  const fdstat = new wasi.Fdstat(type, flags);
  fdstat.fs_rights_base = rights;
  fdstat.fs_rights_inherited = allRights;
  return { ret: wasi.ERRNO_SUCCESS, fdstat };
}

// The console: what the program writes to standard output and error in
// order, and the typed lines it reads, one line a read as a terminal gives
// them.
class Console {
  constructor(input, endOfInput) {
    this.lines = [];
    this.endOfInput = endOfInput;
    this.next = 0;
    this.pending = empty;
    this.transcript = [];
    this.decoders = {};
    this.add(input);
  }

  // More typed text, whole lines and perhaps a last one without its end.
  add(text) {
    this.lines.push(...(text.match(/[^\n]*\n|[^\n]+$/g) ?? []));
  }

  // Nothing is left to read, and the input has not been ended.
  exhausted() {
    return this.pending.length === 0 && this.next === this.lines.length && !this.endOfInput;
  }

  write(stream, bytes) {
    // A character may be split between two writes: each stream decodes on.
    this.decoders[stream] ??= new TextDecoder();
    const text = this.decoders[stream].decode(bytes, { stream: true });
    const last = this.transcript[this.transcript.length - 1];
    if (last !== undefined && last.stream === stream) {
      last.text += text;
    } else {
      this.transcript.push({ stream, text });
    }
  }

  // The bytes of the next read, or null when no line is left.
  takeLine() {
    if (this.pending.length === 0) {
      if (this.next === this.lines.length) return null;
      const line = this.lines[this.next++];
      this.transcript.push({ stream: 'in', text: line });
      this.pending = encoder.encode(line);
    }
    return this.pending;
  }
}

// What the console's three descriptors share: a character device, which
// cannot seek nor be read at an offset.
class ConsoleFd extends Fd {
  constructor() {
    super();
    this.ino = Inode.issue_ino();
  }

  fd_fdstat_get() {
    return fdstatOf(wasi.FILETYPE_CHARACTER_DEVICE, 0, allRights);
  }

  fd_filestat_get() {
    return { ret: wasi.ERRNO_SUCCESS, filestat: new wasi.Filestat(this.ino, wasi.FILETYPE_CHARACTER_DEVICE, 0n) };
  }

  fd_seek() {
    return { ret: wasi.ERRNO_SPIPE, offset: 0n };
  }

  fd_pread() {
    return { ret: wasi.ERRNO_SPIPE, data: empty };
  }

  fd_filestat_set_size() {
    return wasi.ERRNO_BADF;
  }

  fd_read() {
    return { ret: wasi.ERRNO_BADF, data: empty };
  }

  fd_write() {
    return { ret: wasi.ERRNO_BADF, nwritten: 0 };
  }
}

// Standard input: one typed line a read call, which the shim hands out
// buffer by buffer; `startRead` marks where a call begins.
class ConsoleInput extends ConsoleFd {
  constructor(host) {
    super();
    this.host = host;
    this.lineTaken = false;
  }

  startRead() {
    this.lineTaken = false;
  }

  fd_read(size) {
    const { console } = this.host;
    if (this.lineTaken && console.pending.length === 0) return { ret: wasi.ERRNO_SUCCESS, data: empty };
    const line = console.takeLine();
    if (line === null) {
      if (console.endOfInput) return { ret: wasi.ERRNO_SUCCESS, data: empty };
      this.host.noInput();
    }
    const part = line.slice(0, size);
    console.pending = line.subarray(part.length);
    this.lineTaken = true;
    return { ret: wasi.ERRNO_SUCCESS, data: part };
  }
}

// Standard output or error, into the console's transcript.
class ConsoleOutput extends ConsoleFd {
  constructor(host, stream) {
    super();
    this.host = host;
    this.stream = stream;
  }

  fd_write(data) {
    this.host.console.write(this.stream, data);
    return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
  }
}

// A file of the folder as one descriptor has it open: the shim's file,
// with the access the descriptor was opened for (the shim's writes any
// file) and whether it appends at every write (the shim's only seeks to
// the end once, and tells no flags).
class RunFile extends OpenFile {
  constructor(file, { readable, writable, append }) {
    super(file);
    Object.assign(this, { readable, writable, append });
  }

  fd_fdstat_get() {
    const rights = (this.readable ? readRight : 0n) | (this.writable ? writeRight : 0n)
      | (allRights & ~(readRight | writeRight));
    return fdstatOf(wasi.FILETYPE_REGULAR_FILE, this.append ? wasi.FDFLAGS_APPEND : 0, rights);
  }

  fd_fdstat_set_flags(flags) {
    this.append = (flags & wasi.FDFLAGS_APPEND) !== 0;
    return wasi.ERRNO_SUCCESS;
  }

  fd_read(size) {
    return this.readable ? super.fd_read(size) : { ret: wasi.ERRNO_BADF, data: empty };
  }

  fd_pread(size, offset) {
    return this.readable ? super.fd_pread(size, offset) : { ret: wasi.ERRNO_BADF, data: empty };
  }

  fd_write(data) {
    if (!this.writable) return { ret: wasi.ERRNO_BADF, nwritten: 0 };
    if (this.append) this.file_pos = this.file.size;
    return super.fd_write(data);
  }

  fd_filestat_set_size(size) {
    return this.writable ? super.fd_filestat_set_size(size) : wasi.ERRNO_BADF;
  }
}

// The run's folder, which holds plain files by name and no sub-folders, as
// the shim's folder with what Linux does where the shim differs: a folder
// opened for writing, a name too long, a descriptor's access. It passes on
// every right, so that the C library asks for the ones it needs.
const asRunFolder = (Base) => class extends Base {
  fd_fdstat_get() {
    return fdstatOf(wasi.FILETYPE_DIRECTORY, 0, allRights);
  }

  fd_read() {
    return { ret: wasi.ERRNO_ISDIR, data: empty };
  }

  fd_pread() {
    return { ret: wasi.ERRNO_ISDIR, data: empty };
  }

  fd_write() {
    return { ret: wasi.ERRNO_ISDIR, nwritten: 0 };
  }

  fd_seek() {
    return { ret: wasi.ERRNO_SPIPE, offset: 0n };
  }

  // A name inside the folder: one plain file name, or the folder itself.
  static lookup(path) {
    let name = path;
    while (name.startsWith('./')) name = name.slice(2);
    if (name === '' || name === '.') return { folder: true };
    if (name.length > 255) return { error: wasi.ERRNO_NAMETOOLONG };
    if (name === '..' || name.startsWith('../') || name.startsWith('/')) return { error: wasi.ERRNO_NOTCAPABLE };
    if (name.includes('/')) return { error: wasi.ERRNO_NOENT };
    return { name };
  }

  path_open(dirflags, path, oflags, rightsBase, rightsInheriting, fdflags) {
    const found = this.constructor.lookup(path);
    if (found.error !== undefined) return { ret: found.error, fd_obj: null };
    const writable = (rightsBase & writeRight) !== 0n;
    if (found.folder) {
      if (writable) return { ret: wasi.ERRNO_ISDIR, fd_obj: null };
      return { ret: wasi.ERRNO_SUCCESS, fd_obj: new OpenFolder(this.dir) };
    }
    // Only a descriptor that may write cuts the file it opens.
    const cut = (oflags & wasi.OFLAGS_TRUNC) !== 0 && writable;
    const opened = super.path_open(dirflags, found.name, oflags & ~wasi.OFLAGS_TRUNC, rightsBase, rightsInheriting, fdflags);
    if (opened.fd_obj === null || !(opened.fd_obj instanceof OpenFile)) return opened;
    const { file } = opened.fd_obj;
    if (cut) file.data = new Uint8Array(0);
    const access = { readable: (rightsBase & readRight) !== 0n, writable, append: (fdflags & wasi.FDFLAGS_APPEND) !== 0 };
    return { ret: wasi.ERRNO_SUCCESS, fd_obj: new RunFile(file, access) };
  }

  path_filestat_get(flags, path) {
    const found = this.constructor.lookup(path);
    if (found.error !== undefined) return { ret: found.error, filestat: null };
    return super.path_filestat_get(flags, found.folder ? '.' : found.name);
  }

  path_unlink_file(path) {
    const found = this.constructor.lookup(path);
    if (found.error !== undefined) return found.error;
    if (found.folder) return wasi.ERRNO_ISDIR;
    if (!this.dir.contents.has(found.name)) return wasi.ERRNO_NOENT;
    return super.path_unlink_file(found.name);
  }
};

// The folder opened again by name ("."), and the folder the run starts in.
class OpenFolder extends asRunFolder(OpenDirectory) {}
class RunFolder extends asRunFolder(PreopenDirectory) {}

export class WasiHost {
  // input: the typed text; endOfInput: the input ends after it; event: the
  // console event to deliver when the program waits for more (0 control-C,
  // 1 control-BREAK, 2 window-CLOSE), or null; env: name to value.
  constructor({ input = '', endOfInput = false, event = null, env = {}, args = ['wavebox'] } = {}) {
    this.console = new Console(input, endOfInput);
    this.event = event;
    this.input = new ConsoleInput(this);
    this.folder = new RunFolder('/', new Map());
    const fds = [this.input, new ConsoleOutput(this, 'out'), new ConsoleOutput(this, 'err'), this.folder];
    const environment = Object.entries(env).map(([name, value]) => `${name}=${value}`);
    // The shim logs every call unless told not to.
    this.wasi = new WASI(args, environment, fds, { debug: false });
    this.instance = null;
    this.imports = { wasi_snapshot_preview1: this.calls() };
  }

  // The folder's entries by name.
  get files() {
    return this.folder.dir.contents;
  }

  // Puts a file into the folder before the program starts, as a test's
  // older Result.txt or input file.
  putFile(name, bytes) {
    this.files.set(name, new File(bytes));
  }

  // The folder's file as bytes, or null.
  file(name) {
    const file = this.files.get(name);
    return file instanceof File ? file.data.slice() : null;
  }

  // Runs the program's _start; answers its 32-bit exit status. Throws
  // NeedsInput, or the trap of a program that crashed.
  start(instance) {
    this.bind(instance);
    try {
      instance.exports._start();
      return 0;
    } catch (error) {
      if (error instanceof WASIProcExit) return error.code >>> 0;
      throw error;
    }
  }

  // The instance whose memory the calls read and write.
  bind(instance) {
    this.instance = instance;
    this.wasi.inst = instance;
  }

  view() {
    return new DataView(this.instance.exports.memory.buffer);
  }

  // A read of standard input found no line left: the console event, if
  // one waits, is delivered as a signal handler runs on top of the waiting
  // read, and ends the run; else the run stops here for more input.
  noInput() {
    if (this.event !== null) {
      const event = this.event;
      this.event = null;
      this.instance.exports.wavebox_console_event(event);
    }
    throw new NeedsInput();
  }

  // The shim's calls, a read of standard input marked where it begins.
  // Sleeping is waiting for another thread, which the web build never
  // has: every clock the program waits on has expired at once, where the
  // shim would spin through the time.
  calls() {
    const host = this;
    const calls = { ...this.wasi.wasiImport };
    const read = calls.fd_read;
    calls.fd_read = (fd, iovs, count, out) => {
      host.input.startRead();
      return read(fd, iovs, count, out);
    };
    // Of the descriptors only the folder is preopened: a start-up (and each
    // call of an export, which starts the command's C library again) asks
    // from 3 up until it hears EBADF, where the shim's files say ENOTSUP.
    for (const name of ['fd_prestat_get', 'fd_prestat_dir_name']) {
      const shim = calls[name];
      calls[name] = (fd, ...rest) => (host.wasi.fds[fd] instanceof PreopenDirectory ? shim(fd, ...rest) : wasi.ERRNO_BADF);
    }
    calls.poll_oneoff = (subscriptions, events, count, out) => {
      const view = host.view();
      for (let i = 0; i < count; i++) {
        // A subscription takes 48 bytes, an event 32.
        const subscription = wasi.Subscription.read_bytes(view, subscriptions + i * 48);
        const error = subscription.eventtype === wasi.EVENTTYPE_CLOCK ? wasi.ERRNO_SUCCESS : wasi.ERRNO_NOSYS;
        new wasi.Event(subscription.userdata, error, subscription.eventtype).write_bytes(view, events + i * 32);
      }
      view.setUint32(out, count, true);
      return wasi.ERRNO_SUCCESS;
    };
    return calls;
  }
}
