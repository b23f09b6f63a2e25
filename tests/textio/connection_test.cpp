// The connect statement and the closing of units, on real files: status
// keywords, repeated connects of the same or another file, and closing.
#include "textio/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform_table.h"
#include "runtime/diagnostics.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_platform.h"
#include "textio/record_writer.h"
#include "textio/unit_closing.h"
#include "textio/unit_table_hooks.h"

namespace wavebox::testing {
namespace {

using textio::OpenStatus;

TEST(StatusKeyword, DecodesAfterUpperCasingAndTrailingBlanks) {
  struct Row {
    const char* value;
    bool valid;
    OpenStatus status;
  };
  const Row rows[] = {
      {"Replace", true, OpenStatus::replace},
      {"REPLACE   ", true, OpenStatus::replace},
      {"old", true, OpenStatus::old},
      {"New", true, OpenStatus::new_file},
      {"scratch", true, OpenStatus::scratch},
      {"unKnown", true, OpenStatus::unknown},
      {" REPLACE", false, {}},
      {"REPLACED", false, {}},
      {"", false, {}},
      {"APPEND", false, {}},
  };
  for (const Row& row : rows) {
    OpenStatus status = OpenStatus::absent;
    EXPECT_EQ(textio::decode_status(row.value, status), row.valid) << '"' << row.value << '"';
    if (row.valid) {
      EXPECT_EQ(status, row.status) << row.value;
    }
  }
}

// Writes one record through unit 1 after connecting it to `name`.
void write_record(const std::string& name, const char* text) {
  textio::open_unit(1, name, "Replace");
  textio::RecordWriter statement = textio::begin_list_output(1);
  statement.put_text(text, std::strlen(text));
  statement.end_list_output();
}

TEST(Connect, RepeatedConnectOfTheSameFileLeavesItAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
  FakePlatform fake;
  write_record(dir.file("Result.txt"), "one");
  // The same file, named another way each time.
  write_record(dir.file("sub/../Result.txt"), "two");
  write_record(dir.path() + "/./Result.txt", "three");
  textio::close_all_units();
  EXPECT_EQ(read_file(dir.file("Result.txt")), " one\r\n two\r\n three\r\n");
}

// The lookups the connects make, counted through the platform's table.
struct Lookups {
  static inline int folder = 0;     // the current folder asked for
  static inline int by_name = 0;    // a name looked up
  static inline int by_handle = 0;  // an open file described

  static platform::Outcome full_path(const char* name, std::size_t length, char* out,
                                     std::size_t capacity) {
    ++folder;
    return platform::default_table().full_path(name, length, out, capacity);
  }
  static platform::Outcome identify_path(const char* path, platform::FileIdentity* identity) {
    ++by_name;
    return platform::default_table().identify_path(path, identity);
  }
  // The open that follows a look-up looks at the name too.
  static platform::Outcome open_file(const char* path, platform::Disposition disposition,
                                     bool read_only, platform::Use use) {
    ++by_name;
    return platform::default_table().open_file(path, disposition, read_only, use);
  }
  static platform::Outcome describe(platform::Handle handle, platform::FileIdentity* identity,
                                    platform::DeviceKind* kind) {
    ++by_handle;
    return fake_describe(handle, identity, kind);
  }
  static platform::Outcome same_file(platform::Handle handle, platform::Handle other) {
    ++by_handle;
    return fake_same_file(handle, other);
  }
  static inline decltype(platform::PlatformTable::describe) fake_describe = nullptr;
  static inline decltype(platform::PlatformTable::same_file) fake_same_file = nullptr;
  // Over the fake platform's own entries.
  static void count() {
    folder = by_name = by_handle = 0;
    platform::PlatformTable& table = platform::live_table();
    fake_describe = table.describe;
    fake_same_file = table.same_file;
    table.full_path = full_path;
    table.identify_path = identify_path;
    table.open_file = open_file;
    table.describe = describe;
    table.same_file = same_file;
  }
};

// The current folder of the process for the life of the object.
class InFolder {
 public:
  explicit InFolder(const std::string& path) : before_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(path.c_str()), 0) << path;
  }
  ~InFolder() {
    EXPECT_EQ(chdir(before_), 0);
    std::free(before_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  char* before_;
};

// The result file is connected again before each of its 121 records, by a
// name relative to the current folder. Each repeated connect looks that name
// up once; it asks neither for the current folder (to make the full path)
// nor for the open file's identity, which cannot change while it is open.
TEST(Connect, RepeatedConnectByARelativeNameLooksTheNameUpOnce) {
  TempDir dir;
  FakePlatform fake;
  InFolder in(dir.path());
  write_record("Result.txt", "first");
  // The full name is made from the current folder, symbolic links resolved.
  const std::string full = (std::filesystem::canonical(dir.path()) / "Result.txt").string();
  ASSERT_EQ(textio::find_unit(1)->file_name(), full);
  Lookups::count();
  for (int i = 0; i < 10; ++i) write_record("Result.txt", "again");
  EXPECT_EQ(Lookups::folder, 0);
  EXPECT_EQ(Lookups::by_name, 10);
  EXPECT_EQ(Lookups::by_handle, 0);
  textio::close_all_units();
  std::string expected = " first\r\n";
  for (int i = 0; i < 10; ++i) expected += " again\r\n";
  EXPECT_EQ(read_file(dir.file("Result.txt")), expected);
}

// When the name as given no longer finds the file, the full path made from
// it decides, as before: another program's file under the name ends the run
// with the full path in the message.
TEST(Connect, RelativeNameTakenByAnotherFileEndsTheRunWithTheFullPath) {
  TempDir dir;
  FakePlatform fake;
  InFolder in(dir.path());
  write_record("Result.txt", "first");
  ASSERT_EQ(rename("Result.txt", "Moved.txt"), 0);
  write_file("Result.txt", "theirs\n");
  EXPECT_EQ(exit_status_of([] { write_record("Result.txt", "second"); }), 30);
  const std::string full = (std::filesystem::canonical(dir.path()) / "Result.txt").string();
  EXPECT_EQ(fake.errors,
            "runmsg: The file was replaced by another process\r\nrunmsg: severe (30): open "
            "failure, unit 1, file " +
                full + "\r\r\n");
  textio::close_all_units();
  EXPECT_EQ(read_file("Moved.txt"), " first\r\n");
  EXPECT_EQ(read_file("Result.txt"), "theirs\n");
}

TEST(Connect, ConnectToAnotherFileClosesTheFirst) {
  TempDir dir;
  FakePlatform fake;
  write_record(dir.file("a.txt"), "first");
  write_record(dir.file("b.txt"), "second");
  // Back to the first name: a new connection, emptied again.
  write_record(dir.file("a.txt"), "third");
  textio::close_all_units();
  EXPECT_EQ(read_file(dir.file("a.txt")), " third\r\n");
  EXPECT_EQ(read_file(dir.file("b.txt")), " second\r\n");
}

// The name the unit was connected by names no file now, or another one:
// another program moved the file away, or put its own in its place. What
// holds the name is neither emptied nor written, the connected file keeps
// its record, and the run ends with the open failure after a line that says
// what happened.
TEST(Connect, NameThatNoLongerNamesTheConnectedFileEndsTheRun) {
  struct Row {
    const char* what;
    const char* newcomer;  // nullptr: nothing takes the name
    const char* line;
  };
  const Row rows[] = {
      {"moved away", nullptr, "The file was moved or deleted by another process"},
      {"replaced", "theirs\n", "The file was replaced by another process"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    FakePlatform fake;
    write_record(dir.file("Result.txt"), "first");
    ASSERT_EQ(rename(dir.file("Result.txt").c_str(), dir.file("Moved.txt").c_str()), 0);
    if (row.newcomer != nullptr) write_file(dir.file("Result.txt"), row.newcomer);
    const int status = exit_status_of([&] { write_record(dir.file("Result.txt"), "second"); });
    EXPECT_EQ(status, 30) << row.what;
    EXPECT_EQ(fake.errors, std::string("runmsg: ") + row.line +
                               "\r\nrunmsg: severe (30): open failure, unit 1, file " +
                               dir.file("Result.txt") + "\r\r\n")
        << row.what;
    textio::close_all_units();
    EXPECT_EQ(read_file(dir.file("Moved.txt")), " first\r\n") << row.what;
    if (row.newcomer != nullptr) {
      EXPECT_EQ(read_file(dir.file("Result.txt")), row.newcomer) << row.what;
    } else {
      EXPECT_FALSE(file_exists(dir.file("Result.txt"))) << row.what;
    }
  }
}

TEST(Connect, NameIsTrimmedAndMadeAFullPath) {
  TempDir dir;
  FakePlatform fake;
  textio::open_unit(1, "  " + dir.file("Result.txt") + "   ", "Replace");
  const textio::UnitConnection* unit = textio::find_unit(1);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->file_name(), dir.file("Result.txt"));
  EXPECT_TRUE(file_exists(dir.file("Result.txt")));
  textio::close_all_units();
}

TEST(Connect, FailuresByStatusAndName) {
  TempDir dir;
  write_file(dir.file("exists.txt"), "x");
  struct Row {
    const char* what;
    std::string name;
    const char* status;
    int diagnostic;
    const char* text;
    std::string shown;  // the file name the diagnostic shows
  };
  // The full path would be too long, so the name is used as given, whole,
  // and the system refuses so long a file name (a component over 255).
  const std::string long_name(300, 'n');
  const Row rows[] = {
      {"bad keyword", dir.file("a.txt"), "APPEND", 45, "keyword value error in OPEN statement",
       "\"Unknown\""},
      {"old file missing", dir.file("missing.txt"), "OLD", 29, "file not found",
       dir.file("missing.txt")},
      {"folder missing", dir.file("no/such.txt"), "Replace", 29, "file not found",
       dir.file("no/such.txt")},
      {"new file exists", dir.file("exists.txt"), "NEW", 10, "cannot overwrite existing file",
       dir.file("exists.txt")},
      {"name too long", long_name, "Replace", 43, "file name specification error", long_name},
  };
  for (const Row& row : rows) {
    FakePlatform fake;
    const int status = exit_status_of([&] { textio::open_unit(1, row.name, row.status); });
    EXPECT_EQ(status, row.diagnostic) << row.what;
    EXPECT_EQ(fake.errors, "runmsg: severe (" + std::to_string(row.diagnostic) + "): " + row.text +
                               ", unit 1, file " + row.shown + "\r\r\n")
        << row.what;
    const textio::UnitConnection* unit = textio::find_unit(1);
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->connected) << row.what;
    EXPECT_FALSE(unit->busy.load()) << row.what;
  }
  EXPECT_FALSE(file_exists(dir.file("a.txt")));
}

TEST(Connect, ScratchFileLeavesNothingBehind) {
  TempDir dir;
  FakePlatform fake;
  textio::open_unit(1, dir.file("scratch.tmp"), "Scratch");
  EXPECT_FALSE(file_exists(dir.file("scratch.tmp")));
  // Its name went at the open, on purpose: connected again by it, the unit
  // gets a fresh scratch file, and no one took the name.
  EXPECT_EQ(exit_status_of([&] { textio::open_unit(1, dir.file("scratch.tmp"), "Scratch"); }), -1);
  EXPECT_EQ(fake.errors, "");
  EXPECT_FALSE(file_exists(dir.file("scratch.tmp")));
  textio::close_all_units();
}

TEST(Closing, StandardHandlesStayOpenAndBusyUnitsArePassedOver) {
  TempDir dir;
  FakePlatform fake;
  write_record(dir.file("Result.txt"), "kept");
  textio::RecordWriter statement = textio::begin_list_output(textio::console_output_unit);
  statement.put_text("x", 1);
  statement.end_list_output();
  textio::UnitConnection& held = textio::lookup_unit(1);  // a statement in progress
  textio::close_all_units();
  EXPECT_TRUE(held.connected);
  EXPECT_FALSE(textio::find_unit(textio::console_output_unit)->connected);
  EXPECT_NE(fcntl(1, F_GETFD), -1);  // standard output itself is still open
  textio::release_unit(held);
  textio::close_all_units();
  EXPECT_FALSE(held.connected);
  EXPECT_EQ(read_file(dir.file("Result.txt")), " kept\r\n");
}

platform::Handle refused = platform::no_handle;

// Closes the file but reports a failure for the one chosen.
platform::Outcome failing_close(platform::Handle handle) {
  platform::default_table().close_file(handle);
  if (handle != refused) return {};
  return {-1, platform::ErrorKind::other, platform::native_code_of(platform::ErrorKind::other)};
}

TEST(Closing, FailedCloseAtTheEndIsDiagnosedOnceAndLaterUnitsStay) {
  TempDir dir;
  FakePlatform fake;
  for (const int unit : {2, 1}) {
    textio::open_unit(unit, dir.file("unit" + std::to_string(unit) + ".txt"), "Replace");
  }
  refused = textio::find_unit(1)->handle;
  platform::live_table().close_file = failing_close;
  const int status = exit_status_of([] { runtime::finish_run_time(); });
  EXPECT_EQ(status, 28);
  EXPECT_EQ(fake.errors,
            "runmsg: severe (28): CLOSE error, unit 1, file " + dir.file("unit1.txt") + "\r\r\n");
  EXPECT_FALSE(textio::find_unit(1)->connected);
  EXPECT_TRUE(textio::find_unit(2)->connected);  // the run ended before its turn
  // The finish routine has had its turn at the units: no second close.
  fake.errors.clear();
  EXPECT_EQ(exit_status_of([] { runtime::finish_run_time(); }), -1);
  EXPECT_EQ(fake.errors, "");
  EXPECT_TRUE(textio::find_unit(2)->connected);
  textio::close_unit(*textio::find_unit(2));
}

TEST(Closing, NoStatementStartsOnceTheFinishRoutineHasBegun) {
  // The console-event thread has run the finish routine; the main thread's
  // next connect must not empty the result file before the process ends.
  TempDir dir;
  FakePlatform fake;
  write_record(dir.file("Result.txt"), "kept");
  runtime::finish_run_time();
  std::atomic<bool> connected{false};
  std::thread main_thread([&] {
    textio::open_unit(1, dir.file("Result.txt"), "Replace");
    connected = true;
  });
  // Either the connect is held at its start, or (wrongly) it went through.
  while (textio::statements_held_at_finish() == 0 && !connected.load()) std::this_thread::yield();
  EXPECT_FALSE(connected.load());
  EXPECT_EQ(textio::statements_held_at_finish(), 1);
  EXPECT_EQ(read_file(dir.file("Result.txt")), " kept\r\n");
  runtime::reset_run_time_state(textio::close_all_units);  // only so that the test can end
  main_thread.join();
  EXPECT_TRUE(connected.load());
  textio::close_all_units();
}

}  // namespace
}  // namespace wavebox::testing
