#include "platform/orvplatformconsole.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/orvutf8.h"
#include "platform/orvplatformos.h"

namespace orv {

namespace {

// Only one line at a time reaches standard output, so that lines written
// from two threads never interleave.
std::mutex ConsoleWriteLock;

}  // namespace

TORVConsoleReader::TORVConsoleReader(int Handle, std::function<void(const TORVString& Line)> OnLine,
                                     std::function<void()> OnEnd)
    : FHandle(Handle), FOnLine(std::move(OnLine)), FOnEnd(std::move(OnEnd)) {
  // A server started in the background of a shell would otherwise be
  // stopped by its first read of the terminal; ignored, the read fails and
  // only the reading of commands ends.
  ::signal(SIGTTIN, SIG_IGN);
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    const int32_t Code = errno;
    throw EORVPlatformError(Code, PlatformErrorMessage(Code));
  }
  FStopRead = Pipe[0];
  FStopWrite = Pipe[1];
  FThread = std::thread([this] { Execute(); });
}

TORVConsoleReader::~TORVConsoleReader() {
  ::close(FStopWrite);
  FThread.join();
  ::close(FStopRead);
}

void TORVConsoleReader::Execute() {
  std::string Pending;
  char Buffer[4096];
  for (;;) {
    pollfd Waits[2] = {{FHandle, POLLIN, 0}, {FStopRead, POLLIN, 0}};
    if (::poll(Waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Waits[1].revents != 0) return;
    if (Waits[0].revents == 0) continue;
    const ssize_t Count = ::read(FHandle, Buffer, sizeof(Buffer));
    if (Count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (Count <= 0) break;
    Pending.append(Buffer, static_cast<size_t>(Count));
    size_t End;
    while ((End = Pending.find('\n')) != std::string::npos) {
      std::string Line = Pending.substr(0, End);
      Pending.erase(0, End + 1);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      FOnLine(Utf8ToString(Line));
    }
  }
  // A last line without its line feed still counts.
  if (!Pending.empty()) FOnLine(Utf8ToString(Pending));
  FOnEnd();
}

void PlatformWriteConsoleLine(const TORVString& Line) noexcept {
  static std::once_flag IgnorePipe;
  // A closed pipe must not end the server: the write then only fails.
  std::call_once(IgnorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  try {
    const std::string Bytes = StringToUtf8(Line) + "\n";
    std::lock_guard Guard(ConsoleWriteLock);
    size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t Written = ::write(STDOUT_FILENO, Bytes.data() + Done, Bytes.size() - Done);
      if (Written < 0) {
        if (errno == EINTR) continue;
        return;
      }
      Done += static_cast<size_t>(Written);
    }
  } catch (...) {
    // Out of memory for one line: the line is lost.
  }
}

}  // namespace orv
