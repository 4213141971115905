// The host's request trace: the trace line, the trace files and their
// rollover, the hook to the engine's trace event, and what happens to
// queued records and failing files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "server/orvengine.h"
#include "server/orvrequesttrace.h"
#include "server/orvtraceentry.h"
#include "server/orvtraceline.h"
#include "server/orvtracethread.h"
#include "tests/server/orvengineharness.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// A text that does not parse marks the test as failed but does not stop it, so the caller still
// gets a number back.
double NativeDateTime(const char16_t* Text) {
  int64_t TimeStamp = 0;
  EXPECT_TRUE(SQLStrToTimeStamp(Text, TimeStamp)) << StringToUtf8(Text);
  return TimeStampToNativeDateTime(TimeStamp);
}

// The record of the acceptance line.
TORVServerTrace SampleTrace() {
  // The version is scaled by 10000, so 23800 is written as 2.38. The fields are set in the order
  // of the line, except that field 10, the direction, has no member of its own and is derived from
  // ResultCode.
  TORVServerTrace Trace;
  Trace.SessionVersion = TORVCurrency::FromScaled(23800);
  Trace.SessionBuild = 2;
  Trace.SessionType = u"ORVQUANDRIX";
  Trace.SessionAddress = u"127.0.0.1";
  Trace.SessionProcessName = u"host:42";
  Trace.SessionName = u"S1";
  // The CR LF in the middle makes the sample line cover the escaping of line ends as well.
  Trace.SessionDescription = u"a\r\nb";
  Trace.SessionThreadID = 7;
  Trace.SessionEncrypted = false;
  Trace.DateTime = NativeDateTime(u"2024-05-06 07:08:09.010");
  Trace.ElapsedTime = 5;
  Trace.Compression = 0;
  Trace.FunctionCode = 33;
  Trace.FunctionName = u"Open Database";
  // A result code of -1 stands for a request without an outcome yet and gives "Request" in field
  // 10. Both 0 and 501 give "Response" in the cases further down.
  Trace.ResultCode = -1;
  Trace.ResultElapsedTime = 0;
  Trace.Size = 64;
  Trace.Info = u"x";
  return Trace;
}

// The two literals join into one line of 19 fields with 18 separators. Tests compare it whole, so
// any change to the order or format of the fields shows up here.
constexpr char SampleLine[] =
    "2.38|2|ORVQUANDRIX|127.0.0.1|host:42|S1|a<#CR#><#LF#>b|7|FALSE|Request|2024-05-06 07:08:09.010|5|0|33|Open "
    "Database|-1|0|64|x";

// Starting with one empty field makes n separators give n + 1 fields and keeps empty ones: "a||b"
// gives "a", "" and "b". An empty line gives one empty field, so calling back() on the result is
// valid. Nothing is unescaped, so the split is right only while pipes inside text are written as
// <#PIPE#>.
std::vector<std::string> SplitFields(const std::string& Line) {
  std::vector<std::string> Fields(1);
  for (const char C : Line) {
    if (C == '|')
      Fields.emplace_back();
    else
      Fields.back() += C;
  }
  return Fields;
}

TEST(TraceLine, TheSampleRecordGivesTheExactLine) {
  EXPECT_EQ(StringToUtf8(BuildLine(SampleTrace())), SampleLine);
}

TEST(TraceLine, FieldsFollowTheirRules) {
  struct TCase {
    const char* Name;
    void (*Change)(TORVServerTrace&);
    std::size_t Field;  // from 1
    const char* Expected;
  };
  // Each case changes one member and names the one field it must affect. A lone LF comes out as
  // the CR and LF marks together, while a lone CR gives only its own mark; tab, escape and U+0085
  // become spaces. The control text is split into several literals because a hex escape would
  // otherwise take the following "d" or "e" as another digit. 4000000000 lies above 2147483647, so
  // a signed 32-bit conversion would show as a negative number. An impossible date leaves field 11
  // empty but present.
  const TCase Cases[] = {
      {"a reply, code 0", [](TORVServerTrace& T) { T.ResultCode = 0; }, 10, "Response"},
      {"a reply with an error", [](TORVServerTrace& T) { T.ResultCode = 501; }, 10, "Response"},
      {"encrypted", [](TORVServerTrace& T) { T.SessionEncrypted = true; }, 9, "TRUE"},
      {"a whole version", [](TORVServerTrace& T) { T.SessionVersion = TORVCurrency::FromInt(3); }, 1, "3"},
      {"a four-digit version", [](TORVServerTrace& T) { T.SessionVersion = TORVCurrency::FromScaled(20105); }, 1,
       "2.0105"},
      {"info of three lines", [](TORVServerTrace& T) { T.Info = u"l1\r\nl2\nl3"; }, 19,
       "l1<#CR#><#LF#>l2<#CR#><#LF#>l3"},
      {"a lone CR and other controls", [](TORVServerTrace& T) { T.Info = u"a\rb\tc\x1b" u"d\x85" u"e"; }, 19,
       "a<#CR#>b c d e"},
      {"a process name with CR LF and a pipe",
       [](TORVServerTrace& T) { T.SessionProcessName = u"p\r\nq|r"; }, 5, "p<#CR#><#LF#>q<#PIPE#>r"},
      {"times beyond 31 bits stay unsigned", [](TORVServerTrace& T) { T.ElapsedTime = 4000000000u; }, 12,
       "4000000000"},
      {"no seconds", [](TORVServerTrace& T) { T.DateTime = NativeDateTime(u"2024-05-06 07:08:00"); }, 11,
       "2024-05-06 07:08"},
      {"seconds, no milliseconds",
       [](TORVServerTrace& T) { T.DateTime = NativeDateTime(u"2024-05-06 17:08:09"); }, 11, "2024-05-06 17:08:09"},
      {"a date-time no time stamp holds", [](TORVServerTrace& T) { T.DateTime = 1e300; }, 11, ""},
  };
  for (const TCase& Case : Cases) {
    // A new sample for each case keeps one change from leaking into the next.
    TORVServerTrace Trace = SampleTrace();
    Case.Change(Trace);
    const std::vector<std::string> Fields = SplitFields(StringToUtf8(BuildLine(Trace)));
    // The count must stop the test when it is wrong, because the next line indexes into the
    // fields.
    ASSERT_EQ(Fields.size(), 19u) << Case.Name;
    EXPECT_EQ(Fields[Case.Field - 1], Case.Expected) << Case.Name;
  }
}

// Client text in any text field can neither end the line nor shift the
// fields after it.
TEST(TraceLine, NoTextFieldCanBreakTheLineOrShiftFields) {
  using namespace std::string_literals;
  // The s suffix carries the literal's length, so the embedded zero character and what follows it
  // stay in the string. Without it the text would end at the zero.
  const TORVString Hostile = u"|\r\n|\n\r|\x00|\x1f\x7f"s;
  const std::string Expected = StringToUtf8(TraceFieldText(Hostile));
  // Traced through: the pipe gives its mark, \r\n gives CR and LF marks, and \n\r gives CR and LF
  // for the \n and then a further CR for the lone \r. The zero character becomes one space, and
  // \x1f and \x7f become the two at the end.
  EXPECT_EQ(Expected, "<#PIPE#><#CR#><#LF#><#PIPE#><#CR#><#LF#><#CR#><#PIPE#> <#PIPE#>  ");
  TORVString TORVServerTrace::*const TextFields[] = {
      &TORVServerTrace::SessionType,        &TORVServerTrace::SessionAddress, &TORVServerTrace::SessionProcessName,
      &TORVServerTrace::SessionName,        &TORVServerTrace::SessionDescription,
      &TORVServerTrace::FunctionName,       &TORVServerTrace::Info};
  // These are the line positions, counted from 1, of the members in TextFields. The two arrays are
  // walked with one index, so an entry added to one needs its partner at the same place in the
  // other.
  const std::size_t FieldNumbers[] = {3, 4, 5, 6, 7, 15, 19};
  for (std::size_t K = 0; K < std::size(TextFields); ++K) {
    TORVServerTrace Trace = SampleTrace();
    Trace.*TextFields[K] = Hostile;
    const std::string Line = StringToUtf8(BuildLine(Trace));
    EXPECT_EQ(Line.find_first_of("\r\n"), std::string::npos) << FieldNumbers[K];
    const std::vector<std::string> Fields = SplitFields(Line);
    // With pipes in the hostile text, a single unescaped one would raise the count above 19.
    ASSERT_EQ(Fields.size(), 19u) << FieldNumbers[K];
    EXPECT_EQ(Fields[FieldNumbers[K] - 1], Expected) << FieldNumbers[K];
  }
}

// Every password a statement carries is gone from its line; words and
// literals that merely look like one stay as they are.
TEST(TraceLine, PasswordsOfStatementsAreWrittenAsStars) {
  struct TCase {
    const char16_t* Sql;
    const char16_t* Traced;
  };
  // Only a literal that follows the bare word PASSWORD is replaced; the spacing before it, even a
  // line break, is kept. A doubled quote belongs to the literal, so 'x''y' becomes one '***'. A
  // literal that is never closed is masked to the end and gets a closing quote. The word inside a
  // string, a quoted name, a longer name or a comment does not count, and a parameter mark has
  // nothing to mask.
  const TCase Cases[] = {
      {u"CREATE USER \"bob\" PASSWORD 'BobPw-777'", u"CREATE USER \"bob\" PASSWORD '***'"},
      {u"alter user bob password\r\n  'x''y' DESCRIPTION 'd'", u"alter user bob password\r\n  '***' DESCRIPTION 'd'"},
      {u"CREATE DATABASE d PATH 'p' ENCRYPTED WITH PASSWORD 'db-pw'",
       u"CREATE DATABASE d PATH 'p' ENCRYPTED WITH PASSWORD '***'"},
      {u"CREATE STORE s AS LOCAL PATH 'p' PASSWORD 'st' DESCRIPTION 'x'",
       u"CREATE STORE s AS LOCAL PATH 'p' PASSWORD '***' DESCRIPTION 'x'"},
      {u"CREATE USER a PASSWORD 'one'; ALTER USER b PASSWORD 'two'",
       u"CREATE USER a PASSWORD '***'; ALTER USER b PASSWORD '***'"},
      {u"CREATE USER a PASSWORD 'never closed", u"CREATE USER a PASSWORD '***'"},
      {u"SELECT 'PASSWORD ''kept''' FROM t", u"SELECT 'PASSWORD ''kept''' FROM t"},
      {u"SELECT \"PASSWORD\" FROM t WHERE x = 'y'", u"SELECT \"PASSWORD\" FROM t WHERE x = 'y'"},
      {u"SELECT PASSWORDS, MYPASSWORD FROM t WHERE c = 'v'", u"SELECT PASSWORDS, MYPASSWORD FROM t WHERE c = 'v'"},
      {u"-- PASSWORD 'a'\nSELECT 1", u"-- PASSWORD 'a'\nSELECT 1"},
      {u"/* PASSWORD 'a' */ SELECT 1", u"/* PASSWORD 'a' */ SELECT 1"},
      {u"ALTER USER u PASSWORD ?", u"ALTER USER u PASSWORD ?"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Sql));
    EXPECT_EQ(Case.Traced, WithoutPasswords(Case.Sql));
  }
  // BuildLine must do the masking itself, since the record is given the raw statement. The second
  // check includes the pipe to show that the masked text begins the Info field.
  TORVServerTrace Trace;
  Trace.Info = u"CREATE USER \"bob\" PASSWORD 'BobPw-777'";
  const TORVString Line = BuildLine(Trace);
  EXPECT_EQ(TORVString::npos, Line.find(u"BobPw-777"));
  EXPECT_NE(TORVString::npos, Line.find(u"|CREATE USER \"bob\" PASSWORD '***'"));
}

TEST(TraceFileName, RootAndExtension) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Root;
    const char16_t* Extension;
  };
  // The extension starts at the last dot, but only if that dot comes after the last slash:
  // "sub.d/TRACE" has none, and "a.b.c" splits into "a.b" and ".c".
  const TCase Cases[] = {{u"orvtrace.log", u"orvtrace", u".log"},
                         {u"TRACE", u"TRACE", u""},
                         {u"a.b.c", u"a.b", u".c"},
                         {u"sub.d/TRACE", u"sub.d/TRACE", u""},
                         {u"sub/t.txt", u"sub/t", u".txt"}};
  for (const TCase& Case : Cases) {
    EXPECT_EQ(TraceFileRoot(Case.Name), Case.Root) << StringToUtf8(Case.Name);
    EXPECT_EQ(TraceFileExtension(Case.Name), Case.Extension) << StringToUtf8(Case.Name);
  }
  // Outer blanks are trimmed and a slash is added only where it is lacking. A blank folder stays
  // empty instead of turning into "/", which would be the root folder.
  EXPECT_EQ(TraceFolder(u"  /tmp/x \t"), u"/tmp/x/");
  EXPECT_EQ(TraceFolder(u"/tmp/x/"), u"/tmp/x/");
  EXPECT_EQ(TraceFolder(u"  "), u"");
}

TEST(TraceEntries, ThePoolReusesLastInFirstOutAndTheQueueKeepsArrivalOrder) {
  TServerTraceEntryPool Pool;
  TServerTraceEntry* First = Pool.Get();
  TServerTraceEntry* Second = Pool.Get();
  EXPECT_NE(First, Second);
  // The array goes in from front to back, so Second ends on top and is the first to come out
  // again.
  Pool.Put(TORVObjectsArray{First, Second});
  EXPECT_EQ(Pool.GetCount(), 2);
  EXPECT_EQ(Pool.Get(), Second);
  EXPECT_EQ(Pool.Get(), First);
  EXPECT_EQ(Pool.GetCount(), 0);

  TServerTraceEntryQueue Queue;
  Queue.Enqueue(First);
  Queue.Enqueue(TORVObjectsArray{Second});
  EXPECT_EQ(Queue.Dequeue(), First);
  // First is queued again behind Second, so DequeueAll must give Second before First. That shows
  // the order is one of arrival, whichever way an entry was added.
  Queue.Enqueue(First);
  EXPECT_EQ(Queue.DequeueAll(), (TORVObjectsArray{Second, First}));
  // An empty queue answers at once with null or an empty array; it does not wait for an entry.
  EXPECT_EQ(Queue.Dequeue(), nullptr);
  EXPECT_TRUE(Queue.DequeueAll().empty());
  // Entries still held are freed with their holder.
  Queue.Enqueue(First);
  // First is now in the queue and Second in the pool, so each entry has exactly one holder to free
  // it at the end of the test.
  Pool.Put(Second);
}

// The lines of a trace file: its bytes must be FF FE, then UTF-16LE text
// whose lines each end with CR LF.
struct TTraceFile {
  bool Exists = false;
  // Stays false at every early return. Lines may then still hold the complete lines found before
  // the fault.
  bool WellFormed = false;
  std::vector<std::string> Lines;
};

// The file may be read while the trace thread is writing to it, so a missing file or a
// half-written line is reported through the flags instead of failing the test. Callers can then
// poll until the file is complete.
TTraceFile ReadTraceFile(const fs::path& Path) {
  TTraceFile File;
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) return File;
  File.Exists = true;
  const std::string Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  if (Bytes.size() < 2 || Bytes.size() % 2 != 0 || Bytes.substr(0, 2) != "\xFF\xFE") return File;
  TORVString Text;
  // The low byte comes first. Both bytes go through uint8_t because a plain char may be signed,
  // and a byte of 0x80 or more would then spread ones into the upper bits.
  for (std::size_t I = 2; I < Bytes.size(); I += 2)
    Text += static_cast<char16_t>(static_cast<uint8_t>(Bytes[I]) | (static_cast<uint8_t>(Bytes[I + 1]) << 8));
  std::size_t Start = 0;
  while (Start < Text.size()) {
    const std::size_t End = Text.find(u"\r\n", Start);
    if (End == TORVString::npos) return File;  // a line without its end
    File.Lines.push_back(StringToUtf8(Text.substr(Start, End - Start)));
    Start = End + 2;
  }
  File.WellFormed = true;
  return File;
}

// Drives a trace against an engine that most tests leave stopped, since records can be handed to
// the trace's handler directly. Trace files land in the test's own folder because the trace takes
// its folder from the engine's temporary tables path.
class RequestTraceTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Engine().SetTempTablesPath(FolderName());
  }
  // Tracing ends while the engine it is hooked to still exists. StopTracing is called here even
  // after tests that have stopped it already, so a repeated stop must do no harm.
  void TearDown() override {
    Trace.StopTracing();
    if (Engine().GetActive()) Engine().SetActive(false);
    EngineTest::TearDown();
  }

  // The settings go in first, as the start already uses them to name and create the first file.
  void Start(const TServerTraceSettings& Settings) {
    Trace.SetSettings(Settings);
    Trace.StartTracing(Engine());
  }
  TTraceFile File(const std::string& Name) const { return ReadTraceFile(Folder() / Name); }
  // Reports a record whose Info is Text, as a server thread would.
  void Report(const std::string& Text) {
    // The record goes straight to the handler, so neither a running server nor its Trace switch is
    // involved.
    TORVServerTrace Record = SampleTrace();
    Record.Info = Utf8ToString(Text);
    Trace.ServerEngineServerTrace(nullptr, Record);
  }
  // Waits until the file's last line carries Text as its Info.
  bool WaitForLine(const std::string& Name, const std::string& Text) {
    // Reads the whole file afresh at each try. The check for an empty list comes before back(),
    // because a file that has just been begun holds its mark but no line. The result is false if
    // the text does not appear in time.
    return test::WaitUntil([&] {
      const TTraceFile F = File(Name);
      return F.WellFormed && !F.Lines.empty() && SplitFields(F.Lines.back()).back() == Text;
    });
  }
  // The Info fields of a file's lines.
  std::vector<std::string> Infos(const std::string& Name) const {
    // Gives an empty list for a missing file and does not look at WellFormed; tests that care
    // about the format check it separately.
    std::vector<std::string> Result;
    for (const std::string& Line : File(Name).Lines) Result.push_back(SplitFields(Line).back());
    return Result;
  }

  TServerRequestTrace Trace;
};

TEST_F(RequestTraceTest, ARecordIsWrittenAsItsLineInAUtf16File) {
  Start(TServerTraceSettings());
  EXPECT_TRUE(Trace.GetTracing());
  Trace.ServerEngineServerTrace(nullptr, SampleTrace());
  TORVServerTrace Reply = SampleTrace();
  Reply.ResultCode = 0;
  Reply.SessionProcessName = u"p\r\nq|r";
  Trace.ServerEngineServerTrace(nullptr, Reply);
  // The stop returns only after the queued records are written, so the file can be read without
  // polling.
  Trace.StopTracing();
  EXPECT_FALSE(Trace.GetTracing());
  const TTraceFile F = File("orvtrace.log");
  ASSERT_TRUE(F.WellFormed);
  ASSERT_EQ(F.Lines.size(), 2u);
  EXPECT_EQ(F.Lines[0], SampleLine);
  const std::vector<std::string> Fields = SplitFields(F.Lines[1]);
  ASSERT_EQ(Fields.size(), 19u);
  EXPECT_EQ(Fields[4], "p<#CR#><#LF#>q<#PIPE#>r");
  EXPECT_EQ(Fields[9], "Response");
}

TEST_F(RequestTraceTest, EachStartBacksUpTheLastFileAndBeginsAnEmptyOne) {
  {
    // The inner blocks close both streams, which puts their contents on disk before the trace
    // renames anything.
    std::ofstream Old(Folder() / "orvtrace.log", std::ios::binary);
    Old << "old";
  }
  {
    std::ofstream Older(Folder() / "orvtrace.bak", std::ios::binary);
    Older << "older";
  }
  Start(TServerTraceSettings());
  // Nothing reported (Trace off): the new file holds the mark alone.
  Trace.StopTracing();
  std::ifstream Backup(Folder() / "orvtrace.bak", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Backup), {}), "old");
  // Two bytes are the FF FE mark with no text after it.
  EXPECT_EQ(fs::file_size(Folder() / "orvtrace.log"), 2u);
  EXPECT_TRUE(File("orvtrace.log").WellFormed);

  Start(TServerTraceSettings());
  Report("second run");
  Trace.StopTracing();
  // This third start moves the second run's file over the backup that held "old", which shows that
  // only one earlier file is kept.
  Start(TServerTraceSettings());
  Trace.StopTracing();
  EXPECT_EQ(Infos("orvtrace.bak"), std::vector<std::string>{"second run"});
  EXPECT_EQ(fs::file_size(Folder() / "orvtrace.log"), 2u);
}

TEST_F(RequestTraceTest, NumberedFilesCycleUpToTheLimit) {
  struct TCase {
    const char16_t* FileName;
    int32_t Limit;
    const char* First;               // the file of the start
    std::vector<std::string> Files;  // the file each record goes to, in order
  };
  // With a limit of 2 the start takes number 1 and the records go to 2, 1, 2, 1. A limit of 0
  // leaves the number at 1, so the same file is begun again for each batch. A name without an
  // extension gets the number at its end.
  const TCase Cases[] = {
      {u"orvtrace.log", 2, "orvtrace1.log", {"orvtrace2.log", "orvtrace1.log", "orvtrace2.log", "orvtrace1.log"}},
      {u"orvtrace.log", 0, "orvtrace1.log", {"orvtrace1.log", "orvtrace1.log", "orvtrace1.log"}},
      {u"TRACE", 3, "TRACE1", {"TRACE2", "TRACE3", "TRACE1", "TRACE2"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.FileName) + " limit " + std::to_string(Case.Limit));
    // The cases share a folder, and an orvtrace1.log left by the first would satisfy the second's
    // check for its starting file.
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder())) fs::remove(Entry.path());
    TServerTraceSettings Settings;
    Settings.TraceFileName = Case.FileName;
    Settings.TraceFileAutoIncrement = true;
    Settings.MaxTraceFileAutoIncrement = Case.Limit;
    // The mark alone is 2 bytes and so already past this limit, which is why even the first record
    // goes to a new file and not to the one made at the start.
    Settings.MaxTraceFileSize = 1;  // every batch begins a new file
    Start(Settings);
    EXPECT_TRUE(File(Case.First).WellFormed);
    for (std::size_t K = 0; K < Case.Files.size(); ++K) {
      const std::string Text = "record " + std::to_string(K);
      Report(Text);
      // Waiting here keeps every record in a batch of its own. Reported together, several could
      // share a batch and therefore a file, and the expected sequence would not hold.
      ASSERT_TRUE(WaitForLine(Case.Files[K], Text)) << K;
      // Each new file empties an older one of its name.
      EXPECT_EQ(Infos(Case.Files[K]), std::vector<std::string>{Text}) << K;
    }
    Trace.StopTracing();
    // Numbered files leave no backup.
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder()))
      EXPECT_NE(Entry.path().extension(), ".bak") << Entry.path();
  }
}

// The backup replaces the extension, or is added to a name without one; a
// name with a folder lies below the trace folder.
TEST_F(RequestTraceTest, TheBackupOfAFileIsItsRootWithBak) {
  struct TCase {
    const char16_t* FileName;
    const char* Backup;
  };
  // The folder name has a dot in it, so "sub.d/T" would get the wrong backup name if that dot were
  // taken for the start of an extension.
  const TCase Cases[] = {{u"TRACE", "TRACE.bak"}, {u"sub.d/t.log", "sub.d/t.bak"}, {u"sub.d/T", "sub.d/T.bak"}};
  fs::create_directory(Folder() / "sub.d");
  for (const TCase& Case : Cases) {
    const std::string Name = StringToUtf8(Case.FileName);
    SCOPED_TRACE(Name);
    TServerTraceSettings Settings;
    Settings.TraceFileName = Case.FileName;
    Start(Settings);
    Report(Name);
    Trace.StopTracing();
    // The second start is what moves the first run's file to the backup; the record must be found
    // there and the new file must be empty.
    Start(Settings);
    Trace.StopTracing();
    EXPECT_EQ(Infos(Case.Backup), std::vector<std::string>{Name});
    EXPECT_TRUE(File(Name).WellFormed);
    EXPECT_TRUE(File(Name).Lines.empty());
  }
}

TEST_F(RequestTraceTest, AFileAtTheSizeLimitMovesToTheBackupBeforeTheNextBatch) {
  TServerTraceSettings Settings;
  // The sample line has more than 100 characters at two bytes each, so one record passes the
  // limit. The size is checked before a batch is written, so "first" still goes in whole and only
  // "second" causes the move.
  Settings.MaxTraceFileSize = 100;
  Start(Settings);
  Report("first");  // the file then holds more than 100 bytes
  // Without this wait both records could be taken as one batch and end up in the same file.
  ASSERT_TRUE(WaitForLine("orvtrace.log", "first"));
  Report("second");
  ASSERT_TRUE(WaitForLine("orvtrace.log", "second"));
  Trace.StopTracing();
  EXPECT_EQ(Infos("orvtrace.bak"), std::vector<std::string>{"first"});
  EXPECT_EQ(Infos("orvtrace.log"), std::vector<std::string>{"second"});
}

TEST_F(RequestTraceTest, AnEmptyFileNameMeansNoThreadNoFileAndNoHandler) {
  TServerTraceSettings Settings;
  Settings.TraceFileName.clear();
  Start(Settings);
  EXPECT_FALSE(Trace.GetTracing());
  EXPECT_TRUE(fs::is_empty(Folder()));
  // With no handler set, the engine has nothing to call for a request.
  EXPECT_FALSE(Engine().GetInstance().GetOnServerTrace());
}

TEST_F(RequestTraceTest, AFirstFileThatCannotBeCreatedFailsTheStart) {
  // The folder "missing" is not created, so the file cannot be either.
  Engine().SetTempTablesPath(PathName("missing"));
  bool Raised = false;
  try {
    Start(TServerTraceSettings());
  } catch (const EORVBaseException&) {
    Raised = true;
  }
  EXPECT_TRUE(Raised);
  // A start that raises must leave nothing behind: neither a running trace nor a handler in the
  // engine.
  EXPECT_FALSE(Trace.GetTracing());
  EXPECT_FALSE(Engine().GetInstance().GetOnServerTrace());
}

// Records reported just before the stop are written, not dropped with the
// thread. The first write is held until the stop has been asked for.
TEST_F(RequestTraceTest, RecordsStillQueuedAtTheStopAreWritten) {
  test::TFaultOSFileManager Files;
  Files.Initialize();
  // The write hook and the test body run on different threads, so what they share is atomic.
  std::atomic<bool> Release{false};
  std::atomic<int32_t> Writes{0};
  Files.Faults().SetOnWrite([&](const TORVString&) {
    // The mark of the new file is the first write; the first batch the second.
    if (++Writes == 2) test::WaitUntil([&] { return Release.load(); });
  });
  // Set before the start so that the mark of the first file passes through it too; the hook's
  // count of writes depends on that.
  Trace.SetFileManager(&Files);
  Start(TServerTraceSettings());
  const int Count = 200;
  for (int K = 0; K < Count; ++K) Report(std::to_string(K));
  // The stop has to wait for the write that is being held, and only this thread releases it.
  // Called here directly, it would block the line that sets Release.
  std::thread Stopper([this] { Trace.StopTracing(); });
  // The handler's removal is the visible sign that the stop has begun. The short sleep then gives
  // the stopping thread time to get on to the trace thread while the write is still held.
  test::WaitUntil([&] { return !Engine().GetInstance().GetOnServerTrace(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Release = true;
  Stopper.join();
  std::vector<std::string> Expected;
  for (int K = 0; K < Count; ++K) Expected.push_back(std::to_string(K));
  EXPECT_EQ(Infos("orvtrace.log"), Expected);
}

// A failed write loses its batch only.
TEST_F(RequestTraceTest, AFailedWriteLosesOnlyItsBatch) {
  test::TFaultOSFileManager Files;
  Files.Initialize();
  Trace.SetFileManager(&Files);
  Start(TServerTraceSettings());
  // Taken after the start, so the write of the file's mark is already counted and the failure set
  // up next hits the batch with "lost".
  const int32_t WritesBefore = Files.Faults().GetCount(test::fkWrite);
  Files.Faults().FailNext(test::fkWrite);
  Report("lost");
  // "kept" may be reported only once the failing write has been tried; otherwise it could join the
  // same batch and be lost with it.
  ASSERT_TRUE(test::WaitUntil([&] { return Files.Faults().GetCount(test::fkWrite) > WritesBefore; }));
  Report("kept");
  Trace.StopTracing();
  EXPECT_EQ(Infos("orvtrace.log"), std::vector<std::string>{"kept"});
}

// A file that cannot be created at a rollover loses the batch in hand and
// sends every later batch to standard error, line by line, until the next
// start.
TEST_F(RequestTraceTest, AFailedRolloverSendsLaterBatchesToStandardError) {
  // A folder of its own can be renamed as a whole without touching the test's main folder.
  fs::create_directory(Folder() / "traces");
  Engine().SetTempTablesPath(PathName("traces"));
  TServerTraceSettings Settings;
  Settings.MaxTraceFileSize = 100;
  Start(Settings);
  Report("kept");
  ASSERT_TRUE(WaitForLine("traces/orvtrace.log", "kept"));
  // The folder goes away under the open file: the next file cannot be made.
  fs::rename(Folder() / "traces", Folder() / "gone");
  testing::internal::CaptureStderr();
  // The batch has been handled once the old file is closed.
  const int32_t Descriptors = test::OpenDescriptorCount();
  Report("no file");
  // A lower count means the old file is closed and the rollover is under way, so the next records
  // cannot fall into the batch that is lost.
  EXPECT_TRUE(test::WaitUntil([&] { return test::OpenDescriptorCount() < Descriptors; }));
  Report("to stderr 1");
  Report("to stderr 2");
  Trace.StopTracing();
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Err.find("|no file"), std::string::npos) << Err;
  // On standard error a line ends with a bare LF. Searching for the second record from the
  // position of the first checks their order too.
  const std::size_t First = Err.find("|to stderr 1\n");
  EXPECT_NE(First, std::string::npos) << Err;
  EXPECT_NE(Err.find("|to stderr 2\n", First), std::string::npos) << Err;
  // The renamed folder still holds the file written before the rollover, with its one record
  // unchanged.
  EXPECT_EQ(Infos("gone/orvtrace.log"), std::vector<std::string>{"kept"});
  EXPECT_FALSE(fs::exists(Folder() / "traces"));
}

// Through the engine: with Trace on, a client's request and its reply are
// written by the trace thread; with Trace off nothing is.
TEST_F(RequestTraceTest, TheServersRequestsAndRepliesReachTheFile) {
  for (const bool On : {false, true}) {
    SCOPED_TRACE(On ? "Trace on" : "Trace off");
    // The trace is hooked to the engine's own start and stop, so its handler is in place before
    // the server takes requests and is removed only after the server has stopped.
    Engine().SetBeforeStart([this](TORVBaseObject*) { Trace.StartTracing(Engine()); });
    Engine().SetAfterStop([this](TORVBaseObject*) { Trace.StopTracing(); });
    const uint16_t Port = ListeningPort(StartServerEngine());
    // Only this switch differs between the two rounds. The trace thread runs in both, so an empty
    // result in the first is due to the switch alone.
    Engine().SetServerTrace(On);
    {
      test::TWireClient Client(Port);
      ASSERT_EQ(Client.Connect().Code, 0);
      ASSERT_EQ(Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
      // This request is made once per round, so its function code picks out exactly one request
      // and one reply from among the login and other traffic.
      ASSERT_EQ(Client.Request(fcSetSessionRowLockingParameters,
                               test::TWireBody().Byte(0).Int32(15).Int32(100).Boolean(false).Bytes())
                    .Code,
                0);
      Client.Logout();
    }
    // Stopping the engine runs the hook that stops the trace, which writes out the queue; the file
    // is complete when it is read below.
    Engine().SetActive(false);
    EXPECT_FALSE(Trace.GetTracing());
    const TTraceFile F = File("orvtrace.log");
    ASSERT_TRUE(F.WellFormed);
    std::vector<std::string> Directions;
    for (const std::string& Line : F.Lines) {
      const std::vector<std::string> Fields = SplitFields(Line);
      ASSERT_EQ(Fields.size(), 19u) << Line;
      // Index 13 is field 14, the function code.
      if (Fields[13] != std::to_string(fcSetSessionRowLockingParameters)) continue;
      EXPECT_EQ(Fields[2], "ORVQUANDRIX");
      Directions.push_back(Fields[9]);
    }
    // The order matters as well as the count: the request must be written before its reply. The
    // second round sees only its own lines because each start begins an empty file.
    EXPECT_EQ(Directions, On ? (std::vector<std::string>{"Request", "Response"}) : std::vector<std::string>{});
    Engine().SetServerTrace(false);
  }
}

}  // namespace
}  // namespace orv
