// A child program started with posix_spawn (never fork: the test process
// runs threads), its standard output read line by line with a deadline.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace orv::test {

class TSpawnedProcess {
 public:
  // Starts Program with Args; False from Started() when it could not.
  TSpawnedProcess(const std::string& Program, const std::vector<std::string>& Args) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    std::vector<std::string> All{Program};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : All) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    if (::posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    FOutput = Pipe[0];
  }
  ~TSpawnedProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
    if (FOutput >= 0) ::close(FOutput);
  }
  TSpawnedProcess(const TSpawnedProcess&) = delete;
  TSpawnedProcess& operator=(const TSpawnedProcess&) = delete;

  bool Started() const { return FPid > 0; }
  // The next line of output without its end, or "" at the end of output
  // or after TimeoutMs.
  std::string ReadLine(int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      const auto End = FBuffer.find('\n');
      if (End != std::string::npos) {
        std::string Line = FBuffer.substr(0, End);
        FBuffer.erase(0, End + 1);
        return Line;
      }
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
      if (Left <= 0) return std::string();
      pollfd Poll{FOutput, POLLIN, 0};
      if (::poll(&Poll, 1, static_cast<int>(Left)) <= 0) continue;
      char Chunk[256];
      const ssize_t Read = ::read(FOutput, Chunk, sizeof(Chunk));
      if (Read <= 0) return std::string();
      FBuffer.append(Chunk, static_cast<size_t>(Read));
    }
  }
  void Kill() {
    if (FPid > 0) ::kill(FPid, SIGKILL);
  }
  // The exit status (128 + signal for a killed program), waiting up to
  // TimeoutMs; -1 when it still runs then.
  int Wait(int TimeoutMs = 60000) {
    if (FPid <= 0) return FStatus;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      int Raw = 0;
      const pid_t Done = ::waitpid(FPid, &Raw, WNOHANG);
      if (Done == FPid) {
        FPid = -1;
        FStatus = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
        return FStatus;
      }
      if (std::chrono::steady_clock::now() >= Deadline) return -1;
      ::usleep(2000);
    }
  }

 private:
  pid_t FPid = -1;
  int FOutput = -1;
  int FStatus = -1;
  std::string FBuffer;
};

}  // namespace orv::test
