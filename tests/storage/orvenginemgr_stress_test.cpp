// Many threads registering, finding, locking, scanning and freeing sessions
// of one engine at once. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvfakesession.h"

namespace orv {
namespace {

class TStressSession : public test::TFakeSession<TORVEngineSessionManager> {
 public:
  using TFakeSession::TFakeSession;
  bool IncludeInScans() override { return true; }

  int64_t Visits = 0;  // guarded by the session's lock
};

// Count sessions that stay registered, each unlocked.
std::vector<TStressSession*> PinnedSessions(TORVEngineManager& Engine, int Count) {
  std::vector<TStressSession*> Result;
  for (int I = 0; I < Count; ++I) Result.push_back(CreateSessionManager<TStressSession>(&Engine, false));
  return Result;
}

// A xorshift step: the workers' own cheap, repeatable choices.
uint32_t NextRandom(uint32_t& State) {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

// A look-up that finds its session busy sleeps until a release wakes it;
// one that lost its wake-up sleeps until its limit and then, finding the
// session free, answers as if nothing went wrong. Its length alone shows
// the loss: no look-up here waits for more than a moment's hold.
constexpr uint32_t WakeLimit = 60000;
constexpr auto SleptThrough = std::chrono::seconds(10);

bool TimedFind(TORVEngineManager& Engine, int32_t Handle, TORVEngineSessionManager*& Found, bool Cancel,
               std::atomic<int>& Failures) {
  const auto Start = std::chrono::steady_clock::now();
  bool Result = false;
  try {
    Result = Engine.FindSessionManager(Handle, Found, true, WakeLimit, Cancel, u"", u"", u"", 0);
  } catch (const EORVException&) {
    ++Failures;
  }
  if (std::chrono::steady_clock::now() - Start > SleptThrough) ++Failures;
  return Result;
}

TEST(EngineManagerStress, SessionsComeAndGoWithoutDeadlockOrLoss) {
  constexpr int Workers = 4;
  constexpr int Rounds = 300;
  constexpr int Pinned = 4;
  auto Engine = CreateEngineManager();
  const std::vector<TStressSession*> Shared = PinnedSessions(*Engine, Pinned);

  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  for (int W = 0; W < Workers; ++W) {
    Threads.emplace_back([&, W] {
      uint32_t Random = 2463534242u + static_cast<uint32_t>(W);
      for (int Round = 0; Round < Rounds; ++Round) {
        auto* Own = CreateSessionManager<TStressSession>(Engine.get(), true);
        Own->SetReleaseLockOnFree(true);
        const int32_t OwnHandle = Own->GetHandle();
        TORVEngineSessionManager* Found = nullptr;
        if (!Engine->FindSessionManager(OwnHandle, Found, false, 0, false, u"", u"", u"", 0) || Found != Own)
          ++Failures;
        Own->Unlock();

        // A shared session, found by identity and held while it is used.
        TStressSession* Target = Shared[static_cast<size_t>((Round + W) % Pinned)];
        if (Engine->FindSessionManager(Target->GetHandle(), Found, true, ORVInfiniteWait, false,
                                       Target->GetUniqueID(), u"", u"", 0) &&
            Found == Target) {
          ++Target->Visits;
          Found->Unlock();
        } else {
          ++Failures;
        }

        // Any handle at all, briefly; busy sessions may time out.
        const int32_t Probe = 1 + static_cast<int32_t>(NextRandom(Random) % (Pinned + Workers + 2));
        try {
          if (Engine->FindSessionManager(Probe, Found, true, 5, true, u"", u"", u"", 0)) Found->Unlock();
        } catch (const EORVException& E) {
          if (E.ErrorCode() != 506) ++Failures;
        }

        if (Round % 10 == 0) {
          int32_t Handle = 0;
          try {
            while (Engine->NextSessionManager(Handle, Found, OwnHandle, true, 5))
              if (Handle != OwnHandle) Found->Unlock();
          } catch (const EORVException& E) {
            if (E.ErrorCode() != 506) ++Failures;
          }
        }

        Own->Lock(ORVInfiniteWait);
        FreeSessionManager(Own);
      }
    });
  }
  for (auto& Thread : Threads) Thread.join();

  EXPECT_EQ(Failures, 0);
  int64_t Visits = 0;
  for (TStressSession* Session : Shared) {
    TORVEngineSessionManager* Found = nullptr;
    EXPECT_TRUE(Engine->FindSessionManager(Session->GetHandle(), Found, true, 0, false, u"", u"", u"", 0));
    EXPECT_EQ(Found, Session);
    Visits += Session->Visits;
    Session->Unlock();
  }
  EXPECT_EQ(Visits, Workers * Rounds) << "every visit held the session alone";
  int32_t Handle = 0;
  int Registered = 0;
  TORVEngineSessionManager* Found = nullptr;
  while (Engine->NextSessionManager(Handle, Found, 0, false, 0)) ++Registered;
  EXPECT_EQ(Registered, Pinned) << "every worker session was freed and unregistered";
}

// Waiters sleep on a busy session's lock instead of spinning: each wakes
// when its session is released or leaves the table.
TEST(EngineManagerStress, ManyWaitersOnManyBusySessionsAllWake) {
  constexpr int Workers = 8;
  constexpr int Rounds = 400;
  constexpr int Pinned = 3;
  auto Engine = CreateEngineManager();
  const std::vector<TStressSession*> Shared = PinnedSessions(*Engine, Pinned);
  // Handles of sessions that come and go; a waiter may find one gone.
  std::atomic<int32_t> Passing[Workers];
  for (auto& Handle : Passing) Handle = 0;

  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  for (int W = 0; W < Workers; ++W) {
    Threads.emplace_back([&, W] {
      uint32_t Random = 88675123u + static_cast<uint32_t>(W);
      auto Next = [&Random] { return NextRandom(Random); };
      for (int Round = 0; Round < Rounds; ++Round) {
        TORVEngineSessionManager* Found = nullptr;
        TStressSession* Target = Shared[Next() % Pinned];
        if (TimedFind(*Engine, Target->GetHandle(), Found, Next() % 2 == 0, Failures) && Found == Target) {
          ++Target->Visits;
          // Held a moment, so that the others find it busy.
          for (int I = 0; I < 3; ++I) std::this_thread::yield();
          Found->Unlock();
        } else {
          ++Failures;
        }

        // A session of this worker's, held while others may wait for it,
        // then freed under them.
        if (Round % 8 == 0) {
          auto* Own = CreateSessionManager<TStressSession>(Engine.get(), true);
          Own->SetReleaseLockOnFree(true);
          Passing[W] = Own->GetHandle();
          std::this_thread::yield();
          if (Next() % 2 == 0) {
            Own->Unlock();
            Own->Lock(WakeLimit);
          }
          Passing[W] = 0;
          FreeSessionManager(Own);
        }
        const int32_t Other = Passing[Next() % Workers];
        if (Other != 0 && TimedFind(*Engine, Other, Found, false, Failures)) Found->Unlock();

        if (Round % 16 == 0) {
          int32_t Handle = 0;
          try {
            while (Engine->NextSessionManager(Handle, Found, 0, true, WakeLimit)) Found->Unlock();
          } catch (const EORVException&) {
            ++Failures;
          }
        }
      }
    });
  }
  for (auto& Thread : Threads) Thread.join();

  EXPECT_EQ(Failures, 0);
  int64_t Visits = 0;
  for (TStressSession* Session : Shared) Visits += Session->Visits;
  EXPECT_EQ(Visits, Workers * Rounds) << "every visit held its session alone";
}

// Pairs of threads hand one session each back and forth, each release
// with exactly one waiter and no later release to wake it if its wake-up
// was lost; the release lands anywhere in the waiter's look-up.
TEST(EngineManagerStress, HandOffsBetweenPairsNeverLoseAWakeUp) {
  constexpr int Pairs = 4;
  constexpr int Rounds = 1500;
  auto Engine = CreateEngineManager();
  std::atomic<int> Failures{0};
  std::vector<TStressSession*> Shared;
  // Per pair, which side took its session last; side 0 holds it first.
  std::vector<std::atomic<int>> Holder(Pairs);
  for (int P = 0; P < Pairs; ++P) {
    Shared.push_back(CreateSessionManager<TStressSession>(Engine.get(), true));
    Holder[static_cast<size_t>(P)] = 0;
  }
  std::vector<std::thread> Threads;
  for (int P = 0; P < Pairs; ++P) {
    for (int Side = 0; Side < 2; ++Side) {
      Threads.emplace_back([&, P, Side] {
        TStressSession* Session = Shared[static_cast<size_t>(P)];
        std::atomic<int>& Last = Holder[static_cast<size_t>(P)];
        // Until the other side took the session since this side let it go.
        auto AwaitOtherSide = [&] {
          const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (Last.load() == Side && Failures == 0)
            if (std::chrono::steady_clock::now() > Deadline) {
              ++Failures;
              return;
            } else {
              std::this_thread::yield();
            }
        };
        uint32_t Random = 2654435761u * static_cast<uint32_t>(P * 2 + Side + 1);
        for (int Round = 0; Round < Rounds && Failures == 0; ++Round) {
          if (Side == 1 || Round > 0) {
            TORVEngineSessionManager* Found = nullptr;
            if (!TimedFind(*Engine, Session->GetHandle(), Found, false, Failures)) {
              ++Failures;
              return;
            }
            Last = Side;
          }
          std::atomic<uint32_t> Spin{0};
          for (uint32_t I = NextRandom(Random) % 512; I > 0; --I) Spin.fetch_add(1, std::memory_order_relaxed);
          ++Session->Visits;
          Session->Unlock();
          if (Side == 0 || Round + 1 < Rounds) AwaitOtherSide();
        }
      });
    }
  }
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Failures, 0);
  for (TStressSession* Session : Shared) EXPECT_EQ(Session->Visits, 2 * Rounds);
}

}  // namespace
}  // namespace orv
