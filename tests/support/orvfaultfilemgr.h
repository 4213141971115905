// File managers that fail on purpose: the Nth write, flush, rename or
// delete from now fails, or a write stops half-way, as a full disk or a crash leaves a
// file. They wrap the memory and the operating-system files, and can also
// share their files with other processes (no exclusive file access).
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/orvtype.h"
#include "storage/orvfilemgr.h"
#include "storage/orvmemfilemgr.h"
#include "storage/orvosfilemgr.h"

namespace orv::test {

// fkOpen counts the opens of an operating-system handle (a create
// included): a file whose handle stays open between uses is not opened
// again.
enum TFaultKind : uint8_t { fkWrite, fkFlush, fkRename, fkDelete, fkOpen };
inline constexpr int32_t FaultKindCount = 5;

enum TFaultMode : uint8_t {
  fmFail,  // nothing happens and the operation reports a failure
  fmTorn,  // a write puts down the first half of its bytes (or as many as
           // asked for), then fails
  fmSticky, // as fmFail, and so does every later operation of the kind
            // until Clear, as a file that another program holds
  fmCrash    // a write puts down its torn bytes, then the process dies of
             // SIGKILL, as a process killed during its write leaves a file;
             // a rename or a delete: the process dies before it
};

// Counts each kind of operation and fails the one that was asked for.
// Shared by every file of one manager; any thread may use it.
class TFaultPlan {
 public:
  // The Nth operation of Kind from now on fails (N from 1); one fault per
  // kind is pending at a time. A torn write puts down TornBytes bytes when
  // they are 0 or more, else half of its bytes.
  void FailNext(TFaultKind Kind, int32_t N = 1, TFaultMode Mode = fmFail, int32_t TornBytes = -1);
  void Clear();
  // Operations of Kind seen so far.
  int32_t GetCount(TFaultKind Kind);
  // Counts one operation; True (and the mode) when it is the one to fail.
  bool Hit(TFaultKind Kind, TFaultMode& Mode);
  // The bytes a torn write of Count bytes puts down.
  int32_t TornCount(int32_t Count);
  // Called with the file's name before each write, faulted or not, to
  // see the order in which the files reach disk; set it while no write
  // runs.
  void SetOnWrite(std::function<void(const TORVString&)> Observer) { FOnWrite = std::move(Observer); }
  void NoteWrite(const TORVString& FileName) {
    if (FOnWrite) FOnWrite(FileName);
  }
  // Called with the file's new name before each replace of one file by
  // another, faulted or not; set it while no replace runs.
  void SetOnReplace(std::function<void(const TORVString&)> Observer) { FOnReplace = std::move(Observer); }
  void NoteReplace(const TORVString& FileName) {
    if (FOnReplace) FOnReplace(FileName);
  }
  // Folder lookups (a path's existence asked) seen so far; never faulted.
  void NotePathCheck() { FPathChecks.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetPathChecks() const { return FPathChecks.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> FPathChecks{0};
  std::function<void(const TORVString&)> FOnWrite;
  std::function<void(const TORVString&)> FOnReplace;
  std::mutex FMutex;
  int32_t FCounts[FaultKindCount] = {};
  int32_t FFailAt[FaultKindCount] = {};
  TFaultMode FModes[FaultKindCount] = {};
  int32_t FTornBytes = -1;
};

template <class TFile>
class TFaultFile : public TFile {
 public:
  TFaultFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions,
             TFaultPlan& Plan)
      : TFile(Owner, AFileName, AOptions), FPlan(Plan) {}

  using TFile::Read;
  using TFile::Write;
  int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) override {
    int32_t Written = 0;
    if (WriteFaulted(Offset, Count, Buffer, Written)) return Written;
    return TFile::Write(Offset, Count, Buffer);
  }
  // A write and a sync to the plan, each of which may fail or crash.
  int32_t WriteThrough(int64_t Offset, int32_t Count, const uint8_t* Buffer) override {
    int32_t Written = 0;
    if (WriteFaulted(Offset, Count, Buffer, Written)) return Written;
    FailIfHit(fkFlush);
    return TFile::WriteThrough(Offset, Count, Buffer);
  }
  void Flush(bool CheckAge) override {
    FailIfHit(fkFlush);
    TFile::Flush(CheckAge);
  }
  void Sync() override {
    FailIfHit(fkFlush);
    TFile::Sync();
  }
  void Rename(const TORVString& NewFileName) override {
    TFaultMode Mode = fmFail;
    if (FPlan.Hit(fkRename, Mode)) {
      if (Mode == fmCrash) std::raise(SIGKILL);
      this->RenameError(this->GetFileName(), NewFileName, u"Injected failure");
    }
    TFile::Rename(NewFileName);
  }
  std::unique_ptr<TORVFileStream> CreateNew() override { return CountedOpen([this] { return TFile::CreateNew(); }); }
  std::unique_ptr<TORVFileStream> Open() override { return CountedOpen([this] { return TFile::Open(); }); }
  // The file stays where it was, as when another program holds it open.
  void Delete() override {
    TFaultMode Mode = fmFail;
    if (FPlan.Hit(fkDelete, Mode)) {
      if (Mode == fmCrash) std::raise(SIGKILL);
      this->DeleteError(this->GetFileName(), u"Injected failure");
    }
    TFile::Delete();
  }

 private:
  // True when the plan faulted the write, Written then what it answers.
  bool WriteFaulted(int64_t Offset, int32_t Count, const uint8_t* Buffer, int32_t& Written) {
    FPlan.NoteWrite(this->GetFileName());
    TFaultMode Mode = fmFail;
    if (!FPlan.Hit(fkWrite, Mode)) return false;
    Written = -1;
    if (Mode == fmTorn || Mode == fmCrash) {
      const int32_t Torn = FPlan.TornCount(Count);
      if (Torn > 0) Written = TFile::Write(Offset, Torn, Buffer);
      if (Mode == fmCrash) std::raise(SIGKILL);
    }
    return true;
  }
  // Files without a handle of their own (memory files) count no opens.
  template <class TOpen>
  std::unique_ptr<TORVFileStream> CountedOpen(TOpen&& DoOpen) {
    bool WasOpen = true;
    if constexpr (requires(TFile& File) { File.HandleOpen(); }) WasOpen = this->HandleOpen();
    std::unique_ptr<TORVFileStream> Stream = DoOpen();
    if (!WasOpen) FailIfHit(fkOpen);
    return Stream;
  }
  void FailIfHit(TFaultKind Kind) {
    TFaultMode Mode = fmFail;
    if (FPlan.Hit(Kind, Mode)) this->GetFileManager()->FileError(u"Injected flush failure");
  }

  TFaultPlan& FPlan;
};

template <class TManager, class TFile>
class TFaultFileManager : public TManager {
 public:
  TFaultPlan& Faults() { return FPlan; }
  // With False, files are shared with other processes and byte ranges are
  // locked on the files themselves.
  void SetExclusiveFileAccess(bool Value) { FExclusive = Value; }
  bool GetExclusiveFileAccess() override { return FExclusive; }

  std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName, const TORVFileOptions& AOptions) override {
    return std::make_unique<TFaultFile<TFile>>(this, FileName, AOptions, FPlan);
  }
  bool PathExists(const TORVString& Value) override {
    FPlan.NotePathCheck();
    return TManager::PathExists(Value);
  }
  void ReplaceFile(const TORVString& Value, const TORVString& NewFileName) override {
    FPlan.NoteReplace(NewFileName);
    TFaultMode Mode = fmFail;
    if (FPlan.Hit(fkRename, Mode)) {
      if (Mode == fmCrash) std::raise(SIGKILL);
      this->RenameError(Value, NewFileName, u"Injected failure");
    }
    TManager::ReplaceFile(Value, NewFileName);
  }

 private:
  TFaultPlan FPlan;
  bool FExclusive = true;
};

using TFaultMemoryFileManager = TFaultFileManager<TORVMemoryFileManager, TORVMemoryFile>;
using TFaultOSFileManager = TFaultFileManager<TORVOSFileManager, TORVOSFile>;

// Disk files shared with other processes, initialized.
std::unique_ptr<TFaultOSFileManager> NewSharedOSFileManager();

}  // namespace orv::test
