#include "storage/orvjournal.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvfilepath.h"
#include "core/orvformat.h"
#include "core/orvunzeroed.h"
#include "storage/orvfilemgr.h"
#include "storage/orvlockmgr.h"

namespace orv {

namespace {

// The journal holds at most one record, at its start: a header (magic,
// version, file count, body length, sequence), the body (per file: its
// name, its table's name, its device and inode, its cut size, its final
// size and its extents, each an offset, a length and the bytes) and a
// trailer (a checksum of the header's fields and the body, the sequence
// again and a closing mark). Little-endian throughout. The file keeps its
// length between commits, so that syncing a record of the usual size
// writes no file size or block map: a finished record is marked done by a
// header that counts no file and keeps the sequence, and the bytes past
// it are stale. Each record takes the sequence after the one the header
// held, so a header written over an older record of the same length never
// meets a trailer that matches it. An empty file (how the first layout,
// version 1, left a finished commit) holds no record.
constexpr uint8_t JournalMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', 1};
constexpr uint8_t JournalEnd[8] = {'O', 'R', 'V', 'J', 'E', 'N', 'D', 1};
constexpr uint32_t JournalVersion = 2;
constexpr size_t JournalHeaderSize = 32;
constexpr size_t JournalTrailerSize = 24;
// Where the checksum of a record starts: the header's fields after the magic.
constexpr size_t ChecksumFrom = 8;

uint64_t BodyChecksum(const uint8_t* Data, size_t Size) {
  // FNV-1a over 8-byte words, then the tail bytes.
  uint64_t Hash = 0xcbf29ce484222325ULL;
  constexpr uint64_t Prime = 0x100000001b3ULL;
  size_t At = 0;
  for (; At + 8 <= Size; At += 8) {
    uint64_t Word;
    std::memcpy(&Word, Data + At, 8);
    Hash = (Hash ^ Word) * Prime;
    Hash ^= Hash >> 29;
  }
  for (; At < Size; ++At) Hash = (Hash ^ Data[At]) * Prime;
  return Hash;
}

// A record's extents are reserved and then filled whole by their
// captures: zeroing them first cost a batch flush as much again as the fill.
using TJournalBytes = std::vector<uint8_t, TORVUnzeroedAllocator<uint8_t>>;

class TJournalWriter {
 public:
  void Bytes(const void* Data, size_t Size) {
    const auto* From = static_cast<const uint8_t*>(Data);
    FData.insert(FData.end(), From, From + Size);
  }
  void U32(uint32_t Value) { Bytes(&Value, sizeof(Value)); }
  void I64(int64_t Value) { Bytes(&Value, sizeof(Value)); }
  void U64(uint64_t Value) { Bytes(&Value, sizeof(Value)); }
  void Text(const TORVString& Value) {
    const std::string Utf8 = StringToUtf8(Value);
    U32(static_cast<uint32_t>(Utf8.size()));
    Bytes(Utf8.data(), Utf8.size());
  }
  // Room for Size bytes at the end, left unfilled for the caller to fill
  // every one; where it starts.
  size_t Reserve(size_t Size) {
    const size_t At = FData.size();
    FData.resize(At + Size);
    return At;
  }
  TJournalBytes& Data() { return FData; }

 private:
  TJournalBytes FData;
};

// Reads what a journal holds, each field checked against what is left.
class TJournalReader {
 public:
  TJournalReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Bytes(void* Into, size_t Size) {
    if (Size > FSize - FAt) return false;
    std::memcpy(Into, FData + FAt, Size);
    FAt += Size;
    return true;
  }
  const uint8_t* Skip(size_t Size) {
    if (Size > FSize - FAt) return nullptr;
    const uint8_t* Result = FData + FAt;
    FAt += Size;
    return Result;
  }
  bool U32(uint32_t& Value) { return Bytes(&Value, sizeof(Value)); }
  bool I64(int64_t& Value) { return Bytes(&Value, sizeof(Value)); }
  bool Text(TORVString& Value) {
    uint32_t Size = 0;
    if (!U32(Size)) return false;
    const uint8_t* At = Skip(Size);
    if (At == nullptr) return false;
    Value = Utf8ToString(std::string_view(reinterpret_cast<const char*>(At), Size));
    return true;
  }
  bool AtEnd() const { return FAt == FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

struct TJournalFile {
  TORVString Name;
  TORVString TableName;
  // The file's device and inode when the commit wrote it; 0 when unknown.
  int64_t Device = 0;
  int64_t Inode = 0;
  int64_t CutSize = 0;
  int64_t FinalSize = 0;
  std::vector<std::pair<int64_t, std::pair<const uint8_t*, uint32_t>>> Extents;
};

// What a journal's header says.
struct TJournalHead {
  // No record: an empty or cut file, a header of another layout, or a
  // record marked done.
  bool HoldsRecord = false;
  // The header is of this layout: Sequence is its last record's.
  bool Current = false;
  uint32_t FileCount = 0;
  uint64_t BodySize = 0;
  uint64_t Sequence = 0;
  // The record's length from its header's start to its trailer's end.
  uint64_t RecordSize() const { return JournalHeaderSize + BodySize + JournalTrailerSize; }
};

// Head: the journal's first Size bytes (at least a header's, when the
// file holds them).
TJournalHead ReadHead(const uint8_t* Head, size_t Size) {
  TJournalHead Result;
  uint32_t Version = 0;
  if (Size < JournalHeaderSize || std::memcmp(Head, JournalMagic, sizeof(JournalMagic)) != 0) return Result;
  std::memcpy(&Version, Head + 8, 4);
  if (Version != JournalVersion) return Result;
  Result.Current = true;
  std::memcpy(&Result.FileCount, Head + 12, 4);
  std::memcpy(&Result.BodySize, Head + 16, 8);
  std::memcpy(&Result.Sequence, Head + 24, 8);
  // A record whose length cannot be a file's is as good as none.
  Result.HoldsRecord = Result.FileCount > 0 && Result.BodySize < (uint64_t{1} << 40);
  return Result;
}

// The files of a complete record (Data: the record, Head its header);
// False for one cut short, damaged or left over from an older record.
bool ParseJournal(const TJournalHead& Head, const TORVBytes& Data, std::vector<TJournalFile>& Files) {
  if (Data.size() != Head.RecordSize()) return false;
  const uint8_t* Body = Data.data() + JournalHeaderSize;
  const uint8_t* Trailer = Body + Head.BodySize;
  uint64_t Checksum = 0;
  uint64_t Sequence = 0;
  std::memcpy(&Checksum, Trailer, 8);
  std::memcpy(&Sequence, Trailer + 8, 8);
  if (std::memcmp(Trailer + 16, JournalEnd, sizeof(JournalEnd)) != 0 || Sequence != Head.Sequence) return false;
  if (Checksum != BodyChecksum(Data.data() + ChecksumFrom, JournalHeaderSize + Head.BodySize - ChecksumFrom))
    return false;
  TJournalReader Reader(Body, static_cast<size_t>(Head.BodySize));
  for (uint32_t Index = 0; Index < Head.FileCount; ++Index) {
    TJournalFile File;
    uint32_t ExtentCount = 0;
    if (!Reader.Text(File.Name) || !Reader.Text(File.TableName) || !Reader.I64(File.Device) ||
        !Reader.I64(File.Inode) || !Reader.I64(File.CutSize) ||
        !Reader.I64(File.FinalSize) || !Reader.U32(ExtentCount))
      return false;
    if (File.CutSize < 0 || File.FinalSize < 0) return false;
    for (uint32_t Extent = 0; Extent < ExtentCount; ++Extent) {
      int64_t Offset = 0;
      uint32_t Length = 0;
      if (!Reader.I64(Offset) || !Reader.U32(Length) || Offset < 0) return false;
      const uint8_t* Bytes = Reader.Skip(Length);
      if (Bytes == nullptr || Offset + Length > File.FinalSize) return false;
      File.Extents.push_back({Offset, {Bytes, Length}});
    }
    Files.push_back(std::move(File));
  }
  return Reader.AtEnd();
}

[[noreturn]] void JournalError(const TORVString& FileName, const TORVString& What) {
  RaiseError(ORV_FILE_MANAGER_ERROR, {FormatString(u"Error %s the file %s", {What, FileName})});
}

TJournalHead ReadJournalHead(TORVFile& File, const TORVString& FileName) {
  uint8_t Head[JournalHeaderSize];
  const int32_t Read = File.Read(0, static_cast<int32_t>(sizeof(Head)), Head);
  if (Read < 0) JournalError(FileName, u"reading");
  return ReadHead(Head, static_cast<size_t>(Read));
}

// A record longer than this leaves the journal cut back to it once done:
// a large commit's journal gives its space back, and the commits of
// common size still find the file's length in place.
constexpr int64_t KeptJournalLength = int64_t{4} << 20;

}  // namespace

// -------------------------------------------------------- TORVWriteCapture

TORVWriteCapture::TORVWriteCapture(TORVFile* File, const TORVString& TableName)
    : FFile(File), FTableName(TableName), FCutSize(File->GetFileSize()), FSize(FCutSize) {}

int32_t TORVWriteCapture::Read(int64_t Offset, int32_t Count, uint8_t* Buffer) const {
  if (Offset < 0 || Count < 0) return -1;
  const int32_t Size = static_cast<int32_t>(std::clamp<int64_t>(FSize - Offset, 0, Count));
  if (Size == 0) return 0;
  if (ReadFromOneWrite(Offset, Size, Buffer)) return Size;
  std::memset(Buffer, 0, static_cast<size_t>(Size));
  if (Offset < FCutSize) {
    const auto FromFile = static_cast<int32_t>(std::min<int64_t>(Size, FCutSize - Offset));
    if (FFile->Read(Offset, FromFile, Buffer) < 0) return -1;
  }
  const int64_t End = Offset + Size;
  for (const TStep& Step : FSteps) {
    if (Step.Size >= 0) {
      if (Step.Size < End) {
        const int64_t From = std::max(Step.Size, Offset);
        std::memset(Buffer + (From - Offset), 0, static_cast<size_t>(End - From));
      }
      continue;
    }
    const int64_t From = std::max(Step.Offset, Offset);
    const int64_t To = std::min(Step.Offset + Step.Count, End);
    if (From < To) std::memcpy(Buffer + (From - Offset), BytesOf(Step) + (From - Step.Offset), static_cast<size_t>(To - From));
  }
  return Size;
}

bool TORVWriteCapture::ReadFromOneWrite(int64_t Offset, int32_t Count, uint8_t* Buffer) const {
  // A file's header is read back right after it was written, under the
  // same Writing flag: the newest write over the range answers alone.
  const int64_t End = Offset + Count;
  for (auto Step = FSteps.rbegin(); Step != FSteps.rend(); ++Step) {
    if (Step->Size >= 0) {
      if (Step->Size < End) return false;
      continue;
    }
    if (Step->Offset <= Offset && End <= Step->Offset + Step->Count) {
      std::memcpy(Buffer, BytesOf(*Step) + (Offset - Step->Offset), static_cast<size_t>(Count));
      return true;
    }
    // A later write over part of the range: the bytes come from several.
    if (Step->Offset < End && Offset < Step->Offset + Step->Count) return false;
  }
  return false;
}

int32_t TORVWriteCapture::Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  if (Offset < 0 || Count < 0) return -1;
  FSteps.push_back({Offset, TORVBytes(Buffer, Buffer + Count), Count, -1});
  FSize = std::max(FSize, Offset + Count);
  if (Count == 0) return Count;
  const int64_t End = Offset + Count;
  // The first span that ends at or past the write's start: every span
  // before it lies wholly below the write.
  auto First = FWritten.end();
  if (FWritten.empty() || FWritten.back().Offset + FWritten.back().Length < Offset) {
    First = FWritten.end();
  } else {
    First = std::lower_bound(FWritten.begin(), FWritten.end(), Offset,
                             [](const TSpan& Span, int64_t At) { return Span.Offset + Span.Length < At; });
  }
  if (First == FWritten.end() || End < First->Offset) {
    FWritten.insert(First, TSpan{Offset, Count});
    return Count;
  }
  // The write touches First and maybe the spans after it: they become one.
  auto Last = First;
  while (std::next(Last) != FWritten.end() && std::next(Last)->Offset <= End) ++Last;
  const int64_t Begin = std::min(First->Offset, Offset);
  const int64_t Until = std::max(Last->Offset + Last->Length, End);
  First->Offset = Begin;
  First->Length = Until - Begin;
  FWritten.erase(std::next(First), std::next(Last));
  return Count;
}

void TORVWriteCapture::SetSize(int64_t Value) {
  FSteps.push_back({0, {}, 0, Value});
  FSize = Value;
  FCutSize = std::min(FCutSize, Value);
}

std::vector<TORVWriteCapture::TSpan> TORVWriteCapture::FinalSpans() const {
  // Spans are kept below 1 GB each, so that a length fits its field.
  constexpr int64_t MaxSpan = int64_t{1} << 30;
  std::vector<TSpan> Result;
  Result.reserve(FWritten.size());
  for (const TSpan& Span : FWritten) {
    const int64_t End = std::min(FSize, Span.Offset + Span.Length);
    for (int64_t At = Span.Offset; At < End; At += MaxSpan) Result.push_back({At, std::min(MaxSpan, End - At)});
  }
  return Result;
}

void TORVWriteCapture::FillSpans(const std::vector<TSpan>& Spans, uint8_t* const* Into) const {
  // The index of the span that holds Offset; every byte a write put below
  // the final size lies in one.
  const auto SpanAt = [&Spans](int64_t Offset) {
    auto Found = std::upper_bound(Spans.begin(), Spans.end(), Offset,
                                  [](int64_t At, const TSpan& Span) { return At < Span.Offset; });
    return static_cast<size_t>(Found - Spans.begin()) - 1;
  };
  for (const TStep& Step : FSteps) {
    if (Step.Size >= 0) {
      // Every byte of a span lies in a write's range: a cut that no later
      // write covers leaves zeros, never the file's own bytes.
      auto Cut = std::upper_bound(Spans.begin(), Spans.end(), Step.Size,
                                  [](int64_t At, const TSpan& Span) { return At < Span.Offset + Span.Length; });
      for (; Cut != Spans.end(); ++Cut) {
        const int64_t From = std::max(Step.Size, Cut->Offset);
        std::memset(Into[Cut - Spans.begin()] + (From - Cut->Offset), 0,
                    static_cast<size_t>(Cut->Offset + Cut->Length - From));
      }
      continue;
    }
    int64_t At = Step.Offset;
    const int64_t End = std::min(FSize, Step.Offset + Step.Count);
    if (At >= End) continue;
    for (size_t Index = SpanAt(At); At < End; ++Index) {
      const TSpan& Span = Spans[Index];
      const int64_t To = std::min(End, Span.Offset + Span.Length);
      std::memcpy(Into[Index] + (At - Span.Offset), BytesOf(Step) + (At - Step.Offset), static_cast<size_t>(To - At));
      At = To;
    }
  }
}

std::vector<TORVWriteCapture::TExtent> TORVWriteCapture::FinalExtents() const {
  const std::vector<TSpan> Spans = FinalSpans();
  std::vector<TExtent> Result(Spans.size());
  std::vector<uint8_t*> Into(Spans.size());
  for (size_t Index = 0; Index < Spans.size(); ++Index) {
    Result[Index].Offset = Spans[Index].Offset;
    Result[Index].Bytes.resize(static_cast<size_t>(Spans[Index].Length));
    Into[Index] = Result[Index].Bytes.data();
  }
  FillSpans(Spans, Into.data());
  return Result;
}

void TORVWriteCapture::Apply() {
  for (const TStep& Step : FSteps) {
    if (Step.Size >= 0) {
      FFile->SetFileSize(Step.Size);
      continue;
    }
    if (FFile->Write(Step.Offset, Step.Count, BytesOf(Step)) != Step.Count) JournalError(FFile->GetFileName(), u"writing");
  }
}

// ------------------------------------------------------- TORVCommitJournal

TORVCommitJournal::TORVCommitJournal(TORVFileManager* FileManager, TORVLockManager* LockManager,
                                     const TORVString& FolderPath, int32_t LockWait)
    : FFileManager(FileManager),
      FLockManager(LockManager),
      FFolder(IncludeTrailingBackslash(FolderPath)),
      FFileName(JoinFileName(FolderPath, JournalFileName)),
      FLockWait(LockWait) {}

TORVCommitJournal::~TORVCommitJournal() {
  DetachAll();
  if (FStream) {
    try {
      FStream->Close();
    } catch (...) {
      // Every commit handed its journal to the system before it ended.
    }
  }
}

TORVFile* TORVCommitJournal::JournalFile() const { return FStream->GetFileObject(); }

TORVString TORVCommitJournal::StoredName(const TORVString& FullName) const { return NameInFolder(FFolder, FullName); }

TORVString TORVCommitJournal::FullName(const TORVString& StoredName) const {
  return FullNameInFolder(FFolder, StoredName);
}

bool TORVCommitJournal::HoldsCommit(const uint8_t* Head, size_t Size) { return ReadHead(Head, Size).HoldsRecord; }

void TORVCommitJournal::Begin() { ++FDepth; }

void TORVCommitJournal::Attach(TORVFileStream& Stream, const TORVString& TableName) {
  if (FDepth == 0 || Stream.GetCapture() != nullptr) return;
  TORVFile* File = Stream.GetFileObject();
  TORVWriteCapture* Capture = nullptr;
  for (const auto& Held : FCaptures)
    if (Held->GetFile() == File) Capture = Held.get();
  if (Capture == nullptr) {
    FCaptures.push_back(std::make_unique<TORVWriteCapture>(File, TableName));
    Capture = FCaptures.back().get();
  }
  Stream.SetCapture(Capture, this);
  FStreams.push_back(&Stream);
}

void TORVCommitJournal::DetachAll() noexcept {
  for (TORVFileStream* Stream : FStreams) Stream->SetCapture(nullptr, nullptr);
  FStreams.clear();
  FCaptures.clear();
}

void TORVCommitJournal::StreamClosing(TORVFileStream& Stream) noexcept {
  FStreams.erase(std::remove(FStreams.begin(), FStreams.end(), &Stream), FStreams.end());
}

void TORVCommitJournal::Cancel() noexcept {
  if (FDepth == 0) return;
  if (--FDepth > 0) return;
  DetachAll();
}

void TORVCommitJournal::Lock() {
  if (!FLockManager->LockBytes(JournalLockOffset, 1, FLockWait)) FLockManager->GetConfigObject()->LockError(ltWrite);
}

void TORVCommitJournal::Unlock() noexcept {
  try {
    FLockManager->UnlockBytes(JournalLockOffset, 1);
  } catch (...) {
    // The lock goes with the lock file's handle at the latest.
  }
}

void TORVCommitJournal::OpenJournal(bool Create) {
  // Under the journal's lock: no other session or process makes or fills
  // it now.
  if (!FStream) FStream = OpenOrCreateFile(*FFileManager, FFileName, Create);
}

void TORVCommitJournal::End(bool Flush) {
  if (FDepth == 0) return;
  if (--FDepth > 0) return;
  FDecided = false;
  const TORVScopeExit Detach([this] { DetachAll(); });
  bool Changed = false;
  for (const auto& Capture : FCaptures) Changed = Changed || Capture->GetChanged();
  if (!Changed) return;
  // The files read through their captures no more from here on: the
  // commit's bytes are what the files say once it is down.
  for (TORVFileStream* Stream : FStreams) Stream->SetCapture(nullptr, nullptr);
  FStreams.clear();
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(true);
  PutDownLocked(nullptr);
  try {
    WriteJournal(Flush);
  } catch (...) {
    // The record may stand whole in the journal (only its sync failed)
    // while the commit is reported failed and its writes are dropped: it
    // is marked done before anyone can put it down over later writes.
    WhileUnwinding([this] { RevokeRecord(); });
    throw;
  }
  FDecided = true;
  try {
    ApplyCaptures(Flush);
  } catch (...) {
    // The journal is complete: one more attempt in place finishes the
    // commit; failing that, the next holder of the lock does.
    bool Finished = false;
    try {
      Finished = ReplayLocked(nullptr);
    } catch (...) {
    }
    if (!Finished) throw;
  }
  // Every file holds the commit: it stands, and is reported so, whether or
  // not its record can be marked done. A record left unmarked is put down
  // again (or, being this journal's, only marked) before any later write:
  // the next commit's, and through Recover any write that bypasses the
  // journal, which raises while the mark still fails.
  try {
    EmptyJournal();
  } catch (...) {
    FUnmarked = true;
  }
}

void TORVCommitJournal::WriteJournal(bool Flush) {
  TJournalWriter Writer;
  const uint64_t Sequence = FSequence + 1;
  Writer.Bytes(JournalMagic, sizeof(JournalMagic));
  Writer.U32(JournalVersion);
  // Each changed file with its spans; the record's room is taken at once.
  std::vector<std::pair<const TORVWriteCapture*, std::vector<TORVWriteCapture::TSpan>>> Changed;
  size_t Room = JournalHeaderSize + JournalTrailerSize;
  for (const auto& Capture : FCaptures) {
    if (!Capture->GetChanged()) continue;
    Changed.emplace_back(Capture.get(), Capture->FinalSpans());
    Room += 256;
    for (const TORVWriteCapture::TSpan& Span : Changed.back().second) Room += 12 + static_cast<size_t>(Span.Length);
  }
  Writer.Data().reserve(Room);
  Writer.U32(static_cast<uint32_t>(Changed.size()));
  Writer.U64(0);  // the body's length, set below
  Writer.U64(Sequence);
  std::vector<size_t> Places;
  std::vector<uint8_t*> Into;
  for (const auto& [Capture, Spans] : Changed) {
    Writer.Text(StoredName(Capture->GetFile()->GetFileName()));
    Writer.Text(Capture->GetTableName());
    TORVFileIdentity Identity;
    if (!Capture->GetFile()->GetIdentity(Identity)) Identity = TORVFileIdentity{};
    Writer.I64(static_cast<int64_t>(Identity.Device));
    Writer.I64(static_cast<int64_t>(Identity.Inode));
    Writer.I64(Capture->GetCutSize());
    Writer.I64(Capture->GetSize());
    Writer.U32(static_cast<uint32_t>(Spans.size()));
    // The extents' bytes are composed where the record holds them, once
    // the record has its room: no copy of them is made on the way.
    Places.clear();
    for (const TORVWriteCapture::TSpan& Span : Spans) {
      Writer.I64(Span.Offset);
      Writer.U32(static_cast<uint32_t>(Span.Length));
      Places.push_back(Writer.Reserve(static_cast<size_t>(Span.Length)));
    }
    Into.clear();
    for (size_t Place : Places) Into.push_back(Writer.Data().data() + Place);
    Capture->FillSpans(Spans, Into.data());
  }
  TJournalBytes& Data = Writer.Data();
  const uint64_t BodySize = Data.size() - JournalHeaderSize;
  std::memcpy(Data.data() + 16, &BodySize, 8);
  const uint64_t Checksum = BodyChecksum(Data.data() + ChecksumFrom, Data.size() - ChecksumFrom);
  Writer.U64(Checksum);
  Writer.U64(Sequence);
  Writer.Bytes(JournalEnd, sizeof(JournalEnd));
  TORVFile* File = JournalFile();
  // Set before the first byte goes down, so that a record that fails part
  // way is marked done under its own sequence and the next takes a new one.
  FSequence = Sequence;
  FRecordLength = static_cast<int64_t>(Data.size());
  // Written in pieces below 1 GB, which a write call takes whole.
  constexpr size_t Piece = size_t{1} << 30;
  for (size_t At = 0; At < Data.size(); At += Piece) {
    const auto Count = static_cast<int32_t>(std::min(Piece, Data.size() - At));
    if (File->Write(static_cast<int64_t>(At), Count, Data.data() + At) != Count) JournalError(FFileName, u"writing");
  }
  // Bytes past the record stay: the header says where it ends.
  if (Flush)
    File->Sync();
  else
    File->WriteBack();
}

void TORVCommitJournal::ApplyCaptures(bool Flush) {
  for (const auto& Capture : FCaptures)
    if (Capture->GetChanged()) Capture->Apply();
  for (const auto& Capture : FCaptures) {
    if (!Capture->GetChanged()) continue;
    if (Flush)
      Capture->GetFile()->Sync();
    else
      Capture->GetFile()->WriteBack();
  }
}

void TORVCommitJournal::EmptyJournal() {
  TJournalWriter Writer;
  Writer.Bytes(JournalMagic, sizeof(JournalMagic));
  Writer.U32(JournalVersion);
  Writer.U32(0);
  Writer.U64(0);
  Writer.U64(FSequence);
  TORVFile* File = JournalFile();
  const TJournalBytes& Head = Writer.Data();
  if (File->Write(0, static_cast<int32_t>(Head.size()), Head.data()) != static_cast<int32_t>(Head.size()))
    JournalError(FFileName, u"writing");
  if (FRecordLength > KeptJournalLength && File->GetFileSize() > KeptJournalLength)
    File->SetFileSize(KeptJournalLength);
  FRecordLength = 0;
  FUnmarked = false;
  File->WriteBack();
}

void TORVCommitJournal::RevokeRecord() noexcept {
  try {
    EmptyJournal();
  } catch (...) {
    // Left to the next holder of the lock in this process, which marks it
    // without putting it down, as a commit's own unmarked record.
    FUnmarked = true;
  }
}

bool TORVCommitJournal::PutDownLocked(std::vector<TORVString>* Recovered) {
  if (!ReplayLocked(Recovered)) return false;
  EmptyJournal();
  return true;
}

bool TORVCommitJournal::ReplayLocked(std::vector<TORVString>* Recovered) {
  if (!FStream) return false;
  TORVFile* Journal = JournalFile();
  const TJournalHead Head = ReadJournalHead(*Journal, FFileName);
  // This journal's own record that it could not mark done, untouched
  // since: either the files hold it, and nobody wrote them around the
  // journal meanwhile (such writes recover first), so putting it down again
  // would only cut and rewrite them under their readers; or its commit
  // failed before any write in place and was dropped, so it must never go
  // down.
  const bool Own = FUnmarked && Head.HoldsRecord && Head.Sequence == FSequence;
  // The next record follows the last one, whichever process wrote it.
  if (Head.Current) FSequence = Head.Sequence;
  if (!Head.HoldsRecord) {
    FUnmarked = false;
    return false;
  }
  const auto Size = static_cast<int64_t>(Head.RecordSize());
  FRecordLength = Size;
  if (Own) return true;
  // A file that ends inside the record was cut while it was written.
  bool Whole = Size <= Journal->GetFileSize();
  TORVBytes Data(Whole ? static_cast<size_t>(Size) : 0);
  constexpr int64_t Piece = int64_t{1} << 30;
  for (int64_t At = 0; At < Size && Whole; At += Piece) {
    const auto Count = static_cast<int32_t>(std::min(Piece, Size - At));
    const int32_t Read = Journal->Read(At, Count, Data.data() + At);
    if (Read < 0) JournalError(FFileName, u"reading");
    Whole = Read == Count;
  }
  std::vector<TJournalFile> Files;
  // Cut before it was complete: nothing of its commit was written in place.
  if (!Whole || !ParseJournal(Head, Data, Files)) return true;
  for (const TJournalFile& Entry : Files) {
    const TORVString Name = FullName(Entry.Name);
    // A file dropped since holds nothing to finish.
    if (!FFileManager->FileExists(Name, TORVFileOptions())) continue;
    std::unique_ptr<TORVFileStream> Stream = FFileManager->OpenFile(Name, TORVFileOptions{foLockable});
    TORVFile* File = Stream->GetFileObject();
    // A file made anew under the name (the table dropped and made again)
    // is not the one the commit wrote.
    TORVFileIdentity Identity;
    if ((Entry.Device != 0 || Entry.Inode != 0) && File->GetIdentity(Identity) &&
        (static_cast<int64_t>(Identity.Device) != Entry.Device || static_cast<int64_t>(Identity.Inode) != Entry.Inode)) {
      Stream->Close();
      continue;
    }
    if (File->GetFileSize() > Entry.CutSize) File->SetFileSize(Entry.CutSize);
    for (const auto& [Offset, Bytes] : Entry.Extents)
      if (File->Write(Offset, static_cast<int32_t>(Bytes.second), Bytes.first) != static_cast<int32_t>(Bytes.second))
        JournalError(Name, u"writing");
    File->SetFileSize(Entry.FinalSize);
    File->Sync();
    Stream->Close();
    if (Recovered != nullptr && std::find(Recovered->begin(), Recovered->end(), Entry.TableName) == Recovered->end())
      Recovered->push_back(Entry.TableName);
  }
  return true;
}

bool TORVCommitJournal::Recover(std::vector<TORVString>& Recovered) {
  OpenJournal(false);
  // Looked at without the lock: a record being written now belongs to a
  // live commit, which needs no recovery, and one seen is read again
  // under the lock.
  if (!FStream || (!FUnmarked && !ReadJournalHead(*JournalFile(), FFileName).HoldsRecord)) return false;
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(false);
  PutDownLocked(&Recovered);
  return true;
}

void TORVCommitJournal::RecoverAfterWait(std::vector<TORVString>& Recovered) {
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(false);
  PutDownLocked(&Recovered);
}

}  // namespace orv
