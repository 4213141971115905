/*
 * Counts nested operations and decides by depth whether a call reports progress or only checks for
 * an abort. StartAt and Finish move the depth, and CheckInterval limits each channel by its own
 * time mark. AfterConstruction must run before the first start, which uses FProgressInfo.
 */
#include "core/orvprogress.h"

#include "core/orvenv.h"

namespace orv {

void TORVProgress::AfterConstruction() { FProgressInfo = CreateProgressInfo(); }

std::unique_ptr<TORVProgressInfo> TORVProgress::CreateProgressInfo() { return std::make_unique<TORVProgressInfo>(); }

uint32_t TORVProgress::GetTickCount() const { return Environment().GetTickCount(); }

// A nested start reads no clock.
void TORVProgress::Start() { StartAt(FUseCount == 0 ? GetTickCount() : 0); }

void TORVProgress::StartAt(uint32_t Ticks) {
  ++FUseCount;
  if (FUseCount > 1) {
    DoAbortCheck();
    return;
  }
  FStartTicks = Ticks;
  FStartIntervalTicks = Ticks;
  FAbortStartIntervalTicks = Ticks;
  FEndTicks = 0;
  FFinished = false;
  FProgressInfo->Start();
  DoProgress();
}

bool TORVProgress::CheckInterval() {
  const uint32_t Now = GetTickCount();
  if (FUseCount == 1) {
    FEndIntervalTicks = Now;
    // With an interval of 1000, an elapsed time of 999 returns true without a report, and 1000
    // reports.
    if (TORVEnvironment::CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < FInterval) return true;
    FStartIntervalTicks = Now;
    return DoProgress();
  }
  FAbortEndIntervalTicks = Now;
  if (TORVEnvironment::CalcElapsedTime(FAbortStartIntervalTicks, FAbortEndIntervalTicks) < FInterval) return true;
  FAbortStartIntervalTicks = Now;
  return DoAbortCheck();
}

// The interval marks stay as they are, so a CheckInterval right after may report again.
bool TORVProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : DoAbortCheck(); }

void TORVProgress::Finish() {
  const bool Lent = FFinishTicksLent;
  // Dropped before the early return, so that an old reading cannot serve a later Finish.
  FFinishTicksLent = false;
  if (FUseCount == 0) return;
  --FUseCount;
  if (FUseCount == 0) {
    FEndTicks = Lent ? FLentFinishTicks : GetTickCount();
    FFinished = true;
    FProgressInfo->Finish();
    // The depth is already 0 and the end time set, so the handler can read GetTotalTime for this
    // run.
    DoProgress();
  } else {
    DoAbortCheck();
  }
}

uint32_t TORVProgress::GetTotalTime() const {
  if (FUseCount > 0 || !FFinished) return 0;
  return TORVEnvironment::CalcElapsedTime(FStartTicks, FEndTicks);
}

void TORVProgress::Status(const TORVString& StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg);
}

void TORVProgress::Log(const TORVString& LogMsg) { DoLog(LogMsg); }

}  // namespace orv
