// A private PostgreSQL cluster for benchmarks that time the engine's server
// beside PostgreSQL through libpq: the package's initdb (from
// `pg_config --bindir`) into a fresh temporary folder, started with
// `pg_ctl start -w` on 127.0.0.1, a free port and the socket folder inside
// the cluster's folder, and stopped with `pg_ctl stop -m fast` when the
// object goes, also after a failure. Both programs refuse to run as root:
// as root they run as the package's postgres user, who then owns the
// folder. Children start with posix_spawn (benchmarks run threads).
//
// Built only when libpq was found (ORV_BENCH_LIBPQ); without it, or when
// the cluster does not start, Available() is False and Reason() says why
// in one line, so that the caller skips the peer.
#pragma once

#ifdef ORV_BENCH_LIBPQ

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace orv::bench {

class TPostgresCluster {
 public:
  TPostgresCluster() { Start(); }
  ~TPostgresCluster() {
    if (FStarted) Run(FBinDir + "/pg_ctl", {"stop", "-m", "fast", "-D", FData});
    std::error_code Ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, Ignored);
  }
  TPostgresCluster(const TPostgresCluster&) = delete;
  TPostgresCluster& operator=(const TPostgresCluster&) = delete;

  bool Available() const { return FStarted; }
  const std::string& Reason() const { return FReason; }
  // A libpq connection string for the cluster's database "postgres".
  std::string ConnectionString() const {
    return "host=127.0.0.1 port=" + std::to_string(FPort) + " dbname=postgres user=postgres";
  }

 private:
  void Start() {
    FBinDir = Output("pg_config --bindir");
    if (FBinDir.empty()) return Fail("pg_config not found");
    char Template[] = "/tmp/orvbenchpgXXXXXX";
    if (::mkdtemp(Template) == nullptr) return Fail("no temporary folder");
    FFolder = Template;
    FData = FFolder + "/data";
    FPort = FreePort();
    if (FPort == 0) return Fail("no free port");
    if (::geteuid() == 0) {
      const passwd* User = ::getpwnam("postgres");
      if (User == nullptr) return Fail("running as root without a postgres user");
      FRunAs = "postgres";
      if (::chown(FFolder.c_str(), User->pw_uid, User->pw_gid) != 0) return Fail("cannot hand the folder over");
    }
    if (Run(FBinDir + "/initdb", {"-D", FData, "-U", "postgres", "-A", "trust", "--no-sync", "-E", "UTF8"}) != 0)
      return Fail("initdb failed");
    const std::string Options =
        "-c listen_addresses=127.0.0.1 -p " + std::to_string(FPort) + " -k " + FFolder + " -c fsync=off";
    if (Run(FBinDir + "/pg_ctl", {"start", "-w", "-D", FData, "-l", FFolder + "/log", "-o", Options}) != 0)
      return Fail("pg_ctl start failed");
    FStarted = true;
  }

  void Fail(const std::string& Why) { FReason = "PostgreSQL peer skipped: " + Why; }

  // Program's exit status (-1 when it did not run), run as FRunAs when set.
  int Run(const std::string& Program, const std::vector<std::string>& Args) const {
    std::vector<std::string> All;
    if (!FRunAs.empty()) All = {"runuser", "-u", FRunAs, "--"};
    All.push_back(Program);
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : All) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Pid = -1;
    const int Spawned = ::posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) return -1;
    int Status = 0;
    if (::waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status)) return -1;
    return WEXITSTATUS(Status);
  }

  // The first line Command prints, empty when it fails.
  static std::string Output(const std::string& Command) {
    FILE* Pipe = ::popen((Command + " 2>/dev/null").c_str(), "r");
    if (Pipe == nullptr) return {};
    char Line[4096] = {};
    const bool Read = std::fgets(Line, sizeof(Line), Pipe) != nullptr;
    ::pclose(Pipe);
    std::string Result = Read ? Line : "";
    while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
    return Result;
  }

  // A port that was free on 127.0.0.1 a moment ago.
  static int FreePort() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0) return 0;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
      Port = ntohs(Address.sin_port);
    ::close(Socket);
    return Port;
  }

  std::string FBinDir;
  std::string FFolder;
  std::string FData;
  std::string FRunAs;
  std::string FReason = "PostgreSQL peer skipped: not started";
  int FPort = 0;
  bool FStarted = false;
};

}  // namespace orv::bench

#endif  // ORV_BENCH_LIBPQ
