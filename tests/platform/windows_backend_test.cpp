// The Win32 backend of the platform layer, called directly: what each call
// answers on real files, and how faults and events reach wavebox.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/signals.h"
#include "platform/system_calls_windows.h"

namespace wavebox::platform {
namespace {

// A folder of its own under the system's temporary folder, removed with
// what it holds.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "wavebox-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = path_ + "\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          DeleteFileA(name.c_str());
        } else if (std::strcmp(found.cFileName, ".") != 0 &&
                   std::strcmp(found.cFileName, "..") != 0) {
          RemoveDirectoryA(name.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const char* name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// The system's own text for a code, asked now.
std::string system_text(DWORD code) {
  char text[1024];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  return std::string(text, length);
}

std::string text_of(int native) {
  char text[1024];
  const std::size_t length = error_text(native, text, sizeof text);
  return std::string(text, length);
}

TEST(WindowsFiles, ASecondWriterMeetsASharingViolationWithTheSystemsText) {
  TempFolder folder;
  const std::string path = folder.file("Result.txt");
  const Outcome first = open_file(path.c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(first.ok());
  const Outcome second = open_file(path.c_str(), Disposition::open_always, false, Use::write);
  EXPECT_EQ(second.kind, ErrorKind::locked_by_another_process);
  EXPECT_EQ(second.native, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(text_of(second.native), system_text(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(text_of(second.native).empty());
  // Readers are let in while wavebox writes.
  const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_TRUE(close_file(first.handle()).ok());
}

struct FailedOpen {
  const char* name;
  const char* file;  // under the test's folder
  Disposition disposition;
  ErrorKind kind;
  int native;
};

class WindowsFailedOpen : public ::testing::TestWithParam<FailedOpen> {};

TEST_P(WindowsFailedOpen, IsSortedByItsSystemCode) {
  TempFolder folder;
  // Present for every case: a file and a folder.
  const Outcome existing =
      open_file(folder.file("there.txt").c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(existing.ok());
  ASSERT_TRUE(close_file(existing.handle()).ok());
  ASSERT_TRUE(CreateDirectoryA(folder.file("folder").c_str(), nullptr));

  const Outcome opened =
      open_file(folder.file(GetParam().file).c_str(), GetParam().disposition, false, Use::write);
  EXPECT_EQ(opened.kind, GetParam().kind);
  EXPECT_EQ(opened.native, GetParam().native);
  if (opened.ok()) close_file(opened.handle());
}

const FailedOpen failed_opens[] = {
    {"missing_file", "missing.txt", Disposition::open_existing, ErrorKind::not_found, 2},
    {"missing_folder", "nowhere\\x.txt", Disposition::open_always, ErrorKind::not_found, 3},
    {"existing_file", "there.txt", Disposition::create_new, ErrorKind::exists, 80},
    {"a_folder", "folder", Disposition::open_always, ErrorKind::access_denied, 5},
    {"bad_name", "a<b>.txt", Disposition::open_always, ErrorKind::bad_name, 123},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFailedOpen, ::testing::ValuesIn(failed_opens),
                         [](const ::testing::TestParamInfo<FailedOpen>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(WindowsFiles, TheSameFileUnderAnotherSpellingHasTheSameIdentity) {
  TempFolder folder;
  const Outcome opened =
      open_file(folder.file("Result.txt").c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(opened.ok());
  FileIdentity of_handle, by_other_case, of_other;
  DeviceKind kind = DeviceKind::other;
  ASSERT_TRUE(describe(opened.handle(), &of_handle, &kind).ok());
  EXPECT_EQ(kind, DeviceKind::disk);
  ASSERT_TRUE(identify_path(folder.file("RESULT.TXT").c_str(), &by_other_case).ok());
  EXPECT_EQ(of_handle, by_other_case);
  const Outcome other =
      open_file(folder.file("other.txt").c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(describe(other.handle(), &of_other, nullptr).ok());
  EXPECT_FALSE(of_handle == of_other);
  close_file(other.handle());
  close_file(opened.handle());
}

// A handle that tells no volume, as wine's standard handles on host files
// do not: GetFileInformationByHandle fails on it.
HANDLE volume_unknown = nullptr;
BOOL information_without_volume(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (file == volume_unknown) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return default_ops().file_information(file, information);
}

TEST(WindowsFiles, TwoHandlesAreOnOneFileWhetherOrNotTheyTellTheVolume) {
  TempFolder folder;
  const std::string name = folder.file("Result.txt");
  const Outcome first = open_file(name.c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(first.ok());
  const HANDLE second = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  const Outcome other =
      open_file(folder.file("other.txt").c_str(), Disposition::open_always, false, Use::write);
  ASSERT_TRUE(other.ok());
  const Handle again{reinterpret_cast<std::intptr_t>(second)};
  for (const bool told : {true, false}) {
    volume_unknown = told ? nullptr : second;
    ops().file_information = information_without_volume;
    const Outcome same = same_file(first.handle(), again);
    const Outcome apart = same_file(other.handle(), again);
    reset_ops();
    EXPECT_TRUE(same.ok()) << told;
    EXPECT_EQ(same.value, 1) << told;
    EXPECT_TRUE(apart.ok()) << told;
    EXPECT_EQ(apart.value, 0) << told;
  }
  CloseHandle(second);
  close_file(other.handle());
  close_file(first.handle());
}

// Bytes taken back end the file that much earlier, the position at the new
// end; with bytes of the file after the position (another writer's, or an
// older content) the file is left whole.
TEST(WindowsFiles, TakesBackTheLastBytesOnlyWhenNothingFollowsThem) {
  struct Row {
    const char* what;
    long long back_from_end;  // where the position is, before the end
    long long count;
    long long taken;
    long long size_after;
  };
  const Row rows[] = {
      {"at the end", 0, 4, 1, 6},
      {"all of it", 0, 10, 1, 0},
      {"more than was written", 0, 11, 0, 10},
      {"bytes after the position", 2, 4, 0, 10},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    const Outcome opened =
        open_file(folder.file("back.txt").c_str(), Disposition::create_always, false, Use::write);
    ASSERT_TRUE(opened.ok()) << row.what;
    ASSERT_EQ(write_all(opened.handle(), "0123456789", 10).count(), 10) << row.what;
    ASSERT_TRUE(seek_relative(opened.handle(), -row.back_from_end).ok()) << row.what;
    const Outcome taken = take_back(opened.handle(), row.count);
    EXPECT_TRUE(taken.ok()) << row.what;
    EXPECT_EQ(taken.value, row.taken) << row.what;
    EXPECT_EQ(file_size(opened.handle()).length(), row.size_after) << row.what;
    if (row.taken == 1) {
      EXPECT_EQ(seek_relative(opened.handle(), 0).position(), row.size_after) << row.what;
    }
    close_file(opened.handle());
  }
}

TEST(WindowsFiles, WritesSeeksAndEndsTheFileAtThePosition) {
  TempFolder folder;
  const Outcome opened =
      open_file(folder.file("cut.txt").c_str(), Disposition::create_always, false, Use::write);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(write_all(opened.handle(), "0123456789", 10).count(), 10);
  EXPECT_EQ(seek_relative(opened.handle(), -6).position(), 4);
  EXPECT_EQ(truncate_at_position(opened.handle()).position(), 4);
  EXPECT_EQ(seek_relative(opened.handle(), -4).position(), 0);
  char back[16] = {};
  EXPECT_EQ(read_some(opened.handle(), back, sizeof back).count(), 4);
  EXPECT_STREQ(back, "0123");
  EXPECT_EQ(read_some(opened.handle(), back, sizeof back).count(), 0);  // the end of the input
  close_file(opened.handle());
}

// A handle appends when every write lands at the end, or when others may
// open its file for writing: only a file no other writer can reach may be
// cut behind a record.
TEST(WindowsFiles, AHandleAppendsWhenOthersMayWriteItsFile) {
  TempFolder folder;
  struct Row {
    const char* what;
    DWORD access;
    DWORD share;
    long long appends;
  };
  const Row rows[] = {
      {"append access only", FILE_APPEND_DATA, FILE_SHARE_READ, 1},
      {"others may write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 1},
      {"others may only read", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0},
  };
  for (const Row& row : rows) {
    const std::string path = folder.file("appends.txt");
    const HANDLE file = CreateFileA(path.c_str(), row.access, row.share, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << row.what;
    const Outcome appending = appends(Handle{reinterpret_cast<std::intptr_t>(file)});
    EXPECT_TRUE(appending.ok()) << row.what;
    EXPECT_EQ(appending.value, row.appends) << row.what;
    CloseHandle(file);
  }
}

TEST(WindowsFiles, ReadsAtAnOffsetLeaveThePositionAndTellTheSize) {
  TempFolder folder;
  const Outcome opened =
      open_file(folder.file("read.txt").c_str(), Disposition::create_always, false, Use::write);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(write_all(opened.handle(), "0123456789", 10).count(), 10);
  EXPECT_EQ(file_size(opened.handle()).length(), 10);
  char back[16] = {};
  EXPECT_EQ(read_at(opened.handle(), 3, back, 4).count(), 4);
  EXPECT_STREQ(back, "3456");
  EXPECT_EQ(read_at(opened.handle(), 10, back, 4).count(), 0);  // at the end
  EXPECT_EQ(seek_relative(opened.handle(), 0).position(), 10);
  close_file(opened.handle());
}

TEST(WindowsFiles, AScratchFileIsGoneOnceClosed) {
  TempFolder folder;
  const std::string path = folder.file("scratch.tmp");
  const Outcome opened = open_file(path.c_str(), Disposition::scratch, false, Use::write);
  ASSERT_TRUE(opened.ok());
  EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  close_file(opened.handle());
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsPaths, ARelativeNameIsJoinedToTheCurrentFolder) {
  char folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
  ASSERT_GT(length, 0u);
  std::string expected(folder, length);
  if (expected.back() != '\\') expected += '\\';
  expected += "Result.txt";
  char out[300];
  const Outcome joined = full_path("Result.txt", 10, out, sizeof out);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(joined.length())), expected);
  // No room for it: refused, not cut.
  EXPECT_FALSE(full_path("Result.txt", 10, out, expected.size()).ok());
}

TEST(WindowsErrors, ACodeWithoutTextHasNone) {
  EXPECT_EQ(text_of(0x7FFFFF), "");
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED), system_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(native_code_of(ErrorKind::access_denied), ERROR_ACCESS_DENIED);
}

__attribute__((noinline)) std::size_t walk_here(void** frames, std::size_t capacity, bool* end) {
  return capture_stack(frames, capacity, end);
}

TEST(WindowsStack, TheWalkStartsInTheCallerAndReachesTheEnd) {
  void* frames[64];
  bool reached_end = false;
  const std::size_t count = walk_here(frames, 64, &reached_end);
  ASSERT_GE(count, 2u);
  EXPECT_TRUE(reached_end);
  char name[256];
  std::uintptr_t base = 0;
  ASSERT_TRUE(module_of(frames[0], name, sizeof name, &base));
  EXPECT_STREQ(name, "windows_platform_tests.exe");
  // The first frame is a return address into this test, past walk_here.
  const auto caller = reinterpret_cast<std::uintptr_t>(frames[0]);
  EXPECT_GT(caller, base);
}

// The fault handler of the death tests: one line, then the run's end.
FaultAnswer report_and_end(const FaultRecord& fault) {
  char line[128];
  const int length = std::snprintf(line, sizeof line, "fault %08lX overflow=%d\n",
                                   static_cast<unsigned long>(fault.code), fault.stack_overflow);
  write_all(standard_error, line, static_cast<std::size_t>(length));
  exit_process(static_cast<int>(0xC0000000u + 157));
}

int* volatile nowhere = nullptr;

__attribute__((noinline)) void write_through_null() {
  *nowhere = 1;
}

// Deeper with every call while `deeper` holds, which it always does.
volatile bool deeper = true;
__attribute__((noinline)) int recurse_without_end(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return deeper ? recurse_without_end(depth + 1) + page[0] : page[0];
}

TEST(WindowsFaultsDeathTest, AnAccessViolationReachesTheHandler) {
  EXPECT_EXIT(
      {
        install_fault_handlers(report_and_end);
        write_through_null();
      },
      ::testing::ExitedWithCode(static_cast<int>(0xC000009Du)), "fault C0000005 overflow=0");
}

TEST(WindowsFaultsDeathTest, AStackOverflowIsReportedOnAStackOfItsOwn) {
  EXPECT_EXIT(
      {
        install_fault_handlers(report_and_end);
        recurse_without_end(0);
      },
      ::testing::ExitedWithCode(static_cast<int>(0xC000009Du)), "fault C00000FD overflow=1");
}

void faulting_routine(void*) {
  write_through_null();
}
void quiet_routine(void* flag) {
  *static_cast<bool*>(flag) = true;
}

TEST(WindowsFaultsDeathTest, AGuardedRoutineThatFaultsEndsThereAndTheRunGoesOn) {
  EXPECT_EXIT(
      {
        install_fault_handlers(report_and_end);
        bool ran = false;
        const bool quiet = run_guarded(quiet_routine, &ran);
        const bool faulted = !run_guarded(faulting_routine, nullptr);
        exit_process(quiet && ran && faulted ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

void program_handler(int) {}

TEST(WindowsEvents, TheProgramsOwnSignalHandlerIsSeenAndLeftInPlace) {
  EXPECT_FALSE(has_handler_function(ConsoleEvent::control_c));
  const auto previous = std::signal(SIGINT, program_handler);
  EXPECT_TRUE(has_handler_function(ConsoleEvent::control_c));
  EXPECT_EQ(std::signal(SIGINT, previous), program_handler);
  EXPECT_FALSE(has_handler_function(ConsoleEvent::window_close));
}

TEST(WindowsFloatingPoint, DefaultsMaskEverythingRoundToNearestAndKeepSubnormals) {
  set_floating_point_defaults();
  const FloatingPointState state = floating_point_state();
  EXPECT_TRUE(state.all_exceptions_masked);
  EXPECT_TRUE(state.round_to_nearest);
  EXPECT_FALSE(state.flush_to_zero);
  EXPECT_FALSE(state.denormals_are_zero);
  std::uint16_t x87_word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(x87_word));
  EXPECT_EQ(x87_word, 0x027F);  // 53-bit precision, every exception masked
  volatile double tiny = 0x1p-1022;
  EXPECT_EQ(tiny / 4.0, 0x1p-1024);
}

}  // namespace
}  // namespace wavebox::platform
