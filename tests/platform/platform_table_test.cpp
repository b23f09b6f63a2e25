// The platform table from outside, the same on every backend: each function
// of platform.h and signals.h answers with the entry in force, and the
// backend's own entries come back with reset_table.
#include "platform/platform_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace wavebox::platform {
namespace {

// What the replaced entries saw.
struct Seen {
  static inline Handle handle = no_handle;
  static inline std::size_t count = 0;
  static inline std::string text;
  static inline int number = 0;
  static void clear() {
    handle = no_handle;
    count = 0;
    text.clear();
    number = 0;
  }
};

Outcome reading(Handle handle, void* buffer, std::size_t count) {
  Seen::handle = handle;
  Seen::count = count;
  std::memcpy(buffer, "fed", 3);
  return {3};
}
Outcome writing(Handle handle, const void* buffer, std::size_t count) {
  Seen::handle = handle;
  Seen::text.assign(static_cast<const char*>(buffer), count);
  return {-1, ErrorKind::broken_pipe, 7};
}
Outcome opening(const char* path, Disposition, bool, Use) {
  Seen::text = path;
  return {-1, ErrorKind::locked_by_another_process, 9};
}
Outcome no_thread(void* (*)(void*), void*, std::size_t stack_size) {
  Seen::count = stack_size;
  return {-1, ErrorKind::other, 11};
}
void sleeping(int milliseconds) {
  Seen::number = milliseconds;
}
FaultHandler installed = nullptr;
void installing(FaultHandler handler) {
  installed = handler;
}
FaultAnswer answer(const FaultRecord&) {
  return FaultAnswer::continue_search;
}
void* no_memory(std::size_t size) {
  Seen::count = size;
  return nullptr;
}
FloatingPointState flushing() {
  FloatingPointState state;
  state.flush_to_zero = true;
  return state;
}
void* unused_routine(void*) {
  return nullptr;
}

class PlatformTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Seen::clear(); }
  void TearDown() override { reset_table(); }
};

TEST_F(PlatformTableTest, EachFunctionAnswersWithTheEntryInForce) {
  PlatformTable& table = live_table();
  table.read_some = reading;
  table.write_all = writing;
  table.open_file = opening;
  table.start_thread = no_thread;
  table.allocate = no_memory;

  char buffer[8] = {};
  const Outcome read = read_some(standard_input, buffer, sizeof buffer);
  EXPECT_EQ(read.count(), 3);
  EXPECT_EQ(std::string(buffer, 3), "fed");
  EXPECT_EQ(Seen::handle, standard_input);
  EXPECT_EQ(Seen::count, sizeof buffer);

  const Outcome written = write_all(standard_error, "line", 4);
  EXPECT_EQ(written.kind, ErrorKind::broken_pipe);
  EXPECT_EQ(written.native, 7);
  EXPECT_EQ(Seen::handle, standard_error);
  EXPECT_EQ(Seen::text, "line");

  const Outcome opened = open_file("some/name", Disposition::create_new, false, Use::write);
  EXPECT_EQ(opened.kind, ErrorKind::locked_by_another_process);
  EXPECT_EQ(Seen::text, "some/name");

  const Outcome started = start_thread(unused_routine, nullptr, 65536);
  EXPECT_EQ(started.kind, ErrorKind::other);
  EXPECT_EQ(Seen::count, 65536u);

  EXPECT_EQ(allocate(40), nullptr);
  EXPECT_EQ(Seen::count, 40u);
}

// Sleeping, the signal set-up and the floating-point look are entries too.
TEST_F(PlatformTableTest, SleepingAndTheSignalSetUpGoThroughTheTable) {
  PlatformTable& table = live_table();
  table.sleep_milliseconds = sleeping;
  table.install_fault_handlers = installing;
  table.floating_point_state = flushing;
  sleep_milliseconds(25);
  EXPECT_EQ(Seen::number, 25);
  install_fault_handlers(answer);
  EXPECT_EQ(installed, &answer);
  EXPECT_TRUE(floating_point_state().flush_to_zero);
}

TEST_F(PlatformTableTest, ResetPutsTheBackendsEntriesBack) {
  live_table().read_some = reading;
  live_table().sleep_milliseconds = sleeping;
  reset_table();
  EXPECT_EQ(live_table().read_some, default_table().read_some);
  EXPECT_EQ(live_table().sleep_milliseconds, default_table().sleep_milliseconds);
  EXPECT_NE(live_table().read_some, &reading);
  // The backend's own entry answers again: a real block of memory.
  void* block = allocate(16);
  EXPECT_NE(block, nullptr);
  release(block);
}

}  // namespace
}  // namespace wavebox::platform
