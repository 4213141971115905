#include "net/orvserverjobs.h"

#include <exception>
#include <memory>

#include "base/orvfunccode.h"
#include "catalog/orvconfig.h"
#include "catalog/orvjob.h"
#include "core/orvcommon.h"
#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "net/orvserverenginemgr.h"
#include "platform/orvplatformthread.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

// How long the monitor waits for a message between two passes.
constexpr uint32_t JobMonitorInterval = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// The session of one run

void TORVServerJobSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                                       const TORVString& SessionDescription) {
  OpenReported(SessionProcessName, SessionName, SessionDescription);
}

void TORVServerJobSessionManager::Close() { CloseReported(); }

// ---------------------------------------------------------------------------
// The threads

TORVServerJobMonitorThread::TORVServerJobMonitorThread(TORVServerEngineManager* Owner)
    : TORVThread(tpLower), FEngineManager(Owner) {}

void TORVServerJobMonitorThread::Execute() {
  // The first pass that checks is the one at start-up, in which jobs that
  // run at server start are due.
  bool IsStartup = true;
  while (!GetTerminated()) {
    if (FEngineManager->GetRunJobs()) {
      FEngineManager->CheckForJobsToRun(IsStartup);
      IsStartup = false;
    }
    FEngineManager->JobMonitorPassed();
    TORVThreadMessage Message;
    if (!GetMsg(Message, JobMonitorInterval) || Message.ID != JobFinishedMessage) continue;
    // The monitor outlives any failure: without it no job would run again.
    try {
      FEngineManager->JobThreadComplete(dynamic_cast<TORVServerJobThread*>(Message.Thread), Message.Data != 0);
    } catch (const std::exception& E) {
      FEngineManager->HandleServerException(E, fcExecuteJob);
    }
  }
}

TORVServerJobThread::TORVServerJobThread(TORVServerEngineManager* Owner, const TORVString& AJobName,
                                         const TORVString& AJobDescription, const TORVString& AJobUserName)
    : TORVThread(tpLower),
      FEngineManager(Owner),
      FJobName(AJobName),
      FJobDescription(AJobDescription),
      FJobUserName(AJobUserName) {
  // The job's statements run here, whatever the process's stack limit.
  SetStackSize(StatementThreadStackSize);
}

void TORVServerJobThread::Execute() {
  TORVThreadMessage Message;
  while (GetMsg(Message, ORVInfiniteWait)) {
    if (Message.ID != JobRunMessage || FRan) continue;
    const bool Success = FEngineManager->ExecuteJob(FJobName, FJobDescription, FJobUserName);
    FSucceeded = Success;
    FRan = true;
    // A monitor that has stopped takes no message: the engine's close
    // completes the run instead.
    if (Message.Thread != nullptr) Message.Thread->PostMsg({this, JobFinishedMessage, TORVString(), Success ? 1 : 0});
  }
}

// ---------------------------------------------------------------------------
// The engine's job members

TORVString TORVServerEngineManager::GetJobRunCategory() {
  std::lock_guard<TORVCriticalSection> Guard(FJobSettingsSection);
  return FJobRunCategory;
}

void TORVServerEngineManager::SetJobRunCategory(const TORVString& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FJobSettingsSection);
  FJobRunCategory = Value;
}

template <typename TWork>
bool TORVServerEngineManager::WithJobSession(TWork Work) {
  TORVServerSystemSessionManager* Session = FJobSessionManager;
  if (Session == nullptr) return false;
  Session->Lock(ORVInfiniteWait);
  const TORVScopeExit Unlock([Session] { Session->Unlock(); });
  Work(*Session);
  return true;
}

void TORVServerEngineManager::ApplyJobClock() {
  if (!FJobClock) return;
  TORVObjectReadScope Read(*FJobSessionManager->GetConfigManager());
  TORVJobs& Jobs = FJobSessionManager->GetConfig()->GetJobs();
  for (int32_t Index = 0; Index < Jobs.GetCount(); ++Index) Jobs.GetJob(Index)->SetClock(FJobClock);
}

void TORVServerEngineManager::StartJobMonitor() {
  FJobMonitorPasses = 0;
  FJobThreads = std::make_unique<TORVThreadList>();
  // Kept before it starts: its first pass already hands jobs to threads
  // that answer it through this field.
  FJobMonitorThread.reset(new TORVServerJobMonitorThread(this));
  FJobMonitorThread->AfterConstruction();
}

void TORVServerEngineManager::StopJobMonitor() noexcept {
  try {
    if (FJobMonitorThread != nullptr) {
      FJobMonitorThread->Stop();
      FJobMonitorThread->WaitFor();
    }
    if (FJobThreads != nullptr) {
      // Each job thread ends first, a running job at the end of its run; a
      // run whose message the stopped monitor will never take is completed
      // here, so that a job that succeeded during the close keeps its last
      // run and one that failed is released.
      FJobThreads->Lock();
      const TORVScopeExit Unlock([this] { FJobThreads->Unlock(); });
      for (int32_t Index = 0; Index < FJobThreads->GetCount(); ++Index) {
        auto* Thread = static_cast<TORVServerJobThread*>(FJobThreads->GetThread(Index));
        Thread->Terminate();
        Thread->WaitFor();
        if (Thread->GetRan()) JobFinished(Thread->GetJobName(), Thread->GetSucceeded());
      }
      FJobThreads->Clear();
    }
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  FJobMonitorThread.reset();
  FJobThreads.reset();
}

void TORVServerEngineManager::WakeJobMonitor() {
  if (FJobMonitorThread != nullptr) FJobMonitorThread->PostMsg({nullptr, 0, TORVString(), 0});
}

void TORVServerEngineManager::CheckForJobsToRun(bool IsStartup) {
  try {
    TORVStringsList JobNames;
    WithJobSession([&](TORVServerSystemSessionManager& Session) {
      // One read for the clock and the choice, so that the jobs chosen are
      // those that had the clock.
      TORVObjectReadScope Read(*Session.GetConfigManager());
      ApplyJobClock();
      Session.GetJobsToExecute(JobNames, GetJobRunCategory(), IsStartup);
    });
    for (int32_t Index = 0; Index < JobNames.GetCount(); ++Index) {
      const TORVString JobName = JobNames.GetStrings(Index);
      TORVString JobDescription;
      TORVString JobUserName;
      // A job that is gone, or held by another session or process, is not
      // run this time: it cannot be run as its own user, nor finished.
      if (!GetJobDetails(JobName, JobDescription, JobUserName)) continue;
      if (!JobStarted(JobName)) continue;
      TORVServerJobThread* Thread = nullptr;
      try {
        TORVThreadPtr<TORVServerJobThread> Made =
            StartThread<TORVServerJobThread>(this, JobName, JobDescription, JobUserName);
        FJobThreads->Add(Made.get());
        Thread = Made.release();
      } catch (const std::exception& E) {
        // No thread will finish it, so it is finished here as a failure.
        HandleServerException(E, fcExecuteJob);
        JobFinished(JobName, false);
        continue;
      }
      StartJobThread(Thread);
    }
  } catch (const std::exception& E) {
    HandleServerException(E, fcCheckForJobsToRun);
  }
}

bool TORVServerEngineManager::GetJobDetails(const TORVString& JobName, TORVString& JobDescription,
                                            TORVString& JobUserName) {
  try {
    WithJobSession([&](TORVServerSystemSessionManager& Session) {
      Session.GetJobDetails(JobName, JobDescription, JobUserName);
    });
    return true;
  } catch (const std::exception& E) {
    HandleServerException(E, fcExecuteJob);
    return false;
  }
}

bool TORVServerEngineManager::JobStarted(const TORVString& JobName) {
  try {
    WithJobSession([&](TORVServerSystemSessionManager& Session) { Session.StartJob(JobName); });
    return true;
  } catch (const std::exception& E) {
    HandleServerException(E, fcExecuteJob);
    return false;
  }
}

void TORVServerEngineManager::JobFinished(const TORVString& JobName, bool JobSuccess) {
  try {
    WithJobSession([&](TORVServerSystemSessionManager& Session) {
      ApplyJobClock();
      Session.StopJob(JobName, JobSuccess, FJobRunRetries);
    });
  } catch (const std::exception& E) {
    HandleServerException(E, fcExecuteJob);
  }
}

void TORVServerEngineManager::StartJobThread(TORVServerJobThread* Thread) {
  Thread->PostMsg({FJobMonitorThread.get(), JobRunMessage, TORVString(), 0});
}

void TORVServerEngineManager::JobThreadComplete(TORVServerJobThread* Thread, bool Success) {
  if (Thread == nullptr) return;
  JobFinished(Thread->GetJobName(), Success);
  FJobThreads->Remove(Thread);
}

bool TORVServerEngineManager::ExecuteJob(const TORVString& JobName, const TORVString& JobDescription,
                                         const TORVString& JobUserName) {
  TORVServerJobSessionManager* Session = nullptr;
  bool LoggedIn = false;
  bool Result = true;
  try {
    Session = CreateSessionManager<TORVServerJobSessionManager>(this, true, false);
    Session->Open(ServerProcessName(), JobName, JobDescription);
    Session->LoginJobUser(JobUserName);
    LoggedIn = true;
    Session->ExecuteJob(JobName);
    LoggedIn = false;
    Session->LogoutJobUser();
    Session->Close();
  } catch (const std::exception& E) {
    HandleServerException(E, fcExecuteJob);
    Result = false;
    auto Undo = [this](auto Step) {
      try {
        Step();
      } catch (const std::exception& Failure) {
        HandleServerException(Failure, fcExecuteJob);
      }
    };
    if (LoggedIn) Undo([Session] { Session->LogoutJobUser(); });
    if (Session != nullptr) Undo([Session] { Session->Close(); });
  }
  if (Session != nullptr) {
    Session->SetReleaseLockOnFree(true);
    FreeSessionManager(Session);
  }
  return Result;
}

void TORVServerEngineManager::EnableJob(const TORVString& JobName) {
  WithJobSession([&](TORVServerSystemSessionManager& Session) { Session.EnableJob(JobName); });
}

void TORVServerEngineManager::EnableJobs() {
  WithJobSession([](TORVServerSystemSessionManager& Session) { Session.EnableJobs(); });
}

void TORVServerEngineManager::DisableJob(const TORVString& JobName) {
  WithJobSession([&](TORVServerSystemSessionManager& Session) { Session.DisableJob(JobName); });
}

void TORVServerEngineManager::DisableJobs() {
  WithJobSession([](TORVServerSystemSessionManager& Session) { Session.DisableJobs(); });
}

bool TORVServerEngineManager::JobEnabled(const TORVString& JobName) {
  bool Result = false;
  WithJobSession([&](TORVServerSystemSessionManager& Session) { Result = Session.JobEnabled(JobName); });
  return Result;
}

int64_t TORVServerEngineManager::JobNextRun(const TORVString& JobName) {
  int64_t Result = 0;
  WithJobSession([&](TORVServerSystemSessionManager& Session) { Result = Session.JobNextRun(JobName); });
  return Result;
}

}  // namespace orv
