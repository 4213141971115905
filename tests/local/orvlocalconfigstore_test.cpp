/*
 * Runs the statements that create, alter, rename and drop stores through a session and checks the
 * status messages collected in Sent, the stores saved on disk and what a second session sees or
 * may lock. Failed create, alter and rename statements are compared against a copy of the
 * configuration file read beforehand, which must still match byte for byte. Sent is cleared
 * between the setup and a statement whose messages are compared in full, since it keeps growing
 * otherwise. Creating and renaming leave the folders on disk alone, while a drop removes the
 * folder unless told to keep it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvstore.h"
#include "core/orvlocktype.h"
#include "core/orvstoremgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvlockmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using test::AlterStore;
using test::CreateStore;
using test::ErrorOf;
using test::ReadBytes;

namespace fs = std::filesystem;

using ConfigDDLStores = test::ConfigDDLTest;

// The second argument false makes a missing name come back as null instead of an error, which the
// check after a drop relies on. The store found is the one held by the given session's
// configuration.
TORVStore* FindStore(TORVLocalSessionManager& Session, const TORVString& Name) {
  return static_cast<TORVStore*>(Session.GetConfig()->GetStores().FindByName(Name, false));
}

// Files in the store's folder that no statement on the store object may
// touch.
void PutFiles(const fs::path& Folder) {
  fs::create_directories(Folder);
  test::WriteBytes(Folder / "backup.ORVBkp", "backup bytes");
  test::WriteBytes(Folder / "notes.txt", "notes");
}

TEST_F(ConfigDDLStores, CreateWritesAStoreWithItsOwnLockSlotAndNoOwner) {
  TORVLocalSessionManager* Session = Watched();
  CreateStore(*Session, u"Backups", u"backups");
  CreateStore(*Session, u"Exports", u"exports");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Creating the store Backups...", "The store Backups was created successfully",
                                            "Creating the store Exports...",
                                            "The store Exports was created successfully"}));
  EXPECT_EQ(StoresOnDisk(), (std::set<std::string>{"Backups", "Exports"}));
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVStore* Backups = FindStore(*Reader, u"Backups");
  TORVStore* Exports = FindStore(*Reader, u"Exports");
  ASSERT_NE(Backups, nullptr);
  ASSERT_NE(Exports, nullptr);
  EXPECT_EQ(Backups->GetPath(), u"backups");
  EXPECT_EQ(Backups->GetStoreType(), LocalStoreType);
  EXPECT_GT(Backups->GetLockSlot(), 0);
  // Locks are taken by slot, so two stores sharing one would block each other's statements.
  EXPECT_NE(Backups->GetLockSlot(), Exports->GetLockSlot());
  EXPECT_EQ(Backups->GetOwner(), Reader->GetConfig()->GetSystemUser());
  // Made without a folder: nothing is created on disk.
  EXPECT_FALSE(fs::exists(Folder() / "backups"));

  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  // Only the letter case differs from the existing name, and the path is a new one, so the name
  // alone causes the clash. The error gives the spelling of the existing store, the status message
  // the spelling that was asked for.
  EXPECT_EQ(ErrorOf([&] { CreateStore(*Session, u"BACKUPS", u"other"); }), "400 The store Backups already exists in the configuration ORVConfig");
  EXPECT_EQ(Sent.back(), "The creation of the store BACKUPS did not complete");
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
}

TEST_F(ConfigDDLStores, AlterHoldsTheStoresExclusiveLockFromBeginToEndOrCancel) {
  TORVLocalSessionManager* Session = Watched();
  CreateStore(*Session, u"s", u"s");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVStore* Seen = FindStore(*Other, u"s");
  // Tries a shared lock from the other session and gives it back at once if it was granted,
  // because a lock left behind would make the next BeginAlterStore fail.
  auto OtherCanUse = [&] {
    const std::string Error = ErrorOf([&] { Other->GetLockManager()->LockObject(Seen, ltShared, 0); });
    if (Error == "no error") Other->GetLockManager()->UnlockObject(Seen, ltShared);
    return Error;
  };
  // The completed pass has to come first: it saves the path "changed", and the cancelled pass then
  // sets "discarded" and must fall back to "changed". That is why both passes expect the same
  // path.
  for (const bool Completes : {true, false}) {
    SCOPED_TRACE(Completes ? "end" : "cancel");
    TORVStore* Existing = Session->BeginAlterStore(u"s");
    EXPECT_EQ(OtherCanUse(), "300 Cannot lock the store s in the configuration ORVConfig for shared access");
    Existing->SetPath(Completes ? u"changed" : u"discarded");
    if (Completes)
      Session->EndAlterStore(Existing);
    else
      Session->CancelAlterStore(Existing);
    EXPECT_EQ(OtherCanUse(), "no error");
    EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
    // The store is looked up again, so the check does not depend on Existing still being valid
    // after the end or cancel.
    EXPECT_EQ(FindStore(*Session, u"s")->GetPath(), u"changed");
  }
  EXPECT_EQ(Sent.back(), "The alteration of the store s did not complete");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  EXPECT_EQ(FindStore(*Reader, u"s")->GetPath(), u"changed");
}

TEST_F(ConfigDDLStores, AlterOfAStoreInUseFailsAtBeginAndCancelsItsUpdate) {
  TORVLocalSessionManager* Session = Watched();
  CreateStore(*Session, u"s", u"s");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVStore* Seen = FindStore(*Other, u"s");
  Other->GetLockManager()->LockObject(Seen, ltShared, 0);
  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Session->BeginAlterStore(u"s"); }), "300 Cannot lock the store s in the configuration ORVConfig for exclusive access");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Altering the store s...", "The alteration of the store s did not complete"}));
  // BeginAlterStore raised, so the caller has no store to hand to CancelAlterStore; the session
  // must have closed the update by itself.
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  Other->GetLockManager()->UnlockObject(Seen, ltShared);
  // The same alteration goes through once the shared lock is gone, which it could not do if the
  // failed attempt had left an update or a lock behind.
  AlterStore(*Session, u"s", [](TORVStore& Store) { Store.SetPath(u"t"); });
}

TEST_F(ConfigDDLStores, RenameLeavesTheFolderAndItsFiles) {
  TORVLocalSessionManager* Session = Watched();
  CreateStore(*Session, u"s", u"s");
  CreateStore(*Session, u"t", u"t");
  PutFiles(Folder() / "s");
  const std::set<std::string> Files = test::FilesIn(Folder() / "s");
  const std::string Before = ReadBytes(ConfigFile());
  // Names are compared without regard to letter case, so T clashes with the store t.
  EXPECT_EQ(ErrorOf([&] { Session->RenameStore(u"s", u"T"); }), "400 The store t already exists in the configuration ORVConfig");
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  Sent.clear();
  Session->RenameStore(u"s", u"Renamed");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Renaming the store s...", "The store Renamed was renamed successfully"}));
  EXPECT_EQ(StoresOnDisk(), (std::set<std::string>{"Renamed", "t"}));
  TORVStore* Renamed = FindStore(*Session, u"Renamed");
  EXPECT_EQ(Renamed->GetInternalName(), u"Renamed");
  // The path still names the old folder, which is why the files below are looked for under "s" and
  // not under the new name.
  EXPECT_EQ(Renamed->GetPath(), u"s");
  EXPECT_EQ(test::FilesIn(Folder() / "s"), Files);
  EXPECT_FALSE(fs::exists(Folder() / "Renamed"));
  EXPECT_EQ(ReadBytes(Folder() / "s" / "notes.txt"), "notes");
}

TEST_F(ConfigDDLStores, DropDeletesTheFilesUnlessKeptAndLeavesTheConfigurationWithout) {
  for (const bool KeepContents : {true, false}) {
    SCOPED_TRACE(KeepContents ? "kept" : "deleted");
    TORVLocalSessionManager* Session = Watched();
    CreateStore(*Session, u"s", u"s");
    PutFiles(Folder() / "s");
    const std::set<std::string> Files = test::FilesIn(Folder() / "s");
    // The drop frees the manager the session made for the store.
    TORVStoreManager* Opened = Session->OpenStore(u"s", ltShared, true);
    Session->CloseStore(Opened);
    Sent.clear();
    Session->DropStore(u"s", KeepContents);
    EXPECT_EQ(Sent, (std::vector<std::string>{"Dropping the store s...", "The store s was dropped successfully"}));
    EXPECT_EQ(StoresOnDisk(), std::set<std::string>());
    EXPECT_EQ(FindStore(*Session, u"s"), nullptr);
    // In the deleted pass the folder itself is gone, and FilesIn is expected to give an empty set
    // for it.
    EXPECT_EQ(test::FilesIn(Folder() / "s"), KeepContents ? Files : std::set<std::string>());
    EXPECT_EQ(fs::exists(Folder() / "s"), KeepContents);
    EXPECT_EQ(ErrorOf([&] { Session->DropStore(u"s", true); }),
              "401 The store s does not exist in the configuration ORVConfig");
    EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
    FreeSession(Session);
    // Clears what the kept pass left, so that the second pass starts with only its own files.
    // After the deleted pass there is nothing to remove, which remove_all does not treat as an
    // error.
    fs::remove_all(Folder() / "s");
  }
}

}  // namespace
}  // namespace orv
