// Two databases of the table t in subfolders of one test folder, one
// publishing its updates and one loading them, with the load bracket a
// caller runs: one transaction, rolled back when the load fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "eval/orvloadupdates.h"
#include "storage/orvenginesettings.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"

namespace orv::test {

class UpdatesFolderTest : public TableFolderTest {
 public:
  // t with its primary key constraint on id; published when asked.
  static TTableShape Keyed(bool Published, int32_t PublishType = 1, int32_t Compression = 0) {
    TTableShape Shape;
    Shape.NameIndex = false;
    Shape.Configure = [=](TORVBaseTable& Table) {
      AddPrimaryKey(&Table);
      if (!Published) return;
      Table.SetIsPublished(true);
      Table.ResetPublishID();
      Table.SetPublishType(PublishType);
      Table.SetPublishCompression(Compression);
    };
    return Shape;
  }
  // A database of its own in Subfolder, with its own lock file.
  TTableConnection& OpenIn(const std::string& Subfolder, const TTableShape& Shape, int32_t CharacterSet = 1) {
    std::filesystem::create_directories(Folder() / Subfolder);
    Sessions.push_back(std::make_unique<TTableConnection>(Files.get(), PathName(Subfolder),
                                                          PathName(Subfolder + ".lock"), Shape));
    TTableConnection& Session = *Sessions.back();
    Session.Database.GetSessionSettings().SetCharacterSet(CharacterSet);
    Session.Open();
    return Session;
  }
  // Body between Begin and EndLoadUpdates in one transaction, rolled back
  // and raised again on failure.
  template <typename TBody>
  static void InLoad(TTableConnection& Target, bool NoTriggers, TBody Body) {
    Target.StartTransaction();
    try {
      Target.Manager->BeginLoadUpdates(NoTriggers);
    } catch (...) {
      Target.Rollback();
      throw;
    }
    try {
      Body();
    } catch (...) {
      Target.Manager->EndLoadUpdates(NoTriggers);
      Target.Rollback();
      throw;
    }
    Target.Manager->EndLoadUpdates(NoTriggers);
    Target.Commit();
  }
  // A stream led by its total, loaded as a cursor's cached updates are.
  static void LoadStream(TTableConnection& Target, const std::vector<uint8_t>& Bytes, TORVLoadUpdatesOptions Options = {}) {
    TORVMemoryStream In(Target.CharacterSet());
    In.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    In.SetPosition(0);
    int32_t Total = 0;
    In.ReadInteger(Total);
    InLoad(Target, Options.Contains(loDisableTriggers),
           [&] { Target.Manager->LoadUpdatesFromStream(In, Total, Options); });
  }
};

}  // namespace orv::test
