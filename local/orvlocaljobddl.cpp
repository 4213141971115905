// Jobs: their configuration DDL and the members through which a scheduling
// session chooses, starts, stops and runs them.
//
// StartJob takes the job's exclusive lock, which ALTER, DROP, RENAME and RESET
// JOB then meet; StopJob leaves the job idle and unlocked on every path.
// Enabled, in progress and the failure count live in the scheduling session's
// memory, and every configuration update of that session clears the failure
// counts. ExecuteJob runs the routine in a context of its own over the
// Configuration database, without the configuration's read lock.
#include <memory>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvjob.h"
#include "catalog/orvuser.h"
#include "core/orvcommon.h"
#include "core/orvstrings.h"
#include "local/orvevalcontext.h"
#include "local/orvlocalconfigddl.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlockmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

TORVJob* FindJob(TORVLocalSessionManager& Session, const TORVString& JobName, bool RaiseException) {
  return static_cast<TORVJob*>(Session.GetConfig()->GetJobs().FindByName(JobName, RaiseException));
}

// Internal work that runs as the System user may change system jobs.
void CheckSystemJob(TORVLocalSessionManager& Session, TORVJob* Job) {
  if (!Session.SystemUser(nullptr)) Job->CheckSystemObject();
}

// ENABLE and DISABLE of one job (Name) or all: in memory only, so no
// read-only check and no update. A failure stops the walk; the jobs before
// it keep their new state.
void SetJobsEnabled(TORVLocalSessionManager& Session, const TORVString* Name, bool Enable) {
  const TORVString Verb = Enable ? u"ENABLE" : u"DISABLE";
  const TORVString Text = Name != nullptr ? Verb + u" JOB " + *Name : Verb + u" JOBS";
  Session.CheckLoggedIn(Text);
  Session.CheckAdministrator(Text);
  TORVObjectReadScope Read(*Session.GetConfigManager());
  auto Set = [&](TORVJob* Job) {
    CheckSystemJob(Session, Job);
    Job->SetEnabled(Enable);
    Enable ? Session.EnableStatus(Job) : Session.DisableStatus(Job);
  };
  if (Name != nullptr) {
    Set(FindJob(Session, *Name, true));
    return;
  }
  TORVJobs& Jobs = Session.GetConfig()->GetJobs();
  for (int32_t Index = 0; Index < Jobs.GetCount(); ++Index) Set(Jobs.GetJob(Index));
}

// A started job that is no longer: idle, and its lock given back when this
// session holds it.
void ReleaseStartedJob(TORVLocalSessionManager& Session, TORVJob* Job) {
  Job->SetInProgress(false);
  Session.GetLockManager()->UnlockObject(Job, ltExclusive);
}

}  // namespace

const TORVConfigKind& JobKind() {
  static const TORVConfigKind Kind{
      u"JOB",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetJobs(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        TORVConfig& Config = *Session.GetConfig();
        std::unique_ptr<TORVJob> Made(static_cast<TORVJob*>(Config.GetJobs().GetNewObject()));
        Made->SetLockSlot(Config.GetNewJobLockSlot());
        return Made.release();
      },
      nullptr,
      scNever,
      true,
      scUnlessSystem,
      CheckNotReferenced,
      scUnlessSystem,
      false,
      false,
      dlUntilEnd,
      true,
      [](TORVLocalSessionManager&, TORVConfigObject* Object, const TORVString& NewName) {
        static_cast<TORVJob*>(Object)->GetDefinition().Rename(NewName);
      }};
  return Kind;
}

ORV_CONFIG_DDL_MEMBERS(Job, TORVJob, JobKind)

void TORVLocalSessionManager::ResetJob(const TORVString& JobName) {
  const TORVString Text = FormatString(u"RESET JOB %s", {JobName});
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckNotReadOnly(Text);
  FConfigManager->BeginUpdate();
  TORVJob* Job = nullptr;
  try {
    Job = FindJob(*this, JobName, true);
    CheckSystemJob(*this, Job);
    // A running job holds it: 300.
    FLockManager->LockObject(Job, ltExclusive, -1);
  } catch (...) {
    WhileUnwinding([this] { FConfigManager->CancelUpdate(); });
    throw;
  }
  try {
    Job->SetLastRun(0);
    FConfigManager->EndUpdate();
    ResetStatus(Job);
  } catch (...) {
    // Before the cancel, which may read the file back and free the job.
    WhileUnwinding([&] { FLockManager->UnlockObject(Job, ltExclusive); });
    WhileUnwinding([this] { FConfigManager->CancelUpdate(); });
    throw;
  }
  FLockManager->UnlockObject(Job, ltExclusive);
}

void TORVLocalSessionManager::EnableJob(const TORVString& JobName) { SetJobsEnabled(*this, &JobName, true); }

void TORVLocalSessionManager::EnableJobs() { SetJobsEnabled(*this, nullptr, true); }

void TORVLocalSessionManager::DisableJob(const TORVString& JobName) { SetJobsEnabled(*this, &JobName, false); }

void TORVLocalSessionManager::DisableJobs() { SetJobsEnabled(*this, nullptr, false); }

void TORVLocalSessionManager::ResetJobsTable() { ConfigTableChanged(u"Jobs"); }

bool TORVLocalSessionManager::JobEnabled(const TORVString& JobName) {
  TORVObjectReadScope Read(*FConfigManager);
  TORVJob* Job = FindJob(*this, JobName, false);
  return Job != nullptr && Job->GetEnabled();
}

int64_t TORVLocalSessionManager::JobNextRun(const TORVString& JobName) {
  TORVObjectReadScope Read(*FConfigManager);
  TORVJob* Job = FindJob(*this, JobName, false);
  return Job != nullptr && Job->GetEnabled() ? Job->GetNextRun() : 0;
}

void TORVLocalSessionManager::GetJobsToExecute(TORVStringsList& JobNames, const TORVString& JobCategory,
                                               bool IsStartup) {
  JobNames.Clear();
  TORVObjectReadScope Read(*FConfigManager);
  TORVJobs& Jobs = FConfig->GetJobs();
  for (int32_t Index = 0; Index < Jobs.GetCount(); ++Index) {
    TORVJob* Job = Jobs.GetJob(Index);
    if (!Job->GetEnabled() || Job->GetInProgress()) continue;
    if (!JobCategory.empty() && !SameString(Job->GetRunCategory(), JobCategory)) continue;
    if (Job->RequiresScheduling(IsStartup)) JobNames.Add(Job->GetName());
  }
}

void TORVLocalSessionManager::StartJob(const TORVString& JobName) {
  TORVObjectReadScope Read(*FConfigManager);
  TORVJob* Job = FindJob(*this, JobName, true);
  // Any lock another session holds on it (or one this session holds)
  // refuses the start at once with 300.
  FLockManager->LockObject(Job, ltExclusive, -1);
  Job->SetInProgress(true);
}

void TORVLocalSessionManager::StopJob(const TORVString& JobName, bool JobSuccess, int32_t JobRetries) {
  if (!JobSuccess) {
    TORVObjectReadScope Read(*FConfigManager);
    TORVJob* Job = FindJob(*this, JobName, true);
    Job->SetInProgress(false);
    Job->SetLastRunError(JobRetries);
    FLockManager->UnlockObject(Job, ltExclusive);
    return;
  }
  TORVJob* Job = nullptr;
  try {
    FConfigManager->BeginUpdate();
    Job = FindJob(*this, JobName, true);
    Job->SetInProgress(false);
    Job->SetLastRun(Job->GetNow());
    FLockManager->UnlockObject(Job, ltExclusive);
    // Ending the update resets every object's references, which clears
    // every job's failure count in this session.
    FConfigManager->EndUpdate();
  } catch (...) {
    // A job left locked here would never run again while this session
    // lives: whatever failed, it is idle and unlocked before the failure
    // passes on.
    if (Job != nullptr) WhileUnwinding([&] { ReleaseStartedJob(*this, Job); });
    WhileUnwinding([this] { FConfigManager->CancelUpdate(); });
    if (Job == nullptr) {
      WhileUnwinding([&] {
        if (TORVJob* Found = FindJob(*this, JobName, false)) ReleaseStartedJob(*this, Found);
      });
    }
    throw;
  }
}

void TORVLocalSessionManager::GetJobDetails(const TORVString& JobName, TORVString& JobDescription,
                                            TORVString& JobUserName) {
  TORVObjectReadScope Read(*FConfigManager);
  TORVJob* Job = FindJob(*this, JobName, true);
  JobDescription = Job->GetDescription();
  JobUserName = Job->GetRunUser()->GetName();
}

void TORVLocalSessionManager::ExecuteJob(const TORVString& JobName) {
  CheckLoggedIn(FormatString(u"EXECUTE JOB %s", {JobName}));
  // A context of the job's own over the Configuration database, whose
  // progress, status and log events reach the session as the job's.
  TORVEvaluatorContext Context;
  Context.SetDatabaseManager(GetConfigDatabaseManager());
  Context.SetOnProgress([this](int32_t PercentDone, bool& Continue) { DoJobProgress(PercentDone, Continue); });
  Context.SetOnStatusMessage([this](const TORVString& Msg, bool UserStatus) { DoJobStatusMessage(Msg, UserStatus); });
  Context.SetOnLogMessage([this](const TORVString& Msg) { DoJobLogMessage(Msg); });
  TORVJob* Job = nullptr;
  TORVExprToken* Routine = nullptr;
  {
    TORVObjectReadScope Read(*FConfigManager);
    Job = FindJob(*this, JobName, true);
    TORVJobRoutine& Definition = Job->GetDefinition();
    try {
      Job->Compile();
      Routine = Definition.FTokens;
      TORVContextScope Scope(*FEvaluator, Context);
      FEvaluator->Initialize(Routine);
    } catch (...) {
      WhileUnwinding([&] { Definition.Unlock(); });
      throw;
    }
    Definition.Unlock();
  }
  // The routine runs without the read lock, so that its statements may
  // change the configuration.
  LogEvent(LogCategoryInformation, fcExecuteJob, 0,
           FormatString(u"Job: %s Description: %s", {Job->GetName(), Job->GetDescription()}));
  TORVContextScope Scope(*FEvaluator, Context);
  try {
    FEvaluator->EvaluateRoutine(Routine);
  } catch (...) {
    WhileUnwinding([&] { FEvaluator->Reset(Routine); });
    throw;
  }
  FEvaluator->Reset(Routine);
}

}  // namespace orv
