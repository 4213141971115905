/*
 * Carries out the host's dealings with the operating system through POSIX calls, converting text
 * to UTF-8 on the way in and back on the way out. Failed locking, unit file and folder changes
 * raise EORVPlatformError with the path in the message, whereas LogEvent swallows its failures and
 * PlatformRunProgram reports them through its result. Default paths can be replaced by environment
 * variables. Quit signals have to be blocked before other threads start, because the watcher
 * collects them with sigwait.
 */
#include "platform/orvplatformservice.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/orvutf8.h"
#include "platform/orvplatformini.h"
#include "platform/orvplatformlog.h"
#include "platform/orvplatformos.h"

namespace orv {

namespace {

// Callers pass errno by value, so it is read before the building of the text can change it.
[[noreturn]] void RaiseWithName(int32_t Code, const TORVString& Name) {
  throw EORVPlatformError(Code, PlatformErrorMessage(Code) + u": " + Name);
}

TORVString WithSeparator(TORVString Folder) {
  if (!Folder.empty() && Folder.back() != u'/') Folder += u'/';
  return Folder;
}

// The one set for both blocking and waiting, so that the watcher waits for exactly what was
// blocked.
sigset_t QuitSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGHUP);
  return Set;
}

}  // namespace

TORVInstanceLock::~TORVInstanceLock() {
  if (FHandle >= 0) ::close(FHandle);
}

TORVString TORVInstanceLock::DefaultFolder() {
  const TORVString Runtime = PlatformGetEnvironmentVariable(u"XDG_RUNTIME_DIR");
  return WithSeparator(Runtime.empty() ? TORVString(u"/tmp") : Runtime);
}

// The lock belongs to this opening of the file, not to the process: a second Acquire of a name
// already held, even on the same object, opens the file anew and returns false.
bool TORVInstanceLock::Acquire(const TORVString& Folder, const TORVString& Name) {
  std::string Bytes = StringToUtf8(Name);
  if (Bytes.size() > NAME_MAX) {
    // With a NAME_MAX of 255, a name of 300 bytes gives a Cut of 45, moved on further if byte 45
    // continues a character.
    size_t Cut = Bytes.size() - NAME_MAX;
    // Never start inside a UTF-8 sequence.
    while (Cut < Bytes.size() && (static_cast<unsigned char>(Bytes[Cut]) & 0xC0) == 0x80) ++Cut;
    Bytes.erase(0, Cut);
  }
  const TORVString FileName = WithSeparator(Folder) + Utf8ToString(Bytes);
  const std::string Path = StringToUtf8(FileName);
  // O_CLOEXEC keeps a program started later from inheriting the descriptor, which would hold the
  // lock beyond this process's end.
  const int Handle = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Handle < 0) RaiseWithName(errno, FileName);
  int Result;
  do {
    Result = ::flock(Handle, LOCK_EX | LOCK_NB);
  } while (Result != 0 && errno == EINTR);
  if (Result != 0) {
    // Kept before close, which may overwrite errno.
    const int32_t Code = errno;
    ::close(Handle);
    if (Code == EWOULDBLOCK) return false;
    RaiseWithName(Code, FileName);
  }
  // The former lock goes only once the new one is held, so a refused or failed Acquire leaves it
  // in place.
  if (FHandle >= 0) ::close(FHandle);
  FHandle = Handle;
  FFileName = FileName;
  return true;
}

TORVString TORVSyslogSink::DefaultSocketPath() {
  const TORVString Override = PlatformGetEnvironmentVariable(u"ORV_SYSLOG_SOCKET");
  return Override.empty() ? TORVString(u"/dev/log") : Override;
}

// openlog sets the ident for the whole process, so sinks alive at the same time share the one set
// last.
TORVSyslogSink::TORVSyslogSink(const TORVString& SourceName, const TORVString& SocketPath)
    : FIdent(StringToUtf8(SourceName)), FSocketPath(StringToUtf8(SocketPath)) {
  ::openlog(FIdent.c_str(), LOG_PID, LOG_DAEMON);
}

bool TORVSyslogSink::GetReachable() const {
  struct stat Info;
  return ::stat(FSocketPath.c_str(), &Info) == 0 && S_ISSOCK(Info.st_mode);
}

bool TORVSyslogSink::GetReachesStandardError() const { return FEcho || !GetReachable(); }

TORVSyslogSink::~TORVSyslogSink() { ::closelog(); }

void TORVSyslogSink::LogEvent(TORVEventLogType EventType, const TORVString& Msg) noexcept {
  // Asked once, so that the system log and the fallback below act on the same answer and an event
  // is not sent to both or to neither.
  const bool Reachable = GetReachable();
  try {
    // The "%s" keeps percent signs in the message from being read as format directives.
    if (Reachable) ::syslog(EventType == eltError ? LOG_ERR : LOG_INFO, "%s", StringToUtf8(Msg).c_str());
  } catch (...) {
    // No memory for the text: the event is lost.
  }
  // A console shows the bare line as it happens.
  if (FEcho) {
    PlatformLogFallback(Msg);
    return;
  }
  if (Reachable) return;
  try {
    const time_t Now = ::time(nullptr);
    struct tm Local;
    char Stamp[32] = {};
    // Stamp stays empty when the local time cannot be had; the line is still written.
    if (::localtime_r(&Now, &Local) != nullptr) ::strftime(Stamp, sizeof(Stamp), "%Y-%m-%d %H:%M:%S", &Local);
    PlatformLogFallback(Utf8ToString(std::string(Stamp) + " " + FIdent + "[" + std::to_string(::getpid()) + "]: ") +
                        Msg);
  } catch (...) {
    // No memory for the line: there is nowhere left to say so.
  }
}

TORVString TORVRegistryStore::DefaultFileName() {
  const TORVString Override = PlatformGetEnvironmentVariable(u"ORV_REGISTRY_FILE");
  return Override.empty() ? TORVString(u"/etc/orvenmark/registry.ini") : Override;
}

TORVRegistryStore::TORVRegistryStore(const TORVString& FileName) : FFileName(FileName) {}

TORVString TORVRegistryStore::ReadString(const TORVString& Key, const TORVString& Name) const {
  return TORVIniFile(FFileName).ReadString(Key, Name, TORVString());
}

void TORVRegistryStore::WriteString(const TORVString& Key, const TORVString& Name, const TORVString& Value) {
  TORVIniFile File(FFileName);
  File.WriteString(Key, Name, Value);
  File.UpdateFile();
}

void TORVRegistryStore::DeleteValue(const TORVString& Key, const TORVString& Name) {
  TORVIniFile File(FFileName);
  // Deleting an absent value is no error and leaves the file untouched.
  if (!File.ValueExists(Key, Name)) return;
  File.DeleteKey(Key, Name);
  File.UpdateFile();
}

TORVString TORVServiceUnitStore::DefaultFolder() {
  const TORVString Override = PlatformGetEnvironmentVariable(u"ORV_SERVICE_UNIT_FOLDER");
  return WithSeparator(Override.empty() ? TORVString(u"/etc/systemd/system") : Override);
}

TORVServiceUnitStore::TORVServiceUnitStore(const TORVString& Folder) : FFolder(WithSeparator(Folder)) {}

TORVString TORVServiceUnitStore::GetFileName(const TORVString& Name) const { return FFolder + Name + u".service"; }

void TORVServiceUnitStore::Write(const TORVString& Name, const TORVString& Text) {
  const TORVString FileName = GetFileName(Name);
  // In the same folder as the unit, since rename cannot cross file systems.
  const TORVString TempName = FileName + u".tmp";
  const std::string Path = StringToUtf8(TempName);
  const int Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Handle < 0) RaiseWithName(errno, TempName);
  const std::string Bytes = StringToUtf8(Text);
  size_t Done = 0;
  int32_t Failure = 0;
  // A write may take fewer bytes than asked: if 4,096 of 10,000 went out, the next round offers
  // the remaining 5,904. An interrupted call changes neither Done nor Failure and is simply
  // repeated.
  while (Done < Bytes.size() && Failure == 0) {
    const ssize_t Written = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0) {
      if (errno != EINTR) Failure = errno;
    } else {
      Done += static_cast<size_t>(Written);
    }
  }
  // Flushed before the rename, so that a crash does not leave the unit's name on contents that
  // never reached the disk.
  if (Failure == 0 && ::fsync(Handle) != 0) Failure = errno;
  // The handle is closed whatever happened before, but the first failure is the one reported.
  if (::close(Handle) != 0 && Failure == 0) Failure = errno;
  if (Failure == 0 && ::rename(Path.c_str(), StringToUtf8(FileName).c_str()) != 0) Failure = errno;
  if (Failure != 0) {
    ::unlink(Path.c_str());
    RaiseWithName(Failure, FileName);
  }
}

void TORVServiceUnitStore::Remove(const TORVString& Name) {
  const TORVString FileName = GetFileName(Name);
  if (::unlink(StringToUtf8(FileName).c_str()) != 0) RaiseWithName(errno, FileName);
}

bool PlatformSystemdRunning() {
  const TORVString Override = PlatformGetEnvironmentVariable(u"ORV_SYSTEMD_RUN_FOLDER");
  struct stat Info;
  return ::stat(Override.empty() ? "/run/systemd/system" : StringToUtf8(Override).c_str(), &Info) == 0 &&
         S_ISDIR(Info.st_mode);
}

int32_t PlatformRunProgram(const TORVString& Program, const std::vector<TORVString>& Args, TORVString& Output) {
  Output.clear();
  std::vector<std::string> Words{StringToUtf8(Program)};
  for (const TORVString& Arg : Args) Words.push_back(StringToUtf8(Arg));
  // Argv points into the strings of Words, so Words must be complete by now and must not change
  // until the program is started.
  std::vector<char*> Argv;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  int Pipe[2];
  // The child keeps only the copies made as its standard output and error; the pipe's own
  // descriptors close as the program starts.
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    Output = PlatformErrorMessage(errno);
    return -1;
  }
  posix_spawn_file_actions_t Actions;
  ::posix_spawn_file_actions_init(&Actions);
  ::posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDERR_FILENO);
  pid_t Child = 0;
  // The error number is returned, not left in errno. Our write end is closed right afterwards, or
  // the read loop below would never meet the end of the output.
  const int Spawned = ::posix_spawnp(&Child, Words[0].c_str(), &Actions, nullptr, Argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  std::string Bytes;
  if (Spawned == 0) {
    char Chunk[4096];
    // Reads to the end even when nothing more is kept, so that the child does not block on a full
    // pipe. The limit is tested before a chunk is added: with 65,535 bytes held, another 4,096
    // still fit, making 69,631.
    for (;;) {
      const ssize_t Read = ::read(Pipe[0], Chunk, sizeof(Chunk));
      if (Read < 0 && errno == EINTR) continue;
      if (Read <= 0) break;
      // Only the start is kept: it is shown to a person.
      if (Bytes.size() < 65536) Bytes.append(Chunk, static_cast<size_t>(Read));
    }
  }
  ::close(Pipe[0]);
  if (Spawned != 0) {
    Output = PlatformErrorMessage(Spawned) + u": " + Program;
    return -1;
  }
  int Status = 0;
  // Waits only after the output is drained; the other way round, a child with much to print and
  // this thread would wait for each other.
  while (::waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      Output = PlatformErrorMessage(errno);
      return -1;
    }
  }
  while (!Bytes.empty() && (Bytes.back() == '\n' || Bytes.back() == '\r')) Bytes.pop_back();
  Output = Utf8ToString(Bytes);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

void PlatformSetCurrentDirectory(const TORVString& Path) {
  if (::chdir(StringToUtf8(Path).c_str()) != 0) RaiseWithName(errno, Path);
}

TORVString PlatformGetCurrentDirectory() {
  char Buffer[PATH_MAX];
  // Empty when getcwd fails, for instance because the folder was removed or its path exceeds the
  // buffer.
  return ::getcwd(Buffer, sizeof(Buffer)) != nullptr ? Utf8ToString(Buffer) : TORVString();
}

TORVString PlatformGetEnvironmentVariable(const TORVString& Name) {
  const char* Value = std::getenv(StringToUtf8(Name).c_str());
  // A variable set to nothing reads like an unset one, so an empty override leaves the default
  // path in force.
  return Value != nullptr ? Utf8ToString(Value) : TORVString();
}

bool PlatformIsInterruptSignal(int32_t Signal) { return Signal == SIGINT; }

TORVString PlatformQuitSignalName(int32_t Signal) {
  switch (Signal) {
    case SIGINT:
      return u"SIGINT";
    case SIGTERM:
      return u"SIGTERM";
    case SIGHUP:
      return u"SIGHUP";
    default:
      return u"signal " + Utf8ToString(std::to_string(Signal));
  }
}

void PlatformBlockQuitSignals() {
  const sigset_t Set = QuitSignals();
  ::pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

TORVQuitSignalWatcher::TORVQuitSignalWatcher(std::function<void(int32_t Signal)> OnQuit)
    : FOnQuit(std::move(OnQuit)) {
  // Blocked before the thread starts, since it inherits this mask and sigwait needs the signals
  // blocked. Threads started earlier without the block could still receive them and end the
  // process.
  PlatformBlockQuitSignals();
  FThread = std::thread([this] { Execute(); });
}

TORVQuitSignalWatcher::~TORVQuitSignalWatcher() {
  // Set before the signal is sent, so that the woken thread sees it. The watcher must not be freed
  // from within OnQuit, as its thread cannot join itself.
  FStopping = true;
  // The signal wakes the thread's wait; seeing FStopping it ends without
  // calling OnQuit.
  ::pthread_kill(FThread.native_handle(), SIGTERM);
  FThread.join();
}

void TORVQuitSignalWatcher::Execute() {
  const sigset_t Set = QuitSignals();
  for (;;) {
    int Signal = 0;
    if (::sigwait(&Set, &Signal) != 0) continue;
    if (FStopping) return;
    // Runs on the watcher's thread, so the next signal is collected only after it returns; several
    // of one kind arriving meanwhile count as one. An exception leaving OnQuit would terminate the
    // process.
    FOnQuit(Signal);
  }
}

}  // namespace orv
