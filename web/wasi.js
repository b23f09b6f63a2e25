// A small WASI host for wavebox.wasm: the calls the program makes, over one
// folder held in memory and a console fed with the lines typed so far. The
// page's worker and the Node tests run the program through it alike.

// WASI's error numbers, file types and flags that the calls below use.
const errno = {
  success: 0, access: 2, badf: 8, exist: 20, inval: 28, io: 29, isdir: 31,
  nametoolong: 37, noent: 44, nosys: 52, notdir: 54, perm: 63, spipe: 70,
  notcapable: 76,
};
const filetype = { characterDevice: 2, directory: 3, regularFile: 4 };
const oflags = { creat: 1, directory: 2, excl: 4, trunc: 8 };
const fdflags = { append: 1 };
const rights = { fdRead: 1n << 1n, fdWrite: 1n << 6n, all: (1n << 30n) - 1n };
const folderFd = 3;
const folderName = '/';

// The program ended through proc_exit with this 32-bit status.
export class ProcessExit extends Error {
  constructor(code) {
    super(`exit ${code}`);
    this.code = code >>> 0;
  }
}

// The program asked for more console input than was typed so far.
export class NeedsInput extends Error {
  constructor() {
    super('the program waits for input');
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A regular file of the folder: its bytes grow as the program writes.
class MemoryFile {
  constructor(inode) {
    this.inode = inode;
    this.bytes = new Uint8Array(0);
    this.size = 0;
  }

  resize(size) {
    if (size > this.bytes.length) {
      const grown = new Uint8Array(Math.max(size, this.bytes.length * 2, 4096));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    } else if (size < this.size) {
      this.bytes.fill(0, size, this.size);
    }
    this.size = size;
  }

  contents() {
    return this.bytes.slice(0, this.size);
  }
}

// The console: what the program writes to standard output and error in
// order, and the typed lines it reads, one line a read as a terminal gives
// them.
class Console {
  constructor(input, endOfInput) {
    this.lines = input.match(/[^\n]*\n|[^\n]+$/g) ?? [];
    this.endOfInput = endOfInput;
    this.next = 0;
    this.pending = new Uint8Array(0);
    this.transcript = [];
    this.decoders = {};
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

export class WasiHost {
  // input: the typed text; endOfInput: the input ends after it; event: the
  // console event to deliver when the program waits for more (0 control-C,
  // 1 control-BREAK, 2 window-CLOSE), or null; env: name to value.
  constructor({ input = '', endOfInput = false, event = null, env = {}, args = ['wavebox'] } = {}) {
    this.console = new Console(input, endOfInput);
    this.event = event;
    this.args = args;
    this.env = Object.entries(env).map(([name, value]) => `${name}=${value}`);
    this.files = new Map();
    this.nextInode = 10;
    this.descriptors = new Map([
      [0, { kind: 'console', stream: 'in' }],
      [1, { kind: 'console', stream: 'out' }],
      [2, { kind: 'console', stream: 'err' }],
      [folderFd, { kind: 'folder' }],
    ]);
    this.instance = null;
    this.imports = { wasi_snapshot_preview1: this.calls() };
  }

  // Puts a file into the folder before the program starts, as a test's
  // older Result.txt or input file.
  putFile(name, bytes) {
    const file = new MemoryFile(this.nextInode++);
    file.resize(bytes.length);
    file.bytes.set(bytes);
    this.files.set(name, file);
  }

  // The folder's file as bytes, or null.
  file(name) {
    const file = this.files.get(name);
    return file === undefined ? null : file.contents();
  }

  // Runs the program's _start; answers its 32-bit exit status. Throws
  // NeedsInput, or the trap of a program that crashed.
  start(instance) {
    this.instance = instance;
    try {
      instance.exports._start();
      return 0;
    } catch (error) {
      if (error instanceof ProcessExit) return error.code;
      throw error;
    }
  }

  view() {
    return new DataView(this.instance.exports.memory.buffer);
  }

  bytes(pointer, length) {
    return new Uint8Array(this.instance.exports.memory.buffer, pointer, length);
  }

  string(pointer, length) {
    return decoder.decode(this.bytes(pointer, length));
  }

  // A name inside the folder: one plain file name, no sub-folders.
  lookup(dirFd, pointer, length) {
    if (this.descriptors.get(dirFd)?.kind !== 'folder') return { error: errno.badf };
    let name = this.string(pointer, length);
    while (name.startsWith('./')) name = name.slice(2);
    if (name === '' || name === '.') return { folder: true };
    if (name.length > 255) return { error: errno.nametoolong };
    if (name === '..' || name.startsWith('../') || name.startsWith('/')) {
      return { error: errno.notcapable };
    }
    if (name.includes('/')) return { error: errno.noent };
    return { name };
  }

  writeFilestat(pointer, type, inode, size) {
    const view = this.view();
    view.setBigUint64(pointer, 1n, true);  // device
    view.setBigUint64(pointer + 8, BigInt(inode), true);
    view.setUint8(pointer + 16, type);
    view.setBigUint64(pointer + 24, 1n, true);  // links
    view.setBigUint64(pointer + 32, BigInt(size), true);
    for (const at of [40, 48, 56]) view.setBigUint64(pointer + at, 0n, true);
  }

  // Scatter and gather over the program's buffers.
  eachBuffer(iovs, count, visit) {
    const view = this.view();
    let total = 0;
    for (let i = 0; i < count; i++) {
      const pointer = view.getUint32(iovs + i * 8, true);
      const length = view.getUint32(iovs + i * 8 + 4, true);
      const done = visit(pointer, length);
      total += done;
      if (done < length) break;
    }
    return total;
  }

  readConsole(iovs, count) {
    let line = this.console.takeLine();
    if (line === null) {
      if (this.console.endOfInput) return 0;
      if (this.event !== null) {
        const event = this.event;
        this.event = null;
        // As a signal handler runs on top of the waiting read; it ends the run.
        this.instance.exports.wavebox_console_event(event);
      }
      throw new NeedsInput();
    }
    const total = this.eachBuffer(iovs, count, (pointer, length) => {
      const part = line.subarray(0, length);
      this.bytes(pointer, part.length).set(part);
      line = line.subarray(part.length);
      return part.length;
    });
    this.console.pending = line;
    return total;
  }

  calls() {
    const host = this;
    const setU32 = (pointer, value) => host.view().setUint32(pointer, value, true);
    const putStrings = (strings, pointers, buffer) => {
      const view = host.view();
      let at = buffer;
      strings.forEach((text, i) => {
        const bytes = encoder.encode(`${text}\0`);
        view.setUint32(pointers + i * 4, at, true);
        host.bytes(at, bytes.length).set(bytes);
        at += bytes.length;
      });
      return errno.success;
    };
    const sizes = (strings, countOut, sizeOut) => {
      setU32(countOut, strings.length);
      setU32(sizeOut, strings.reduce((sum, text) => sum + encoder.encode(text).length + 1, 0));
      return errno.success;
    };
    const openFile = (fd) => {
      const entry = host.descriptors.get(fd);
      return entry?.kind === 'file' ? entry : null;
    };

    return {
      args_get: (pointers, buffer) => putStrings(host.args, pointers, buffer),
      args_sizes_get: (countOut, sizeOut) => sizes(host.args, countOut, sizeOut),
      environ_get: (pointers, buffer) => putStrings(host.env, pointers, buffer),
      environ_sizes_get: (countOut, sizeOut) => sizes(host.env, countOut, sizeOut),

      clock_time_get: (id, precision, out) => {
        // Clock 0 is the time of day; the others count from the page's start.
        const milliseconds = id === 0 ? Date.now() : performance.now();
        const nanoseconds = BigInt(Math.round(milliseconds * 1e6));
        host.view().setBigUint64(out, nanoseconds, true);
        return errno.success;
      },

      fd_prestat_get: (fd, out) => {
        if (fd !== folderFd) return errno.badf;
        host.view().setUint8(out, 0);  // a folder
        setU32(out + 4, folderName.length);
        return errno.success;
      },
      fd_prestat_dir_name: (fd, pointer, length) => {
        if (fd !== folderFd) return errno.badf;
        host.bytes(pointer, length).set(encoder.encode(folderName).subarray(0, length));
        return errno.success;
      },

      fd_fdstat_get: (fd, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        const view = host.view();
        const type = { console: filetype.characterDevice, folder: filetype.directory,
          file: filetype.regularFile }[entry.kind];
        view.setUint8(out, type);
        view.setUint16(out + 2, entry.append ? fdflags.append : 0, true);
        const base = entry.kind === 'file'
          ? (entry.readable ? rights.fdRead : 0n) | (entry.writable ? rights.fdWrite : 0n)
            | (rights.all & ~(rights.fdRead | rights.fdWrite))
          : rights.all;
        view.setBigUint64(out + 8, base, true);
        view.setBigUint64(out + 16, rights.all, true);
        return errno.success;
      },

      fd_filestat_get: (fd, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind === 'file') {
          host.writeFilestat(out, filetype.regularFile, entry.file.inode, entry.file.size);
        } else if (entry.kind === 'folder') {
          host.writeFilestat(out, filetype.directory, 2, 0);
        } else {
          host.writeFilestat(out, filetype.characterDevice, 3 + fd, 0);
        }
        return errno.success;
      },

      path_filestat_get: (dirFd, flags, pointer, length, out) => {
        const found = host.lookup(dirFd, pointer, length);
        if (found.error !== undefined) return found.error;
        if (found.folder) {
          host.writeFilestat(out, filetype.directory, 2, 0);
          return errno.success;
        }
        const file = host.files.get(found.name);
        if (file === undefined) return errno.noent;
        host.writeFilestat(out, filetype.regularFile, file.inode, file.size);
        return errno.success;
      },

      path_open: (dirFd, dirFlags, pointer, length, openFlags, base, inheriting, flags, out) => {
        const found = host.lookup(dirFd, pointer, length);
        if (found.error !== undefined) return found.error;
        if (found.folder) {
          if ((base & rights.fdWrite) !== 0n) return errno.isdir;
          const fd = Math.max(...host.descriptors.keys()) + 1;
          host.descriptors.set(fd, { kind: 'folder' });
          setU32(out, fd);
          return errno.success;
        }
        if ((openFlags & oflags.directory) !== 0) return errno.notdir;
        let file = host.files.get(found.name);
        if (file !== undefined && (openFlags & oflags.excl) !== 0) return errno.exist;
        if (file === undefined) {
          if ((openFlags & oflags.creat) === 0) return errno.noent;
          file = new MemoryFile(host.nextInode++);
          host.files.set(found.name, file);
        }
        const writable = (base & rights.fdWrite) !== 0n;
        if ((openFlags & oflags.trunc) !== 0 && writable) file.resize(0);
        const fd = Math.max(...host.descriptors.keys()) + 1;
        host.descriptors.set(fd, {
          kind: 'file', file, position: 0, writable,
          readable: (base & rights.fdRead) !== 0n, append: (flags & fdflags.append) !== 0,
        });
        setU32(out, fd);
        return errno.success;
      },

      path_unlink_file: (dirFd, pointer, length) => {
        const found = host.lookup(dirFd, pointer, length);
        if (found.error !== undefined) return found.error;
        if (found.folder) return errno.isdir;
        return host.files.delete(found.name) ? errno.success : errno.noent;
      },

      fd_close: (fd) => {
        if (!host.descriptors.has(fd)) return errno.badf;
        host.descriptors.delete(fd);
        return errno.success;
      },

      fd_renumber: (from, to) => {
        const entry = host.descriptors.get(from);
        if (entry === undefined || !host.descriptors.has(to)) return errno.badf;
        if (from === to) return errno.success;
        host.descriptors.set(to, entry);
        host.descriptors.delete(from);
        return errno.success;
      },

      fd_read: (fd, iovs, count, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind === 'console') {
          if (entry.stream !== 'in') return errno.badf;
          setU32(out, host.readConsole(iovs, count));
          return errno.success;
        }
        if (entry.kind !== 'file') return errno.isdir;
        if (!entry.readable) return errno.badf;
        const { file } = entry;
        const total = host.eachBuffer(iovs, count, (pointer, length) => {
          const part = file.bytes.subarray(entry.position, Math.min(file.size, entry.position + length));
          host.bytes(pointer, part.length).set(part);
          entry.position += part.length;
          return part.length;
        });
        setU32(out, total);
        return errno.success;
      },

      // A read at an offset, the position left as it was: the run reads its
      // result file back this way before it confirms it.
      fd_pread: (fd, iovs, count, offset, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind === 'console') return errno.spipe;
        if (entry.kind !== 'file') return errno.isdir;
        if (!entry.readable) return errno.badf;
        const { file } = entry;
        let at = Number(offset);
        const total = host.eachBuffer(iovs, count, (pointer, length) => {
          const part = file.bytes.subarray(Math.min(file.size, at), Math.min(file.size, at + length));
          host.bytes(pointer, part.length).set(part);
          at += part.length;
          return part.length;
        });
        setU32(out, total);
        return errno.success;
      },

      // Of the flags, a file keeps whether it appends; the console has none.
      fd_fdstat_set_flags: (fd, flags) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind === 'file') entry.append = (flags & fdflags.append) !== 0;
        return errno.success;
      },

      fd_write: (fd, iovs, count, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind === 'console') {
          if (entry.stream === 'in') return errno.badf;
          const total = host.eachBuffer(iovs, count, (pointer, length) => {
            host.console.write(entry.stream, host.bytes(pointer, length).slice());
            return length;
          });
          setU32(out, total);
          return errno.success;
        }
        if (entry.kind !== 'file') return errno.isdir;
        if (!entry.writable) return errno.badf;
        const { file } = entry;
        if (entry.append) entry.position = file.size;
        const total = host.eachBuffer(iovs, count, (pointer, length) => {
          const end = entry.position + length;
          if (end > file.size) file.resize(end);
          file.bytes.set(host.bytes(pointer, length), entry.position);
          entry.position = end;
          return length;
        });
        setU32(out, total);
        return errno.success;
      },

      fd_seek: (fd, offset, whence, out) => {
        const entry = host.descriptors.get(fd);
        if (entry === undefined) return errno.badf;
        if (entry.kind !== 'file') return errno.spipe;
        const from = [0, entry.position, entry.file.size][whence];
        if (from === undefined) return errno.inval;
        const position = BigInt(from) + offset;
        if (position < 0n) return errno.inval;
        entry.position = Number(position);
        host.view().setBigUint64(out, position, true);
        return errno.success;
      },

      fd_filestat_set_size: (fd, size) => {
        const entry = openFile(fd);
        if (entry === null) return errno.badf;
        if (!entry.writable) return errno.badf;
        entry.file.resize(Number(size));
        return errno.success;
      },

      // Sleeping is waiting for another thread, which the web build never
      // has: every clock the program waits on has expired at once. Waiting
      // on a file is not something the program does.
      poll_oneoff: (subscriptions, events, count, out) => {
        const view = host.view();
        for (let i = 0; i < count; i++) {
          const subscription = subscriptions + i * 48;
          const tag = view.getUint8(subscription + 8);
          const event = events + i * 32;
          view.setBigUint64(event, view.getBigUint64(subscription, true), true);
          view.setUint16(event + 8, tag === 0 ? errno.success : errno.nosys, true);
          view.setUint8(event + 10, tag);
        }
        setU32(out, count);
        return errno.success;
      },

      sched_yield: () => errno.success,

      proc_exit: (code) => {
        throw new ProcessExit(code);
      },
    };
  }
}
