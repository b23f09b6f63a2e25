// Every one of the 2^32 single patterns against the reference, on two threads; run by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/numbers/real32_reference.h"
#include "textio/number_format.h"

namespace {

// 64-bit counts are needed because 2^32 is one more than the largest 32-bit value. Block size
// divides the range exactly: 65536 blocks of 65536 patterns.
constexpr std::uint64_t pattern_count = std::uint64_t{1} << 32;
constexpr std::uint64_t block_size = std::uint64_t{1} << 16;
constexpr std::uint64_t block_count = pattern_count / block_size;
constexpr unsigned thread_count = 2;
// Enough to see what goes wrong without burying the summary.
constexpr std::uint64_t mismatches_printed = 1000;

// Shared claim counter. It ends above block_count, since each thread takes one number too many
// before it stops.
std::atomic<std::uint64_t> next_block{0};
std::atomic<std::uint64_t> blocks_done{0};
std::atomic<std::uint64_t> compared{0};
std::atomic<std::uint64_t> mismatches{0};
std::mutex output_lock;

// Blocks are handed out one at a time, so the cheap NaN blocks do not leave
// one thread idle while the other still works.
void compare_blocks(std::chrono::steady_clock::time_point start) {
  for (std::uint64_t block = next_block++; block < block_count; block = next_block++) {
    for (std::uint64_t offset = 0; offset < block_size; ++offset) {
      // The sum fits in 32 bits: the last block and offset, 65535 * 65536 + 65535, give FFFFFFFF.
      const auto bits = static_cast<std::uint32_t>(block * block_size + offset);
      char field[wavebox::textio::real32_field_width];
      wavebox::textio::render_real32(bits, field);
      const wavebox::testing::Real32Field want = wavebox::testing::reference_real32_field(bits);
      if (std::memcmp(field, want.data(), want.size()) == 0) continue;
      // The old count decides about printing, so at most 1000 lines appear while every mismatch is
      // still counted. The field has no terminating zero, hence the precision in %.15s.
      if (mismatches++ < mismatches_printed) {
        const std::lock_guard lock(output_lock);
        std::printf("mismatch %08X: [%.15s] expected [%.15s]\n", static_cast<unsigned>(bits), field,
                    want.data());
      }
    }
    compared += block_size;
    const std::uint64_t done = ++blocks_done;
    // Each value of done is seen by one thread only, so a multiple of 4096 is reported once: 16
    // progress lines in a full run.
    if (done % 4096 == 0) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const std::lock_guard lock(output_lock);
      std::printf("%llu/%llu blocks, %.0f s\n", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(block_count), elapsed.count());
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back(compare_blocks, start);
  for (std::thread& thread : threads) thread.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  // Both workers are joined by now, so these totals are final.
  const std::uint64_t total = compared.load();
  const std::uint64_t differing = mismatches.load();
  std::printf("compared %llu patterns, %llu mismatches, %.0f s on %u threads\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(differing),
              elapsed.count(), thread_count);
  // No mismatches is not enough for success: the total must also show that the whole range was
  // compared.
  return total == pattern_count && differing == 0 ? 0 : 1;
}
