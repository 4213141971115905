// The options dialog's model: the checks made on OK, page by page, and the
// buffered file I/O entries with their commands.
#include "server/orvserverdlg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

// Drives a TServerDialog through its controls and checks what OK refuses, what it reports and what
// is written back to a TServerConfiguration. SetUp fills a Configuration that passes the checks
// made on OK, so a test changes just the value it is about. Open then installs the callbacks,
// loads the configuration and shows the form, so changes to Configuration must come before it. The
// callbacks append to Errors and Questions, which outlive a dialog: a test that goes through
// several cases has to clear Errors itself.
class ServerDialogTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Configuration.ServerName = u"ORVSRVR";
    Configuration.ServerDescription = u"Orvenmark Server";
    Configuration.ServerJobRetries = 10;
    Configuration.ServerThreadCacheSize = 10;
    Configuration.ServerPort = 12010;
    Configuration.ServerEncryptionPassword = u"secret";
    Configuration.ServerAuthorizedAddresses = u"*\r\n";
    Configuration.ServerSessionTimeout = 180;
    Configuration.ServerDeadSessionInterval = 30;
    Configuration.ServerDeadSessionExpiration = 300;
    Configuration.ServerMaxDeadSessions = 64;
    Configuration.ConfigPath = Utf8ToString(Folder().string());
    Configuration.ConfigName = u"ORVConfig";
    Configuration.BufferedFileIOFlushInterval = 60;
    Configuration.MaxLogFileSize = 16777216;
    Configuration.CatalogName = u"ORVDatabase";
    // The extensions share one value. The unchanged configuration still closes on OK, so the
    // dialog does not ask for them to differ.
    for (TORVString* Extension :
         {&Configuration.ConfigExtension, &Configuration.LockExtension, &Configuration.LogExtension,
          &Configuration.BackupExtension, &Configuration.UpdateExtension, &Configuration.CatalogExtension,
          &Configuration.TableExtension, &Configuration.TableIndexExtension, &Configuration.TableBlobExtension,
          &Configuration.TablePublishExtension})
      *Extension = u".X";
    Configuration.Signature = u"sig";
    Configuration.EncryptionPassword = u"pw";
    // This has to be a folder that exists: OK refuses one such as no/such/folder, and then every
    // case that expects the dialog to close would fail.
    Configuration.TempTablesPath = Utf8ToString(Folder().string());
  }
  void Open(TServerDialog& Dialog) {
    // Page, control and message are joined into one string, so a single comparison also pins the
    // page and the control that an error is reported for.
    Dialog.SetOnError([this](const TORVString& Page, const TORVString& Control, const TORVString& Msg) {
      Errors.push_back(StringToUtf8(Page + u"|" + Control + u"|" + Msg));
    });
    Dialog.SetOnAsk([this](const TORVString& Text) {
      Questions.push_back(StringToUtf8(Text));
      return Answer;
    });
    Dialog.LoadConfiguration(Configuration, false);
    Dialog.FormShow();
  }

  TServerConfiguration Configuration;
  std::vector<std::string> Errors;
  std::vector<std::string> Questions;
  // What the ask callback returns, read at the moment of the question. False is the answer No.
  bool Answer = false;
};

TEST_F(ServerDialogTest, OkChecksEachValueOnItsPage) {
  struct TCase {
    const char16_t* Control;
    const char16_t* Text;
    const char* Error;  // empty: OK closes
  };
  // The numbers sit on both sides of a limit: 65535 passes and 65536 fails, 60 passes and 59
  // fails. The text 4x gets the same message as 4097, so a number followed by a letter is not cut
  // down to 4.
  const TCase Cases[] = {
      {u"PortEdit", u"65535", ""},
      {u"PortEdit", u"0", "Connections|PortEdit|You must provide a valid port value between 1 and 65535"},
      {u"PortEdit", u"65536", "Connections|PortEdit|You must provide a valid port value between 1 and 65535"},
      {u"TimeoutEdit", u"59",
       "Sessions|TimeoutEdit|You must provide a valid session timeout value greater than or equal to 60"},
      {u"TimeoutEdit", u"60", ""},
      {u"ThreadCacheSizeEdit", u"4097",
       "Connections|ThreadCacheSizeEdit|You must provide a valid thread cache size value between 1 and 4096"},
      {u"ThreadCacheSizeEdit", u"4x",
       "Connections|ThreadCacheSizeEdit|You must provide a valid thread cache size value between 1 and 4096"},
      {u"SignatureEdit", u"", "Customizations|SignatureEdit|You must provide a signature"},
      {u"TempTablesPathEdit", u"no/such/folder",
       "Configuration|TempTablesPathEdit|You must enter a valid temporary tables folder"},
      {u"MaxLogFileSizeEdit", u"262143",
       "Configuration|MaxLogFileSizeEdit|You must provide a valid maximum log file size greater than or equal to "
       "262144"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Control) + "=" + StringToUtf8(Case.Text));
    Errors.clear();
    TServerDialog Dialog;
    Open(Dialog);
    Dialog.FindControl(Case.Control)->SetText(Case.Text);
    const bool Closed = Dialog.CloseModal(mrOk);
    EXPECT_EQ(std::string(Case.Error).empty(), Closed);
    // Whole lists are compared: a refused OK reports exactly one error, and an accepted one
    // reports none.
    EXPECT_EQ(Closed ? std::vector<std::string>{} : std::vector<std::string>{Case.Error}, Errors);
    EXPECT_EQ(Closed ? mrOk : mrNone, Dialog.GetModalResult());
    if (!Closed) {
      // After a refusal the focus is on the control whose value was refused, whichever page it is
      // on.
      EXPECT_EQ(Case.Control, Dialog.GetFocused());
    }
  }
}

// A configuration opens only under the character set it was made with;
// another folder or name is a new configuration and may take either.
TEST_F(ServerDialogTest, TheCharacterSetOfAConfigurationOnDiskCannotBeChangedHere) {
  // The row that types orvconfig expects this same text with ORVConfig in it: the message shows
  // the name the configuration is known by, not the one typed.
  const std::string Refusal =
      "Server|AnsiRadioButton|The configuration ORVConfig was created with the Unicode character set and opens "
      "only with it: keep Unicode, or choose another configuration folder or name for a new configuration";
  struct TCase {
    const char* Name;
    bool Ansi;
    const char16_t* ConfigName;  // nullptr: as loaded
    bool InMemory;
    bool Closes;
  };
  const TCase Cases[] = {{"unchanged", false, nullptr, false, true},
                         {"ANSI for the same configuration", true, nullptr, false, false},
                         {"ANSI, name in another case", true, u"orvconfig", false, false},
                         {"ANSI for another name", true, u"Other", false, true},
                         {"ANSI in memory", true, nullptr, true, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Errors.clear();
    TServerDialog Dialog;
    Open(Dialog);
    // No configuration is created in the folder. The dialog is told here that this folder and name
    // belong to a Unicode one, and compares the choices made below with that.
    Dialog.SetConfigurationCharacterSet(Configuration.ConfigPath, Configuration.ConfigName, csUnicode);
    // Both buttons of a pair are set by hand, so the test does not rely on one clearing the other.
    Dialog.AnsiRadioButton.SetChecked(Case.Ansi);
    Dialog.UnicodeRadioButton.SetChecked(!Case.Ansi);
    if (Case.ConfigName != nullptr) Dialog.ConfigNameEdit.SetText(Case.ConfigName);
    if (Case.InMemory) {
      Dialog.InMemoryRadioButton.SetChecked(true);
      Dialog.OnDiskRadioButton.SetChecked(false);
    }
    EXPECT_EQ(Case.Closes, Dialog.CloseModal(mrOk));
    EXPECT_EQ(Case.Closes ? std::vector<std::string>{} : std::vector<std::string>{Refusal}, Errors);
  }
}

TEST_F(ServerDialogTest, InMemoryClearsTheFolderSoOnDiskNeedsOneAgain) {
  TServerDialog Dialog;
  Open(Dialog);
  Dialog.InMemoryRadioButton.SetChecked(true);
  Dialog.OnDiskRadioButton.SetChecked(false);
  // The click comes after both states are set, so its handler finds the final choice.
  Dialog.InMemoryRadioButton.Click();
  EXPECT_EQ(u"", Dialog.ConfigPathEdit.GetText());
  EXPECT_FALSE(Dialog.ConfigPathEdit.GetEnabled());
  Dialog.InMemoryRadioButton.SetChecked(false);
  Dialog.OnDiskRadioButton.SetChecked(true);
  Dialog.OnDiskRadioButton.Click();
  EXPECT_TRUE(Dialog.ConfigPathEdit.GetEnabled());
  // Going back to disk enables the folder edit but does not bring back the text that the first
  // click cleared, so OK finds it empty.
  EXPECT_FALSE(Dialog.CloseModal(mrOk));
  EXPECT_EQ(std::vector<std::string>{"Configuration|ConfigPathEdit|You must provide a configuration file folder"},
            Errors);
  // Cancel closes whatever the values.
  EXPECT_TRUE(Dialog.CloseModal(mrCancel));
  EXPECT_TRUE(Dialog.GetClosing());
}

TEST_F(ServerDialogTest, AValueThatIsNotAnIntegerFailsTheReadBackAndAMalformedLineFailsTheOpening) {
  TServerDialog Dialog;
  Open(Dialog);
  Dialog.JobRetriesEdit.SetText(u"x");
  // OK does not check the job retries, so the dialog closes with x in the edit. The conversion
  // fails only when SaveConfiguration reads the value back.
  ASSERT_TRUE(Dialog.CloseModal(mrOk));
  TServerConfiguration Saved;
  EXPECT_THROW(Dialog.SaveConfiguration(Saved), EORVException);

  // A valid line has a quoted pattern and four numbers, as in the next test. This one has no
  // quotes and only two numbers, and the message lists the fields it was split into, one to a
  // line.
  Configuration.BufferedFileIOSettings = u"*.ORVTbl,4,16\r\n";
  TServerDialog Malformed;
  try {
    Malformed.LoadConfiguration(Configuration, false);
    FAIL() << "no error";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(u"Invalid engine file IO buffer settings found: \"*.ORVTbl\r\n4\r\n16\r\n\"", E.Message());
  }
}

TEST_F(ServerDialogTest, BufferEntriesAreCheckedMovedAndSavedQuoted) {
  Configuration.BufferedFileIOSettings = u"\"*.ORVTbl\",4,16,60,1\r\n\"*.ORVIdx\",8,32,30,0\r\n";
  TServerDialog Dialog;
  Open(Dialog);
  ASSERT_EQ(2u, Dialog.GetBufferSettings().size());
  // Loading selects the first entry, so the edits show its values and it cannot move up.
  EXPECT_EQ(0, Dialog.GetBufferSettingsSelected());
  EXPECT_EQ(u"*.ORVTbl", Dialog.FilePatternEdit.GetText());
  EXPECT_FALSE(Dialog.MoveBufferSettingsUpButton.GetEnabled());

  // An existing pattern in another letter case.
  Dialog.FilePatternEdit.SetText(u"*.orvidx");
  // The pattern differs from *.ORVIdx only in letter case and is refused, so patterns are compared
  // ignoring case.
  Dialog.AddBufferSettingsButton.Click();
  EXPECT_EQ(std::vector<std::string>{"Buffering|FilePatternEdit|The file pattern *.orvidx already exists"},
            Errors);
  for (const char16_t* Size : {u"0", u"4097"}) {
    Errors.clear();
    // The pattern has to be a new one, or the duplicate check would answer before the block size
    // is looked at.
    Dialog.FilePatternEdit.SetText(u"a,b.dat");
    Dialog.BlockSizeEdit.SetText(Size);
    Dialog.AddBufferSettingsButton.Click();
    EXPECT_EQ(std::vector<std::string>{"Buffering|BlockSizeEdit|You must provide a valid block size greater than or "
                                       "equal to 1KB and less than or equal to 4096KB"},
              Errors);
  }
  EXPECT_EQ(2u, Dialog.GetBufferSettings().size());
  // Typed but not added: OK asks, and No keeps the dialog.
  EXPECT_FALSE(Dialog.CloseModal(mrOk));
  ASSERT_EQ(1u, Questions.size());
  EXPECT_EQ(0u, Questions[0].find("The buffer settings have been modified."));

  // The pattern edit still holds a,b.dat from the loop, so a valid size is all the entry needs.
  Dialog.BlockSizeEdit.SetText(u"2");
  Dialog.AddBufferSettingsButton.Click();
  ASSERT_EQ(3u, Dialog.GetBufferSettings().size());
  EXPECT_EQ(2, Dialog.GetBufferSettingsSelected());
  EXPECT_FALSE(Dialog.MoveBufferSettingsDownButton.GetEnabled());
  // Entry 1 is *.ORVIdx. Moving it down swaps it with a,b.dat at 2, and the selection follows the
  // moved entry to the last place, where Down is disabled again.
  Dialog.BufferSettingsListViewSelectItem(1);
  ASSERT_TRUE(Dialog.MoveBufferSettingsDownButton.GetEnabled());
  Dialog.MoveBufferSettingsDownButton.Click();
  EXPECT_EQ(2, Dialog.GetBufferSettingsSelected());
  EXPECT_EQ(u"*.ORVIdx", Dialog.GetBufferSettings()[2].Caption);
  EXPECT_EQ(u"a,b.dat", Dialog.GetBufferSettings()[1].Caption);
  EXPECT_FALSE(Dialog.MoveBufferSettingsDownButton.GetEnabled());

  // Answer is still No, so a question here would have kept the dialog open. Once the typed entry
  // is added, OK has nothing to ask.
  ASSERT_TRUE(Dialog.CloseModal(mrOk));
  TServerConfiguration Saved;
  Dialog.SaveConfiguration(Saved);
  // The new entry has its own size 2, while 16, 60 and 1 are what the edits held from the selected
  // first entry. The quotes keep the comma in a,b.dat from splitting the pattern in two.
  EXPECT_EQ(u"\"*.ORVTbl\",4,16,60,1\r\n\"a,b.dat\",2,16,60,1\r\n\"*.ORVIdx\",8,32,30,0\r\n",
            Saved.BufferedFileIOSettings);
  // Read back whole.
  Configuration.BufferedFileIOSettings = Saved.BufferedFileIOSettings;
  TServerDialog Again;
  Open(Again);
  ASSERT_EQ(3u, Again.GetBufferSettings().size());
  EXPECT_EQ(u"a,b.dat", Again.GetBufferSettings()[1].Caption);
}

}  // namespace
}  // namespace orv
