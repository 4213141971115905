// The host's console: lines read from a file descriptor (standard input)
// on a thread of their own, and lines written to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "base/orvtype.h"

namespace orv {

// Reads Handle line by line (UTF-8, a line ended by LF, a CR before it
// dropped) and calls OnLine with each, then OnEnd once at end of input or
// a read error (a read of the terminal from the background is one: SIGTTIN
// is ignored). Freeing the reader ends the thread at once, even while it
// waits for input, and OnEnd is then not called. Handle stays open.
class TORVConsoleReader {
 public:
  TORVConsoleReader(int Handle, std::function<void(const TORVString& Line)> OnLine, std::function<void()> OnEnd);
  ~TORVConsoleReader();
  TORVConsoleReader(const TORVConsoleReader&) = delete;
  TORVConsoleReader& operator=(const TORVConsoleReader&) = delete;

 private:
  void Execute();

  int FHandle;
  std::function<void(const TORVString&)> FOnLine;
  std::function<void()> FOnEnd;
  // The reading end wakes the thread's wait when the writing end is
  // written to or closed.
  int FStopRead = -1;
  int FStopWrite = -1;
  std::thread FThread;
};

// Writes Line and a line feed to standard output at once. A reader that is
// gone (a closed pipe) loses the line; the process is not ended by it.
void PlatformWriteConsoleLine(const TORVString& Line) noexcept;

}  // namespace orv
