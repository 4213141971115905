#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgralter.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

using test::AddTestIndex;
using test::TMaintenanceCopy;
using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;
using test::TTableShape;

constexpr int32_t FaultPictureColumn = 4;

// t with a BLOB column, its primary key, a unique key on n, a text index on
// name, published.
TTableShape RestructuredShape() {
  TTableShape Shape;
  Shape.Configure = [](TORVBaseTable& Table) {
    AddTestColumn(Table.GetColumns(), u"pic", dtLargeObject, stBlob);
    Table.GetColumns().SetupColumnInformation();
    test::AddPrimaryKey(&Table);
    test::AddConstraint(&Table, u"UniqueN", ctUnique, {u"n"}, AddTestIndex(&Table, u"ByN", itUnique, {u"n"}));
    AddTestIndex(&Table, u"Words", itTextIndex, {u"name"});
    Table.SetIsPublished(true);
  };
  return Shape;
}

// One restructuring operation: what it changes in the copy, and its run.
struct TRestructuring {
  const char* Name;
  std::function<void(TMaintenanceCopy&)> Change;
  bool Optimize = false;
};

class TableRestructuringFaults : public test::TableFolderTest {
 protected:
  void TearDown() override {
    Copy.reset();
    test::TableFolderTest::TearDown();
  }
  // Rows inserted as a restructuring inserts them (a published table logs
  // nothing then), each with a picture of its own; a few logged updates.
  static TModelRows Fill(TTableConnection& Session, int32_t Count) {
    TModelRows Rows;
    TORVMemoryStream Picture(Session.CharacterSet());
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const TModelRow Row{Id, u"word" + IntToString(Id % 13) + u" w" + IntToString(Id % 5), Id * 3};
      TORVRowsetRowValues& Given = Session.NewValues(Row);
      Given.GetItems(0)->SetAsInteger(Id);
      const std::string Bytes(static_cast<size_t>(50 + Id % 300), static_cast<char>('a' + Id % 26));
      Picture.Truncate();
      Picture.Write(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int32_t>(Bytes.size()));
      Picture.SetPosition(0);
      Given.GetItems(FaultPictureColumn)->SetAsBlob(&Picture);
      Session.InsertValues(Given, true);
      Rows[Id] = Row;
    }
    TORVMemoryStream Update(Session.CharacterSet());
    for (int32_t At = 0; At < 8; ++At) {
      const std::string Bytes(static_cast<size_t>(300 + At * 211), static_cast<char>('A' + At));
      Update.Truncate();
      Update.Write(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int32_t>(Bytes.size()));
      Session.Manager->WritePublishedUpdatesStream(Update, 0);
    }
    return Rows;
  }
  std::string Verified(TTableConnection& Session) {
    const test::TVerifyRun Run = test::VerifyTable(Session, false);
    if (Run.Result && !Run.FoundErrors) return "";
    return "verifies with findings: " + test::Joined(Run.Findings);
  }

  std::unique_ptr<TMaintenanceCopy> Copy;
};

// RESTART WITH 100 writes the rows file's header of the table in place.
// A write of it that fails or tears, with the process gone before anything
// else reaches the disk, leaves the old last value or a table that asks
// for a repair when it opens: never a torn header taken as whole.
TEST_F(TableRestructuringFaults, ARestartWhoseHeaderWriteFailsLeavesTheOldValueOrAsksForARepair) {
  TTableShape Shape;
  Shape.Configure = [](TORVBaseTable& Table) {
    AddTestColumn(Table.GetColumns(), u"seq", dtInteger)->SetIdentity(true);
    Table.GetColumns().SetupColumnInformation();
  };
  for (const test::TFaultMode Mode : {test::fmFail, test::fmTorn}) {
    for (int32_t N = 1;; ++N) {
      const std::string Round = std::string(Mode == test::fmTorn ? "torn " : "failed ") + std::to_string(N);
      SCOPED_TRACE(Round);
      ASSERT_LT(N, 20) << "no round completed";
      TTableConnection& Session = NewSession(Shape, Round);
      Session.Open(ltExclusive);
      for (int32_t Id = 1; Id <= 20; ++Id) Session.Insert({Id, u"r", Id});
      Copy = std::make_unique<TMaintenanceCopy>(Session);
      Copy->Column(u"seq")->SetSeedValue(100);
      Copy->Column(u"seq")->SetAlterRestartIdentity(true);
      Copy->SetAlterState({}, {}, {}, {asIdentityColumnsAltered});
      Copy->WriteOld();
      const int32_t WritesBefore = Files->Faults().GetCount(test::fkWrite);
      Files->Faults().FailNext(test::fkWrite, N, Mode);
      bool Raised = false;
      try {
        Copy->RunAlter();
      } catch (const EORVException&) {
        Raised = true;
      }
      const bool Hit = Files->Faults().GetCount(test::fkWrite) - WritesBefore >= N;
      Files->Faults().Clear();
      // The disk as a crash right now leaves it.
      const std::string Crashed = Round + " crashed";
      std::filesystem::copy(Folder() / Round, Folder() / Crashed);
      Copy.reset();
      CloseSessions();
      EXPECT_EQ(Raised, Hit) << "a failed header write reported as success";
      TTableConnection& Reopened = NewSession(Shape, Crashed);
      const std::string OpenError = test::ErrorOf([&] { Reopened.Open(); });
      if (OpenError != "no error") {
        EXPECT_EQ(OpenError, test::RepairRequired);
      } else {
        const int32_t Seq = Reopened.Table->GetColumns().FindByName(u"seq", true)->GetPosition();
        EXPECT_EQ(Reopened.Manager->RowsetManager()->GetLastValueAt(Seq), Hit ? 20 : 100);
        EXPECT_EQ(Reopened.Scan().size(), 20u);
      }
      CloseSessions();
      if (!Hit) break;
    }
  }
}

// The operations the fault rounds run.
const TRestructuring FaultedOperations[] = {
    {"optimize", [](TMaintenanceCopy&) {}, true},
    {"alter", [](TMaintenanceCopy& New) { New.SetAlterState({}, {}, {}, {asRebuild, asRebuildAll}); }},
    {"alter rows",
     [](TMaintenanceCopy& New) {
       AddTestColumn(New.Table()->GetColumns(), u"extra", dtInteger);
       New.Table()->GetColumns().SetupColumnInformation();
       New.SetAlterState({}, {}, {}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
     }},
    {"alter indexes",
     [](TMaintenanceCopy& New) {
       New.Index(u"Words")->SetTextWordLength(12);
       New.SetAlterState({}, {u"Words"}, {});
     }},
    {"alter constraints",
     [](TMaintenanceCopy& New) {
       std::unique_ptr<TORVConstraint> Dropped(New.Constraint(u"UniqueN"));
       New.Table()->GetConstraints().Remove(Dropped.get());
       New.SetAlterState({}, {}, {}, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
     }},
    {"alter published updates",
     [](TMaintenanceCopy& New) {
       New.Table()->SetPublishCompression(6);
       New.SetAlterState({}, {}, {});
     }},
};

void PrintTo(const TRestructuring& Operation, std::ostream* Out) { *Out << Operation.Name; }

class TableRestructuringFaultRounds : public TableRestructuringFaults,
                                      public testing::WithParamInterface<TRestructuring> {};

// Every write of the new files fails in turn, as a failed and as a torn
// write, until a round completes. A round that hits its fault never
// answers True; the old files are then as they were, and the old table
// reads its rows, takes an insert and verifies clean. The completing
// round's files hold the same rows and verify clean.
TEST_P(TableRestructuringFaultRounds, AFailedWriteOfTheNewFilesLeavesTheOldTableWhole) {
  const TRestructuring& Operation = GetParam();
  constexpr int32_t RowCount = 200;
  {
    for (const test::TFaultMode Mode : {test::fmFail, test::fmTorn}) {
      bool Completed = false;
      for (int32_t N = 1; !Completed; ++N) {
        const std::string Round = std::string(Operation.Name) + (Mode == test::fmTorn ? " torn " : " failed ") +
                                  std::to_string(N);
        SCOPED_TRACE(Round);
        ASSERT_LT(N, 400) << "no round completed";
        TTableConnection& Session = NewSession(RestructuredShape(), Round);
        Session.Open(ltExclusive);
        const TModelRows Rows = Fill(Session, RowCount);
        Copy = std::make_unique<TMaintenanceCopy>(Session);
        Operation.Change(*Copy);
        Copy->WriteOld();
        const auto Before = test::FolderBytes(Folder() / Round, false);
        const int32_t WritesBefore = Files->Faults().GetCount(test::fkWrite);
        Files->Faults().FailNext(test::fkWrite, N, Mode);
        bool Answered = false;
        bool Raised = false;
        try {
          Answered = Operation.Optimize ? Copy->RunOptimize(0) : Copy->RunAlter();
          Copy->Close();
        } catch (const EORVException&) {
          Raised = true;
        }
        const bool Hit = Files->Faults().GetCount(test::fkWrite) - WritesBefore >= N;
        Files->Faults().Clear();
        if (!Hit) {
          ASSERT_TRUE(Answered && !Raised);
          Completed = true;
          Copy->Exchange();
          EXPECT_EQ(Session.Scan(), Rows);
          EXPECT_EQ(Verified(Session), "");
        } else {
          EXPECT_FALSE(Answered && !Raised) << "a failed write reported as success";
          Copy->Manager().Drop(false);
          Session.Manager->Write(true);
          EXPECT_TRUE(test::FolderBytes(Folder() / Round, false) == Before);
          EXPECT_EQ(Session.Scan(), Rows);
          TORVRowsetRowValues& Late = Session.NewValues({RowCount + 1, u"late", -1});
          Late.GetItems(0)->SetAsInteger(RowCount + 1);
          Session.InsertValues(Late, true);
          EXPECT_EQ(Verified(Session), "");
        }
        Copy.reset();
        CloseSessions();
        std::filesystem::remove_all(Folder() / Round);
      }
    }
  }
}


INSTANTIATE_TEST_SUITE_P(Operations, TableRestructuringFaultRounds, testing::ValuesIn(FaultedOperations),
                         [](const testing::TestParamInfo<TRestructuring>& Info) {
                           std::string Name;
                           for (const char* At = Info.param.Name; *At != 0; ++At)
                             if (*At != ' ') Name += *At;
                           return Name;
                         });

}  // namespace
}  // namespace orv
