/*
 * Drives a local session manager through its public calls, on disk or in memory, and checks error
 * texts, file bytes, user locks and stored log events. A typical test opens a session, logs in,
 * perhaps edits a user between BeginUpdate and EndUpdate, then looks at the result through a
 * second session or the log. Sessions on the same configuration path share its files, so what a
 * second one sees is what the first one saved. Write faults are armed on the engine with FailNext
 * just before the call that should meet them.
 */
#include "catalog/orvprivilege.h"
#include "local/orvlocalsessionmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvuser.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using test::AdminName;
using test::AdminPassword;
using test::ErrorOf;
using test::ReadBytes;
using test::WriteBytes;
using test::LocalSessionTest;
using test::StoredEvents;
using test::TStoredEvent;

// The user belongs to this session's own configuration, so each session needs its own lookup.
// After Close, GetConfig is null and this must not be called.
TORVUser* FindUser(TORVLocalSessionManager& Session, const TORVString& Name) {
  return static_cast<TORVUser*>(Session.GetConfig()->GetUsers().FindByName(Name, true));
}

// The flag, the pointer, the ID and the name must all agree that nobody is logged in. It is called
// after failed logins, where a login undone only halfway would leave one of them set.
void ExpectLoggedOut(TORVLocalSessionManager& Session) {
  EXPECT_FALSE(Session.GetLoggedIn());
  EXPECT_EQ(Session.GetCurrentUser(), nullptr);
  EXPECT_EQ(Session.GetCurrentUserID(), 0);
  EXPECT_EQ(Session.GetCurrentUserName(), u"");
}

// ---------------------------------------------------------------------------
// Life

using LocalSessionLife = LocalSessionTest;

TEST_F(LocalSessionLife, AnEmptyConfigurationPathIsRefusedAndLeavesTheSessionClosed) {
  // An engine with an empty path: Open has nowhere on disk to put the configuration and must fail
  // before it builds anything, which the four checks below the error confirm.
  auto Bare = test::NewFaultEngine(u"");
  TORVLocalSessionManager* Session = NewSession(Bare.get());
  EXPECT_EQ(ErrorOf([&] { Session->Open(u"Tests", u"S", u""); }), "409 The configuration path is empty");
  EXPECT_FALSE(Session->GetOpened());
  EXPECT_FALSE(Session->GetInitialized());
  EXPECT_EQ(Session->GetConfig(), nullptr);
  EXPECT_EQ(Session->GetEvaluator(), nullptr);
  // In memory no path is needed.
  Session->GetSettings().SetConfigMemory(true);
  // The same session is opened again after its failed Open, so this also shows that the failure
  // left nothing behind that would block a later one.
  Session->Open(u"Tests", u"S", u"");
  EXPECT_TRUE(Session->GetOpened());
  // Bare is a local and is destroyed before the fixture's teardown, so the session made on it has
  // to be freed first.
  FreeSessionManager(Sessions.back());
}

// Takes one session through open, close, a second close and a new open. After Close the
// configuration pointer is null, so whatever was read from it must be fetched again after the next
// Open.
TEST_F(LocalSessionLife, OpenMakesTheConfigurationFilesUnderThePathAndCloseUndoesEverything) {
  TORVLocalSessionManager* Session = OpenSession();
  EXPECT_TRUE(Session->GetInitialized());
  for (const char* Name : {"ORVConfig.ORVCfg", "ORVConfig.ORVLck", "ORVConfig.ORVLog"})
    EXPECT_TRUE(std::filesystem::exists(Folder() / Name)) << Name;
  // The folder name must already end in a separator, since file names are simply appended to it.
  // The backup copy keeps the full name and adds its own ending after the extension.
  EXPECT_EQ(Session->GetConfigManager()->GetFullFileName(), FolderName() + u"ORVConfig.ORVCfg");
  EXPECT_EQ(Session->GetConfigManager()->GetFullBackupCopyFileName(), FolderName() + u"ORVConfig.ORVCfg.Old");
  // The built-in types and collations are there from the start.
  EXPECT_GT(Session->GetConfig()->GetDataTypes().GetCount(), 30);
  EXPECT_GT(Session->GetConfig()->GetCollations().GetCount(), 0);
  // GetOnGetCollationName returns the callback itself; the second pair of parentheses calls it,
  // here with collation 0.
  EXPECT_EQ(Session->GetConfig()->GetOnGetCollationName()(0), u"UNI");

  Session->Close();
  EXPECT_FALSE(Session->GetOpened());
  EXPECT_FALSE(Session->GetInitialized());
  EXPECT_EQ(Session->GetConfig(), nullptr);
  // Closing again does nothing.
  Session->Close();
  EXPECT_FALSE(Session->GetOpened());
  // And it opens again.
  Session->Open(u"Tests", u"Again", u"");
  // Logging in uses the configuration, so this shows that the second Open loaded it again rather
  // than only setting the opened flag.
  Session->Login(AdminName, AdminPassword);
  EXPECT_TRUE(Session->GetLoggedIn());
}

// Damages a valid file in three ways and expects the same outcome each time: Open raises error
// 100, the session stays closed, and the bytes on disk are not touched.
TEST_F(LocalSessionLife, ADamagedConfigurationFileIsRefusedAndLeftAsItWas) {
  OpenSession()->Close();
  const std::filesystem::path File = Folder() / "ORVConfig.ORVCfg";
  const std::string Whole = ReadBytes(File);
  // The cases below cut at byte 40, drop the last 24 bytes and overwrite the first 56, so a
  // shorter file would make them overlap or run past its end.
  ASSERT_GT(Whole.size(), 64u);
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  std::string Overwritten = Whole;
  // The index is mixed in so that the bytes differ from one another: 0x5A, 0x5B, 0x58 and so on.
  // Everything after byte 55 stays as it was, and so does the length.
  for (size_t I = 0; I < 56; ++I) Overwritten[I] = static_cast<char>(0x5A ^ I);
  const std::vector<TCase> Cases = {{"cut short", Whole.substr(0, 40)},
                                    {"cut inside the object", Whole.substr(0, Whole.size() - 24)},
                                    {"header overwritten", Overwritten}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(File, Case.Bytes);
    // A new session for each case, so that no state from the previous refusal can influence this
    // one.
    TORVLocalSessionManager* Session = NewSession();
    const std::string Error = ErrorOf([&] { Session->Open(u"Tests", u"S", u""); });
    // Only the code and the configuration's name are compared, because the rest of the message may
    // depend on the kind of damage. The whole text is printed if a check fails.
    EXPECT_EQ(Error.substr(0, 4), "100 ") << Error;
    EXPECT_NE(Error.find("configuration ORVConfig"), std::string::npos) << Error;
    EXPECT_FALSE(Session->GetOpened());
    EXPECT_FALSE(Session->GetInitialized());
    // An Open that answered damage by writing a fresh configuration would destroy what could still
    // be recovered; comparing the bytes rules that out.
    EXPECT_EQ(ReadBytes(File), Case.Bytes);
  }
}

TEST_F(LocalSessionLife, TheSettingsCopyRefusesChangesOnlyWhileOpen) {
  TORVLocalSessionManager* Session = NewSession();
  // The session works on its own copy of the settings: it now holds 3 while the engine, checked
  // next, still holds 7.
  Session->GetSettings().SetLogCategories(3);
  EXPECT_EQ(Engine->GetSettings().GetLogCategories(), 7);
  Session->Open(u"Tests", u"S", u"");
  // The refusal must also leave the value alone, so the next line reads 3 and not the 1 that was
  // tried. After Close the same call is accepted.
  EXPECT_EQ(ErrorOf([&] { Session->GetSettings().SetLogCategories(1); }).substr(0, 4), "408 ");
  EXPECT_EQ(Session->GetSettings().GetLogCategories(), 3);
  Session->Close();
  Session->GetSettings().SetLogCategories(1);
  EXPECT_EQ(Session->GetSettings().GetLogCategories(), 1);
}

// Two sessions with the same process and session name live in one memory file manager. Their
// handles keep their files apart, so neither a password change nor a close in one may reach the
// other.
TEST_F(LocalSessionLife, IsolatedMemorySessionsKeepTheirOwnFilesAndDropThemAtClose) {
  auto Memory = test::NewFaultEngine(u"", true, true);
  TORVLocalSessionManager* A = NewSession(Memory.get());
  TORVLocalSessionManager* B = NewSession(Memory.get());
  A->Open(u"Proc", u"Same", u"");
  B->Open(u"Proc", u"Same", u"");
  // Builds the three names a session should use. For a handle of 5 the folder is Proc/5/Same/, so
  // the handle is the only part that differs between A and B.
  auto NamesOf = [](TORVLocalSessionManager* Session) {
    TORVString Folder = u"Proc/" + IntToString(Session->GetHandle()) + u"/Same/";
    return std::vector<TORVString>{Folder + u"ORVConfig.ORVCfg", Folder + u"ORVConfig.ORVLck",
                                   Folder + u"ORVConfig.ORVLog"};
  };
  TORVFileManager& Files = Memory->GetMemoryFileManager();
  // With equal handles both sessions would share one folder and the checks below would mean
  // nothing, so the test stops here in that case.
  ASSERT_NE(A->GetHandle(), B->GetHandle());
  for (TORVLocalSessionManager* Session : {A, B})
    for (const TORVString& Name : NamesOf(Session)) EXPECT_TRUE(Files.FileExists(Name, {})) << StringToUtf8(Name);
  EXPECT_EQ(A->GetLockManager()->GetFullFileName(), NamesOf(A)[1]);
  EXPECT_EQ(A->GetLogManager()->GetFullFileName(), NamesOf(A)[2]);

  // Each session changes its own configuration only.
  A->Login(AdminName, AdminPassword);
  B->Login(AdminName, AdminPassword);
  A->GetConfigManager()->BeginUpdate();
  FindUser(*A, AdminName)->SetPassword(u"OnlyInA");
  A->GetConfigManager()->EndUpdate();
  // B logs in anew because a login picks up a configuration saved by others. That the old password
  // still works shows that A's change did not reach B's files.
  B->Logout();
  B->Login(AdminName, AdminPassword);
  EXPECT_TRUE(B->GetLoggedIn());

  // The names are collected while A is still open, so the check after Close does not depend on
  // what the closed session reports.
  const std::vector<TORVString> NamesOfA = NamesOf(A);
  A->Close();
  for (const TORVString& Name : NamesOfA) EXPECT_FALSE(Files.FileExists(Name, {})) << StringToUtf8(Name);
  for (const TORVString& Name : NamesOf(B)) EXPECT_TRUE(Files.FileExists(Name, {})) << StringToUtf8(Name);

  // Freeing an open session drops its files as well.
  const std::vector<TORVString> NamesOfB = NamesOf(B);
  // B is freed without a Close and still logged in. Its names had to be copied beforehand, since
  // the pointer may not be used after this.
  FreeSession(B);
  for (const TORVString& Name : NamesOfB) EXPECT_FALSE(Files.FileExists(Name, {})) << StringToUtf8(Name);
  FreeSession(A);
}

// Logging out writes an event, so a write fault makes the logout inside Close fail. An explicit
// Close passes that error on and leaves the session open for another try, unlike freeing, which
// swallows it.
TEST_F(LocalSessionLife, AnExplicitCloseWhoseLogoutFailsRaisesAndStaysOpen) {
  TORVLocalSessionManager* Session = OpenSession();
  Session->Login(AdminName, AdminPassword);
  Engine->Faults().FailNext(test::fkWrite);
  // ErrorOf returns "no error" when nothing was thrown. Only the fact of a failure matters here,
  // not its text.
  EXPECT_NE(ErrorOf([&] { Session->Close(); }), "no error");
  EXPECT_TRUE(Session->GetOpened());
  EXPECT_TRUE(Session->GetInitialized());
  // The user's lock went before the event failed: nobody is logged in.
  EXPECT_FALSE(Session->GetLoggedIn());
  Engine->Faults().Clear();
  // Nobody is logged in any more, so this Close has no logout to go through and can finish.
  Session->Close();
  EXPECT_FALSE(Session->GetOpened());
  EXPECT_FALSE(Session->GetInitialized());
}

// B opens before A saves a new password, so B's loaded configuration is out of date when it logs
// in. The login must check against the saved file, not against what B read at Open.
TEST_F(LocalSessionLife, AChangedPasswordSavedByOneSessionLogsInFromAnother) {
  TORVLocalSessionManager* A = OpenSession(u"A");
  TORVLocalSessionManager* B = OpenSession(u"B");
  A->Login(AdminName, AdminPassword);
  A->GetConfigManager()->BeginUpdate();
  FindUser(*A, AdminName)->SetPassword(u"Tidewater");
  A->GetConfigManager()->EndUpdate();
  EXPECT_EQ(A->GetConfig()->GetVersion().Scaled(), 20500);

  // The old password is tried first: if B still used the configuration from its Open, this login
  // would succeed and the test would fail here.
  EXPECT_EQ(ErrorOf([&] { B->Login(AdminName, AdminPassword); }),
            "501 Login failed (The user name or password is incorrect)");
  B->Login(AdminName, u"Tidewater");
  EXPECT_TRUE(B->GetLoggedIn());
  EXPECT_EQ(B->GetConfig()->GetVersion().Scaled(), 20500);
  // Not only the password but also the user's record of its change has to arrive in B.
  EXPECT_NE(FindUser(*B, AdminName)->GetPasswordChanged(), 0);

  // A session opened afterwards reads the saved password too.
  TORVLocalSessionManager* C = OpenSession(u"C");
  C->Login(AdminName, u"Tidewater");
  EXPECT_TRUE(C->GetLoggedIn());
}

// Between one session's close and its next open, another engine (as
// another process would) saves a new password, or the files are removed:
// the files kept from the last open must not hide either.
TEST_F(LocalSessionLife, AReopenedSessionSeesTheFilesAsAnotherEngineOrARemovalLeftThem) {
  // Opening and closing once lets the engine keep whatever it holds on to between opens. The
  // rounds below then change the files while this session is closed.
  TORVLocalSessionManager* Session = OpenSession();
  Session->Login(AdminName, AdminPassword);
  Session->Close();
  auto Other = test::NewFaultEngine(FolderName());
  // Changes the password through an engine of its own, which shares only the files with the first.
  // The session is freed at the end, so nothing of it is open when the tested session opens again.
  const auto ChangeInOtherEngine = [&](const TORVString& From, const TORVString& To) {
    TORVLocalSessionManager* Changer = CreateSessionManager<TORVLocalSessionManager>(Other.get(), false, true);
    Changer->Open(u"Tests", u"Changer", u"");
    Changer->Login(AdminName, From);
    Changer->GetConfigManager()->BeginUpdate();
    FindUser(*Changer, AdminName)->SetPassword(To);
    Changer->GetConfigManager()->EndUpdate();
    FreeSessionManager(Changer);
  };
  const std::vector<std::filesystem::path> Files = {Folder() / "ORVConfig.ORVCfg", Folder() / "ORVConfig.ORVLck",
                                                    Folder() / "ORVConfig.ORVLog"};
  TORVString Password = AdminPassword;
  // A round has two halves: first the other engine changes the password, then the files are
  // removed. The removal brings back the default password, so each round starts from the same
  // state and repeats both transitions.
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const TORVString Next = u"Round" + Utf8ToString(std::to_string(Round));
    ChangeInOtherEngine(Password, Next);
    Session->Open(u"Tests", u"Session", u"");
    // The previous password must fail before the new one is tried; a configuration kept from the
    // last open would accept it.
    EXPECT_EQ(ErrorOf([&] { Session->Login(AdminName, Password); }),
              "501 Login failed (The user name or password is incorrect)");
    Session->Login(AdminName, Next);
    Session->Close();
    Password = Next;

    // Removed files are made afresh, with the default password, and the
    // login's event goes to the new log.
    for (const auto& File : Files) std::filesystem::remove(File);
    Session->Open(u"Tests", u"Session", u"");
    Session->Login(AdminName, AdminPassword);
    for (const auto& File : Files) EXPECT_TRUE(std::filesystem::exists(File)) << File;
    // The old log held the events of earlier logins. Finding exactly one shows that the log was
    // really made anew and that nothing is still written to or read from the removed file.
    EXPECT_EQ(StoredEvents(*Session).size(), 1u) << "only this login's event";
    Session->Close();
    Password = AdminPassword;
  }
}

// The engine keeps the configuration file's plain form from one session
// open to the next: a file put back in place to an image the engine read
// before the last one is read as it now is, at every open.
TEST_F(LocalSessionLife, AConfigurationFilePutBackToAnEarlierImageIsReadAsItIs) {
  const std::filesystem::path ConfigFile = Folder() / "ORVConfig.ORVCfg";
  TORVLocalSessionManager* Session = OpenSession();
  // Taken right after the first Open, while the file still holds the default password. The later
  // image is taken after Close, once the new password has been saved.
  const std::string Earlier = ReadBytes(ConfigFile);
  Session->Login(AdminName, AdminPassword);
  Session->GetConfigManager()->BeginUpdate();
  FindUser(*Session, AdminName)->SetPassword(u"Tidewater");
  Session->GetConfigManager()->EndUpdate();
  Session->Close();
  const std::string Later = ReadBytes(ConfigFile);
  // Equal images would make every swap below a no-op, and the test would pass without testing
  // anything.
  ASSERT_NE(Earlier, Later);

  // Two rounds write the images in the order later, earlier, later, earlier. From the second write
  // on, each open finds a file other than the one read last, and from the third on one that was
  // already read before.
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (const auto& [Image, Good, Bad] : {std::tuple{Later, u"Tidewater", AdminPassword},
                                           std::tuple{Earlier, AdminPassword, u"Tidewater"}}) {
      // The file is overwritten in place while the session is closed. Logging in with the other
      // image's password must then fail and with this image's succeed, so a stale copy is noticed
      // whichever image it came from.
      WriteBytes(ConfigFile, Image);
      Session->Open(u"Tests", u"Session", u"");
      EXPECT_EQ(ErrorOf([&] { Session->Login(AdminName, Bad); }),
                "501 Login failed (The user name or password is incorrect)");
      Session->Login(AdminName, Good);
      Session->Close();
    }
  }
}

// Frees a session without Logout or Close and checks through another session that the logout event
// was written and the user's lock released. The second half repeats this with a failing write,
// which must not raise.
TEST_F(LocalSessionLife, FreeingALoggedInSessionLogsOutAndReleasesTheUser) {
  TORVLocalSessionManager* A = OpenSession(u"A");
  A->Login(AdminName, AdminPassword);
  FreeSessionManager(Sessions.front());
  TORVLocalSessionManager* B = OpenSession(u"B");
  const std::vector<TStoredEvent> Events = StoredEvents(*B);
  // The events are A's login and the logout made by freeing it; B has only opened so far, and
  // opening writes no event.
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1].FunctionCode, 4);
  EXPECT_EQ(Events[1].UserName, "Administrator");
  // Nobody holds the user any more: its exclusive lock is free.
  TORVUser* Admin = FindUser(*B, AdminName);
  // An exclusive lock is granted only when no login holds its shared one, so a lock left behind by
  // A would make this fail.
  EXPECT_TRUE(B->GetLockManager()->LockObject(Admin, ltExclusive, 0));
  B->GetLockManager()->UnlockObject(Admin, ltExclusive);

  // Freeing never raises, even when the logout event cannot be written;
  // the session's files are closed all the same.
  B->Login(AdminName, AdminPassword);
  Engine->Faults().FailNext(test::fkWrite);
  EXPECT_NO_THROW(FreeSession(B));
  // Makes sure that the armed fault was really met. Without it, freeing could pass for quiet
  // simply because it never tried to write.
  EXPECT_GE(Engine->Faults().GetCount(test::fkWrite), 1);
  Engine->Faults().Clear();
  TORVLocalSessionManager* C = OpenSession(u"C");
  C->Login(AdminName, AdminPassword);
  EXPECT_TRUE(C->GetLoggedIn());
}

// ---------------------------------------------------------------------------
// Login

using LocalSessionLogin = LocalSessionTest;

// A login handler that answers from a script, one entry per call, and
// records what it was asked with.
struct TScriptedHandler {
  // One scripted reply; its fields are copied into the handler's four reference parameters. With
  // Handled false the values are ignored, and with Continue false the login is aborted even if
  // they are right.
  struct TAnswer {
    bool Handled;
    std::u16string UserName;
    std::u16string Password;
    bool Continue;
  };
  std::vector<TAnswer> Answers;
  // Holds the user name and password as they stood on entry to each call, so its size is also the
  // number of calls.
  std::vector<std::pair<std::u16string, std::u16string>> Asked;
};

// Runs a table of logins with and without a handler. For each row it checks the error, how often
// the handler was asked and with what, the session's state afterwards, and that one login event
// was written.
TEST_F(LocalSessionLogin, EachWayALoginEnds) {
  using TAnswer = TScriptedHandler::TAnswer;
  const TAnswer Wrong{true, AdminName, u"wrong", true};
  const TAnswer Right{true, AdminName, AdminPassword, true};
  struct TCase {
    const char* Name;
    std::u16string UserName;
    std::u16string Password;
    bool WithHandler;
    std::vector<TAnswer> Answers;
    std::string Error;  // "" for a successful login
    size_t Asked;
  };
  // Three tries are allowed. Three wrong answers end the login, and the fourth, right one is never
  // asked for. Wrong given values count as a try: followed by a wrong and a right answer they
  // still succeed. Empty given values do not count, so a right third answer is in time.
  const std::vector<TCase> Cases = {
      {"given values", AdminName, AdminPassword, false, {}, "", 0},
      {"wrong password, no handler", AdminName, u"wrong", false, {},
       "501 Login failed (The user name or password is incorrect)", 0},
      {"unknown user, no handler", u"Nobody", u"x", false, {},
       "501 Login failed (The user name or password is incorrect)", 0},
      {"empty password asks the handler", AdminName, u"", true, {Right}, "", 1},
      {"empty user name asks the handler", u"", AdminPassword, true, {Right}, "", 1},
      {"empty password, no handler", AdminName, u"", false, {},
       "501 Login failed (The user name or password is incorrect)", 0},
      {"wrong given values, then the handler", AdminName, u"wrong", true, {Right}, "", 1},
      {"handler not answering", AdminName, u"", true, {{false, u"", u"", true}},
       "501 Login failed (The user name or password is incorrect)", 1},
      {"handler keeps answering wrongly", AdminName, u"", true, {Wrong, Wrong, Wrong, Right},
       "501 Login failed (The maximum number of login attempts has been exceeded)", 3},
      {"two wrong given, then right", AdminName, u"wrong", true, {Wrong, Right}, "", 2},
      {"empty password, right at the third answer", AdminName, u"", true, {Wrong, Wrong, Right}, "", 3},
      {"handler aborts", AdminName, u"", true, {{true, AdminName, AdminPassword, false}},
       "501 Login failed (Login aborted)", 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalSessionManager* Session = OpenSession();
    TScriptedHandler Handler;
    Handler.Answers = Case.Answers;
    if (Case.WithHandler)
      Session->SetOnLogin([&Handler](bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue) {
        Handler.Asked.emplace_back(UserName, Password);
        // The call just recorded selects the answer: the first call has size 1 and takes entry 0.
        // If the handler is asked more often than scripted, at() throws instead of reading past
        // the end.
        const TScriptedHandler::TAnswer& Answer = Handler.Answers.at(Handler.Asked.size() - 1);
        Handled = Answer.Handled;
        UserName = Answer.UserName;
        Password = Answer.Password;
        Continue = Answer.Continue;
      });
    // All cases write to the same log, and closing a logged-in session adds a logout event, so the
    // count is taken anew for each case.
    const size_t Before = StoredEvents(*Session).size();
    EXPECT_EQ(ErrorOf([&] { Session->Login(Case.UserName, Case.Password); }),
              Case.Error.empty() ? "no error" : Case.Error);
    EXPECT_EQ(Handler.Asked.size(), Case.Asked);
    // Values that are not both given go to the handler untried.
    const bool Usable = !Case.UserName.empty() && !Case.Password.empty();
    if (!Handler.Asked.empty()) {
      // Given values that were tried and failed have been cleared by the time the handler is
      // asked. Incomplete ones are passed on as they are, so the handler can keep the part that
      // was given.
      EXPECT_EQ(Handler.Asked[0], Usable ? std::make_pair(std::u16string(), std::u16string())
                                         : std::make_pair(Case.UserName, Case.Password));
    }
    // A failed try leaves both values empty for the next question.
    for (size_t I = 1; I < Handler.Asked.size(); ++I)
      EXPECT_EQ(Handler.Asked[I], std::make_pair(std::u16string(), std::u16string()));

    const std::vector<TStoredEvent> Events = StoredEvents(*Session);
    // However many tries a login takes, it leaves one event for its final outcome: three wrong
    // answers still add one, not three.
    ASSERT_EQ(Events.size(), Before + 1);
    const TStoredEvent& Event = Events.back();
    EXPECT_EQ(Event.FunctionCode, 3);
    if (Case.Error.empty()) {
      EXPECT_TRUE(Session->GetLoggedIn());
      EXPECT_EQ(Session->GetCurrentUserName(), AdminName);
      EXPECT_EQ(Session->GetCurrentUserID(), FindUser(*Session, AdminName)->GetID());
      EXPECT_EQ(Event.Category, 0);
      EXPECT_EQ(Event.ErrorCode, 0);
      EXPECT_EQ(Event.UserName, "Administrator");
    } else {
      ExpectLoggedOut(*Session);
      EXPECT_EQ(Event.Category, 2);
      EXPECT_EQ(Event.ErrorCode, 501);
      // The first four characters are the code and a space, as in "501 ", which the event keeps
      // apart from its description.
      EXPECT_EQ(Event.Description, Case.Error.substr(4));
    }
    Session->Close();
  }
}

TEST_F(LocalSessionLogin, AUserLockedExclusivelyByAnotherProcessCannotLogIn) {
  const TORVString Path = FolderName();
  {
    // The configuration exists before the child opens it.
    OpenSession(u"Maker")->Close();
  }
  // The child builds its own engine and shares only the files, so the lock has to work between
  // processes. It reports 'l' once it holds the lock, waits for Go, and only then unlocks and
  // ends.
  test::ChildProcess Child([Path](test::ChildProcess& Self) {
    auto ChildEngine = test::NewFaultEngine(Path);
    auto* Session = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    Session->Open(u"Child", u"Holder", u"");
    TORVUser* Admin = FindUser(*Session, AdminName);
    Session->GetLockManager()->LockObject(Admin, ltExclusive, 0);
    Self.Tell('l');
    Self.Await();
    Session->GetLockManager()->UnlockObject(Admin, ltExclusive);
    FreeSessionManager(Session);
  });
  // Blocks the parent until the lock is held; logging in earlier could succeed before the child
  // got there.
  ASSERT_EQ(Child.Expect(), 'l');
  TORVLocalSessionManager* Session = OpenSession();
  const std::string Error = ErrorOf([&] { Session->Login(AdminName, AdminPassword); });
  EXPECT_EQ(Error.substr(0, 4), "300 ") << Error;
  ExpectLoggedOut(*Session);
  const std::vector<TStoredEvent> Events = StoredEvents(*Session);
  ASSERT_FALSE(Events.empty());
  // The refused login is logged under the lock's error code 300, not under 501 as for a wrong
  // password.
  EXPECT_EQ(Events.back().ErrorCode, 300);
  EXPECT_EQ(Events.back().FunctionCode, 3);
  Child.Go();
  // Waiting for the child to end, not just telling it to go on, makes sure that the lock is
  // released before the next login.
  EXPECT_EQ(Child.Finish(), 0);
  // Once the other process lets go the user logs in.
  Session->Login(AdminName, AdminPassword);
  EXPECT_TRUE(Session->GetLoggedIn());
}

// Logs in and out from 8 threads of this process and 2 child processes at once, 200 rounds each.
// The log is checked only after all of them have ended.
TEST_F(LocalSessionLogin, ThreadsAndProcessesLoggingInAsOneUserAreEachLoggedOnce) {
  constexpr int32_t Threads = 8;
  constexpr int32_t Processes = 2;
  constexpr int32_t Rounds = 200;
  // Creates the files beforehand, so the threads and processes do not all start by making them.
  OpenSession(u"Maker")->Close();
  const TORVString Path = FolderName();
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  for (int32_t P = 0; P < Processes; ++P)
    Children.push_back(std::make_unique<test::ChildProcess>([Path, P](test::ChildProcess&) {
      auto ChildEngine = test::NewFaultEngine(Path);
      test::LoginRounds(ChildEngine.get(), u"Child", Utf8ToString("P" + std::to_string(P)), Rounds);
    }));
  for (const std::string& Failure : test::LoginThreads(Engine.get(), u"Parent", Threads, Rounds))
    EXPECT_EQ(Failure, "");
  for (auto& Child : Children) EXPECT_EQ(Child->Finish(), 0);

  // Ten pairs of process and session name, T0 to T7 and P0 to P1. They must match the names given
  // to the threads and children above, since the events are told apart by them.
  std::vector<std::pair<std::string, std::string>> Expected;
  for (int32_t I = 0; I < Threads; ++I) Expected.emplace_back("Parent", "T" + std::to_string(I));
  for (int32_t P = 0; P < Processes; ++P) Expected.emplace_back("Child", "P" + std::to_string(P));
  test::ExpectEveryLoginOnce(*OpenSession(u"Checker"), Expected, Rounds);
}

// ---------------------------------------------------------------------------
// Log events

using LocalSessionEvents = LocalSessionTest;

TEST_F(LocalSessionEvents, LoginAndLogoutWriteOneEventEachWithTheSessionHeader) {
  TORVLocalSessionManager* Session = NewSession();
  // The three names differ from each other, so a mix-up of process name, session name and
  // description would show in the event read below.
  Session->Open(u"Orders Desk", u"Morning", u"Front office");
  Session->Login(AdminName, AdminPassword);

  TORVLogEvent Event(Session->GetLogManager());
  // First and Next run between BeginRead and EndRead, and the logout that writes the next event
  // comes only after EndRead.
  Session->GetLogManager()->BeginRead();
  ASSERT_TRUE(Session->GetLogManager()->First(Event));
  EXPECT_EQ(Event.GetCategory(), 0);
  EXPECT_EQ(Event.GetFunctionCode(), 3);
  EXPECT_EQ(Event.GetErrorCode(), 0);
  EXPECT_EQ(Event.GetDescription(), u"");
  EXPECT_EQ(Event.GetVersion().Scaled(), 23800);
  EXPECT_EQ(Event.GetBuild(), 2);
  EXPECT_EQ(Event.GetProductType(), u"QUANDRIX");
  EXPECT_EQ(Event.GetUserName(), u"Administrator");
  EXPECT_EQ(Event.GetProcessName(), u"Orders Desk");
  EXPECT_EQ(Event.GetThreadID(), Environment().GetThreadID());
  EXPECT_EQ(Event.GetSessionID(), Session->GetHandle());
  EXPECT_EQ(Event.GetSessionName(), u"Morning");
  EXPECT_EQ(Event.GetSessionDescription(), u"Front office");
  EXPECT_EQ(Event.GetAddress(), u"");
  EXPECT_FALSE(Event.GetEncrypted());
  EXPECT_FALSE(Session->GetLogManager()->Next(Event));
  Session->GetLogManager()->EndRead();

  Session->Logout();
  EXPECT_FALSE(Session->GetLoggedIn());
  EXPECT_EQ(Session->GetCurrentUser(), nullptr);
  EXPECT_EQ(Session->GetCurrentUserName(), u"");
  // Logging out with nobody logged in writes nothing, so the log holds two events below and not
  // three.
  Session->Logout();
  const std::vector<TStoredEvent> Events = StoredEvents(*Session);
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1].FunctionCode, 4);
  EXPECT_EQ(Events[1].Category, 0);
  EXPECT_EQ(Events[1].UserName, "Administrator");
}

// Passes different exceptions to HandleException and checks whether an event is written and as
// which category. A row lock error is left out even with every category on; an error from outside
// the engine gets code 9999 and its own text.
TEST_F(LocalSessionEvents, HandledExceptionsAreLoggedByKind) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    int32_t LogCategories;
    bool Written;
    int32_t Category;
    int32_t ErrorCode;
    std::string Description;
  };
  // The setting has one bit per category: 1 for category 0, 2 for warnings, 4 for errors. So 3 (1
  // + 2) drops the error of category 2, and 5 (1 + 4) drops the warning of category 1.
  const std::vector<TCase> Cases = {
      {"row lock", [] { throw EORVException(1005, u"Cannot lock the row in the table Orders"); }, 7, false, 0, 0,
       ""},
      {"row modified", [] { throw EORVException(1008, u"The row has been modified"); }, 7, true, 1, 1008,
       "The row has been modified"},
      {"row not visible", [] { throw EORVException(1010, u"The row is no longer visible"); }, 7, true, 1, 1010,
       "The row is no longer visible"},
      {"engine error", [] { throw EORVException(401, u"The table Orders does not exist"); }, 7, true, 2, 401,
       "The table Orders does not exist"},
      {"foreign error", [] { throw std::runtime_error("disk on fire"); }, 7, true, 2, 9999, "disk on fire"},
      {"errors not logged", [] { throw EORVException(401, u"The table Orders does not exist"); }, 3, false, 0, 0,
       ""},
      {"warnings not logged", [] { throw EORVException(1008, u"The row has been modified"); }, 5, false, 0, 0, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalSessionManager* Session = NewSession();
    // This has to come before Open, because an open session refuses changes to its settings.
    Session->GetSettings().SetLogCategories(Case.LogCategories);
    Session->Open(u"Tests", u"S", u"");
    const size_t Before = StoredEvents(*Session).size();
    try {
      Case.Raise();
    } catch (const std::exception& E) {
      // The 17 is only a marker for the function code; it has to come back unchanged in the stored
      // event.
      Session->HandleException(E, 17);
    }
    const std::vector<TStoredEvent> Events = StoredEvents(*Session);
    ASSERT_EQ(Events.size(), Before + (Case.Written ? 1u : 0u));
    if (Case.Written) {
      EXPECT_EQ(Events.back().Category, Case.Category);
      EXPECT_EQ(Events.back().FunctionCode, 17);
      EXPECT_EQ(Events.back().ErrorCode, Case.ErrorCode);
      EXPECT_EQ(Events.back().Description, Case.Description);
    }
    Session->Close();
  }
}

// Makes the log write fail in three places: while an error is handled, while a failed login is
// reported, and after a successful login. The first two keep their original error; the third turns
// the login into a failure.
TEST_F(LocalSessionEvents, AFailingLogWriteNeverReplacesTheOriginalError) {
  TORVLocalSessionManager* Session = OpenSession();
  Engine->Faults().FailNext(test::fkWrite);
  EXPECT_EQ(ErrorOf([&] {
              try {
                throw EORVException(401, u"The table Orders does not exist");
              } catch (const std::exception& E) {
                // If HandleException let the write error out, it would leave the catch block
                // before the rethrow, and the caller would see it instead of error 401.
                Session->HandleException(E, 20);
                throw;
              }
            }),
            "401 The table Orders does not exist");
  EXPECT_GE(Engine->Faults().GetCount(test::fkWrite), 1);

  // A login that fails while its error event cannot be written reports
  // the login failure.
  Engine->Faults().FailNext(test::fkWrite);
  EXPECT_EQ(ErrorOf([&] { Session->Login(AdminName, u"wrong"); }),
            "501 Login failed (The user name or password is incorrect)");
  ExpectLoggedOut(*Session);

  // A login whose success event cannot be written fails and leaves the
  // user free.
  Engine->Faults().FailNext(test::fkWrite);
  // A login that cannot be logged does not count. The user's lock has already been taken by then
  // and must be given back, which the exclusive lock taken by another session below confirms.
  EXPECT_NE(ErrorOf([&] { Session->Login(AdminName, AdminPassword); }), "no error");
  ExpectLoggedOut(*Session);
  TORVUser* Admin = FindUser(*Session, AdminName);
  TORVLocalSessionManager* Other = OpenSession(u"Other");
  EXPECT_TRUE(Other->GetLockManager()->LockObject(FindUser(*Other, AdminName), ltExclusive, 0));
  Other->GetLockManager()->UnlockObject(FindUser(*Other, AdminName), ltExclusive);
  (void)Admin;

  Engine->Faults().Clear();
  Session->Login(AdminName, AdminPassword);
  EXPECT_TRUE(Session->GetLoggedIn());
}

// ---------------------------------------------------------------------------
// Guards and users

using LocalSessionGuards = LocalSessionTest;
using test::AddUser;

// Calls each guard directly with a statement's text and checks the whole message, which ends with
// that text in brackets. Neither a refusal nor a pass may change the current user, the
// configuration or its update counter.
TEST_F(LocalSessionGuards, EachGuardRefusesWithTheStatementAsDetailAndChangesNothing) {
  // A configuration of its own whose file can only be read.
  std::filesystem::create_directory(Folder() / "ro");
  auto ReadOnlyEngine = test::NewFaultEngine(PathName("ro/"));
  // The file has to be created while it can still be written. The session that made it is freed
  // before the permissions change, so the next Open meets a file it can only read.
  NewSession(ReadOnlyEngine.get())->Open(u"Tests", u"Maker", u"");
  FreeSession(Sessions.back());
  std::filesystem::permissions(Folder() / "ro" / "ORVConfig.ORVCfg", std::filesystem::perms::owner_read);
  TORVLocalSessionManager* ReadOnly = NewSession(ReadOnlyEngine.get());
  ReadOnly->Open(u"Tests", u"ReadOnly", u"");
  TORVLocalSessionManager* Session = OpenSession();

  struct TCase {
    const char* Name;
    TORVLocalSessionManager* Session;
    // A name that does not exist yet is added as an ordinary user by the loop below, which is how
    // Bob comes about.
    const char16_t* User;  // nil: nobody logged in
    std::function<void(TORVLocalSessionManager&, const TORVString&)> Guard;
    std::string Error;  // "" when the guard lets the statement through
  };
  auto LoggedIn = [](TORVLocalSessionManager& S, const TORVString& Text) { S.CheckLoggedIn(Text); };
  auto Admin = [](TORVLocalSessionManager& S, const TORVString& Text) { S.CheckAdministrator(Text); };
  auto Writable = [](TORVLocalSessionManager& S, const TORVString& Text) { S.CheckNotReadOnly(Text); };
  auto Create = [](TORVLocalSessionManager& S, const TORVString& Text) {
    S.CheckPrivilege(S.GetConfig()->GetConfigDatabase(), PrivilegeCreate, Text);
  };
  // With nobody logged in, the two guards differ: CheckLoggedIn raises 500, while
  // CheckAdministrator raises 502, the same as for an ordinary user.
  const std::vector<TCase> Cases = {
      {"logged out", Session, nullptr, LoggedIn,
       "500 A user must be logged in in order to perform this operation (CREATE DATABASE d)"},
      {"logged in", Session, AdminName, LoggedIn, ""},
      {"not an administrator", Session, u"Bob", Admin,
       "502 Administrator privileges are required to perform this operation (CREATE DATABASE d)"},
      {"logged out is no administrator", Session, nullptr, Admin,
       "502 Administrator privileges are required to perform this operation (CREATE DATABASE d)"},
      {"administrator", Session, AdminName, Admin, ""},
      {"read-only file", ReadOnly, AdminName, Writable,
       "403 The configuration ORVConfig is read-only and this operation cannot be performed (CREATE DATABASE d)"},
      {"writable file", Session, AdminName, Writable, ""},
      {"no privilege", Session, u"Bob", Create,
       "503 The current user does not have the proper privileges to perform this operation (CREATE DATABASE d)"},
      {"System has every privilege", Session, u"System", Create, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalSessionManager& S = *Case.Session;
    TORVUser* User = nullptr;
    if (Case.User != nullptr) {
      User = static_cast<TORVUser*>(S.GetConfig()->GetUsers().FindByName(Case.User, false));
      if (User == nullptr) User = AddUser(S, Case.User);
      // Adding a user alters the configuration in memory. Clearing the mark here means that a
      // modified configuration found after the guard was changed by the guard.
      S.GetConfig()->SetModified(false);
    }
    // Sets the user directly instead of logging in, so no password is needed, no user lock is
    // taken and no event is written.
    S.SetCurrentUser(User);
    const int32_t Counter = S.GetConfigManager()->GetUpdateCounter();
    EXPECT_EQ(ErrorOf([&] { Case.Guard(S, u"CREATE DATABASE d"); }), Case.Error.empty() ? "no error" : Case.Error);
    EXPECT_EQ(S.GetCurrentUser(), User);
    EXPECT_FALSE(S.GetConfig()->GetModified());
    EXPECT_EQ(S.GetConfigManager()->GetUpdateCounter(), Counter);
    S.SetCurrentUser(nullptr);
  }
  // ReadOnlyEngine is a local of this test, so the session on it is freed before the engine goes.
  FreeSession(ReadOnly);
}

// Follows the stack of users. The scope pushes the current user and pops it at its end. The
// session's user is the bottom of the stack, or the current user if it is empty; the effective
// user is always the current one.
TEST_F(LocalSessionGuards, WorkAsSystemKeepsTheLoggedInUserAsTheSessionsUser) {
  TORVLocalSessionManager* Session = OpenSession();
  Session->Login(AdminName, AdminPassword);
  TORVUser* Admin = Session->GetCurrentUser();
  TORVUser* System = Session->GetConfig()->GetSystemUser();
  EXPECT_EQ(Session->GetLastCurrentUser(), nullptr);
  // Null asks about the current user: the same call returns true further down, once System has
  // been made current.
  EXPECT_FALSE(Session->SystemUser(nullptr));
  EXPECT_TRUE(Session->AdministratorUser(nullptr));
  {
    TORVCurrentUserScope AsSystem(*Session);
    Session->SetCurrentUser(System);
    EXPECT_EQ(Session->GetCurrentUserName(), u"Administrator");
    EXPECT_EQ(Session->GetEffectiveUserName(), u"System");
    // The stack now holds Administrator with System current. The nested scope below pushes System
    // on top, so the last user becomes System while the bottom, and with it the session's name,
    // stays Administrator.
    EXPECT_EQ(Session->GetLastCurrentUser(), Admin);
    EXPECT_TRUE(Session->SystemUser(nullptr));
    {
      // Nested work keeps the bottom of the stack as the session's user.
      TORVCurrentUserScope Again(*Session);
      Session->SetCurrentUser(System);
      EXPECT_EQ(Session->GetCurrentUserName(), u"Administrator");
      EXPECT_EQ(Session->GetLastCurrentUser(), System);
    }
    EXPECT_EQ(Session->GetEffectiveUserName(), u"System");
    Session->LogEvent(0, 30, 0, u"as System");
  }
  EXPECT_EQ(Session->GetCurrentUser(), Admin);
  EXPECT_EQ(Session->GetCurrentUserName(), u"Administrator");
  EXPECT_EQ(Session->GetLastCurrentUser(), nullptr);
  const std::vector<TStoredEvent> Events = StoredEvents(*Session);
  ASSERT_EQ(Events.size(), 2u);
  // The event was logged while System was current but carries the session's user, so the log names
  // who logged in and not whom the work ran as.
  EXPECT_EQ(Events[1].UserName, "Administrator");

  // A pop on an empty stack changes nothing.
  Session->PopCurrentUser();
  EXPECT_EQ(Session->GetCurrentUser(), Admin);
  EXPECT_EQ(Session->GetEffectiveUserName(), u"Administrator");

  // The scope pops on the way out of a failure too.
  EXPECT_THROW(
      {
        TORVCurrentUserScope AsSystem(*Session);
        Session->SetCurrentUser(System);
        throw std::runtime_error("failed as System");
      },
      std::runtime_error);
  // System was current when the exception left the block. Getting Admin back shows that the
  // scope's destructor restored it while the stack unwound.
  EXPECT_EQ(Session->GetCurrentUser(), Admin);
}

// ---------------------------------------------------------------------------
// Scans and hooks

class TServerLikeEngine : public TORVEngineManager {
 public:
  // This answer is the only difference from a plain engine, so the changed result below can only
  // come from it.
  bool IsServerEngineManager() override { return true; }
};

TEST_F(LocalSessionLife, SessionsCountInScansExceptInTheServersEngine) {
  EXPECT_TRUE(NewSession()->IncludeInScans());
  auto Server = CreateEngineManager<TServerLikeEngine>();
  TORVLocalSessionManager* Session = NewSession(Server.get());
  EXPECT_FALSE(Session->IncludeInScans());
  // Server is a local, so its session must be freed before it is destroyed at the end of the test.
  FreeSessionManager(Sessions.back());
}

}  // namespace
}  // namespace orv
