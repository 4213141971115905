// Saving a published table's logged updates into update files and streams,
// and applying such updates to a table: each logged insert, update or
// delete is matched by primary key and goes through the row operations
// with their triggers, so that a published target logs it again with the
// publish IDs it came through.
//
// Design notes:
// 1. Everything read from an update file or stream comes from outside:
//    every length, count and value size is checked against the bytes
//    actually there before it is used, and a failing check is the read
//    error (1305), never a crash, a loop or a large allocation.
// 2. A failure reaches the caller as 1304 (saving) or 1305 (loading)
//    through the database manager; an error that already is either passes
//    unchanged, so that it is wrapped once only.
// 3. Loading changes the table only through Insert, Update and Delete, in
//    the caller's transaction: a failed load is rolled back by the caller.
// 4. A record carrying the table's own publish ID is skipped. A duplicate
//    insert is merged only when the key check flagged a duplicate of the
//    table's own primary key (never by message text), and a merged or
//    matched update loads the logged values over the stored row.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "core/orvcompressmgr.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexnav.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The output of a save is copied to the target once it holds more than
// this.
constexpr int32_t SaveBufferLimit = 65535;
constexpr int32_t SaveBufferCapacity = 65536;
// The largest record a load decompresses.
constexpr int64_t MaxUpdatesBufferSize = INT32_MAX;
// The inflater writes at most this much at once: a decompression that
// stopped within it of the limit stopped at the limit.
constexpr int64_t InflateChunkSize = 65536;
// The least a logged column takes: name count, data type, subtype, null
// byte.
constexpr int32_t MinColumnBytes = 13;

constexpr int32_t LoggedInsert = 1;
constexpr int32_t LoggedUpdate = 2;
constexpr int32_t LoggedDelete = 3;
// The trigger lists of loading.
constexpr int32_t LoadTriggerKind = 3;

int32_t SavePercent(int64_t CurrentSize, int64_t TotalSize) {
  if (TotalSize <= 0) return 100;
  return static_cast<int32_t>(std::min<int64_t>(CurrentSize * 100 / TotalSize, 100));
}

// Stream emptied however the scope ends.
class TStreamClear {
 public:
  explicit TStreamClear(TORVMemoryStream& Stream) : FStream(Stream) {}
  ~TStreamClear() { FStream.Truncate(); }
  TStreamClear(const TStreamClear&) = delete;
  TStreamClear& operator=(const TStreamClear&) = delete;

 private:
  TORVMemoryStream& FStream;
};

// A table's loading flag, cleared however the applied update ends.
class TLoadingScope {
 public:
  explicit TLoadingScope(TORVBaseTable& Table) : FTable(Table) { FTable.SetLoadingUpdates(true); }
  ~TLoadingScope() {
    FTable.SetLoadingUpdates(false);
    FTable.GetUpdatePublishIDs().clear();
  }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

 private:
  TORVBaseTable& FTable;
};

bool HasLoadTriggers(TORVReferencedTriggers* List) { return List != nullptr && List->GetCount() > 0; }

TORVTableOperation LoadedOperation(int32_t Logged) {
  switch (Logged) {
    case LoggedInsert: return toInsertRow;
    case LoggedUpdate: return toUpdateRow;
    default: return toDeleteRow;
  }
}

}  // namespace

// A logged record read with every length bounded by what is left of it;
// a record that ends early or holds an impossible length is the read error.
class TORVTableManager::TLoadedRecord {
 public:
  TLoadedRecord(TORVTableManager& Manager, TORVMemoryStream& Stream) : FManager(Manager), FStream(Stream) {}

  TORVMemoryStream& Stream() { return FStream; }
  int64_t Left() const { return FStream.GetSize() - FStream.GetPosition(); }
  void Need(int64_t Bytes) {
    if (Bytes < 0 || Left() < Bytes) FManager.LoadUpdatesReadError();
  }
  int32_t Integer() {
    Need(4);
    return FStream.ReadInteger();
  }
  int64_t LargeInt() {
    Need(8);
    return FStream.ReadLargeInt();
  }
  // A count of items that take at least MinBytesEach each.
  int32_t Count(int32_t MinBytesEach) {
    const int32_t Value = Integer();
    if (Value < 0 || static_cast<int64_t>(Value) * MinBytesEach > Left()) FManager.LoadUpdatesReadError();
    return Value;
  }
  TORVString String() {
    const int64_t Start = FStream.GetPosition();
    const int32_t Length = Integer();
    if (Length < 0) FManager.LoadUpdatesReadError();
    Need(GetSizeForDataType(FStream.GetCharacterSet(), dtCharacter, Length));
    FStream.SetPosition(Start);
    TORVString Value;
    FStream.ReadString(Value);
    return Value;
  }
  // The size of the value image of DataType at the position, which stays.
  int64_t ValueSize(int32_t DataType) {
    const int64_t Start = FStream.GetPosition();
    Need(1);
    if (FStream.ReadBoolean()) {
      FStream.SetPosition(Start);
      return 1;
    }
    int64_t Size = 1;
    if (DataType == dtCharacter || DataType == dtBytes || DataType == dtLargeObject) {
      const int32_t Length = Integer();
      if (Length < 0) FManager.LoadUpdatesReadError();
      Size += 4 + static_cast<int64_t>(GetSizeForDataType(FStream.GetCharacterSet(), DataType, Length));
      // A saturated character size means a length no record holds.
      if (DataType == dtCharacter && GetSizeForDataType(FStream.GetCharacterSet(), DataType, Length) == INT32_MAX)
        FManager.LoadUpdatesReadError();
    } else {
      const int32_t Fixed = GetSizeForDataType(FStream.GetCharacterSet(), DataType, 0);
      if (Fixed <= 0) FManager.LoadUpdatesReadError();
      Size += Fixed;
    }
    FStream.SetPosition(Start);
    Need(Size);
    return Size;
  }
  // The publish IDs, operation and time stamp that lead every record.
  void Head(std::vector<TORVString>& PublishIDs, int32_t& Operation, int64_t& TimeStamp) {
    const int32_t IDCount = Count(4);
    PublishIDs.clear();
    for (int32_t Index = 0; Index < IDCount; ++Index) PublishIDs.push_back(String());
    Operation = Integer();
    TimeStamp = LargeInt();
  }

 private:
  TORVTableManager& FManager;
  TORVMemoryStream& FStream;
};

// ------------------------------------------------------------------ errors

void TORVTableManager::SaveUpdatesPublishError() {
  SaveUpdatesError(FormatString(u"The %s %s is not published", {FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a save error handler returned");
}

void TORVTableManager::SaveUpdatesWriteError() {
  SaveUpdatesError(
      FormatString(u"Error writing the %s %s to the update file", {FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a save error handler returned");
}

void TORVTableManager::UnknownSaveUpdatesError(const TORVString& Message) {
  SaveUpdatesError(FormatString(u"Unknown error occurred with the %s %s (%s)",
                                {FTable->GetTypeName(), FTable->GetName(), Message}));
  throw std::logic_error("a save error handler returned");
}

void TORVTableManager::LoadUpdatesConstraintError() {
  LoadUpdatesError(
      FormatString(u"No primary key constraint present in the %s %s", {FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a load error handler returned");
}

void TORVTableManager::LoadUpdatesBufferError() {
  LoadUpdatesError(FormatString(u"Updates buffer size of %s exceeded in the %s %s",
                                {IntToString(static_cast<int32_t>(INT32_MAX)), FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a load error handler returned");
}

void TORVTableManager::LoadUpdatesReadError() {
  LoadUpdatesError(
      FormatString(u"Error reading the %s %s from the update file", {FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a load error handler returned");
}

void TORVTableManager::LoadUpdatesMetaDataError(TORVColumn& Column) {
  LoadUpdatesError(FormatString(u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                                {Column.GetTypeName(), Column.GetName(), FTable->GetTypeName(), FTable->GetName()}));
  throw std::logic_error("a load error handler returned");
}

void TORVTableManager::LoadUpdatesRowNotFoundError(const TORVString& KeyText) {
  LoadUpdatesError(FormatString(u"No row found in the %s %s with the primary key values of %s",
                                {FTable->GetTypeName(), FTable->GetName(), KeyText}));
  throw std::logic_error("a load error handler returned");
}

void TORVTableManager::UnknownLoadUpdatesError(const TORVString& Message) {
  LoadUpdatesError(FormatString(u"Unknown error occurred with the %s %s (%s)",
                                {FTable->GetTypeName(), FTable->GetName(), Message}));
  throw std::logic_error("a load error handler returned");
}

namespace {

bool AlreadySaveOrLoadError(const EORVException& Error) {
  return Error.ErrorCode() == ORV_SAVE_UPDATES_ERROR.Code || Error.ErrorCode() == ORV_LOAD_UPDATES_ERROR.Code;
}

}  // namespace

template <typename TBody>
void TORVTableManager::Guarded(bool Saving, TBody&& Body) {
  auto Unknown = [&](const TORVString& Message) {
    if (Saving) UnknownSaveUpdatesError(Message);
    UnknownLoadUpdatesError(Message);
  };
  try {
    Body();
  } catch (const EORVAbortException&) {
    throw;
  } catch (const EORVException& Error) {
    if (AlreadySaveOrLoadError(Error)) throw;
    Unknown(Error.ErrorMsg());
  } catch (const std::exception& Error) {
    Unknown(Utf8ToString(Error.what()));
  }
}

// ------------------------------------------------------------------ saving

TORVMemoryStream& TORVTableManager::UpdatesStream() {
  const int32_t CharacterSet = GetSessionSettings().GetCharacterSet();
  if (!FUpdatesStream || FUpdatesStream->GetCharacterSet() != CharacterSet)
    FUpdatesStream = std::make_unique<TORVMemoryStream>(CharacterSet);
  return *FUpdatesStream;
}

int64_t TORVTableManager::GetPublishedUpdatesSize() {
  if (!HasPublishedFile()) return 0;
  return static_cast<int64_t>(FPublishedUpdatesManager->GetBufferSize()) *
         FPublishedUpdatesManager->GetLastNumber();
}

bool TORVTableManager::ReadNextLogged(int32_t& BlockNumber, TORVMemoryStream& Target) {
  CheckForChanges(false);
  if (BlockNumber > FPublishedUpdatesManager->GetLastNumber()) {
    UnlockObject(ltRead);
    return false;
  }
  Target.Truncate();
  // The read gives back the read lock of the change check on every path.
  ReadPublishedUpdatesStream(BlockNumber, Target, FTable->GetPublishCompression() > 0);
  return true;
}

bool TORVTableManager::SaveUpdates(TORVStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                                   int64_t& LastTimeStamp, int32_t UpdatesCompression) {
  bool Result = true;
  Guarded(true, [&] {
    if (!HasPublishedFile()) SaveUpdatesPublishError();
    TORVMemoryStream& Update = UpdatesStream();
    TStreamClear ClearUpdate(Update);
    TORVMemoryStream Buffer(-1);
    Buffer.SetCapacity(SaveBufferCapacity);
    Buffer.SetBlockSize(FTable->GetPublishBlockSize());
    TORVMemoryStream Compressed(-1);
    auto CopyOut = [&] {
      const auto Size = static_cast<int32_t>(Buffer.GetSize());
      if (Size > 0 && TargetFileStream.Write(Buffer.GetMemory(), Size) != Size) SaveUpdatesWriteError();
      Buffer.Truncate();
    };
    const int64_t BlockBytes = FPublishedUpdatesManager->GetBufferSize();
    for (int32_t Block = 1;;) {
      const int32_t First = Block;
      if (!ReadNextLogged(Block, Update)) break;
      LastTimeStamp = GetNextUpdateTimestamp();
      TORVMemoryStream* Entry = &Update;
      if (UpdatesCompression >= 1) {
        CompressAtLevel(Update, Compressed, UpdatesCompression);
        Entry = &Compressed;
      }
      const auto Length = static_cast<int32_t>(Entry->GetSize());
      if (Buffer.WriteInteger(Length) != 4 || Buffer.Write(Entry->GetMemory(), Length) != Length)
        SaveUpdatesWriteError();
      if (Buffer.GetSize() > SaveBufferLimit) CopyOut();
      CurrentSize += BlockBytes * (Block - First);
      // The run goes on to the end whatever the answer.
      if (!GetSessionManager().CheckProgressInterval(SavePercent(CurrentSize, TotalUpdatesSize))) Result = false;
    }
    CopyOut();
  });
  return Result;
}

void TORVTableManager::SaveUpdatesToStream(TORVStream& TargetStream, bool WriteSize) {
  Guarded(true, [&] {
    if (!HasPublishedFile()) SaveUpdatesPublishError();
    TORVMemoryStream& Update = UpdatesStream();
    TStreamClear ClearUpdate(Update);
    const int64_t SizeAt = TargetStream.GetPosition();
    if (WriteSize && TargetStream.WriteInteger(0) != 4) SaveUpdatesWriteError();
    int64_t Total = 0;
    for (int32_t Block = 1; ReadNextLogged(Block, Update);) {
      const auto Length = static_cast<int32_t>(Update.GetSize());
      if (TargetStream.WriteInteger(Length) != 4 || TargetStream.Write(Update.GetMemory(), Length) != Length)
        SaveUpdatesWriteError();
      Total += static_cast<int64_t>(Length) + 4;
    }
    if (!WriteSize) return;
    // A total the Integer cannot hold could not be read back.
    if (Total > INT32_MAX) SaveUpdatesWriteError();
    const int64_t End = TargetStream.GetPosition();
    TargetStream.SetPosition(SizeAt);
    if (TargetStream.WriteInteger(static_cast<int32_t>(Total)) != 4) SaveUpdatesWriteError();
    TargetStream.SetPosition(End);
  });
}

// ----------------------------------------------------------------- loading

void TORVTableManager::BeginLoadUpdates(bool NoTriggers) {
  Guarded(false, [&] {
    FPublishedUpdatesIndexNumber = PrimaryKeyIndexNumber();
    if (FPublishedUpdatesIndexNumber < 0) LoadUpdatesConstraintError();
    if (!NoTriggers) return;
    TORVTriggers& Triggers = FTable->GetTriggers();
    for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index) {
      TORVTrigger* Trigger = Triggers.GetTrigger(Index);
      Trigger->SaveEnabled();
      Trigger->SetEnabled(false);
    }
  });
}

void TORVTableManager::EndLoadUpdates(bool NoTriggers) {
  if (FUpdatesStream) FUpdatesStream->Truncate();
  FPublishedUpdatesIndexNumber = -1;
  if (!NoTriggers) return;
  TORVTriggers& Triggers = FTable->GetTriggers();
  for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index) Triggers.GetTrigger(Index)->RestoreEnabled();
}

int32_t TORVTableManager::LoadNextUpdate(TORVStream& SourceFileStream, int64_t /*TotalUpdatesSize*/,
                                         int64_t& CurrentSize, int32_t UpdatesCompression) {
  int32_t Result = 0;
  Guarded(false, [&] {
    TORVMemoryStream& Update = UpdatesStream();
    Update.Truncate();
    int32_t Length = 0;
    if (SourceFileStream.ReadInteger(Length) != 4) LoadUpdatesReadError();
    if (Length < 0 || Length > INT32_MAX - 4 ||
        Length > SourceFileStream.GetSize() - SourceFileStream.GetPosition())
      LoadUpdatesReadError();
    if (Length > 0) {
      TORVMemoryStream Read(-1);
      TORVMemoryStream& Target = UpdatesCompression > 0 ? Read : Update;
      Target.SetSize(Length);
      if (SourceFileStream.Read(Target.GetMemory(), Length) != Length) LoadUpdatesReadError();
      if (UpdatesCompression > 0) {
        Read.SetPosition(0);
        try {
          GetCompressionManager().Decompress(Read, Update, MaxUpdatesBufferSize);
        } catch (const EORVException& Error) {
          if (Error.ErrorCode() != ORV_DECOMPRESS_ERROR.Code) throw;
          if (Update.GetSize() > MaxUpdatesBufferSize - InflateChunkSize) LoadUpdatesBufferError();
          LoadUpdatesReadError();
        }
        // Bytes behind the compressed data: the entry's length is wrong.
        if (Read.GetPosition() != Read.GetSize()) LoadUpdatesReadError();
      }
    }
    CurrentSize += static_cast<int64_t>(Length) + 4;
    Result = Length + 4;
  });
  return Result;
}

int64_t TORVTableManager::GetNextUpdateTimestamp() {
  int64_t TimeStamp = 0;
  Guarded(false, [&] {
    TORVMemoryStream& Update = UpdatesStream();
    Update.SetPosition(0);
    TLoadedRecord Record(*this, Update);
    std::vector<TORVString> PublishIDs;
    int32_t Operation = 0;
    Record.Head(PublishIDs, Operation, TimeStamp);
  });
  return TimeStamp;
}

void TORVTableManager::LoadUpdate(TORVLoadUpdatesOptions LoadOptions) {
  Guarded(false, [&] { ApplyLoadedUpdate(LoadOptions); });
}

void TORVTableManager::LoadUpdatesFromStream(TORVStream& SourceStream, int64_t TotalTableUpdatesSize,
                                             TORVLoadUpdatesOptions LoadOptions) {
  if (TotalTableUpdatesSize <= 0) return;
  Guarded(false, [&] {
    TORVMemoryStream& Update = UpdatesStream();
    TStreamClear ClearUpdate(Update);
    for (int64_t Consumed = 0; Consumed < TotalTableUpdatesSize;) {
      // Every entry lies wholly inside the total and the stream, so each
      // pass moves on by at least its 4 length bytes and the run ends
      // exactly at the total.
      const int64_t Inside = std::min(TotalTableUpdatesSize - Consumed,
                                      SourceStream.GetSize() - SourceStream.GetPosition());
      int32_t Length = 0;
      if (Inside < 4 || SourceStream.ReadInteger(Length) != 4) LoadUpdatesReadError();
      if (Length < 0 || Length > Inside - 4) LoadUpdatesReadError();
      Update.Truncate();
      if (Length > 0) {
        Update.SetSize(Length);
        if (SourceStream.Read(Update.GetMemory(), Length) != Length) LoadUpdatesReadError();
        ApplyLoadedUpdate(LoadOptions);
      }
      Consumed += static_cast<int64_t>(Length) + 4;
    }
  });
}

std::vector<int32_t> TORVTableManager::LoadColumnValues(TLoadedRecord& Record, TORVRowValues& Values) {
  std::vector<int32_t> Loaded;
  TORVMemoryStream& Stream = Record.Stream();
  const int32_t Count = Record.Count(MinColumnBytes);
  for (int32_t Index = 0; Index < Count; ++Index) {
    const TORVString Name = Record.String();
    const int32_t DataType = Record.Integer();
    Record.Integer();  // The subtype: the data type alone decides the image.
    auto* Column = static_cast<TORVColumn*>(FTable->GetColumns().FindByName(Name, false));
    const int64_t Size = Record.ValueSize(DataType);
    if (Column == nullptr) {
      // A column this table lacks is passed over.
      Stream.SetPosition(Stream.GetPosition() + Size);
      continue;
    }
    if (Column->GetDataType() != DataType) LoadUpdatesMetaDataError(*Column);
    const int64_t Start = Stream.GetPosition();
    Values.GetItems(Column->GetPosition())->Load(Stream);
    if (Stream.GetPosition() != Start + Size) LoadUpdatesReadError();
    Loaded.push_back(Column->GetPosition());
  }
  return Loaded;
}

bool TORVTableManager::FindPublishedUpdatesRow(TORVRowValues& Key, TORVRowsetRow& Row, int32_t Operation,
                                               TORVLoadUpdatesOptions LoadOptions) {
  const int32_t Index = FPublishedUpdatesIndexNumber;
  CheckForChanges(false);
  bool Found = false;
  try {
    Found = GetRowForKey(Row, Key, true, Index);
  } catch (...) {
    UnlockAfterFailure(ltRead);
    throw;
  }
  UnlockObject(ltRead);
  if (Found) return true;
  if (Operation == LoggedUpdate && !LoadOptions.Contains(loInsertMissingUpdates) &&
      !LoadOptions.Contains(loIgnoreMissingUpdates)) {
    SetKeyValues(Key, Index, false);
    LoadUpdatesRowNotFoundError(KeyValuesAsString(GetKeyValues(Index)));
  }
  return false;
}

void TORVTableManager::ApplyLoadedUpdate(TORVLoadUpdatesOptions LoadOptions) {
  if (FPublishedUpdatesIndexNumber < 0) LoadUpdatesConstraintError();
  TORVMemoryStream& Stream = UpdatesStream();
  Stream.SetPosition(0);
  TLoadedRecord Record(*this, Stream);
  TLoadingScope Loading(*FTable);
  std::vector<TORVString>& PublishIDs = FTable->GetUpdatePublishIDs();
  int32_t Operation = 0;
  int64_t TimeStamp = 0;
  Record.Head(PublishIDs, Operation, TimeStamp);
  // It started here, or has passed through here already.
  if (std::find(PublishIDs.begin(), PublishIDs.end(), FTable->GetPublishID()) != PublishIDs.end()) return;
  if (Operation != LoggedInsert && Operation != LoggedUpdate && Operation != LoggedDelete) return;

  const int32_t CharacterSet = GetSessionSettings().GetCharacterSet();
  std::unique_ptr<TORVRowsetRow> LoadedRow = CreateNewRow();
  TORVRowsetRowValues Loaded(FRowsetManager.get(), CharacterSet);
  LoadedRow->Initialize();
  Loaded.SetRow(LoadedRow.get());
  Loaded.Clear();
  const int64_t FirstSectionAt = Stream.GetPosition();
  const std::vector<int32_t> FirstSection = LoadColumnValues(Record, Loaded);
  std::unique_ptr<TORVRowsetRow> NewRow = CreateNewRow();
  TORVRowsetRowValues New(FRowsetManager.get(), CharacterSet);

  const TORVTableOperation TriggerOperation = LoadedOperation(Operation);
  auto FreshNewRow = [&] {
    NewRow->Initialize();
    New.SetRow(NewRow.get());
    New.Clear();
  };
  auto CopyLoaded = [&](const std::vector<int32_t>& Positions) {
    for (const int32_t Position : Positions) New.GetItems(Position)->Assign(*Loaded.GetItems(Position));
  };
  auto InsertNew = [&] {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    Insert(New, Number, Version, Counter, false);
  };
  // The stored row located into the new row, the value section loaded
  // over it and written as an update: the logged values win.
  auto UpdateStored = [&](const int64_t ValuesAt) {
    const int32_t Number = GetIndexNavigator(FPublishedUpdatesIndexNumber).GetRowNumber();
    New.SetRow(NewRow.get());
    Stream.SetPosition(ValuesAt);
    LoadColumnValues(Record, New);
    int32_t Counter = NewRow->GetUpdateCounter();
    Update(LockIdentity(), New, Number, NewRow->GetVersion(), Counter);
  };

  TORVTriggers& Triggers = FTable->GetTriggers();
  const int64_t Mark = Stream.GetPosition();
  for (bool Retry = true; Retry;) {
    Retry = false;
    bool Aborted = false;
    Stream.SetPosition(Mark);
    try {
      // Triggers see an empty new row until a stored row is located.
      FreshNewRow();
      if (HasLoadTriggers(Triggers.GetBeforeLoadTriggers())) {
        ExecuteBeforeTriggers(&Loaded, &New, Aborted, TriggerOperation, LoadTriggerKind);
        if (Aborted) break;
      }
      if (Operation == LoggedInsert) {
        CopyLoaded(FirstSection);
        FPrimaryKeyDuplicate = false;
        try {
          InsertNew();
        } catch (const EORVException& Error) {
          if (!FPrimaryKeyDuplicate || !LoadOptions.Contains(loMergeDuplicateInserts)) throw;
          FPrimaryKeyDuplicate = false;
          if (!FindPublishedUpdatesRow(Loaded, *NewRow, Operation, LoadOptions)) throw;
          UpdateStored(FirstSectionAt);
        }
      } else if (Operation == LoggedUpdate) {
        const int64_t ValuesAt = Stream.GetPosition();
        if (FindPublishedUpdatesRow(Loaded, *NewRow, Operation, LoadOptions)) {
          UpdateStored(ValuesAt);
        } else if (LoadOptions.Contains(loInsertMissingUpdates)) {
          FreshNewRow();
          CopyLoaded(FirstSection);
          LoadColumnValues(Record, New);
          InsertNew();
        }
      } else if (FindPublishedUpdatesRow(Loaded, *NewRow, Operation, LoadOptions)) {
        const int32_t Number = GetIndexNavigator(FPublishedUpdatesIndexNumber).GetRowNumber();
        New.SetRow(NewRow.get());
        int32_t Counter = NewRow->GetUpdateCounter();
        Delete(LockIdentity(), New, Number, NewRow->GetVersion(), Counter);
      }
      if (HasLoadTriggers(Triggers.GetAfterLoadTriggers()))
        ExecuteAfterTriggers(&Loaded, &New, Aborted, TriggerOperation, LoadTriggerKind);
    } catch (const EORVException& Error) {
      if (!HasLoadTriggers(Triggers.GetErrorLoadTriggers())) throw;
      if (!ExecuteErrorTriggers(Error, &Loaded, Aborted, Retry, TriggerOperation, LoadTriggerKind, &New)) throw;
      if (Aborted) break;
    }
  }
}

// -------------------------------------------------- an update file as rows

void TORVTableManager::LoadUpdatesIntoTable(TORVVirtualTableManager& TargetTableManager) {
  Guarded(false, [&] {
    TORVMemoryStream& Stream = UpdatesStream();
    Stream.SetPosition(0);
    TLoadedRecord Record(*this, Stream);
    std::vector<TORVString> PublishIDs;
    int32_t Operation = 0;
    int64_t TimeStamp = 0;
    Record.Head(PublishIDs, Operation, TimeStamp);
    // Each column of a section as "name: value" lines; the source table
    // must know every column to read its value.
    const int32_t CharacterSet = GetSessionSettings().GetCharacterSet();
    std::unique_ptr<TORVRowsetRow> ScratchRow = CreateNewRow();
    TORVRowsetRowValues Scratch(FRowsetManager.get(), CharacterSet);
    ScratchRow->Initialize();
    Scratch.SetRow(ScratchRow.get());
    auto SectionText = [&] {
      TORVString Text;
      const int32_t Count = Record.Count(MinColumnBytes);
      for (int32_t Index = 0; Index < Count; ++Index) {
        const TORVString Name = Record.String();
        const int32_t DataType = Record.Integer();
        Record.Integer();
        auto* Column = static_cast<TORVColumn*>(FTable->GetColumns().FindByName(Name, true));
        if (Column->GetDataType() != DataType) LoadUpdatesMetaDataError(*Column);
        const int64_t Size = Record.ValueSize(DataType);
        const int64_t Start = Stream.GetPosition();
        TORVValue* Value = Scratch.GetItems(Column->GetPosition());
        Value->Load(Stream);
        if (Stream.GetPosition() != Start + Size) LoadUpdatesReadError();
        Text += Column->GetName() + u": " + (Value->GetNull() ? TORVString() : Value->GetAsString()) + u"\r\n";
      }
      return Text;
    };
    TORVString IDText;
    for (const TORVString& ID : PublishIDs) IDText += ID + u"\r\n";

    std::unique_ptr<TORVRowsetRow> TargetRow = TargetTableManager.CreateNewRow();
    TORVRowsetRowValues Target(TargetTableManager.RowsetManager(), CharacterSet);
    TargetRow->Initialize();
    Target.SetRow(TargetRow.get());
    Target.Clear();
    Target.GetItems(1)->SetAsString(FTable->GetName());
    Target.GetItems(2)->SetAsString(Operation == LoggedInsert   ? u"Insert"
                                    : Operation == LoggedUpdate ? u"Update"
                                                                : u"Delete");
    Target.GetItems(3)->SetAsTimeStamp(TimeStamp);
    Target.GetItems(4)->SetAsString(IDText);
    if (Operation == LoggedInsert) {
      Target.GetItems(6)->SetAsString(SectionText());
    } else {
      Target.GetItems(5)->SetAsString(SectionText());
      if (Operation == LoggedUpdate) Target.GetItems(6)->SetAsString(SectionText());
    }
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    TargetTableManager.Insert(Target, Number, Version, Counter, false);
  });
}

}  // namespace orv
