#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvtable.h"
#include "core/orvliteral.h"
#include "eval/orvtablemgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgralter.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"

namespace orv {
namespace {

using test::AddConstraint;
using test::TMaintenanceCopy;
using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;
using test::TTableShape;

class TableRestructuring : public test::TableFolderTest {
 protected:
  void TearDown() override {
    Copy.reset();
    test::TableFolderTest::TearDown();
  }
  // Every file of Subfolder by name, with its bytes.
  std::map<std::string, std::string> DiskFiles(const std::string& Subfolder = "db") {
    std::map<std::string, std::string> Files;
    for (const std::string& Name : FilesIn(Subfolder)) {
      std::ifstream In(Folder() / Subfolder / Name, std::ios::binary);
      Files[Name] = std::string(std::istreambuf_iterator<char>(In), {});
    }
    return Files;
  }
  static TTableShape Published(int32_t Compression) {
    TTableShape Shape;
    Shape.Configure = [Compression](TORVBaseTable& Table) {
      Table.SetIsPublished(true);
      Table.SetPublishCompression(Compression);
    };
    return Shape;
  }
  // t held exclusively, as an alteration holds it, with what the session
  // logs collected in Log.
  TTableConnection& OpenAltered(const TTableShape& Shape = {}, const std::string& Subfolder = "db") {
    TTableConnection& Session = NewSession(Shape, Subfolder);
    Session.Open(ltExclusive);
    Session.Database.Session().SetProgressInterval(0);
    Session.Database.Session().SetOnLogMessage(
        [this](const TORVString& Line) { Log.push_back(StringToUtf8(Line)); });
    return Session;
  }
  TMaintenanceCopy& CopyOf(TTableConnection& Session) {
    Copy = std::make_unique<TMaintenanceCopy>(Session);
    return *Copy;
  }
  // Rows 1..Count, name "n<i mod 7>", n = Count - i; every Gap-th row
  // deleted again.
  static TModelRows Fill(TTableConnection& Session, int32_t Count, int32_t Gap) {
    TModelRows Rows;
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const TModelRow Row{Id, u"n" + IntToString(Id % 7), Count - Id};
      Rows[Session.Insert(Row)] = Row;
    }
    for (auto At = Rows.begin(); Gap > 0 && At != Rows.end();) {
      if (At->second.Id % Gap == 0) {
        Session.Delete(At->first);
        At = Rows.erase(At);
      } else {
        ++At;
      }
    }
    return Rows;
  }
  // Each row number's status and row ID in t's rows file.
  static std::vector<std::pair<int32_t, int32_t>> Slots(TTableConnection& Session) {
    std::vector<std::pair<int32_t, int32_t>> Found;
    for (int32_t Number = 1; Number <= Session.Manager->GetPhysicalRowCount(); ++Number) {
      Session.Manager->GetRowByNumber(Number, *Session.Row);
      const bool Live = Session.Row->GetStatus() != TORVRowsetRow::StatusDeleted;
      Found.emplace_back(Live ? 0 : 1, Live ? Session.Row->GetRowID() : 0);
    }
    return Found;
  }
  std::string Verified(TTableConnection& Session) {
    const test::TVerifyRun Run = test::VerifyTable(Session, false);
    if (Run.Result && !Run.FoundErrors) return "";
    return "verifies with findings: " + test::Joined(Run.Findings);
  }
  size_t Logged(const std::string& Part) const {
    size_t Count = 0;
    for (const std::string& Line : Log) Count += Line.find(Part) != std::string::npos ? 1 : 0;
    return Count;
  }

  std::vector<std::string> Log;
  std::unique_ptr<TMaintenanceCopy> Copy;
};

// ------------------------------------------------------- published updates

struct TPublishCase {
  const char* Name;
  int32_t Compression;
  std::vector<int32_t> Sizes;
};

TORVBytes UpdateBytes(int32_t Size, int32_t Seed) {
  TORVBytes Bytes(static_cast<size_t>(Size));
  for (int32_t At = 0; At < Size; ++At) Bytes[static_cast<size_t>(At)] = static_cast<uint8_t>((At / 3 + Seed * 31) % 251);
  return Bytes;
}

TEST_F(TableRestructuring, PublishedUpdatesReadBackInOrderAsWritten) {
  const TPublishCase Cases[] = {
      {"plain", 0, {40, 0, 1700, 5}},
      {"compressed", 6, {40, 1700, 0, 9000}},
      {"fastest", 1, {3, 513, 512, 511}},
  };
  for (const TPublishCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenSession(Published(Case.Compression), Case.Name);
    TORVMemoryStream Stream(Session.CharacterSet());
    for (size_t At = 0; At < Case.Sizes.size(); ++At) {
      const TORVBytes Bytes = UpdateBytes(Case.Sizes[At], static_cast<int32_t>(At));
      Stream.Truncate();
      if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
      Session.Manager->WritePublishedUpdatesStream(Stream, Case.Compression);
    }
    Session.Manager->Write(false);
    int32_t Block = 1;
    for (size_t At = 0; At < Case.Sizes.size(); ++At) {
      Session.Manager->CheckForChanges(false);
      Stream.Truncate();
      Session.Manager->ReadPublishedUpdatesStream(Block, Stream, Case.Compression > 0);
      EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked)) << "record " << At;
      const TORVBytes Bytes = UpdateBytes(Case.Sizes[At], static_cast<int32_t>(At));
      ASSERT_EQ(Stream.GetSize(), static_cast<int64_t>(Bytes.size())) << "record " << At;
      EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Stream.GetMemory())) << "record " << At;
    }
    EXPECT_GT(Block, Session.Manager->PublishedUpdatesManager()->GetLastNumber());
    CloseSessions();
  }
}

TEST_F(TableRestructuring, AFailedPublishedUpdatesReadGivesBackTheReadLock) {
  TTableConnection& Session = OpenSession(Published(0));
  TORVMemoryStream Stream(Session.CharacterSet());
  Stream.Write(reinterpret_cast<const uint8_t*>("abc"), 3);
  Session.Manager->WritePublishedUpdatesStream(Stream, 0);
  Session.Manager->Write(false);
  Session.Manager->CheckForChanges(false);
  ASSERT_TRUE(Session.Table->GetLockState().Contains(lsReadLocked));
  int32_t Block = 40;
  EXPECT_THROW(Session.Manager->ReadPublishedUpdatesStream(Block, Stream, false), EORVException);
  EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
}

// ------------------------------------------------------- emptying

TEST_F(TableRestructuring, EmptyingWithConstraintsChecksEveryRowFirstAndAStopKeepsThem) {
  struct TCase {
    const char* Name;
    bool Stop;
  };
  for (const TCase& Case : {TCase{"completed", false}, TCase{"stopped", true}}) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenSession({}, Case.Name);
    const TModelRows Rows = Fill(Session, 300, 0);
    Session.Database.Session().SetProgressInterval(0);
    int32_t Reports = 0;
    Session.Database.Session().SetOnProgress([&](int32_t, bool& Continue) { Continue = !Case.Stop || ++Reports < 3; });
    EXPECT_EQ(Session.Manager->Empty(false), !Case.Stop);
    Session.Database.Session().SetOnProgress({});
    EXPECT_EQ(Session.Database.Session().ProgressDepth, 0);
    EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
    EXPECT_EQ(Session.Scan(), Case.Stop ? Rows : TModelRows{});
    EXPECT_EQ(Session.IndexesAgreeWithRows(), "");
    CloseSessions();
  }
}

}  // namespace
}  // namespace orv
