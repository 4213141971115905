// Scheduled jobs of the server: the monitor thread that looks for due jobs,
// the thread that runs one job, and the session a job runs in.
//
// The road of one run: the monitor (on its own thread) asks the job system
// session for due jobs, marks each started there and hands it to a new job
// thread with message 100; the job thread runs the job on a session of its
// own logged in as the job's run user and answers message 200 with the
// outcome; the monitor marks the job finished (retry bookkeeping included)
// and frees the thread. The engine manager's job members
// (orvserverjobs.cpp) do the work; these classes are the threads.
//
// Scheduled jobs:
// - `orvserverjobs` holds the job monitor thread, the job thread and the
//   session of one run; the engine manager's job members live in
//   `orvserverjobs.cpp`. The job session (a system session) is the one that
//   schedules: whether a job is enabled, in progress and how often it failed
//   live in its memory, so ENABLE and DISABLE JOB reach it through the
//   engine's overrides. Every use of it takes its session lock without limit.
// - The road of one run: the monitor (priority lower) passes once a second
//   and at once after each finished run. With RunJobs on, a pass asks the
//   job session for due jobs of the run category, gets each one's details
//   and start mark (its exclusive lock in the configuration lock file) and
//   hands it to a new job thread with message 100. The job thread opens a
//   job session of its own (`meOpen`), makes the run user current holding
//   the user's shared lock (`meLogin`), runs the routine, logs out
//   (`meLogout`), closes (`meClose`) and answers message 200 with the
//   outcome; the monitor finishes the job (last run, or the failure count
//   that disables it past JobRunRetries) and frees the thread.
// - A job whose details or start mark cannot be had (gone, or started by
//   another session or process) is logged with function 94 and not run in
//   that pass; it is never run as another job's user.
// - Close: the monitor stops first, then each job thread ends (a running job
//   at the end of its run) and the runs that ended after the monitor stopped
//   are finished there, so that a run completed during the close keeps its
//   last run. The job session goes after them.
// - Test hooks: a clock the job session's jobs read (set before each pass
//   and each finish), a wake that makes the next pass come at once, and the
//   count of passes made.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/orvtype.h"
#include "core/orvthread.h"
#include "net/orvserversessionmgr.h"

namespace orv {

class TORVServerEngineManager;

// The IDs of the messages between the monitor and a job thread; Data of
// the finished message is the success flag.
constexpr int32_t JobRunMessage = 100;
constexpr int32_t JobFinishedMessage = 200;

// The session of one job run: the host hears it open and close.
class TORVServerJobSessionManager : public TORVServerSystemSessionManager {
 public:
  using TORVServerSystemSessionManager::TORVServerSystemSessionManager;

  // meOpen after the open.
  void Open(const TORVString& SessionProcessName, const TORVString& SessionName,
            const TORVString& SessionDescription) override;
  // meClose, also when the close raised.
  void Close() override;
};

// Checks for due jobs about once a second and at once after each finished
// job, and completes the job threads whose message 200 it receives. With
// the engine's RunJobs off it makes no checks, but still completes jobs.
class TORVServerJobMonitorThread : public TORVThread {
 public:
  explicit TORVServerJobMonitorThread(TORVServerEngineManager* Owner);

  void Stop() { Terminate(); }

 protected:
  void Execute() override;

 private:
  TORVServerEngineManager* FEngineManager;
};

// Runs one job when told (message 100) and answers the sender with
// message 200. The outcome is also kept, for the close of the engine,
// which completes the runs that ended after the monitor stopped.
class TORVServerJobThread : public TORVThread {
 public:
  TORVServerJobThread(TORVServerEngineManager* Owner, const TORVString& AJobName, const TORVString& AJobDescription,
                      const TORVString& AJobUserName);

  const TORVString& GetJobName() const { return FJobName; }
  // Whether the job has run, and with what outcome; read once the thread
  // has ended.
  bool GetRan() const { return FRan; }
  bool GetSucceeded() const { return FSucceeded; }

 protected:
  void Execute() override;

 private:
  TORVServerEngineManager* FEngineManager;
  const TORVString FJobName;
  const TORVString FJobDescription;
  const TORVString FJobUserName;
  std::atomic<bool> FRan{false};
  std::atomic<bool> FSucceeded{false};
};

}  // namespace orv
