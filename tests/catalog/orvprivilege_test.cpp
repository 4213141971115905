/*
 * Checks who may do what to a database object, and how its privilege list behaves when grants,
 * revokes, renames, drops and reloads touch it. A test builds a small configuration of users,
 * roles and databases, changes it through calls such as GrantPrivilege or GrantRole, then reads
 * the list or asks CheckPrivilege. That answer combines the user's own grants with those of Public
 * and of roles the user holds, so several tests alter one of these sources and ask again. One test
 * compares the list with a plain vector over many random steps.
 */
#include "catalog/orvprivilege.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvuser.h"
#include "core/orvstream.h"
#include "tests/catalog/orvconfigroot.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;

// Gtest builds a new fixture for each test, so grants and names changed in one do not reach the
// next. Config is the owning pointer; Bob and Sales are plain pointers that the fixture does not
// delete.
class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = test::NewRoot();
    Bob = test::NewUser(*Config, u"Bob");
    Sales = test::NewDatabase(*Config, u"Sales", Config->GetAdminUser());
  }

  std::unique_ptr<TORVConfig> Config;
  TORVUser* Bob = nullptr;
  TORVDatabaseContainer* Sales = nullptr;
};

TEST(PrivilegeNumbers, NamesAndNumbersMapBothWays) {
  EXPECT_EQ(GetPrivilegeNumber(u"maintain"), PrivilegeMaintain);
  EXPECT_EQ(GetPrivilegeNumber(u"ALL"), PrivilegeAll);
  EXPECT_EQ(GetPrivilegeNumber(u"Grant"), -1);
  EXPECT_EQ(GetPrivilegeName(PrivilegeExecute), u"Execute");
  EXPECT_EQ(GetPrivilegeName(PrivilegeAll), u"All");
  EXPECT_EQ(GetPrivilegeName(12), u"");
  EXPECT_EQ(GetPrivilegeName(-1), u"");
  int32_t Set = 0;
  SetPrivilege(Set, PrivilegeRestore);
  // A set has 32 bits and the bit number wraps: 33 mod 32 is 1, so this sets bit 1, which the
  // check of PrivilegeSet(Set, 1) relies on.
  SetPrivilege(Set, 33);
  EXPECT_TRUE(PrivilegeSet(Set, PrivilegeRestore));
  EXPECT_TRUE(PrivilegeSet(Set, 1));
  EXPECT_FALSE(PrivilegeSet(Set, PrivilegeSelect));
}

TEST_F(PrivilegesTest, DefaultPrivilegesFollowTheOwnerAndTheObjectsKind) {
  // Owned by the Administrator: System, Administrators and the owner hold
  // the seven database privileges, Public holds Select.
  EXPECT_EQ(test::GrantsTo(*Sales, u"System"), 7);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Administrators"), 7);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Administrator"), 7);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Public"), 1);
  // Insert is not one of the seven, so even the owner lacks it.
  EXPECT_FALSE(Sales->CheckPrivilege(Config->GetAdminUser(), PrivilegeInsert));
  EXPECT_TRUE(Sales->CheckPrivilege(Config->GetAdminUser(), PrivilegeRestore));
  // Bob holds Select through Public only.
  EXPECT_TRUE(Sales->CheckPrivilege(Bob, PrivilegeSelect));
  EXPECT_FALSE(Sales->CheckPrivilege(Bob, PrivilegeDrop));
  // All is a name only: no set ever holds it.
  EXPECT_FALSE(Sales->CheckPrivilege(Config->GetSystemUser(), PrivilegeAll));
  EXPECT_TRUE(Sales->CheckPrivilege(Config->GetSystemUser(), PrivilegeSelect));
  EXPECT_EQ(Sales->GetOwner(), Config->GetAdminUser());
}

TEST_F(PrivilegesTest, SelectOnlyThroughPublicShowsTheObjectAndRevokingItHides) {
  EXPECT_TRUE(Sales->ObjectVisible(Bob));
  EXPECT_EQ(Config->GetDatabases().FindByName(u"sales", Bob, true), Sales);
  // Select through Public was Bob's one privilege here, so taking it away leaves him with an empty
  // set and hides the database.
  Sales->RevokePrivilege(Config->GetPublicRole(), PrivilegeSelect);
  EXPECT_FALSE(Sales->ObjectVisible(Bob));
  // A hidden database raises the same 401 text as an absent one, so the message does not tell Bob
  // that Sales exists.
  EXPECT_EQ(ErrorOf([&] { Config->GetDatabases().FindByName(u"Sales", Bob, true); }),
            "401 The database Sales does not exist");
  EXPECT_EQ(ErrorOf([&] { Config->GetDatabases().FindByID(Sales->GetID(), Bob, true); }),
            "401 The database " + std::to_string(Sales->GetID()) + " does not exist");
  // Without RaiseException the lookups answer, an unknown ID with nil.
  EXPECT_EQ(Config->GetDatabases().FindByName(u"Sales", Bob, false), Sales);
  EXPECT_EQ(Config->GetDatabases().FindByID(99999, Bob, false), nullptr);
  EXPECT_EQ(ErrorOf([&] { Config->GetDatabases().FindByID(99999, nullptr, true); }),
            "401 The database 99999 does not exist");
}

TEST_F(PrivilegesTest, GrantingTwiceLeavesOnePrivilegeAndAllOnADatabaseIsSevenWithoutInsert) {
  TORVRole* Clerks = test::NewRole(*Config, u"Clerks");
  // A grant is identified by grantee and number. Bob as second grantor therefore adds no second
  // entry for Clerks and Select.
  Sales->GrantPrivilege(Config->GetSystemUser(), Clerks, PrivilegeSelect);
  Sales->GrantPrivilege(Bob, Clerks, PrivilegeSelect);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Clerks"), 1);
  // Clerks already holds Select, so this adds the other six: 1 + 6 = 7.
  Sales->GrantAllPrivileges(Config->GetSystemUser(), Clerks);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Clerks"), 7);
  int32_t Index = 0;
  EXPECT_FALSE(Sales->FindPrivilege(Clerks, PrivilegeInsert, Index));
  EXPECT_FALSE(Sales->FindPrivilege(Clerks, PrivilegeExecute, Index));
  // The list itself refuses a duplicate that bypasses GrantPrivilege.
  auto* Copy = static_cast<TORVPrivilege*>(Sales->GetPrivileges().GetNewObject());
  Copy->SetNumber(PrivilegeSelect);
  Copy->SetGrantedTo(Clerks);
  EXPECT_EQ(ErrorOf([&] { Sales->GetPrivileges().Add(Copy); }),
            "400 The privilege Select already exists in the database Sales");
  // Add raised instead of taking the object over, so it still belongs to the test.
  delete Copy;
}

// Seeded grants, revokes and renames that change only a name's case,
// against a model of the list: the privileges in the order granted, each
// with the ID the configuration's counter gave it and the names it holds;
// a grant already held (in any case of the name) adds nothing and marks
// nothing modified; the effective set of Bob (himself and Public) follows.
TEST_F(PrivilegesTest, GrantsAndRevokesFollowAModelOfTheList) {
  struct TModelGrant {
    int32_t Number;
    TORVString GrantedTo;
    TORVString Grantor;
    int32_t ID;
  };
  const uint32_t Seed = test::TestSeed(7321);
  std::mt19937 Random(Seed);
  TORVUser* Carol = test::NewUser(*Config, u"Carol");
  TORVRole* Clerks = test::NewRole(*Config, u"Clerks");
  // Bob and Public feed Bob's effective set. He is given no role here, so grants to Carol, Clerks
  // and the admin role must leave his answers unchanged.
  TORVAuthorization* const Grantees[] = {Bob, Carol, Clerks, Config->GetPublicRole(), Config->GetAdminRole()};
  TORVUser* const Grantors[] = {Config->GetSystemUser(), Config->GetAdminUser(), Bob};
  std::vector<TModelGrant> Model;
  TORVPrivileges& List = Sales->GetPrivileges();
  // Sales starts with its default grants. Copying them first lines the model up with the list from
  // index 0, IDs included.
  for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
    TORVPrivilege* Privilege = List.GetPrivilege(Index);
    Model.push_back({Privilege->GetNumber(), Privilege->GetGrantedToName(), Privilege->GetGrantorName(),
                     Privilege->GetID()});
  }
  const auto Find = [&](TORVAuthorization* Grantee, int32_t Number) {
    return std::find_if(Model.begin(), Model.end(), [&](const TModelGrant& Grant) {
      return Grant.Number == Number && SameString(Grant.GrantedTo, Grantee->GetName());
    });
  };
  for (int Step = 0; Step < 400; ++Step) {
    SCOPED_TRACE(testing::Message() << "seed " << Seed << " step " << Step);
    TORVAuthorization* Grantee = Grantees[Random() % std::size(Grantees)];
    // The range reaches PrivilegeExecute, which GrantAllPrivileges leaves out for a database:
    // GrantPrivilege takes the number as given, and the model expects an entry for it.
    const auto Number = static_cast<int32_t>(Random() % (PrivilegeExecute + 1));
    Config->SetModified(false);
    bool Changed = false;
    switch (Random() % 5) {
      case 0:
      case 1:
      case 2: {
        TORVUser* Grantor = Grantors[Random() % std::size(Grantors)];
        // Read before the call: a new privilege takes LastID + 1, while a duplicate must leave the
        // counter where it was.
        const int32_t LastID = Config->GetLastID();
        Sales->GrantPrivilege(Grantor, Grantee, Number);
        if (Find(Grantee, Number) == Model.end()) {
          Model.push_back({Number, Grantee->GetName(), Grantor->GetName(), LastID + 1});
          Changed = true;
        } else {
          EXPECT_EQ(Config->GetLastID(), LastID);
        }
        break;
      }
      case 3: {
        // The iterator stays valid across RevokePrivilege, which changes the list and not the
        // model. Revoking a privilege that is not held raises nothing and must leave the modified
        // flag unset.
        const auto Found = Find(Grantee, Number);
        Sales->RevokePrivilege(Grantee, Number);
        if (Found != Model.end()) {
          Model.erase(Found);
          Changed = true;
        }
        break;
      }
      default: {
        // Bob or Clerks in the other case: the privileges keep the new name.
        TORVAuthorization* Renamed = Random() % 2 == 0 ? static_cast<TORVAuthorization*>(Bob) : Clerks;
        const TORVString Old = Renamed->GetName();
        TORVString New = Old;
        // The first letter keeps its case and the others flip: Bob becomes BOB, as o is 111 and
        // 111 - 32 is 79, the code of O. The next rename turns it back. This works for names made
        // of ASCII letters alone.
        for (size_t Unit = 1; Unit < New.size(); ++Unit)
          New[Unit] = static_cast<char16_t>(New[Unit] >= u'a' ? New[Unit] - 32 : New[Unit] + 32);
        test::Rename(*Renamed, New);
        for (TModelGrant& Grant : Model) {
          if (Grant.GrantedTo == Old) Grant.GrantedTo = New;
          if (Grant.Grantor == Old) Grant.Grantor = New;
        }
        // Skips the checks below, as the model says nothing about the modified flag after a
        // rename. The next grant or revoke step compares the renamed entries.
        continue;
      }
    }
    EXPECT_EQ(Config->GetModified(), Changed);
    // An ASSERT, since the loop below indexes Model by the list's positions and a differing count
    // could run past its end.
    ASSERT_EQ(List.GetCount(), static_cast<int32_t>(Model.size()));
    int32_t BobsSet = 0;
    for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
      TORVPrivilege* Privilege = List.GetPrivilege(Index);
      const TModelGrant& Grant = Model[static_cast<size_t>(Index)];
      EXPECT_EQ(Privilege->GetNumber(), Grant.Number) << Index;
      EXPECT_EQ(Privilege->GetGrantedToName(), Grant.GrantedTo) << Index;
      EXPECT_EQ(Privilege->GetGrantorName(), Grant.Grantor) << Index;
      EXPECT_EQ(Privilege->GetID(), Grant.ID) << Index;
      EXPECT_EQ(Privilege->GetPosition(), Index);
      if (SameString(Grant.GrantedTo, Bob->GetName()) || Grant.GrantedTo == u"Public")
        SetPrivilege(BobsSet, Grant.Number);
    }
    for (int32_t Checked = PrivilegeSelect; Checked <= PrivilegeExecute; ++Checked)
      EXPECT_EQ(Sales->CheckPrivilege(Bob, Checked), PrivilegeSet(BobsSet, Checked)) << Checked;
  }
}

// A privilege holds its grantee's name, so a rename has to reach it: afterwards Robert has the one
// entry and Bob has none.
TEST_F(PrivilegesTest, RenamingAGranteeKeepsItsPrivileges) {
  Sales->GrantPrivilege(Config->GetAdminUser(), Bob, PrivilegeDrop);
  EXPECT_TRUE(Sales->CheckPrivilege(Bob, PrivilegeDrop));
  test::Rename(*Bob, u"Robert");
  EXPECT_EQ(test::GrantsTo(*Sales, u"Robert"), 1);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Bob"), 0);
  EXPECT_TRUE(Sales->CheckPrivilege(Bob, PrivilegeDrop));
  // Renaming the owner renames the stored owner.
  test::Rename(*Config->GetAdminUser(), u"Root");
  EXPECT_EQ(Sales->GetOwnerName(), u"Root");
  EXPECT_EQ(Sales->GetOwner(), Config->GetAdminUser());
}

TEST_F(PrivilegesTest, DroppingAUserRemovesItsPrivilegesAndReattributesThoseItGranted) {
  TORVUser* Carol = test::NewUser(*Config, u"Carol");
  TORVDatabaseContainer* Bobs = test::NewDatabase(*Config, u"Bobs", Bob);
  // Bob is grantee of one entry and grantor of another because a drop treats them differently: the
  // first goes, the second stays with System as its grantor.
  Sales->GrantPrivilege(Config->GetSystemUser(), Bob, PrivilegeAlter);
  Sales->GrantPrivilege(Bob, Carol, PrivilegeDrop);
  // The Sales database depends on Bob until he is dropped.
  Bob->UpdateDependencies();
  EXPECT_EQ(ErrorOf([&] { Bob->CheckDependencies(u"dropped"); }),
            "201 The user Bob in the configuration ORVConfig cannot be dropped because it is still referenced by the "
            "database Sales");

  test::Drop(Bob);
  EXPECT_EQ(test::GrantsTo(*Sales, u"Bob"), 0);
  int32_t Index = 0;
  ASSERT_TRUE(Sales->FindPrivilege(Carol, PrivilegeDrop, Index));
  TORVPrivilege* Kept = Sales->GetPrivileges().GetPrivilege(Index);
  EXPECT_EQ(Kept->GetGrantorName(), u"System");
  EXPECT_EQ(Kept->GetGrantor(), Config->GetSystemUser());
  EXPECT_TRUE(Sales->CheckPrivilege(Carol, PrivilegeDrop));
  // The database Bob owned now belongs to System; his own privileges on
  // it are gone.
  EXPECT_EQ(Bobs->GetOwnerName(), u"System");
  EXPECT_EQ(test::GrantsTo(*Bobs, u"Bob"), 0);
}

// Bob's right runs through two links, Sales to Auditors and Auditors to Bob. Breaking the second
// must show at the next CheckPrivilege, with no refreshing call in between.
TEST_F(PrivilegesTest, RevokingARoleTakesItsRightsAwayAtTheNextCheck) {
  TORVRole* Auditors = test::NewRole(*Config, u"Auditors");
  Sales->GrantPrivilege(Config->GetSystemUser(), Auditors, PrivilegeMaintain);
  Bob->GrantRole(Config->GetAdminUser(), Auditors);
  EXPECT_TRUE(Sales->CheckPrivilege(Bob, PrivilegeMaintain));
  Bob->RevokeRole(Auditors);
  EXPECT_FALSE(Sales->CheckPrivilege(Bob, PrivilegeMaintain));
  Bob->GrantRole(Config->GetAdminUser(), Auditors);
  EXPECT_TRUE(Sales->CheckPrivilege(Bob, PrivilegeMaintain));
  // Dropping the role ends the rights too (the grant is revoked first, as
  // the role cannot be dropped while held).
  Bob->RevokeRole(Auditors);
  test::Drop(Auditors);
  EXPECT_FALSE(Sales->CheckPrivilege(Bob, PrivilegeMaintain));
  EXPECT_EQ(test::GrantsTo(*Sales, u"Auditors"), 0);
}

TEST_F(PrivilegesTest, AnObjectNotReloadedSeesARoleRevokedByAnotherSession) {
  TORVRole* Auditors = test::NewRole(*Config, u"Auditors");
  Bob->GrantRole(Config->GetAdminUser(), Auditors);
  // Holds the configuration while Bob still has the role; After, further down, holds it once the
  // role is revoked.
  TORVMemoryStream Before(CharacterSetUnicode);
  Config->Save(Before, false);

  // Another session: its own root, and an object it keeps across reloads
  // of the configuration (as an open catalog keeps its tables).
  auto Other = test::NewRoot();
  Before.SetPosition(0);
  Other->Load(Before);
  // Built directly and not added to Other's databases, so the second load does not replace it and
  // its own grant to Auditors stays.
  TORVDatabaseContainer Kept(Other.get(), Other->GetAdminUser());
  Kept.SetName(u"Kept");
  auto* OtherAuditors = static_cast<TORVRole*>(Other->GetRoles().FindByName(u"Auditors", true));
  auto* OtherBob = static_cast<TORVUser*>(Other->GetUsers().FindByName(u"Bob", true));
  Kept.GrantPrivilege(Other->GetSystemUser(), OtherAuditors, PrivilegeBackup);
  // This check has to come before the reload: a set computed now must not answer for Bob
  // afterwards.
  EXPECT_TRUE(Kept.CheckPrivilege(OtherBob, PrivilegeBackup));

  Bob->RevokeRole(Auditors);
  TORVMemoryStream After(CharacterSetUnicode);
  Config->Save(After, false);
  After.SetPosition(0);
  Other->Load(After);
  // The same Bob instance, matched by ID, and the set computed afresh.
  EXPECT_EQ(Other->GetUsers().FindByName(u"Bob", true), OtherBob);
  EXPECT_FALSE(Kept.CheckPrivilege(OtherBob, PrivilegeBackup));
}

TEST_F(PrivilegesTest, APrivilegeStreamsItsNumberAndBothNamesAlsoForTheChecksum) {
  int32_t Index = 0;
  ASSERT_TRUE(Sales->FindPrivilege(Config->GetPublicRole(), PrivilegeSelect, Index));
  TORVPrivilege* Privilege = Sales->GetPrivileges().GetPrivilege(Index);
  TORVMemoryStream Stream(CharacterSetUnicode);
  // A string takes a 4-byte length and two bytes per character, so six letters make 4 + 12 = 16,
  // and 1 + 4 + 16 + 16 gives 37 bytes.
  Privilege->Save(Stream, true);
  // Hidden flag, number, "Public", "System".
  EXPECT_EQ(Stream.GetSize(), 1 + 4 + (4 + 12) + (4 + 12));
  TORVPrivilege Copy(Config.get());
  TORVMemoryStream Full(CharacterSetUnicode);
  Privilege->Save(Full, false);
  Full.SetPosition(0);
  Copy.Load(Full);
  EXPECT_TRUE(Copy.Compare(Privilege, true));
  EXPECT_EQ(Copy.GetName(), u"Select");
  EXPECT_EQ(Copy.GetGrantedTo(), Config->GetPublicRole());
  // A database's checksum leaves owner and privileges out.
  const uint32_t Checksum = Sales->GetCRC32();
  Sales->GrantPrivilege(Config->GetSystemUser(), Bob, PrivilegeBackup);
  EXPECT_EQ(Sales->GetCRC32(), Checksum);
}

// The states form a set: ending the transaction removes its own member and leaves the repair state
// in place.
TEST_F(PrivilegesTest, ObjectStatesComeAndGo) {
  Sales->StartTransaction();
  Sales->StartRepair();
  EXPECT_TRUE(Sales->GetObjectState().Contains(osInTransaction));
  EXPECT_TRUE(Sales->GetObjectState().Contains(osInRepair));
  Sales->EndTransaction();
  EXPECT_FALSE(Sales->GetObjectState().Contains(osInTransaction));
  EXPECT_TRUE(Sales->GetObjectState().Contains(osInRepair));
}

}  // namespace
}  // namespace orv
