// The administration statements of the local evaluator: backups, restores,
// publishing, update files, comparison, migration, import and export, table
// maintenance and store files. Each reads its clauses first (so that a
// clause that does not convert fails before anything is done), then makes
// one call to the session or database manager, which checks, works,
// reports status and locks. A failure is logged once under the statement's
// function code and passes on unchanged; the statements that keep a record
// of what they did write it as an information event only on success.
//
// Each statement reads all its clauses first, then makes one call to the
// session manager or the current database manager, logs a failure once under
// its function code and re-raises it; BACKUP, RESTORE, (UN)PUBLISH and the
// update statements write an information event only after the call succeeded.
// REPAIR and VERIFY leave whether errors were found in the context's
// FStatementResult. IMPORT and EXPORT of a table qualified by another database
// open it for the statement only: the database current before is current again
// afterwards and only what the statement opened is closed, whether the transfer
// succeeded or not.
#include <exception>
#include <functional>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvvalue.h"
#include "eval/orvloadupdates.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalddlbuildutil.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvenginesettings.h"

namespace orv {

using ddlbuild::SlotInteger;
using ddlbuild::SlotString;

namespace {

constexpr int32_t DefaultCompression = 6;
constexpr char16_t DefaultStatementTerminator = u'!';


void LoggedCall(TORVLocalSessionManager& Session, TORVFunctionCode FunctionCode, const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    Session.HandleException(E, FunctionCode);
    throw;
  }
}

const TORVString& NameOf(TORVExprToken* Token, int32_t Slot) {
  static const TORVString None;
  TORVExprToken* Named = SlotOf(Token, Slot);
  return Named != nullptr ? Named->FName : None;
}

bool Given(TORVExprToken* Token, int32_t Slot) { return SlotOf(Token, Slot) != nullptr; }

// The names of a clause of name tokens; empty (every one) when absent.
TORVStringsArray NamesOf(TORVExprToken* Token, int32_t Slot) {
  TORVStringsArray Names;
  TORVExprToken* Clause = SlotOf(Token, Slot);
  for (int32_t Index = 0; Clause != nullptr && Index < Clause->GetNumArguments(); ++Index)
    if (TORVExprToken* Item = Clause->GetArgument(Index)) Names.push_back(Item->FName);
  return Names;
}

// The table list as the event text shows it.
TORVString TablesText(const TORVStringsArray& Tables) {
  if (Tables.empty()) return u"All Tables";
  TORVString Text;
  for (const TORVString& Name : Tables) {
    if (!Text.empty()) Text += u", ";
    Text += Name;
  }
  return Text;
}

const char16_t* YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

// The first character of a clause's string, Default when the clause is
// absent and code 0 for an empty string.
char16_t SlotChar(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, char16_t Default) {
  if (!Given(Token, Slot)) return Default;
  const TORVString Text = SlotString(Evaluator, Token, Slot);
  return Text.empty() ? u'\0' : Text[0];
}

// The clauses of IMPORT and EXPORT, read before the transfer.
struct TTransferOptions {
  TORVStringsArray Columns;
  int32_t Format = ImportFormatDelimited;
  int32_t Encoding = ImportEncodingAuto;
  char16_t DelimiterChar = u',';
  char16_t QuoteChar = u'"';
  TORVString DateFormat = u"yyyy-mm-dd";
  TORVString TimeFormat = u"hh:mm:ss.zzz";
  TORVString AM = u"AM";
  TORVString PM = u"PM";
  char16_t DecimalChar = u'.';
  TORVString TrueStr = u"TRUE";
  TORVString FalseStr = u"FALSE";
  bool Headers = false;
  int32_t MaxRows = -1;
};

TTransferOptions ReadTransferOptions(TORVExprEvaluator& Evaluator, TORVExprToken* Token) {
  TTransferOptions Options;
  Options.Columns = NamesOf(Token, ImportColumnsSlot);
  Options.Format = Token->FTokenID;
  if (TORVExprToken* Encoding = SlotOf(Token, ImportEncodingSlot)) Options.Encoding = Encoding->FTokenID;
  // The grammar takes a delimiter only for delimited files; a stored tree
  // of an XML transfer that carries one still passes the default.
  if (Options.Format != ImportFormatXML)
    Options.DelimiterChar = SlotChar(Evaluator, Token, ImportDelimiterSlot, Options.DelimiterChar);
  Options.QuoteChar = SlotChar(Evaluator, Token, ImportQuoteSlot, Options.QuoteChar);
  Options.DateFormat = SlotString(Evaluator, Token, ImportDateFormatSlot, Options.DateFormat);
  if (TORVExprToken* Time = SlotOf(Token, ImportTimeFormatSlot)) {
    Options.TimeFormat = SlotString(Evaluator, Token, ImportTimeFormatSlot);
    Options.AM = SlotString(Evaluator, Time, 0, Options.AM);
    Options.PM = SlotString(Evaluator, Time, 1, Options.PM);
  }
  Options.DecimalChar = SlotChar(Evaluator, Token, ImportDecimalCharSlot, Options.DecimalChar);
  if (TORVExprToken* Literals = SlotOf(Token, ImportBooleanSlot)) {
    Options.TrueStr = SlotString(Evaluator, Literals, 0, Options.TrueStr);
    Options.FalseStr = SlotString(Evaluator, Literals, 1, Options.FalseStr);
  }
  Options.Headers = Given(Token, ImportHeadersSlot);
  Options.MaxRows = SlotInteger(Evaluator, Token, ImportMaxRowsSlot, Options.MaxRows);
  return Options;
}

}  // namespace

void TORVLocalExprEvaluator::EvaluateBACKUPDB(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcBackupDatabase, [&] {
    const TORVString& Database = NameOf(Token, BackupDatabaseSlot);
    const TORVString& Backup = NameOf(Token, BackupBackupSlot);
    const TORVString& Store = NameOf(Token, BackupStoreSlot);
    const TORVStringsArray Tables = NamesOf(Token, BackupTablesSlot);
    const TORVString Description = SlotString(*this, Token, BackupDescriptionSlot);
    const int32_t Compression = SlotInteger(*this, Token, BackupCompressionSlot, DefaultCompression);
    const bool Catalog = Given(Token, BackupIncludeCatalogSlot);
    const bool ExcludeUpdates = Given(Token, BackupExcludeUpdatesSlot);
    Session.BackupDatabase(Database, Backup, Store, Tables, Description, Compression, Catalog,
                           Given(Token, BackupOnlySlot), !ExcludeUpdates);
    Session.LogEvent(LogCategoryInformation, fcBackupDatabase, 0,
                     FormatString(u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s "
                                  u"Compression: %s Catalog Included: %s Published Updates Excluded: %s",
                                  {Database, Backup, Store, TablesText(Tables), Description,
                                   IntToString(Compression), YesNo(Catalog), YesNo(ExcludeUpdates)}));
  });
}

void TORVLocalExprEvaluator::EvaluateRESTOREDATABASE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcRestoreDatabase, [&] {
    const TORVString& Database = NameOf(Token, RestoreDatabaseSlot);
    const TORVString& Backup = NameOf(Token, RestoreBackupSlot);
    const TORVString& Store = NameOf(Token, RestoreStoreSlot);
    const TORVStringsArray Tables = NamesOf(Token, RestoreTablesSlot);
    const bool Catalog = Given(Token, RestoreIncludeCatalogSlot);
    const bool ResetPublished = Given(Token, RestoreResetPublishedSlot);
    Session.RestoreDatabase(Database, Backup, Store, Tables, Catalog, Given(Token, RestoreOnlySlot), ResetPublished);
    Session.LogEvent(LogCategoryInformation, fcRestoreDatabase, 0,
                     FormatString(u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s "
                                  u"Published Tables Reset: %s",
                                  {Database, Backup, Store, TablesText(Tables), YesNo(Catalog),
                                   YesNo(ResetPublished)}));
  });
}

void TORVLocalExprEvaluator::EvaluatePUBLISH(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcPublishDatabase, [&] {
    const TORVString& Database = NameOf(Token, PublishDatabaseSlot);
    const TORVStringsArray Tables = NamesOf(Token, PublishTablesSlot);
    TORVExprToken* Mode = SlotOf(Token, PublishModeSlot);
    Session.PublishDatabase(Database, Tables, Mode != nullptr ? Mode->FTokenID : PublishByColumn);
    Session.LogEvent(LogCategoryInformation, fcPublishDatabase, 0,
                     FormatString(u"Database: %s Tables: %s", {Database, TablesText(Tables)}));
  });
}

void TORVLocalExprEvaluator::EvaluateUNPUBLISH(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcUnpublishDatabase, [&] {
    const TORVString& Database = NameOf(Token, PublishDatabaseSlot);
    const TORVStringsArray Tables = NamesOf(Token, PublishTablesSlot);
    Session.UnpublishDatabase(Database, Tables);
    Session.LogEvent(LogCategoryInformation, fcUnpublishDatabase, 0,
                     FormatString(u"Database: %s Tables: %s", {Database, TablesText(Tables)}));
  });
}

void TORVLocalExprEvaluator::EvaluateSAVEDATABASEUPDATES(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcSaveDatabaseUpdates, [&] {
    const TORVString& Database = NameOf(Token, SaveUpdatesDatabaseSlot);
    const TORVString& Updates = NameOf(Token, SaveUpdatesUpdatesSlot);
    const TORVString& Store = NameOf(Token, SaveUpdatesStoreSlot);
    const TORVStringsArray Tables = NamesOf(Token, SaveUpdatesTablesSlot);
    const TORVString Description = SlotString(*this, Token, SaveUpdatesDescriptionSlot);
    const int32_t Compression = SlotInteger(*this, Token, SaveUpdatesCompressionSlot, DefaultCompression);
    // Saved updates always leave the published log.
    Session.SaveDatabaseUpdates(Database, Updates, Store, Tables, true, Description, Compression,
                                Given(Token, SaveUpdatesIfNotEmptySlot));
    Session.LogEvent(LogCategoryInformation, fcSaveDatabaseUpdates, 0,
                     FormatString(u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s "
                                  u"Compression: %s",
                                  {Database, Updates, Store, TablesText(Tables), Description,
                                   IntToString(Compression)}));
  });
}

void TORVLocalExprEvaluator::EvaluateLOADDBUPDATES(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcLoadDatabaseUpdates, [&] {
    const TORVString& Database = NameOf(Token, LoadUpdatesDatabaseSlot);
    const TORVString& Updates = NameOf(Token, LoadUpdatesUpdatesSlot);
    const TORVString& Store = NameOf(Token, LoadUpdatesStoreSlot);
    const TORVStringsArray Tables = NamesOf(Token, LoadUpdatesTablesSlot);
    TORVLoadUpdatesOptions Options;
    if (Given(Token, LoadUpdatesMergeInsertsSlot)) Options.Include(loMergeDuplicateInserts);
    if (Given(Token, LoadUpdatesIgnoreMissingSlot)) Options.Include(loIgnoreMissingUpdates);
    if (Given(Token, LoadUpdatesInsertMissingSlot)) Options.Include(loInsertMissingUpdates);
    if (Given(Token, LoadUpdatesDisableTriggersSlot)) Options.Include(loDisableTriggers);
    Session.LoadDatabaseUpdates(Database, Updates, Store, Tables, Options);
    Session.LogEvent(LogCategoryInformation, fcLoadDatabaseUpdates, 0,
                     FormatString(u"Database: %s Updates Name: %s Destination: %s Tables: %s",
                                  {Database, Updates, Store, TablesText(Tables)}));
  });
}

void TORVLocalExprEvaluator::EvaluateCOMPAREDATABASE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcCompareDatabase, [&] {
    const char16_t Terminator = SlotChar(*this, Token, CompareTermCharSlot, DefaultStatementTerminator);
    Session.CompareDatabase(NameOf(Token, CompareDatabaseSlot), NameOf(Token, CompareTargetSlot), Terminator);
  });
}

void TORVLocalExprEvaluator::EvaluateMIGRATEDATABASE(TORVExprToken* Token) {
  LoggedCall(DDLSession(), fcMigrateDatabase, [&] {
    CurrentDatabase().Migrate(NameOf(Token, MigrateMigratorSlot), SlotOf(Token, MigrateParamsSlot),
                              Given(Token, MigrateWithDataSlot), NameOf(Token, MigrateStartTableSlot));
  });
}

void TORVLocalExprEvaluator::EvaluateIMPORTTABLE(TORVExprToken* Token) {
  EvaluateTransfer(Token, fcImportTableFromFile, &TORVLocalDatabaseManager::ImportTable);
}

void TORVLocalExprEvaluator::EvaluateEXPORTTABLE(TORVExprToken* Token) {
  EvaluateTransfer(Token, fcExportTableToFile, &TORVLocalDatabaseManager::ExportTable);
}

void TORVLocalExprEvaluator::EvaluateTransfer(TORVExprToken* Token, TORVFunctionCode FunctionCode, TORVTransferCall Call) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, FunctionCode, [&] {
    TORVExprToken* Table = SlotOf(Token, ImportTableSlot);
    const TTransferOptions Options = ReadTransferOptions(*this, Token);
    TORVEvaluatorContext& Context = CurrentContext();
    // A table of another database opens that database for this statement
    // only: whatever was current before (the context's own database or one
    // a USE opened) is current again afterwards, and only what was opened
    // here is closed.
    TORVLocalDatabaseManager* const Previous = Context.FCurrentDatabaseManager;
    TORVLocalDatabaseManager* Opened = nullptr;
    auto Restore = [&] {
      Context.SetCurrentDatabaseManager(Previous);
      if (Opened != nullptr) Opened->Close(false);
    };
    try {
      if (Table != nullptr && !Table->FDatabaseName.empty()) {
        Opened = static_cast<TORVLocalDatabaseManager*>(Session.OpenDatabase(Table->FDatabaseName, ltShared));
        Context.SetCurrentDatabaseManager(Opened);
      }
      (CurrentDatabase().*Call)(Table != nullptr ? Table->FSourceName : TORVString(),
                                Table != nullptr ? Table->FName : TORVString(), NameOf(Token, ImportFileSlot),
                                NameOf(Token, ImportStoreSlot), Options.Columns, Options.Format, Options.Encoding,
                                Options.DelimiterChar, Options.QuoteChar, Options.DateFormat, Options.TimeFormat,
                                Options.AM, Options.PM, Options.DecimalChar, Options.TrueStr, Options.FalseStr,
                                Options.Headers, Options.MaxRows);
    } catch (...) {
      // The statement's failure is the one that passes on, not a failure
      // to close what it opened.
      try {
        Restore();
      } catch (...) {
      }
      throw;
    }
    Restore();
  });
}

void TORVLocalExprEvaluator::EvaluateOPTIMIZETABLE(TORVExprToken* Token) {
  LoggedCall(DDLSession(), fcOptimizeTable, [&] {
    CurrentDatabase().OptimizeTable(NameOf(Token, MaintainTableSlot), NameOf(Token, OptimizeIndexSlot),
                                    !Given(Token, OptimizeNoBackupSlot));
  });
}

// STATISTICS is accepted and not passed on: repairing rebuilds them anyway.
void TORVLocalExprEvaluator::EvaluateREPAIRTABLE(TORVExprToken* Token) {
  LoggedCall(DDLSession(), fcRepairTable, [&] {
    CurrentContext().FStatementResult =
        CurrentDatabase().RepairTable(NameOf(Token, MaintainTableSlot), Given(Token, RepairStructureOnlySlot));
  });
}

void TORVLocalExprEvaluator::EvaluateVERIFYTABLE(TORVExprToken* Token) {
  LoggedCall(DDLSession(), fcVerifyTable, [&] {
    CurrentContext().FStatementResult =
        CurrentDatabase().VerifyTable(NameOf(Token, MaintainTableSlot), Given(Token, VerifyStructureOnlySlot));
  });
}

void TORVLocalExprEvaluator::EvaluateCOPYFILE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcCopyFileInStore, [&] {
    Session.CopyStoreFile(NameOf(Token, CopyFileSourceStoreSlot), NameOf(Token, CopyFileSourceFileSlot),
                          NameOf(Token, CopyFileTargetFileSlot), NameOf(Token, CopyFileTargetStoreSlot));
  });
}

void TORVLocalExprEvaluator::EvaluateRENAMEFILE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcRenameFileInStore, [&] {
    Session.RenameStoreFile(NameOf(Token, RenameFileStoreSlot), NameOf(Token, RenameFileOldFileSlot),
                            NameOf(Token, RenameFileNewFileSlot));
  });
}

void TORVLocalExprEvaluator::EvaluateDELETEFILE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  LoggedCall(Session, fcDeleteFileInStore, [&] {
    Session.DeleteStoreFile(NameOf(Token, DeleteFileStoreSlot), NameOf(Token, DeleteFileFileSlot));
  });
}

}  // namespace orv
