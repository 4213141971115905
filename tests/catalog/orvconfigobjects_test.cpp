#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvtabledesc.h"
#include "core/orvtypefunc.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvwords.h"
#include "tests/catalog/orvconfigtestobjects.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using test::AddUser;
using test::ErrorOf;
using test::TUser;
using test::TUsers;

class ConfigObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::SetUpConfig(Config); }

  std::vector<TORVString> Names(const TORVConfigObjects& List) const {
    std::vector<TORVString> Result;
    for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
      EXPECT_EQ(List.GetObjects(Index)->GetPosition(), Index);
      Result.push_back(List.GetObjects(Index)->GetName());
    }
    return Result;
  }

  TORVConfig Config;
};

// A user larger than the blocks the thread's caches keep.
class TLargeUser : public test::TUser {
 public:
  using TUser::TUser;
  std::array<uint8_t, 600> Fill{};
};

// Lists of users grown, cleared and dropped at random beside loose objects
// of two sizes (one made on a thread that has ended), against a model of
// each list's names: members keep their places as the member arrays grow
// and are reused, and no two live objects share a block.
TEST_F(ConfigObjectsTest, ObjectsAndMemberArraysMadeAndFreedAtRandomKeepTheirContents) {
  const uint32_t Seed = test::TestSeed(5311);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  int32_t Next = 0;
  auto MakeLoose = [&Next](bool Large) -> std::unique_ptr<TORVConfigObject> {
    std::unique_ptr<TORVConfigObject> Object;
    if (Large)
      Object = std::make_unique<TLargeUser>(nullptr);
    else
      Object = std::make_unique<TUser>(nullptr);
    Object->SetName(test::NumberedName(u"L", ++Next));
    return Object;
  };
  std::vector<std::unique_ptr<TORVConfigObject>> Loose;
  std::thread([&] {
    for (int32_t Index = 0; Index < 40; ++Index) Loose.push_back(MakeLoose(Index % 2 == 0));
  }).join();
  std::vector<TORVString> LooseNames;
  for (const auto& Object : Loose) LooseNames.push_back(Object->GetName());
  std::vector<std::pair<std::unique_ptr<TUsers>, std::vector<TORVString>>> Lists;
  for (int32_t Step = 0; Step < 4000; ++Step) {
    const uint32_t Action = Random() % 8;
    const size_t Pick = Random();
    if (Action == 0 || Lists.empty()) {
      Lists.emplace_back(std::make_unique<TUsers>(&Config, false), std::vector<TORVString>{});
    } else if (Action <= 3) {
      auto& [Users, Model] = Lists[Pick % Lists.size()];
      Model.push_back(test::NumberedName(u"U", ++Next));
      AddUser(*Users, Model.back());
    } else if (Action == 4) {
      auto& [Users, Model] = Lists[Pick % Lists.size()];
      Users->Clear();
      Model.clear();
    } else if (Action == 5) {
      Lists.erase(Lists.begin() + static_cast<std::ptrdiff_t>(Pick % Lists.size()));
    } else if (Action == 6) {
      Loose.push_back(MakeLoose(Pick % 2 == 0));
      LooseNames.push_back(Loose.back()->GetName());
    } else if (!Loose.empty()) {
      const auto At = static_cast<std::ptrdiff_t>(Pick % Loose.size());
      Loose.erase(Loose.begin() + At);
      LooseNames.erase(LooseNames.begin() + At);
    }
    std::set<const void*> Blocks;
    for (size_t Index = 0; Index < Loose.size(); ++Index) {
      ASSERT_EQ(Loose[Index]->GetName(), LooseNames[Index]) << "step " << Step;
      ASSERT_TRUE(Blocks.insert(Loose[Index].get()).second) << "step " << Step;
    }
    for (const auto& [Users, Model] : Lists) {
      ASSERT_EQ(Names(*Users), Model) << "step " << Step;
      for (int32_t Index = 0; Index < Users->GetCount(); ++Index)
        ASSERT_TRUE(Blocks.insert(Users->GetObjects(Index)).second) << "step " << Step;
    }
  }
}

TEST_F(ConfigObjectsTest, TheMaximumIsAcceptedAndValidatesOnlyMoreIsRefused) {
  TUsers Users(&Config, false);
  for (int32_t Number = 1; Number < 4096; ++Number) AddUser(Users, test::NumberedName(u"U", Number));
  AddUser(Users, u"Last");
  EXPECT_EQ(Users.GetCount(), 4096);
  EXPECT_EQ(ErrorOf([&] { Users.Validate(); }), "no error");
  EXPECT_EQ(ErrorOf([&] { AddUser(Users, u"Extra"); }), "405 The maximum number of users has been reached (4096)");
  EXPECT_EQ(Users.GetCount(), 4096);
  EXPECT_EQ(Users.GetUser(4095)->GetName(), u"Last");
  EXPECT_EQ(Users.FindByName(u"Extra", false), nullptr);

  TUsers Parented(&Config);
  Parented.SetCount(4097);
  EXPECT_EQ(ErrorOf([&] { Parented.Validate(); }),
            "405 The maximum number of users in the configuration Main has been reached (4096)");
}

// The index check folds both ends into one unsigned compare: indices at
// and around either end, and the extremes, must be refused or served
// exactly as the count says, also after the list shrinks.
TEST_F(ConfigObjectsTest, MembersAreServedOnlyInsideTheCount) {
  TUsers Users(&Config);
  TUser* Ann = AddUser(Users, u"Ann");
  TUser* Bob = AddUser(Users, u"Bob");
  AddUser(Users, u"Cy");
  Users.SetCount(2);
  const struct {
    int32_t Index;
    TORVConfigObject* Member;  // nil: refused
  } Cases[] = {{0, Ann}, {1, Bob}, {2, nullptr}, {-1, nullptr}, {INT32_MIN, nullptr}, {INT32_MAX, nullptr}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Index);
    if (Case.Member != nullptr) {
      EXPECT_EQ(Users.GetObjects(Case.Index), Case.Member);
    } else {
      EXPECT_THROW(Users.GetObjects(Case.Index), std::out_of_range);
    }
  }
}

TEST_F(ConfigObjectsTest, AddGivesParentFlagsIDsAndPositions) {
  TUsers Users(&Config);
  Config.SetModified(false);
  const int32_t NextID = Config.GetLastID() + 1;
  TUser* Ann = AddUser(Users, u"Ann");
  EXPECT_EQ(Ann->GetParent(), &Users);
  EXPECT_EQ(Ann->GetID(), NextID);
  EXPECT_EQ(Ann->GetPosition(), 0);
  EXPECT_TRUE(Config.GetModified());

  // Temporary members take IDs of the collection's own.
  std::unique_ptr<TUser> Temporary(static_cast<TUser*>(Users.GetNewObject()));
  Temporary->SetTemporary(true);
  Temporary->SetName(u"Scratch");
  Users.Insert(0, Temporary.get());
  EXPECT_EQ(Temporary.release()->GetID(), 1);
  EXPECT_EQ(Names(Users), (std::vector<TORVString>{u"Scratch", u"Ann"}));

  TUsers System(&Config);
  System.SetSystemObject(true);
  std::unique_ptr<TUser> Plain(new TUser(&Config));
  Plain->SetName(u"Sys");
  System.Add(Plain.get());
  EXPECT_TRUE(Plain.release()->GetSystemObject());
}

// Members given up by one list and taken by another, smaller or larger
// than the list copied into them, serve it as members it made itself:
// its parent, flags and positions, the copy's names, and both lists whole
// by their invariants; members nobody takes back are freed with the spare
// (the sanitizer's leak check), as are those a list drops as it shrinks.
TEST_F(ConfigObjectsTest, GivenMembersServeAnotherListAsItsOwnOnceCopiedInto) {
  for (const int32_t Wanted : {0, 2, 3, 11}) {
    SCOPED_TRACE(Wanted);
    TUsers Source(&Config, false);
    std::vector<TORVString> Expected;
    for (int32_t Number = 0; Number < Wanted; ++Number) {
      Expected.push_back(test::NumberedName(u"W", Number));
      AddUser(Source, Expected.back());
    }
    TUsers Giver(&Config, false);
    for (const char16_t* Name : {u"Ann", u"Bob", u"Cy"}) AddUser(Giver, Name);
    TUser* First = static_cast<TUser*>(Giver.GetObjects(0));
    First->SetHidden(true);
    TORVSpareConfigObjects Spare;
    Giver.GiveMembers(Spare);
    EXPECT_EQ(Giver.GetCount(), 0);
    EXPECT_EQ(Spare.GetCount(), 3);
    EXPECT_EQ(First->GetParent(), nullptr);
    Giver.CheckInvariants();
    // The giver goes on as an empty list of its own.
    AddUser(Giver, u"Dee");
    EXPECT_EQ(Names(Giver), (std::vector<TORVString>{u"Dee"}));

    TUsers Taker(&Config, false);
    Taker.SetTemporary(true);
    Taker.TakeMembers(Spare);
    EXPECT_EQ(Spare.GetCount(), 0);
    Taker.Assign(&Source, true);
    Taker.CheckInvariants();
    EXPECT_EQ(Names(Taker), Expected);
    for (int32_t Index = 0; Index < Taker.GetCount(); ++Index) {
      TORVConfigObject* Member = Taker.GetObjects(Index);
      EXPECT_EQ(Member->GetParent(), &Taker);
      EXPECT_TRUE(Member->GetTemporary());
      EXPECT_FALSE(Member->GetHidden());
    }
    if (Wanted > 0) {
      EXPECT_EQ(Taker.GetObjects(0), First);
    }
    // An untouched spare frees what it holds.
    TORVSpareConfigObjects Kept;
    Taker.GiveMembers(Kept);
    TORVSpareConfigObjects Moved(std::move(Kept));
    EXPECT_EQ(Kept.GetCount(), 0);
    EXPECT_EQ(Moved.GetCount(), Wanted);
  }
}

TEST_F(ConfigObjectsTest, AFailedAddLeavesTheMembersAndTheObjectWithTheCaller) {
  TUsers Users(&Config);
  AddUser(Users, u"Ann");
  const std::pair<const char16_t*, std::string> Cases[] = {
      {u"ANN", "400 The user Ann already exists in the configuration Main"},
      {u"a#b", "406 Invalid user identifier 'a#b' in the configuration Main"},
  };
  for (const auto& [Name, Error] : Cases) {
    std::unique_ptr<TUser> User(static_cast<TUser*>(Users.GetNewObject()));
    User->SetName(Name);
    EXPECT_EQ(ErrorOf([&] { Users.Add(User.get()); }), Error);
    EXPECT_EQ(ErrorOf([&] { Users.Insert(0, User.get()); }), Error);
    EXPECT_EQ(Names(Users), (std::vector<TORVString>{u"Ann"}));
  }
  TUsers Alone(&Config, false);
  AddUser(Alone, u"Ann");
  EXPECT_EQ(ErrorOf([&] { AddUser(Alone, u"ann"); }), "400 The user Ann already exists");
}

TEST_F(ConfigObjectsTest, LookupsRaiseNotFoundInBothForms) {
  TUsers Users(&Config);
  TUser* Admins = AddUser(Users, u"Administrators");
  Admins->SetInternalName(u"admins");
  EXPECT_EQ(Users.FindByName(u"ADMINISTRATORS", true), Admins);
  EXPECT_EQ(Users.FindByID(Admins->GetID(), true), Admins);
  EXPECT_EQ(Users.FindByInternalName(u"ADMINS", true), Admins);
  EXPECT_EQ(ErrorOf([&] { Users.FindByName(u"Zed", true); }),
            "401 The user Zed does not exist in the configuration Main");
  TUsers Alone(&Config, false);
  EXPECT_EQ(ErrorOf([&] { Alone.FindByID(99, true); }), "401 The user 99 does not exist");
  EXPECT_EQ(Alone.FindByName(u"Zed", false), nullptr);
}

TEST_F(ConfigObjectsTest, DeleteAndRemoveRenumberWithoutFreeing) {
  TUsers Users(&Config);
  std::unique_ptr<TUser> First(AddUser(Users, u"A"));
  AddUser(Users, u"B");
  TUser* C = AddUser(Users, u"C");
  Users.Delete(0);
  EXPECT_EQ(Names(Users), (std::vector<TORVString>{u"B", u"C"}));
  Users.Remove(C);
  EXPECT_TRUE(C->GetRemoved());
  EXPECT_EQ(Names(Users), (std::vector<TORVString>{u"B"}));
  delete C;

  TORVSelectedConfigObjects Selection;
  TUser* B = Users.GetUser(0);
  Selection.Add(B);
  Selection.Add(First.get());
  Selection.Add(B);
  Selection.Remove(B);
  ASSERT_EQ(Selection.GetCount(), 2);
  EXPECT_EQ(Selection.GetObjects(0), B);
  EXPECT_EQ(B->GetPosition(), 0);
  EXPECT_EQ(B->GetParent(), &Users);
}

TEST_F(ConfigObjectsTest, UniqueNamesSkipTheTakenOnes) {
  TUsers Users(&Config);
  AddUser(Users, u"P1");
  AddUser(Users, u"p2");
  EXPECT_EQ(Users.GetUniqueName(u"P"), u"P3");
  const TORVString Internal = Users.GetUniqueInternalName(u"a b#");
  EXPECT_EQ(Internal.substr(0, 4), u"a b#");
  EXPECT_EQ(Users.FindByInternalName(Internal, false), nullptr);
}

// Users listed by name key, as a schema's tables are: the unique name
// reads the members' names without asking them again.
class TKeyedUsers final : public TUsers {
 public:
  using TUsers::TUsers;
  bool GetNamesKeyed() const override { return true; }
};

// Internal names drawn while members come and go never clash with a
// member's, held against a model of the names the members hold: among
// them are the very names the next draws would make, in another case or
// with trailing blanks (which the comparison of names ignores), and
// names that share only the number's last digits.
TEST_F(ConfigObjectsTest, UniqueInternalNamesNeverClashWithAMembers) {
  const uint32_t Seed = test::TestSeed(7741);
  std::mt19937 Random(Seed);
  TUsers Users(&Config);
  std::vector<std::pair<TUser*, TORVString>> Model;
  std::vector<std::unique_ptr<TUser>> Removed;
  int32_t Made = 0;
  auto Hold = [&](const TORVString& Internal) {
    TUser* User = AddUser(Users, test::NumberedName(u"U", ++Made));
    User->SetInternalName(Internal);
    Model.emplace_back(User, Internal);
  };
  const TORVString Prefixes[] = {u"P", u"tmp7", u"", u"host-1.db"};
  for (int Round = 0; Round < 600; ++Round) {
    const TORVString& Prefix = Prefixes[Random() % 4];
    const uint32_t Step = Random() % 10;
    if (Step < 3 && !Model.empty()) {
      // Freed in scattered order.
      const size_t At = Random() % Model.size();
      Users.Remove(Model[At].first);
      Removed.emplace_back(Model[At].first);
      Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(At));
      continue;
    }
    if (Step < 5) {
      // Names the next draws would make, the way a draw makes them.
      const int32_t Next = GetNextUniqueNumber();
      for (int32_t Ahead = 1; Ahead <= 3; ++Ahead) {
        TORVString Name = MakeValidIdentifier(Prefix + IntToString(Next + Ahead));
        if (Random() % 2 == 0)
          for (char16_t& Unit : Name)
            if ((Unit | 32) >= u'a' && (Unit | 32) <= u'z') Unit ^= 32;
        if (Random() % 3 == 0) Name += u"  ";
        // Same length and last digits, another unit before them.
        if (Random() % 4 == 0 && !Name.empty()) Name[0] = Name[0] == u'Q' ? u'R' : u'Q';
        Hold(Name);
      }
      continue;
    }
    const TORVString Drawn = Users.GetUniqueInternalName(Prefix);
    const TORVString Valid = MakeValidIdentifier(Prefix + u"1");
    ASSERT_EQ(Drawn.substr(0, Valid.size() - 1), Valid.substr(0, Valid.size() - 1))
        << "seed " << Seed << " round " << Round;
    for (const auto& [User, Held] : Model)
      ASSERT_FALSE(SameString(Held, Drawn)) << "seed " << Seed << " round " << Round << ": "
                                            << StringToUtf8(Drawn) << " is held as " << StringToUtf8(Held);
    Hold(Drawn);
  }
}

// The unique name is the lowest number that asking for each number in
// turn finds free, over members named with the prefix in another case,
// with leading zeros, trailing blanks or a further suffix, under another
// prefix or one that differs only past its first unit, and with gaps;
// in a plain list and in a keyed one.
TEST_F(ConfigObjectsTest, UniqueNamesTakeTheLowestNumberNoMemberAnswersTo) {
  const uint32_t Seed = test::TestSeed(4409);
  std::mt19937 Random(Seed);
  for (const bool Keyed : {false, true}) {
    for (const TORVString& Prefix : {TORVString(u"P"), TORVString(u"Ab_")}) {
      for (int Round = 0; Round < 40; ++Round) {
        std::unique_ptr<TUsers> Users =
            Keyed ? std::make_unique<TKeyedUsers>(&Config) : std::make_unique<TUsers>(&Config);
        TORVString Other = Prefix;
        Other.back() = Other.back() == u'P' ? u'Q' : u'X';
        TORVString Swapped = Prefix;
        for (char16_t& Unit : Swapped)
          if ((Unit | 32) >= u'a' && (Unit | 32) <= u'z') Unit ^= 32;
        const int Count = static_cast<int>(Random() % 30);
        for (int Member = 0; Member < Count; ++Member) {
          const TORVString Number = IntToString(static_cast<int32_t>(Random() % 25));
          const TORVString Names[] = {Prefix + Number,       Swapped + Number, Prefix + u"0" + Number,
                                      Prefix + Number + u"x", Other + Number,   Prefix + Number + u"  ",
                                      Prefix + Number + u" x"};
          try {
            AddUser(*Users, Names[Random() % 7]);
          } catch (const EORVException&) {
            // A name taken already (in another case) or refused.
          }
        }
        TORVString Expected;
        for (int32_t Number = 1; Expected.empty(); ++Number)
          if (Users->FindByName(Prefix + IntToString(Number), false) == nullptr) Expected = Prefix + IntToString(Number);
        EXPECT_EQ(Users->GetUniqueName(Prefix), Expected)
            << "seed " << Seed << " keyed " << Keyed << " prefix " << StringToUtf8(Prefix) << " round " << Round;
      }
    }
  }
}

// The lowest free number past full words of taken numbers: every number
// up to Count taken, then one of them freed, members added in scattered
// order, in a plain list and in a keyed one.
TEST_F(ConfigObjectsTest, UniqueNamesFindTheGapPastManyTakenNumbers) {
  const uint32_t Seed = test::TestSeed(6203);
  std::mt19937 Random(Seed);
  for (const bool Keyed : {false, true}) {
    for (const int32_t Count : {62, 63, 64, 65, 127, 128, 129, 200}) {
      std::unique_ptr<TUsers> Users =
          Keyed ? std::make_unique<TKeyedUsers>(&Config) : std::make_unique<TUsers>(&Config);
      std::vector<int32_t> Numbers(static_cast<size_t>(Count));
      for (int32_t Number = 1; Number <= Count; ++Number) Numbers[static_cast<size_t>(Number - 1)] = Number;
      std::shuffle(Numbers.begin(), Numbers.end(), Random);
      std::vector<TUser*> Members;
      for (const int32_t Number : Numbers) Members.push_back(AddUser(*Users, test::NumberedName(u"R", Number)));
      const std::string Where = "seed " + std::to_string(Seed) + " keyed " + std::to_string(Keyed) + " count " +
                                std::to_string(Count);
      EXPECT_EQ(Users->GetUniqueName(u"R"), test::NumberedName(u"R", Count + 1)) << Where;
      const size_t Freed = Random() % Members.size();
      std::unique_ptr<TUser> Gone(Members[Freed]);
      Users->Remove(Gone.get());
      EXPECT_EQ(Users->GetUniqueName(u"R"), test::NumberedName(u"R", Numbers[Freed])) << Where;
    }
  }
}

// A member that goes by a name it makes from something else (as an index
// column goes by its column's name) is asked through that name, not the
// one it keeps.
class TBorrowedName final : public TORVConfigObject {
 public:
  explicit TBorrowedName(TORVString Borrowed) : FBorrowed(std::move(Borrowed)) { SetName(u"P1"); }
  TORVString GetName() const override { return FBorrowed; }
  bool HasName(std::u16string_view Name) const override { return SameString(GetName(), Name); }
  bool HasSameName(const TORVConfigObject& Other) const override { return Other.HasName(GetName()); }

 private:
  TORVString FBorrowed;
};

TEST_F(ConfigObjectsTest, UniqueNamesAskMembersByTheNamesTheyGoBy) {
  TBorrowedName Second(u"p2");
  TBorrowedName Third(u"P3  ");
  TBorrowedName Other(u"Q4");
  TORVSelectedConfigObjects Selection;
  Selection.Add(&Second);
  Selection.Add(&Third);
  Selection.Add(&Other);
  EXPECT_EQ(Selection.GetUniqueName(u"P"), u"P1");
  TBorrowedName First(u"P1");
  Selection.Add(&First);
  EXPECT_EQ(Selection.GetUniqueName(u"P"), u"P4");
}

TEST_F(ConfigObjectsTest, CreateAndDropTextsJoinTheVisibleMembers) {
  TUsers Users(&Config);
  EXPECT_EQ(Users.GetCreateSQL(false, false, false), u"");
  AddUser(Users, u"A");
  AddUser(Users, u"B")->SetHidden(true);
  AddUser(Users, u"C");
  EXPECT_EQ(Users.GetCreateSQL(false, false, false), u"CREATE USER \"A\",\r\nCREATE USER \"C\"");
  EXPECT_EQ(Users.GetDropSQL(false, false), u"DROP USER \"A\",\r\nDROP USER \"C\"");
}

TEST_F(ConfigObjectsTest, RenameChecksTheMembersOwnRules) {
  TUsers Users(&Config);
  TUser* Ann = AddUser(Users, u"Ann");
  AddUser(Users, u"Bob");
  EXPECT_EQ(ErrorOf([&] { Users.CheckRename(Ann, u"a#b"); }),
            "406 Invalid user identifier 'a#b' in the configuration Main");
  EXPECT_EQ(ErrorOf([&] { Users.CheckRename(Ann, u"j.doe"); }), "no error");
  EXPECT_EQ(ErrorOf([&] { Users.CheckRename(Ann, u"ANN"); }), "no error");
  EXPECT_EQ(ErrorOf([&] { Users.CheckRename(Ann, u"bob  "); }),
            "400 The user Bob already exists in the configuration Main");
}

TEST_F(ConfigObjectsTest, StreamSkipsSystemMembersAndLoadsIntoAnEmptyList) {
  TUsers Users(&Config);
  AddUser(Users, u"System")->SetSystemObject(true);
  AddUser(Users, u"Ann")->SetDescription(u"Clerk");
  AddUser(Users, u"Bob");
  TORVMemoryStream Stream(CharacterSetUnicode);
  Users.Save(Stream, false);
  Stream.SetPosition(0);
  EXPECT_EQ(Stream.ReadInteger(), 2);
  Stream.SetPosition(0);
  TUsers Copy(&Config);
  Copy.Load(Stream);
  EXPECT_EQ(Names(Copy), (std::vector<TORVString>{u"Ann", u"Bob"}));
  EXPECT_EQ(Copy.GetUser(0)->GetDescription(), u"Clerk");
  EXPECT_EQ(Copy.GetUser(1)->GetParent(), &Copy);
}

TEST_F(ConfigObjectsTest, ReloadKeepsInstancesBySystemMembersFirstAndReportsTheRest) {
  TUsers Users(&Config);
  TUser* System = AddUser(Users, u"System");
  System->SetSystemObject(true);
  TUser* Ann = AddUser(Users, u"Ann");
  TUser* Bob = AddUser(Users, u"Bob");
  AddUser(Users, u"Cy");

  // What another session saved: Bob renamed and before Ann, Cy dropped, Di
  // new.
  TUsers Saved(&Config);
  for (TUser* Member : {Bob, Ann}) {
    auto* Copy = static_cast<TUser*>(Saved.GetNewObject());
    Copy->Assign(Member, false);
    Saved.Add(Copy);
  }
  Saved.GetUser(0)->SetName(u"Robert");
  AddUser(Saved, u"Di");
  TORVMemoryStream Stream(CharacterSetUnicode);
  Saved.Save(Stream, false);
  Stream.SetPosition(0);

  std::vector<TORVString> Removed;
  Config.SetOnObjectRemoved([&](TORVConfigObject* Object) { Removed.push_back(Object->GetName()); });
  Users.Load(Stream);
  EXPECT_EQ(Names(Users), (std::vector<TORVString>{u"System", u"Robert", u"Ann", u"Di"}));
  EXPECT_EQ(Users.GetUser(0), System);
  EXPECT_EQ(Users.GetUser(1), Bob);
  EXPECT_EQ(Users.GetUser(2), Ann);
  EXPECT_EQ(Removed, (std::vector<TORVString>{u"Cy"}));
}

// A family passes its class as data: the factory makes a collection of the
// configuration given, and the table is described by positions after
// "__RowID".
TEST_F(ConfigObjectsTest, AClassDescriptorMakesItsCollectionAndNamesItsTable) {
  static const TORVTableDescription UsersTable{
      {{u"Name", dtCharacter, 0, 80, 0, true}, {u"Description", dtLargeObject, stClob}}, {{u"Name", {1}}}};
  const TORVConfigObjectsClass UsersClass{[](TORVConfig* Owner) { return new TUsers(Owner); }, u"Users",
                                          &UsersTable};
  std::unique_ptr<TORVConfigObjects> Made(UsersClass.Create(&Config));
  std::unique_ptr<TORVConfigObject> Member(Made->GetNewObject());
  EXPECT_EQ(Member->GetConfig(), &Config);
  EXPECT_EQ(Member->GetTypeName(), u"user");
  EXPECT_EQ(UsersClass.Description->Indexes[0].Positions, (std::vector<int32_t>{1}));
  EXPECT_EQ(TORVString(TORVConfigObjectsClass().TableName), u"");
}

// Collection streams as they come from a damaged or hostile file: every
// truncation of a valid stream and random bytes, loaded into an empty and
// into a filled list. Each load either succeeds or raises an engine error,
// and a member count the bytes cannot hold is refused before anything is
// made.
// Each corruption of an owning collection breaks one of its invariants:
// CheckInvariants catches it. The next change of the members catches a
// member out of place at once; an ID clash it sees only in the new member.
TEST_F(ConfigObjectsTest, ACorruptedCollectionBreaksItsInvariants) {
  struct TCase {
    const char* Name;
    std::function<void(TUsers&)> Corrupt;
    bool CaughtByAdd;
  };
  const TCase Cases[] = {
      {"a member out of its place", [](TUsers& Users) { Users.GetUser(1)->SetPosition(2); }, true},
      {"a member under another parent", [this](TUsers& Users) { Users.GetUser(1)->SetParent(&Config); }, true},
      {"two members under one ID", [](TUsers& Users) { Users.GetUser(2)->SetID(Users.GetUser(0)->GetID()); }, false},
      {"plain members of a system collection",
       [](TUsers& Users) { Users.TORVConfigObject::SetSystemObject(true); }, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TUsers Users(&Config);
    for (const char16_t* Name : {u"Ann", u"Bob", u"Cy"}) AddUser(Users, Name);
    Users.CheckInvariants();
    Case.Corrupt(Users);
    EXPECT_THROW(Users.CheckInvariants(), std::logic_error);
    // The new member is the list's once it is in, also when the check fails.
    TORVConfigObject* Dan = Users.GetNewObject();
    Dan->SetName(u"Dan");
    if (Case.CaughtByAdd) {
      EXPECT_THROW(Users.Add(Dan), std::logic_error);
    } else {
      Users.Add(Dan);
      EXPECT_THROW(Users.CheckInvariants(), std::logic_error);
    }
  }
}

// Two members that share a name are refused by Add; two under one ID, the
// key a reload matches members by, are refused by the load as damage.
TEST_F(ConfigObjectsTest, AStreamWithTwoMembersUnderOneIDIsAMetadataError) {
  TUsers Users(&Config);
  TUser* Ann = AddUser(Users, u"Ann");
  AddUser(Users, u"Bob")->SetID(Ann->GetID());
  const TORVBytes Bytes = test::SavedBytes(Users, false);
  for (bool Filled : {false, true}) {
    SCOPED_TRACE(Filled ? "into a filled list" : "into an empty list");
    TUsers Target(&Config);
    if (Filled) AddUser(Target, u"Zed");
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { Target.Load(Stream); }),
              "100 There is an error in the metadata for the user  in the configuration Main (The object ID " +
                  std::to_string(Ann->GetID()) + " is stored twice)");
  }
}

TEST_F(ConfigObjectsTest, TruncatedAndRandomStreamsAreRefusedOrLoaded) {
  TUsers Source(&Config);
  for (const char16_t* Name : {u"Ann", u"Bob", u"Cy"}) AddUser(Source, Name)->SetDescription(u"Desk");
  TORVMemoryStream Valid(CharacterSetUnicode);
  Source.Save(Valid, false);
  const TORVBytes Bytes(Valid.GetMemory(), Valid.GetMemory() + Valid.GetSize());

  std::vector<TORVBytes> Inputs;
  for (size_t Length = 0; Length <= Bytes.size(); ++Length) Inputs.emplace_back(Bytes.begin(), Bytes.begin() + Length);
  std::mt19937 Random(20261210);
  for (int32_t Round = 0; Round < 400; ++Round) {
    TORVBytes Input = Bytes;
    if (Round % 2 == 0) {
      Input.resize(Random() % 64);
      for (uint8_t& Byte : Input) Byte = static_cast<uint8_t>(Random());
    } else {
      for (int32_t Flip = 0; Flip < 3; ++Flip) Input[Random() % Input.size()] = static_cast<uint8_t>(Random());
    }
    Inputs.push_back(std::move(Input));
  }
  for (const TORVBytes& Input : Inputs) {
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.Write(Input.data(), static_cast<int32_t>(Input.size()));
    for (bool Filled : {false, true}) {
      Stream.SetPosition(0);
      TUsers Target(&Config);
      if (Filled) AddUser(Target, u"Zed");
      try {
        Target.Load(Stream);
      } catch (const EORVException& Error) {
        EXPECT_EQ(Error.ErrorCode(), 100);
      }
      EXPECT_LE(Target.GetCount(), 1 + static_cast<int32_t>(Input.size()) / 6);
    }
  }

  for (const int32_t Count : {-1, 4097, 3}) {
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.WriteInteger(Count);
    Stream.WriteInteger(0);
    Stream.SetPosition(0);
    TUsers Target(&Config);
    EXPECT_EQ(ErrorOf([&] { Target.Load(Stream); }),
              "100 There is an error in the metadata for the user  in the configuration Main (The object count " +
                  std::to_string(Count) + " in the stream is invalid)");
    EXPECT_EQ(Target.GetCount(), 0);
  }
}

}  // namespace
}  // namespace orv
