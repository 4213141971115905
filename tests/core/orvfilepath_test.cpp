#include "core/orvfilepath.h"

#include <gtest/gtest.h>

#include <iterator>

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

// A first extension written over the name reads as the one EnsureFileExt
// makes, blanks and line ends trimmed from either end, and stays in the
// name's own buffer when that has room.
TEST(PathHelpers, AFirstExtensionWrittenInPlaceReadsAsTheEnsuredName) {
  const struct {
    const char16_t* Name;
    const char16_t* Extension;
    const char16_t* Expected;
  } Cases[] = {
      {u"T", u".ORVTbl", u"T.ORVTbl"},
      {u"  T  ", u".ORVTbl", u"T.ORVTbl"},
      {u"\r\nT\r\n", u".ORVIdx", u"T.ORVIdx"},
      {u" \r\n T", u".ORVIdx", u" T.ORVIdx"},
      {u"T.x", u".ORVTbl", u"T.x.ORVTbl"},
      {u"   ", u".ORVTbl", u".ORVTbl"},
      {u"", u".ORVTbl", u".ORVTbl"},
      {u"__Result_pc_17_4_2_db_long_enough_for_the_heap", u"", u"__Result_pc_17_4_2_db_long_enough_for_the_heap"},
      {u" __Result_pc_17_4_2_db_long_enough_for_the_heap ", u".ORVBlb",
       u"__Result_pc_17_4_2_db_long_enough_for_the_heap.ORVBlb"},
  };
  for (size_t At = 0; At < std::size(Cases); ++At) {
    const auto& Case = Cases[At];
    SCOPED_TRACE(At);
    TORVString Name;
    Name.reserve(TORVString(Case.Name).size() + TORVString(Case.Extension).size());
    Name.assign(Case.Name);
    const char16_t* Buffer = Name.data();
    AppendFileExtInPlace(Name, Case.Extension);
    EXPECT_EQ(Name, Case.Expected);
    EXPECT_EQ(Name, EnsureFileExt(Case.Name, u"", Case.Extension));
    EXPECT_EQ(Name.data(), Buffer);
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
