/*
 * Drives the instance lock, the registry store and the current-folder calls against real files in
 * a temporary folder. A lock is held by an object for a name within a folder, so tests give two
 * objects the same name and free one to pass it on. The store is an ini file whose path may come
 * from the environment. Tests that change an environment variable or the current folder put the
 * old state back at their end, since both belong to the whole process.
 */
#include "platform/orvplatformservice.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "platform/orvplatformos.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

class PlatformServiceTest : public test::TempFolderTest {};

TEST_F(PlatformServiceTest, AnInstanceLockRefusesASecondHolderOfItsNameUntilFreed) {
  auto First = std::make_unique<TORVInstanceLock>();
  ASSERT_TRUE(First->Acquire(FolderName(), u"_opt_bin_orvserverSALES"));
  EXPECT_EQ(FolderName() + u"_opt_bin_orvserverSALES", First->GetFileName());
  TORVInstanceLock Second;
  EXPECT_FALSE(Second.Acquire(FolderName(), u"_opt_bin_orvserverSALES"));
  // A name that is only the beginning of a held one is a different lock.
  TORVInstanceLock Other;
  EXPECT_TRUE(Other.Acquire(FolderName(), u"_opt_bin_orvserver"));
  First.reset();
  EXPECT_TRUE(Second.Acquire(FolderName(), u"_opt_bin_orvserverSALES"));
}

// Each of the 300 letters takes two bytes in UTF-8, so the full name is 605 bytes against a limit
// of 255, which counts bytes and not characters.
TEST_F(PlatformServiceTest, AnInstanceLockNameLongerThanAFileNameKeepsItsEnd) {
  const TORVString Name = TORVString(300, u'\u00e9') + u"SALES";
  TORVInstanceLock Lock;
  ASSERT_TRUE(Lock.Acquire(FolderName(), Name));
  const std::string File = std::filesystem::path(StringToUtf8(Lock.GetFileName())).filename().string();
  EXPECT_LE(File.size(), 255u);
  EXPECT_EQ("SALES", File.substr(File.size() - 5));
  // The shortened name must still be text that survives conversion to UTF-8 and back unchanged.
  EXPECT_EQ(Lock.GetFileName(), Utf8ToString(StringToUtf8(Lock.GetFileName())));
  TORVInstanceLock Second;
  EXPECT_FALSE(Second.Acquire(FolderName(), Name));
}

TEST_F(PlatformServiceTest, AnInstanceLockInAMissingFolderRaises) {
  TORVInstanceLock Lock;
  EXPECT_THROW(Lock.Acquire(FolderName() + u"missing", u"name"), EORVPlatformError);
}

TEST_F(PlatformServiceTest, TheLockFolderIsTheRuntimeFolderElseTmp) {
  const char* Saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because a later setenv or unsetenv may invalidate the pointer from getenv.
  const std::string Kept = Saved != nullptr ? Saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(u"/run/user/1000/", TORVInstanceLock::DefaultFolder());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(u"/tmp/", TORVInstanceLock::DefaultFolder());
  // With nothing saved, the variable is already unset at this point.
  if (Saved != nullptr) ::setenv("XDG_RUNTIME_DIR", Kept.c_str(), 1);
}

TEST_F(PlatformServiceTest, TheRegistryStoreReadsMissingFilesKeysAndValuesAsEmpty) {
  TORVRegistryStore Store(PathName("registry.ini"));
  EXPECT_EQ(u"", Store.ReadString(u"SOFTWARE\\Orvenmark\\ORVSERVER", u"Password"));
  Store.WriteString(u"SOFTWARE\\Orvenmark\\ORVSERVER", u"Password", u"sealed");
  // Keys and value names match whatever their letter case.
  EXPECT_EQ(u"sealed", Store.ReadString(u"software\\orvenmark\\orvserver", u"PASSWORD"));
  EXPECT_EQ(u"", Store.ReadString(u"SOFTWARE\\Orvenmark\\ORVSERVER", u"Other"));
  EXPECT_EQ(u"", Store.ReadString(u"SOFTWARE\\Orvenmark\\SALES", u"Password"));
  Store.DeleteValue(u"SOFTWARE\\Orvenmark\\ORVSERVER", u"Password");
  EXPECT_EQ(u"", Store.ReadString(u"SOFTWARE\\Orvenmark\\ORVSERVER", u"Password"));
}

TEST_F(PlatformServiceTest, TheRegistryStorePathIsFixedUnlessTheEnvironmentNamesAnother) {
  const char* Saved = std::getenv("ORV_REGISTRY_FILE");
  const std::string Kept = Saved != nullptr ? Saved : "";
  ::unsetenv("ORV_REGISTRY_FILE");
  EXPECT_EQ(u"/etc/orvenmark/registry.ini", TORVRegistryStore::DefaultFileName());
  ::setenv("ORV_REGISTRY_FILE", StringToUtf8(PathName("store.ini")).c_str(), 1);
  EXPECT_EQ(PathName("store.ini"), TORVRegistryStore().GetFileName());
  if (Saved != nullptr)
    ::setenv("ORV_REGISTRY_FILE", Kept.c_str(), 1);
  else
    ::unsetenv("ORV_REGISTRY_FILE");
}

TEST_F(PlatformServiceTest, TheCurrentFolderChangesOrRaises) {
  const TORVString Saved = PlatformGetCurrentDirectory();
  PlatformSetCurrentDirectory(PathName(""));
  EXPECT_EQ(std::filesystem::canonical(Folder()), std::filesystem::path(StringToUtf8(PlatformGetCurrentDirectory())));
  EXPECT_THROW(PlatformSetCurrentDirectory(PathName("missing")), EORVPlatformError);
  PlatformSetCurrentDirectory(Saved);
}

}  // namespace
}  // namespace orv
