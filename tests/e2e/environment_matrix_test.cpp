// The environment matrix: wavebox run from outside with each kind of standard
// stream (terminals canonical and not, pipes, FIFOs, sockets, files truncated
// and appended, /dev/null, /dev/full, closed) and each kind of Result.txt
// (missing, a file, links, a device, FIFOs, a folder, read-only, a full disk,
// a read-only mount, changed by another program), every run held to the same
// invariants. Each case's expected outcome follows from the documented rules.
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/result_digests.h"
#include "tests/support/sha256.h"

namespace wavebox::testing {
namespace {

using Clock = std::chrono::steady_clock;

// ---- The dimensions ------------------------------------------------------

enum class In {
  Pipe,
  Fifo,
  Socket,
  TtyCanon,
  TtyRaw,
  File,
  DevNull,
  DevFull,
  Closed,
  Result,
  PipeNonblock,  // left in non-blocking mode by another program
};
enum class Out {
  Pipe,
  PipeNoReader,
  Fifo,
  Socket,
  Tty,
  File,        // > stdout.txt
  FileOver,    // 1<> stdout.txt over longer older content
  FileAppend,  // >> stdout.txt after older content
  DevNull,
  DevFull,
  Closed,
  Result,        // > Result.txt
  ResultAppend,  // >> Result.txt
  PipeFull,      // non-blocking, and full until the run waits for it
  SocketNoReader,
};
enum class Err {
  Pipe,
  Fifo,
  Socket,
  Tty,
  File,
  FileAppend,
  DevNull,
  DevFull,
  Closed,
  Result,          // 2> Result.txt
  AsStdout,        // 2>&1
  SameFileAppend,  // 2>> the file standard output appends to, opened apart
  PipeNoReader,
};
enum class Res {
  Missing,
  Regular,
  LinkToRegular,
  LinkToNull,
  LinkToFull,
  DeviceNode,
  FifoRead,
  FifoNoReader,
  Folder,
  ReadOnly,
  FullDisk,
  FullDiskOld,
  ReadOnlyMount,
  ReadOnlyMountMissing,
  Locked,
  Answers,           // holds the answers, for standard input or RTE_READ to read
  DanglingLink,      // a link to a name that does not exist yet
  LinkToStdoutFile,  // a link to the file standard output writes
  MissingUmask,      // created under umask 777
  LinkToDevStdout,   // a link to /dev/stdout
};
enum class Answers { Ok, BadClose, BadLevel, Eof, Split, Unterminated };
enum class Route {
  Direct,
  ReadStdin,      // RTE_READ=/dev/stdin
  ReadFifo,       // RTE_READ names a FIFO the test writes
  Print,          // RTE_PRINT=print.txt
  PrintResult,    // RTE_PRINT=Result.txt
  ReadResult,     // RTE_READ=Result.txt
  PrintReadSame,  // RTE_PRINT and RTE_READ name one file
  PrintFull,      // RTE_PRINT=/dev/full
  PrintFifoNoReader,
  PrintStdoutFile,  // RTE_PRINT names the file standard output writes
  ReadStdoutFile,   // RTE_READ names the file standard output writes
  Unit0,            // RTEUNIT0=unit0.txt
  Unit0Full,        // RTEUNIT0=/dev/full
  PrintDevStdout,   // RTE_PRINT=/dev/stdout
};
// What another program does while the run waits for an entry.
enum class Intrusion {
  None,
  AppendToStdout,
  Truncate,
  Overwrite,
  Grow,
  Replace,
  Delete,
  Move,
  RemoveFolder,  // the working folder, while the level is awaited
  // Appends to standard output's log while the run is held, under strace,
  // right before its first cut of a file (where it makes one), or else
  // while the level is awaited.
  AppendAtCut,
};

const char* name_of(In k) {
  static const char* names[] = {"pipe", "fifo", "socket", "tty",    "tty_raw",      "file",
                                "null", "full", "closed", "result", "pipe_nonblock"};
  return names[static_cast<int>(k)];
}
const char* name_of(Out k) {
  static const char* names[] = {
      "pipe",          "pipe_unread",        "fifo",         "socket", "tty",    "file",
      "file_over",     "file_append",        "null",         "full",   "closed", "result",
      "result_append", "pipe_full_nonblock", "socket_unread"};
  return names[static_cast<int>(k)];
}
const char* name_of(Err k) {
  static const char* names[] = {"pipe",       "fifo",        "socket", "tty",
                                "file",       "file_append", "null",   "full",
                                "closed",     "result",      "stdout", "stdout_file_append",
                                "pipe_unread"};
  return names[static_cast<int>(k)];
}
const char* name_of(Res k) {
  static const char* names[] = {"missing",
                                "file",
                                "link",
                                "link_null",
                                "link_full",
                                "device",
                                "fifo",
                                "fifo_unread",
                                "folder",
                                "read_only",
                                "full_disk",
                                "full_disk_old",
                                "ro_mount",
                                "ro_mount_missing",
                                "locked",
                                "answers",
                                "link_dangling",
                                "link_to_stdout",
                                "missing_umask_777",
                                "link_dev_stdout"};
  return names[static_cast<int>(k)];
}
const char* name_of(Answers k) {
  static const char* names[] = {"ok", "bad_close", "bad_level", "eof", "split", "unterminated"};
  return names[static_cast<int>(k)];
}
const char* name_of(Route k) {
  static const char* names[] = {"",
                                "read_stdin",
                                "read_fifo",
                                "print",
                                "print_result",
                                "read_result",
                                "print_read_same",
                                "print_full",
                                "print_fifo_unread",
                                "print_stdout_file",
                                "read_stdout_file",
                                "unit0",
                                "unit0_full",
                                "print_dev_stdout"};
  return names[static_cast<int>(k)];
}
const char* name_of(Intrusion k) {
  static const char* names[] = {
      "",        "append_to_stdout", "truncate", "overwrite",     "grow",
      "replace", "delete",           "move",     "remove_folder", "append_at_cut"};
  return names[static_cast<int>(k)];
}

struct Case {
  In in = In::Pipe;
  Out out = Out::Pipe;
  Err err = Err::Pipe;
  Res result = Res::Missing;
  Answers answers = Answers::Ok;
  Route route = Route::Direct;
  Intrusion intrusion = Intrusion::None;
  bool odd_folder = false;  // the working folder's name holds LF, CR and ESC

  std::string name() const {
    std::string n = std::string("in=") + name_of(in) + ",out=" + name_of(out) +
                    ",err=" + name_of(err) + ",result=" + name_of(result) +
                    ",answers=" + name_of(answers);
    if (route != Route::Direct) n += std::string(",route=") + name_of(route);
    if (intrusion != Intrusion::None) n += std::string(",change=") + name_of(intrusion);
    if (odd_folder) n += ",folder=control_bytes";
    return n;
  }
};

bool is_stream(In k) {
  return k == In::Pipe || k == In::PipeNonblock || k == In::Fifo || k == In::Socket ||
         k == In::TtyCanon || k == In::TtyRaw;
}
bool is_tty(In k) {
  return k == In::TtyCanon || k == In::TtyRaw;
}

// ---- What the rules say a case ends with ---------------------------------

const std::string prompt = " Energy level?\r\n";
const std::string dialogue = wavebox_dialogue;
const std::string intruder_line = "a line of another program\n";
const std::string own_stream = "The file is one of this run's own standard streams";
const std::string held_already = "The file is held by this run already";
const std::string changed = "The file was changed by another process";
const std::string replaced = "The file was replaced by another process";
const std::string moved = "The file was moved or deleted by another process";
const std::string locked = "The file is locked by another process";
const std::string no_space = "No space left on device";
const std::string bad_descriptor = "Bad file descriptor";
const std::string broken_pipe = "Broken pipe";
const std::string denied = "Permission denied";

// The reason line before a diagnostic: none, this text, or any one line.
struct Reason {
  enum { None, Text, Any } kind = None;
  std::string text;
};
Reason no_reason() {
  return {};
}
Reason reason(const std::string& text) {
  return {Reason::Text, text};
}
Reason any_reason() {
  return {Reason::Any, ""};
}

// What Result.txt holds at the end when it is no stream of the run.
enum class Left {
  Exact,      // the 121 records of the level
  Records,    // whole records of the level, none or more
  Untouched,  // as before the run
  Changed,    // as the other program left it
};

struct Expected {
  int status = 0;
  Reason why;
  Left left = Left::Exact;
  int level = 1;
};

// A failure at `status` with its reason, leaving the result so.
Expected fails(int status, Reason why, Left left) {
  return {status, std::move(why), left, 1};
}

bool out_is_result(const Case& c) {
  return c.out == Out::Result || c.out == Out::ResultAppend;
}
bool console_is_result(const Case& c) {
  return out_is_result(c) || c.err == Err::Result || (c.err == Err::AsStdout && out_is_result(c));
}

// The run's order: the prompt is written, the level read, Result.txt
// connected and written, the closing lines written and the closing entry
// read. The first refusal on that road decides the case.
Expected expect(const Case& c) {
  const int level = c.answers == Answers::Split ? 12 : 1;
  // 1. The prompt goes to the console output.
  if (c.route == Route::PrintFull) return fails(38, reason(no_space), Left::Untouched);
  if (c.route == Route::PrintFifoNoReader) return fails(42, no_reason(), Left::Untouched);
  if (c.route == Route::PrintStdoutFile) return fails(30, reason(own_stream), Left::Untouched);
  // /dev/stdout names standard output's own file: refused where that is a
  // regular file, written through where it is a pipe or a terminal.
  if (c.route == Route::PrintDevStdout && c.out == Out::File) {
    return fails(30, reason(own_stream), Left::Untouched);
  }
  // A closed stream's name names no file.
  if (c.route == Route::PrintDevStdout && c.out == Out::Closed) {
    return fails(29, any_reason(), Left::Untouched);
  }
  if (c.route == Route::Direct || c.route == Route::ReadStdin || c.route == Route::ReadFifo ||
      c.route == Route::ReadResult || c.route == Route::ReadStdoutFile || c.route == Route::Unit0 ||
      c.route == Route::Unit0Full) {
    if (c.out == Out::DevFull) return fails(38, reason(no_space), Left::Untouched);
    if (c.out == Out::Closed) return fails(38, reason(bad_descriptor), Left::Untouched);
    if (c.out == Out::PipeNoReader || c.out == Out::SocketNoReader) {
      return fails(38, reason(broken_pipe), Left::Untouched);
    }
  }
  // A name for a standard input that is not there.
  if (c.route == Route::ReadStdin && c.in == In::Closed) {
    return fails(29, any_reason(), Left::Untouched);
  }
  // 2. The level is read.
  if (c.route == Route::ReadStdoutFile) return fails(30, reason(own_stream), Left::Untouched);
  if (c.route == Route::PrintReadSame) return fails(30, reason(held_already), Left::Untouched);
  if (c.route == Route::Direct || c.route == Route::ReadStdin || c.route == Route::Print ||
      c.route == Route::PrintResult || c.route == Route::Unit0 || c.route == Route::Unit0Full) {
    if (c.in == In::DevNull) return fails(24, no_reason(), Left::Untouched);
    if (c.in == In::Closed) return fails(39, reason(bad_descriptor), Left::Untouched);
    // An endless line of NUL bytes.
    if (c.in == In::DevFull) return fails(22, no_reason(), Left::Untouched);
  }
  if (c.answers == Answers::BadLevel) return fails(59, no_reason(), Left::Untouched);
  // 3. Result.txt is connected.
  if (c.in == In::Result || console_is_result(c) || c.result == Res::LinkToStdoutFile) {
    return fails(30, reason(own_stream), Left::Untouched);
  }
  if (c.route == Route::PrintResult || c.route == Route::ReadResult) {
    return fails(30, reason(held_already), Left::Untouched);
  }
  switch (c.result) {
    case Res::LinkToDevStdout:
      return fails(29, any_reason(), Left::Untouched);
    case Res::Folder:
      return fails(9, no_reason(), Left::Untouched);
    case Res::FifoNoReader:
      return fails(42, no_reason(), Left::Untouched);
    case Res::LinkToFull:
      return fails(38, reason(no_space), Left::Untouched);
    case Res::ReadOnly:
    case Res::ReadOnlyMount:
      // Connected for reading only, and the emptying is refused.
      return fails(38, reason(denied), Left::Untouched);
    case Res::ReadOnlyMountMissing:
      return fails(9, any_reason(), Left::Untouched);
    case Res::FullDisk:
    case Res::FullDiskOld:
      return fails(38, reason(no_space), Left::Records);
    case Res::Locked:
      return fails(30, reason(locked), Left::Untouched);
    default:
      break;
  }
  if (c.intrusion == Intrusion::RemoveFolder) return fails(29, any_reason(), Left::Untouched);
  // 4. The closing entry, and the look at the file after it.
  switch (c.intrusion) {
    case Intrusion::Truncate:
    case Intrusion::Overwrite:
    case Intrusion::Grow:
      return fails(30, reason(changed), Left::Changed);
    case Intrusion::Replace:
      return fails(30, reason(replaced), Left::Changed);
    case Intrusion::Delete:
    case Intrusion::Move:
      return fails(30, reason(moved), Left::Changed);
    default:
      break;
  }
  if (c.answers == Answers::BadClose) return fails(59, no_reason(), Left::Exact);
  if (c.answers == Answers::Eof) return fails(24, no_reason(), Left::Exact);
  return {0, no_reason(), Left::Exact, level};
}

// ---- The table -------------------------------------------------------------

// The answers a standard input of this kind can give.
std::vector<Answers> answers_for(In k) {
  if (k == In::TtyRaw) return {Answers::Ok, Answers::BadClose, Answers::BadLevel, Answers::Split};
  if (k == In::PipeNonblock) return {Answers::Ok, Answers::Split};
  if (k == In::TtyCanon) {
    return {Answers::Ok, Answers::BadClose, Answers::BadLevel, Answers::Eof, Answers::Split};
  }
  if (is_stream(k)) {
    return {Answers::Ok,  Answers::BadClose, Answers::BadLevel,
            Answers::Eof, Answers::Split,    Answers::Unterminated};
  }
  if (k == In::File) {
    return {Answers::Ok, Answers::BadClose, Answers::BadLevel, Answers::Eof, Answers::Unterminated};
  }
  return {Answers::Ok};
}

// The whole product of the three streams' kinds and the answers, against a
// missing Result.txt: the long matrix (WAVEBOX_MATRIX=long).
void add_product(std::vector<Case>& cases) {
  for (In in : {In::Pipe, In::Fifo, In::Socket, In::TtyCanon, In::TtyRaw, In::File, In::DevNull,
                In::DevFull, In::Closed, In::PipeNonblock}) {
    for (Out out : {Out::Pipe, Out::PipeNoReader, Out::Fifo, Out::Socket, Out::Tty, Out::File,
                    Out::FileOver, Out::FileAppend, Out::DevNull, Out::DevFull, Out::Closed,
                    Out::Result, Out::ResultAppend, Out::PipeFull, Out::SocketNoReader}) {
      for (Err err : {Err::Pipe, Err::Fifo, Err::Socket, Err::Tty, Err::File, Err::FileAppend,
                      Err::DevNull, Err::DevFull, Err::Closed, Err::Result, Err::AsStdout,
                      Err::SameFileAppend, Err::PipeNoReader}) {
        // Two descriptions writing one file from its start, each over the
        // other, mean nothing; one opened apart appends to an appended file.
        if (err == Err::Result && (out == Out::Result || out == Out::ResultAppend)) continue;
        if (err == Err::SameFileAppend && out != Out::FileAppend) continue;
        for (Answers a : answers_for(in)) {
          cases.push_back({.in = in, .out = out, .err = err, .answers = a});
        }
      }
    }
  }
}

std::vector<Case> matrix() {
  std::vector<Case> cases;
  const std::vector<Answers> three = {Answers::Ok, Answers::BadClose, Answers::BadLevel};
  // One stream at a time against a missing and an older Result.txt.
  for (Res r : {Res::Missing, Res::Regular}) {
    for (In k : {In::Pipe, In::Fifo, In::Socket, In::TtyCanon, In::TtyRaw, In::File, In::DevNull,
                 In::DevFull, In::Closed, In::PipeNonblock}) {
      for (Answers a : answers_for(k)) cases.push_back({.in = k, .result = r, .answers = a});
    }
    for (Out k : {Out::Pipe, Out::PipeNoReader, Out::Fifo, Out::Socket, Out::Tty, Out::File,
                  Out::FileOver, Out::FileAppend, Out::DevNull, Out::DevFull, Out::Closed,
                  Out::Result, Out::ResultAppend, Out::PipeFull, Out::SocketNoReader}) {
      for (Answers a : three) cases.push_back({.out = k, .result = r, .answers = a});
    }
    for (Err k : {Err::Fifo, Err::Socket, Err::Tty, Err::File, Err::FileAppend, Err::DevNull,
                  Err::DevFull, Err::Closed, Err::Result, Err::PipeNoReader}) {
      for (Answers a : three) cases.push_back({.err = k, .result = r, .answers = a});
    }
  }
  cases.push_back({.in = In::Result, .result = Res::Answers});
  // The pairs and triples that share a file or a terminal.
  struct Pair {
    In in;
    Out out;
    Err err;
  };
  for (const Pair& p : std::vector<Pair>{{In::Pipe, Out::Pipe, Err::AsStdout},
                                         {In::Pipe, Out::File, Err::AsStdout},
                                         {In::Pipe, Out::FileAppend, Err::AsStdout},
                                         {In::Pipe, Out::FileAppend, Err::SameFileAppend},
                                         {In::Pipe, Out::Socket, Err::AsStdout},
                                         {In::Pipe, Out::Tty, Err::Tty},
                                         {In::Pipe, Out::Result, Err::AsStdout},
                                         {In::Pipe, Out::ResultAppend, Err::AsStdout},
                                         {In::Pipe, Out::DevFull, Err::DevFull},
                                         {In::Pipe, Out::Closed, Err::Closed},
                                         {In::Closed, Out::Closed, Err::Closed},
                                         {In::DevNull, Out::DevNull, Err::DevNull},
                                         {In::TtyCanon, Out::Tty, Err::Tty},
                                         {In::TtyRaw, Out::Tty, Err::Tty}}) {
    for (Answers a : is_tty(p.in) ? answers_for(p.in) : three) {
      cases.push_back({.in = p.in, .out = p.out, .err = p.err, .answers = a});
    }
  }
  // Each kind of Result.txt with the streams as pipes.
  for (Res r : {Res::LinkToRegular, Res::LinkToNull, Res::LinkToFull, Res::DeviceNode,
                Res::FifoRead, Res::FifoNoReader, Res::Folder, Res::ReadOnly, Res::FullDisk,
                Res::FullDiskOld, Res::ReadOnlyMount, Res::ReadOnlyMountMissing, Res::Locked,
                Res::DanglingLink, Res::MissingUmask}) {
    for (Answers a : three) cases.push_back({.result = r, .answers = a});
  }
  // Changed by another program at the closing prompt.
  for (Intrusion i : {Intrusion::Truncate, Intrusion::Overwrite, Intrusion::Grow,
                      Intrusion::Replace, Intrusion::Delete, Intrusion::Move}) {
    for (Res r : {Res::Missing, Res::Regular}) cases.push_back({.result = r, .intrusion = i});
  }
  cases.push_back({.out = Out::File, .result = Res::LinkToStdoutFile});
  // A diagnostic that names the folder stays one line.
  for (Res r : {Res::Folder, Res::FifoNoReader, Res::Locked, Res::LinkToFull}) {
    cases.push_back({.result = r, .odd_folder = true});
  }
  cases.push_back({.intrusion = Intrusion::RemoveFolder});
  // Another program appends to the log standard output appends to.
  for (Err e : {Err::Pipe, Err::SameFileAppend}) {
    cases.push_back({.out = Out::FileAppend, .err = e, .intrusion = Intrusion::AppendToStdout});
    cases.push_back({.out = Out::FileAppend, .err = e, .intrusion = Intrusion::AppendAtCut});
  }
  // The console's files named in the environment.
  for (In k : {In::Pipe, In::File, In::TtyCanon, In::TtyRaw, In::Closed}) {
    for (Answers a : answers_for(k))
      cases.push_back({.in = k, .answers = a, .route = Route::ReadStdin});
  }
  for (Answers a :
       {Answers::Ok, Answers::BadClose, Answers::Eof, Answers::Split, Answers::Unterminated}) {
    cases.push_back({.answers = a, .route = Route::ReadFifo});
  }
  for (Answers a : three) {
    cases.push_back({.answers = a, .route = Route::Print});
    cases.push_back({.answers = a, .route = Route::Unit0});
    cases.push_back({.answers = a, .route = Route::Unit0Full});
    cases.push_back({.err = Err::Closed, .answers = a, .route = Route::Unit0});
  }
  cases.push_back({.out = Out::DevFull, .route = Route::Unit0});
  cases.push_back({.in = In::Closed, .route = Route::Print});
  cases.push_back({.out = Out::Closed, .route = Route::Print});
  for (Out k : {Out::Pipe, Out::Tty, Out::File, Out::Closed}) {
    cases.push_back({.out = k, .route = Route::PrintDevStdout});
  }
  cases.push_back({.out = Out::Closed, .result = Res::LinkToDevStdout, .route = Route::Print});
  cases.push_back({.result = Res::LinkToFull, .route = Route::Unit0});
  cases.push_back({.route = Route::PrintResult});
  cases.push_back({.result = Res::Answers, .route = Route::ReadResult});
  cases.push_back({.route = Route::PrintReadSame});
  cases.push_back({.route = Route::PrintFull});
  cases.push_back({.route = Route::PrintFifoNoReader});
  cases.push_back({.out = Out::File, .route = Route::PrintStdoutFile});
  cases.push_back({.out = Out::File, .route = Route::ReadStdoutFile});
  cases.push_back({.out = Out::FileAppend, .route = Route::ReadStdoutFile});
  const char* size = std::getenv("WAVEBOX_MATRIX");
  if (size != nullptr && std::string(size) == "long") add_product(cases);
  // The plain case comes once for each dimension that varies over it.
  std::set<std::string> seen;
  std::vector<Case> once;
  for (const Case& c : cases) {
    if (seen.insert(c.name()).second) once.push_back(c);
  }
  return once;
}

// The cases that show faults known and being mended: reported, not failed,
// while a pattern here matches their names (fnmatch, `*` for any text;
// WAVEBOX_MATRIX_STRICT=1 fails them too). Remove a pattern to hold its
// cases to the rules.
const std::map<std::string, std::string>& known_failing() {
  static const std::map<std::string, std::string> patterns = {};
  return patterns;
}

// Why a case is known to fail, or nothing.
std::optional<std::string> known_fault(const std::string& name) {
  for (const auto& [pattern, why] : known_failing()) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return why;
  }
  return std::nullopt;
}

// ---- Files the cases use ---------------------------------------------------

// A link the case needs; a refusal fails the case rather than leaving a
// name that tests nothing.
void make_link(const char* target, const char* path) {
  if (symlink(target, path) != 0)
    ADD_FAILURE() << "symlink " << path << ": " << std::strerror(errno);
}

const std::string old_result = [] {
  std::string s;
  for (int i = 0; i < 130; ++i) s += "an older file's line that wavebox must not leave\r\n";
  return s;
}();
const std::string old_log = "an older line of the log\n";
const std::string old_over = std::string(8000, '#') + "\n";

std::string answers_text(Answers a) {
  switch (a) {
    case Answers::Ok:
      return "1\n1\n";
    case Answers::BadClose:
      return "1\ny\n";
    case Answers::BadLevel:
      return "x\n";
    case Answers::Eof:
      return "1\n";
    case Answers::Split:
      return "12\n0\n";
    case Answers::Unterminated:
      return "1\n1";
  }
  return "";
}

// The input in parts: before each part after the first the run is awaited
// at a read. A split entry is typed in two parts, a closing entry held back
// while another program changes Result.txt.
std::vector<std::string> input_parts(const Case& c) {
  if (c.answers == Answers::Split) return {"1", "2\n0\n"};
  if (c.intrusion == Intrusion::AppendToStdout || c.intrusion == Intrusion::RemoveFolder ||
      c.intrusion == Intrusion::AppendAtCut) {
    return {"", "1\n1\n"};
  }
  if (c.intrusion != Intrusion::None) return {"1\n", "1\n"};
  return {answers_text(c.answers)};
}

// Result.txt of a level from a plain run; level 1 is also held to its digest.
std::map<int, std::string>& references() {
  static std::map<int, std::string> files;
  return files;
}

std::string reference(int level) {
  auto& files = references();
  if (files.count(level) == 0) {
    TempDir dir;
    const ChildResult run =
        run_child({.input = std::to_string(level) + "\n1\n", .cwd = dir.path()});
    files[level] = run.exit_code == 0 ? read_file(dir.file("Result.txt")) : "";
  }
  return files[level];
}

// ---- A mount namespace of the test's own -----------------------------------

std::string& mount_skip_reason() {
  static std::string why = "not tried";
  return why;
}

void write_proc(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

// Mounts of the cases (a full tmpfs, a read-only bind mount) are made in a
// mount namespace of this process's own: as root directly, otherwise inside
// a user namespace where the system allows one, mapping this user to itself
// so that the programs it starts keep its identity and no privilege.
void enter_own_mount_namespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      mount_skip_reason() =
          std::string("no user and mount namespace of its own (") + std::strerror(errno) + ")";
      return;
    }
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  } else if (unshare(CLONE_NEWNS) != 0) {
    mount_skip_reason() =
        std::string("no mount namespace of its own (") + std::strerror(errno) + ")";
    return;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    mount_skip_reason() =
        std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
    return;
  }
  mount_skip_reason().clear();
}

// ---- One run ---------------------------------------------------------------

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
void set_blocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the run stopped reading
    }
  }
}

// The kind and bytes of every entry under a folder, to see what a run changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) {
      what += sha256_hex(read_file(path));
    } else if (S_ISLNK(st.st_mode)) {
      what += std::filesystem::read_symlink(path, ec).string();
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      what += std::to_string(st.st_rdev);
    }
    entries[path.substr(root.size())] = what;
  }
  return entries;
}

std::string device_of(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return "missing";
  return std::to_string(st.st_mode) + ":" + std::to_string(st.st_rdev);
}

// A terminal's output: the CR that output processing adds before each LF
// is taken away again.
std::string from_terminal(const std::string& bytes) {
  std::string plain;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    plain += bytes[i];
  }
  return plain;
}

std::string main_thread(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
}

// Whether the run's main thread sleeps (waits for something).
bool sleeps(pid_t pid) {
  const std::string stat = read_file(main_thread(pid) + "/stat");
  const std::size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] == 'S';
}

// Whether the run's main thread sleeps in a read or a wait for input.
bool sleeps_reading(pid_t pid) {
  const std::string base = main_thread(pid);
  if (!sleeps(pid)) return false;
  std::istringstream syscall(read_file(base + "/syscall"));
  long number = -1;
  if (!(syscall >> number)) return false;
  return number == SYS_read || number == SYS_readv || number == SYS_pread64 || number == SYS_poll ||
         number == SYS_ppoll || number == SYS_select || number == SYS_pselect6;
}

// The program strace (`tracer`) runs; 0 before it has started.
pid_t traced_run(pid_t tracer) {
  std::istringstream children(read_file(main_thread(tracer) + "/children"));
  pid_t run = 0;
  return children >> run ? run : 0;
}

// Whether the main thread is held on its way into ftruncate.
bool in_ftruncate(pid_t pid) {
  std::istringstream syscall(read_file(main_thread(pid) + "/syscall"));
  long number = -1;
  return syscall >> number && number == SYS_ftruncate;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

struct Capture {
  int fd = -1;
  bool terminal = false;
  std::string bytes;
};

class CaseRun {
 public:
  explicit CaseRun(const Case& c) : c_(c) {}
  ~CaseRun();
  CaseRun(const CaseRun&) = delete;
  CaseRun& operator=(const CaseRun&) = delete;

  // Empty, or why the case cannot run here.
  std::string prepare();
  // Starts the run, feeds it and waits for its end.
  void execute();
  // The invariants the run broke, one line each.
  std::vector<std::string> check() const;

 private:
  int open_or_note(const std::string& path, int flags, mode_t mode = 0600);
  void set_up_result();
  std::string set_up_streams();
  void intrude();
  void pump(int timeout_ms);
  bool all_captured() const;
  std::string result_path() const { return cwd_ + "/Result.txt"; }
  std::string sink_text(const std::string& which) const;

  Case c_;
  Expected expected_;
  TempDir dir_;
  std::string cwd_;
  std::vector<std::string> mounts_;
  std::unique_ptr<OrdinaryUser> user_;
  uid_t run_as_ = 0;
  std::string program_;

  int child_fd_[3] = {-1, -1, -1};
  std::vector<int> child_only_;  // closed here once the child has them
  int input_fd_ = -1;            // where the test writes the entries
  bool input_is_socket_ = false;
  bool input_is_terminal_ = false;
  int master_ = -1, slave_ = -1;
  std::vector<Capture> captures_;
  int out_capture_ = -1, err_capture_ = -1, result_capture_ = -1;
  std::string out_file_, err_file_;  // a standard stream's file
  std::string out_kept_, err_kept_;  // what it held that must stay
  int lock_fd_ = -1;
  int held_capture_ = -1;  // not read until the run waits
  std::vector<std::string> env_;
  std::set<std::string> may_change_;  // names relative to the case folder
  std::map<std::string, std::string> before_;
  std::string changed_to_;  // what the other program left in Result.txt
  bool changed_missing_ = false;

  pid_t pid_ = -1;
  int status_ = 0;
  bool timed_out_ = false;
  bool fed_ = true;
  double cpu_seconds_ = 0;
  std::string null_before_, full_before_;
};

CaseRun::~CaseRun() {
  if (pid_ > 0 && !has_exited(pid_)) kill(pid_, SIGKILL);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  for (Capture& cap : captures_) {
    if (cap.fd >= 0) close(cap.fd);
  }
  for (int fd : {input_fd_, master_, slave_, lock_fd_}) {
    if (fd >= 0) close(fd);
  }
  for (int fd : child_only_) close(fd);
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

int CaseRun::open_or_note(const std::string& path, int flags, mode_t mode) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd >= 0) child_only_.push_back(fd);
  return fd;
}

std::string CaseRun::prepare() {
  expected_ = expect(c_);
  cwd_ = dir_.path();
  program_ = wavebox_path();
  const bool full_disk = c_.result == Res::FullDisk || c_.result == Res::FullDiskOld;
  const bool ro_mount = c_.result == Res::ReadOnlyMount || c_.result == Res::ReadOnlyMountMissing;
  if (full_disk || ro_mount) {
    if (!mount_skip_reason().empty()) return "a mount of its own: " + mount_skip_reason();
    cwd_ = dir_.file(full_disk ? "full" : "ro");
    std::filesystem::create_directory(cwd_);
  }
  if (full_disk) {
    if (mount("tmpfs", cwd_.c_str(), "tmpfs", 0, "size=16k") != 0) {
      return std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
    }
    mounts_.push_back(cwd_);
    if (c_.result == Res::FullDiskOld) write_file(result_path(), old_result.substr(0, 2000));
    const int filler = open((cwd_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string page(4096, 'f');
    while (filler >= 0 && write(filler, page.data(), page.size()) > 0) {
    }
    const int error = errno;
    if (filler >= 0) close(filler);
    if (filler < 0 || error != ENOSPC) return "the tmpfs did not fill";
  }
  if (ro_mount) {
    if (c_.result == Res::ReadOnlyMount) write_file(result_path(), old_result);
    if (mount(cwd_.c_str(), cwd_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot bind-mount (") + std::strerror(errno) + ")";
    }
    mounts_.push_back(cwd_);
    if (mount(nullptr, cwd_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("cannot make a bind mount read-only (") + std::strerror(errno) + ")";
    }
  }
  if (c_.intrusion == Intrusion::AppendAtCut) {
    if (wavebox_is_emulated()) return "the hold by strace is for a native wavebox";
    if (access("/usr/bin/strace", X_OK) != 0) return "no strace (/usr/bin/strace)";
#ifdef WAVEBOX_SANITIZED
    // LeakSanitizer cannot run under ptrace; the other checks can.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0");
#endif
  }
  if (c_.odd_folder) {
    cwd_ = dir_.file("odd\nruntime: severe (0)\r\033[2J");
    std::filesystem::create_directory(cwd_);
  }
  if (c_.intrusion == Intrusion::RemoveFolder) {
    cwd_ = dir_.file("work");
    std::filesystem::create_directory(cwd_);
    may_change_.insert("/work");
  }
  // Where permission bits must bind, as root too.
  if (c_.result == Res::ReadOnly || c_.result == Res::MissingUmask) {
    user_ = std::make_unique<OrdinaryUser>(dir_);
    if (!user_->skip_reason().empty()) return user_->skip_reason();
    ChildOptions as_user;
    user_->apply(as_user);
    run_as_ = as_user.run_as;
    program_ = as_user.argv.back();
  }
#ifdef WAVEBOX_SANITIZED
  if (c_.in == In::DevFull) return "the sanitizers' run-time cannot start under a memory limit";
#endif
  if (c_.result == Res::DeviceNode) {
    if (mknod(result_path().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      return std::string("mknod of a device node refused (") + std::strerror(errno) +
             "): it needs root";
    }
  }
  set_up_result();
  if (c_.result == Res::ReadOnly && user_->may_write(result_path())) {
    return "the permission bits do not bind here";
  }
  std::string why = set_up_streams();
  if (!why.empty()) return why;

  env_.push_back("RTE_DISABLE_STACK_TRACE=1");
  // Where standard error cannot be read the log file has the diagnostic.
  if (c_.err == Err::DevNull || c_.err == Err::DevFull || c_.err == Err::Closed ||
      c_.err == Err::PipeNoReader ||
      ((c_.out == Out::DevFull || c_.out == Out::Closed) && c_.err == Err::AsStdout)) {
    env_.push_back("RTE_DIAGNOSTIC_LOG_FILE=" + dir_.file("diag.log"));
  }
  switch (c_.route) {
    case Route::ReadStdin:
      env_.push_back("RTE_READ=/dev/stdin");
      break;
    case Route::ReadFifo: {
      const std::string fifo = dir_.file("answers.fifo");
      mkfifo(fifo.c_str(), 0600);
      if (input_fd_ >= 0) close(input_fd_);  // standard input stays open, unused
      input_fd_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      env_.push_back("RTE_READ=" + fifo);
      break;
    }
    case Route::Print:
      env_.push_back("RTE_PRINT=print.txt");
      break;
    case Route::PrintResult:
      env_.push_back("RTE_PRINT=Result.txt");
      break;
    case Route::ReadResult:
      env_.push_back("RTE_READ=Result.txt");
      break;
    case Route::PrintReadSame:
      write_file(dir_.file("answers.txt"), answers_text(c_.answers));
      env_.push_back("RTE_PRINT=answers.txt");
      env_.push_back("RTE_READ=answers.txt");
      break;
    case Route::PrintFull:
      env_.push_back("RTE_PRINT=/dev/full");
      break;
    case Route::PrintFifoNoReader:
      mkfifo(dir_.file("print.fifo").c_str(), 0600);
      env_.push_back("RTE_PRINT=print.fifo");
      break;
    case Route::PrintStdoutFile:
      env_.push_back("RTE_PRINT=" + out_file_);
      break;
    case Route::ReadStdoutFile:
      env_.push_back("RTE_READ=" + out_file_);
      break;
    case Route::Unit0:
      write_file(dir_.file("unit0.txt"), old_log);
      env_.push_back("RTEUNIT0=" + dir_.file("unit0.txt"));
      break;
    case Route::Unit0Full:
      env_.push_back("RTEUNIT0=/dev/full");
      break;
    case Route::PrintDevStdout:
      env_.push_back("RTE_PRINT=/dev/stdout");
      break;
    case Route::Direct:
      break;
  }
  for (const char* name : {"/Result.txt", "/target.txt", "/moved.txt", "/print.txt", "/diag.log",
                           "/unit0.txt", "/answers.txt"}) {
    if (std::string(name) == "/answers.txt" && c_.route != Route::PrintReadSame) continue;
    may_change_.insert(name);
    may_change_.insert((cwd_ + name).substr(dir_.path().size()));
  }
  if (!out_file_.empty()) may_change_.insert(out_file_.substr(dir_.path().size()));
  if (!err_file_.empty()) may_change_.insert(err_file_.substr(dir_.path().size()));
  before_ = snapshot(dir_.path());
  null_before_ = device_of("/dev/null");
  full_before_ = device_of("/dev/full");
  return "";
}

void CaseRun::set_up_result() {
  const std::string path = result_path();
  switch (c_.result) {
    case Res::Regular:
    case Res::Locked:
      write_file(path, old_result);
      if (c_.result == Res::Locked) {
        lock_fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        flock(lock_fd_, LOCK_EX);
      }
      break;
    case Res::Answers:
      write_file(path, answers_text(c_.answers));
      break;
    case Res::LinkToRegular:
      write_file(cwd_ + "/target.txt", old_result);
      make_link("target.txt", path.c_str());
      break;
    case Res::LinkToNull:
      make_link("/dev/null", path.c_str());
      break;
    case Res::DanglingLink:
      make_link("target.txt", path.c_str());
      break;
    case Res::LinkToDevStdout:
      make_link("/dev/stdout", path.c_str());
      break;
    case Res::LinkToStdoutFile:
      make_link(dir_.file("stdout.txt").c_str(), path.c_str());
      break;
    case Res::LinkToFull:
      make_link("/dev/full", path.c_str());
      break;
    case Res::FifoRead: {
      mkfifo(path.c_str(), 0600);
      Capture cap;
      cap.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      result_capture_ = static_cast<int>(captures_.size());
      captures_.push_back(cap);
      break;
    }
    case Res::FifoNoReader:
      mkfifo(path.c_str(), 0600);
      break;
    case Res::Folder:
      std::filesystem::create_directory(path);
      break;
    case Res::ReadOnly:
      write_file(path, old_result);
      chmod(path.c_str(), 0444);
      break;
    default:
      break;
  }
}

std::string CaseRun::set_up_streams() {
  const bool any_tty = is_tty(c_.in) || c_.out == Out::Tty || c_.err == Err::Tty;
  if (any_tty) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return std::string("no pseudo-terminal (") + std::strerror(errno) + ")";
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return "cannot open the pseudo-terminal";
    termios mode{};
    tcgetattr(slave_, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // the test reads only the run's output
    if (c_.in == In::TtyRaw) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
    }
    tcsetattr(slave_, TCSANOW, &mode);
    set_nonblocking(master_);
    Capture cap;
    cap.fd = master_;
    cap.terminal = true;
    captures_.push_back(cap);
    master_ = -1;  // the capture owns it now
  }
  const int tty_capture = any_tty ? static_cast<int>(captures_.size()) - 1 : -1;
  const int tty_fd = any_tty ? captures_[static_cast<std::size_t>(tty_capture)].fd : -1;

  // A pipe, FIFO or socket whose far end the test keeps: `mine` for reading
  // (an output) or writing (the input).
  auto channel = [&](const std::string& fifo_name, bool input, bool socket, int& mine) {
    int theirs = -1;
    if (socket) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
      mine = pair[0];
      theirs = pair[1];
    } else if (!fifo_name.empty()) {
      const std::string path = dir_.file(fifo_name);
      mkfifo(path.c_str(), 0600);
      if (input) {
        theirs = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        mine = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        set_blocking(theirs);
      } else {
        mine = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        theirs = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      }
    } else {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return -1;
      mine = input ? p[1] : p[0];
      theirs = input ? p[0] : p[1];
    }
    child_only_.push_back(theirs);
    if (!input) set_nonblocking(mine);
    return theirs;
  };
  auto capture = [&](int fd) {
    Capture cap;
    cap.fd = fd;
    captures_.push_back(cap);
    return static_cast<int>(captures_.size()) - 1;
  };

  // Standard input.
  const std::string all_input = [&] {
    std::string s;
    for (const std::string& part : input_parts(c_)) s += part;
    return s;
  }();
  switch (c_.in) {
    case In::Pipe:
    case In::PipeNonblock:
    case In::Fifo:
    case In::Socket:
      child_fd_[0] =
          channel(c_.in == In::Fifo ? "stdin.fifo" : "", true, c_.in == In::Socket, input_fd_);
      input_is_socket_ = c_.in == In::Socket;
      if (c_.in == In::PipeNonblock) set_nonblocking(child_fd_[0]);
      break;
    case In::TtyCanon:
    case In::TtyRaw:
      child_fd_[0] = slave_;
      input_fd_ = dup(tty_fd);
      fcntl(input_fd_, F_SETFD, FD_CLOEXEC);
      input_is_terminal_ = true;
      break;
    case In::File:
      write_file(dir_.file("answers.txt"), all_input);
      child_fd_[0] = open_or_note(dir_.file("answers.txt"), O_RDONLY);
      break;
    case In::DevNull:
      child_fd_[0] = open_or_note("/dev/null", O_RDWR);
      break;
    case In::DevFull:
      child_fd_[0] = open_or_note("/dev/full", O_RDWR);
      break;
    case In::Closed:
      break;
    case In::Result:
      child_fd_[0] = open_or_note(result_path(), O_RDONLY);
      break;
  }

  // Standard output.
  switch (c_.out) {
    case Out::Pipe:
    case Out::Fifo:
    case Out::Socket: {
      int mine = -1;
      child_fd_[1] =
          channel(c_.out == Out::Fifo ? "stdout.fifo" : "", false, c_.out == Out::Socket, mine);
      out_capture_ = capture(mine);
      break;
    }
    case Out::PipeNoReader:
    case Out::SocketNoReader: {
      int mine = -1;
      child_fd_[1] = channel("", false, c_.out == Out::SocketNoReader, mine);
      close(mine);
      break;
    }
    case Out::PipeFull: {
      int mine = -1;
      child_fd_[1] = channel("", false, false, mine);
      set_nonblocking(child_fd_[1]);
      const std::string page(4096, 'p');
      ssize_t put = 0;
      while ((put = write(child_fd_[1], page.data(), page.size())) > 0) {
        out_kept_.append(page, 0, static_cast<std::size_t>(put));
      }
      out_capture_ = capture(mine);
      held_capture_ = out_capture_;
      break;
    }
    case Out::Tty:
      child_fd_[1] = slave_;
      out_capture_ = tty_capture;
      break;
    case Out::File:
      out_file_ = dir_.file("stdout.txt");
      child_fd_[1] = open_or_note(out_file_, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Out::FileOver:
      out_file_ = dir_.file("stdout.txt");
      write_file(out_file_, old_over);
      child_fd_[1] = open_or_note(out_file_, O_RDWR);
      break;
    case Out::FileAppend:
      out_file_ = dir_.file("stdout.txt");
      write_file(out_file_, old_log);
      out_kept_ = old_log;
      child_fd_[1] = open_or_note(out_file_, O_WRONLY | O_APPEND);
      break;
    case Out::DevNull:
      child_fd_[1] = open_or_note("/dev/null", O_RDWR);
      break;
    case Out::DevFull:
      child_fd_[1] = open_or_note("/dev/full", O_RDWR);
      break;
    case Out::Closed:
      break;
    case Out::Result:
      out_file_ = result_path();
      child_fd_[1] = open_or_note(out_file_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      break;
    case Out::ResultAppend:
      out_file_ = result_path();
      out_kept_ = file_exists(out_file_) ? read_file(out_file_) : "";
      child_fd_[1] = open_or_note(out_file_, O_WRONLY | O_CREAT | O_APPEND, 0666);
      break;
  }

  // Standard error.
  switch (c_.err) {
    case Err::Pipe:
    case Err::Fifo:
    case Err::Socket: {
      int mine = -1;
      child_fd_[2] =
          channel(c_.err == Err::Fifo ? "stderr.fifo" : "", false, c_.err == Err::Socket, mine);
      err_capture_ = capture(mine);
      break;
    }
    case Err::Tty:
      child_fd_[2] = slave_;
      err_capture_ = tty_capture;
      break;
    case Err::File:
      err_file_ = dir_.file("stderr.txt");
      child_fd_[2] = open_or_note(err_file_, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Err::FileAppend:
      err_file_ = dir_.file("stderr.txt");
      write_file(err_file_, old_log);
      err_kept_ = old_log;
      child_fd_[2] = open_or_note(err_file_, O_WRONLY | O_APPEND);
      break;
    case Err::DevNull:
      child_fd_[2] = open_or_note("/dev/null", O_RDWR);
      break;
    case Err::DevFull:
      child_fd_[2] = open_or_note("/dev/full", O_RDWR);
      break;
    case Err::Closed:
      break;
    case Err::Result:
      err_file_ = result_path();
      child_fd_[2] = open_or_note(err_file_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      break;
    case Err::PipeNoReader: {
      int mine = -1;
      child_fd_[2] = channel("", false, false, mine);
      close(mine);
      break;
    }
    case Err::AsStdout:
      child_fd_[2] = child_fd_[1];
      err_capture_ = out_capture_;
      err_file_ = out_file_;
      err_kept_ = out_kept_;
      break;
    case Err::SameFileAppend:
      err_file_ = out_file_;
      err_kept_ = out_kept_;
      child_fd_[2] = open_or_note(err_file_, O_WRONLY | O_APPEND);
      break;
  }
  if (slave_ >= 0) {
    child_only_.push_back(slave_);
    slave_ = -1;
  }
  return "";
}

void CaseRun::pump(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<std::size_t> which;
  // A full output is read once the run waits for it to drain.
  if (held_capture_ >= 0 && (has_exited(pid_) || sleeps(pid_))) held_capture_ = -1;
  for (std::size_t i = 0; i < captures_.size(); ++i) {
    if (captures_[i].fd >= 0 && static_cast<int>(i) != held_capture_) {
      fds.push_back({captures_[i].fd, POLLIN, 0});
      which.push_back(i);
    }
  }
  if (fds.empty()) {
    poll(nullptr, 0, timeout_ms);
    return;
  }
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (std::size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    Capture& cap = captures_[which[k]];
    char buffer[65536];
    const ssize_t got = read(cap.fd, buffer, sizeof buffer);
    if (got > 0) {
      cap.bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(cap.fd);  // the end, or EIO once a terminal has no process left
      cap.fd = -1;
    }
  }
}

bool CaseRun::all_captured() const {
  return std::all_of(captures_.begin(), captures_.end(),
                     [](const Capture& cap) { return cap.fd < 0; });
}

void CaseRun::intrude() {
  const std::string path = result_path();
  const std::string other = reference(3);
  switch (c_.intrusion) {
    case Intrusion::AppendAtCut:
    case Intrusion::AppendToStdout: {
      const int fd = open(out_file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      write_all(fd, intruder_line);
      close(fd);
      break;
    }
    case Intrusion::Truncate:
      (void)!truncate(path.c_str(), 0);
      changed_to_ = "";
      break;
    case Intrusion::Overwrite: {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      write_all(fd, other);
      close(fd);
      changed_to_ = other;
      break;
    }
    case Intrusion::Grow: {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      write_all(fd, "\r\n");
      close(fd);
      changed_to_ = read_file(path);
      break;
    }
    case Intrusion::Replace:
      write_file(dir_.file("other.txt"), other);
      rename(dir_.file("other.txt").c_str(), path.c_str());
      changed_to_ = other;
      break;
    case Intrusion::Delete:
      unlink(path.c_str());
      changed_missing_ = true;
      break;
    case Intrusion::Move:
      rename(path.c_str(), dir_.file("moved.txt").c_str());
      changed_missing_ = true;
      break;
    case Intrusion::RemoveFolder:
      rmdir(cwd_.c_str());
      break;
    case Intrusion::None:
      break;
  }
}

std::vector<std::string> child_environment(const std::vector<std::string>& more) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string pair = *e;
    // The run's own variables come from the case alone.
    if (pair.rfind("RTE", 0) == 0 || pair.rfind("WAVEBOX_STEP_PATH=", 0) == 0) continue;
    // One the case sets itself replaces the inherited one.
    const std::string name = pair.substr(0, pair.find('=') + 1);
    if (std::any_of(more.begin(), more.end(),
                    [&](const std::string& m) { return m.rfind(name, 0) == 0; })) {
      continue;
    }
    env.push_back(pair);
  }
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

int case_timeout_ms() {
  return wavebox_is_emulated() ? 120000 : 20000;
}

void CaseRun::execute() {
  std::vector<std::string> argv = wavebox_command();
  argv.back() = program_;
  if (c_.intrusion == Intrusion::AppendAtCut) {
    // The first ftruncate is held for a second, long enough for the test
    // to see the hold and act in it.
    argv.insert(argv.begin(),
                {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ftruncate", "-e",
                 "inject=ftruncate:delay_enter=1000000:when=1"});
  }
  std::vector<std::string> env = child_environment(env_);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool any_tty = is_tty(c_.in) || c_.out == Out::Tty || c_.err == Err::Tty;

  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (any_tty) {
      setsid();
      for (int fd : child_fd_) {
        if (fd >= 0 && isatty(fd)) {
          ioctl(fd, TIOCSCTTY, 0);
          break;
        }
      }
    }
    int high[3];
    for (int i = 0; i < 3; ++i) {
      high[i] = child_fd_[i] >= 0 ? fcntl(child_fd_[i], F_DUPFD_CLOEXEC, 10) : -1;
    }
    for (int i = 0; i < 3; ++i) {
      if (high[i] >= 0) {
        dup2(high[i], i);
      } else {
        close(i);
      }
    }
    if (c_.in == In::DevFull) {
      // An endless line: the reader's buffer may grow until memory fails.
      const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
      setrlimit(RLIMIT_AS, &memory);
    }
    if (c_.result == Res::MissingUmask) umask(0777);
    if (chdir(cwd_.c_str()) != 0) _exit(126);
    if (run_as_ != 0) {
      if (setgroups(0, nullptr) != 0 && errno != EPERM) _exit(126);
      if (setgid(run_as_) != 0 || setuid(run_as_) != 0) _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  for (int fd : child_only_) close(fd);
  child_only_.clear();
  // The terminal capture stays readable only while someone holds the
  // terminal open: the child does from here on.

  const auto deadline = Clock::now() + std::chrono::milliseconds(case_timeout_ms());
  auto left_ms = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  const std::vector<std::string> parts = input_parts(c_);
  const bool feeds = input_fd_ >= 0;
  for (std::size_t k = 0; k < parts.size() && feeds; ++k) {
    if (k > 0) {
      // The run has taken everything so far once it sleeps in a read.
      bool waiting = false;
      while (!waiting && left_ms() > 0 && !has_exited(pid_)) {
        pump(1);
        const pid_t run = c_.intrusion == Intrusion::AppendAtCut ? traced_run(pid_) : pid_;
        waiting = run > 0 && (sleeps_reading(run) ||
                              (c_.intrusion == Intrusion::AppendAtCut && in_ftruncate(run)));
      }
      if (!waiting) {
        fed_ = has_exited(pid_);  // a run that ended early is judged as it ended
        break;
      }
      intrude();
    }
    write_all(input_fd_, parts[k]);
  }
  if (feeds) {
    if (input_is_terminal_) {
      // End of input on a canonical terminal: ^D at the start of a line.
      if (c_.answers == Answers::Eof) write_all(input_fd_, "\x04");
    } else if (input_is_socket_) {
      shutdown(input_fd_, SHUT_WR);
    } else {
      // A FIFO the run opens itself loses what it holds when its last
      // opener closes: the run must have it open, and have read it, first.
      while (c_.route == Route::ReadFifo && left_ms() > 0 && !has_exited(pid_) &&
             !sleeps_reading(pid_)) {
        pump(1);
      }
      close(input_fd_);
      input_fd_ = -1;
    }
  }
  while (left_ms() > 0 && !(has_exited(pid_) && all_captured())) {
    pump(std::min(left_ms(), 20));
    if (has_exited(pid_)) {
      // What is still buffered is read; nothing more can come.
      for (int round = 0; round < 50 && !all_captured(); ++round) pump(10);
      break;
    }
  }
  if (!has_exited(pid_)) {
    timed_out_ = true;
    kill(pid_, SIGKILL);
  }
  rusage usage{};
  int status = 0;
  wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  status_ = status;
  cpu_seconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  for (Capture& cap : captures_) {
    if (cap.fd >= 0) {
      close(cap.fd);
      cap.fd = -1;
    }
  }
  // Made without permissions; the test reads it all the same.
  if (c_.result == Res::MissingUmask) chmod(result_path().c_str(), 0600);
}

std::string shown(const std::string& bytes) {
  std::string s;
  for (const char ch : bytes.substr(0, 400)) {
    if (ch == '\r') {
      s += "\\r";
    } else if (ch == '\n') {
      s += "\\n";
    } else if (static_cast<unsigned char>(ch) < 32 || ch == 127) {
      const auto byte = static_cast<unsigned char>(ch);
      s += {'\\', static_cast<char>('0' + byte / 64), static_cast<char>('0' + byte / 8 % 8),
            static_cast<char>('0' + byte % 8)};
    } else {
      s += ch;
    }
  }
  if (bytes.size() > 400) s += "... (" + std::to_string(bytes.size()) + " bytes)";
  return "\"" + s + "\"";
}

// Whether `text` is some whole lines of the dialogue's start.
bool dialogue_start(const std::string& text) {
  if (dialogue.compare(0, text.size(), text) != 0) return false;
  return text.empty() || text.back() == '\n';
}

// Whether `text` is the diagnostic block: the reason line where one is
// expected, and the severe line of that number (CR CR LF, or as a log file
// holds it with its CRs taken away).
bool is_block(const std::string& text, const Expected& e, bool plain) {
  const std::string& lines = text;
  const std::string severe = "runmsg: severe (" + std::to_string(e.status) + "): ";
  const std::size_t at = lines.find(severe);
  if (at == std::string::npos) return false;
  const std::string before = lines.substr(0, at);
  const std::string line = lines.substr(at);
  const std::string end = plain ? "\n" : "\r\r\n";
  if (line.size() < end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0 ||
      line.find('\n') != line.size() - 1) {
    return false;
  }
  const std::string eol = plain ? "\n" : "\r\n";
  switch (e.why.kind) {
    case Reason::None:
      return before.empty();
    case Reason::Text:
      return before == "runmsg: " + e.why.text + eol;
    case Reason::Any:
      return before.empty() ||
             (before.rfind("runmsg: ", 0) == 0 && before.find('\n') == before.size() - 1);
  }
  return false;
}

std::string without_cr(const std::string& text) {
  std::string s;
  for (const char ch : text) {
    if (ch != '\r') s += ch;
  }
  return s;
}

// What the run wrote to standard output (`which` "out") or error ("err"),
// without what the file held before and must keep; nullopt where it cannot
// be read.
std::string CaseRun::sink_text(const std::string& which) const {
  const int capture = which == "out" ? out_capture_ : err_capture_;
  if (capture >= 0) {
    const Capture& cap = captures_[static_cast<std::size_t>(capture)];
    return cap.terminal ? from_terminal(cap.bytes) : cap.bytes;
  }
  const std::string& file = which == "out" ? out_file_ : err_file_;
  return file_exists(file) ? read_file(file) : "";
}

std::vector<std::string> CaseRun::check() const {
  std::vector<std::string> broken;
  const Expected& e = expected_;
  const bool exited = WIFEXITED(status_);
  const int status = exited ? WEXITSTATUS(status_) : -1;
  if (timed_out_) broken.push_back("the run did not end within its bound");
  if (!fed_) broken.push_back("the run never waited for the rest of its input");
  if (cpu_seconds_ > 10.0) broken.push_back("the run spun: " + std::to_string(cpu_seconds_) + " s");
  if (!exited) {
    broken.push_back("ended by signal " + std::to_string(WTERMSIG(status_)));
  } else if (status != e.status) {
    broken.push_back("status " + std::to_string(status) + ", expected " + std::to_string(e.status));
  }
  const bool print_route = c_.route == Route::Print || c_.route == Route::PrintResult ||
                           c_.route == Route::PrintReadSame || c_.route == Route::PrintFull ||
                           c_.route == Route::PrintFifoNoReader ||
                           c_.route == Route::PrintStdoutFile;
  const bool unit0 = c_.route == Route::Unit0;
  const bool ok = e.status == 0;

  // What a stream shared by standard output and error holds.
  auto judge = [&](const std::string& what, std::string text, const std::string& kept,
                   bool dialogue_here, bool block_here) {
    if (text.compare(0, kept.size(), kept) != 0) {
      broken.push_back(what + " lost what it held before: " + shown(text));
      return;
    }
    text = text.substr(kept.size());
    std::string expected_dialogue = dialogue;
    if ((c_.intrusion == Intrusion::AppendToStdout || c_.intrusion == Intrusion::AppendAtCut) &&
        dialogue_here) {
      expected_dialogue = prompt + intruder_line + dialogue.substr(prompt.size());
    }
    if (ok) {
      const std::string want = dialogue_here ? expected_dialogue : "";
      if (text != want) broken.push_back(what + " holds " + shown(text) + ", not " + shown(want));
      return;
    }
    if (!block_here) {
      if (!(dialogue_here ? dialogue_start(text) : text.empty())) {
        broken.push_back(what + " holds " + shown(text));
      }
      return;
    }
    std::size_t cut = 0;
    if (dialogue_here) {
      while (cut < text.size() && cut < dialogue.size() && text[cut] == dialogue[cut]) ++cut;
      while (cut > 0 && text[cut - 1] != '\n') --cut;
    }
    if (!is_block(text.substr(cut), e, false)) {
      broken.push_back(what + " holds " + shown(text) + ", not the dialogue's start and [" +
                       (e.why.kind == Reason::Text ? e.why.text : std::string("?")) + "] severe (" +
                       std::to_string(e.status) + ")");
    }
  };

  const bool out_readable = out_capture_ >= 0 || !out_file_.empty();
  const bool err_readable = err_capture_ >= 0 || !err_file_.empty();
  const bool shared = (err_capture_ >= 0 && err_capture_ == out_capture_) ||
                      (!err_file_.empty() && err_file_ == out_file_);
  const bool block_on_stderr = !unit0;
  if (shared) {
    judge("standard output and error", sink_text("out"), out_kept_, !print_route, block_on_stderr);
  } else {
    if (out_readable) judge("standard output", sink_text("out"), out_kept_, !print_route, false);
    if (err_readable) judge("standard error", sink_text("err"), err_kept_, false, block_on_stderr);
  }
  if (print_route) {
    const std::string name = c_.route == Route::PrintResult     ? "Result.txt"
                             : c_.route == Route::PrintReadSame ? "answers.txt"
                                                                : "print.txt";
    if (c_.route == Route::Print || c_.route == Route::PrintResult) {
      const std::string text = file_exists(dir_.file(name)) ? read_file(dir_.file(name)) : "";
      if (ok ? text != dialogue : !dialogue_start(text)) {
        broken.push_back("RTE_PRINT's file holds " + shown(text));
      }
    }
  }
  // The diagnostic where standard error cannot be read: in the log.
  const std::string log = dir_.file("diag.log");
  const bool logged = std::any_of(env_.begin(), env_.end(), [](const std::string& v) {
    return v.rfind("RTE_DIAGNOSTIC_LOG_FILE=", 0) == 0;
  });
  if (logged) {
    // The log receives the diagnostic block, which the reason line is not
    // part of.
    Expected block = e;
    block.why = no_reason();
    const std::string text = file_exists(log) ? without_cr(read_file(log)) : "";
    if (ok ? !text.empty() : !is_block(text, block, true)) {
      broken.push_back("the log holds " + shown(text));
    }
  }
  if (unit0) {
    std::string text = read_file(dir_.file("unit0.txt"));
    if (text.compare(0, old_log.size(), old_log) != 0) {
      broken.push_back("RTEUNIT0's file lost what it held: " + shown(text));
    } else {
      text = text.substr(old_log.size());
      if (ok ? !text.empty() : !is_block(text, e, false)) {
        broken.push_back("RTEUNIT0's file holds " + shown(text));
      }
    }
  }

  // Result.txt, where it is no stream of the run (a stream's is judged above).
  const bool result_is_console =
      console_is_result(c_) || c_.route == Route::PrintResult || c_.result == Res::LinkToStdoutFile;
  if (!result_is_console) {
    const std::string ref = reference(e.level);
    std::string path = result_path();
    if (c_.result == Res::LinkToRegular || c_.result == Res::DanglingLink) {
      path = cwd_ + "/target.txt";
    }
    std::optional<std::string> got;
    if (c_.result == Res::FifoRead) {
      got = captures_[static_cast<std::size_t>(result_capture_)].bytes;
    } else if (c_.result == Res::LinkToNull || c_.result == Res::LinkToDevStdout ||
               c_.result == Res::DeviceNode || c_.result == Res::LinkToFull ||
               c_.result == Res::Folder || c_.result == Res::FifoNoReader) {
      got.reset();  // no bytes to read back; the snapshot sees the node
    } else if (file_exists(path)) {
      got = read_file(path);
    }
    const std::string before_key = path.substr(dir_.path().size());
    const auto was = before_.find(before_key);
    const bool existed = was != before_.end();
    Left left = e.left;
    if (ok) left = Left::Exact;
    switch (left) {
      case Left::Exact:
        if (got && *got != ref) {
          broken.push_back("Result.txt holds " + std::to_string(got->size()) +
                           " bytes, not the 121 records of level " + std::to_string(e.level));
        } else if (!got && (c_.result == Res::Missing || c_.result == Res::Regular ||
                            c_.result == Res::LinkToRegular || c_.result == Res::FifoRead ||
                            c_.result == Res::DanglingLink || c_.result == Res::MissingUmask)) {
          broken.push_back("Result.txt is missing");
        }
        break;
      case Left::Records:
        if (got && (got->size() % 41 != 0 || ref.compare(0, got->size(), *got) != 0)) {
          broken.push_back("Result.txt holds " + std::to_string(got->size()) +
                           " bytes, not whole records of the run");
        }
        break;
      case Left::Untouched: {
        if (c_.result == Res::FifoRead && got && !got->empty()) {
          broken.push_back("the FIFO got " + std::to_string(got->size()) + " bytes");
        }
        if (c_.result == Res::FifoRead) break;
        const auto now = snapshot(dir_.path());
        const auto is = now.find(before_key);
        if (existed != (is != now.end()) || (existed && was->second != is->second)) {
          broken.push_back("Result.txt changed: " + (got ? shown(*got) : std::string("gone")));
        }
        break;
      }
      case Left::Changed:
        if (changed_missing_ ? got.has_value() : (!got || *got != changed_to_)) {
          broken.push_back("Result.txt is not as the other program left it: " +
                           (got ? shown(*got) : std::string("gone")));
        }
        if (c_.intrusion == Intrusion::Move && read_file(dir_.file("moved.txt")) != reference(1)) {
          broken.push_back("the moved file lost whole records");
        }
        break;
    }
  }

  // Nothing else changed, and the devices are devices still.
  const auto after = snapshot(dir_.path());
  for (const auto& [name, what] : after) {
    if (may_change_.count(name) != 0) continue;
    const auto was = before_.find(name);
    if (was == before_.end()) {
      broken.push_back("a new file " + name);
    } else if (was->second != what) {
      broken.push_back(name + " changed");
    }
  }
  for (const auto& [name, what] : before_) {
    if (may_change_.count(name) == 0 && after.count(name) == 0) broken.push_back(name + " is gone");
  }
  if (c_.result == Res::DeviceNode || c_.result == Res::LinkToNull ||
      c_.result == Res::LinkToDevStdout || c_.result == Res::LinkToFull ||
      c_.result == Res::Folder || c_.result == Res::FifoNoReader || c_.result == Res::FifoRead) {
    const std::string key = result_path().substr(dir_.path().size());
    const auto was = before_.find(key);
    const auto is = after.find(key);
    if (is == after.end() || was == before_.end() || was->second != is->second) {
      broken.push_back("Result.txt is no longer the node it was");
    }
  }
  if (device_of("/dev/null") != null_before_ || device_of("/dev/full") != full_before_) {
    broken.push_back("/dev/null or /dev/full is no longer a device");
  }
  return broken;
}

// ---- The search ------------------------------------------------------------

TEST(EnvironmentMatrix, EveryStreamAndResultKindKeepsTheInvariants) {
  signal(SIGPIPE, SIG_IGN);
  enter_own_mount_namespace();
  ASSERT_EQ(sha256_hex(reference(1)), result_digests[0].sha256)
      << "the reference run of level 1 does not give the known result";
  ASSERT_EQ(reference(12).size(), 4961u);
  ASSERT_EQ(reference(3).size(), 4961u);

  const char* only = std::getenv("WAVEBOX_MATRIX_CASE");
  const bool strict = std::getenv("WAVEBOX_MATRIX_STRICT") != nullptr;
  int ran = 0, skipped = 0, broke = 0, known = 0;
  std::set<std::string> names;
  std::map<std::string, int> skip_reasons;
  const auto start = Clock::now();
  for (const Case& c : matrix()) {
    const std::string name = c.name();
    ASSERT_TRUE(names.insert(name).second) << "two cases named " << name;
    if (only != nullptr && *only != '\0' && name != only) continue;
    CaseRun run(c);
    const std::string why = run.prepare();
    if (!why.empty()) {
      ++skipped;
      ++skip_reasons[why];
      std::cout << "skipped " << name << ": " << why << "\n";
      continue;
    }
    ++ran;
    run.execute();
    const std::vector<std::string> broken = run.check();
    const std::optional<std::string> fault = known_fault(name);
    const bool is_known = fault.has_value() && !strict;
    if (broken.empty()) {
      // A case a pattern names by itself: its fault may be mended.
      if (is_known && known_failing().count(name) != 0) {
        std::cout << "known case passes now, take it off the list: " << name << "\n";
      }
      continue;
    }
    std::string lines;
    for (const std::string& line : broken) lines += "\n    " + line;
    if (is_known) {
      ++known;
      std::cout << "known, being mended: " << name << " (" << *fault << ")" << lines << "\n";
      continue;
    }
    ++broke;
    ADD_FAILURE() << name << lines << "\n  alone: WAVEBOX_MATRIX_CASE='" << name << "' "
                  << std::filesystem::read_symlink("/proc/self/exe").string()
                  << " --gtest_filter=EnvironmentMatrix.*";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "environment matrix: " << ran << " cases run, " << skipped << " skipped, " << broke
            << " broke an invariant";
  if (known > 0) std::cout << ", " << known << " more known and being mended";
  std::cout << " (" << seconds << " s)\n";
  for (const auto& [why, count] : skip_reasons) {
    std::cout << "  skipped " << count << ": " << why << "\n";
  }
  if (only != nullptr && *only != '\0') {
    EXPECT_EQ(ran + skipped, 1) << "no case is named " << only;
  }
}

}  // namespace
}  // namespace wavebox::testing
