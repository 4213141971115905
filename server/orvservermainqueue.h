// The host's main queue: work reaches the controlling thread only as
// messages posted here, from any thread (signal watcher, server threads),
// and runs there one at a time in the order posted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace orv {

class TServerMainQueue {
 public:
  using TMessage = std::function<void()>;

  void Post(TMessage Message);
  // Ends Run with ExitCode once the messages posted before it have run.
  void PostQuit(int32_t ExitCode);
  // Runs messages on the calling thread until a quit is taken; its code.
  int32_t Run();
  // Runs the next message, waiting for one, for a modal wait on the
  // controlling thread; false, leaving the quit queued for the outer Run,
  // when the next one is a quit.
  bool RunOne();
  // Runs the messages queued now without waiting; whether a quit was
  // among them.
  bool ProcessPending(int32_t& ExitCode);

 private:
  struct TEntry {
    TMessage Message;
    bool Quit = false;
    int32_t ExitCode = 0;
  };
  bool RunEntry(TEntry& Entry, int32_t& ExitCode);

  // FLock guards FEntries.
  std::mutex FLock;
  std::condition_variable FPosted;
  std::deque<TEntry> FEntries;
};

}  // namespace orv
