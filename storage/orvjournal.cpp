#include "storage/orvjournal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/orvassert.h"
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

// The journal is a chain of records appended one after another behind a
// head. The head (at offset 0) is a record of no file whose body is the
// boot of the machine that wrote it and whose sequence is the one before
// the chain's first record. Each record: a header (magic, version, file
// count, body length, sequence), the body (per file: its name, its table's
// name, its device and inode, its cut size, its final size and its
// extents, each an offset, a length and the bytes) and a trailer (a
// checksum of the header's fields and the body, the sequence again and a
// closing mark). Little-endian throughout. The magic, which the checksum
// leaves out, says how far a record went: written, put down in place
// (applied) or refused (void, where the chain ends and the next record is
// written over it). The chain runs from the head while each record takes
// the sequence after the last: bytes past its end are stale, and each of
// them holds a sequence at most the head's, so none can pass for the next
// record. The file keeps its length (about KeptJournalLength) from one
// restart of the chain to the next, so that syncing a record writes its
// bytes alone, not the file's size. A first layout's record at offset 0
// (no head) is a one-record chain.
constexpr uint8_t JournalMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', 1};
constexpr uint8_t JournalAppliedMagic[8] = {'O', 'R', 'V', 'J', 'A', 'P', 'P', 1};
constexpr uint8_t JournalVoidMagic[8] = {'O', 'R', 'V', 'J', 'V', 'O', 'I', 'D'};
constexpr uint8_t JournalHeadMagic[8] = {'O', 'R', 'V', 'J', 'H', 'E', 'A', 'D'};
constexpr uint8_t JournalEnd[8] = {'O', 'R', 'V', 'J', 'E', 'N', 'D', 1};
constexpr uint32_t JournalVersion = 2;
constexpr size_t JournalHeaderSize = 32;
constexpr size_t JournalTrailerSize = 24;
// Where the checksum of a record starts: the header's fields after the magic.
constexpr size_t ChecksumFrom = 8;
// A head's body is a boot's identity: far below this.
constexpr uint64_t MaxHeadBody = 4096;

// The chain restarts once it passes this: a restart syncs every file its
// records name, so the bound is what a machine crash replays at most.
constexpr int64_t KeptJournalLength = int64_t{4} << 20;
// The bound while a statement's batch runs (BeginLongChain): its flushes
// are commits of a few hundred kilobytes each, and a restart after every
// few of them would sync the table's files again and again for one
// statement.
constexpr int64_t LongChainLength = int64_t{64} << 20;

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
  // Room for Size bytes at the end; where it starts.
  size_t Reserve(size_t Size) {
    const size_t At = FData.size();
    FData.resize(At + Size);
    return At;
  }
  // The header's body length, the checksum and the trailer, once the body
  // is in.
  void Close(uint64_t Sequence) {
    const uint64_t BodySize = FData.size() - JournalHeaderSize;
    std::memcpy(FData.data() + 16, &BodySize, 8);
    const uint64_t Checksum = BodyChecksum(FData.data() + ChecksumFrom, FData.size() - ChecksumFrom);
    U64(Checksum);
    U64(Sequence);
    Bytes(JournalEnd, sizeof(JournalEnd));
  }
  TORVJournalBytes& Data() { return FData; }

 private:
  TORVJournalBytes FData;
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

enum TRecordKind : uint8_t { rkNone, rkWritten, rkApplied, rkVoid, rkHead };

// What a record's header says.
struct TRecordHeader {
  TRecordKind Kind = rkNone;
  uint32_t FileCount = 0;
  uint64_t BodySize = 0;
  uint64_t Sequence = 0;
  // The record's length from its header's start to its trailer's end.
  uint64_t Size() const { return JournalHeaderSize + BodySize + JournalTrailerSize; }
};

TRecordHeader ParseHeader(const uint8_t* Head) {
  TRecordHeader Result;
  uint32_t Version = 0;
  std::memcpy(&Version, Head + 8, 4);
  if (Version != JournalVersion) return Result;
  std::memcpy(&Result.FileCount, Head + 12, 4);
  std::memcpy(&Result.BodySize, Head + 16, 8);
  std::memcpy(&Result.Sequence, Head + 24, 8);
  // A record whose length cannot be a file's is as good as none.
  if (Result.BodySize >= (uint64_t{1} << 40)) return Result;
  if (std::memcmp(Head, JournalHeadMagic, 8) == 0) {
    if (Result.FileCount == 0 && Result.BodySize <= MaxHeadBody) Result.Kind = rkHead;
    return Result;
  }
  // A header that counts no file is how the first layout marked a record
  // done.
  if (Result.FileCount == 0) return Result;
  if (std::memcmp(Head, JournalMagic, 8) == 0)
    Result.Kind = rkWritten;
  else if (std::memcmp(Head, JournalAppliedMagic, 8) == 0)
    Result.Kind = rkApplied;
  else if (std::memcmp(Head, JournalVoidMagic, 8) == 0)
    Result.Kind = rkVoid;
  return Result;
}

// Whether Data (Header's record, read whole) is complete: its trailer
// matches its header and its checksum its bytes.
bool RecordWhole(const TRecordHeader& Header, std::span<const uint8_t> Data) {
  if (Data.size() != Header.Size()) return false;
  const uint8_t* Trailer = Data.data() + JournalHeaderSize + Header.BodySize;
  uint64_t Checksum = 0;
  uint64_t Sequence = 0;
  std::memcpy(&Checksum, Trailer, 8);
  std::memcpy(&Sequence, Trailer + 8, 8);
  if (std::memcmp(Trailer + 16, JournalEnd, sizeof(JournalEnd)) != 0 || Sequence != Header.Sequence) return false;
  return Checksum == BodyChecksum(Data.data() + ChecksumFrom, JournalHeaderSize + Header.BodySize - ChecksumFrom);
}

// The files of a complete record (Data: the record, Header its header);
// False for a body that does not parse.
bool ParseRecord(const TRecordHeader& Header, std::span<const uint8_t> Data, std::vector<TJournalFile>& Files) {
  TJournalReader Reader(Data.data() + JournalHeaderSize, static_cast<size_t>(Header.BodySize));
  for (uint32_t Index = 0; Index < Header.FileCount; ++Index) {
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

// Count bytes of the journal at At into Into: False when the journal ends
// before them.
using TJournalRead = std::function<bool(int64_t At, size_t Count, uint8_t* Into)>;

TJournalRead FileReader(TORVFile& File, const TORVString& FileName) {
  return [&File, &FileName](int64_t At, size_t Count, uint8_t* Into) {
    // Read in pieces below 1 GB, which a read call takes whole.
    constexpr size_t Piece = size_t{1} << 30;
    for (size_t Done = 0; Done < Count; Done += Piece) {
      const auto Want = static_cast<int32_t>(std::min(Piece, Count - Done));
      const int32_t Read = File.Read(At + static_cast<int64_t>(Done), Want, Into + Done);
      if (Read < 0) JournalError(FileName, u"reading");
      if (Read != Want) return false;
    }
    return true;
  };
}

TJournalRead MemoryReader(const uint8_t* Data, size_t Size) {
  return [Data, Size](int64_t At, size_t Count, uint8_t* Into) {
    if (At < 0 || static_cast<uint64_t>(At) > Size || Count > Size - static_cast<size_t>(At)) return false;
    std::memcpy(Into, Data + At, Count);
    return true;
  };
}

// Where a journal's chain starts.
struct TJournalEpoch {
  // False: no head and no first layout's record; the journal holds no chain.
  bool Valid = false;
  // A first layout's record at offset 0 and no head.
  bool Legacy = false;
  // The sequence before the chain's first record.
  uint64_t Sequence = 0;
  // Where the chain's first record starts.
  int64_t Start = 0;
  TORVString BootID;
};

// HeadBytes, when given, receives a head's bytes once they parse whole.
TJournalEpoch ReadEpoch(const TJournalRead& Read, TORVBytes* HeadBytes = nullptr) {
  TJournalEpoch Result;
  uint8_t Bytes[JournalHeaderSize];
  if (!Read(0, sizeof(Bytes), Bytes)) return Result;
  const TRecordHeader Header = ParseHeader(Bytes);
  if (Header.Kind == rkWritten && Header.Sequence > 0) {
    Result.Valid = true;
    Result.Legacy = true;
    Result.Sequence = Header.Sequence - 1;
    return Result;
  }
  if (Header.Kind != rkHead) return Result;
  TORVBytes Data(static_cast<size_t>(Header.Size()));
  if (!Read(0, Data.size(), Data.data()) || !RecordWhole(Header, Data)) return Result;
  TJournalReader Reader(Data.data() + JournalHeaderSize, static_cast<size_t>(Header.BodySize));
  if (!Reader.Text(Result.BootID) || !Reader.AtEnd()) return Result;
  Result.Valid = true;
  Result.Sequence = Header.Sequence;
  Result.Start = static_cast<int64_t>(Header.Size());
  if (HeadBytes != nullptr) *HeadBytes = std::move(Data);
  return Result;
}

// ReadEpoch for a commit: Head holds the last head of BootID that the
// caller read or wrote, and while the file's first bytes are still those
// (a shared view of them answers without a system call where the file
// can) the epoch is the one they say. Otherwise the head is read, and kept
// in Head when it is one of BootID.
TJournalEpoch EpochOf(TORVFile& File, const TJournalRead& Read, TORVBytes& Head, const TORVString& BootID) {
  if (!Head.empty() && File.HoldsBytes(0, static_cast<int32_t>(Head.size()), Head.data())) {
    TJournalEpoch Result;
    Result.Valid = true;
    Result.Sequence = ParseHeader(Head.data()).Sequence;
    Result.Start = static_cast<int64_t>(Head.size());
    Result.BootID = BootID;
    return Result;
  }
  Head.clear();
  TJournalEpoch Result = ReadEpoch(Read, &Head);
  if (!Result.Valid || Result.Legacy || Result.BootID != BootID) Head.clear();
  return Result;
}

// The header of the record at At when it continues a chain whose last
// record took Last; rkNone otherwise.
TRecordHeader NextHeader(const TJournalRead& Read, int64_t At, uint64_t Last) {
  uint8_t Bytes[JournalHeaderSize];
  if (!Read(At, sizeof(Bytes), Bytes)) return {};
  TRecordHeader Header = ParseHeader(Bytes);
  if (Header.Kind == rkHead || Header.Sequence != Last + 1) Header.Kind = rkNone;
  return Header;
}

// The record whose header is Header, at At, read whole: False when it is
// not complete.
bool ReadRecord(const TJournalRead& Read, int64_t At, const TRecordHeader& Header, TORVBytes& Data) {
  Data.resize(static_cast<size_t>(Header.Size()));
  return Read(At, Data.size(), Data.data()) && RecordWhole(Header, Data);
}

}  // namespace

// -------------------------------------------------------- TORVWriteCapture

TORVWriteCapture::TORVWriteCapture(TORVFile* File, const TORVString& TableName)
    : FFile(File), FTableName(TableName) {}

void TORVWriteCapture::KnowSize() const {
  if (FSizeKnown) return;
  FCutSize = FFile->GetFileSize();
  FSize = FCutSize;
  FSizeKnown = true;
}

int32_t TORVWriteCapture::Read(int64_t Offset, int32_t Count, uint8_t* Buffer) const {
  if (Offset < 0 || Count < 0) return -1;
  // Nothing written yet: the file's bytes are the capture's, and its own
  // read stops at its end, so the size need not be asked (a transaction's
  // start reads the headers of its tables through their captures).
  if (FSteps.empty()) return FFile->Read(Offset, Count, Buffer);
  KnowSize();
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
  KnowSize();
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
  KnowSize();
  FSteps.push_back({0, {}, 0, Value});
  FSize = Value;
  FCutSize = std::min(FCutSize, Value);
}

std::vector<TORVWriteCapture::TSpan> TORVWriteCapture::FinalSpans() const {
  // Spans are kept below 1 GB each, so that a length fits its field.
  constexpr int64_t MaxSpan = int64_t{1} << 30;
  KnowSize();
  std::vector<TSpan> Result;
  Result.reserve(FWritten.size());
  for (const TSpan& Span : FWritten) {
    const int64_t End = std::min(FSize, Span.Offset + Span.Length);
    for (int64_t At = Span.Offset; At < End; At += MaxSpan) Result.push_back({At, std::min(MaxSpan, End - At)});
  }
  return Result;
}

void TORVWriteCapture::FillSpans(const std::vector<TSpan>& Spans, uint8_t* const* Into) const {
  KnowSize();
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

void TORVWriteCapture::NoteCounters(int32_t From, int32_t To) {
  if (FCountersNoted && From != FCounterTo) FCountersJoined = false;
  if (!FCountersNoted) FCounterFrom = From;
  FCounterTo = To;
  FCountersNoted = true;
}

bool TORVWriteCapture::ReplacedByNext(size_t Index) const {
  if (Index + 1 >= FSteps.size()) return false;
  const TStep& Step = FSteps[Index];
  const TStep& Next = FSteps[Index + 1];
  return Next.Size < 0 && Next.Offset == Step.Offset && Next.Count == Step.Count;
}

size_t TORVWriteCapture::RunEnd(size_t First, int64_t& Until) const {
  const TStep& Start = FSteps[First];
  Until = Start.Offset + Start.Count;
  size_t Last = First;
  // The header (offset 0) holds the Writing flag, which goes down alone
  // before the body and again after it.
  if (Start.Offset == 0) return Last;
  for (size_t Index = First + 1; Index < FSteps.size(); ++Index) {
    const TStep& Step = FSteps[Index];
    if (Step.Size >= 0) break;
    if (ReplacedByNext(Index)) continue;
    const int64_t Gap = Step.Offset - Until;
    if (Gap < 0 || Gap > MaxBridgedGap || Step.Offset > FCutSize ||
        Step.Offset + Step.Count - Start.Offset > MaxBridgedRun)
      break;
    Until = Step.Offset + Step.Count;
    Last = Index;
  }
  return Last;
}

void TORVWriteCapture::Apply() {
  TORVWriteHistory& History = FFile->GetWriteHistory();
  const uint64_t Before = History.GetGeneration();
  uint64_t Changes = 0;
  bool Sized = false;
  KnowSize();
  TORVJournalBytes Run;
  for (size_t Index = 0; Index < FSteps.size(); ++Index) {
    const TStep& Step = FSteps[Index];
    if (Step.Size >= 0) {
      Sized = true;
      ++Changes;
      FFile->SetFileSize(Step.Size);
      continue;
    }
    // A commit writes a file's header again and again (the flag raised for
    // the hold, for the commit and for the file's own write, then the new
    // header, then the flag cleared): a write that the next one replaces
    // exactly is skipped, so the file passes through fewer of the same
    // states in the same order, and a reader still finds the flag raised
    // from before the first byte of the body until after the last.
    if (ReplacedByNext(Index)) continue;
    // Rows a statement changed lie apart in the file, a few hundred bytes
    // between them, and each write is a system call that costs far more
    // than copying those bytes: writes that follow one another upwards
    // with short gaps go down as one, the gaps filled with the file's own
    // bytes. Those are read as the file holds them now, below the size it
    // had all through the commit, under the locks that keep every other
    // writer off; putting them back changes nothing a reader can see, and
    // the journal's record still holds the commit's own bytes alone.
    int64_t Until = 0;
    const size_t Last = RunEnd(Index, Until);
    if (Last > Index) {
      const int64_t From = Step.Offset;
      const auto Length = static_cast<int32_t>(Until - From);
      Run.resize(static_cast<size_t>(Length));
      const auto Present = static_cast<int32_t>(std::clamp<int64_t>(FCutSize - From, 0, Length));
      if (Present == 0 || FFile->Read(From, Present, Run.data()) == Present) {
        for (size_t Part = Index; Part <= Last; ++Part) {
          const TStep& Piece = FSteps[Part];
          if (Piece.Size < 0 && !ReplacedByNext(Part))
            std::memcpy(Run.data() + (Piece.Offset - From), BytesOf(Piece), static_cast<size_t>(Piece.Count));
        }
        ++Changes;
        if (FFile->Write(From, Length, Run.data()) != Length) JournalError(FFile->GetFileName(), u"writing");
        Index = Last;
        continue;
      }
    }
    ++Changes;
    if (FFile->Write(Step.Offset, Step.Count, BytesOf(Step)) != Step.Count) JournalError(FFile->GetFileName(), u"writing");
  }
  // A cut may have taken buffers that no span names; a change by anyone
  // else between the writes is not among the spans.
  if (!FCountersNoted || !FCountersJoined || Sized || FCounterFrom == FCounterTo) return;
  const uint64_t After = History.GetGeneration();
  if (After - Before == Changes) History.Publish(FCounterFrom, FCounterTo, Before, After, FinalSpans());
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

bool TORVCommitJournal::HoldsCommit(const uint8_t* Head, size_t Size) {
  const TJournalRead Read = MemoryReader(Head, Size);
  const TJournalEpoch Epoch = ReadEpoch(Read);
  if (!Epoch.Valid) return false;
  int64_t At = Epoch.Start;
  uint64_t Last = Epoch.Sequence;
  TORVBytes Data;
  for (;;) {
    const TRecordHeader Header = NextHeader(Read, At, Last);
    if (Header.Kind == rkNone || Header.Kind == rkVoid) return false;
    if (Header.Kind == rkWritten) return ReadRecord(Read, At, Header, Data);
    At += static_cast<int64_t>(Header.Size());
    Last = Header.Sequence;
  }
}

int32_t TORVCommitJournal::ChainLength(const uint8_t* Head, size_t Size) {
  const TJournalRead Read = MemoryReader(Head, Size);
  const TJournalEpoch Epoch = ReadEpoch(Read);
  if (!Epoch.Valid) return 0;
  int64_t At = Epoch.Start;
  uint64_t Last = Epoch.Sequence;
  int32_t Count = 0;
  TORVBytes Data;
  for (;;) {
    const TRecordHeader Header = NextHeader(Read, At, Last);
    if (Header.Kind == rkNone || Header.Kind == rkVoid || !ReadRecord(Read, At, Header, Data)) return Count;
    ++Count;
    At += static_cast<int64_t>(Header.Size());
    Last = Header.Sequence;
  }
}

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

// The chain of a journal file as the last holder of its lock in this
// process left it: every record before End followed, put down where a dead
// writer left it, and marked (note 7). Kept with the journal's file object
// and freed with it. Files: the files the records up to End name, when
// FilesKnown; they pass from holder to holder with the view, never copied,
// so that a restart of the chain need not read it back after records of
// other sessions of this process.
struct TORVCommitJournal::TFollowedChain : TORVFile::TAttachment {
  std::mutex Lock;
  bool Legacy = false;
  uint64_t Epoch = 0;
  int64_t Start = 0;
  int64_t End = 0;
  uint64_t Sequence = 0;
  std::set<TChainFile> Files;
  bool FilesKnown = false;
};

TORVCommitJournal::TFollowedChain& TORVCommitJournal::FollowedChain() const {
  TORVFile::TAttachment& Attachment =
      JournalFile()->GetAttachment([] { return std::make_unique<TFollowedChain>(); });
  // Only the journal attaches anything to its file.
  return static_cast<TFollowedChain&>(Attachment);
}

void TORVCommitJournal::Unlock() noexcept {
  // Only a holder that ends without a failure knows its view whole, and
  // only one whose own record is settled: another session must follow
  // that record itself.
  if (FStream && FChainKnown && FOwnAt < 0 && std::uncaught_exceptions() == 0) {
    try {
      TFollowedChain& Followed = FollowedChain();
      const std::lock_guard<std::mutex> Guard(Followed.Lock);
      Followed.Legacy = FLegacy;
      Followed.Epoch = FEpoch;
      Followed.Start = FStart;
      Followed.End = FEnd;
      Followed.Sequence = FSequence;
      Followed.Files.swap(FChainFiles);
      Followed.FilesKnown = FChainFilesKnown;
      FChainFiles.clear();
      FChainFilesKnown = false;
    } catch (...) {
      // Without it the next holder follows the chain record by record.
    }
  }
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
  FollowChain(nullptr);
  const TORVJournalBytes Record = ComposeRecord(FSequence + 1);
  // A journal without a chain gets its head in the record's own write.
  const bool Fresh = !FChainKnown || FLegacy;
  // A chain that would pass its bound restarts first, so that a failed
  // restart refuses the commit before any of it is written.
  if (!Fresh && FEnd > FStart && FEnd + static_cast<int64_t>(Record.size()) > ChainBound())
    Checkpoint(false);
  try {
    WriteRecord(Record, Flush, Fresh);
  } catch (...) {
    // The record may stand whole in the journal (only its sync failed)
    // while the commit is reported failed and its writes are dropped: it
    // is marked void before anyone can put it down over later writes.
    WhileUnwinding([this] { RevokeRecord(); });
    throw;
  }
  FDecided = true;
  try {
    // A system that tells no boot apart hides a machine crash from the
    // chain, which would then never be put down again: the commit's files
    // are synced as it ends, as its record is.
    ApplyCaptures(Flush && FFileManager->GetBootID().empty());
  } catch (...) {
    // The journal is complete: one more attempt in place finishes the
    // commit; failing that, the next holder of the lock does, as one that
    // a dead process left.
    bool Finished = false;
    try {
      ReplayRecord(Record, nullptr);
      Finished = true;
    } catch (...) {
    }
    if (!Finished) {
      // Followed again from its start by the next holder, as a record
      // that a dead process left.
      FEnd = FOwnAt;
      FSequence = FOwnSequence - 1;
      FOwnAt = -1;
      throw;
    }
  }
  // Every file holds the commit: it stands, and is reported so, whether or
  // not its record can be marked applied. A record left unmarked is marked
  // (never put down again) before any later write of this journal, and
  // through Recover before any write that bypasses the journal, which
  // raises while the mark still fails.
  FOwnStands = true;
  try {
    WriteMark(FOwnAt, JournalAppliedMagic, false);
    FOwnAt = -1;
  } catch (...) {
    return;
  }
  // A chain this commit brought to its bound restarts now, not at the
  // start of the next commit, whatever its size: the files a large commit
  // wrote are synced by that commit instead of by a small one after it.
  // The commit stands either way; a restart that fails here is made
  // again, and reported, by the next commit before its record.
  if (FEnd < ChainBound()) return;
  try {
    Checkpoint(false);
  } catch (...) {
  }
}

int64_t TORVCommitJournal::ChainBound() const { return FLongChains > 0 ? LongChainLength : KeptJournalLength; }

void TORVCommitJournal::EndLongChain() {
  ORV_ASSERT(FLongChains > 0);
  if (FLongChains > 0) --FLongChains;
}

TORVJournalBytes TORVCommitJournal::ComposeRecord(uint64_t Sequence) const {
  TJournalWriter Writer;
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
  Writer.U64(0);  // the body's length, set by Close
  Writer.U64(Sequence);
  std::vector<size_t> Places;
  std::vector<uint8_t*> Into;
  for (const auto& [Capture, Spans] : Changed) {
    Writer.Text(StoredName(Capture->GetFile()->GetFileName()));
    Writer.Text(Capture->GetTableName());
    uint64_t Device = 0;
    uint64_t Inode = 0;
    if (!Capture->GetFile()->GetFileKey(Device, Inode)) Device = Inode = 0;
    Writer.I64(static_cast<int64_t>(Device));
    Writer.I64(static_cast<int64_t>(Inode));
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
  Writer.Close(Sequence);
  return std::move(Writer.Data());
}

void TORVCommitJournal::WriteJournalBytes(int64_t At, std::span<const uint8_t> Data) {
  TORVFile* File = JournalFile();
  // Written in pieces below 1 GB, which a write call takes whole.
  constexpr size_t Piece = size_t{1} << 30;
  for (size_t Done = 0; Done < Data.size(); Done += Piece) {
    const auto Count = static_cast<int32_t>(std::min(Piece, Data.size() - Done));
    if (File->Write(At + static_cast<int64_t>(Done), Count, Data.data() + Done) != Count)
      JournalError(FFileName, u"writing");
  }
}

TORVJournalBytes TORVCommitJournal::ComposeHead() const {
  TJournalWriter Writer;
  Writer.Bytes(JournalHeadMagic, sizeof(JournalHeadMagic));
  Writer.U32(JournalVersion);
  Writer.U32(0);
  Writer.U64(0);
  Writer.U64(FSequence);
  Writer.Text(FFileManager->GetBootID());
  Writer.Close(FSequence);
  return std::move(Writer.Data());
}

void TORVCommitJournal::StartChain(const TORVJournalBytes& Head) {
  FChainFiles.clear();
  FChainFilesKnown = true;
  FChainKnown = true;
  FLegacy = false;
  FEpoch = FSequence;
  FStart = FEnd = static_cast<int64_t>(Head.size());
  FOwnAt = -1;
}

void TORVCommitJournal::WriteRecord(const TORVJournalBytes& Record, bool Flush, bool Fresh) {
  uint64_t Sequence = 0;
  std::memcpy(&Sequence, Record.data() + 24, 8);
  TORVFile* File = JournalFile();
  if (Fresh) {
    // Bytes of no chain (a first layout's, a damaged head's) could hold
    // records of any sequence: they go, and the head goes down with the
    // record, in one write.
    TORVJournalBytes Head = ComposeHead();
    File->SetFileSize(0);
    StartChain(Head);
    NoteChainFiles(Record);
    Head.insert(Head.end(), Record.begin(), Record.end());
    FOwnAt = FEnd;
    FOwnSequence = Sequence;
    FOwnStands = false;
    FHeadBytes.clear();
    WriteJournalBytes(0, Head);
    FHeadBytes.assign(Head.begin(), Head.end() - static_cast<std::ptrdiff_t>(Record.size()));
    if (File->GetFileSize() < KeptJournalLength) File->SetFileSize(KeptJournalLength);
  } else {
    // Set before the first byte goes down, so that a record that fails
    // part way is known to be this journal's and marked void where it
    // starts.
    FOwnAt = FEnd;
    FOwnSequence = Sequence;
    FOwnStands = false;
    // Entered before it goes down: a record that fails part way may still
    // stand whole.
    if (FChainFilesKnown) NoteChainFiles(Record);
    WriteJournalBytes(FEnd, Record);
  }
  FEnd += static_cast<int64_t>(Record.size());
  FSequence = Sequence;
  // The one sync of a flushed commit: the files in place are synced only
  // when the chain restarts, and a machine crash before that puts the
  // chain down again.
  if (Flush)
    File->Sync();
  else
    File->WriteBack();
}

void TORVCommitJournal::ApplyCaptures(bool SyncFiles) {
  for (const auto& Capture : FCaptures)
    if (Capture->GetChanged()) Capture->Apply();
  for (const auto& Capture : FCaptures) {
    if (!Capture->GetChanged()) continue;
    if (SyncFiles)
      Capture->GetFile()->Sync();
    else
      Capture->GetFile()->WriteBack();
  }
}

void TORVCommitJournal::WriteMark(int64_t At, const uint8_t* Magic, bool Sync) {
  TORVFile* File = JournalFile();
  if (File->Write(At, static_cast<int32_t>(sizeof(JournalMagic)), Magic) != static_cast<int32_t>(sizeof(JournalMagic)))
    JournalError(FFileName, u"writing");
  if (Sync)
    File->Sync();
  else
    File->WriteBack();
}

void TORVCommitJournal::RevokeRecord() noexcept {
  // Failed before the record's first byte was placed: nothing to revoke.
  if (FOwnAt < 0) return;
  // The chain ends where the refused record starts: the next record is
  // written over it under its sequence.
  FEnd = FOwnAt;
  FSequence = FOwnSequence - 1;
  try {
    // Synced: a machine crash must not bring back a record of a commit
    // reported failed.
    WriteMark(FOwnAt, JournalVoidMagic, true);
    FOwnAt = -1;
  } catch (...) {
    // Left to the next holder of the lock in this process, which marks it
    // void before anything else, as a commit's own unmarked record.
  }
}

void TORVCommitJournal::FollowChain(std::vector<TORVString>* Recovered) {
  TORVFile* File = JournalFile();
  const TJournalRead Read = FileReader(*File, FFileName);
  const TJournalEpoch Epoch = EpochOf(*File, Read, FHeadBytes, FFileManager->GetBootID());
  if (!Epoch.Valid) {
    FChainKnown = false;
    FLegacy = false;
    FStart = FEnd = 0;
    FOwnAt = -1;
    return;
  }
  if (!FChainKnown || Epoch.Legacy != FLegacy || Epoch.Sequence != FEpoch || Epoch.Start != FStart) {
    // Restarted since this journal last followed it (or never seen): its
    // own unmarked record, if any, went with the old chain, whose files
    // were synced.
    FChainKnown = true;
    FLegacy = Epoch.Legacy;
    FEpoch = Epoch.Sequence;
    FStart = FEnd = Epoch.Start;
    FSequence = FEpoch;
    FOwnAt = -1;
    FChainFiles.clear();
    FChainFilesKnown = true;
  }
  if (!Epoch.Legacy && Epoch.BootID != FFileManager->GetBootID()) {
    ReplayAfterCrash(Recovered);
    return;
  }
  if (FOwnAt >= 0 && FOwnAt < FEnd) {
    // This journal's own record that stands but could not be marked
    // applied, still where it wrote it: marked now.
    uint8_t Bytes[JournalHeaderSize];
    if (Read(FOwnAt, sizeof(Bytes), Bytes)) {
      const TRecordHeader Header = ParseHeader(Bytes);
      if (Header.Kind == rkWritten && Header.Sequence == FOwnSequence) WriteMark(FOwnAt, JournalAppliedMagic, false);
    }
    FOwnAt = -1;
  }
  if (FOwnAt < 0) {
    // The records another session of this process followed since this
    // journal last looked are behind it already (note 7), and so is the
    // set of files they name, when that session knew it. A view that ends
    // where this journal's does hands over only a set this one lacks.
    TFollowedChain& Followed = FollowedChain();
    const std::lock_guard<std::mutex> Guard(Followed.Lock);
    if (Followed.Legacy == FLegacy && Followed.Epoch == FEpoch && Followed.Start == FStart &&
        (Followed.End > FEnd || (Followed.End == FEnd && Followed.FilesKnown && !FChainFilesKnown))) {
      FEnd = Followed.End;
      FSequence = Followed.Sequence;
      FChainFiles.swap(Followed.Files);
      FChainFilesKnown = Followed.FilesKnown;
      Followed.Files.clear();
      Followed.FilesKnown = false;
    }
  }
  TORVBytes Data;
  for (;;) {
    if (FOwnAt == FEnd && !FOwnStands) {
      // This journal's refused record, which must never go down: the
      // chain ends at it.
      WriteMark(FEnd, JournalVoidMagic, true);
      break;
    }
    const TRecordHeader Header = NextHeader(Read, FEnd, FSequence);
    if (Header.Kind == rkNone || Header.Kind == rkVoid) break;
    FChainFilesKnown = false;
    if (Header.Kind == rkWritten) {
      // Cut before it was complete: nothing of its commit was written in
      // place, and the next record goes over it.
      if (!ReadRecord(Read, FEnd, Header, Data)) break;
      // This journal's own record that it could not mark applied is in
      // the files, and nobody wrote them around the journal meanwhile
      // (such writes restart the chain first): putting it down again
      // would only cut and rewrite them under their readers.
      if (FOwnAt != FEnd || FOwnSequence != Header.Sequence) ReplayRecord(Data, Recovered);
      WriteMark(FEnd, JournalAppliedMagic, false);
    }
    FEnd += static_cast<int64_t>(Header.Size());
    FSequence = Header.Sequence;
  }
  FOwnAt = -1;
}

void TORVCommitJournal::ReplayAfterCrash(std::vector<TORVString>* Recovered) {
  // The machine went down since the chain restarted: files hold any part
  // of the unsynced writes of its records, applied or not. Every complete
  // record goes down again in its order (final images, so the last one of
  // each range wins); the first one cut short or out of sequence ends it.
  const TJournalRead Read = FileReader(*JournalFile(), FFileName);
  FEnd = FStart;
  FSequence = FEpoch;
  FChainFilesKnown = false;
  TORVBytes Data;
  for (;;) {
    const TRecordHeader Header = NextHeader(Read, FEnd, FSequence);
    if (Header.Kind == rkNone || Header.Kind == rkVoid || !ReadRecord(Read, FEnd, Header, Data)) break;
    ReplayRecord(Data, Recovered);
    FEnd += static_cast<int64_t>(Header.Size());
    FSequence = Header.Sequence;
  }
  Checkpoint(true);
}

std::unique_ptr<TORVFileStream> TORVCommitJournal::OpenRecordedFile(const TORVString& StoredName, int64_t Device,
                                                                    int64_t Inode) {
  const TORVString Name = FullName(StoredName);
  // A file dropped since holds nothing to finish.
  if (!FFileManager->FileExists(Name, TORVFileOptions())) return nullptr;
  std::unique_ptr<TORVFileStream> Stream = FFileManager->OpenFile(Name, TORVFileOptions{foLockable});
  // A file made anew under the name (the table dropped and made again)
  // is not the one the commit wrote.
  TORVFileIdentity Identity;
  if ((Device != 0 || Inode != 0) && Stream->GetFileObject()->GetIdentity(Identity) &&
      (static_cast<int64_t>(Identity.Device) != Device || static_cast<int64_t>(Identity.Inode) != Inode)) {
    Stream->Close();
    return nullptr;
  }
  return Stream;
}

void TORVCommitJournal::ReplayRecord(std::span<const uint8_t> Data, std::vector<TORVString>* Recovered) {
  const TRecordHeader Header = ParseHeader(Data.data());
  std::vector<TJournalFile> Files;
  if (!ParseRecord(Header, Data, Files)) return;
  for (const TJournalFile& Entry : Files) {
    std::unique_ptr<TORVFileStream> Stream = OpenRecordedFile(Entry.Name, Entry.Device, Entry.Inode);
    if (!Stream) continue;
    TORVFile* File = Stream->GetFileObject();
    if (File->GetFileSize() > Entry.CutSize) File->SetFileSize(Entry.CutSize);
    for (const auto& [Offset, Bytes] : Entry.Extents)
      if (File->Write(Offset, static_cast<int32_t>(Bytes.second), Bytes.first) != static_cast<int32_t>(Bytes.second))
        JournalError(File->GetFileName(), u"writing");
    File->SetFileSize(Entry.FinalSize);
    File->WriteBack();
    Stream->Close();
    if (Recovered != nullptr && std::find(Recovered->begin(), Recovered->end(), Entry.TableName) == Recovered->end())
      Recovered->push_back(Entry.TableName);
  }
}

void TORVCommitJournal::NoteChainFiles(std::span<const uint8_t> Chain) {
  for (size_t At = 0; At + JournalHeaderSize <= Chain.size();) {
    const TRecordHeader Header = ParseHeader(Chain.data() + At);
    const auto Size = static_cast<size_t>(Header.Size());
    if (Header.Kind == rkNone || Header.Kind == rkHead || Size > Chain.size() - At) break;
    std::vector<TJournalFile> Files;
    if (ParseRecord(Header, Chain.subspan(At, Size), Files))
      for (const TJournalFile& Entry : Files) FChainFiles.insert({Entry.Name, Entry.Device, Entry.Inode});
    At += Size;
  }
}

void TORVCommitJournal::Checkpoint(bool Cut) {
  TORVFile* File = JournalFile();
  if (FChainKnown && FEnd > FStart) {
    // Every file a record of the chain names is synced before the head
    // lets the chain go.
    if (!FChainFilesKnown) {
      FChainFiles.clear();
      TORVJournalBytes Chain(static_cast<size_t>(FEnd - FStart));
      if (!FileReader(*File, FFileName)(FStart, Chain.size(), Chain.data())) JournalError(FFileName, u"reading");
      NoteChainFiles(Chain);
    }
    for (const TChainFile& Entry : FChainFiles) {
      std::unique_ptr<TORVFileStream> Stream = OpenRecordedFile(Entry.Name, Entry.Device, Entry.Inode);
      if (!Stream) continue;
      Stream->GetFileObject()->Sync();
      Stream->Close();
    }
  }
  const TORVJournalBytes Head = ComposeHead();
  // Past the chain's end a crashed machine may have left whole records of
  // a later sequence than the new head's: they go.
  const bool Cutting = Cut || !FChainKnown || FLegacy;
  FHeadBytes.clear();
  if (!Cutting && File->GetWritesThrough()) {
    // The chain's records are bytes of no chain once the head that follows
    // them is down, and the files they name are synced: a sync of the
    // whole journal would first put every one of them on the disk (half
    // the restart that ends a long DELETE). The head goes down alone, and
    // then the records past the kept length go unwritten.
    if (File->WriteThrough(0, static_cast<int32_t>(Head.size()), Head.data()) != static_cast<int32_t>(Head.size()))
      JournalError(FFileName, u"writing");
    FHeadBytes.assign(Head.begin(), Head.end());
    if (File->GetFileSize() != KeptJournalLength) File->SetFileSize(KeptJournalLength);
    StartChain(Head);
    return;
  }
  if (Cutting) File->SetFileSize(0);
  WriteJournalBytes(0, Head);
  FHeadBytes.assign(Head.begin(), Head.end());
  if (File->GetFileSize() < KeptJournalLength) File->SetFileSize(KeptJournalLength);
  File->Sync();
  // A large record's space goes back once the chain no longer needs it.
  if (File->GetFileSize() > KeptJournalLength) File->SetFileSize(KeptJournalLength);
  StartChain(Head);
}

bool TORVCommitJournal::Recover(std::vector<TORVString>& Recovered) {
  OpenJournal(false);
  if (!FStream) return false;
  // Looked at without the lock: a record being appended now belongs to a
  // live commit, and the chain is read again under the lock.
  if (FOwnAt < 0) {
    const TJournalRead Read = FileReader(*JournalFile(), FFileName);
    const TJournalEpoch Epoch = ReadEpoch(Read);
    if (!Epoch.Valid) return false;
    if (!Epoch.Legacy && Epoch.BootID == FFileManager->GetBootID()) {
      const TRecordKind First = NextHeader(Read, Epoch.Start, Epoch.Sequence).Kind;
      if (First == rkNone || First == rkVoid) return false;
    }
  }
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(false);
  FollowChain(&Recovered);
  if (FChainKnown && (FLegacy || FEnd > FStart)) Checkpoint(false);
  return true;
}

bool TORVCommitJournal::RecoverAtOpen(std::vector<TORVString>& Recovered) {
  OpenJournal(false);
  if (!FStream) return false;
  {
    // Without the lock, as Recover: only a record not marked applied, a
    // first layout's record or another boot's chain needs it.
    const TJournalRead Read = FileReader(*JournalFile(), FFileName);
    const TJournalEpoch Epoch = ReadEpoch(Read);
    if (!Epoch.Valid) return false;
    bool Needed = Epoch.Legacy || Epoch.BootID != FFileManager->GetBootID();
    int64_t At = Epoch.Start;
    uint64_t Last = Epoch.Sequence;
    while (!Needed) {
      const TRecordHeader Header = NextHeader(Read, At, Last);
      if (Header.Kind == rkNone || Header.Kind == rkVoid) break;
      Needed = Header.Kind == rkWritten;
      At += static_cast<int64_t>(Header.Size());
      Last = Header.Sequence;
    }
    if (!Needed) return false;
  }
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(false);
  FollowChain(&Recovered);
  if (FChainKnown && FLegacy) Checkpoint(false);
  return true;
}

void TORVCommitJournal::RecoverAfterWait(std::vector<TORVString>& Recovered) {
  Lock();
  const TORVScopeExit Release([this] { Unlock(); });
  OpenJournal(false);
  if (FStream) FollowChain(&Recovered);
}

}  // namespace orv
