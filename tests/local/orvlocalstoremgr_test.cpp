/*
 * Runs the local store manager and the session's store statements against real files in a
 * temporary folder. The fixture builds an engine that can inject write failures, logs a session in
 * and adds two stores, Files and Archive, to its configuration. The earlier tests open a store and
 * call its manager directly, while the later ones go through the session by store name and then
 * look at the managers, the folder, the status messages and the event log. Cancelling goes through
 * the fixture's CancelAtProgress flag and failures through the engine's fault queue. Both outlive
 * a single call, so a test resets them before its next operation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvdigest.h"
#include "core/orvhandle.h"
#include "core/orvstream.h"
#include "core/orvwords.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/local/orvstorefiletest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A store manager that records the byte counts its WriteFile was given.
class TRecordingStoreManager : public TORVLocalStoreManager {
 public:
  using TORVLocalStoreManager::TORVLocalStoreManager;
  // The requested count is noted before the write is forwarded, so a write that fails is on record
  // too. Copy tests read the sequence to see how a file was cut into pieces.
  int32_t WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) override {
    Writes.push_back(BytesToWrite);
    return TORVLocalStoreManager::WriteFile(SourceStream, BytesToWrite);
  }
  std::vector<int32_t> Writes;
};

// Overriding the factory makes the session's own managers recording ones, and the reference casts
// in OpenFiles and ManagerOf depend on that: with another manager type they would throw
// std::bad_cast.
class TRecordingSession : public TORVLocalSessionManager {
 public:
  using TORVLocalSessionManager::TORVLocalSessionManager;
  TORVStoreManager* CreateStoreManager(TORVStore* Store) override {
    return new TRecordingStoreManager(Store, this, GetEngineManager()->GetFileManagerForStore(Store));
  }
};

std::string Pattern(size_t Size) {
  std::string Result(Size, '\0');
  for (size_t I = 0; I < Size; ++I) Result[I] = static_cast<char>((I * 31 + 7) & 0xFF);
  return Result;
}

// Each test gets its own engine, session and folder. Messages and Progress gather what the
// session's handlers report and are not emptied between operations, so a test that compares the
// whole list clears it first or makes sure nothing was reported earlier.
class LocalStoreTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Engine = NewFaultEngine(FolderName());
    Session = CreateSessionManager<TRecordingSession>(Engine.get(), false, true);
    Session->Open(u"Tests", u"Stores", u"");
    Session->Login(AdminName, AdminPassword);
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Messages.push_back(StringToUtf8(Msg)); });
    // The cancel tests need the progress handler to be asked during copies of only a few pieces,
    // so no interval may hold the calls back.
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      // Continue is only ever turned off here. With the flag unset the handler leaves the
      // session's value alone and the operation goes on.
      if (CancelAtProgress) Continue = false;
    });
    AddStore(u"Files", u"files");
    AddStore(u"Archive", u"archive");
  }
  // The session works on the engine's raw pointer and its handlers point into this fixture, so it
  // is freed first, then the engine, and the folder's own teardown comes last.
  void TearDown() override {
    FreeSessionManager(Session);
    Engine.reset();
    TempFolderTest::TearDown();
  }

  // Puts a store straight into the configuration, without a statement. The unique_ptr owns the
  // store until Add has returned, so an exception before that frees it; after release the
  // configuration's list holds it. The default privileges let an ordinary user see the store but
  // not change its files, which the privilege tests build on.
  TORVStore* AddStore(const TORVString& Name, const TORVString& Path, int32_t Type = LocalStoreType) {
    TORVConfig& Config = *Session->GetConfig();
    auto Store = std::make_unique<TORVStore>(&Config, Config.GetAdminUser());
    Store->SetName(Name);
    Store->SetStoreType(Type);
    Store->SetPath(Path);
    Store->SetLockSlot(Config.GetNewStoreLockSlot());
    Config.GetStores().Add(Store.get());
    TORVStore* Added = Store.release();
    Added->GrantDefaultPrivileges();
    return Added;
  }

  // Takes the folder's name, "files" or "archive", not the store's name, "Files" or "Archive". The
  // two differ in case, and mixing them up points to another folder where the file system tells
  // case apart.
  fs::path StorePath(const std::string& Store) const { return Folder() / Store; }
  void PutFile(const std::string& Store, const std::string& Name, const std::string& Bytes) {
    // Tests place files before the store is first opened, when its folder does not exist yet. For
    // a folder that is already there the call does nothing.
    fs::create_directories(StorePath(Store));
    WriteBytes(StorePath(Store) / Name, Bytes);
  }
  std::string FileBytes(const std::string& Store, const std::string& Name) const {
    return ReadBytes(StorePath(Store) / Name);
  }
  bool Exists(const std::string& Store, const std::string& Name) const {
    // symlink_status looks at the link itself, so a symbolic link counts as existing even when its
    // target is gone. The drop test needs this to tell a kept link from a kept target.
    return fs::exists(fs::symlink_status(StorePath(Store) / Name));
  }

  // The store opened shared; the fixture's session closes it at the end.
  TRecordingStoreManager& OpenFiles(const TORVString& Name = u"Files") {
    // Each call is one more use of the same manager, so opening twice takes two plain closes. The
    // last argument asks for a store usable by local operations and refuses a remote one.
    return dynamic_cast<TRecordingStoreManager&>(*Session->OpenStore(Name, ltShared, true));
  }

  // The listing entry of Name after a refresh of "*.*".
  const TORVStoreFile* Listed(TORVStoreManager& Store, const TORVString& Name) {
    // Names are compared exactly, case included, and a missing name gives nullptr, which callers
    // assert on first. The entry belongs to the manager's list, so callers use it before they
    // refresh again.
    Store.RefreshFiles(u"*.*");
    TORVStoreFilesList& List = Store.GetFilesList();
    for (int32_t I = 0; I < List.GetNumStoreFiles(); ++I)
      if (List.GetStoreFiles(I)->GetName() == Name) return List.GetStoreFiles(I);
    return nullptr;
  }

  // The extensions and the signature come from the session's settings because the listing goes by
  // both: a correct header under another extension, or one with a foreign signature, is listed as
  // a plain file.
  std::string BackupExtension() const { return StringToUtf8(Session->GetSettings().GetBackupExtension()); }
  std::string UpdateExtension() const { return StringToUtf8(Session->GetSettings().GetUpdateExtension()); }
  const TORVDigest& Signature() const { return Session->GetSettings().GetSignatureDigest(); }

  std::unique_ptr<TFaultEngine> Engine;
  TRecordingSession* Session = nullptr;
  std::vector<std::string> Messages;
  std::vector<int32_t> Progress;
  bool CancelAtProgress = false;
};

// ---------------------------------------------------------------------------
// The listing

TEST_F(LocalStoreTest, BackupHeaderListsItsDatabaseCatalogVersionAndTables) {
  PutFile("files", "Nightly" + BackupExtension(), BuildHeader(Signature(), true, hfNone));
  TRecordingStoreManager& Store = OpenFiles();
  const TORVStoreFile* Entry = Listed(Store, Utf8ToString("Nightly" + BackupExtension()));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->GetFileType(), StoreFileTypeBackup);
  EXPECT_EQ(StringToUtf8(Entry->GetDescription()), "Nightly");
  EXPECT_EQ(StringToUtf8(Entry->GetDatabaseName()), "Sales");
  EXPECT_EQ(StringToUtf8(Entry->GetDatabasePath()), "/data/sales");
  EXPECT_EQ(StringToUtf8(Entry->GetCreatedBy()), "Administrator");
  EXPECT_EQ(Entry->GetCreatedOn(), BackupCreatedOn);
  EXPECT_EQ(Entry->GetCompressionLevel(), 6);
  EXPECT_TRUE(Entry->GetIncludesCatalog());
  EXPECT_EQ(Entry->GetCatalogVersion().Scaled(), CatalogVersionScaled);
  // The size is that of the file on disk, whatever the header says about its tables.
  EXPECT_EQ(Entry->GetSize(), static_cast<int64_t>(FileBytes("files", "Nightly" + BackupExtension()).size()));
  ASSERT_EQ(Entry->GetNumTables(), 2);
  // A table entry is one string: the name, a tab and the number from the header.
  EXPECT_EQ(StringToUtf8(Entry->GetTables(0)), "Orders\t4096");
  EXPECT_EQ(StringToUtf8(Entry->GetTables(1)), "Customers\t123456");
}

TEST_F(LocalStoreTest, UpdateHeaderListsItsTimeStampAsCreatedOn) {
  PutFile("files", "Changes" + UpdateExtension(), BuildHeader(Signature(), false, hfNone));
  const TORVStoreFile* Entry = Listed(OpenFiles(), Utf8ToString("Changes" + UpdateExtension()));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->GetFileType(), StoreFileTypeUpdate);
  // An update file has no separate creation time to check: its time stamp fills the same field
  // that a backup fills with its creation time.
  EXPECT_EQ(Entry->GetCreatedOn(), UpdateTimeStamp);
  EXPECT_EQ(StringToUtf8(Entry->GetDatabaseName()), "Sales");
  EXPECT_FALSE(Entry->GetIncludesCatalog());
  ASSERT_EQ(Entry->GetNumTables(), 2);
  EXPECT_EQ(StringToUtf8(Entry->GetTables(1)), "Customers\t123456");
}

// A header that cannot be used must not make the listing fail or hide the file. The entry is still
// there with its true size, but as type Other, with no description and no tables, so nothing
// half-read shows through.
TEST_F(LocalStoreTest, UnreadableOrForeignHeadersListAsPlainFiles) {
  struct TCase {
    std::string Name;
    std::string Extension;  // "" for the backup extension
    bool Backup;
    THeaderFault Fault;
  };
  const std::vector<TCase> Cases = {
      {"other extension", ".bin", true, hfNone},
      {"foreign signature", "", true, hfForeignSignature},
      {"4097 tables", "", true, hfTooManyTables},
      {"header beyond the file", "", true, hfHeaderBeyondFile},
      {"string count beyond the header", "", true, hfCountBeyondHeader},
      {"update with a string count beyond the header", UpdateExtension(), false, hfCountBeyondHeader},
      {"update header beyond the file", UpdateExtension(), false, hfHeaderBeyondFile},
      {"empty backup", "", true, hfNone},
  };
  TRecordingStoreManager& Store = OpenFiles();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string FileName = "case" + (Case.Extension.empty() ? BackupExtension() : Case.Extension);
    // The empty file is picked out by its case name, since BuildHeader is not asked for zero
    // bytes. It checks that a backup extension alone, with no header to read, is not enough for
    // type Backup.
    const std::string Bytes = Case.Name == "empty backup" ? std::string() : BuildHeader(Signature(), Case.Backup, Case.Fault);
    PutFile("files", FileName, Bytes);
    const TORVStoreFile* Entry = Listed(Store, Utf8ToString(FileName));
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->GetFileType(), StoreFileTypeOther);
    EXPECT_EQ(Entry->GetSize(), static_cast<int64_t>(Bytes.size()));
    EXPECT_TRUE(Entry->GetDescription().empty());
    EXPECT_EQ(Entry->GetNumTables(), 0);
    // The cases share the root "case" under different extensions, so the file is removed to leave
    // the next listing with only its own.
    fs::remove(StorePath("files") / FileName);
  }
}

TEST_F(LocalStoreTest, MasksIgnoreCaseAndEveryFileMaskTakesNamesWithoutADot) {
  PutFile("files", "README", "r");
  PutFile("files", "Data.CSV", "c");
  // The folder's name fits "*.*" as well, yet it is in none of the expected lists: only files are
  // listed.
  fs::create_directories(StorePath("files") / "sub.dir");
  TRecordingStoreManager& Store = OpenFiles();
  struct TCase {
    TORVString Mask;
    std::vector<std::string> Names;
  };
  for (const TCase& Case : std::vector<TCase>{{u"*.*", {"Data.CSV", "README"}}, {u"*.csv", {"Data.CSV"}},
                                              {u"read*", {"README"}}}) {
    Store.RefreshFiles(Case.Mask);
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Store.GetFilesList().GetNumStoreFiles(); ++I)
      Names.push_back(StringToUtf8(Store.GetFilesList().GetStoreFiles(I)->GetName()));
    // The vectors are compared in order, so this also fixes the order of the listing, with
    // Data.CSV before README.
    EXPECT_EQ(Names, Case.Names) << StringToUtf8(Case.Mask);
  }
}

// ---------------------------------------------------------------------------
// Names, reading and writing

TEST_F(LocalStoreTest, NamesOutsideTheFolderAreRefusedByEveryFileMember) {
  PutFile("files", "a", "inside");
  TRecordingStoreManager& Store = OpenFiles();
  TORVMemoryStream Buffer(CharacterSetUnicode);
  // A name must be one plain component. Even "a/b", which would stay below the store's folder, is
  // refused, as are the two dot names and an absolute path.
  for (const TORVString Name : {u"../x", u"a/b", u".", u"..", u"/etc/passwd"}) {
    const std::string Expected = "1306 Error with the store Files (Invalid file name " + StringToUtf8(Name) + ")";
    SCOPED_TRACE(StringToUtf8(Name));
    EXPECT_EQ(ErrorOf([&] { Store.BeginReadFile(Name); }), Expected);
    EXPECT_EQ(ErrorOf([&] { Store.BeginWriteFile(Name); }), Expected);
    // The other name in the two-name calls is the existing file a, so the refusal can only come
    // from Name, once as the target and once as the source.
    EXPECT_EQ(ErrorOf([&] { Store.CopyFile(u"a", Name); }), Expected);
    EXPECT_EQ(ErrorOf([&] { Store.CopyFile(Name, u"a"); }), Expected);
    EXPECT_EQ(ErrorOf([&] { Store.RenameFile(u"a", Name); }), Expected);
    EXPECT_EQ(ErrorOf([&] { Store.DeleteFile(Name); }), Expected);
    EXPECT_EQ(ErrorOf([&] { Store.RefreshFiles(Name); }), Expected);
  }
  // The refusals must come before any effect: the inside file keeps its contents, nothing appears
  // one level up, and the failed BeginWriteFile leaves no write under way.
  EXPECT_EQ(FileBytes("files", "a"), "inside");
  EXPECT_FALSE(fs::exists(Folder() / "x"));
  EXPECT_FALSE(Store.GetWriting());
}

TEST_F(LocalStoreTest, WrittenFileTakesItsNameOnlyWhenComplete) {
  PutFile("files", "report.txt", "earlier");
  TRecordingStoreManager& Store = OpenFiles();
  TORVMemoryStream Buffer(CharacterSetUnicode);
  Buffer.Write(reinterpret_cast<const uint8_t*>("fresh contents"), 14);

  struct TCase {
    std::string Name;
    bool Complete;
    std::string Expected;
  };
  // The order of the cases matters: the cancelled write must leave "earlier" in place, because the
  // second round expects to find it until EndWriteFile.
  for (const TCase& Case : std::vector<TCase>{{"cancelled", false, "earlier"}, {"ended", true, "fresh contents"}}) {
    SCOPED_TRACE(Case.Name);
    Store.BeginWriteFile(u"report.txt");
    // WriteFile takes bytes from the stream's current position. Filling the buffer, or the round
    // before, left it at the end, so without this there would be nothing to write.
    Buffer.SetPosition(0);
    EXPECT_EQ(Store.WriteFile(Buffer, 14), 14);
    // Until the write ends, the bytes are in report.txt.Tmp and a reader of report.txt still gets
    // the old contents.
    EXPECT_EQ(FileBytes("files", "report.txt"), "earlier");
    if (Case.Complete)
      Store.EndWriteFile();
    else
      Store.CancelWriteFile();
    EXPECT_EQ(FileBytes("files", "report.txt"), Case.Expected);
    EXPECT_FALSE(Exists("files", "report.txt.Tmp"));
  }

  TORVMemoryStream Read(CharacterSetUnicode);
  ASSERT_EQ(Store.BeginReadFile(u"report.txt"), 14);
  EXPECT_EQ(Store.ReadFile(Read, 5), 5);
  // A read past the end returns what is left: 14 bytes less the 5 already read gives 9, and the
  // next read gives 0. The pieces follow each other in Read, making up the 14 bytes compared
  // below.
  EXPECT_EQ(Store.ReadFile(Read, 100), 9);
  EXPECT_EQ(Store.ReadFile(Read, 100), 0);
  Store.EndReadFile();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read.GetMemory()), 14), "fresh contents");
}

TEST_F(LocalStoreTest, SecondWriteDropsTheUnfinishedFile) {
  TRecordingStoreManager& Store = OpenFiles();
  TORVMemoryStream Buffer(CharacterSetUnicode);
  Buffer.Write(reinterpret_cast<const uint8_t*>("half"), 4);
  Store.BeginWriteFile(u"first");
  Buffer.SetPosition(0);
  Store.WriteFile(Buffer, 4);
  ASSERT_TRUE(Exists("files", "first.Tmp"));
  // Beginning another write takes the place of a cancel for the first one: its partial file goes
  // and its name is never given out.
  Store.BeginWriteFile(u"second");
  EXPECT_FALSE(Exists("files", "first.Tmp"));
  EXPECT_FALSE(Exists("files", "first"));
  // Ending a write that got no bytes still creates the file, with a length of zero.
  Store.EndWriteFile();
  EXPECT_EQ(FileBytes("files", "second"), "");
}

TEST_F(LocalStoreTest, ClosingCancelsAWriteAndGivesTheLockBack) {
  TRecordingStoreManager& Store = OpenFiles();
  Session->OpenStore(u"Files", ltShared, true);
  EXPECT_EQ(Store.GetUseCount(), 2);
  Store.BeginWriteFile(u"open.txt");
  // The store was opened twice, so the first close only lowers the use count from 2 to 1 and the
  // write goes on. The second close is the real one and cancels it.
  Store.Close(false);
  EXPECT_TRUE(Store.GetOpened());
  EXPECT_TRUE(Store.GetWriting());
  Store.Close(false);
  EXPECT_FALSE(Store.GetOpened());
  EXPECT_FALSE(Exists("files", "open.txt.Tmp"));
  EXPECT_FALSE(Exists("files", "open.txt"));
  // Nothing of this session holds the store any more: an exclusive lock
  // is there to be had.
  Store.Drop(true);
}

TEST_F(LocalStoreTest, OpenMakesAMissingFolder) {
  ASSERT_FALSE(fs::exists(StorePath("files")));
  OpenFiles();
  EXPECT_TRUE(fs::is_directory(StorePath("files")));
}

TEST_F(LocalStoreTest, UniqueFileRootSkipsRootsWhoseFileExists) {
  TRecordingStoreManager& Store = OpenFiles();
  std::vector<TORVString> Seen;
  for (int32_t Round = 0; Round < 4; ++Round) {
    // The prefix holds spaces, which the returned root may not, since it has to be a valid
    // identifier.
    const TORVString Root = Store.GetUniqueFileRoot(u"Export file ", u".csv");
    for (const TORVString& Earlier : Seen) EXPECT_NE(Root, Earlier);
    EXPECT_TRUE(ValidIdentifier(Root)) << StringToUtf8(Root);
    EXPECT_FALSE(Exists("files", StringToUtf8(Root) + ".csv"));
    // Taking the root on disk is what forces the next round to find another one, as the prefix and
    // extension stay the same for the four rounds.
    PutFile("files", StringToUtf8(Root) + ".csv", "taken");
    Seen.push_back(Root);
  }
}

// ---------------------------------------------------------------------------
// Whole files within one store

TEST_F(LocalStoreTest, CopyWithinAStoreKeepsTheTargetUntilComplete) {
  // 150,000 bytes make three pieces of 65,536, 65,536 and 18,928, so a fault on the second write
  // strikes when one whole piece is already in the partial file.
  const std::string Source = Pattern(150'000);
  PutFile("files", "a", Source);
  PutFile("files", "b", "earlier b");
  TRecordingStoreManager& Store = OpenFiles();

  // Copying a file onto itself must not empty it.
  Store.CopyFile(u"a", u"a");
  EXPECT_EQ(FileBytes("files", "a"), Source);

  CancelAtProgress = true;
  // A cancelled copy returns normally and tells of the cancel only in its status message. The
  // failing write further down raises an error instead.
  Store.CopyFile(u"a", u"b");
  EXPECT_EQ(FileBytes("files", "b"), "earlier b");
  EXPECT_FALSE(Exists("files", "b.Tmp"));
  EXPECT_EQ(Messages.back(), "The copy of the file a in the store Files did not complete");

  CancelAtProgress = false;
  Engine->Faults().FailNext(fkWrite, 2, fmTorn);
  EXPECT_EQ(ErrorOf([&] { Store.CopyFile(u"a", u"b"); }), "1306 Error with the store Files (Error writing to the file b)");
  Engine->Faults().Clear();
  EXPECT_EQ(FileBytes("files", "b"), "earlier b");
  EXPECT_FALSE(Exists("files", "b.Tmp"));

  Store.CopyFile(u"a", u"b");
  EXPECT_EQ(FileBytes("files", "b"), Source);
}

// File names keep their case here, while listing masks ignore it. The test needs a file system on
// which Plan.txt and plan.txt are two files. Deleting a name that is not there is no error.
TEST_F(LocalStoreTest, RenameAndDeleteUseNamesAsGiven) {
  PutFile("files", "Plan.txt", "P");
  PutFile("files", "plan.txt", "p");
  TRecordingStoreManager& Store = OpenFiles();
  Store.RenameFile(u"Plan.txt", u"Final.txt");
  EXPECT_EQ(FileBytes("files", "Final.txt"), "P");
  EXPECT_EQ(FileBytes("files", "plan.txt"), "p");
  Store.DeleteFile(u"plan.txt");
  Store.DeleteFile(u"missing.txt");
  EXPECT_FALSE(Exists("files", "plan.txt"));
  EXPECT_TRUE(Exists("files", "Final.txt"));
}

// Seeded writes, copies, renames and deletes, some cancelled and some
// torn by a failing write, against a model of the folder: after each one
// the store holds exactly the files the model does, whole, and no partial
// file.
TEST_F(LocalStoreTest, FilesFollowAModelThroughCancelledAndTornOperations) {
  const uint32_t Seed = TestSeed(3);
  // The seed goes into the trace of a failure, so the same run of operations can be repeated.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // The generator's sequence is fixed by the standard but the results of the library's
  // distributions are not, so a plain remainder is used. Count must be above zero.
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  const std::vector<std::string> Names = {"a", "b", "c.txt", "C.TXT", "d.ORVBkp"};
  std::map<std::string, std::string> Model;
  TRecordingStoreManager& Store = OpenFiles();
  TORVMemoryStream Buffer(CharacterSetUnicode);

  for (int32_t Step = 0; Step < 120; ++Step) {
    const std::string Name = Names[static_cast<size_t>(Pick(5))];
    const std::string Other = Names[static_cast<size_t>(Pick(5))];
    // 0 complete, 1 cancelled, 2 torn by the second write from now.
    const int32_t Outcome = Pick(3);
    std::string Trace = "step " + std::to_string(Step) + ": ";
    // The fault is set before the operation is known. A rename, a delete or a short file may never
    // reach a second write, which is why the faults are cleared after each step: one left over
    // would strike a later step.
    if (Outcome == 2) Engine->Faults().FailNext(fkWrite, 2, fmTorn);
    CancelAtProgress = Outcome == 1;
    switch (Pick(4)) {
      case 0: {
        const std::string Bytes = Pattern(static_cast<size_t>(Pick(3) * 40'000 + Pick(100))).substr(Pick(7));
        Trace += "write " + Name;
        Store.BeginWriteFile(Utf8ToString(Name));
        bool Whole = true;
        // The contents go in pieces of up to 30,000 bytes, so 80,000 bytes become 30,000, 30,000
        // and 20,000. A torn write shows here as a count smaller than asked for, which ends the
        // loop.
        for (size_t Done = 0; Done < Bytes.size() && Whole; Done += 30'000) {
          const int32_t Count = static_cast<int32_t>(std::min<size_t>(30'000, Bytes.size() - Done));
          Buffer.SetSize(0);
          Buffer.Write(reinterpret_cast<const uint8_t*>(Bytes.data() + Done), Count);
          Buffer.SetPosition(0);
          Whole = Store.WriteFile(Buffer, Count) == Count;
        }
        // Only outcome 0 ends the write and changes the model. Contents too short to reach the
        // failing second write are whole under outcome 2 but are cancelled all the same.
        if (Whole && Outcome == 0) {
          Store.EndWriteFile();
          Model[Name] = Bytes;
        } else {
          Store.CancelWriteFile();
        }
        break;
      }
      case 1: {
        Trace += "copy " + Name + " to " + Other;
        // Leaving early for a file the model lacks also keeps the Model[Name] lookups below from
        // adding an empty entry, as operator[] would.
        if (Model.count(Name) == 0) break;
        const bool Failed = ErrorOf([&] { Store.CopyFile(Utf8ToString(Name), Utf8ToString(Other)); }) != "no error";
        // A cancel is heard only when the progress handler is asked, after
        // a piece; a torn write fails only a file of two pieces or more.
        const bool Cancelled = Outcome == 1 && !Model[Name].empty();
        // Copies go in pieces of 65,536 bytes, so a file of 80,000 needs two writes and meets the
        // fault, while one of 40,000 is done after the first and must succeed with the fault still
        // pending.
        EXPECT_EQ(Failed, Outcome == 2 && Model[Name].size() > 65'536) << Trace;
        if (!Failed && !Cancelled) Model[Other] = Model[Name];
        break;
      }
      case 2:
        Trace += "rename " + Name + " to " + Other;
        // A rename onto an existing name is not tried. That covers Name equal to Other too, where
        // the assignment and erase below would lose the model's entry.
        if (Model.count(Name) == 0 || Model.count(Other) != 0) break;
        Store.RenameFile(Utf8ToString(Name), Utf8ToString(Other));
        Model[Other] = Model[Name];
        Model.erase(Name);
        break;
      default:
        Trace += "delete " + Name;
        // Run even when the model lacks the name: both the store's delete and the map's erase then
        // change nothing.
        Store.DeleteFile(Utf8ToString(Name));
        Model.erase(Name);
        break;
    }
    Engine->Faults().Clear();
    CancelAtProgress = false;

    // The folder is read directly, not through the store, so a partial file left behind becomes an
    // extra key and fails the comparison.
    std::map<std::string, std::string> OnDisk;
    for (const auto& Entry : fs::directory_iterator(StorePath("files")))
      OnDisk[Entry.path().filename().string()] = ReadBytes(Entry.path());
    ASSERT_EQ(OnDisk, Model) << Trace;
    Store.RefreshFiles(u"*.*");
    ASSERT_EQ(Store.GetFilesList().GetNumStoreFiles(), static_cast<int32_t>(Model.size())) << Trace;
  }
}

// ---------------------------------------------------------------------------
// Dropping the store

TEST_F(LocalStoreTest, DropDeletesOnlyTheRegularFilesAtTheTop) {
  PutFile("files", "one", "1");
  PutFile("files", "two.txt", "2");
  PutFile("archive", "keep", "outside");
  fs::create_directories(StorePath("files") / "nested");
  WriteBytes(StorePath("files") / "nested" / "deep", "d");
  // Both links lead into the other store. Following either of them while deleting would destroy a
  // file that is not this store's.
  fs::create_symlink(StorePath("archive") / "keep", StorePath("files") / "link");
  fs::create_directory_symlink(StorePath("archive"), StorePath("files") / "dirlink");

  TRecordingStoreManager& Store = OpenFiles();
  Store.Close(true);
  // The argument is whether to keep the contents. With false the plain files go, but the links,
  // the nested folder and the file in it stay, and so the store's folder stays as well.
  Store.Drop(false);
  EXPECT_FALSE(Exists("files", "one"));
  EXPECT_FALSE(Exists("files", "two.txt"));
  EXPECT_TRUE(Exists("files", "link"));
  EXPECT_TRUE(Exists("files", "dirlink"));
  EXPECT_EQ(ReadBytes(StorePath("files") / "nested" / "deep"), "d");
  EXPECT_EQ(FileBytes("archive", "keep"), "outside");
}

TEST_F(LocalStoreTest, DropRemovesTheFolderOnlyWhenEmptyAndKeepContentsKeepsAll) {
  struct TCase {
    std::string Name;
    bool KeepContents;
    bool FolderLeft;
  };
  for (const TCase& Case : std::vector<TCase>{{"keep contents", true, true}, {"delete", false, false}}) {
    SCOPED_TRACE(Case.Name);
    PutFile("files", "x.bak", "x");
    // The second round opens the same store by name after the first one dropped its manager's
    // store, so that drop did not take the store out of the configuration.
    TRecordingStoreManager& Store = OpenFiles();
    Store.Close(true);
    Store.Drop(Case.KeepContents);
    EXPECT_EQ(fs::exists(StorePath("files")), Case.FolderLeft);
    EXPECT_EQ(Exists("files", "x.bak"), Case.KeepContents);
  }
}

// ---------------------------------------------------------------------------
// The session's file statements

class LocalStoreFilesTest : public LocalStoreTest {
 protected:
  // A store the user may not see is reported as one that does not exist.
  static std::string NotFound(const std::string& Store) {
    return "401 The store " + Store + " does not exist in the configuration ORVConfig";
  }
  TORVStore* StoreNamed(const TORVString& Name) {
    return static_cast<TORVStore*>(Session->GetConfig()->GetStores().FindByName(Name, nullptr, true));
  }
  // Gets the manager without opening the store, so a test can check that a statement closed what
  // it opened. The manager stays the same between statements, which lets Writes be cleared before
  // a copy and read after it.
  TRecordingStoreManager& ManagerOf(const TORVString& Name) {
    return dynamic_cast<TRecordingStoreManager&>(*Session->GetStoreManager(StoreNamed(Name)));
  }
};

TEST_F(LocalStoreFilesTest, CopyAcrossStoresGoesInPiecesAndReportsIt) {
  struct TCase {
    std::string Name;
    size_t Size;
    std::vector<int32_t> Writes;
  };
  // 150,000 less two full pieces of 65,536 leaves 18,928. A file of exactly one piece is not
  // followed by an empty write, and an empty file is created without any write.
  const std::vector<TCase> Cases = {{"150,000 bytes", 150'000, {65'536, 65'536, 18'928}},
                                    {"one full piece", 65'536, {65'536}},
                                    {"empty", 0, {}}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutFile("files", "f", Pattern(Case.Size));
    Messages.clear();
    ManagerOf(u"Archive").Writes.clear();
    Session->CopyStoreFile(u"Files", u"f", u"g", u"Archive");
    EXPECT_EQ(FileBytes("archive", "g"), Pattern(Case.Size));
    EXPECT_EQ(ManagerOf(u"Archive").Writes, Case.Writes);
    // The list is compared whole, so a copy reports its start and its success and nothing between,
    // however many pieces it took.
    EXPECT_EQ(Messages, (std::vector<std::string>{"Copying the file f in the store Files...",
                                                  "The file f in the store Files was copied successfully"}));
    EXPECT_FALSE(ManagerOf(u"Archive").GetOpened());
    EXPECT_FALSE(ManagerOf(u"Files").GetOpened());
    EXPECT_FALSE(Exists("archive", "g.Tmp"));
  }
}

TEST_F(LocalStoreFilesTest, CancelledOrTornCopyLeavesTheEarlierTarget) {
  PutFile("files", "f", Pattern(150'000));
  struct TCase {
    std::string Name;
    bool EarlierTarget;
    bool Cancel;
    std::string Error;
  };
  const std::vector<TCase> Cases = {
      {"cancelled, no target", false, true, "no error"},
      {"cancelled, earlier target", true, true, "no error"},
      {"torn, no target", false, false, "1306 Error with the store Archive (Error writing to the file g)"},
      {"torn, earlier target", true, false, "1306 Error with the store Archive (Error writing to the file g)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Clears away the target of an earlier case; removing a file that does not exist is not an
    // error for fs::remove.
    fs::remove(StorePath("archive") / "g");
    if (Case.EarlierTarget) PutFile("archive", "g", "earlier g");
    Messages.clear();
    CancelAtProgress = Case.Cancel;
    // The second piece's write puts down half of its bytes.
    if (!Case.Cancel) Engine->Faults().FailNext(fkWrite, 2, fmTorn);
    EXPECT_EQ(ErrorOf([&] { Session->CopyStoreFile(u"Files", u"f", u"g", u"Archive"); }), Case.Error);
    Engine->Faults().Clear();
    CancelAtProgress = false;
    EXPECT_EQ(Exists("archive", "g"), Case.EarlierTarget);
    if (Case.EarlierTarget) {
      EXPECT_EQ(FileBytes("archive", "g"), "earlier g");
    }
    EXPECT_FALSE(Exists("archive", "g.Tmp"));
    // Cancel and failure share this message, which names the source store. Only the failure also
    // raises an error, and that one names the target store, where the write went wrong.
    EXPECT_EQ(Messages.back(), "The copy of the file f in the store Files did not complete");
    EXPECT_FALSE(ManagerOf(u"Archive").GetOpened());
    EXPECT_FALSE(ManagerOf(u"Files").GetOpened());
  }
}

TEST_F(LocalStoreFilesTest, CopyWithinOneStoreNamedInOtherCaseUsesTheStoresOwnCopy) {
  PutFile("files", "a", Pattern(70'000));
  Session->CopyStoreFile(u"Files", u"a", u"b", u"FILES");
  EXPECT_EQ(FileBytes("files", "b"), Pattern(70'000));
  // The session's copy between two stores would have gone through the recorded WriteFile. An empty
  // record shows that "FILES" was recognised as the same store and the store copied the file
  // itself.
  EXPECT_TRUE(ManagerOf(u"Files").Writes.empty());
  EXPECT_FALSE(ManagerOf(u"Files").GetOpened());
  // A store's folder is made when it is opened, so its absence shows that Archive was never
  // touched.
  EXPECT_FALSE(fs::exists(StorePath("archive")));
}

// The user can see both stores, so the refusal is the privilege error and not the one for an
// unknown store. An empty target store name stands for the source store.
TEST_F(LocalStoreFilesTest, FileStatementsNeedTheirPrivilegeOnTheStore) {
  PutFile("files", "a", "A");
  AddUser(*Session, u"Clerk");
  Session->Logout();
  Session->Login(u"Clerk", u"secret");
  struct TCase {
    std::string Name;
    std::function<void()> Call;
    std::string Error;
  };
  const std::string Denied = "503 The current user does not have the proper privileges to perform this operation ";
  const std::vector<TCase> Cases = {
      {"copy across", [&] { Session->CopyStoreFile(u"Files", u"a", u"b", u"Archive"); }, Denied + "(COPY FILE a TO b)"},
      {"copy within", [&] { Session->CopyStoreFile(u"Files", u"a", u"b", u""); }, Denied + "(COPY FILE a TO b)"},
      {"rename", [&] { Session->RenameStoreFile(u"Files", u"a", u"b"); }, Denied + "(RENAME FILE a IN STORE Files TO b)"},
      {"delete", [&] { Session->DeleteStoreFile(u"Files", u"a"); }, Denied + "(DELETE FILE a)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ErrorOf(Case.Call), Case.Error);
    // The privilege is checked before anything happens: no file is changed or created, and the
    // store is not left open.
    EXPECT_EQ(FileBytes("files", "a"), "A");
    EXPECT_FALSE(Exists("files", "b"));
    EXPECT_FALSE(Exists("archive", "b"));
    EXPECT_FALSE(ManagerOf(u"Files").GetOpened());
  }
}

TEST_F(LocalStoreFilesTest, RenameAndDeleteReportTheirStatus) {
  PutFile("files", "a", "A");
  Session->RenameStoreFile(u"Files", u"a", u"b");
  Session->DeleteStoreFile(u"Files", u"b");
  EXPECT_FALSE(Exists("files", "a"));
  EXPECT_FALSE(Exists("files", "b"));
  EXPECT_EQ(Messages, (std::vector<std::string>{"Renaming the file a in the store Files...",
                                                "The file a in the store Files was renamed successfully",
                                                "Deleting the file b in the store Files...",
                                                "The file b in the store Files was deleted successfully"}));
}

TEST_F(LocalStoreFilesTest, StoreSettingsNameOnlyStoresTheUserMaySee) {
  // Taking the public role's privileges hides Archive from the user added next, while the default
  // ones keep Files visible.
  StoreNamed(u"Archive")->RevokeAllPrivileges(Session->GetConfig()->GetPublicRole());
  AddUser(*Session, u"Clerk");
  Session->Logout();
  Session->Login(u"Clerk", u"secret");
  using TSetter = std::function<void(const TORVString&)>;
  using TGetter = std::function<TORVString()>;
  struct TCase {
    std::string Name;
    TSetter Set;
    TGetter Get;
    std::string Done;
  };
  TORVLocalSessionManager& S = *Session;
  const std::vector<TCase> Cases = {
      {"backups", [&](const TORVString& N) { S.SetBackupsStore(N); }, [&] { return S.GetBackupsStore(); },
       "The backups store setting was set successfully"},
      {"updates", [&](const TORVString& N) { S.SetUpdatesStore(N); }, [&] { return S.GetUpdatesStore(); },
       "The updates store setting was set successfully"},
      {"files", [&](const TORVString& N) { S.SetFilesStore(N); }, [&] { return S.GetFilesStore(); },
       "The files store setting was set successfully"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The name is accepted in another case and kept as it was given, not in the store's own
    // spelling.
    Case.Set(u"files");
    EXPECT_EQ(StringToUtf8(Case.Get()), "files");
    EXPECT_EQ(Messages.back(), Case.Done);
    // A hidden store and one that does not exist give the same error, so the answer does not
    // reveal that Archive is there. The failed call leaves the earlier setting in place, and an
    // empty name clears it.
    for (const TORVString Hidden : {u"Archive", u"Nowhere"})
      EXPECT_EQ(ErrorOf([&] { Case.Set(Hidden); }), NotFound(StringToUtf8(Hidden)));
    EXPECT_EQ(StringToUtf8(Case.Get()), "files");
    Case.Set(u"");
    EXPECT_TRUE(Case.Get().empty());
  }
}

TEST_F(LocalStoreFilesTest, OpenStoreFailuresAreLoggedAsOpenStore) {
  AddStore(u"Remote", u"", RemoteStoreType);
  StoreNamed(u"Archive")->RevokeAllPrivileges(Session->GetConfig()->GetPublicRole());
  AddUser(*Session, u"Clerk");
  struct TCase {
    std::string Name;
    TORVString Store;
    bool LocalOnly;
    std::string Error;
  };
  // A regular file takes the place of the parent folder, so the folder blocker/store cannot be
  // made when the store is opened.
  WriteBytes(Folder() / "blocker", "a file where a folder would go");
  AddStore(u"Blocked", u"blocker/store");
  const std::string BlockedPath = StringToUtf8(FolderName()) + "blocker/store";
  const std::vector<TCase> Cases = {
      {"folder that cannot be made", u"Blocked", true,
       "401 The path specified for the store Blocked does not exist (" + BlockedPath + ")"},
      {"remote store for a local operation", u"Remote", true,
       "1306 Error with the store Remote (A remote store cannot be the target of a local operation)"},
      {"unknown store", u"Nowhere", false, NotFound("Nowhere")},
      {"store the user may not see", u"Archive", false, NotFound("Archive")},
  };
  Session->Logout();
  Session->Login(u"Clerk", u"secret");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ErrorOf([&] { Session->OpenStore(Case.Store, ltShared, Case.LocalOnly); }), Case.Error);
    const std::vector<TStoredEvent> Events = StoredEvents(*Session);
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back().FunctionCode, 38);
    EXPECT_EQ(Events.back().Category, 2);
    // The number before the first blank of the expected text is the error code, such as 1306, so
    // the logged event must carry the same code that reached the caller.
    EXPECT_EQ(std::to_string(Events.back().ErrorCode), Case.Error.substr(0, Case.Error.find(' ')));
  }
  // The failed open gave its lock back.
  Session->Logout();
  Session->Login(AdminName, AdminPassword);
  ManagerOf(u"Blocked").Drop(true);
}

TEST_F(LocalStoreFilesTest, RenameLeavesTheFolderAndFiles) {
  PutFile("archive", "kept", "K");
  // Only the store's name in the configuration changes. Its path still leads to the folder
  // "archive", so the file is found again under the new store name.
  ManagerOf(u"Archive").Rename(u"Vault");
  EXPECT_EQ(StringToUtf8(StoreNamed(u"Vault")->GetName()), "Vault");
  EXPECT_EQ(FileBytes("archive", "kept"), "K");
  TORVStoreManager* Vault = Session->OpenStore(u"Vault", ltShared, true);
  EXPECT_NE(Listed(*Vault, u"kept"), nullptr);
}

TEST_F(LocalStoreFilesTest, SessionKeepsTheTemporaryStoreOpenWhileOpen) {
  TORVStoreManager* Temporary = Session->GetTemporaryStoreManager();
  ASSERT_NE(Temporary, nullptr);
  EXPECT_TRUE(Temporary->GetOpened());
  EXPECT_EQ(StringToUtf8(Session->GetConfig()->GetTemporaryStore()->GetPath()),
            StringToUtf8(Session->GetSettings().GetTempTablesPath()));
  TORVStoreManager* Files = Session->OpenStore(u"Files", ltShared, true);
  TORVStoreManager* Again = Session->OpenStore(u"files", ltShared, true);
  // The store is looked up without regard to case, so both calls give one manager, now in use
  // twice.
  EXPECT_EQ(Again, Files);
  Session->CloseStore(Again);
  // CloseStore takes the pointer by reference and sets it to null. The manager itself stays open
  // for the use Files still stands for.
  EXPECT_EQ(Again, nullptr);
  EXPECT_TRUE(Files->GetOpened());
  // Closing through the pointer that is already null does nothing.
  Session->CloseStore(Again);
  Session->Close();
  EXPECT_EQ(Session->GetTemporaryStoreManager(), nullptr);
  int32_t Handle = 0;
  TORVHandleObject* Left = nullptr;
  // Closing the session freed its store managers, the one still open included, so Files must not
  // be used from here on.
  EXPECT_FALSE(Session->GetStoreManagers().NextObject(Handle, Left));
}

TEST_F(LocalStoreFilesTest, RemovedStoreFreesItsManager) {
  TORVStore* Archive = StoreNamed(u"Archive");
  TORVStoreManager* Manager = Session->OpenStore(u"Archive", ltShared, true);
  // The handle is read beforehand because Manager no longer points to a live object once the
  // removal has been reported.
  const int32_t Handle = Manager->GetHandle();
  ASSERT_EQ(Archive->GetManagerHandle(), Handle);
  // As a reload of the configuration reports a store another session
  // dropped.
  Session->ObjectRemoved(Archive);
  EXPECT_EQ(Session->GetStoreManagers().FindObject(Handle), nullptr);
  // The store object itself is still there, and its handle goes back to 0, so it no longer leads
  // to the freed manager.
  EXPECT_EQ(Archive->GetManagerHandle(), 0);
  EXPECT_NE(Session->GetStoreManager(StoreNamed(u"Files")), nullptr);
}

}  // namespace
}  // namespace orv::test
