/*
 * Exercises the engine component through its defaults, setters, start and stop, pushed settings,
 * session registry and login events. Engine components share one instance, so a test that needs
 * defaults again calls FreeEngine, and the next Engine() call builds a new one. Settings are
 * mostly compared as text: ShownText turns a value into a string, and ExpectSettings or a loop
 * over TSetterCase checks it under the name of its case. Order matters in these tests: most
 * settings must be stored while the engine is stopped, SetActive(true) pushes them into the engine
 * manager, and only then can they be read back there. TEventLog records the start and stop events
 * in firing order, and RegistrySessionTest adds a login hook so that sessions can connect
 * unattended.
 */
#include "server/orvengine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvenv.h"
#include "server/orvcomperror.h"
#include "server/orvdberror.h"
#include "server/orvsession.h"
#include "net/orvserverenginemgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/server/orvengineharness.h"

namespace orv {
namespace {

using test::EngineTest;

// The static type of the argument picks the overload, so a zero from an int32_t getter shows as
// "0" while a false bool shows as "False". Wrap a raw char16_t literal in a TORVString before
// passing it: pointer to bool is a standard conversion and would win over the string overload.
std::string ShownText(const TORVString& Value) { return StringToUtf8(Value); }
std::string ShownText(bool Value) { return Value ? "True" : "False"; }
std::string ShownText(int32_t Value) { return std::to_string(Value); }
// Joins the lines with a bar, so a list of Default and Work shows as "Default|Work". An empty list
// and a list of one empty line both show as empty text, and a bar inside a line cannot be told
// from a separator.
std::string ShownText(const TORVStringsList& Value) {
  std::string Result;
  // The bar goes in front of each line except the first, which leaves none at the end.
  for (int32_t I = 0; I < Value.GetCount(); ++I) Result += (I > 0 ? "|" : "") + StringToUtf8(Value.GetStrings(I));
  return Result;
}

// Lets a test write a string list in place. Items keep the order in which they are written, which
// matters where a test reads entries back by index or as joined text.
struct Lines : TORVStringsList {
  Lines(std::initializer_list<const char16_t*> Items) {
    for (const char16_t* Item : Items) Add(Item);
  }
};

// One comparison of a setting already turned into text. Actual is computed while the table is
// being built, so the getters of a whole table run before its first comparison. Use TSetterCase
// where the value must be read later.
struct TSettingCase {
  const char* Name;
  std::string Actual;
  std::string Expected;
};

// Uses EXPECT rather than ASSERT, so one wrong setting does not hide those after it; the case name
// in the failure tells which row it was.
void ExpectSettings(const std::vector<TSettingCase>& Cases) {
  for (const TSettingCase& Case : Cases) EXPECT_EQ(Case.Expected, Case.Actual) << Case.Name;
}

// The other tests take their "unchanged" values from these defaults, so a changed default here
// also changes the expectations of the tests that run on a fresh engine. The temp path is the one
// expected value computed at run time, because it depends on the machine.
TEST_F(EngineTest, ANewInstanceHasEveryDefault) {
  TORVEngine& E = Engine();
  EXPECT_EQ(etClient, E.GetEngineType());
  EXPECT_EQ(csUnicode, E.GetCharacterSet());
  EXPECT_EQ((TORVLogCategories{lcInformation, lcWarning, lcError}), E.GetLogCategories());
  EXPECT_FALSE(E.GetActive());
  ExpectSettings({
      {"EngineVersion", ShownText(E.GetEngineVersion()), "2.38 Build 2"},
      {"UseLocalSessionEngineSettings", ShownText(E.GetUseLocalSessionEngineSettings()), "False"},
      {"StoreActive", ShownText(E.GetStoreActive()), "True"},
      {"Signature", ShownText(E.GetSignature()), "kiln_marigold"},
      {"EncryptionPassword", ShownText(E.GetEncryptionPassword()), "brindlewort"},
      {"ServerEncryptionPassword", ShownText(E.GetServerEncryptionPassword()), "brindlewort"},
      {"BufferedFileIO", ShownText(E.GetBufferedFileIO()), "False"},
      {"BufferedFileIOSettings", ShownText(E.GetBufferedFileIOSettings()), ""},
      {"BufferedFileIOFlushInterval", ShownText(E.GetBufferedFileIOFlushInterval()), "60"},
      {"ConfigMemory", ShownText(E.GetConfigMemory()), "False"},
      {"ConfigPath", ShownText(E.GetConfigPath()), ""},
      {"ConfigName", ShownText(E.GetConfigName()), "ORVConfig"},
      {"ConfigExtension", ShownText(E.GetConfigExtension()), ".ORVCfg"},
      {"LockExtension", ShownText(E.GetLockExtension()), ".ORVLck"},
      {"LogExtension", ShownText(E.GetLogExtension()), ".ORVLog"},
      {"MaxLogFileSize", ShownText(E.GetMaxLogFileSize()), "16777216"},
      {"CatalogName", ShownText(E.GetCatalogName()), "ORVDatabase"},
      {"CatalogExtension", ShownText(E.GetCatalogExtension()), ".ORVCat"},
      {"BackupExtension", ShownText(E.GetBackupExtension()), ".ORVBkp"},
      {"UpdateExtension", ShownText(E.GetUpdateExtension()), ".ORVUpd"},
      {"TableExtension", ShownText(E.GetTableExtension()), ".ORVTbl"},
      {"TableIndexExtension", ShownText(E.GetTableIndexExtension()), ".ORVIdx"},
      {"TableBlobExtension", ShownText(E.GetTableBlobExtension()), ".ORVBlb"},
      {"TablePublishExtension", ShownText(E.GetTablePublishExtension()), ".ORVPbl"},
      {"TempTablesPath", ShownText(E.GetTempTablesPathSetting()), ShownText(Environment().GetTempDirectory())},
      {"ShowUserPasswords", ShownText(E.GetShowUserPasswords()), "True"},
      {"ShowDatabaseCatalogInfo", ShownText(E.GetShowDatabaseCatalogInfo()), "True"},
      {"CacheModules", ShownText(E.GetCacheModules()), "False"},
      {"ServerName", ShownText(E.GetServerName()), "ORVSrvr"},
      {"ServerDescription", ShownText(E.GetServerDescription()), "Orvenmark Server"},
      {"ServerAddress", ShownText(E.GetServerAddress()), ""},
      {"ServerPort", ShownText(E.GetServerPort()), "12010"},
      {"ServerThreadCacheSize", ShownText(E.GetServerThreadCacheSize()), "10"},
      {"ServerEncryptedOnly", ShownText(E.GetServerEncryptedOnly()), "False"},
      {"ServerSessionTimeout", ShownText(E.GetServerSessionTimeout()), "180"},
      {"ServerDeadSessionInterval", ShownText(E.GetServerDeadSessionInterval()), "30"},
      {"ServerDeadSessionExpiration", ShownText(E.GetServerDeadSessionExpiration()), "300"},
      {"ServerMaxDeadSessions", ShownText(E.GetServerMaxDeadSessions()), "64"},
      {"ServerAuthorizedAddresses", ShownText(E.GetServerAuthorizedAddresses()), "*"},
      {"ServerBlockedAddresses", ShownText(E.GetServerBlockedAddresses()), ""},
      {"ServerRunJobs", ShownText(E.GetServerRunJobs()), "True"},
      {"ServerJobCategory", ShownText(E.GetServerJobCategory()), ""},
      {"ServerJobRetries", ShownText(E.GetServerJobRetries()), "10"},
      {"ServerTrace", ShownText(E.GetServerTrace()), "False"},
  });
  EXPECT_EQ(1, E.GetServerAuthorizedAddresses().GetCount());
  // The stored setting and the path have separate getters; with nothing assigned, both give the
  // environment's temp directory.
  EXPECT_EQ(Environment().GetTempDirectory(), E.GetTempTablesPath());
}

// Port 1 and etServer would still be seen if the shared instance survived FreeEngine. The table
// tests depend on this reset between their cases.
TEST_F(EngineTest, FreeingTheEngineStartsTheNextOneFromDefaults) {
  Engine().SetServerPort(1);
  Engine().SetEngineType(etServer);
  FreeEngine();
  EXPECT_EQ(12010, Engine().GetServerPort());
  EXPECT_EQ(etClient, Engine().GetEngineType());
}

// A server name set through one component is read through the other, which works only if the
// values live in the shared instance and not in the component.
TEST_F(EngineTest, EveryEngineComponentSharesOneInstance) {
  // Created without an owner, so the test has to free it itself.
  auto* Other = new TORVEngine(nullptr);
  Other->SetServerName(u"Shared");
  EXPECT_EQ(&Engine().GetInstance(), &Other->GetInstance());
  EXPECT_EQ(u"Shared", Engine().GetServerName());
  Other->Free();
  // The instance outlives a component that was not the last.
  EXPECT_EQ(u"Shared", Engine().GetServerName());
}

// Set and Get are functions, not values, so that both run inside the loop against the engine of
// that moment. Stored is the text expected afterwards: the adjusted value in one test, the
// untouched old value in the other.
struct TSetterCase {
  const char* Name;
  std::function<void(TORVEngine&)> Set;
  std::function<std::string(TORVEngine&)> Get;
  std::string Stored;
};

// Pins down how setters adjust their input. Numbers below a floor are raised to it: a timeout of
// 30 becomes 60 while 61 stays, a log size of 1000 becomes 262144, and a thread cache of 0 or a
// dead session limit of -4 becomes 1. An extension gains a missing dot, and an empty one falls
// back to its default. A job category differing only in case leaves the old spelling, whereas a
// signature differing in case is stored and one differing only in trailing blanks is not. Server
// tracing stays off on a client engine.
TEST_F(EngineTest, SettersStoreByTheirRules) {
  const TSetterCase Cases[] = {
      {"timeout 30", [](TORVEngine& E) { E.SetServerSessionTimeout(30); },
       [](TORVEngine& E) { return ShownText(E.GetServerSessionTimeout()); }, "60"},
      {"timeout 61", [](TORVEngine& E) { E.SetServerSessionTimeout(61); },
       [](TORVEngine& E) { return ShownText(E.GetServerSessionTimeout()); }, "61"},
      {"expiration 5", [](TORVEngine& E) { E.SetServerDeadSessionExpiration(5); },
       [](TORVEngine& E) { return ShownText(E.GetServerDeadSessionExpiration()); }, "10"},
      {"interval 1", [](TORVEngine& E) { E.SetServerDeadSessionInterval(1); },
       [](TORVEngine& E) { return ShownText(E.GetServerDeadSessionInterval()); }, "30"},
      {"log size 1000", [](TORVEngine& E) { E.SetMaxLogFileSize(1000); },
       [](TORVEngine& E) { return ShownText(E.GetMaxLogFileSize()); }, "262144"},
      {"thread cache 0", [](TORVEngine& E) { E.SetServerThreadCacheSize(0); },
       [](TORVEngine& E) { return ShownText(E.GetServerThreadCacheSize()); }, "1"},
      {"dead sessions -4", [](TORVEngine& E) { E.SetServerMaxDeadSessions(-4); },
       [](TORVEngine& E) { return ShownText(E.GetServerMaxDeadSessions()); }, "1"},
      {"config extension X", [](TORVEngine& E) { E.SetConfigExtension(u"X"); },
       [](TORVEngine& E) { return ShownText(E.GetConfigExtension()); }, ".X"},
      {"config extension empty", [](TORVEngine& E) { E.SetConfigExtension(u""); },
       [](TORVEngine& E) { return ShownText(E.GetConfigExtension()); }, ".ORVCfg"},
      {"table extension .Dat", [](TORVEngine& E) { E.SetTableExtension(u".Dat"); },
       [](TORVEngine& E) { return ShownText(E.GetTableExtension()); }, ".Dat"},
      {"job category case", [](TORVEngine& E) { E.SetServerJobCategory(u"Nightly"); E.SetServerJobCategory(u"NIGHTLY"); },
       [](TORVEngine& E) { return ShownText(E.GetServerJobCategory()); }, "Nightly"},
      {"signature trailing blank", [](TORVEngine& E) { E.SetSignature(u"kiln_marigold  "); },
       [](TORVEngine& E) { return ShownText(E.GetSignature()); }, "kiln_marigold"},
      {"signature case", [](TORVEngine& E) { E.SetSignature(u"KILN_marigold"); },
       [](TORVEngine& E) { return ShownText(E.GetSignature()); }, "KILN_marigold"},
      {"trace on a client", [](TORVEngine& E) { E.SetServerTrace(true); },
       [](TORVEngine& E) { return ShownText(E.GetServerTrace()); }, "False"},
  };
  for (const TSetterCase& Case : Cases) {
    // Each case needs its own defaults, since a value stored by one row would otherwise still be
    // in the shared instance for the next. The trace row also counts on the engine type being back
    // at etClient.
    FreeEngine();
    Case.Set(Engine());
    EXPECT_EQ(Case.Stored, Case.Get(Engine())) << Case.Name;
  }
}

// Each setter with a changed value raises while running and keeps the old
// value; the same value passes silently.
TEST_F(EngineTest, ChangingASettingWhileRunningRaisesAndKeepsTheValue) {
  // New values lie above the floors, such as 600 for the timeout and 300000 for the log size, so
  // an adjusted value cannot be mistaken for a refused one. The authorized addresses row assigns
  // the same single line the list already holds and still expects the error: that setter does not
  // let equal content pass, unlike the scalar ones checked further down.
  const TSetterCase Cases[] = {
      {"ConfigExtension", [](TORVEngine& E) { E.SetConfigExtension(u"Y"); },
       [](TORVEngine& E) { return ShownText(E.GetConfigExtension()); }, ".ORVCfg"},
      {"ConfigPath", [](TORVEngine& E) { E.SetConfigPath(u"/x"); },
       [](TORVEngine& E) { return ShownText(E.GetConfigPath()); }, ""},
      {"Signature", [](TORVEngine& E) { E.SetSignature(u"other"); },
       [](TORVEngine& E) { return ShownText(E.GetSignature()); }, "kiln_marigold"},
      {"ServerPort", [](TORVEngine& E) { E.SetServerPort(1); },
       [](TORVEngine& E) { return ShownText(E.GetServerPort()); }, "12010"},
      {"ServerSessionTimeout", [](TORVEngine& E) { E.SetServerSessionTimeout(600); },
       [](TORVEngine& E) { return ShownText(E.GetServerSessionTimeout()); }, "180"},
      {"MaxLogFileSize", [](TORVEngine& E) { E.SetMaxLogFileSize(300000); },
       [](TORVEngine& E) { return ShownText(E.GetMaxLogFileSize()); }, "16777216"},
      {"CacheModules", [](TORVEngine& E) { E.SetCacheModules(true); },
       [](TORVEngine& E) { return ShownText(E.GetCacheModules()); }, "False"},
      {"ServerJobCategory", [](TORVEngine& E) { E.SetServerJobCategory(u"A"); },
       [](TORVEngine& E) { return ShownText(E.GetServerJobCategory()); }, ""},
      {"ServerAuthorizedAddresses", [](TORVEngine& E) { E.SetServerAuthorizedAddresses(Lines({u"*"})); },
       [](TORVEngine& E) { return ShownText(E.GetServerAuthorizedAddresses()); }, "*"},
      {"EngineType", [](TORVEngine& E) { E.SetEngineType(etServer); },
       [](TORVEngine& E) { return ShownText(E.GetEngineType() == etServer); }, "False"},
  };
  TORVEngine& E = Engine();
  E.SetActive(true);
  // Stops here if the start failed, because on a stopped engine the setters would simply store
  // their values and each row would fail for the wrong reason.
  ASSERT_TRUE(E.GetActive());
  for (const TSetterCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ("Cannot perform this operation when the engine has been started",
              test::EngineTest::DatabaseErrorOf([&] { Case.Set(E); }));
    EXPECT_EQ(Case.Stored, Case.Get(E));
  }
  // Unchanged values, an empty extension and the settings that may change
  // while running pass.
  EXPECT_EQ("no error", DatabaseErrorOf([&] {
              // The calls share one lambda, so the first that raises ends it and the later ones do
              // not run. The three extension calls all come to the current value: one as it
              // stands, one once its dot is added, and the empty one by falling back to the
              // default. The last three calls assign settings that are open to change while the
              // engine runs.
              E.SetConfigExtension(u".ORVCfg");
              E.SetConfigExtension(u"ORVCfg");
              E.SetConfigExtension(u"");
              E.SetServerPort(12010);
              E.SetSignature(u"kiln_marigold ");
              E.SetServerJobCategory(u"");
              E.SetStoreActive(false);
              E.SetBufferedFileIOSettings(Lines({u"a,1,2,3,True"}));
              E.SetBeforeStart(nullptr);
            }));
  E.SetActive(false);
}

// Records the start and stop events.
struct TEventLog {
  // The handlers capture this log by pointer, so the engine must be stopped before the log goes
  // out of scope; a later stop would call into a destroyed object.
  void Hook(TORVEngine& E) {
    E.SetBeforeStart([this](TORVBaseObject* Sender) { Note("BeforeStart", Sender); });
    E.SetAfterStart([this](TORVBaseObject* Sender) { Note("AfterStart", Sender); });
    E.SetBeforeStop([this](TORVBaseObject* Sender) { Note("BeforeStop", Sender); });
    E.SetAfterStop([this](TORVBaseObject* Sender) { Note("AfterStop", Sender); });
    Expected = &E;
  }
  // Also checks that the sender is the component that was hooked, and not the shared instance
  // behind it.
  void Note(const char* Name, TORVBaseObject* Sender) {
    Events.push_back(Name);
    EXPECT_EQ(Expected, Sender) << Name;
  }
  // Null until Hook has run, so an event noted before that would fail the sender check.
  TORVEngine* Expected = nullptr;
  std::vector<std::string> Events;
};

// SetActive(true) followed by Open, and Close called twice, must give one set of four events: a
// repeated start or stop does nothing and fires nothing. The handle's opened state has to follow
// Active both ways.
TEST_F(EngineTest, StartingTwiceStartsOnceAndStopFiresItsEvents) {
  TORVEngine& E = Engine();
  TEventLog Log;
  Log.Hook(E);
  E.SetActive(true);
  E.Open();
  EXPECT_TRUE(E.GetActive());
  EXPECT_TRUE(E.GetHandle().GetOpened());
  E.Close();
  E.Close();
  EXPECT_FALSE(E.GetHandle().GetOpened());
  EXPECT_EQ((std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}), Log.Events);
}

// Items holds the split items as the error text lists them, each ended by CR LF, the last one
// included. Blanks after a comma are dropped by the split, so ", 1024" gives the item "1024".
struct TBadBufferCase {
  const char16_t* Line;
  const char* Items;
};

// A line that does not split into five convertible items fails the start:
// the stop events run, the engine stays stopped, and the error carries the
// split items one per line.
TEST_F(EngineTest, ABadBufferedFileIOLineFailsTheStart) {
  // Each row breaks one rule: four items, six items, a block size that is no number, and a last
  // item that is no boolean.
  const TBadBufferCase Cases[] = {
      {u"*.ORVTbl, 1024, 64, 30", "*.ORVTbl\r\n1024\r\n64\r\n30\r\n"},
      {u"*.ORVTbl,1024,64,30,True,extra", "*.ORVTbl\r\n1024\r\n64\r\n30\r\nTrue\r\nextra\r\n"},
      {u"*.ORVTbl,big,64,30,True", "*.ORVTbl\r\nbig\r\n64\r\n30\r\nTrue\r\n"},
      {u"*.ORVTbl,1024,64,30,maybe", "*.ORVTbl\r\n1024\r\n64\r\n30\r\nmaybe\r\n"},
  };
  for (const TBadBufferCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Line));
    FreeEngine();
    TORVEngine& E = Engine();
    // Lives for one pass of the loop, while the engine keeps its handlers until the next
    // FreeEngine. That holds because the failed start leaves the engine stopped, with no stop
    // events still to come.
    TEventLog Log;
    Log.Hook(E);
    // The valid line in front shows that the error lists only the items of the line that failed,
    // not the whole setting.
    E.SetBufferedFileIOSettings(Lines({u"*.ORVIdx,8,16,60,False", Case.Line}));
    try {
      E.SetActive(true);
      ADD_FAILURE() << "started";
    } catch (const EORVError& Error) {
      EXPECT_EQ(9999, Error.ErrorCode());
      EXPECT_EQ("Invalid engine file IO buffer settings found: \"" + std::string(Case.Items) + "\"",
                StringToUtf8(Error.ErrorMsg()));
    }
    EXPECT_FALSE(E.GetActive());
    // AfterStart is absent because the lines are converted before that event fires, yet both stop
    // events run although the start never completed. A handler for stopping must therefore cope
    // with a start that went only part of the way.
    EXPECT_EQ((std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}), Log.Events);
  }
}

// By the time AfterStart fires the start has done its work, so an exception from the handler has
// to undo it: the handle must be closed again, and the host's own error code and text must reach
// the caller unchanged.
TEST_F(EngineTest, AFailingAfterStartLeavesTheEngineStopped) {
  TORVEngine& E = Engine();
  E.SetAfterStart([](TORVBaseObject*) { throw EORVException(123, u"host refused"); });
  try {
    E.SetActive(true);
    ADD_FAILURE() << "started";
  } catch (const EORVError& Error) {
    EXPECT_EQ(123, Error.ErrorCode());
    EXPECT_EQ(u"host refused", Error.ErrorMsg());
  }
  EXPECT_FALSE(E.GetActive());
  EXPECT_FALSE(E.GetHandle().GetOpened());
}

// Every setting the start pushes, read back from the engine manager.
TEST_F(EngineTest, StartPushesEverySettingIntoTheEngineManager) {
  // Values are chosen away from the defaults, such as a flush interval of 15 against 60, so a
  // setting that was never pushed shows up as a mismatch. When adding a setting, add both its
  // setter call here and its row below.
  TORVEngine& E = Engine();
  E.SetSignature(u"sig");
  E.SetEncryptionPassword(u"files");
  E.SetBufferedFileIO(true);
  // The first line covers the loose forms the split accepts: a quoted name keeps its blank, items
  // may be parted by a blank, a comma or both, and 1 converts to True for the disk flag. It yields
  // the name "*.ORV Tbl" and then 128, 32, 5 and True.
  E.SetBufferedFileIOSettings(Lines({u"\"*.ORV Tbl\" 128,32 ,5, 1", u"*.ORVIdx,8,16,60,False"}));
  E.SetBufferedFileIOFlushInterval(15);
  E.SetCharacterSet(csAnsi);
  E.SetConfigMemory(true);
  E.SetConfigPath(FolderName());
  E.SetConfigName(u"Cfg");
  // Given without a dot, so the manager must receive ".C"; the dot is added before the push.
  E.SetConfigExtension(u"C");
  E.SetLockExtension(u".L");
  E.SetLogExtension(u".G");
  E.SetMaxLogFileSize(300000);
  E.SetLogCategories(TORVLogCategories{lcWarning});
  E.SetCatalogName(u"Cat");
  E.SetCatalogExtension(u".K");
  E.SetBackupExtension(u".B");
  E.SetUpdateExtension(u".U");
  E.SetTableExtension(u".T");
  E.SetTableIndexExtension(u".I");
  E.SetTableBlobExtension(u".O");
  E.SetTablePublishExtension(u".P");
  E.SetTempTablesPath(FolderName());
  E.SetShowUserPasswords(false);
  E.SetShowDatabaseCatalogInfo(false);
  E.SetCacheModules(true);
  E.SetActive(true);
  const TORVEngineManagerSettings& S = E.GetHandle().GetSettings();
  const TORVBufferedFileIOSettings& Buffers = S.GetBufferedFileIOSettings();
  // Must hold before the entries are fetched, as both index 0 and index 1 are read below.
  ASSERT_EQ(2, Buffers.GetCount());
  const TORVBufferedFileIOSetting& First = Buffers.GetFileSettings(0);
  // The communications password of a client engine comes from EncryptionPassword:
  // ServerEncryptionPassword is left at its default here, yet both rows expect the same text. The
  // server test shows the two kept apart. Some manager names differ from the component's, for
  // instance RowExtension, which receives the table extension.
  ExpectSettings({
      {"Signature", ShownText(S.GetSignature()), "sig"},
      {"EncryptionPassword", ShownText(S.GetEncryptionPassword()), "files"},
      {"CommsEncryptionPassword", ShownText(S.GetCommsEncryptionPassword()), "files"},
      {"BufferedFileIO", ShownText(S.GetBufferedFileIO()), "True"},
      {"buffer name", ShownText(First.GetFileName()), "*.ORV Tbl"},
      {"buffer block", ShownText(First.GetFileBufferBlockSize()), "128"},
      {"buffer size", ShownText(First.GetMaximumFileBufferSize()), "32"},
      {"buffer age", ShownText(First.GetFileBufferFlushAge()), "5"},
      {"buffer disk", ShownText(First.GetFileBufferFlushDisk()), "True"},
      {"second buffer disk", ShownText(Buffers.GetFileSettings(1).GetFileBufferFlushDisk()), "False"},
      {"FlushInterval", ShownText(S.GetBufferedFileIOFlushInterval()), "15"},
      {"CharacterSet", ShownText(S.GetCharacterSet()), "0"},
      {"ConfigMemory", ShownText(S.GetConfigMemory()), "True"},
      {"ConfigPath", ShownText(S.GetConfigPath()), ShownText(FolderName())},
      {"ConfigName", ShownText(S.GetConfigName()), "Cfg"},
      {"ConfigExtension", ShownText(S.GetConfigExtension()), ".C"},
      {"LockExtension", ShownText(S.GetLockExtension()), ".L"},
      {"LogExtension", ShownText(S.GetLogExtension()), ".G"},
      {"MaximumLogFileSize", ShownText(S.GetMaximumLogFileSize()), "300000"},
      {"LogCategories", ShownText(S.GetLogCategories()), "2"},
      {"CatalogName", ShownText(S.GetCatalogName()), "Cat"},
      {"CatalogExtension", ShownText(S.GetCatalogExtension()), ".K"},
      {"BackupExtension", ShownText(S.GetBackupExtension()), ".B"},
      {"UpdateExtension", ShownText(S.GetUpdateExtension()), ".U"},
      {"RowExtension", ShownText(S.GetRowExtension()), ".T"},
      {"IndexExtension", ShownText(S.GetIndexExtension()), ".I"},
      {"BlobExtension", ShownText(S.GetBlobExtension()), ".O"},
      {"PublishExtension", ShownText(S.GetPublishExtension()), ".P"},
      {"TempTablesPath", ShownText(S.GetTempTablesPath()), ShownText(FolderName())},
      {"ShowPasswords", ShownText(S.GetShowPasswords()), "False"},
      {"ShowCatalogInfo", ShownText(S.GetShowCatalogInfo()), "False"},
      {"CacheModuleLibraries", ShownText(S.GetCacheModuleLibraries()), "True"},
  });
  E.SetActive(false);
}

// Covers what only a server engine pushes. The timeout, interval and expiration of 90, 45 and 20
// are high enough to be stored as given, so the table can expect them unadjusted.
TEST_F(EngineTest, StartPushesTheServerSettingsIntoTheServerEngineManager) {
  TORVEngine& E = Engine();
  E.SetEngineType(etServer);
  E.SetConfigPath(FolderName());
  E.SetServerAddress(u"127.0.0.1");
  // By the usual socket rule port 0 lets the system pick a free port, so the test does not depend
  // on a fixed one being available. The table has no row for it.
  E.SetServerPort(0);
  E.SetServerName(u"TestSrvr");
  E.SetServerDescription(u"Test server");
  E.SetServerSessionTimeout(90);
  E.SetServerDeadSessionInterval(45);
  E.SetServerDeadSessionExpiration(20);
  E.SetServerMaxDeadSessions(3);
  E.SetServerAuthorizedAddresses(Lines({u"127.0.0.*", u"10.*"}));
  E.SetServerBlockedAddresses(Lines({u"10.0.0.1"}));
  E.SetServerRunJobs(false);
  E.SetServerJobCategory(u"Nightly");
  E.SetServerJobRetries(4);
  E.SetServerThreadCacheSize(2);
  E.SetEncryptionPassword(u"files");
  E.SetServerEncryptionPassword(u"wire");
  E.SetServerEncryptedOnly(true);
  E.SetActive(true);
  // Fetched after the start and used only until the engine is stopped at the end of the test.
  TORVServerEngineManager* Server = E.GetInstance().GetServerHandle();
  ASSERT_NE(nullptr, Server);
  TORVStringsList Authorized;
  Server->GetAuthorizedAddresses(Authorized);
  TORVStringsList Blocked;
  Server->GetBlockedAddresses(Blocked);
  // On a server the file password and the communications password come from two separate settings,
  // so the two rows expect different values.
  ExpectSettings({
      {"Name", ShownText(Server->GetName()), "TestSrvr"},
      {"Description", ShownText(Server->GetDescription()), "Test server"},
      {"Address", ShownText(Server->GetAddress()), "127.0.0.1"},
      {"Timeout", ShownText(Server->GetTimeout()), "90"},
      {"DeadSessionInterval", ShownText(Server->GetDeadSessionInterval()), "45"},
      {"DeadSessionExpiration", ShownText(Server->GetDeadSessionExpiration()), "20"},
      {"MaxDeadSessions", ShownText(Server->GetMaxDeadSessions()), "3"},
      {"AuthorizedAddresses", ShownText(Authorized), "127.0.0.*|10.*"},
      {"BlockedAddresses", ShownText(Blocked), "10.0.0.1"},
      {"RunJobs", ShownText(Server->GetRunJobs()), "False"},
      {"JobRunCategory", ShownText(Server->GetJobRunCategory()), "Nightly"},
      {"JobRunRetries", ShownText(Server->GetJobRunRetries()), "4"},
      {"ThreadCacheSize", ShownText(Server->GetThreadCacheSize()), "2"},
      {"EncryptionPassword", ShownText(Server->GetSettings().GetEncryptionPassword()), "files"},
      {"CommsEncryptionPassword", ShownText(Server->GetSettings().GetCommsEncryptionPassword()), "wire"},
      {"EncryptedOnly", ShownText(Server->GetEncryptedOnly()), "True"},
  });
  // The server is running but nobody has connected, so the count is zero and no error is raised.
  EXPECT_EQ(0, E.GetServerSessionCount());
  // Tracing switches in the running server at once.
  E.SetServerTrace(true);
  // This setting may change while the engine runs, and it reaches the running server without a
  // restart. On a client engine the same setter leaves the flag off.
  EXPECT_TRUE(Server->GetTracing());
  E.SetServerTrace(false);
  EXPECT_FALSE(Server->GetTracing());
  E.SetActive(false);
}

// The same three queries raise before the start and give zero after it. A started client has no
// server to ask, and that counts as an empty answer and not as an error, for the date and time
// too.
TEST_F(EngineTest, ServerQueriesOfAClientEngine) {
  TORVEngine& E = Engine();
  const std::string NotStarted = "Cannot perform this operation when the engine has not been started";
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.GetServerSessionCount(); }));
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.GetServerConnectedSessionCount(); }));
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.GetServerUTCDateTime(); }));
  E.SetActive(true);
  EXPECT_EQ(0, E.GetServerSessionCount());
  EXPECT_EQ(0, E.GetServerConnectedSessionCount());
  EXPECT_EQ(0, E.GetServerUTCDateTime());
}

// Sessions the registry makes have no login of their own: the login hook
// gives the administrator's, as a dialog would, and counts its questions.
class RegistrySessionTest : public EngineTest {
 protected:
  // The configuration path has to be set before a session opens, because opening one starts the
  // engine and the path cannot be changed after that.
  void SetUp() override {
    EngineTest::SetUp();
    Engine().SetConfigPath(FolderName());
    // Returning true means the filled-in name and password are to be used; returning false
    // declines the login. The hook captures the fixture, so it must not stay installed longer than
    // the fixture lives.
    SetRemoteLoginDialogProc([this](TORVString& UserName, TORVString& Password) {
      ++Asked;
      UserName = u"Administrator";
      Password = u"PlumeHaven";
      return true;
    });
  }
  // Removes the hook while the fixture still exists, so that no later login calls into a destroyed
  // object.
  void TearDown() override {
    SetRemoteLoginDialogProc(nullptr);
    EngineTest::TearDown();
  }

  // Questions the hook has answered. Compare it before and after a step instead of expecting an
  // exact number, as one login may ask more than once.
  int Asked = 0;
};

// Follows sessions through the registry: lookup, opening by name, listing and removal. FindSession
// gives null for an unknown name where GetSessionByName raises, and names match without regard to
// case.
TEST_F(RegistrySessionTest, TheDefaultSessionAndNamedLookups) {
  TORVEngine& E = Engine();
  // The empty name stands for the default session, which the engine creates by itself; nothing in
  // this test has made one.
  TORVSessionComponent* Default = E.FindSession(u"");
  ASSERT_NE(nullptr, Default);
  EXPECT_NE(nullptr, dynamic_cast<TORVSession*>(Default));
  EXPECT_EQ(Default, Session());
  EXPECT_EQ(Default, DefaultORVSession());
  EXPECT_EQ(u"Default", Default->GetSessionName());
  EXPECT_EQ(u"Auto-Created Default Session", Default->GetSessionDescription());
  EXPECT_TRUE(Default->GetDefault());
  EXPECT_EQ(Default, E.GetSessionByName(u"DEFAULT"));
  EXPECT_EQ("Session name 'nope' is not valid", DatabaseErrorOf([&] { E.GetSessionByName(u"nope"); }));
  EXPECT_EQ(nullptr, E.FindSession(u"nope"));

  // A new name makes a session and logs it in; the same name in another
  // case finds it connected and asks nothing more.
  auto* Opened = dynamic_cast<TORVSession*>(E.OpenSession(u"Work"));
  // The cast gives null both for no session and for one of another class, so this covers the two
  // before the pointer is used.
  ASSERT_NE(nullptr, Opened);
  EXPECT_FALSE(Opened->GetDefault());
  // With no owner, nobody else is bound to free the session, which is why the test frees it
  // further down.
  EXPECT_EQ(nullptr, Opened->GetOwner());
  EXPECT_TRUE(Opened->GetConnected());
  EXPECT_EQ(u"Administrator", Opened->GetCurrentUser());
  // Nothing here started the engine explicitly; opening the session did.
  EXPECT_TRUE(E.GetActive());
  const int AskedOnce = Asked;
  EXPECT_GE(AskedOnce, 1);
  EXPECT_EQ(Opened, E.OpenSession(u"work"));
  EXPECT_EQ(AskedOnce, Asked);
  EXPECT_EQ(2, E.GetSessionCount());
  TORVStringsList Names;
  // The leftover entry shows that GetSessionNames replaces the contents of the list and does not
  // append to them.
  Names.Add(u"stale");
  E.GetSessionNames(Names);
  EXPECT_EQ("Default|Work", ShownText(Names));

  // The empty name opens the Default session itself.
  EXPECT_EQ(Default, E.OpenSession(u""));
  // The static cast relies on the dynamic_cast check at the top of the test, which showed the
  // default session to be a TORVSession.
  EXPECT_TRUE(static_cast<TORVSession*>(Default)->GetConnected());

  // A session freed by its user leaves the registry.
  Opened->Free();
  EXPECT_EQ(1, E.GetSessionCount());
  EXPECT_EQ(nullptr, E.FindSession(u"Work"));
}

// A declined login leaves the new session registered but disconnected.
TEST_F(RegistrySessionTest, ADeclinedLoginLeavesTheOpenedSessionDisconnected) {
  // Replaces the hook set by the fixture; TearDown clears whichever one is installed.
  SetRemoteLoginDialogProc([](TORVString&, TORVString&) { return false; });
  TORVEngine& E = Engine();
  try {
    E.OpenSession(u"Work");
    ADD_FAILURE() << "logged in";
  } catch (const EORVError& Error) {
    EXPECT_EQ(501, Error.ErrorCode());
    // Searches for the phrase instead of comparing the whole message, so wording around it does
    // not matter.
    EXPECT_NE(std::string::npos, ShownText(Error.Message()).find("Login aborted")) << ShownText(Error.Message());
  }
  auto* Work = dynamic_cast<TORVSession*>(E.FindSession(u"Work"));
  ASSERT_NE(nullptr, Work);
  EXPECT_FALSE(Work->GetConnected());
}

// Connections are opened in the order A, Default, B, but the log must read B, A, Default. The stop
// therefore does not simply reverse the order of opening: it goes by age of the sessions, and the
// default session counts as the oldest although it is opened after A.
TEST_F(RegistrySessionTest, StoppingDisconnectsEverySessionNewestFirst) {
  TORVEngine& E = Engine();
  std::vector<std::string> Log;
  auto Watch = [&](TORVSessionComponent* Session) {
    auto* Real = dynamic_cast<TORVSession*>(Session);
    // Captures the log by reference, so the engine has to be stopped before the log goes out of
    // scope. The handler also checks that the session is already disconnected when the event
    // fires.
    Real->SetAfterDisconnect([&Log, Real](TORVBaseObject* Sender) {
      EXPECT_EQ(Real, Sender);
      EXPECT_FALSE(Real->GetConnected());
      Log.push_back(ShownText(Real->GetSessionName()));
    });
  };
  Watch(E.OpenSession(u"A"));
  // Made directly and not through OpenSession, yet it must be in the registry as well, or the
  // count of three and the order of disconnecting would not hold.
  auto* B = new TORVSession(nullptr);
  B->SetSessionName(u"B");
  Watch(B);
  Watch(E.OpenSession(u""));
  B->Open();
  ASSERT_EQ(3, E.GetSessionCount());
  E.SetActive(false);
  EXPECT_EQ((std::vector<std::string>{"B", "A", "Default"}), Log);
  for (int32_t I = 0; I < E.GetSessionCount(); ++I)
    EXPECT_FALSE(static_cast<TORVSession*>(E.GetSession(I))->GetConnected());
}

// A loader sets Active while reading the component; the start waits for
// Loaded.
TEST_F(EngineTest, ActiveSetWhileLoadingStartsAtLoaded) {
  // Taken first so that a second component holds the shared instance when Loading is freed;
  // otherwise that would be the last holder.
  TORVEngine& Global = Engine();
  auto* Loading = new TORVEngine(nullptr);
  Loading->BeginLoading();
  Loading->SetActive(true);
  // During loading the request is only remembered, so the engine does not start with its
  // properties half read.
  EXPECT_FALSE(Loading->GetActive());
  Loading->Loaded();
  EXPECT_TRUE(Loading->GetActive());
  Loading->Free();
  // Another component still holds the instance, which keeps running.
  EXPECT_TRUE(Global.GetActive());
  // Loading started the engine, but any holder can stop it, since the running state belongs to the
  // shared instance.
  Global.SetActive(false);
}

// Numbers 0, 1 and 2 are handed out and 1 is given back, so the next request gets 1 again. After
// that 0, 1 and 2 are all in use and the following one gets 3.
TEST_F(EngineTest, SessionNumbersReuseTheLowestFree) {
  TORVEngineInstance& Instance = Engine().GetInstance();
  EXPECT_EQ(0, Instance.GetSessionNumber());
  EXPECT_EQ(1, Instance.GetSessionNumber());
  EXPECT_EQ(2, Instance.GetSessionNumber());
  Instance.PutSessionNumber(1);
  // Neither -1 nor 40 was ever handed out. Giving them back must be ignored, without an error and
  // without disturbing the numbers that follow.
  Instance.PutSessionNumber(-1);
  Instance.PutSessionNumber(40);
  EXPECT_EQ(1, Instance.GetSessionNumber());
  EXPECT_EQ(3, Instance.GetSessionNumber());
}

// Allow starts as false, so true after the first call shows that the instance itself grants the
// login when no handler is set.
TEST_F(EngineTest, ALoginWithoutAHandlerIsAllowed) {
  TORVEngineInstance& Instance = Engine().GetInstance();
  bool Allow = false;
  Instance.DoServerSessionLoginEvent(u"u", u"p", u"127.0.0.1", u"proc", 1, TORVCurrency::FromScaled(23800), 2, Allow);
  EXPECT_TRUE(Allow);
  // Set on the component, yet consulted when the event is raised on the instance. Allow is still
  // true from the call before, so false after the next one can only come from this handler's
  // answer.
  Engine().SetOnServerSessionLogin([](TORVBaseObject*, const TORVString& UserName, const TORVString&,
                                      const TORVString&, const TORVString&, int32_t, TORVCurrency, int32_t,
                                      bool& AllowLogin) { AllowLogin = UserName != u"mallory"; });
  Instance.DoServerSessionLoginEvent(u"mallory", u"p", u"127.0.0.1", u"proc", 1, TORVCurrency(), 2, Allow);
  EXPECT_FALSE(Allow);
}

}  // namespace
}  // namespace orv
