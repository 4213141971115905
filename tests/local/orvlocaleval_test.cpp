/*
 * Checks how the local expression evaluator keeps its evaluation contexts apart and how it treats
 * hand-built token trees. The context tests stack copies on the evaluator, change them and compare
 * the result with what the callers set, in part by seeded random steps against a model. Each
 * nested context has to be given back innermost first, with the pointer that was current before it
 * was made. The remaining tests build trees with the fixture's Node, Ref and Declare helpers, let
 * Initialize or GetValue attach values, and then read those values, the preparation counters, the
 * cached bitmaps or the error text. Errors are mostly compared as text that begins with the error
 * code and a space.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "core/orvbitmap.h"
#include "core/orvparam.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalvalue.h"
#include "sql/orvtokenslots.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvstubdbmgr.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::LocalEvalTest;

// A database whose Close counts and may raise.
class TFakeDatabase : public TStubDatabaseManager<TORVLocalDatabaseManager> {
 public:
  // The count goes up before anything can raise, so a failing close is still counted, and the
  // stub's own Close has finished by the time the exception leaves.
  void Close(bool ForceClose) override {
    ++Closes;
    TStubDatabaseManager::Close(ForceClose);
    if (RaiseOnClose) throw EORVException(ORV_FILE_MANAGER_ERROR.Code, u"close failed");
  }

  int32_t Closes = 0;
  bool RaiseOnClose = false;
};

// Two scopes are stacked on Caller. Fields flow inwards when a copy is made, from Caller to Copy
// and from Copy to the nested one, and no change may flow back out when a scope ends.
TEST_F(LocalEvalTest, ChangesInsideANewContextStayInTheCopy) {
  TFakeDatabase Own;
  TFakeDatabase Other;
  TORVEvaluatorContext Caller;
  // This sets the current database as well as the context's own one, which the last check of the
  // test relies on.
  Caller.SetDatabaseManager(&Own);
  Caller.FOperationType = toUpdateRow;
  bool Notified = false;
  Caller.SetOnNotification([&](TORVExprToken*, const EORVException*) { Notified = true; });
  {
    TORVContextScope Outer(Evaluator, Caller);
    TORVEvaluatorContext* Copy = Evaluator.GetContext();
    // The rest of the test writes through Copy, so it has to stop here if Copy were Caller itself.
    ASSERT_NE(Copy, &Caller);
    EXPECT_EQ(Copy->FDatabaseManager, &Own);
    EXPECT_EQ(Copy->FOperationType, toUpdateRow);
    // The events come along.
    Evaluator.Notify(nullptr, nullptr);
    EXPECT_TRUE(Notified);
    Copy->FAborted = true;
    // The exception is a local of this block; the context is given its address and keeps a copy of
    // its own.
    const EORVException Raised(ORV_FILTER_ERROR.Code, u"raised");
    Copy->SetCurException(&Raised);
    Copy->SetCurrentDatabaseManager(&Other);
    {
      // A nested call starts from the outer copy and leaves it alone.
      TORVContextScope Inner(Evaluator, *Copy);
      // The nested scope was made from Copy and not from Caller, so the flag and the exception set
      // just above must already be there.
      EXPECT_TRUE(Evaluator.GetContext()->FAborted);
      ASSERT_NE(Evaluator.GetContext()->GetCurException(), nullptr);
      EXPECT_EQ(Evaluator.GetContext()->GetCurException()->ErrorMsg(), u"raised");
      // Cleared in the nested copy alone: after that scope ends, Copy must still read true.
      Evaluator.GetContext()->FAborted = false;
    }
    EXPECT_EQ(Evaluator.GetContext(), Copy);
    EXPECT_TRUE(Copy->FAborted);
  }
  // No context was current before the outer scope, so ending it leaves the evaluator with none.
  EXPECT_EQ(Evaluator.GetContext(), nullptr);
  EXPECT_FALSE(Caller.FAborted);
  EXPECT_EQ(Caller.GetCurException(), nullptr);
  // Other was set on the copy alone, so Caller still points to its own database.
  EXPECT_EQ(Caller.FCurrentDatabaseManager, &Own);
}

// Contexts given back are filled again by later calls: nothing of an
// earlier call may show through, however deep the calls nest, and the
// events an earlier call carried are let go when it ends.
TEST_F(LocalEvalTest, AContextGivenBackCarriesNothingIntoTheNextCall) {
  TFakeDatabase Own;
  TFakeDatabase Other;
  // Each depth first dirties that many nested contexts and gives them back, then nests equally
  // many from a quiet source. At depth 3, three used contexts are returned before three are asked
  // for, so a leftover at any level would show.
  for (int32_t Depth = 1; Depth <= 6; ++Depth) {
    SCOPED_TRACE(Depth);
    // The owner count of this pointer tells who still holds the handler: Held is one owner, and a
    // handler that captured it is another.
    auto Held = std::make_shared<int32_t>(0);
    {
      TORVEvaluatorContext Noisy;
      Noisy.SetDatabaseManager(&Other);
      Noisy.FOperationType = toDeleteRow;
      Noisy.SetOnNotification([Held](TORVExprToken*, const EORVException*) { ++*Held; });
      // The scopes are popped from the back by hand, because they must end innermost first and a
      // vector does not promise the order in which it destroys its elements.
      std::vector<std::unique_ptr<TORVContextScope>> Scopes;
      for (int32_t Level = 0; Level < Depth; ++Level) {
        // The first level copies Noisy and each deeper one copies the copy above it, so Noisy's
        // handler and the dirty flags are passed down to every level.
        Scopes.push_back(std::make_unique<TORVContextScope>(Evaluator, Level == 0 ? Noisy : *Evaluator.GetContext()));
        TORVEvaluatorContext& Copy = *Evaluator.GetContext();
        Copy.FAborted = true;
        Copy.FStatementResult = true;
        Copy.FFoundErrors = true;
        // This object ends with each turn of the loop while the scopes live on, so a context that
        // kept the bare pointer would be left with a dangling one.
        const EORVException Raised(ORV_FILTER_ERROR.Code, u"earlier");
        Copy.SetCurException(&Raised);
      }
      // The notification goes to the current context alone, so the counter reaches 1 whatever the
      // depth is.
      Evaluator.Notify(nullptr, nullptr);
      EXPECT_EQ(*Held, 1);
      while (!Scopes.empty()) Scopes.pop_back();
    }
    // Noisy and all scopes have ended here, which leaves Held as the one owner that may remain.
    EXPECT_EQ(Held.use_count(), 1) << "a context given back still holds its events";
    TORVEvaluatorContext Quiet;
    Quiet.SetDatabaseManager(&Own);
    std::vector<std::unique_ptr<TORVContextScope>> Scopes;
    for (int32_t Level = 0; Level < Depth; ++Level) {
      Scopes.push_back(std::make_unique<TORVContextScope>(Evaluator, Quiet));
      const TORVEvaluatorContext& Copy = *Evaluator.GetContext();
      EXPECT_EQ(Copy.FDatabaseManager, &Own);
      EXPECT_EQ(Copy.FCurrentDatabaseManager, &Own);
      // Quiet sets no operation, so this is the value of a fresh context; toDeleteRow would be a
      // leftover of the first pass.
      EXPECT_EQ(Copy.FOperationType, toInsertRow);
      EXPECT_FALSE(Copy.FAborted);
      EXPECT_FALSE(Copy.FStatementResult);
      EXPECT_FALSE(Copy.FFoundErrors);
      EXPECT_EQ(Copy.GetCurException(), nullptr);
      EXPECT_FALSE(Copy.GetOnNotification());
      Evaluator.Notify(nullptr, nullptr);
    }
    while (!Scopes.empty()) Scopes.pop_back();
    // The notifications sent during the second pass must not have reached the handler of the
    // first.
    EXPECT_EQ(*Held, 1);
    EXPECT_EQ(Evaluator.GetContext(), nullptr);
  }
}

// Ownership is tested in two steps: the caught exception is destroyed before the context is read,
// and then the source context drops its exception while the assigned one must keep its own.
TEST_F(LocalEvalTest, TheCurrentExceptionIsTheContextsOwnCopy) {
  TORVEvaluatorContext Context;
  {
    const EORVException Caught(ORV_FILTER_ERROR.Code, u"first");
    Context.SetCurException(&Caught);
  }
  TORVEvaluatorContext Copy;
  Copy.Assign(Context);
  Context.SetCurException(nullptr);
  ASSERT_NE(Copy.GetCurException(), nullptr);
  EXPECT_EQ(Copy.GetCurException()->ErrorCode(), ORV_FILTER_ERROR.Code);
  EXPECT_EQ(Copy.GetCurException()->ErrorMsg(), u"first");
}

// The throw unwinds through the inner scope, whose destructor has to make the outer copy current
// again before the exception gets any further.
TEST_F(LocalEvalTest, TheScopeRestoresTheContextWhenTheEvaluationRaises) {
  TORVEvaluatorContext Outer;
  TORVContextScope Scope(Evaluator, Outer);
  TORVEvaluatorContext* Current = Evaluator.GetContext();
  EXPECT_THROW(
      {
        TORVContextScope Inner(Evaluator, *Current);
        throw EORVException(ORV_FILTER_ERROR.Code, u"evaluation failed");
      },
      EORVException);
  EXPECT_EQ(Evaluator.GetContext(), Current);
  // A restore that does not match the innermost NewContext is refused.
  EXPECT_THROW(Evaluator.RestoreContext(&Outer), std::logic_error);
  // A context made by hand is given back by naming the one that was current before it. That is
  // Current here, and not Outer, which merely supplied the fields. The pair also shows that the
  // refused restore left the stack usable.
  Evaluator.NewContext(Outer);
  EXPECT_NE(Evaluator.GetContext(), Current);
  Evaluator.RestoreContext(Current);
  EXPECT_EQ(Evaluator.GetContext(), Current);
}

// A context that its scope ends lets go at once of what its events
// captured, and every later copy, nested or not, many times over, is its
// own caller's alone and a distinct object from the copies still current.
TEST_F(LocalEvalTest, AContextItsScopeEndedKeepsNothingOfItsUse) {
  TFakeDatabase Own;
  TFakeDatabase Other;
  // Captured by both of First's handlers, so its owner count shows whether a handler has been
  // copied or kept.
  auto Captured = std::make_shared<int>(0);
  TORVEvaluatorContext First;
  First.SetDatabaseManager(&Own);
  First.SetOnNotification([Captured](TORVExprToken*, const EORVException*) { ++*Captured; });
  First.SetOnProgress([Captured](int32_t, bool&) { ++*Captured; });
  {
    TORVContextScope Scope(Evaluator, First);
    TORVEvaluatorContext& Copy = *Evaluator.GetContext();
    // The copy shares First's handlers instead of holding copies of them.
    EXPECT_EQ(Captured.use_count(), 3);
    Copy.FAborted = true;
    Copy.FFoundErrors = true;
    Copy.FOperationType = toDeleteRow;
    const EORVException Raised(ORV_FILTER_ERROR.Code, u"raised");
    Copy.SetCurException(&Raised);
    Copy.SetCurrentDatabaseManager(&Other);
  }
  // First is still alive and keeps its two handlers, so the count stays at 3 rather than falling
  // to 1.
  EXPECT_EQ(Captured.use_count(), 3);
  TORVEvaluatorContext Second;
  Second.SetDatabaseManager(&Other);
  Second.FOperationType = toUpdateRow;
  // Looks at the fields the first use changed and expects the values of Second, including the
  // handlers, of which Second has none.
  auto ExpectSecondsCopy = [&](const TORVEvaluatorContext& Copy) {
    EXPECT_NE(&Copy, &Second);
    EXPECT_EQ(Copy.FDatabaseManager, &Other);
    EXPECT_EQ(Copy.FCurrentDatabaseManager, &Other);
    EXPECT_EQ(Copy.FOperationType, toUpdateRow);
    EXPECT_FALSE(Copy.FAborted);
    EXPECT_FALSE(Copy.FFoundErrors);
    EXPECT_EQ(Copy.GetCurException(), nullptr);
    EXPECT_FALSE(Copy.GetOnNotification());
    EXPECT_FALSE(Copy.GetOnProgress());
  };
  // Each round leaves flags set in the three copies it gives back, so the next round would meet
  // them if a refill skipped a field.
  for (int Round = 0; Round < 6; ++Round) {
    SCOPED_TRACE(Round);
    TORVContextScope Outer(Evaluator, Second);
    TORVEvaluatorContext* OuterCopy = Evaluator.GetContext();
    ExpectSecondsCopy(*OuterCopy);
    {
      TORVContextScope Middle(Evaluator, Second);
      TORVEvaluatorContext* MiddleCopy = Evaluator.GetContext();
      EXPECT_NE(MiddleCopy, OuterCopy);
      ExpectSecondsCopy(*MiddleCopy);
      // Set before the next copy is made: that copy comes from Second, so it must be clean even
      // though the current context is not.
      MiddleCopy->FAborted = true;
      // Declared after Middle in the same block and therefore destroyed before it, which keeps the
      // innermost-first order.
      TORVContextScope Inner(Evaluator, Second);
      EXPECT_NE(Evaluator.GetContext(), MiddleCopy);
      EXPECT_NE(Evaluator.GetContext(), OuterCopy);
      ExpectSecondsCopy(*Evaluator.GetContext());
      Evaluator.GetContext()->FFoundErrors = true;
    }
    EXPECT_EQ(Evaluator.GetContext(), OuterCopy);
    // The nested copies were changed and have ended, and none of that may show in the copy they
    // were stacked on.
    ExpectSecondsCopy(*OuterCopy);
    OuterCopy->FAborted = true;
  }
  EXPECT_EQ(Evaluator.GetContext(), nullptr);
  // Handlers of First must not have been picked up by any of the later copies.
  EXPECT_EQ(Captured.use_count(), 3);
}

// Seeded random handler changes, copies, nested evaluations and freed
// contexts against a model of which handler each context holds: every
// context calls exactly its own handlers, a change reaches no context it
// was copied from or to, and what a handler captured is let go exactly
// when no context holds it any more.
TEST_F(LocalEvalTest, EachContextCallsTheHandlersItWasGivenAndNothingOutlivesThem) {
  constexpr int32_t Events = 4;
  constexpr int32_t PoolSize = 4;
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    // The engine's sequence is fixed by the standard and is reduced with a plain modulo, so the
    // seed named in a failure replays the same steps.
    std::mt19937 Random(Seed);
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    // Handlers append their tag here through a reference, so this list is declared ahead of the
    // contexts in the pool and outlives them.
    std::vector<int32_t> Heard;
    // Tag 0 stands for no handler; tag N's handlers capture Tokens[N].
    std::vector<std::shared_ptr<int32_t>> Tokens{nullptr};
    using TTags = std::array<int32_t, Events>;
    std::vector<std::unique_ptr<TORVEvaluatorContext>> Pool;
    // A value-initialised entry is four zeros, which matches a new context without handlers.
    std::vector<TTags> PoolTags(PoolSize, TTags{});
    for (int32_t Index = 0; Index < PoolSize; ++Index) Pool.push_back(std::make_unique<TORVEvaluatorContext>());
    // The evaluator's nested copies, innermost last, with their tags.
    std::vector<TORVEvaluatorContext*> Saved;
    // Entry N describes the copy at depth N, while Saved at N is the context that was current
    // before that copy was made. Both lists grow and shrink together, and the first saved pointer
    // is null.
    std::vector<TTags> StackTags;

    // Gives one event of a context a new handler, or takes it away for tag 0. The numbering of the
    // events must match the one in Called, or the model would compare different events.
    auto SetHandler = [&](TORVEvaluatorContext& Context, int32_t Event, int32_t Tag) {
      if (Tag == 0) {
        switch (Event) {
          case 0: Context.SetOnProgress(nullptr); break;
          case 1: Context.SetOnStatusMessage(nullptr); break;
          case 2: Context.SetOnLogMessage(nullptr); break;
          default: Context.SetOnNotification(nullptr); break;
        }
        return;
      }
      // The pointer is captured by value: that makes the handler an owner to be counted, and keeps
      // it independent of Tokens, which moves its elements when it grows.
      std::shared_ptr<int32_t> Token = Tokens[static_cast<size_t>(Tag)];
      switch (Event) {
        case 0: Context.SetOnProgress([Token, &Heard](int32_t, bool&) { Heard.push_back(*Token); }); break;
        case 1:
          Context.SetOnStatusMessage([Token, &Heard](const TORVString&, bool) { Heard.push_back(*Token); });
          break;
        case 2: Context.SetOnLogMessage([Token, &Heard](const TORVString&) { Heard.push_back(*Token); }); break;
        default:
          Context.SetOnNotification(
              [Token, &Heard](TORVExprToken*, const EORVException*) { Heard.push_back(*Token); });
          break;
      }
    };
    // The tag of the handler the context calls, 0 when it has none.
    auto Called = [&](const TORVEvaluatorContext& Context, int32_t Event) {
      // Cleared first, so that whatever is found afterwards was added by this one call.
      Heard.clear();
      bool Continue = true;
      switch (Event) {
        case 0: if (Context.GetOnProgress()) Context.GetOnProgress()(50, Continue); break;
        case 1: if (Context.GetOnStatusMessage()) Context.GetOnStatusMessage()(u"s", false); break;
        case 2: if (Context.GetOnLogMessage()) Context.GetOnLogMessage()(u"l"); break;
        default: if (Context.GetOnNotification()) Context.GetOnNotification()(nullptr, nullptr); break;
      }
      // Two entries would mean that one event ran more than one handler.
      EXPECT_LE(Heard.size(), 1u);
      return Heard.empty() ? 0 : Heard.front();
    };
    // Calls all four events of every live context, marks the tags the model expects to be held,
    // and then compares those marks with the real owner counts.
    auto Check = [&](int32_t Step) {
      SCOPED_TRACE("step " + std::to_string(Step));
      // Indexed by tag. Slot 0 is marked for events without a handler and is skipped in the
      // comparison below.
      std::vector<bool> Held(Tokens.size(), false);
      auto CheckOne = [&](const TORVEvaluatorContext& Context, const TTags& Tags) {
        for (int32_t Event = 0; Event < Events; ++Event) {
          EXPECT_EQ(Called(Context, Event), Tags[static_cast<size_t>(Event)]) << "event " << Event;
          Held[static_cast<size_t>(Tags[static_cast<size_t>(Event)])] = true;
        }
      };
      for (int32_t Index = 0; Index < PoolSize; ++Index)
        CheckOne(*Pool[static_cast<size_t>(Index)], PoolTags[static_cast<size_t>(Index)]);
      for (size_t Level = 0; Level < StackTags.size(); ++Level) {
        // A copy is the context that was saved when the next one was made; the innermost has no
        // successor and is the current one. With three copies A, B and C, Saved is null, A, B:
        // level 0 gives A, level 1 gives B, and level 2 asks the evaluator for C.
        const TORVEvaluatorContext* Copy = Level + 1 < Saved.size() ? Saved[Level + 1] : Evaluator.GetContext();
        CheckOne(*Copy, StackTags[Level]);
      }
      // Tokens itself is one owner, so a count above 1 means some handler is alive. This catches a
      // handler kept too long as well as one let go too early. Tag 0 is a null pointer and is left
      // out.
      for (size_t Tag = 1; Tag < Tokens.size(); ++Tag)
        EXPECT_EQ(Tokens[Tag].use_count() > 1, Held[Tag]) << "tag " << Tag;
    };

    for (int32_t Step = 0; Step < 300; ++Step) {
      const bool InEvaluation = !StackTags.empty();
      // A context the step acts on: one of the pool, or the current copy.
      const bool OnCurrent = InEvaluation && Pick(3) == 0;
      // Drawn on every step, because several actions below work on this pool entry even when the
      // current copy was picked as the target.
      const int32_t Index = Pick(PoolSize);
      TORVEvaluatorContext& Target = OnCurrent ? *Evaluator.GetContext() : *Pool[static_cast<size_t>(Index)];
      // Both references go stale in some actions: pushing or popping a level changes StackTags,
      // and replacing a pool entry frees its context. Those cases do not touch them afterwards.
      TTags& TargetTags = OnCurrent ? StackTags.back() : PoolTags[static_cast<size_t>(Index)];
      switch (Pick(7)) {
        case 0:
        case 1: {
          const int32_t Event = Pick(Events);
          int32_t Tag = 0;
          // Three times in four a new handler is set, and otherwise the event loses the one it
          // has.
          if (Pick(4) != 0) {
            // Taken before the push, so the tag equals the index its token is about to get, and no
            // tag is used twice within a seed.
            Tag = static_cast<int32_t>(Tokens.size());
            Tokens.push_back(std::make_shared<int32_t>(Tag));
          }
          SetHandler(Target, Event, Tag);
          TargetTags[static_cast<size_t>(Event)] = Tag;
          break;
        }
        case 2: {
          // A pool context takes another's or the current copy's fields.
          const bool FromCurrent = InEvaluation && Pick(2) == 0;
          // May equal Index, in which case the context is assigned to itself and has to keep its
          // handlers.
          const int32_t From = Pick(PoolSize);
          TORVEvaluatorContext& Into = *Pool[static_cast<size_t>(Index)];
          Into.Assign(FromCurrent ? *Evaluator.GetContext() : *Pool[static_cast<size_t>(From)]);
          PoolTags[static_cast<size_t>(Index)] =
              FromCurrent ? StackTags.back() : PoolTags[static_cast<size_t>(From)];
          break;
        }
        case 3: {
          const bool FromCurrent = InEvaluation && Pick(2) == 0;
          // The new level expects the tags of its source, which is either the current copy or a
          // context of the pool.
          const TTags Tags = FromCurrent ? StackTags.back() : PoolTags[static_cast<size_t>(Index)];
          Saved.push_back(
              Evaluator.NewContext(FromCurrent ? *Evaluator.GetContext() : *Pool[static_cast<size_t>(Index)]));
          StackTags.push_back(Tags);
          break;
        }
        case 4:
          // With nothing nested the step does nothing. Otherwise the innermost copy ends and the
          // model drops the same level.
          if (InEvaluation) {
            Evaluator.RestoreContext(Saved.back());
            Saved.pop_back();
            StackTags.pop_back();
          }
          break;
        case 5:
          // A context freed while copies made from it may still run.
          Pool[static_cast<size_t>(Index)] = std::make_unique<TORVEvaluatorContext>();
          PoolTags[static_cast<size_t>(Index)] = TTags{};
          break;
        default:
          // The release is tried on pool contexts alone; when the current copy was picked, the
          // step passes without a change.
          if (!OnCurrent) {
            Target.ReleaseHeld();
            TargetTags = TTags{};
          }
          break;
      }
      Check(Step);
      // Failed expectations do not stop a test by themselves. Ending at the first bad step keeps
      // one mismatch from being reported again for each step that follows.
      if (::testing::Test::HasFailure()) return;
    }
    // The copies still nested are given back, innermost first, before the pool is cleared and the
    // owners are counted.
    while (!Saved.empty()) {
      Evaluator.RestoreContext(Saved.back());
      Saved.pop_back();
    }
    Pool.clear();
    // With the pool empty and no evaluation running, a second owner could be a context the
    // evaluator keeps for reuse that still holds a handler.
    for (size_t Tag = 1; Tag < Tokens.size(); ++Tag) EXPECT_EQ(Tokens[Tag].use_count(), 1) << "tag " << Tag;
  }
}

// Seeded random nestings, shallow and far deeper than the contexts kept for
// reuse, against a model of the stack: each new copy is a distinct object
// from every copy still in use and carries only its source's fields, a
// copy's own changes survive the nested calls made and ended under it,
// every restore makes the saved context current again, and the stack
// checks itself after each step.
TEST_F(LocalEvalTest, NestedContextsAtAnyDepthStayApartFromEachOther) {
  TFakeDatabase Databases[3];
  for (uint32_t Seed = 1; Seed <= 30; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    auto Pick = [&](uint32_t Count) { return static_cast<int32_t>(Random() % Count); };
    // One entry of the model stack: the context a push made current, the pointer needed to give it
    // back, and the field values it should show.
    struct TLevel {
      TORVEvaluatorContext* Copy;
      TORVEvaluatorContext* Saved;
      TORVLocalDatabaseManager* Database;
      TORVTableOperation Operation;
      bool Aborted;
    };
    std::vector<TLevel> Model;
    auto ExpectLevel = [&](const TLevel& Level) {
      EXPECT_EQ(Level.Copy->FDatabaseManager, Level.Database);
      EXPECT_EQ(Level.Copy->FOperationType, Level.Operation);
      EXPECT_EQ(Level.Copy->FAborted, Level.Aborted);
    };
    // Gives a limit from 2 to 15 levels, fixed for the whole seed.
    const int32_t MaxDepth = 2 + Pick(14);
    for (int32_t Step = 0; Step < 300; ++Step) {
      SCOPED_TRACE("step " + std::to_string(Step));
      // An empty stack has to grow and a full one has to shrink; in between it is an even chance.
      const bool Push = Model.empty() || (static_cast<int32_t>(Model.size()) < MaxDepth && Pick(2) == 0);
      if (Push) {
        // Lives just for this push, so the copy has to stay right after its source is gone.
        TORVEvaluatorContext Source;
        Source.SetDatabaseManager(&Databases[Pick(3)]);
        Source.FOperationType = static_cast<TORVTableOperation>(Pick(3));
        // The expected values are read from the source before the copy exists, so they do not
        // depend on what is being tested.
        TLevel Level{nullptr, nullptr, Source.FDatabaseManager, Source.FOperationType, false};
        Level.Saved = Evaluator.NewContext(Source);
        Level.Copy = Evaluator.GetContext();
        // What NewContext hands back must be the previous top of the stack, or null for the first
        // level.
        EXPECT_EQ(Level.Saved, Model.empty() ? nullptr : Model.back().Copy);
        ASSERT_NE(Level.Copy, &Source);
        // Compares addresses with every level still in use: a context handed out twice would let
        // an inner call overwrite an outer one.
        for (const TLevel& Outer : Model) ASSERT_NE(Level.Copy, Outer.Copy);
        ExpectLevel(Level);
        Model.push_back(Level);
      } else {
        const TLevel Left = Model.back();
        Model.pop_back();
        // Checked before the restore, since a context given back may be filled again for another
        // call.
        ExpectLevel(Left);
        Evaluator.RestoreContext(Left.Saved);
        EXPECT_EQ(Evaluator.GetContext(), Left.Saved);
      }
      if (!Model.empty() && Pick(3) == 0) {
        // The flag is flipped in the model and in the real copy together, so later checks can tell
        // whether nested calls disturbed it.
        Model.back().Aborted = !Model.back().Aborted;
        Model.back().Copy->FAborted = Model.back().Aborted;
      }
      EXPECT_NO_THROW(Evaluator.CheckInvariants());
    }
    // Covers every remaining level, including the deep ones that were not at the top during the
    // last steps.
    for (const TLevel& Level : Model) ExpectLevel(Level);
    while (!Model.empty()) {
      Evaluator.RestoreContext(Model.back().Saved);
      Model.pop_back();
    }
    EXPECT_EQ(Evaluator.GetContext(), nullptr);
    EXPECT_NO_THROW(Evaluator.CheckInvariants());
  }
}

// A reset closes the database in current use when it is not the context's own, and goes back to
// the own one. The switch must survive a close that raises, while the error still reaches the
// caller.
TEST_F(LocalEvalTest, ResettingTheDatabaseSwitchesBackEvenWhenClosingRaises) {
  TFakeDatabase Own;
  TFakeDatabase Used;
  TORVEvaluatorContext Context;
  Context.SetDatabaseManager(&Own);
  Context.SetCurrentDatabaseManager(&Used);
  Used.RaiseOnClose = true;
  EXPECT_THROW(Context.ResetDatabaseManager(), EORVException);
  EXPECT_EQ(Context.FCurrentDatabaseManager, &Own);
  // The failed close counts as an attempt and is not repeated by the reset.
  EXPECT_EQ(Used.Closes, 1);
  // The context's own database is never closed by a reset.
  Context.ResetDatabaseManager();
  // After the first reset the current database is Own again, so the second one finds nothing to
  // close.
  EXPECT_EQ(Own.Closes, 0);
}

// Builds F() AND EXISTS(query) and evaluates both operands a thousand times. The preparation
// counters must stay at one each, which shows that evaluating does not prepare again.
TEST_F(LocalEvalTest, SubQueriesAndRoutineCallsArePreparedOnceAtInitialize) {
  TORVExprToken* Call = Node(ttFUNCREF, toUDF, dtInteger);
  Call->FName = u"F";
  TORVExprToken* Exists = Node(ttFUNCREF, toEXISTS, dtBoolean);
  TORVExprToken* Query = Node(ttQUERY);
  Exists->AddArgument(Query);
  TORVExprToken* Root = Node(ttBINARY, toAND, dtBoolean);
  Root->SetLeftToken(Call);
  Root->SetRightToken(Exists);
  Evaluator.Initialize(Root);
  for (int32_t I = 0; I < 1000; ++I) {
    Evaluator.Evaluate(Call);
    Evaluator.Evaluate(Exists);
  }
  EXPECT_EQ(Evaluator.RoutinePrepares, 1);
  EXPECT_EQ(Evaluator.QueryPrepares, 1);
  EXPECT_EQ(dynamic_cast<test::TFakeRoutineValue&>(*Call->FValue).PreparedName, u"F");

  // A derived table's query is left to its table reference's cursor.
  TORVExprToken* Table = Node(ttTABLEREF);
  TORVExprToken* Derived = Node(ttQUERY);
  Table->AddArgument(Derived);
  Evaluator.Initialize(Table);
  // Still the one preparation from the first tree, although the table's argument is a query as
  // well.
  EXPECT_EQ(Evaluator.QueryPrepares, 1);
  Evaluator.Reset(Root);
}

// A filter skips its context and Initialize where InitializesAny says the
// walk would act on no node: the answer must be exactly whether Initialize
// makes a value or prepares anything, for trees of every shape a condition
// takes, wider and deeper than the walk's in-place list.
TEST_F(LocalEvalTest, InitializesAnyAnswersWhetherInitializeActsOnTheTree) {
  auto Binary = [&](TORVTokenOperator Operator, TORVExprToken* Left, TORVExprToken* Right) {
    TORVExprToken* Token = Node(ttBINARY, Operator, dtBoolean);
    Token->SetLeftToken(Left);
    Token->SetRightToken(Right);
    return Token;
  };
  auto Column = [&] { return Node(ttCOLUMNREF, toNONE, dtInteger); };
  auto Udf = [&] {
    TORVExprToken* Call = Node(ttFUNCREF, toUDF, dtInteger);
    Call->FName = u"F";
    return Call;
  };
  // The first argument is the column being tested, and the listed items follow it.
  auto InList = [&](std::vector<TORVExprToken*> Items) {
    TORVExprToken* In = Node(ttEXTBINARY, toIN, dtBoolean);
    In->AddArgument(Column());
    for (TORVExprToken* Item : Items) In->AddArgument(Item);
    return In;
  };
  // Count comparisons ANDed to the left, Last as the deepest right operand.
  auto Chain = [&](int32_t Count, TORVExprToken* Last) {
    // The loop wraps the tree from outside, so the first comparison ends up lowest. Chain(2, X)
    // gives ((column = X) AND (column = 0)) AND (column = 1), and a count of 40 puts X below forty
    // ANDs.
    TORVExprToken* Tree = Binary(toEQ, Column(), Last);
    for (int32_t I = 0; I < Count; ++I) Tree = Binary(toAND, Tree, Binary(toEQ, Column(), IntConst(I)));
    return Tree;
  };
  auto Derived = [&] {
    TORVExprToken* Table = Node(ttTABLEREF);
    Table->AddArgument(Node(ttQUERY));
    return Table;
  };
  auto Exists = [&] {
    TORVExprToken* Token = Node(ttFUNCREF, toEXISTS, dtBoolean);
    Token->AddArgument(Node(ttQUERY));
    return Token;
  };
  std::vector<TORVExprToken*> Wide;
  for (int32_t I = 0; I < 40; ++I) Wide.push_back(IntConst(I));
  // This copies pointers, so both IN lists hold the same forty constant nodes, and the second one
  // has the routine call as its 41st item.
  std::vector<TORVExprToken*> WideWithCall = Wide;
  WideWithCall.push_back(Udf());
  // Acts is the expected answer of InitializesAny, and also whether Initialize is then seen to do
  // something.
  struct TCase {
    const char* Name;
    TORVExprToken* Root;
    bool Acts;
  };
  const TCase Cases[] = {
      {"column = column", Binary(toEQ, Column(), Column()), false},
      {"column = constant", Binary(toEQ, Column(), IntConst(7)), false},
      {"forty ANDed comparisons", Chain(40, IntConst(1)), false},
      {"IN of forty constants", InList(Wide), false},
      {"a derived table's query", Derived(), false},
      {"column = routine call", Binary(toEQ, Column(), Udf()), true},
      {"column = parameter", Binary(toEQ, Column(), Ref(ttDYNPARAMREF, Node(ttDYNPARAM, toINPUT, dtInteger))),
       true},
      {"EXISTS of a sub-query", Exists(), true},
      {"a routine call under forty ANDs", Chain(40, Udf()), true},
      {"a routine call after forty IN items", InList(WideWithCall), true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Asked while the tree is untouched, since the answer is a prediction of what Initialize will
    // do.
    EXPECT_EQ(Evaluator.InitializesAny(Case.Root), Case.Acts);
    // The counters run on through all the cases, so the comparison needs their sum from just
    // before this one.
    const int32_t Prepares = Evaluator.RoutinePrepares + Evaluator.QueryPrepares;
    Evaluator.Initialize(Case.Root);
    bool Valued = false;
    std::vector<TORVExprToken*> Pending{Case.Root};
    // Visits the whole tree with a list instead of recursion. Missing operands are pushed as null
    // and skipped when taken off.
    while (!Pending.empty()) {
      TORVExprToken* Token = Pending.back();
      Pending.pop_back();
      if (Token == nullptr) continue;
      Valued = Valued || Token->FValue != nullptr;
      Pending.push_back(Token->GetLeftToken());
      Pending.push_back(Token->GetRightToken());
      for (int32_t I = 0; I < Token->GetNumArguments(); ++I) Pending.push_back(Token->GetArgument(I));
    }
    // Either sign of work is enough: a node that got a value, or a preparation counter that moved.
    // The outcome must agree with the prediction in both directions.
    EXPECT_EQ(Valued || Evaluator.RoutinePrepares + Evaluator.QueryPrepares != Prepares, Case.Acts);
    Evaluator.Reset(Case.Root);
  }
  // An absent condition has no node to act on.
  EXPECT_FALSE(Evaluator.InitializesAny(nullptr));
}

// Each row pairs a node with a test of the class its value must have. The casts also accept
// derived classes, so a row fixes the kind of value and not its exact type.
TEST_F(LocalEvalTest, TheValueFactoryBindsEachNodeTypeToItsClass) {
  TORVExprToken* Variable = Declare(ttVARIABLE, u"v", dtInteger);
  TORVExprToken* Param = Node(ttPARAM, toOUTPUT, dtInteger);
  TORVExprToken* Union = Node(ttQUERY);
  // The slot is an index, so the argument list needs one entry more than its number. A UNION
  // clause in that slot is what turns a plain query value into a query manager.
  Union->SetNumArguments(QueryMergeWordSlot + 1);
  Union->SetArgument(QueryMergeWordSlot, Node(ttCLAUSE, toUNION));
  struct TCase {
    TORVExprToken* Token;
    bool (*Is)(TORVValue*);
  };
  const TCase Cases[] = {
      {Variable, [](TORVValue* V) { return dynamic_cast<TORVVariableValue*>(V) != nullptr; }},
      {Ref(ttVARIABLEREF, Variable),
       [](TORVValue* V) { return dynamic_cast<TORVVariableReferenceValue*>(V) != nullptr; }},
      {Param,
       [](TORVValue* V) {
         // The node's operator must carry over as well: toOUTPUT on the declaration has to become
         // the output parameter type.
         auto* P = dynamic_cast<TORVRoutineParamValue*>(V);
         return P != nullptr && P->GetParamType() == ptOutput;
       }},
      {Node(ttFUNCREF, toSUM, dtInteger),
       [](TORVValue* V) { return dynamic_cast<TORVAggregateFunctionReferenceValue*>(V) != nullptr; }},
      {Node(ttFUNCREF, toRUNSUM, dtInteger),
       [](TORVValue* V) { return dynamic_cast<TORVLocalReferenceValue*>(V) == nullptr; }},
      {Node(ttFUNCREF, toABS, dtInteger),
       [](TORVValue* V) { return dynamic_cast<TORVContainedValue*>(V) != nullptr; }},
      {Node(ttQUERY), [](TORVValue* V) { return dynamic_cast<TORVQueryValue*>(V) != nullptr; }},
      {Union, [](TORVValue* V) { return dynamic_cast<TORVQueryManagerValue*>(V) != nullptr; }},
      {Node(ttROWVARIABLE), [](TORVValue* V) { return dynamic_cast<TORVRowVariableValue*>(V) != nullptr; }},
      {Node(ttDYNPARAM, toINPUT),
       [](TORVValue* V) { return dynamic_cast<TORVDynamicParamValue*>(V) != nullptr; }},
  };
  for (const TCase& Case : Cases) {
    Evaluator.GetValue(Case.Token);
    EXPECT_TRUE(Case.Is(Case.Token->FValue.get())) << int(Case.Token->FTokenType);
  }
  // Until query execution provides its values, binding them is refused.
  TORVLocalExprEvaluator Plain(CharacterSetUnicode);
  // This evaluator lacks the values that the fixture's one provides for such nodes, as with
  // ttQUERY above, which got a query value there.
  for (TORVTokenType Type : {ttTABLEREF, ttQUERY, ttSTATEMENT, ttPROCREF}) {
    TORVExprToken* Token = Node(Type);
    EXPECT_EQ(ErrorOf([&] { Plain.GetValue(Token); }).substr(0, 4), "900 ") << int(Type);
    // A refused node must be left without a value.
    EXPECT_EQ(Token->FValue, nullptr);
  }
}

// Adds a parameter list to the fixture. Arguments and parameters are matched by position, so tests
// add the parameters in the order of the call's arguments.
class Parameters : public LocalEvalTest {
 protected:
  TORVParamValue* AddParam(TORVParamType Type, int32_t DataType) {
    TORVParamValue* Param = Params.CreateNew();
    Param->SetParamType(Type);
    Param->SetDataType(DataType);
    return Param;
  }
  // Builds the call and evaluates its arguments at once, so their values exist before a test
  // assigns them to or from Params.
  TORVExprToken* Call(std::vector<TORVExprToken*> Arguments) {
    TORVExprToken* Token = Node(ttPROCREF);
    for (TORVExprToken* Argument : Arguments) Token->AddArgument(Argument);
    Evaluator.EvaluateParams(Token);
    return Token;
  }

  TORVParamValues Params{CharacterSetUnicode};
};

// One argument meets three parameters. The first takes its 1, and the old 5 and 6 must go, for the
// output parameter too, so that no value of an earlier call stays behind.
TEST_F(Parameters, ParametersBeyondTheArgumentsBecomeNull) {
  TORVParamValue* First = AddParam(ptInput, dtInteger);
  TORVParamValue* Second = AddParam(ptInput, dtInteger);
  TORVParamValue* Third = AddParam(ptOutput, dtInteger);
  Second->SetAsInteger(5);
  Third->SetAsInteger(6);
  Evaluator.AssignInputParams(Call({IntConst(1)}), Params);
  EXPECT_EQ(First->GetAsInteger(), 1);
  EXPECT_TRUE(Second->GetNull());
  EXPECT_TRUE(Third->GetNull());
}

// Types fill in from both sides: the untyped input parameter takes the character type of its
// argument, and the untyped variable takes that of its output parameter on the way back.
TEST_F(Parameters, UntypedParametersAndArgumentsTakeTheOtherSidesType) {
  TORVParamValue* In = AddParam(ptInput, dtUnknown);
  TORVParamValue* Out = AddParam(ptOutput, dtCharacter);
  TORVParamValue* Result = AddParam(ptResult, dtInteger);
  TORVExprToken* Text = Node(ttCONST, toNONE, dtCharacter, stVarChar, 5);
  Text->FTokenConstant = u"hello";
  TORVExprToken* OutTarget = Node(ttVARIABLE);  // untyped
  TORVExprToken* ResultTarget = Node(ttVARIABLE, toNONE, dtInteger);
  TORVExprToken* Token = Call({Text, OutTarget, ResultTarget});
  // An output parameter is left alone on the way in.
  Out->SetAsString(u"kept");
  Evaluator.AssignInputParams(Token, Params);
  EXPECT_EQ(In->GetDataType(), dtCharacter);
  EXPECT_EQ(In->GetAsString(), u"hello");
  EXPECT_EQ(Out->GetAsString(), u"kept");

  Out->SetAsString(u"out");
  Result->SetAsInteger(12);
  // Changed after the call's input was assigned, so that a wrong write-back would turn the
  // argument from "hello" into "later".
  In->SetAsString(u"later");
  Evaluator.AssignOutputParams(Token, Params);
  EXPECT_EQ(OutTarget->FValue->GetDataType(), dtCharacter);
  EXPECT_EQ(OutTarget->FValue->GetAsString(), u"out");
  EXPECT_EQ(ResultTarget->FValue->GetAsInteger(), 12);
  // An input argument is never written back.
  EXPECT_EQ(Text->FValue->GetAsString(), u"hello");
}

// The value goes 1, push, 2, push, 3, and the two pops bring back 2 and then 1. One reference made
// at the start is used throughout, so it has to look up the declaration's value on each access
// instead of holding on to the first.
TEST_F(LocalEvalTest, PushAndPopSwapADeclarationsValueUnderItsReferences) {
  TORVExprToken* V = Declare(ttVARIABLE, u"v", dtInteger);
  TORVExprToken* R = Ref(ttVARIABLEREF, V);
  Evaluator.GetValue(R);
  R->FValue->SetAsInteger(1);
  Evaluator.PushValue(V);
  // The push puts the old value aside and leaves the declaration without one.
  EXPECT_EQ(V->FValue, nullptr);
  // The reference made before the push reads the inner declaration.
  EXPECT_EQ(Text(R), "NULL");
  // Written through the old reference, yet it lands in the inner value; the 1 put aside must not
  // change.
  R->FValue->SetAsInteger(2);
  Evaluator.PushValue(V);
  R->FValue->SetAsInteger(3);
  EXPECT_EQ(Text(R), "3");
  EXPECT_EQ(Evaluator.GetValueStackCount(), 2);
  Evaluator.PopValue(V);
  EXPECT_EQ(Text(R), "2");
  Evaluator.PopValue(V);
  EXPECT_EQ(Text(R), "1");
  EXPECT_EQ(Evaluator.GetValueStackCount(), 0);
  // An empty stack leaves the value alone.
  Evaluator.PopValue(V);
  EXPECT_EQ(Text(R), "1");

  // A node that had no value gets none back.
  TORVExprToken* W = Declare(ttVARIABLE, u"w", dtInteger);
  Evaluator.PushValue(W);
  // Creates a value after the push, which the pop then has to discard in favour of the missing one
  // it had recorded.
  Evaluator.GetValue(W);
  Evaluator.PopValue(W);
  EXPECT_EQ(W->FValue, nullptr);
}

// (0 = 1) AND (0 = :p) with bitmaps cached on each condition and the AND.
class Bitmaps : public LocalEvalTest {
 protected:
  Bitmaps() {
    Param = Node(ttDYNPARAM, toINPUT, dtInteger);
    ParamRef = Ref(ttDYNPARAMREF, Param);
    WithParam = Node(ttBINARY, toEQ, dtBoolean);
    WithParam->SetLeftToken(IntConst(0));
    WithParam->SetRightToken(ParamRef);
    Constant = Node(ttBINARY, toEQ, dtBoolean);
    Constant->SetLeftToken(IntConst(0));
    Constant->SetRightToken(IntConst(1));
    Root = Node(ttBINARY, toAND, dtBoolean);
    // A changed left operand would force the right one's bitmaps out too:
    // the parameter's condition comes second.
    Root->SetLeftToken(Constant);
    Root->SetRightToken(WithParam);
    // Must come before SetParam, which writes through the value of the parameter reference.
    Evaluator.Initialize(Root);
  }
  void SetParam(int32_t Value) { ParamRef->FValue->SetAsInteger(Value); }
  void CacheBitmaps() {
    for (TORVExprToken* Token : {Root, WithParam, Constant}) Token->CheckBitmap();
  }
  // The order is the AND, the condition with the parameter, and the constant condition; the
  // expected lists below follow it.
  std::vector<bool> Cached() {
    return {Root->FBitmap != nullptr, WithParam->FBitmap != nullptr, Constant->FBitmap != nullptr};
  }

  TORVExprToken* Param;
  TORVExprToken* ParamRef;
  TORVExprToken* WithParam;
  TORVExprToken* Constant;
  TORVExprToken* Root;
};

// The first update meets the value 5, and the bitmaps are cached after it, so the later updates
// compare 5 with 5. Setting 5 again must count as no change, as the value matters and not the act
// of setting it.
TEST_F(Bitmaps, TheSameParameterValueKeepsTheCachedBitmaps) {
  SetParam(5);
  Evaluator.UpdateBitmapValues(Root, false);
  CacheBitmaps();
  Evaluator.UpdateBitmapValues(Root, false);
  EXPECT_EQ(Cached(), (std::vector<bool>{true, true, true}));
  SetParam(5);
  Evaluator.UpdateBitmapValues(Root, false);
  EXPECT_EQ(Cached(), (std::vector<bool>{true, true, true}));
}

TEST_F(Bitmaps, ANewValueFreesTheConditionsBitmapAndEveryEnclosingOne) {
  SetParam(5);
  Evaluator.UpdateBitmapValues(Root, false);
  CacheBitmaps();
  SetParam(6);
  Evaluator.UpdateBitmapValues(Root, false);
  // Going from 5 to 6 costs the parameter's condition its bitmap, and the AND above it too, which
  // was built on it. The constant condition does not depend on the parameter and keeps its own.
  EXPECT_EQ(Cached(), (std::vector<bool>{false, false, true}));
  // A NULL is a change, and NULL again is none.
  CacheBitmaps();
  ParamRef->FValue->SetAsNull(true);
  Evaluator.UpdateBitmapValues(Root, false);
  EXPECT_EQ(Cached(), (std::vector<bool>{false, false, true}));
  CacheBitmaps();
  Evaluator.UpdateBitmapValues(Root, false);
  EXPECT_EQ(Cached(), (std::vector<bool>{true, true, true}));
  // Force frees every bitmap.
  Evaluator.UpdateBitmapValues(Root, true);
  // Even the constant condition loses its bitmap here, although no value changed.
  EXPECT_EQ(Cached(), (std::vector<bool>{false, false, false}));
}

// Every statement the evaluator has no routine for is refused with the
// statement error naming it; nothing is called.
TEST_F(LocalEvalTest, EmptyDispatchEntriesRaiseTheStatementError) {
  for (TORVTokenOperator Operator :
       {toDECLARE, toRETURN}) {
    TORVExprToken* Token = Node(ttCONTROL, Operator);
    const std::string Error = ErrorOf([&] { Evaluator.DispatchControl(Token); });
    EXPECT_EQ(Error.substr(0, 4), "900 ") << Operator;
    EXPECT_NE(Error.find("statement cannot be run"), std::string::npos) << Error;
  }
  // Kind is stored as the token's ID, which the DDL verbs report as the object kind; the other
  // rows leave it at 0.
  struct TCase {
    TORVTokenType Type;
    TORVTokenOperator Operator;
    int32_t Kind;
    const char* Detail;
  };
  // Operators without a name in the message appear as their number, as with 1 for toADD. ALTER is
  // named on a statement node but appears as 209 on a control node. The object kinds include
  // values outside the valid range, such as 200, 0 and -1, which must be refused in the same way.
  const TCase Cases[] = {
      {ttCONTROL, toDECLARE, 0, "(The DECLARE statement cannot be run)"},
      {ttCONTROL, toRETURN, 0, "(The RETURN statement cannot be run)"},
      {ttSTATEMENT, toDELETE, 0, "(The DELETE statement cannot be run)"},
      {ttSTATEMENT, toGRANT, 0, "(The GRANT statement cannot be run)"},
      {ttSTATEMENT, toINSERT, 0, "(The INSERT statement cannot be run)"},
      {ttSTATEMENT, toREVOKE, 0, "(The REVOKE statement cannot be run)"},
      {ttSTATEMENT, toSELECT, 0, "(The SELECT statement cannot be run)"},
      {ttSTATEMENT, toUPDATE, 0, "(The UPDATE statement cannot be run)"},
      {ttDYNSTATEMENT, toSELECT, 0, "(The SELECT statement cannot be run)"},
      {ttDYNSTATEMENT, toGRANT, 0, "(The GRANT statement cannot be run)"},
      {ttSTATEMENT, toADD, 0, "(The 1 statement cannot be run)"},
      {ttCONTROL, toALTER, 0, "(The 209 statement cannot be run)"},
      {ttSTATEMENT, toCREATE, 2, "(The CREATE statement cannot be run for the object kind 2)"},
      {ttSTATEMENT, toCREATE, 200, "(The CREATE statement cannot be run for the object kind 200)"},
      {ttSTATEMENT, toDROP, 0, "(The DROP statement cannot be run for the object kind 0)"},
      {ttSTATEMENT, toDROP, -1, "(The DROP statement cannot be run for the object kind -1)"},
      {ttSTATEMENT, toALTER, 18, "(The ALTER statement cannot be run for the object kind 18)"},
      {ttSTATEMENT, toSETDYN, 26, "(The SET statement cannot be run for the object kind 26)"},
  };
  for (const TCase& Case : Cases) {
    TORVExprToken* Token = Node(Case.Type, Case.Operator);
    Token->FTokenID = Case.Kind;
    // The position has to show up in the message, and two different numbers reveal a swap of line
    // and column.
    Token->FLine = 3;
    Token->FCol = 7;
    const std::string Error = ErrorOf([&] {
      if (Case.Type == ttCONTROL) {
        Evaluator.DispatchControl(Token);
      } else {
        Evaluator.DispatchStatement(Token);
      }
    });
    EXPECT_EQ(Error, std::string("900 An error occurred with the statement at line 3 and column 7 ") + Case.Detail);
  }
  // Every kind a DDL verb has no routine for.
  const std::vector<int32_t> CreateKinds = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  // These lists hold the kinds that do have a routine and are therefore skipped below. This one is
  // the CREATE list without 12, and kind 2 is in neither.
  const std::vector<int32_t> DropKinds = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17};
  const std::vector<int32_t> EnableKinds = {5, 13, 19, 20, 25};
  const std::vector<int32_t> ResetKinds = {5, 18};
  const std::vector<int32_t> SetKinds = {7, 21, 22, 23, 24};
  // Verbs in a pair share one list: ALTER uses that of CREATE, RENAME that of DROP, and DISABLE
  // that of ENABLE.
  const std::pair<TORVTokenOperator, const std::vector<int32_t>*> Verbs[] = {
      {toCREATE, &CreateKinds}, {toALTER, &CreateKinds},  {toDROP, &DropKinds}, {toRENAME, &DropKinds},
      {toENABLE, &EnableKinds}, {toDISABLE, &EnableKinds}, {toRESET, &ResetKinds}, {toSETDYN, &SetKinds}};
  for (const auto& [Verb, Routines] : Verbs) {
    for (int32_t Kind = 1; Kind <= TORVLocalExprEvaluator::ObjectKindCount; ++Kind) {
      // A kind with a routine would be run instead of refused. For RESET, 5 and 18 are passed
      // over, while 6 must raise the error naming kind 6.
      if (Routines != nullptr && std::find(Routines->begin(), Routines->end(), Kind) != Routines->end()) continue;
      TORVExprToken* Token = Node(ttSTATEMENT, Verb);
      Token->FTokenID = Kind;
      const std::string Error = ErrorOf([&] { Evaluator.DispatchStatement(Token); });
      // The closing bracket is part of the search text, so that kind 1 is not found in a message
      // about kind 12.
      EXPECT_NE(Error.find("for the object kind " + std::to_string(Kind) + ")"), std::string::npos) << Error;
    }
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A column without a source token belongs to the context's current table. One with a source token
// is looked up by that token's name in the catalog of the database, and a failed lookup raises
// instead of falling back to the current table.
TEST_F(LocalEvalTest, AColumnsTableIsTheCurrentTableOrTheOneItsSourceNames) {
  // Declared before the catalog built on it, and so destroyed after it.
  auto Config = test::NewRoot();
  TORVCatalog Catalog(Config.get());
  TORVBaseTable* T = test::NewTableT(Catalog);
  TFakeDatabase Database;
  Database.FCatalog = &Catalog;
  TORVEvaluatorContext Context;
  Context.SetDatabaseManager(&Database);
  Context.FCurrentTable = test::NewTable(Catalog, u"current");
  // The scope copies the context, so the database and the current table have to be set before this
  // point.
  TORVContextScope Scope(Evaluator, Context);

  TORVExprToken* Unbound = Node(ttCOLUMNREF);
  EXPECT_EQ(Evaluator.GetTableRef(Unbound), Context.FCurrentTable);

  TORVExprToken* Table = Node(ttTABLEREF);
  Table->FName = u"T";
  TORVExprToken* Column = Node(ttCOLUMNREF);
  Column->FSourceToken = Table;
  EXPECT_EQ(Evaluator.GetTableRef(Column), static_cast<TORVVirtualTable*>(T));
  Table->FName = u"missing";
  EXPECT_EQ(ErrorOf([&] { Evaluator.GetTableRef(Column); }).substr(0, 4), "401 ");
  Table->FName = u"T";
  Table->FSourceName = u"NoSuchSchema";
  // The table name is right again, so this error comes from the unknown schema alone.
  EXPECT_EQ(ErrorOf([&] { Evaluator.GetTableRef(Column); }).substr(0, 4), "401 ");
}

// Distinct values are collected per result row number, next to an accumulator held in the result
// row itself. The accumulator being NULL is the sign that a row number has started a new group.
TEST_F(LocalEvalTest, AnAggregateKeepsOneValueSetPerResultRowAndEmptiesItForANewGroup) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  // This column takes item 0 of the row, which moves the select columns up by one.
  AddTestColumn(Columns, u"__Row", dtInteger);
  AddTestColumn(Columns, u"Total", dtInteger);
  TTestRow Result(CharacterSetUnicode, Columns);
  Result.Values->CreateValueObjects();
  TORVExprToken* Select = Node(ttSELECTCOLUMN, toNONE, dtInteger);
  // Position 0 among the select columns therefore means item 1 of the result row, which the check
  // on the accumulator confirms.
  Select->FPosition = 0;
  TORVExprToken* Count = Node(ttFUNCREF, toCOUNT, dtInteger);
  Select->AddArgument(Count);
  TORVEvaluatorContext Context;
  Context.FResultRowValues = Result.Values.get();
  TORVContextScope Scope(Evaluator, Context);
  Evaluator.GetValue(Count);
  auto& Aggregate = dynamic_cast<TORVAggregateFunctionReferenceValue&>(*Count->FValue);

  TORVContainedValue Value(CharacterSetUnicode);
  Value.SetDataType(dtInteger);
  // The accumulator is the result row's item after the select column.
  Count->FValue->SetAsInteger(1);
  EXPECT_EQ(Result.Values->GetItems(1)->GetAsInteger(), 1);
  // Of 4, 2 and 4 the repeated value is dropped and the rest come back in order, so row 1 reads
  // "2;4". The 9 added for row 2 goes to a set of its own.
  for (int32_t Item : {4, 2, 4}) {
    Value.SetAsInteger(Item);
    Aggregate.AddValue(1, Value, true);
  }
  Value.SetAsInteger(9);
  Aggregate.AddValue(2, Value, true);
  EXPECT_EQ(Aggregate.GetValuesAsString(1, u";"), u"2;4");
  EXPECT_EQ(Aggregate.GetValuesAsString(2, u";"), u"9");
  // A NULL accumulator is a new group on a reused row number.
  Count->FValue->SetAsNull(true);
  Value.SetAsInteger(5);
  // True reports that the value was new to the set. The old values of row 1 are emptied first, so
  // the result is "5" and not "2;4;5".
  EXPECT_TRUE(Aggregate.AddValue(1, Value, true));
  EXPECT_EQ(Aggregate.GetValuesAsString(1, u";"), u"5");
}

}  // namespace
}  // namespace orv
