// What the import and the export of text share.
#include "exec/orvtextformat.h"

#include "catalog/orvcolumns.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"
#include "eval/orvschemaobjmgr.h"
#include "core/orvtypefunc.h"

namespace orv {

// Large objects of other subtypes are not quoted, nor is any type but dtCharacter.
bool IsQuotedTextColumn(TORVColumn& Column) {
  return Column.GetDataType() == dtCharacter ||
         (Column.GetDataType() == dtLargeObject && Column.GetSubType() == stClob);
}

void RunStoreTransfer(TORVSchemaObjectOwner& Owner, const TORVString& StoreName, const TORVString& FileName,
                      bool Import, TORVConfigObject& Table, const std::function<void()>& Check,
                      const std::function<bool(TORVStoreManager& Store, int64_t FileSize)>& Transfer) {
  auto Status = [&](TORVOperationStatus State) {
    if (Import)
      Owner.ImportStatus(State, &Table);
    else
      Owner.ExportStatus(State, &Table);
  };
  TORVSessionManager& Session = Owner.GetSessionManager();
  TORVStoreManager* Store = Session.OpenStore(StoreName, ltShared, true);
  auto CancelFile = [&] {
    if (Import)
      Store->CancelReadFile();
    else
      Store->CancelWriteFile();
  };
  try {
    int64_t FileSize = 0;
    if (Import)
      FileSize = Store->BeginReadFile(FileName);
    else
      Store->BeginWriteFile(FileName);
    // Entered only once the file has begun, so a failure to begin it closes the store without
    // cancelling anything.
    try {
      // Runs before the start status: when it throws, the file is cancelled and the store closed,
      // but no status is reported.
      Check();
      Status(stStarted);
      bool Completed = false;
      try {
        Completed = Transfer(*Store, FileSize);
      } catch (...) {
        WhileUnwinding([&] { Status(stNotCompleted); });
        throw;
      }
      if (!Completed) {
        // The client's stop is no exception: the file is cancelled, stNotCompleted is reported and
        // the function returns normally.
        CancelFile();
      } else if (Import) {
        Store->EndReadFile();
      } else {
        Store->EndWriteFile();
      }
      // Comes after the file is ended, so completion is not reported for a file whose ending
      // threw.
      Status(Completed ? stCompleted : stNotCompleted);
    } catch (...) {
      WhileUnwinding(CancelFile);
      throw;
    }
  } catch (...) {
    WhileUnwinding([&] { Session.CloseStore(Store); });
    throw;
  }
  // Stands outside the try, so a close that throws here is not followed by a second one from the
  // handler.
  Session.CloseStore(Store);
}

}  // namespace orv
