// A deadlock must fail a run, never hang it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orv::test {

// Ends the process when the work it watches has not ended in time. Its
// thread starts with it: a process that forks makes it after forking.
class TWatchdog {
 public:
  explicit TWatchdog(std::string What, std::chrono::seconds Limit = std::chrono::seconds(60))
      : FThread([this, What = std::move(What), Limit] {
          std::unique_lock<std::mutex> Lock(FMutex);
          if (!FDone.wait_for(Lock, Limit, [this] { return FFinished; })) {
            std::fprintf(stderr, "%s did not end within %lld s: a deadlock\n", What.c_str(),
                         static_cast<long long>(Limit.count()));
            std::_Exit(3);
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FFinished = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FThread;
};

}  // namespace orv::test
