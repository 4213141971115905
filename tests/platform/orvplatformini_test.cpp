/*
 * Runs TORVIniFile against a real host.ini in a temporary folder and checks either the values it
 * hands back or the exact bytes it leaves on disk. A test usually puts raw bytes there or starts
 * without a file, then constructs the object, which reads the file at that moment, and queries or
 * changes it. Changes stay in memory until UpdateFile, so the tests of stored results call it
 * before they read the file back or open a second object on it.
 */
#include "platform/orvplatformini.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "platform/orvplatformos.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

class PlatformIniTest : public test::TempFolderTest {
 protected:
  // Binary mode passes byte marks, CR LF pairs and NUL bytes through as given. The stream closes
  // on return, so the text is on disk before a test constructs its TORVIniFile.
  void Write(const std::string& Text) {
    std::ofstream Out(Folder() / "host.ini", std::ios::binary);
    Out << Text;
  }
  std::string Read() const {
    std::ifstream In(Folder() / "host.ini", std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  TORVString Name() const { return PathName("host.ini"); }
};

TEST_F(PlatformIniTest, AMissingFileReadsAsEmptyAndIsWrittenOnlyOnUpdate) {
  TORVIniFile Ini(Name());
  EXPECT_FALSE(Ini.ValueExists(u"Server", u"Server Port"));
  EXPECT_EQ(u"dflt", Ini.ReadString(u"Server", u"Server Port", u"dflt"));
  EXPECT_EQ(7, Ini.ReadInteger(u"Server", u"Server Port", 7));
  Ini.WriteInteger(u"Server", u"Server Port", 12010);
  // WriteInteger alone must not create the file; only the UpdateFile below does.
  EXPECT_FALSE(std::filesystem::exists(Folder() / "host.ini"));
  Ini.UpdateFile();
  EXPECT_EQ("[Server]\nServer Port=12010\n", Read());
}

TEST_F(PlatformIniTest, SectionsAndKeysMatchIgnoringCaseAndBlanksAroundKeysAndValues) {
  // The input mixes a UTF-8 mark, CR LF and bare LF line ends, and blanks on both sides of a key
  // and its value. Server Port stands in two sections with different values, so a lookup that
  // ignored the section would show.
  Write("\xEF\xBB\xBF[server]\r\n  SERVER port = 5555 \r\nName=Caf\xC3\xA9\r\n[Other]\nServer Port=1\n");
  TORVIniFile Ini(Name());
  EXPECT_EQ(5555, Ini.ReadInteger(u"Server", u"Server Port", 0));
  EXPECT_EQ(u"Caf\u00e9", Ini.ReadString(u"SERVER", u"name", u""));
  EXPECT_EQ(1, Ini.ReadInteger(u"other", u"server port", 0));
}

// The default is -1, so a rejected text is told apart from a parsed one. 2147483648 is one past
// the largest int32_t, and 4294967296 would become 0 if it were merely cut to 32 bits; both must
// give -1.
TEST_F(PlatformIniTest, IntegersOutsideTheDecimal32BitFormGiveTheDefault) {
  const struct {
    const char* Text;
    int32_t Expected;
  } Cases[] = {{"12", 12},          {"-5", -5},          {"+7", 7},
               {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -1},
               {"4294967296", -1},  {"12x", -1},         {"ten", -1},
               {"", -1},            {"-", -1},           {"1 2", -1},
               {"99999999999999999999", -1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Write(std::string("[S]\nK=") + Case.Text + "\n");
    TORVIniFile Ini(Name());
    EXPECT_EQ(Case.Expected, Ini.ReadInteger(u"S", u"K", -1));
    EXPECT_EQ(Case.Expected != 0, Ini.ReadBool(u"S", u"K", true));
  }
}

TEST_F(PlatformIniTest, WritesKeepKeysNotesAndSectionsInPlaceAndAppendNewKeysToTheirSection) {
  Write("; settings\n[Server]\nServer Port=5555\n; a note\nCharacter Set=0\n\n[Other]\nA=1\n");
  TORVIniFile Ini(Name());
  // The key keeps the spelling it has in the file.
  Ini.WriteString(u"server", u"CHARACTER SET", u"1");
  // A new key goes after the last key of its section, ahead of the blank line that parts it from
  // [Other].
  Ini.WriteString(u"Server", u"Trace", u"0");
  Ini.WriteString(u"Other", u"B", u"2");
  Ini.WriteString(u"New", u"C", u"3");
  Ini.UpdateFile();
  EXPECT_EQ(
      "; settings\n[Server]\nServer Port=5555\n; a note\nCharacter Set=1\nTrace=0\n\n[Other]\nA=1\nB=2\n[New]\nC=3\n",
      Read());
  TORVIniFile Again(Name());
  Again.DeleteKey(u"Server", u"Trace");
  // Deleting a key that is not there must change nothing and raise nothing.
  Again.DeleteKey(u"Server", u"Missing");
  Again.UpdateFile();
  EXPECT_EQ("; settings\n[Server]\nServer Port=5555\n; a note\nCharacter Set=1\n\n[Other]\nA=1\nB=2\n[New]\nC=3\n",
            Read());
}

TEST_F(PlatformIniTest, ALineBreakInAValueCannotAddKeysOrSections) {
  TORVIniFile Ini(Name());
  // Each CR and each LF turns into one blank: the CR LF after x gives two, the lone LF before
  // [Other] and the lone CR after it give one each. The whole text thus stays on a single line
  // when read back.
  Ini.WriteString(u"Server", u"Server Job Category", u"x\r\nServer Port=1\n[Other]\rK=2");
  Ini.UpdateFile();
  TORVIniFile Again(Name());
  EXPECT_EQ(u"x  Server Port=1 [Other] K=2", Again.ReadString(u"Server", u"Server Job Category", u""));
  EXPECT_FALSE(Again.ValueExists(u"Server", u"Server Port"));
  EXPECT_FALSE(Again.ValueExists(u"Other", u"K"));
}

TEST_F(PlatformIniTest, AFileThatCannotBeReadRaisesTheSystemsText) {
  // A folder under the file's name exists but cannot be read as a file, which must not pass for a
  // missing file; the constructor itself has to raise.
  std::filesystem::create_directory(Folder() / "host.ini");
  try {
    TORVIniFile Ini(Name());
    FAIL() << "no error";
  } catch (const EORVPlatformError& E) {
    EXPECT_NE(std::string::npos, StringToUtf8(E.Message()).find("host.ini"));
    EXPECT_NE(0, E.OSErrorCode());
  }
}

TEST_F(PlatformIniTest, AFailedUpdateLeavesTheOldFileWhole) {
  Write("[S]\nK=1\n");
  TORVIniFile Ini(Name());
  Ini.WriteString(u"S", u"K", u"2");
  // The temporary file's name is taken by a folder, so the write fails.
  std::filesystem::create_directory(Folder() / "host.ini.tmp");
  EXPECT_THROW(Ini.UpdateFile(), EORVPlatformError);
  EXPECT_EQ("[S]\nK=1\n", Read());
}

// A file that is not UTF-8 text reads as empty and says so, rather than
// yielding keys made of mangled bytes; UTF-8 with or without its mark is
// read.
TEST_F(PlatformIniTest, OnlyUtf8TextIsReadAndAnyOtherEncodingIsReportedAsUnsupported) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Supported;
  };
  // The length is given because the text contains NUL bytes, which would otherwise end it at the
  // first one. The literal is split before the 1 so that \0 and 1 are not taken together as one
  // octal escape.
  const std::string Utf16 = std::string("\xFF\xFE[\0S\0]\0\n\0P\0=\0" "1\0\n\0", 18);
  const TCase Cases[] = {
      {"plain", "[S]\nP=1\n", true},
      {"with mark", "\xEF\xBB\xBF[S]\nP=1\n", true},
      {"accents", "[S]\nP=1\nD=caf\xC3\xA9\n", true},
      {"UTF-16LE", Utf16, false},
      {"UTF-16BE mark", std::string("\xFE\xFF\0[\0S\0]", 8), false},
      {"NUL byte", std::string("[S]\nP=1\0\n", 9), false},
      {"Latin-1 byte", "[S]\nP=1\nD=caf\xE9\n", false},
      {"overlong", "[S]\nP=\xC0\xAF\n", false},
      {"cut sequence", "[S]\nP=1\nD=\xE2\x82", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Write(Case.Bytes);
    const TORVIniFile Ini(Name());
    EXPECT_TRUE(Ini.GetExists());
    EXPECT_EQ(Case.Supported, Ini.GetEncodingSupported());
    EXPECT_EQ(Case.Supported, Ini.SectionExists(u"s"));
    // 1 is the stored value and 9 the default, so an unsupported file must behave as if it had no
    // keys, though GetExists still reports it.
    EXPECT_EQ(Case.Supported ? 1 : 9, Ini.ReadInteger(u"S", u"P", 9));
  }
  EXPECT_FALSE(TORVIniFile(PathName("none.ini")).GetExists());
}

// The file may hold passwords: made private, and a rewrite neither widens
// nor narrows what its owner chose.
TEST_F(PlatformIniTest, ANewFileIsPrivateAndARewriteKeepsTheFilesMode) {
  const auto ModeOf = [this] {
    return std::filesystem::status(Folder() / "host.ini").permissions() & std::filesystem::perms::mask;
  };
  {
    TORVIniFile Ini(Name());
    Ini.WriteString(u"Server", u"Encryption Password", u"pw");
    Ini.UpdateFile();
  }
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ModeOf());
  // Modes 0640 and 0700 both differ from the 0600 of a new file: a rewrite that simply made a new
  // private file would drop the group's read right or the owner's execute right.
  for (const auto Mode : {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                              std::filesystem::perms::group_read,
                          std::filesystem::perms::owner_all}) {
    std::filesystem::permissions(Folder() / "host.ini", Mode);
    TORVIniFile Ini(Name());
    Ini.WriteString(u"Server", u"Server Port", u"1");
    Ini.UpdateFile();
    EXPECT_EQ(Mode, ModeOf());
  }
}

}  // namespace
}  // namespace orv
