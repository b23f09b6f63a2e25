// The fault sweep: records the calls a few runs make, then runs each run
// again once for every call and every failure that call can give, with that
// one call failing, and checks what each run left against the invariants
// every run must keep. Calls fail either in-process, through the platform
// table (sweep_probe), or from outside, as system calls of the real program
// under strace.
//
//   fault_sweep --probe PATH [--jobs J] [--scenario NAME]... [--case SPEC]
//   fault_sweep --strace PROGRAM [--every K] [--jobs J] [--scenario NAME]...
//   fault_sweep --wine WINDOWS_SWEEP_PROBE [--prune] [--jobs J] ...
//
// A case is SCENARIO/ENTRY:N:KIND; --case runs that one alone. --every K
// runs every K-th call of each entry (and its last), for a bounded sweep;
// --prune one case per call site (entry and caller) and failure, the
// first call there of all scenarios.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using namespace wavebox::testing;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- scenarios

// The files a scenario's run may change; every other file stays as it was.
const std::set<std::string> changeable = {"Result.txt", "print.txt", "unit0.txt",
                                          "diagnostics.log"};

struct Scenario {
  std::string name;
  std::string input;                         // on standard input (a pipe)
  std::map<std::string, std::string> files;  // in the working folder before the run
  std::vector<std::string> env;              // names relative to the working folder
  std::string console_file;                  // where the console output goes: "" standard output
  std::string unit0_file;                    // where RTEUNIT0 sends diagnostics, if set
  std::string level = "1";                   // the level whose result file is the reference
};

std::string old_result() {
  std::string old;
  for (int i = 0; i < 150; ++i) old += " an older result file's record, kept long\r\n";
  return old;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"normal", "1\n1\n"},
      {"bad-entry", "x\n"},
      {"bad-closing-entry", "2\ny\n", {}, {}, "", "", "2"},
      {"environment",
       "",
       {{"input.txt", "1\n1\n"}},
       {"RTE_PRINT=print.txt", "RTE_READ=input.txt", "RTE_DIAGNOSTIC_LOG_FILE=diagnostics.log",
        "RTEUNIT0=unit0.txt"},
       "print.txt",
       "unit0.txt"},
      // The same with a bad entry: each diagnostic's own writes fail too.
      {"environment-bad-entry",
       "",
       {{"input.txt", "x\n"}},
       {"RTE_PRINT=print.txt", "RTE_READ=input.txt", "RTE_DIAGNOSTIC_LOG_FILE=diagnostics.log",
        "RTEUNIT0=unit0.txt"},
       "print.txt",
       "unit0.txt"},
      {"existing-result", "1\n1\n", {{"Result.txt", old_result()}}},
      // A level of two digits, which a read split inside the line must
      // not cut in two: from a pipe, from a pipe by its name, from a file.
      {"two-digit-level", "12\n1\n", {}, {}, "", "", "12"},
      {"two-digit-level-named-pipe", "12\n1\n", {}, {"RTE_READ=/dev/stdin"}, "", "", "12"},
      {"two-digit-level-file",
       "",
       {{"input.txt", "12\n1\n"}},
       {"RTE_READ=input.txt"},
       "",
       "",
       "12"},
  };
  return table;
}

const Scenario* scenario_named(const std::string& name) {
  for (const Scenario& scenario : scenarios()) {
    if (scenario.name == name) return &scenario;
  }
  return nullptr;
}

// ---------------------------------------------------- the failures of a call

// Each entry of the platform table with the failures it can really give,
// the same on every backend: an ErrorKind's name, each with the backend's
// own code for it; "short" moves one byte of a read, "cut" fails a write
// after one byte, as a full disk does. The failures a backend retries or
// answers itself (an interrupted call, a descriptor to be waited for, a
// lock the file system does not keep) never reach the table; the system
// calls' own sweep under strace fails those.
const std::map<std::string, std::vector<std::string>>& table_failures() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"read_some", {"other", "broken_pipe", "aborted", "short"}},
      // "emptied": another program empties the file right after this write.
      {"write_all",
       {"other", "broken_pipe", "aborted", "access_denied", "locked_by_another_process", "cut",
        "emptied"}},
      {"read_at", {"other", "locked_by_another_process", "short"}},
      {"seek_relative", {"other"}},
      {"truncate_at_position", {"other", "access_denied", "not_permitted"}},
      {"take_back", {"other", "access_denied"}},
      {"appends", {"other"}},
      {"file_size", {"other"}},
      {"open_file",
       {"access_denied", "not_found", "too_many_open", "locked_by_another_process", "other"}},
      {"lock_connection", {"locked_by_another_process", "other"}},
      {"close_file", {"other"}},
      {"describe", {"other", "access_denied"}},
      {"identify_path", {"not_found", "access_denied", "other"}},
      {"same_file", {"other", "access_denied"}},
      {"full_path", {"not_found", "access_denied", "bad_name", "other"}},
      {"open_for_append",
       {"access_denied", "not_found", "too_many_open", "locked_by_another_process", "other"}},
      {"replace_standard_error", {"other"}},
      {"guard_standard_handles", {"too_many_open", "other"}},
      {"start_thread", {"other", "not_permitted"}},
      {"allocate", {"no_memory"}},
      {"reallocate", {"no_memory"}},
  };
  return table;
}

// The system calls of the real program, as strace names them, with the
// errors each can really give. Not brk: the kernel's brk tells a failure by
// the unchanged break it returns, never by an error number, so an injected
// error is no failure the program could meet.
const std::map<std::string, std::vector<std::string>>& system_call_failures() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"read", {"EIO", "EINTR", "EAGAIN", "EBADF", "ENOMEM"}},
      {"write", {"EIO", "ENOSPC", "EINTR", "EAGAIN", "EBADF", "EPIPE", "EFBIG"}},
      {"pread64", {"EIO", "EINTR", "EBADF"}},
      {"openat", {"EACCES", "ENOSPC", "EINTR", "ENOMEM", "EMFILE", "EIO"}},
      {"close", {"EIO", "EINTR", "ENOSPC"}},
      {"lseek", {"EBADF", "EINVAL", "ESPIPE"}},
      {"ftruncate", {"EIO", "EPERM", "EINTR", "EFBIG"}},
      {"flock", {"EAGAIN", "EINTR", "ENOLCK"}},
      {"fcntl", {"EBADF", "EINTR", "EMFILE", "EAGAIN", "EACCES", "ENOLCK"}},
      {"dup2", {"EBADF", "EBUSY", "EINTR"}},
      {"dup3", {"EBADF", "EBUSY", "EINTR"}},
      {"unlink", {"EACCES", "EBUSY", "EIO"}},
      {"pipe2", {"EMFILE", "ENFILE"}},
      {"poll", {"EINTR", "ENOMEM"}},
      {"ppoll", {"EINTR", "ENOMEM"}},
      {"fstat", {"EIO", "EBADF", "ENOMEM", "EOVERFLOW"}},
      {"newfstatat", {"ENOENT", "EACCES", "EIO", "ENOMEM", "EOVERFLOW"}},
      {"statx", {"ENOENT", "EACCES", "EIO", "ENOMEM"}},
      {"getcwd", {"ENOENT", "EACCES", "ERANGE"}},
      {"mmap", {"ENOMEM"}},
      {"clone", {"EAGAIN", "ENOMEM"}},
      {"clone3", {"EAGAIN", "ENOMEM", "ENOSYS"}},
      {"rt_sigtimedwait", {"EINTR", "EPERM"}},
  };
  return table;
}

// ------------------------------------------------------------------- cases

struct Case {
  const Scenario* scenario;
  std::string entry;
  long call = 0;  // 0: the run without a fault
  std::string kind;
  int fd = -1;       // the descriptor of the failing call, where known
  std::string file;  // the name of the file behind it, where known

  std::string spec() const {
    return scenario->name + "/" + entry + ":" + std::to_string(call) + ":" + kind;
  }
};

// How the calls are failed: through the platform table in-process, as
// system calls under strace, or through the platform table of the Windows
// build under wine.
enum class Way { table, strace, wine };

struct WayFacts {
  Way way;
  const char* option;
  const char* title;
  const std::map<std::string, std::vector<std::string>>& (*failures)();
};
constexpr WayFacts ways[] = {
    {Way::table, "--probe", "through the platform table", table_failures},
    {Way::strace, "--strace", "system calls under strace", system_call_failures},
    {Way::wine, "--wine", "through the Windows platform table under wine", table_failures},
};
const WayFacts& facts(Way way) {
  for (const WayFacts& facts : ways) {
    if (facts.way == way) return facts;
  }
  std::abort();
}

struct Sweep {
  Way way = Way::table;
  std::string program;  // a sweep probe, or the program strace runs
  std::string self;     // this program, for the command line of a case
  int every = 1;
  bool prune = false;
};

std::optional<Case> parse_case(const std::string& spec) {
  const std::size_t slash = spec.find('/');
  const std::size_t first = spec.find(':', slash);
  const std::size_t second = spec.find(':', first + 1);
  if (slash == std::string::npos || first == std::string::npos || second == std::string::npos) {
    return std::nullopt;
  }
  const Scenario* scenario = scenario_named(spec.substr(0, slash));
  if (scenario == nullptr) return std::nullopt;
  return Case{scenario, spec.substr(slash + 1, first - slash - 1),
              std::atol(spec.substr(first + 1, second - first - 1).c_str()),
              spec.substr(second + 1)};
}

// ------------------------------------------------------------- one run

using Folder = std::map<std::string, std::string>;  // name -> bytes

Folder snapshot(const std::string& path) {
  Folder folder;
  for (const auto& item : fs::recursive_directory_iterator(path)) {
    const std::string name = fs::relative(item.path(), path).string();
    folder[name] = item.is_regular_file() ? read_file(item.path().string()) : "<not a file>";
  }
  return folder;
}

struct Run {
  ChildResult child;
  Folder before, after;
  std::string calls;  // the recorded calls, one a line
};

std::vector<std::string> strace_words(const Case& c, const std::string& record) {
  // A record names each descriptor's file (-y); a run with a fault stops
  // at the failing call's system call alone, which is all it counts.
  std::vector<std::string> words = {"strace", "-f", "-qq", "-o",
                                    record.empty() ? "/dev/null" : record};
  if (!record.empty()) words.push_back("-y");
  if (c.call > 0) {
    words.insert(words.end(),
                 {"-e", "trace=" + c.entry, "-e",
                  "inject=" + c.entry + ":error=" + c.kind + ":when=" + std::to_string(c.call)});
  }
  words.push_back("--");
  return words;
}

Run run_case(const Sweep& sweep, const Case& c, bool record) {
  TempDir dir;
  for (const auto& [name, bytes] : c.scenario->files) write_file(dir.file(name), bytes);
  ChildOptions options{.input = c.scenario->input, .cwd = dir.path(), .timeout_ms = 20000};
  options.env.push_back("RTE_DISABLE_STACK_TRACE=");
  for (const std::string& pair : c.scenario->env) options.env.push_back(pair);
  // The record lies outside the folder whose files are checked.
  TempDir side;
  const std::string record_file = record ? side.file("calls") : "";
  if (sweep.way != Way::strace) {
    options.argv = {sweep.program};
    if (sweep.way == Way::wine) {
      options.argv.insert(options.argv.begin(), WAVEBOX_SOURCE_DIR "/tools/wine");
      options.env.push_back("WINEDEBUG=-all");
    }
    if (record) options.env.push_back("WAVEBOX_CALL_RECORD=" + record_file);
    if (c.call > 0) {
      options.env.push_back("WAVEBOX_FAULT_PLAN=" + c.entry + ":" + std::to_string(c.call) + ":" +
                            c.kind);
    }
  } else {
    options.argv = strace_words(c, record_file);
    options.argv[0] = "/usr/bin/strace";
    options.argv.push_back(sweep.program);
  }
  Run run;
  run.before = snapshot(dir.path());
  run.child = run_child(options);
  run.after = snapshot(dir.path());
  if (record) run.calls = read_file(record_file);
  return run;
}

// wine now and then never starts a program: a run that printed nothing at
// all is made once more.
Run run_case_started(const Sweep& sweep, const Case& c, bool record) {
  Run run = run_case(sweep, c, record);
  const bool silent = run.child.out.empty() && run.child.err.empty() && !run.child.timed_out &&
                      run.child.exit_code != 0;
  if (sweep.way == Way::wine && silent) run = run_case(sweep, c, record);
  return run;
}

// ------------------------------------------------------------ invariants

std::vector<std::string> records_of(const std::string& text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    records.push_back(text.substr(start, end + 2 - start));
  }
  return records;
}

bool whole_records(const std::string& text) {
  return text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

// Whether `text` is made of whole records of `reference`, from its start.
bool record_prefix(const std::string& text, const std::string& reference) {
  if (text.empty()) return true;
  return whole_records(text) && text.size() <= reference.size() &&
         reference.compare(0, text.size(), text) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool severe_line(const std::string& line) {
  return line.rfind("runmsg: severe (", 0) == 0;
}

// A line of the platform's reason: "runmsg: " and a text, no class word.
bool reason_line(const std::string& line) {
  return line.rfind("runmsg: ", 0) == 0 && line.rfind("runmsg: severe", 0) != 0 &&
         line.rfind("runmsg: error", 0) != 0 && line.rfind("runmsg: info", 0) != 0;
}

int number_of(const std::string& line) {
  return std::atoi(line.c_str() + std::strlen("runmsg: severe ("));
}

// The diagnostics' lines where the run sends them: standard error, or the
// file RTEUNIT0 names, or both (a file that refused a block).
std::vector<std::string> diagnostic_lines(const Case& c, const Run& run) {
  std::vector<std::string> lines = lines_of(run.child.err);
  if (!c.scenario->unit0_file.empty() && run.after.count(c.scenario->unit0_file) != 0) {
    for (const std::string& line : lines_of(run.after.at(c.scenario->unit0_file))) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string console_output(const Case& c, const Run& run) {
  if (c.scenario->console_file.empty()) return run.child.out;
  const auto file = run.after.find(c.scenario->console_file);
  return file == run.after.end() ? "" : file->second;
}

void check_diagnostic(const Case& c, const Run& run, int status, std::vector<std::string>& broken) {
  const std::vector<std::string> lines = diagnostic_lines(c, run);
  std::vector<std::size_t> severe;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (severe_line(lines[i])) severe.push_back(i);
    // A reason line comes right before the diagnostic it explains.
    if (reason_line(lines[i]) && (i + 1 == lines.size() || !severe_line(lines[i + 1]))) {
      broken.push_back("a reason line not followed by its diagnostic: " + lines[i]);
    }
  }
  // A failing standard error (or one the fault says is closed) may lose
  // the line: there is nowhere left to show it. Not so a failing file of
  // RTEUNIT0's, which took standard error's number.
  if (severe.empty() && c.fd == 2 && c.scenario->unit0_file.empty()) return;
  if (severe.empty()) {
    broken.push_back("status " + std::to_string(status) + " without a diagnostic line");
    return;
  }
  const std::string& last = lines[severe.back()];
  if (number_of(last) % 256 != status) {
    broken.push_back("status " + std::to_string(status) + " after the line " + last);
  }
  // A failure of a read or a write that the platform explains: its reason
  // first (a failed close at the end has none).
  const int number = number_of(last);
  const bool system_failure = c.call > 0 && c.kind != "short" && c.kind != "ENOMEM" &&
                              c.kind != "no_memory" && (number == 38 || number == 39);
  if (system_failure && (severe.back() == 0 || !reason_line(lines[severe.back() - 1]))) {
    broken.push_back("no reason line before " + last);
  }
}

void check_files(const Case& c, const Run& run, const std::string& reference,
                 std::vector<std::string>& broken) {
  for (const auto& [name, bytes] : run.after) {
    const auto before = run.before.find(name);
    const bool changed = before == run.before.end() || before->second != bytes;
    if (!changed) continue;
    if (changeable.count(name) == 0) {
      broken.push_back("the file " + name + " changed");
    } else if (name == "Result.txt") {
      if (!record_prefix(bytes, reference)) {
        broken.push_back("Result.txt (" + std::to_string(bytes.size()) +
                         " bytes) is not whole records of the reference");
      }
    } else if (!whole_records(bytes)) {
      broken.push_back("the file " + name + " ends inside a record");
    }
  }
  for (const auto& [name, bytes] : run.before) {
    if (run.after.count(name) == 0 && name != "Result.txt") broken.push_back(name + " is gone");
  }
  (void)c;
}

std::vector<std::string> broken_invariants(const Case& c, const Run& run,
                                           const std::string& reference) {
  std::vector<std::string> broken;
  if (run.child.timed_out) return {"no end within 20 s: killed"};
  if (run.child.signal != 0) {
    return {"ended by signal " + std::to_string(run.child.signal) + ": " + run.child.err};
  }
  const int status = run.child.exit_code;
  const std::string console = console_output(c, run);
  if (status == 0) {
    if (console != wavebox_dialogue) broken.push_back("status 0 without the three lines");
    const auto result = run.after.find("Result.txt");
    if (result == run.after.end() || result->second != reference) {
      broken.push_back("status 0 without the 121 records in Result.txt");
    }
    if (!diagnostic_lines(c, run).empty()) broken.push_back("status 0 after: " + run.child.err);
  } else {
    check_diagnostic(c, run, status, broken);
    if (!record_prefix(console, wavebox_dialogue)) {
      broken.push_back("the console output is not whole lines of the dialogue");
    }
  }
  check_files(c, run, reference, broken);
  return broken;
}

// ---------------------------------------------------------- enumeration

// One call a run made: its descriptor (-1 where none is known) and the
// name of the file behind that ("-").
struct Call {
  int fd = -1;
  std::string file = "-";
  std::string site = "-";  // where in the program the call was made
};
// The calls of each entry, in turn.
using Calls = std::map<std::string, std::vector<Call>>;

// The descriptor a system call is about, from strace -y's form of its
// first argument ("3</tmp/x/Result.txt>"), where it is one.
Call first_argument(const std::string& arguments) {
  Call call;
  std::size_t digits = 0;
  while (digits < arguments.size() && std::isdigit(static_cast<unsigned char>(arguments[digits]))) {
    ++digits;
  }
  if (digits == 0 || (digits < arguments.size() && arguments[digits] != ',' &&
                      arguments[digits] != '<' && arguments[digits] != ')')) {
    return call;
  }
  call.fd = std::atoi(arguments.c_str());
  if (digits < arguments.size() && arguments[digits] == '<') {
    const std::size_t end = arguments.find('>', digits);
    const std::string path = arguments.substr(digits + 1, end - digits - 1);
    call.file = path.substr(path.find_last_of('/') + 1);
  }
  return call;
}

Calls count_calls(const Sweep& sweep, const std::string& calls) {
  Calls counts;
  std::istringstream in(calls);
  if (sweep.way != Way::strace) {
    std::string entry;
    Call call;
    while (in >> entry >> call.fd >> call.file >> call.site) counts[entry].push_back(call);
    return counts;
  }
  // strace -f: "PID name(...". An injection counts the calls of each
  // thread apart, so the calls of each system call are those of the thread
  // that made the most of them (the main thread, or the console-event
  // thread for its waits).
  std::map<std::string, Calls> threads;  // pid -> its calls
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    const std::size_t paren = line.find('(', blank);
    if (blank == std::string::npos || paren == std::string::npos) continue;
    std::string name = line.substr(blank + 1, paren - blank - 1);
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty() || name.find_first_of(" <>") != std::string::npos) continue;
    threads[line.substr(0, blank)][name].push_back(first_argument(line.substr(paren + 1)));
  }
  for (const auto& [pid, calls_of_thread] : threads) {
    for (const auto& [name, made] : calls_of_thread) {
      if (made.size() > counts[name].size()) counts[name] = made;
    }
  }
  return counts;
}

// Whether a failure means something for this call: another program
// empties only the result file, the one file whose content the run vouches
// for; and a read of a regular file returns less than it asked for only at
// the file's end, which the reader takes as that end, so a read of one of
// the scenario's own files is never made short.
bool meaningful(const std::string& kind, const Call& call, const Scenario& scenario) {
  if (kind == "emptied") return call.file == "Result.txt";
  // A write cut short by a full disk: on the files the run writes, which
  // are regular files, never on a pipe.
  if (kind == "cut") return changeable.count(call.file) != 0;
  if (kind == "short" && call.file != "Result.txt") return scenario.files.count(call.file) == 0;
  return true;
}

// A call site, as a pruned sweep tells them apart: the entry, where in the
// program it was called, and the kind of file (a pipe's number left out).
std::string site_of(const std::string& entry, const Call& call) {
  const std::string file = call.file.substr(0, call.file.find(':'));
  return entry + " " + call.site + " " + file;
}

// `seen` holds the call sites and failures a pruned sweep has already.
std::vector<Case> cases_of(const Sweep& sweep, const Scenario& scenario, const Calls& counts,
                           std::set<std::string>& seen) {
  const auto& failures = facts(sweep.way).failures();
  std::vector<Case> cases;
  for (const auto& [entry, calls] : counts) {
    const auto kinds = failures.find(entry);
    if (kinds == failures.end()) continue;
    const long count = static_cast<long>(calls.size());
    for (long call = 1; call <= count; ++call) {
      if (call % sweep.every != 1 % sweep.every && call != count) continue;
      const Call& made = calls[static_cast<std::size_t>(call - 1)];
      for (const std::string& kind : kinds->second) {
        if (!meaningful(kind, made, scenario)) continue;
        if (sweep.prune && !seen.insert(site_of(entry, made) + " " + kind).second) continue;
        cases.push_back({&scenario, entry, call, kind, made.fd, made.file});
      }
    }
  }
  return cases;
}

// ------------------------------------------------------------- running

struct Finding {
  std::string spec;
  std::vector<std::string> broken;
  std::string err;
  int status;
};

std::string command_for(const Sweep& sweep, const std::string& spec) {
  return sweep.self + " " + facts(sweep.way).option + " " + sweep.program + " --case " + spec;
}

// Runs the cases in `jobs` processes of their own, each writing what it
// found to a file; returns the findings in the cases' order.
std::vector<Finding> run_all(const Sweep& sweep, const std::vector<Case>& cases,
                             const std::map<std::string, std::string>& references, int jobs) {
  TempDir reports;
  std::vector<pid_t> workers;
  for (int worker = 0; worker < jobs; ++worker) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::ofstream out(reports.file(std::to_string(worker)));
      for (std::size_t i = static_cast<std::size_t>(worker); i < cases.size();
           i += static_cast<std::size_t>(jobs)) {
        const Run run = run_case_started(sweep, cases[i], false);
        const std::string& reference = references.at(cases[i].scenario->level);
        for (const std::string& broken : broken_invariants(cases[i], run, reference)) {
          out << i << '\t' << run.child.exit_code << '\t' << broken << '\n';
        }
      }
      out.close();
      _exit(0);
    }
    workers.push_back(pid);
  }
  // A worker that did not end well leaves its share unchecked: that fails
  // the sweep as a whole.
  bool all_ended = true;
  for (const pid_t pid : workers) {
    int status = 0;
    all_ended = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                all_ended;
  }
  if (!all_ended) {
    std::fputs("fault_sweep: a worker of the sweep failed\n", stderr);
    std::exit(1);
  }
  std::map<std::size_t, Finding> found;
  for (int worker = 0; worker < jobs; ++worker) {
    std::ifstream in(reports.file(std::to_string(worker)));
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      const std::size_t tab2 = line.find('\t', tab + 1);
      const std::size_t index = std::stoul(line.substr(0, tab));
      Finding& finding = found[index];
      finding.spec = cases[index].spec();
      finding.status = std::atoi(line.c_str() + tab + 1);
      finding.broken.push_back(line.substr(tab2 + 1));
    }
  }
  std::vector<Finding> findings;
  findings.reserve(found.size());
  for (auto& [index, finding] : found) findings.push_back(std::move(finding));
  return findings;
}

// The records of a whole run of `level` without a fault.
std::optional<std::string> reference_result(const Sweep& sweep, const std::string& level) {
  const Scenario whole{"whole run", level + "\n1\n"};
  const Run run = run_case_started(sweep, {&whole, "", 0, ""}, false);
  const auto result = run.after.find("Result.txt");
  if (run.child.exit_code != 0 || result == run.after.end() ||
      records_of(result->second).size() != 121 || result->second.size() != 4961) {
    std::fprintf(stderr,
                 "fault_sweep: a run of level %s without a fault did not give 121 records: %s\n",
                 level.c_str(), run.child.err.c_str());
    return std::nullopt;
  }
  return result->second;
}

// Why strace cannot fail the calls of a child here ("" when it can): no
// strace, or a system that allows no tracing (a container without ptrace).
std::string why_no_strace() {
  const ChildResult probe =
      run_child({.argv = {"/bin/sh", "-c",
                          "command -v strace >/dev/null || exit 3; "
                          "strace -qq -o /dev/null -e inject=getpid:error=EIO "
                          "-- /bin/true 2>&1"}});
  if (probe.exit_code == 3) return "no strace";
  if (probe.exit_code != 0) return "strace cannot trace a child: " + probe.out;
  return "";
}

int usage() {
  std::fputs(
      "usage: fault_sweep (--probe SWEEP_PROBE | --strace PROGRAM | --wine WINDOWS_SWEEP_PROBE)\n"
      "                   [--jobs J] [--every K] [--prune] [--scenario NAME]...\n"
      "                   [--case SCENARIO/ENTRY:N:KIND]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Sweep sweep;
  sweep.self = argv[0];
  int jobs = 1;
  std::vector<const Scenario*> chosen;
  std::optional<Case> single;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--prune") {
      sweep.prune = true;
      continue;
    }
    if (i + 1 == argc) return usage();
    const std::string value = argv[++i];
    const WayFacts* way = nullptr;
    for (const WayFacts& facts : ways) {
      if (word == facts.option) way = &facts;
    }
    if (way != nullptr) {
      sweep.way = way->way;
      sweep.program = fs::absolute(value).string();
    } else if (word == "--jobs") {
      jobs = std::max(1, std::atoi(value.c_str()));
    } else if (word == "--every") {
      sweep.every = std::max(1, std::atoi(value.c_str()));
    } else if (word == "--scenario") {
      chosen.push_back(scenario_named(value));
      if (chosen.back() == nullptr) return usage();
    } else if (word == "--case") {
      single = parse_case(value);
      if (!single) return usage();
    } else {
      return usage();
    }
  }
  if (sweep.program.empty()) return usage();
  if (single) chosen = {single->scenario};
  if (sweep.way == Way::strace) {
    const std::string why = why_no_strace();
    if (!why.empty()) {
      std::printf("fault_sweep: SKIPPED, the system calls cannot be failed here: %s\n",
                  why.c_str());
      return 77;
    }
  }
  if (chosen.empty()) {
    for (const Scenario& scenario : scenarios()) chosen.push_back(&scenario);
  }
  std::map<std::string, std::string> references;  // level -> Result.txt
  for (const Scenario* scenario : chosen) {
    if (references.count(scenario->level) != 0) continue;
    const std::optional<std::string> reference = reference_result(sweep, scenario->level);
    if (!reference) return 1;
    references[scenario->level] = *reference;
  }

  std::vector<Case> cases;
  if (single) {
    // Alone, the run is shown too, and the failing call's descriptor
    // looked up in a recorded run.
    const Run recorded = run_case_started(sweep, {single->scenario, "", 0, ""}, true);
    const Calls calls = count_calls(sweep, recorded.calls);
    const auto fds = calls.find(single->entry);
    if (fds != calls.end() && single->call >= 1 &&
        single->call <= static_cast<long>(fds->second.size())) {
      const Call& made = fds->second[static_cast<std::size_t>(single->call - 1)];
      single->fd = made.fd;
      single->file = made.file;
    }
    const Run run = run_case_started(sweep, *single, false);
    std::printf("status %d%s\n--- standard output:\n%s--- standard error:\n%s---\n",
                run.child.exit_code, run.child.timed_out ? " (timed out)" : "",
                run.child.out.c_str(), run.child.err.c_str());
    cases.push_back(*single);
  } else {
    std::set<std::string> seen;
    for (const Scenario* scenario : chosen) {
      const Run recorded = run_case_started(sweep, {scenario, "", 0, ""}, true);
      const std::vector<std::string> broken =
          broken_invariants({scenario, "", 0, ""}, recorded, references.at(scenario->level));
      if (!broken.empty()) {
        std::fprintf(stderr, "fault_sweep: the %s run without a fault: %s\n",
                     scenario->name.c_str(), broken.front().c_str());
        return 1;
      }
      std::vector<Case> more = cases_of(sweep, *scenario, count_calls(sweep, recorded.calls), seen);
      cases.insert(cases.end(), more.begin(), more.end());
    }
  }
  const std::vector<Finding> findings = run_all(sweep, cases, references, jobs);
  for (const Finding& finding : findings) {
    std::printf("BROKEN %s (status %d)\n", finding.spec.c_str(), finding.status);
    for (const std::string& broken : finding.broken) std::printf("  %s\n", broken.c_str());
    std::printf("  alone: %s\n", command_for(sweep, finding.spec).c_str());
  }
  std::printf("fault_sweep (%s): %zu cases, %zu broke an invariant\n", facts(sweep.way).title,
              cases.size(), findings.size());
  return findings.empty() ? 0 : 1;
}
