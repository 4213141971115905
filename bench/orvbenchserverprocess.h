// A benchmark program's server in a process of its own, so that neither
// the client's threads nor its memory mix with the server's (and perf or
// strace can watch the server alone): the program starts itself again with
// "--serve FOLDER", and its --serve side makes its tables, prints
// "port N" and serves until its standard input closes (ServeUntilClosed).
// Children start with posix_spawn, since the benchmark runs threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace orv::bench {

// The --serve side once its server listens on Port: tells the parent the
// port and serves until the parent closes the pipe.
inline void ServeUntilClosed(uint16_t Port) {
  std::printf("port %d\n", static_cast<int>(Port));
  std::fflush(stdout);
  char Byte = 0;
  while (::read(STDIN_FILENO, &Byte, 1) > 0) {
  }
}

// This program run with --serve, talked to through two pipes; it stops
// when its standard input closes.
class TServerProcess {
 public:
  explicit TServerProcess(const std::string& Folder) {
    int ToChild[2];
    int FromChild[2];
    if (::pipe(ToChild) != 0) return;
    if (::pipe(FromChild) != 0) {
      ::close(ToChild[0]);
      ::close(ToChild[1]);
      return;
    }
    std::string Program = OwnProgram();
    std::string Serve = "--serve";
    std::string Where = Folder;
    char* Argv[] = {Program.data(), Serve.data(), Where.data(), nullptr};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, ToChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, FromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, ToChild[1]);
    posix_spawn_file_actions_addclose(&Actions, FromChild[0]);
    if (::posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(ToChild[0]);
    ::close(FromChild[1]);
    FInput = ToChild[1];
    FOutput = FromChild[0];
    if (FPid > 0) FPort = ReadPort();
  }
  ~TServerProcess() {
    if (FInput >= 0) ::close(FInput);
    if (FOutput >= 0) ::close(FOutput);
    if (FPid > 0) {
      int Status = 0;
      ::waitpid(FPid, &Status, 0);
    }
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // 0 when the server did not start.
  uint16_t Port() const { return FPort; }
  // The child's process id, -1 when it did not start.
  pid_t Pid() const { return FPid; }

 private:
  static std::string OwnProgram() {
    std::vector<char> Path(4096);
    const ssize_t Length = ::readlink("/proc/self/exe", Path.data(), Path.size() - 1);
    return Length > 0 ? std::string(Path.data(), static_cast<size_t>(Length)) : std::string();
  }
  // From the line "port N", waiting at most two minutes for the tables.
  uint16_t ReadPort() {
    std::string Line;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < Deadline) {
      pollfd Wait{FOutput, POLLIN, 0};
      if (::poll(&Wait, 1, 1000) <= 0) continue;
      char Byte = 0;
      if (::read(FOutput, &Byte, 1) != 1) return 0;
      if (Byte != '\n') {
        Line += Byte;
        continue;
      }
      if (Line.rfind("port ", 0) == 0) return static_cast<uint16_t>(std::atoi(Line.c_str() + 5));
      Line.clear();
    }
    return 0;
  }

  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  uint16_t FPort = 0;
};

}  // namespace orv::bench
