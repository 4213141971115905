/*
 * Turns a script's text into statements and directives, runs them in order through engine sessions
 * and gathers what they give as one text. RunScript splits the script, then hands directives to
 * Directive and the rest to RunProcedural or RunStatement, which share RunPrepared. Sessions are
 * opened on demand in numbered slots, and FCurrent selects the one whose database the next item
 * uses. The factory that made the sessions must outlive them, so teardown closes the sessions
 * first.
 */
#include "tests/e2e/orve2erunner.h"

#include <algorithm>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "core/orvdbmgr.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvsessionmgr.h"
#include "core/orvscriptmgr.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"

namespace orv::test {

// Works in one pass over the bytes. StartLine is 0 while no statement is open, and Line is the
// script line at Index. A branch that jumps over newlines must count them itself, or the line
// numbers after it drift.
std::vector<TE2EStatement> SplitScript(const std::string& Script) {
  std::vector<TE2EStatement> Result;
  std::string Text;
  int32_t Line = 1;
  int32_t StartLine = 0;
  // Closes the open statement. Text that is empty or all blanks is dropped, so ";;" yields
  // nothing. Setting StartLine back to 0 is what lets the next "--!" line count as a directive.
  auto Finish = [&] {
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First != std::string::npos) {
      const size_t Last = Text.find_last_not_of(" \t\r\n");
      Result.push_back({Text.substr(First, Last - First + 1), StartLine, false});
    }
    Text.clear();
    StartLine = 0;
  };
  size_t Index = 0;
  const size_t Size = Script.size();
  while (Index < Size) {
    const char C = Script[Index];
    const bool AtLineStart = Index == 0 || Script[Index - 1] == '\n';
    // Inside an open statement StartLine is not 0, so a "--!" line there falls through and is
    // treated as an ordinary comment.
    if (AtLineStart && StartLine == 0 && Script.compare(Index, 3, "--!") == 0) {
      const size_t End = Script.find('\n', Index);
      std::string Directive = Script.substr(Index, End == std::string::npos ? std::string::npos : End - Index);
      while (!Directive.empty() && (Directive.back() == '\r' || Directive.back() == ' ')) Directive.pop_back();
      // Stops on the newline, not past it, so that the main loop counts it.
      Index = End == std::string::npos ? Size : End;
      const bool Procedural = Directive == "--! script";
      if (!Procedural && Directive != "--! statement") {
        Result.push_back({Directive, Line, true});
        continue;
      }
      // The block's own lines, verbatim, up to the line "--! end".
      const size_t BodyStart = Index == Size ? Size : Index + 1;
      // Moves a whole line at a time, so the end mark is found at the start of a line and nowhere
      // else. Without an end mark the body runs to the end of the script.
      size_t BodyEnd = BodyStart;
      while (BodyEnd < Size && Script.compare(BodyEnd, 7, "--! end") != 0) {
        const size_t LineEnd = Script.find('\n', BodyEnd);
        BodyEnd = LineEnd == std::string::npos ? Size : LineEnd + 1;
      }
      std::string Body = Script.substr(BodyStart, BodyEnd - BodyStart);
      // The directive's own line end, then the body's.
      const int32_t BodyLine = Line + 1;
      Line += 1 + static_cast<int32_t>(std::count(Body.begin(), Body.end(), '\n'));
      if (!Procedural)
        while (!Body.empty() && (Body.back() == '\n' || Body.back() == '\r' || Body.back() == ' ')) Body.pop_back();
      Result.push_back({Body, BodyLine, false, Procedural});
      const size_t EndLine = Script.find('\n', BodyEnd);
      Index = EndLine == std::string::npos ? Size : EndLine;
      continue;
    }
    if (C == '\n') ++Line;
    if (StartLine == 0 && C != ' ' && C != '\t' && C != '\r' && C != '\n' && C != ';') {
      // A statement starts at its first character that is not a comment.
      if (!(C == '-' && Index + 1 < Size && Script[Index + 1] == '-') &&
          !(C == '/' && Index + 1 < Size && Script[Index + 1] == '*'))
        StartLine = Line;
    }
    if (C == '\'' || C == '"') {
      // Quoted text runs to the closing quote; a doubled quote stays inside.
      size_t End = Index + 1;
      // In 'it''s; ok' the doubled quote is stepped over as a pair, so the semicolon stays in the
      // text. If the quote is never closed, End reaches Size, append takes what is left and the
      // main loop ends.
      for (; End < Size; ++End) {
        if (Script[End] == '\n') ++Line;
        if (Script[End] == C) {
          if (End + 1 < Size && Script[End + 1] == C) {
            ++End;
            continue;
          }
          break;
        }
      }
      Text.append(Script, Index, End + 1 - Index);
      Index = End + 1;
      continue;
    }
    if (C == '-' && Index + 1 < Size && Script[Index + 1] == '-') {
      const size_t End = Script.find('\n', Index);
      const size_t Stop = End == std::string::npos ? Size : End;
      // A comment ahead of a statement is dropped, while one within a statement is kept as
      // written. Stop lies before the newline, which the main loop then counts and adds, so the
      // words on either side stay apart.
      if (StartLine != 0) Text.append(Script, Index, Stop - Index);
      Index = Stop;
      continue;
    }
    if (C == '/' && Index + 1 < Size && Script[Index + 1] == '*') {
      const size_t End = Script.find("*/", Index + 2);
      const size_t Stop = End == std::string::npos ? Size : End + 2;
      for (size_t I = Index; I < Stop; ++I)
        if (Script[I] == '\n') ++Line;
      if (StartLine != 0) Text.append(Script, Index, Stop - Index);
      Index = Stop;
      continue;
    }
    if (C == ';') {
      Finish();
      ++Index;
      continue;
    }
    if (StartLine != 0) Text.push_back(C);
    ++Index;
  }
  Finish();
  return Result;
}

// The header comes from the cursor's columns, not its rows, so a result without rows still shows
// its names, such as "id|a".
std::string ResultText(TORVCursor& Cursor) {
  std::string Result;
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Result += (Index > 0 ? "|" : "") + StringToUtf8(Columns.GetCursorColumn(Index)->GetName());
  return Result + "\n" + CursorText(Cursor);
}

namespace {

class TLocalE2ESessions : public TE2ESessions {
 public:
  explicit TLocalE2ESessions(const std::string& Folder) {
    FEngine = CreateEngineManager();
    FEngine->GetSettings().SetConfigPath(Utf8ToString(Folder + "/"));
    FEngine->Open();
  }
  ~TLocalE2ESessions() override { FEngine.reset(); }

  TORVSessionManager* Open(size_t Number) override {
    // Nothing else owns the session until it is returned, so a failed Open or Login has to free it
    // here before the exception goes on.
    auto* Session = CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true);
    try {
      Session->Open(u"E2E", u"Session" + Utf8ToString(std::to_string(Number)), u"");
      Session->Login(u"Administrator", u"PlumeHaven");
    } catch (...) {
      FreeSessionManager(Session);
      throw;
    }
    return Session;
  }
  void CreateDatabase(TORVSessionManager& Session) override {
    orv::test::CreateDatabase(static_cast<TORVLocalSessionManager&>(Session), u"e2e", u"e2e");
  }
  void Free(TORVSessionManager* Session) override {
    // The cast holds because Open above makes no other kind of session.
    auto* Local = static_cast<TORVLocalSessionManager*>(Session);
    FreeSessionManager(Local);
  }
  int32_t CountCursors(TORVSessionManager&, TORVDatabaseManager& Database) override {
    int32_t Count = 0;
    // Handle is declared outside the loop because it carries the position from one NextObject call
    // to the next.
    int32_t Handle = 0;
    TORVHandleObject* Cursor = nullptr;
    while (Database.GetCursors().NextObject(Handle, Cursor)) ++Count;
    return Count;
  }

 private:
  std::unique_ptr<TORVEngineManager> FEngine;
};

}  // namespace

std::unique_ptr<TE2ESessions> LocalE2ESessions(const std::string& Folder) {
  return std::make_unique<TLocalE2ESessions>(Folder);
}

struct TE2ERunner::TSession {
  TE2ESessions* Factory = nullptr;
  TORVSessionManager* Session = nullptr;
  TORVDatabaseManager* Database = nullptr;

  // Closes the database before freeing the session it was opened through. The null checks let a
  // partly built TSession clean up after itself when a step in OpenSession throws.
  ~TSession() {
    if (Database != nullptr) Session->CloseDatabase(Database);
    if (Session != nullptr) Factory->Free(Session);
  }
};

TE2ERunner::TE2ERunner(const std::string& Folder, std::unique_ptr<TE2ESessions> Sessions)
    : FFactory(Sessions != nullptr ? std::move(Sessions) : LocalE2ESessions(Folder)) {
  OpenSession(0);
}

TE2ERunner::~TE2ERunner() {
  CloseSessions();
  FFactory.reset();
}

// Number counts from 0 here, from 1 in the factory. Asking for slot 2 with one session open grows
// the list to three and leaves slot 1 null until it is wanted. The slots hold pointers, so a
// returned reference survives later growth.
TE2ERunner::TSession& TE2ERunner::OpenSession(size_t Number) {
  if (FSessions.size() <= Number) FSessions.resize(Number + 1);
  if (FSessions[Number] == nullptr) {
    auto Made = std::make_unique<TSession>();
    Made->Factory = FFactory.get();
    Made->Session = FFactory->Open(Number + 1);
    // The flag outlives CloseSessions, so a reopen finds the existing database instead of creating
    // it again.
    if (!FDatabaseCreated) {
      FFactory->CreateDatabase(*Made->Session);
      FDatabaseCreated = true;
    }
    Made->Database = Made->Session->OpenDatabase(u"e2e", ltShared);
    // Stored last, so a failure above leaves the slot null and a later call tries afresh.
    FSessions[Number] = std::move(Made);
  }
  return *FSessions[Number];
}

void TE2ERunner::CloseSessions() {
  for (auto& Session : FSessions) Session.reset();
  FSessions.clear();
  FCurrent = 0;
}

TORVDatabaseManager& TE2ERunner::Database() { return *OpenSession(FCurrent).Database; }

namespace {

std::string ErrorText(const EORVException& E) {
  return "error " + std::to_string(E.ErrorCode()) + " at " + std::to_string(E.ErrorLine()) + ":" +
         std::to_string(E.ErrorColumn()) + ": " + StringToUtf8(E.ErrorMsg()) + "\n";
}

}  // namespace

// Echoes the line first, so an error line follows the directive it belongs to. Engine errors from
// the transaction calls become output, while a malformed or unknown directive throws and ends the
// run.
void TE2ERunner::Directive(const std::string& Text, std::string& Output) {
  Output += Text + "\n";
  const std::string Word = Text.substr(Text.find_first_not_of(' ', 3));
  // A client runs transactions through its database, not as statements.
  try {
    if (Word == "start transaction") {
      Database().StartTransaction({}, -1);
      return;
    }
    if (Word == "commit") {
      Database().Commit(false, false);
      return;
    }
    if (Word == "rollback") {
      Database().Rollback();
      return;
    }
  } catch (const EORVException& E) {
    Output += ErrorText(E);
    return;
  }
  if (Word == "cursors") {
    TSession& Current = OpenSession(FCurrent);
    const int32_t Count = FFactory->CountCursors(*Current.Session, *Current.Database);
    Output += "cursors: " + std::to_string(Count) + "\n";
    return;
  }
  if (Word == "reopen") {
    CloseSessions();
    OpenSession(0);
    return;
  }
  // Matches the prefix only, so "session 2" gives 2 and selects slot 1.
  if (Word.rfind("session ", 0) == 0) {
    const int Number = std::stoi(Word.substr(8));
    if (Number < 1) throw std::invalid_argument("sessions are numbered from 1: " + Text);
    FCurrent = static_cast<size_t>(Number - 1);
    OpenSession(FCurrent);
    return;
  }
  throw std::invalid_argument("unknown directive: " + Text);
}

namespace {

// Prepares, runs and frees one manager as a client does: its result
// cursor as text (then freed), else what NoCursor says; an engine error
// as its error line.
template <typename TManager, typename TPrepare, typename TFree, typename TNoCursor>
std::string RunPrepared(TPrepare Prepare, TFree Free, TNoCursor NoCursor) {
  // Output is assigned in one piece, so an error while the rows are being read replaces the whole
  // result and no partial rows appear.
  try {
    TManager* Manager = Prepare();
    std::string Output;
    try {
      // Cursor lives inside this block so that it is destroyed before its manager is freed.
      // Unwinding keeps the same order when Execute or the reading of rows throws.
      std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
      Output = Cursor != nullptr ? ResultText(*Cursor) : NoCursor(*Manager);
    } catch (...) {
      Free(Manager);
      throw;
    }
    Free(Manager);
    return Output;
  } catch (const EORVException& E) {
    return ErrorText(E);
  } catch (const std::exception& E) {
    // Never a right answer: written so that the golden comparison names the
    // statement and the script goes on.
    return std::string("non-engine exception: ") + E.what() + "\n";
  }
}

}  // namespace

std::string TE2ERunner::RunStatement(const std::string& Text) {
  const size_t LineEnd = Text.find('\n');
  // Taken once, so that preparing and freeing use the same database. A failure to open the session
  // is thrown to the caller, since it happens outside RunPrepared.
  TORVDatabaseManager& Db = Database();
  // Only the first line is echoed: "SELECT id\nFROM t" is written as "> SELECT id ...".
  return "> " + Text.substr(0, LineEnd) + (LineEnd != std::string::npos ? " ..." : "") + "\n" +
         RunPrepared<TORVStatementManager>(
             [&] { return Db.PrepareStatement(Utf8ToString(Text)); },
             [&](TORVStatementManager* Manager) { Db.FreeStatementManager(Manager); },
             [](TORVStatementManager& Manager) {
               return "rows affected: " + std::to_string(Manager.GetAffectedRowCount()) + "\n";
             });
}

std::string TE2ERunner::RunProcedural(const std::string& Text) {
  TORVDatabaseManager& Db = Database();
  return "> script\n" + RunPrepared<TORVScriptManager>([&] { return Db.PrepareScript(Utf8ToString(Text)); },
                                                       [&](TORVScriptManager* Manager) { Db.FreeScriptManager(Manager); },
                                                       [](TORVScriptManager&) { return std::string("done\n"); });
}

std::string TE2ERunner::RunScript(const std::string& Script) {
  std::string Output;
  // The order matters, because a directive can change FCurrent and so the session in which the
  // following statements run.
  for (const TE2EStatement& Statement : SplitScript(Script)) {
    if (Statement.Directive)
      Directive(Statement.Text, Output);
    else if (Statement.Script)
      Output += RunProcedural(Statement.Text);
    else
      Output += RunStatement(Statement.Text);
  }
  return Output;
}

}  // namespace orv::test
