// What the import and the export of text share.
#include "exec/orvtextformat.h"

#include "catalog/orvcolumns.h"
#include "catalog/orvconfigobject.h"
#include "core/orvlocktype.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"
#include "eval/orvschemaobjmgr.h"
#include "core/orvtypefunc.h"

namespace orv {

bool IsQuotedTextColumn(TORVColumn& Column) {
  return Column.GetDataType() == dtCharacter ||
         (Column.GetDataType() == dtLargeObject && Column.GetSubType() == stClob);
}

void TextTransferStatus(TORVSessionManager& Session, bool Import, int32_t Status, TORVConfigObject& Table) {
  // The same three messages as every other plain status of a session.
  const TORVString TypeName = Table.GetTypeName();
  const TORVString Name = Table.GetName();
  switch (Status) {
    case 0:
      Session.StatusMessage(FormatString(u"%s the %s %s...", {Import ? u"Importing" : u"Exporting", TypeName, Name}),
                            false);
      break;
    case 1:
      Session.StatusMessage(
          FormatString(u"The %s of the %s %s did not complete", {Import ? u"import" : u"export", TypeName, Name}),
          false);
      break;
    case 2:
      Session.StatusMessage(
          FormatString(u"The %s %s was %s successfully", {TypeName, Name, Import ? u"imported" : u"exported"}),
          false);
      break;
    default:
      break;
  }
}

void RunStoreTransfer(TORVSessionManager& Session, const TORVString& StoreName, const TORVString& FileName,
                      bool Import, TORVConfigObject& Table, const std::function<void()>& Check,
                      const std::function<bool(TORVStoreManager& Store, int64_t FileSize)>& Transfer) {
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
    try {
      Check();
      TextTransferStatus(Session, Import, 0, Table);
      bool Completed = false;
      try {
        Completed = Transfer(*Store, FileSize);
      } catch (...) {
        UndoAfterFailure([&] { TextTransferStatus(Session, Import, 1, Table); });
        throw;
      }
      if (!Completed) {
        CancelFile();
      } else if (Import) {
        Store->EndReadFile();
      } else {
        Store->EndWriteFile();
      }
      TextTransferStatus(Session, Import, Completed ? 2 : 1, Table);
    } catch (...) {
      UndoAfterFailure(CancelFile);
      throw;
    }
  } catch (...) {
    UndoAfterFailure([&] { Session.CloseStore(Store); });
    throw;
  }
  Session.CloseStore(Store);
}

}  // namespace orv
