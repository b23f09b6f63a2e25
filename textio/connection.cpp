// The connect statement (first and repeated connection of a unit to a named
// file) and the implicit connection of the console units.
#include "textio/connection.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/environment.h"
#include "textio/failure_exit.h"
#include "textio/unit_closing.h"

namespace wavebox::textio {
namespace {

struct StatusName {
  std::string_view name;
  OpenStatus status;
};

constexpr StatusName status_names[] = {
    {"OLD", OpenStatus::old},         {"NEW", OpenStatus::new_file},
    {"SCRATCH", OpenStatus::scratch}, {"UNKNOWN", OpenStatus::unknown},
    {"REPLACE", OpenStatus::replace},
};

char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

platform::Disposition disposition_of(OpenStatus status) {
  switch (status) {
    case OpenStatus::old:
      return platform::Disposition::open_existing;
    case OpenStatus::new_file:
      return platform::Disposition::create_new;
    case OpenStatus::scratch:
      return platform::Disposition::scratch;
    case OpenStatus::absent:
    case OpenStatus::unknown:
    case OpenStatus::replace:
      break;
  }
  return platform::Disposition::open_always;
}

// The name without its outer blanks.
std::string_view trimmed(std::string_view file) {
  while (!file.empty() && file.front() == ' ') file.remove_prefix(1);
  while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
  return file;
}

// The name as connected: the given name without its outer blanks, made a
// full path when that stays below 257 characters, else kept as given, whole.
// `full` receives the full path; the result views it or the given name.
std::string_view connection_name(std::string_view file, char (&full)[max_name_length + 1]) {
  file = trimmed(file);
  const platform::Outcome made = platform::full_path(file.data(), file.size(), full, sizeof full);
  if (made.ok()) return {full, static_cast<std::size_t>(made.length())};
  return file;
}

// Whether the named file is the one open on the unit, the names need not be
// spelled alike: ok when it is; else why not, as the platform's failure to
// look the name up, or as the kind replaced_by_another_process when the name
// names another file. A long name without memory for its copy ends the
// statement.
platform::Outcome names_open_file(UnitConnection& unit, std::string_view name) {
  char local[max_name_length + 1];
  char* path = local;
  if (name.size() > max_name_length) {
    path = static_cast<char*>(platform::allocate(name.size() + 1));
    if (path == nullptr) fail_statement(unit, runtime::code::no_memory);
  }
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  platform::FileIdentity named;
  platform::FileIdentity connected = unit.identity;
  platform::Outcome same = platform::identify_path(path, &named);
  if (same.ok() && !unit.identity_known)
    same = platform::describe(unit.handle, &connected, nullptr);
  if (same.ok() && !(named == connected)) {
    same = {-1, platform::ErrorKind::replaced_by_another_process,
            platform::native_code_of(platform::ErrorKind::replaced_by_another_process)};
  }
  if (path != local) platform::release(path);
  return same;
}

// The kind of device the unit's handle is on, and the identity of its file
// when the handle can tell it (identity_known); a disk file on a system that
// keeps no file numbers is connected all the same, and asked again at each
// look.
platform::Outcome describe_connection(UnitConnection& unit, platform::DeviceKind& kind) {
  const platform::Outcome described = platform::describe(unit.handle, &unit.identity, &kind);
  unit.identity_known = described.ok();
  if (described.ok()) return described;
  return platform::describe(unit.handle, nullptr, &kind);
}

// The diagnostic for an open that failed; `keep_code` tells whether the
// platform's own line is shown before it.
runtime::SevereIoDiagnostic open_failure_code(platform::ErrorKind kind, bool& keep_code) {
  using platform::ErrorKind;
  keep_code = false;
  switch (kind) {
    case ErrorKind::not_found:
      return runtime::code::file_not_found;
    case ErrorKind::too_many_open:
      return runtime::code::open_failure;
    case ErrorKind::access_denied:
    case ErrorKind::not_permitted:
    case ErrorKind::is_folder:
      return runtime::code::permission_denied;
    case ErrorKind::no_device:
      return runtime::code::no_such_device;
    case ErrorKind::exists:
      return runtime::code::cannot_overwrite;
    case ErrorKind::bad_name:
      return runtime::code::file_name_error;
    case ErrorKind::none:
    case ErrorKind::locked_by_another_process:
    case ErrorKind::removed_by_another_process:
    case ErrorKind::replaced_by_another_process:
    case ErrorKind::changed_by_another_process:
    case ErrorKind::standard_stream_of_this_run:
    case ErrorKind::held_by_this_run:
    case ErrorKind::block_device:
    case ErrorKind::broken_pipe:
    case ErrorKind::end_of_input:
    case ErrorKind::aborted:
    case ErrorKind::other:
      break;
  }
  keep_code = true;
  return runtime::code::open_failure;
}

// A unit on a file of its own name (not a standard stream, not a scratch
// file, whose name goes at the open) whose name, looked up again, no longer
// names that file: another process moved, deleted or replaced the file.
// Whatever holds the name now is neither emptied nor written: the
// statement ends with the open failure after a line that says what
// happened, and the connected file keeps its whole records, closed as at
// every end of a run. Returns when the name still names the file.
void stop_if_name_taken(UnitConnection& unit) {
  if (unit.standard_handle || unit.scratch) return;
  const platform::Outcome same = names_open_file(unit, unit.file_name());
  if (same.ok()) return;
  fail_statement(unit,
                 {runtime::code::open_failure,
                  same.kind == platform::ErrorKind::not_found
                      ? platform::native_code_of(platform::ErrorKind::removed_by_another_process)
                      : same.native});
}

// Whether a watched file holds the bytes this run wrote, read back in
// blocks and compared; ok when it does, else why not.
platform::Outcome holds_written(const UnitConnection& unit) {
  char block[4096];
  std::size_t at = 0;
  while (at < unit.written_count) {
    const std::size_t asked = std::min(sizeof block, unit.written_count - at);
    const platform::Outcome got =
        platform::read_at(unit.handle, static_cast<long long>(at), block, asked);
    if (!got.ok()) return got;
    const auto count = static_cast<std::size_t>(got.count());
    if (count == 0 || std::memcmp(block, unit.written + at, count) != 0) {
      return {-1, platform::ErrorKind::changed_by_another_process,
              platform::native_code_of(platform::ErrorKind::changed_by_another_process)};
    }
    at += count;
  }
  return {};
}

// Whether a watched file's size is what the run wrote: ok when it is.
platform::Outcome has_written_size(const UnitConnection& unit) {
  platform::Outcome same = platform::file_size(unit.handle);
  if (same.ok() && same.length() != static_cast<long long>(unit.written_count)) {
    same = {-1, platform::ErrorKind::changed_by_another_process,
            platform::native_code_of(platform::ErrorKind::changed_by_another_process)};
  }
  return same;
}

// A watched file (one this run emptied and writes) whose size is no longer
// what the run wrote, or, when `read_back` asks, whose bytes are not: some
// other process emptied, cut, lengthened or overwrote it in place. The
// statement ends with the open failure after a line that says so; the file
// is left as the other process made it. Returns when the file is as written.
void stop_if_changed(UnitConnection& unit, bool read_back) {
  if (!unit.watched) return;
  // The read-back first, the size after it: a shorter file runs out of
  // bytes to read, and one that grew while its blocks were read holds more
  // than this run wrote.
  platform::Outcome same = read_back ? holds_written(unit) : platform::Outcome{};
  if (same.ok()) same = has_written_size(unit);
  if (same.ok()) return;
  fail_statement(unit, {runtime::code::open_failure, same.native});
}

// Ends the connect statement: the handle obtained so far is closed and the
// unit left not connected; the file stays on disk as it is.
[[noreturn]] void fail_connect(UnitConnection& unit, runtime::SevereIoDiagnostic diagnostic,
                               int os_error) {
  fail_statement(unit, {diagnostic, os_error}, FailureAction::discard);
}

// Whether the file is behind one of the run's own standard streams that a
// connection of this use must not share. A connection that may write
// shares none: it would write over what a redirect put there, or the
// stream over its records. One that only reads may read the very file
// standard input reads (RTE_READ=/dev/stdin), which takes nothing from
// anyone; not the file that standard output or error writes. A device or
// pipe behind a stream (/dev/null) is nobody's to guard, so only disk files
// count. `handle` is the unit's handle on the file; where the open itself
// was refused, `named` is the identity the file's name gave.
bool is_own_standard_stream(platform::Handle handle, const platform::FileIdentity* named,
                            platform::Use use) {
  const platform::Handle streams[] = {platform::standard_input, platform::standard_output,
                                      platform::standard_error};
  for (const platform::Handle stream : streams) {
    if (use == platform::Use::read && stream == platform::standard_input) continue;
    platform::FileIdentity identity;
    platform::DeviceKind kind = platform::DeviceKind::other;
    if (!platform::describe(stream, &identity, &kind).ok()) continue;
    if (kind != platform::DeviceKind::disk) continue;
    if (named != nullptr) {
      if (identity == *named) return true;
    } else {
      const platform::Outcome same = platform::same_file(handle, stream);
      if (same.ok() && same.yes()) return true;
    }
  }
  return false;
}

// The platform's code for a file refused as in use (a lock on Linux, the
// share mode of the open on Windows): this run's own hold on it when
// another of its units has the file, or, where the open was refused, one of
// its standard streams (a redirect's open on Windows shares no writing);
// else the refusal's own code, which then means another process. `known`
// is the identity of the file the unit has open; where the open itself was
// refused (nullptr), the identity comes from the name.
int in_use_code(const UnitConnection& unit, const platform::FileIdentity* known, platform::Use use,
                int refusal) {
  platform::FileIdentity identity;
  if (known != nullptr) {
    identity = *known;
  } else if (!platform::identify_path(unit.name, &identity).ok()) {
    return refusal;
  } else if (is_own_standard_stream(platform::no_handle, &identity, use)) {
    return platform::native_code_of(platform::ErrorKind::standard_stream_of_this_run);
  }
  if (file_held_by_another_unit(unit, identity)) {
    return platform::native_code_of(platform::ErrorKind::held_by_this_run);
  }
  return refusal;
}

}  // namespace

bool decode_status(std::string_view value, OpenStatus& status) {
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  for (const StatusName& candidate : status_names) {
    if (candidate.name.size() != value.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < value.size() && same; ++i) {
      same = to_upper(value[i]) == candidate.name[i];
    }
    if (same) {
      status = candidate.status;
      return true;
    }
  }
  return false;
}

void connect_file(UnitConnection& unit, std::string_view file, OpenStatus status) {
  char full[max_name_length + 1];
  // Diagnostics show the name from here on.
  if (!unit.set_name(connection_name(file, full))) {
    fail_statement(unit, runtime::code::no_memory, FailureAction::discard);
  }
  unit.standard_handle = false;

  // The console input only reads its file; every other unit may write.
  const platform::Use use =
      unit.number == console_input_unit ? platform::Use::read : platform::Use::write;
  platform::Outcome opened = platform::open_file(unit.name, disposition_of(status), false, use);
  if (!opened.ok() && opened.kind == platform::ErrorKind::access_denied) {
    // Writing is refused: the file may still be had for reading.
    opened = platform::open_file(unit.name, disposition_of(status), true, use);
    unit.read_only = opened.ok();
  }
  if (!opened.ok()) {
    bool keep_code = false;
    const runtime::SevereIoDiagnostic code = open_failure_code(opened.kind, keep_code);
    int native = keep_code ? opened.native : 0;
    if (opened.kind == platform::ErrorKind::locked_by_another_process) {
      native = in_use_code(unit, nullptr, use, native);
    }
    fail_connect(unit, code, native);
  }
  unit.handle = opened.handle();
  unit.scratch = status == OpenStatus::scratch;

  platform::DeviceKind kind = platform::DeviceKind::other;
  const platform::Outcome described = describe_connection(unit, kind);
  if (!described.ok()) fail_connect(unit, runtime::code::open_failure, described.native);
  unit.device = kind;

  // A block device holds a disk's or a partition's bytes, which records
  // would overwrite: a unit that may write refuses it before writing
  // anything. Reading one takes nothing from it.
  if (kind == platform::DeviceKind::block && use == platform::Use::write) {
    fail_connect(unit, runtime::code::open_failure,
                 platform::native_code_of(platform::ErrorKind::block_device));
  }

  // Others may read a file while it is connected, not write it; the lock
  // comes before any emptying, so a refused run leaves the file untouched.
  // A device or a pipe holds nothing to guard: every run may use one
  // (/dev/null for many at once). A file a shell redirect gave the run as a
  // standard stream is refused first, before the lock, as the share mode
  // of the redirect's own open refuses it where the system keeps one.
  if (kind == platform::DeviceKind::disk) {
    if (is_own_standard_stream(unit.handle, nullptr, use)) {
      fail_connect(unit, runtime::code::open_failure,
                   platform::native_code_of(platform::ErrorKind::standard_stream_of_this_run));
    }
    const platform::Outcome locked = platform::lock_connection(unit.handle);
    if (!locked.ok()) {
      fail_connect(unit, runtime::code::open_failure,
                   locked.kind == platform::ErrorKind::locked_by_another_process
                       ? in_use_code(unit, unit.identity_known ? &unit.identity : nullptr, use,
                                     locked.native)
                       : locked.native);
    }
  }

  // Only a regular file has an end to set: a character device or a pipe
  // takes the records as they come.
  if (status == OpenStatus::replace && kind == platform::DeviceKind::disk) {
    if (unit.read_only) {
      fail_connect(unit, runtime::code::write_error,
                   platform::native_code_of(platform::ErrorKind::access_denied));
    }
    const platform::Outcome emptied = platform::truncate_at_position(unit.handle);
    if (!emptied.ok()) fail_connect(unit, runtime::code::write_error, emptied.native);
  }
  // A file just emptied has nothing behind its first record to cut; were it
  // cut all the same, a file another process emptied right after that
  // record would be lengthened back to it with zero bytes.
  unit.cut_at_next_write = kind == platform::DeviceKind::disk && status != OpenStatus::replace;
  unit.connected = true;
}

void open_unit(int number, std::string_view file, std::string_view status_value) {
  UnitConnection& unit = lookup_unit(number);
  OpenStatus status = OpenStatus::absent;
  if (!status_value.empty() && !decode_status(status_value, status)) {
    fail_statement(unit, runtime::code::open_keyword_error, FailureAction::discard);
  }
  if (unit.connected) {
    // Nothing is held back between statements, so there is nothing to
    // write out first. The same file under any spelling: nothing happens.
    // The name is first looked up as given: the system resolves a relative
    // name against the current folder as the full path made from it would
    // be, so when it finds the unit's file the full path names it too, and
    // the current folder need not be asked for (the connect of every
    // record of the result file costs one lookup, not three calls).
    // A file this run emptied must still hold just what it wrote: its
    // size tells, one query per record.
    if (names_open_file(unit, trimmed(file)).ok()) {
      stop_if_changed(unit, false);
      release_unit(unit);
      return;
    }
    char full[max_name_length + 1];
    const std::string_view name = connection_name(file, full);
    if (names_open_file(unit, name).ok()) {
      stop_if_changed(unit, false);
      release_unit(unit);
      return;
    }
    // The name the unit was connected by must still name its file.
    if (name == unit.file_name()) stop_if_name_taken(unit);
    close_unit(unit);
  }
  connect_file(unit, file, status);
  // A regular file emptied here holds nothing but what this run writes
  // from now on.
  unit.watched = status == OpenStatus::replace && unit.device == platform::DeviceKind::disk;
  release_unit(unit);
}

void confirm_unit_name(int number) {
  UnitConnection& unit = lookup_unit(number);
  if (unit.connected) {
    stop_if_name_taken(unit);
    stop_if_changed(unit, true);
  }
  release_unit(unit);
}

void connect_console_unit(UnitConnection& unit) {
  const bool input = unit.number == console_input_unit;
  // A console unit may be sent to a file instead of the standard stream.
  if (const char* file = runtime::env_value(input ? "RTE_READ" : "RTE_PRINT")) {
    connect_file(unit, file, input ? OpenStatus::old : OpenStatus::unknown);
    return;
  }
  unit.handle = input ? platform::standard_input : platform::standard_output;
  unit.standard_handle = true;
  unit.set_name(input ? "CONIN$" : "CONOUT$");
  platform::DeviceKind kind = platform::DeviceKind::other;
  if (!describe_connection(unit, kind).ok()) kind = platform::DeviceKind::other;
  unit.device = kind;
  // Output to a regular file ends that file at the first record written,
  // unless the stream appends: others' lines may then follow the record
  // (a shared log), and whatever the file held is not the run's to cut. A
  // stream that cannot tell is not cut either.
  bool cut = !input && kind == platform::DeviceKind::disk;
  if (cut) {
    const platform::Outcome appending = platform::appends(unit.handle);
    cut = appending.ok() && !appending.yes();
  }
  unit.cut_at_next_write = cut;
  unit.connected = true;
}

}  // namespace wavebox::textio
