// What the server host asks of the operating system around the engine: one
// running instance per name (a lock file in place of a named mutex), an
// event log (syslog), a small machine-wide store of values (in place of the
// registry), a working folder of its own, and the quit signals turned into
// calls on a thread of their own. Each piece is a class of its own that
// tests replace or point at a folder of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orvtype.h"

namespace orv {

// A lock file held exclusively while the object lives, so that a second
// process asking for the same name is refused at once. The kernel drops
// the lock with the process, so a crashed host never leaves it held; the
// file itself stays, since removing it would race with a newcomer locking
// it.
class TORVInstanceLock {
 public:
  TORVInstanceLock() = default;
  ~TORVInstanceLock();
  TORVInstanceLock(const TORVInstanceLock&) = delete;
  TORVInstanceLock& operator=(const TORVInstanceLock&) = delete;

  // $XDG_RUNTIME_DIR when set, else /tmp, ending in "/".
  static TORVString DefaultFolder();
  // Opens (creating) Folder + Name and locks it without waiting. False
  // when another holder has it; EORVPlatformError when the file cannot be
  // opened or locked for another reason. A name longer than a file name
  // may be keeps its end.
  bool Acquire(const TORVString& Folder, const TORVString& Name);
  const TORVString& GetFileName() const { return FFileName; }

 private:
  int FHandle = -1;
  TORVString FFileName;
};

enum TORVEventLogType : uint8_t { eltInformation, eltError };

// Where the host reports its start, stop and set-up errors.
class TORVEventLogSink {
 public:
  virtual ~TORVEventLogSink() = default;
  // Never raises: a report that cannot be made is lost.
  virtual void LogEvent(TORVEventLogType EventType, const TORVString& Msg) noexcept = 0;
  // Whether every event also shows on standard error, so that a caller
  // need not write it there again.
  virtual bool GetReachesStandardError() const { return false; }
};

// The system log under the source name as ident: information events at
// LOG_INFO, errors at LOG_ERR. With Echo each event is also one line on
// standard error, for a host run in the foreground. Where the system log
// cannot be reached (no socket at its path: a container, an early boot)
// syslog would drop the event silently, so it goes to standard error
// instead, stamped with the local time and the source name, which a
// service manager's journal keeps.
class TORVSyslogSink : public TORVEventLogSink {
 public:
  // "/dev/log", or $ORV_SYSLOG_SOCKET when set.
  static TORVString DefaultSocketPath();
  explicit TORVSyslogSink(const TORVString& SourceName, const TORVString& SocketPath = DefaultSocketPath());
  ~TORVSyslogSink() override;
  void SetEcho(bool Value) { FEcho = Value; }
  void LogEvent(TORVEventLogType EventType, const TORVString& Msg) noexcept override;
  bool GetReachesStandardError() const override;
  // Whether a socket is at the system log's path now.
  bool GetReachable() const;

 private:
  // syslog keeps the pointer openlog is given.
  std::string FIdent;
  std::string FSocketPath;
  std::atomic<bool> FEcho{false};
};

// A small machine-wide store of named string values under keys, kept as an
// INI file at a fixed path ($ORV_REGISTRY_FILE overrides it, and tests give
// a path of their own). A missing file, key or value reads as empty.
class TORVRegistryStore {
 public:
  // "/etc/orvenmark/registry.ini", or $ORV_REGISTRY_FILE when set.
  static TORVString DefaultFileName();
  explicit TORVRegistryStore(const TORVString& FileName = DefaultFileName());

  const TORVString& GetFileName() const { return FFileName; }
  // Raises EORVPlatformError when the file exists but cannot be read.
  TORVString ReadString(const TORVString& Key, const TORVString& Name) const;
  // Rewrites the file; raises EORVPlatformError on failure.
  void WriteString(const TORVString& Key, const TORVString& Name, const TORVString& Value);
  void DeleteValue(const TORVString& Key, const TORVString& Name);

 private:
  TORVString FFileName;
};

// The folder of systemd unit files and the units in it: the service
// manager's unit file of a service is "<Name>.service" there.
class TORVServiceUnitStore {
 public:
  // "/etc/systemd/system/", or $ORV_SERVICE_UNIT_FOLDER when set; ending in
  // "/".
  static TORVString DefaultFolder();
  explicit TORVServiceUnitStore(const TORVString& Folder = DefaultFolder());

  TORVString GetFileName(const TORVString& Name) const;
  // Writes the unit whole (through a temporary file renamed over it, so
  // that the manager never reads half a unit); EORVPlatformError on failure.
  void Write(const TORVString& Name, const TORVString& Text);
  // EORVPlatformError when the unit cannot be removed or does not exist.
  void Remove(const TORVString& Name);

 private:
  TORVString FFolder;
};

// Whether systemd manages this machine: its runtime folder
// (/run/systemd/system, or $ORV_SYSTEMD_RUN_FOLDER when set) exists.
bool PlatformSystemdRunning();

// Runs Program (looked up on PATH) with Args and waits for it; its standard
// output and error, together, go to Output. The exit status, or -1 when it
// could not be started or did not exit normally (Output then says why).
int32_t PlatformRunProgram(const TORVString& Program, const std::vector<TORVString>& Args, TORVString& Output);

// Makes Path the process's current folder; EORVPlatformError on failure.
void PlatformSetCurrentDirectory(const TORVString& Path);
TORVString PlatformGetCurrentDirectory();
// The value of an environment variable; empty when unset.
TORVString PlatformGetEnvironmentVariable(const TORVString& Name);

// Blocks SIGINT, SIGTERM and SIGHUP (a closed terminal) in the calling
// thread and in every thread it starts afterwards; call it first in main,
// so that only the watcher below receives them.
void PlatformBlockQuitSignals();

// Whether a signal the watcher below reports is SIGINT (else SIGTERM or
// SIGHUP, which stop the server as a system shutdown would).
bool PlatformIsInterruptSignal(int32_t Signal);
// The name of a signal the watcher reports, for messages.
TORVString PlatformQuitSignalName(int32_t Signal);

// A thread that waits for SIGINT, SIGTERM or SIGHUP and calls OnQuit with
// the signal's number for each; it ends when freed.
class TORVQuitSignalWatcher {
 public:
  explicit TORVQuitSignalWatcher(std::function<void(int32_t Signal)> OnQuit);
  ~TORVQuitSignalWatcher();
  TORVQuitSignalWatcher(const TORVQuitSignalWatcher&) = delete;
  TORVQuitSignalWatcher& operator=(const TORVQuitSignalWatcher&) = delete;

 private:
  void Execute();

  std::function<void(int32_t)> FOnQuit;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace orv
