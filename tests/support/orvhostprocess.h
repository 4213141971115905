// A program started with posix_spawn (never fork: the test process runs
// threads) in a working folder of its own, with variables added to the
// environment and its standard output and error written to a file, which
// the test reads while the program runs. Every wait has a deadline; a
// program still running when the object goes is killed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/orvpasswordwriter.h"

extern char** environ;

namespace orv::test {

// A start of the sanitized host on a loaded machine.
inline constexpr int HostStartMs = 60000;

// The Administrator password of a host started from the executable with
// nothing stored (its set-up leaves the start-up key), which every test
// that logs in to such a host uses.
inline constexpr const char16_t* HostAdminPassword = StartupKey;

// A port nothing uses now, below the kernel's range for outgoing
// connections: a port the kernel hands out can be taken, between this
// choice and the host's bind, as the local end of another test's
// connection, and the host then stops instead of starting.
inline uint16_t FreeHostPort() {
  unsigned Low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Low;
  if (Low > 12000) {
    std::mt19937 Random(std::random_device{}());
    std::uniform_int_distribution<unsigned> Pick(10000, Low - 1);
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      const uint16_t Port = static_cast<uint16_t>(Pick(Random));
      const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (Socket < 0) break;
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_port = htons(Port);
      Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool Free = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
      ::close(Socket);
      if (Free) return Port;
    }
  }
  // Asked of the kernel, as a last resort.
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  uint16_t Port = 0;
  if (Socket >= 0 && ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
    Port = ntohs(Address.sin_port);
  if (Socket >= 0) ::close(Socket);
  return Port;
}

class THostProcess {
 public:
  // Runs Program with Args in WorkDir; Env adds or replaces variables.
  // Standard output goes to OutFile, standard error to ErrFile.
  THostProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir,
               const std::map<std::string, std::string>& Env, const std::string& OutFile,
               const std::string& ErrFile, bool PipeInput = false)
      : FOutFile(OutFile), FErrFile(ErrFile) {
    std::map<std::string, std::string> All;
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
      const std::string Item(*Entry);
      const size_t Equals = Item.find('=');
      if (Equals != std::string::npos) All[Item.substr(0, Equals)] = Item.substr(Equals + 1);
    }
    for (const auto& [Name, Value] : Env) All[Name] = Value;
    std::vector<std::string> EnvItems;
    for (const auto& [Name, Value] : All) EnvItems.push_back(Name + "=" + Value);
    std::vector<char*> EnvPtrs;
    for (std::string& Item : EnvItems) EnvPtrs.push_back(Item.data());
    EnvPtrs.push_back(nullptr);
    std::vector<std::string> Argv{Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> ArgPtrs;
    for (std::string& Arg : Argv) ArgPtrs.push_back(Arg.data());
    ArgPtrs.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    int Input[2] = {-1, -1};
    if (PipeInput && ::pipe2(Input, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&Actions, Input[0], STDIN_FILENO);
      FInput = Input[1];
    } else {
      posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, OutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&Actions, WorkDir.c_str());
    // The child starts with no signal blocked, whatever the test's threads
    // block.
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    sigset_t Empty;
    sigemptyset(&Empty);
    posix_spawnattr_setsigmask(&Attributes, &Empty);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawnp(&FPid, Program.c_str(), &Actions, &Attributes, ArgPtrs.data(), EnvPtrs.data()) != 0)
      FPid = -1;
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
    if (Input[0] >= 0) ::close(Input[0]);
  }
  ~THostProcess() {
    CloseInput();
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
  }
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  bool Started() const { return FPid > 0; }
  void Signal(int Number) {
    if (FPid > 0) ::kill(FPid, Number);
  }
  // The exit status (128 + signal for a killed program), waiting up to
  // TimeoutMs; -1 when it still runs then.
  int Wait(int TimeoutMs = 60000) {
    if (FPid <= 0) return FStatus;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      int Raw = 0;
      if (::waitpid(FPid, &Raw, WNOHANG) == FPid) {
        FPid = -1;
        FStatus = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
        return FStatus;
      }
      if (std::chrono::steady_clock::now() >= Deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool Running() { return Wait(0) == -1; }
  // Writes Text to the program's standard input (started with PipeInput).
  void WriteInput(const std::string& Text) {
    size_t Done = 0;
    while (FInput >= 0 && Done < Text.size()) {
      const ssize_t Written = ::write(FInput, Text.data() + Done, Text.size() - Done);
      if (Written <= 0) return;
      Done += static_cast<size_t>(Written);
    }
  }
  void CloseInput() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
  }
  // Standard output so far.
  std::string OutputText() const { return ReadFile(FOutFile); }
  // Waits until standard output holds Text Count times, or the program
  // ended, or TimeoutMs passed.
  bool WaitForOutput(const std::string& Text, int TimeoutMs, size_t Count = 1) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    const auto Found = [&] {
      const std::string Out = OutputText();
      size_t Seen = 0;
      for (size_t Pos = Out.find(Text); Pos != std::string::npos; Pos = Out.find(Text, Pos + 1)) ++Seen;
      return Seen >= Count;
    };
    for (;;) {
      if (Found()) return true;
      if (!Running() || std::chrono::steady_clock::now() >= Deadline) return Found();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Standard error so far.
  std::string ErrorText() const { return ReadFile(FErrFile); }
  // Waits until standard error holds Text, or the program ended, or
  // TimeoutMs passed.
  bool WaitForError(const std::string& Text, int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      if (ErrorText().find(Text) != std::string::npos) return true;
      if (!Running() || std::chrono::steady_clock::now() >= Deadline)
        return ErrorText().find(Text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string ReadFile(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

 private:
  pid_t FPid = -1;
  int FStatus = -1;
  int FInput = -1;
  std::string FOutFile;
  std::string FErrFile;
};

}  // namespace orv::test
