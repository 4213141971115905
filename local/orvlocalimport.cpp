// IMPORT TABLE and EXPORT TABLE: a table of this database filled from, or
// written to, one text file of a local store, through the cursor's text
// import and export.
//
// Design notes:
// 1. The file is reached only through the store manager's read and write
//    members. An export therefore lives under its name + ".Tmp" until the
//    store ends the write, so that a cancelled or failed export leaves no
//    file behind and an earlier file of that name stays whole until the
//    new one is complete.
// 2. The store is opened and the file begun before the table is opened:
//    a missing store, a remote one or a missing file fails before any
//    table is touched.
// 3. The status that ends the work (complete or not) is sent only after
//    the store has ended or cancelled the file, so that "complete" means
//    the file was read to its end or stands under its own name.
// 4. The cursor is freed and the store closed however the work ends; a
//    failure to close after a failure is dropped, so that the first one is
//    the one the caller sees.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/orvtype.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvcursor.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvformat.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvtextformat.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// The stream of the file a store reads or writes, in one direction and in
// order: the cursor's import reads it from the start to the size the
// store gave when the file was begun, the export appends to it. Nothing
// else of a stream is asked of it.
class TTransferFileStream : public TORVStream {
 public:
  TTransferFileStream(TORVStoreManager& Store, bool Reading, int64_t FileSize)
      : FStore(Store), FReading(Reading), FSize(FileSize) {}

  int64_t GetPosition() const override { return FPosition; }
  void SetPosition(int64_t Value) override {
    if (Value != FPosition) Unsupported();
  }
  int64_t GetSize() const override { return FReading ? FSize : FPosition; }
  void SetSize(int64_t) override { Unsupported(); }
  int64_t Seek(int64_t Offset, TORVStreamOrigin Origin) override {
    const int64_t Base = Origin == orBeginning ? 0 : Origin == orCurrent ? FPosition : GetSize();
    SetPosition(Base + Offset);
    return FPosition;
  }

  using TORVStream::Read;
  using TORVStream::Write;
  int32_t Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    CheckRange(Buffer, Offset, Count);
    return Read(Buffer.data() + Offset, Count);
  }
  // As much as the store hands out, which is less than Count only at the
  // end of the file as it is now on disk.
  int32_t Read(uint8_t* Buffer, int32_t Count) override {
    if (!FReading) Unsupported();
    int32_t Done = 0;
    while (Done < Count) {
      FPiece.SetSize(0);
      const int32_t Got = FStore.ReadFile(FPiece, Count - Done);
      if (Got <= 0) break;
      std::copy_n(FPiece.GetMemory(), Got, Buffer + Done);
      Done += Got;
    }
    FPosition += Done;
    return Done;
  }
  int32_t Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    CheckRange(Buffer, Offset, Count);
    return Write(Buffer.data() + Offset, Count);
  }
  int32_t Write(const uint8_t* Buffer, int32_t Count) override {
    if (FReading) Unsupported();
    if (Count <= 0) return 0;
    FPiece.SetSize(0);
    FPiece.Write(Buffer, Count);
    FPiece.SetPosition(0);
    const int32_t Written = FStore.WriteFile(FPiece, Count);
    FPosition += std::max(0, Written);
    return Written;
  }

 private:
  [[noreturn]] static void Unsupported() {
    throw std::logic_error("a store transfer stream is read or written in order only");
  }
  static void CheckRange(const TORVBytes& Buffer, int32_t Offset, int32_t Count) {
    if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
      throw std::out_of_range("a store transfer outside its buffer");
  }

  TORVStoreManager& FStore;
  bool FReading;
  int64_t FSize;
  int64_t FPosition = 0;
  // The store hands the file out and takes it in through a memory stream.
  TORVMemoryStream FPiece{CharacterSetAnsi};
};

// The local store of one transfer, the file it reads or writes and the
// cursor over the table. However the transfer ends, a file still begun is
// cancelled (a partial export is deleted), the cursor freed and the store
// closed, in that order.
class TTableTransfer {
 public:
  TTableTransfer(TORVLocalSessionManager& Session, const TORVString& StoreName, bool Reading)
      : FSession(Session), FStore(Session.OpenStore(StoreName, ltShared, true)), FReading(Reading) {}
  ~TTableTransfer() {
    if (FStore == nullptr) return;
    WhileUnwinding([this] { CancelFile(); });
    WhileUnwinding([this] { Close(); });
  }
  TTableTransfer(const TTableTransfer&) = delete;
  TTableTransfer& operator=(const TTableTransfer&) = delete;

  // The size of the file to read; 0 for a file to write.
  int64_t BeginFile(const TORVString& FileName) {
    if (!FReading) {
      FStore->BeginWriteFile(FileName);
      FBegun = true;
      return 0;
    }
    const int64_t Size = FStore->BeginReadFile(FileName);
    FBegun = true;
    return Size;
  }
  void SetCursor(TORVCursor* Opened) {
    FCursor.reset(Opened);
    FLocalCursor = dynamic_cast<TORVLocalCursor*>(Opened);
    if (FLocalCursor == nullptr) throw std::logic_error("a local table opened without a local cursor");
  }
  TORVLocalCursor& Cursor() const { return *FLocalCursor; }
  // The file's stream for Transfer, whose answer ends the file (True) or
  // cancels it (False, the client stopped the work); Done then hears
  // whether the work completed. A failure of Transfer, or of ending the
  // file, tells Done that it did not and passes on.
  template <typename TTransfer, typename TDone>
  void Run(int64_t FileSize, TTransfer Transfer, TDone Done) {
    bool Completed = false;
    try {
      TTransferFileStream Stream(*FStore, FReading, FileSize);
      Completed = Transfer(static_cast<TORVStream&>(Stream));
      if (Completed)
        EndFile();
      else
        CancelFile();
    } catch (...) {
      WhileUnwinding([&] { Done(false); });
      throw;
    }
    Done(Completed);
  }
  void Close() {
    FLocalCursor = nullptr;
    FCursor.reset();
    TORVStoreManager* Store = FStore;
    FStore = nullptr;
    FSession.CloseStore(Store);
  }

 private:
  void EndFile() {
    FBegun = false;
    if (FReading)
      FStore->EndReadFile();
    else
      FStore->EndWriteFile();
  }
  void CancelFile() {
    if (!FBegun) return;
    FBegun = false;
    if (FReading)
      FStore->CancelReadFile();
    else
      FStore->CancelWriteFile();
  }

  TORVLocalSessionManager& FSession;
  TORVStoreManager* FStore;
  bool FReading;
  bool FBegun = false;
  std::unique_ptr<TORVCursor> FCursor;
  TORVLocalCursor* FLocalCursor = nullptr;
};

// One import (Reading) or export of the table through the file of a
// local store.
void TransferTable(TORVLocalDatabaseManager& Database, bool Reading, const TORVString& SchemaName,
                   const TORVString& TableName, const TORVString& FileName, const TORVString& StoreName,
                   const TORVTextFormatOptions& Options) {
  TTableTransfer Transfer(*Database.GetLocalSessionManager(), StoreName, Reading);
  const int64_t FileSize = Transfer.BeginFile(FileName);
  // The import writes through a plain cursor; the export reads in the
  // primary key's order, and never exclusively.
  Transfer.SetCursor(Reading ? Database.OpenQueryTable(SchemaName, TableName, false)
                             : Database.OpenTable(SchemaName, TableName, true, false));
  TORVLocalCursor& Cursor = Transfer.Cursor();
  // Rows written through views are the last view's: that is the object
  // the checks and the status messages name.
  TORVVirtualTable* Table = Cursor.GetControllerTable();
  auto Status = [&](TORVOperationStatus State) {
    if (Reading)
      Database.ImportStatus(State, Table);
    else
      Database.ExportStatus(State, Table);
  };
  if (Reading) {
    Cursor.GetTableManager()->CheckNotReadOnly(FormatString(u"IMPORT TABLE %s", {Table->GetName()}));
    if (!Database.SystemUser()) Table->CheckSystemObject();
  }
  Status(stStarted);
  Transfer.Run(
      FileSize,
      [&](TORVStream& Stream) {
        return Reading ? Cursor.ImportFrom(Stream, FileName, Options) : Cursor.ExportTo(Stream, FileName, Options);
      },
      [&](bool Completed) { Status(Completed ? stCompleted : stNotCompleted); });
  Transfer.Close();
}

}  // namespace

void TORVLocalDatabaseManager::ImportTable(const TORVString& SchemaName, const TORVString& TableName,
                                           const TORVString& ImportFile, const TORVString& StoreName,
                                           const TORVStringsArray& ColumnsToImport, int32_t Format,
                                           int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                                           const TORVString& DateFormatStr, const TORVString& TimeFormatStr,
                                           const TORVString& AMStr, const TORVString& PMStr, char16_t DecimalChar,
                                           const TORVString& TrueStr, const TORVString& FalseStr, bool UseHeaders,
                                           int32_t MaxRows) {
  TransferTable(*this, true, SchemaName, TableName, ImportFile, StoreName,
                {ColumnsToImport, Format, Encoding, DelimiterChar, QuoteChar, DateFormatStr, TimeFormatStr, AMStr,
                 PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders, MaxRows});
}

void TORVLocalDatabaseManager::ExportTable(const TORVString& SchemaName, const TORVString& TableName,
                                           const TORVString& ExportFile, const TORVString& StoreName,
                                           const TORVStringsArray& ColumnsToExport, int32_t Format,
                                           int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                                           const TORVString& DateFormatStr, const TORVString& TimeFormatStr,
                                           const TORVString& AMStr, const TORVString& PMStr, char16_t DecimalChar,
                                           const TORVString& TrueStr, const TORVString& FalseStr,
                                           bool IncludeHeaders, int32_t MaxRows) {
  TransferTable(*this, false, SchemaName, TableName, ExportFile, StoreName,
                {ColumnsToExport, Format, Encoding, DelimiterChar, QuoteChar, DateFormatStr, TimeFormatStr, AMStr,
                 PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders, MaxRows});
}

}  // namespace orv
