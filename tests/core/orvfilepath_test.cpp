#include "core/orvfilepath.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// A folder and a name joined in one string read as the folder with its
// separator and then the name, whatever blanks and line ends the folder
// carries.
TEST(PathHelpers, AFileNameJoinsItsFolderAsTheFolderWithItsSeparator) {
  const struct {
    const char16_t* Folder;
    const char16_t* Expected;
  } Cases[] = {
      {u"", u"T.ORVTbl"},
      {u"   ", u"T.ORVTbl"},
      {u"/", u"/T.ORVTbl"},
      {u"/data", u"/data/T.ORVTbl"},
      {u"/data/", u"/data/T.ORVTbl"},
      {u"  /data  ", u"/data/T.ORVTbl"},
      {u"\r\n/data/\r\n", u"/data/T.ORVTbl"},
      {u" \r\n /data", u" /data/T.ORVTbl"},
      {u"rel", u"rel/T.ORVTbl"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(JoinFileName(Case.Folder, u"T.ORVTbl"), Case.Expected);
    EXPECT_EQ(JoinFileName(Case.Folder, u"T.ORVTbl"), IncludeTrailingBackslash(Case.Folder) + u"T.ORVTbl");
    EXPECT_EQ(JoinFileName(Case.Folder, u""), IncludeTrailingBackslash(Case.Folder));
  }
}

TEST(PathHelpers, SplitAndJoinNames) {
  EXPECT_EQ(ExcludeTrailingBackslash(u"/data/"), u"/data");
  EXPECT_EQ(ExcludeTrailingBackslash(u" /data/ "), u"/data");
  EXPECT_EQ(IncludeTrailingBackslash(u""), u"");
  EXPECT_EQ(IncludeTrailingBackslash(u"/data"), u"/data/");
  EXPECT_EQ(IncludeTrailingBackslash(u"/data/"), u"/data/");
  EXPECT_EQ(ExtractFilePath(u"/data/T.ORVTbl"), u"/data");
  EXPECT_EQ(ExtractFilePath(u"T.ORVTbl"), u"T.ORVTbl");
  EXPECT_EQ(ExtractFileName(u"/data/T.ORVTbl"), u"T.ORVTbl");
  EXPECT_EQ(ExtractFileExt(u"/data/T.ORVTbl"), u".ORVTbl");
  EXPECT_EQ(ExtractFileExt(u"/data.d/T"), u"");
  EXPECT_EQ(ExtractFileRoot(u"/data/T.ORVTbl", u""), u"/data/T");
  EXPECT_EQ(ExtractFileRoot(u"/data/T.ORVTbl", u".orvtbl"), u"/data/T");
  EXPECT_EQ(ExtractFileRoot(u"/data/T.ORVTbl", u".ORVIdx"), u"/data/T.ORVTbl");
  EXPECT_EQ(ExtractFileRoot(u"/data.d/T", u""), u"/data.d/T");
  EXPECT_EQ(ChangeFileExt(u"/data/T.ORVTbl", u".ORVIdx"), u"/data/T.ORVIdx");
  EXPECT_EQ(ChangeFileExt(u"/data/T", u".ORVIdx"), u"/data/T.ORVIdx");
  EXPECT_EQ(EnsureFileExt(u" /data/T.tmp ", u".TMP", u".ORVTbl"), u"/data/T.ORVTbl");
  EXPECT_EQ(EnsureFileExt(u"/data/T", u".tmp", u".ORVTbl"), u"/data/T.ORVTbl");
  EXPECT_EQ(EnsureFileExt(u"/data/T.x", u"", u".ORVTbl"), u"/data/T.x.ORVTbl");
  // A first extension joins the trimmed name, as a replaced one does.
  EXPECT_EQ(EnsureFileExt(u" /data/T ", u"", u".ORVTbl"), u"/data/T.ORVTbl");
  EXPECT_EQ(StripFilePathAndExtension(u"/data/T.ORVTbl", u".ORVTbl"), u"T");
  EXPECT_FALSE(IsRelativePath(u"/data"));
  EXPECT_FALSE(IsRelativePath(u"C:\\data"));
  EXPECT_TRUE(IsRelativePath(u"data/x"));
  EXPECT_TRUE(IsRelativePath(u""));
}

}  // namespace
}  // namespace orv
