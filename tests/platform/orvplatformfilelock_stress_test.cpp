// Threads of one process locking byte ranges of one file through two shared
// handles, as the sessions of a server lock through one lock file: the
// system calls run outside the process's table of locks, so the table must
// still let no two threads hold a byte together, every range it grants must
// be held toward other processes until it is given back, no wait may end
// without the lock while the range comes free, and nothing may stay locked
// once every thread let go.
#include "platform/orvplatformfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Whether an open file description other than Probe's holds a lock on a
// byte of [Offset, Offset + Length), as another process would find.
bool HeldTowardOthers(int Probe, int64_t Offset, int64_t Length) {
  struct flock Ask = {};
  Ask.l_type = F_WRLCK;
  Ask.l_whence = SEEK_SET;
  Ask.l_start = Offset;
  Ask.l_len = Length;
  if (::fcntl(Probe, F_OFD_GETLK, &Ask) != 0) return false;
  return Ask.l_type != F_UNLCK;
}

class PlatformFileLockThreads : public test::TempFolderTest {};

TEST_F(PlatformFileLockThreads, SharedHandlesNeverGrantAByteTwiceAndTheSystemHoldsWhatTheyGrant) {
  constexpr int32_t Threads = 8;
  constexpr int32_t Rounds = 300;
  constexpr int64_t Window = 40;
  const uint32_t Seed = test::TestSeed(20261217);
  TORVPlatformOpenMode Create;
  Create.Create = true;
  std::array<TORVFileHandle, 2> Handles{PlatformFileOpen(PathName("l.lock"), Create),
                                        PlatformFileOpen(PathName("l.lock"), TORVPlatformOpenMode())};
  const int Probe = ::open((Folder() / "l.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Probe, 0);
  // Each byte's holder in the model (thread + 1), 0 when free.
  std::array<std::atomic<int32_t>, Window> Owners{};
  std::mutex FailureSection;
  std::string Failure;
  std::atomic<int32_t> Failures{0};
  auto Fail = [&](int32_t Thread, int32_t Round, const std::string& What) {
    ++Failures;
    std::lock_guard<std::mutex> Guard(FailureSection);
    if (Failure.empty())
      Failure = "seed " + std::to_string(Seed) + ", thread " + std::to_string(Thread) + ", round " +
                std::to_string(Round) + ": " + What;
  };
  std::vector<std::thread> Workers;
  for (int32_t Index = 0; Index < Threads; ++Index) {
    Workers.emplace_back([&, Index] {
      const TORVFileHandle Handle = Handles[static_cast<size_t>(Index % 2)];
      std::mt19937 Random(Seed + static_cast<uint32_t>(Index));
      for (int32_t Round = 0; Round < Rounds && Failures.load() == 0; ++Round) {
        // Mostly single bytes, which join and split runs of a handle's
        // neighbouring locks, now and then a longer range across them.
        const int64_t Length = Random() % 4 == 0 ? 2 + static_cast<int64_t>(Random() % 5) : 1;
        const int64_t Offset = static_cast<int64_t>(Random() % static_cast<uint32_t>(Window - Length + 1));
        const std::string Range = std::to_string(Length) + " bytes at " + std::to_string(Offset);
        if (Random() % 2 == 0) {
          if (!PlatformFileLock(Handle, Offset, Length)) continue;
        } else {
          // Holds last microseconds: a wait that runs out lost its wake-up.
          const TORVFileLockWait Result = PlatformFileLockWait(
              Handle, Offset, Length, std::chrono::steady_clock::now() + std::chrono::seconds(20));
          if (Result == fwElsewhere) {
            Fail(Index, Round, "the system refused " + Range + " that the process let go");
            return;
          }
          if (Result == fwBusy) {
            Fail(Index, Round, "the wait for " + Range + " ended without it");
            return;
          }
        }
        for (int64_t Byte = Offset; Byte < Offset + Length; ++Byte) {
          int32_t Holder = 0;
          if (!Owners[static_cast<size_t>(Byte)].compare_exchange_strong(Holder, Index + 1))
            Fail(Index, Round, "byte " + std::to_string(Byte) + " granted while thread " + std::to_string(Holder - 1) +
                                   " held it");
        }
        if (!HeldTowardOthers(Probe, Offset, Length))
          Fail(Index, Round, "the system does not hold the granted " + Range);
        if (Random() % 3 == 0) std::this_thread::yield();
        for (int64_t Byte = Offset; Byte < Offset + Length; ++Byte) {
          int32_t Holder = Index + 1;
          Owners[static_cast<size_t>(Byte)].compare_exchange_strong(Holder, 0);
        }
        if (!PlatformFileUnlock(Handle, Offset, Length)) Fail(Index, Round, "the unlock of " + Range + " failed");
      }
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Failures.load(), 0) << Failure;
  EXPECT_FALSE(HeldTowardOthers(Probe, 0, Window)) << "seed " << Seed;
  for (TORVFileHandle Handle : Handles) EXPECT_FALSE(PlatformFileHoldsLocks(Handle)) << "seed " << Seed;
  ::close(Probe);
  for (TORVFileHandle& Handle : Handles) PlatformFileClose(Handle);
}

}  // namespace
}  // namespace orv
