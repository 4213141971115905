/*
 * Exercises users, roles and role grants through one configuration: logins, password changes,
 * shared names, grants and their SQL text, copies, lock slots and the combined authorization list.
 * A UsersTest case starts from a new root configuration plus the user Bob and reaches the other
 * objects through that root. Calls expected to fail run through ErrorOf, and the complete message
 * is compared, so a changed error number or wording shows up here. The last test needs no
 * configuration and checks the table descriptions alone.
 */
#include "catalog/orvuser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "catalog/orvconfig.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "tests/catalog/orvconfigroot.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using test::ErrorOf;

class UsersTest : public ::testing::Test {
 protected:
  // Bob is added right after the root is made, so he comes third, behind System and Administrator.
  // The lock slot 3 and the list positions expected further down rest on that.
  void SetUp() override {
    Config = test::NewRoot();
    Bob = test::NewUser(*Config, u"Bob", u"Sesame");
  }

  // Keeps the list's own order, so a comparison with the result checks the sequence of the names
  // as well as their presence.
  std::vector<TORVString> AuthorizationNames() const {
    std::vector<TORVString> Names;
    for (int32_t Index = 0; Index < Config->GetAuthorizations().GetCount(); ++Index)
      Names.push_back(Config->GetAuthorizations().GetAuthorization(Index)->GetName());
    return Names;
  }

  std::unique_ptr<TORVConfig> Config;
  // Points at a user held by Config. The tests do not delete it, and they stop using it once it
  // has been passed to test::Drop.
  TORVUser* Bob = nullptr;
};

// Blanks count at the front but not at the end, and case counts: "Sesame   " passes while "
// Sesame" and "sesame" fail.
TEST_F(UsersTest, LoginComparesThePasswordExactlyButForTrailingBlanks) {
  EXPECT_TRUE(Bob->Login(u"Sesame"));
  EXPECT_TRUE(Bob->Login(u"Sesame   "));
  EXPECT_FALSE(Bob->Login(u"sesame"));
  EXPECT_FALSE(Bob->Login(u" Sesame"));
  EXPECT_TRUE(Config->GetAdminUser()->Login(u"PlumeHaven"));
  // The same password passed a few lines above, so the refusal that follows comes from the
  // disabled flag.
  Bob->SetDisabled(true);
  EXPECT_FALSE(Bob->Login(u"Sesame"));
  // The System user has no password and never logs in.
  EXPECT_FALSE(Config->GetSystemUser()->Login(u""));
  EXPECT_FALSE(Config->GetSystemUser()->Login(u"PlumeHaven"));
}

TEST_F(UsersTest, PasswordsAreNeverBlankAndOnlyAChangeIsStamped) {
  EXPECT_EQ(ErrorOf([&] { Bob->SetPassword(u""); }),
            "100 There is an error in the metadata for the user Bob in the configuration ORVConfig (The user "
            "password cannot be blank)");
  // A refused password must leave the former one in place.
  EXPECT_EQ(Bob->GetPassword(), u"Sesame");
  const int64_t Stamp = Bob->GetPasswordChanged();
  EXPECT_GT(Stamp, 0);
  // Cleared first, so that the flag seen below reflects the SetPassword calls and not the setup.
  Config->SetModified(false);
  // Setting the password already held counts as no change: neither the stamp nor the
  // configuration's modified flag moves.
  Bob->SetPassword(u"Sesame");
  EXPECT_EQ(Bob->GetPasswordChanged(), Stamp);
  EXPECT_FALSE(Config->GetModified());
  // A difference in case alone is a real change, in line with Login telling "sesame" from
  // "Sesame".
  Bob->SetPassword(u"SESAME");
  EXPECT_EQ(Bob->GetPassword(), u"SESAME");
  EXPECT_TRUE(Config->GetModified());
}

// Names are compared across both kinds without regard to case. The error names the object already
// there in its stored spelling, so asking for "bob" reports the user Bob.
TEST_F(UsersTest, UsersAndRolesShareOneNameSpace) {
  EXPECT_EQ(test::NewUser(*Config, u"j.doe")->GetName(), u"j.doe");
  EXPECT_EQ(ErrorOf([&] { test::NewRole(*Config, u"bob"); }), "400 The user Bob already exists in the configuration ORVConfig");
  EXPECT_EQ(ErrorOf([&] { test::NewUser(*Config, u"Public"); }),
            "400 The role Public already exists in the configuration ORVConfig");
  EXPECT_EQ(ErrorOf([&] { test::NewUser(*Config, u"BOB"); }),
            "400 The user Bob already exists in the configuration ORVConfig");
  TORVRole* Clerks = test::NewRole(*Config, u"Clerks");
  // Renaming passes the same cross-check as adding, tried here from user to role and then from
  // role to user.
  EXPECT_EQ(ErrorOf([&] { test::Rename(*Bob, u"Clerks"); }),
            "400 The role Clerks already exists in the configuration ORVConfig");
  EXPECT_EQ(ErrorOf([&] { test::Rename(*Clerks, u"Administrator"); }),
            "400 The user Administrator already exists in the configuration ORVConfig");
  EXPECT_EQ(ErrorOf([&] { test::NewRole(*Config, u"2nd"); }),
            "406 Invalid role identifier '2nd' in the configuration ORVConfig");
  // A failed check leaves no flag behind: later checks still cross over.
  EXPECT_EQ(ErrorOf([&] { test::NewRole(*Config, u"Bob"); }), "400 The user Bob already exists in the configuration ORVConfig");
}

TEST_F(UsersTest, RoleGrantsAreSetLikeAndAdministratorsAreSystemOrGranted) {
  TORVRole* Administrators = Config->GetAdminRole();
  EXPECT_TRUE(Config->IsAdministrator(Config->GetSystemUser()));
  EXPECT_TRUE(Config->IsAdministrator(Config->GetAdminUser()));
  EXPECT_TRUE(Bob->HasBeenGrantedRole(Config->GetPublicRole()));
  EXPECT_FALSE(Config->IsAdministrator(Bob));

  // Serves twice: as the count that must not move below, and as the zero-based index of the next
  // grant, since new grants go to the end of the list.
  const int32_t Grants = Bob->GetUserRoles().GetCount();
  // Granting a role already held and revoking one not held are both silent and leave the list as
  // it was.
  Bob->GrantRole(Config->GetSystemUser(), Config->GetPublicRole());
  EXPECT_EQ(Bob->GetUserRoles().GetCount(), Grants);
  Bob->RevokeRole(Administrators);
  EXPECT_EQ(Bob->GetUserRoles().GetCount(), Grants);

  Bob->GrantRole(Config->GetAdminUser(), Administrators);
  EXPECT_TRUE(Config->IsAdministrator(Bob));
  TORVUserRole* Grant = Bob->GetUserRoles().GetUserRole(Grants);
  EXPECT_EQ(Grant->GetRole(), Administrators);
  EXPECT_EQ(Grant->GetGrantor(), Config->GetAdminUser());
  EXPECT_EQ(Grant->GetCreateSQL(false, false, false), u"GRANT \"Administrators\" TO \"Bob\"");
  EXPECT_EQ(Grant->GetDropSQL(false, false), u"REVOKE \"Administrators\" FROM \"Bob\"");

  // A held role cannot be dropped.
  Administrators->UpdateDependencies();
  // Administrator and Bob both hold the role at this point; the message names the Administrator
  // alone.
  EXPECT_EQ(ErrorOf([&] { Administrators->CheckDependencies(u"dropped"); }),
            "201 The role Administrators in the configuration ORVConfig cannot be dropped because it is still "
            "referenced by the user Administrator in the configuration ORVConfig");
  Bob->RevokeRole(Administrators);
  EXPECT_FALSE(Config->IsAdministrator(Bob));
}

TEST_F(UsersTest, DroppingAGrantorReattributesItsGrantsToSystem) {
  TORVUser* Carol = test::NewUser(*Config, u"Carol");
  TORVRole* Clerks = test::NewRole(*Config, u"Clerks");
  // The first argument is the grantor: Carol receives Clerks, and Bob is recorded as the one who
  // gave it.
  Carol->GrantRole(Bob, Clerks);
  test::Rename(*Bob, u"Robert");
  TORVUserRole* Grant = Carol->GetUserRoles().GetUserRole(Carol->GetUserRoles().GetCount() - 1);
  // The grant reports the grantor's current name, so the rename made after granting shows through.
  EXPECT_EQ(Grant->GetGrantorName(), u"Robert");
  test::Drop(Bob);
  // The grant itself outlives its grantor. It belongs to Carol, who keeps the role; just the
  // grantor is replaced by System.
  EXPECT_EQ(Grant->GetGrantorName(), u"System");
  EXPECT_EQ(Grant->GetGrantor(), Config->GetSystemUser());
  EXPECT_TRUE(Carol->HasBeenGrantedRole(Clerks));
}

TEST_F(UsersTest, CreateTextNeverCarriesThePassword) {
  Bob->SetDescription(u"Sales clerk\r\n  ");
  Bob->SetAttributes(u"Desk='3'");
  // A fixed placeholder stands where the password would be. The description loses its trailing
  // line end and blanks, and quotes inside a value are doubled, so Desk='3' is written as
  // 'Desk=''3'''.
  EXPECT_EQ(Bob->GetCreateSQL(false, false, false),
            u"CREATE USER \"Bob\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Sales clerk'\r\nATTRIBUTES 'Desk=''3'''");
  EXPECT_EQ(Bob->GetDropSQL(false, false), u"DROP USER \"Bob\"");
  TORVRole* Clerks = test::NewRole(*Config, u"Clerks");
  EXPECT_EQ(Clerks->GetCreateSQL(false, false, false), u"CREATE ROLE \"Clerks\"");
  EXPECT_EQ(Clerks->GetDropSQL(false, false), u"DROP ROLE \"Clerks\"");
}

TEST_F(UsersTest, TheChecksumCoversThePasswordAndACopyKeepsItsOwnLockSlot) {
  const uint32_t Checksum = Bob->GetCRC32();
  Bob->SetPassword(u"Other");
  EXPECT_NE(Bob->GetCRC32(), Checksum);
  Bob->SetMaxSessionCount(3);
  TORVUser Copy(Config.get());
  // Set before Assign and different from Bob's slot, so that an Assign which copied the slot would
  // be caught.
  Copy.SetLockSlot(99);
  Copy.Assign(Bob, true);
  EXPECT_EQ(Copy.GetName(), u"Bob");
  EXPECT_EQ(Copy.GetPassword(), u"Other");
  EXPECT_EQ(Copy.GetPasswordChanged(), Bob->GetPasswordChanged());
  EXPECT_EQ(Copy.GetMaxSessionCount(), 3);
  EXPECT_EQ(Copy.GetLockSlot(), 99);
  EXPECT_TRUE(Copy.HasBeenGrantedRole(Config->GetPublicRole()));
}

TEST_F(UsersTest, LockSlotsAreTheLowestFreeOnesUpToTheKindsCount) {
  // System and Administrator hold 1 and 2, Bob 3.
  EXPECT_EQ(Bob->GetLockSlot(), 3);
  // Moving Bob from 3 to 4 leaves a gap below a slot in use. The next free slot must be that gap,
  // 3, and not 5.
  Bob->SetLockSlot(4);
  EXPECT_EQ(Config->GetNewUserLockSlot(), 3);
  // Bob now holds slot 4, so the factor 3 is the slot less one; the sum is 24578.
  EXPECT_EQ(Bob->GetLockSpaceOffset(ltExclusive), 0x3002 + 3 * 4096);
  // Fills slot 3 and slots 5 to 4096, which makes 4093 users. With System, Administrator and Bob
  // that is 4096, the limit.
  for (int32_t Slot = 3; Slot <= 4096; ++Slot) {
    if (Slot == 4) continue;
    test::NewUser(*Config, test::NumberedName(u"U", Slot))->SetLockSlot(Slot);
  }
  EXPECT_EQ(Config->GetUsers().GetCount(), 4096);
  // Zero is the answer when no slot is free.
  EXPECT_EQ(Config->GetNewUserLockSlot(), 0);
  EXPECT_EQ(ErrorOf([&] { test::NewUser(*Config, u"Extra"); }),
            "405 The maximum number of users in the configuration ORVConfig has been reached (4096)");

  // Modules have slots of their own: numbering starts at 1 although the user slots are used up,
  // and ends after 1024. A slot is asked for before its module is added, so the next answer
  // depends on that addition.
  for (int32_t Slot = 1; Slot <= 1024; ++Slot) {
    EXPECT_EQ(Config->GetNewModuleLockSlot(), Slot);
    auto Module = std::make_unique<TORVModule>(Config.get());
    Module->SetName(test::NumberedName(u"M", Slot));
    Module->SetLockSlot(Slot);
    Config->GetModules().Add(Module.release());
  }
  EXPECT_EQ(Config->GetNewModuleLockSlot(), 0);
  EXPECT_EQ(Config->GetNewJobLockSlot(), 1);
  // The temporary store holds no slot.
  EXPECT_EQ(Config->GetNewStoreLockSlot(), 1);
}

TEST_F(UsersTest, TheAuthorizationListHoldsTheUsersThenTheRoles) {
  EXPECT_EQ(AuthorizationNames(),
            (std::vector<TORVString>{u"System", u"Administrator", u"Bob", u"Administrators", u"Public"}));
  // The role is created before Carol, yet she is listed ahead of it: users precede roles whatever
  // the order of creation.
  test::NewRole(*Config, u"Clerks");
  test::NewUser(*Config, u"Carol");
  EXPECT_EQ(AuthorizationNames(), (std::vector<TORVString>{u"System", u"Administrator", u"Bob", u"Carol",
                                                           u"Administrators", u"Public", u"Clerks"}));
  test::Drop(Bob);
  EXPECT_EQ(AuthorizationNames(), (std::vector<TORVString>{u"System", u"Administrator", u"Carol", u"Administrators",
                                                           u"Public", u"Clerks"}));
  // Dropping the Administrator leaves the root without one.
  test::Drop(Config->GetAdminUser());
  EXPECT_EQ(Config->GetAdminUser(), nullptr);
}

TEST(UserTables, TheTablesAreDescribed) {
  // Building a std::u16string makes EXPECT_EQ compare characters even where TableName is a plain
  // pointer.
  EXPECT_EQ(std::u16string(UsersClass().TableName), u"Users");
  EXPECT_EQ(UsersClass().Description->Columns.size(), 7u);
  EXPECT_EQ(UsersClass().Description->Columns[2].DataType, dtTimeStamp);
  EXPECT_EQ(std::u16string(RolesClass().TableName), u"Roles");
  EXPECT_EQ(std::u16string(UserRolesClass().TableName), u"UserRoles");
  EXPECT_EQ(UserRolesClass().Description->Indexes.size(), 2u);
  EXPECT_EQ(std::u16string(AuthorizationsClass().TableName), u"Authorizations");
}

}  // namespace
}  // namespace orv
