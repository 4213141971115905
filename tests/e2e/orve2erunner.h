// Runs SQL script files through a local engine, statement by statement, the
// way a client does (PrepareStatement, Execute, FreeStatementManager), and
// writes what each statement gave as text to compare with a golden file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/orvtype.h"

namespace orv {

class TORVCursor;
class TORVDatabaseManager;
class TORVSessionManager;

namespace test {

// One statement of a script: its text without the closing ";" and the
// script line it starts on, or a directive line (TE2ERunner lists them).
struct TE2EStatement {
  std::string Text;
  int32_t Line = 0;
  bool Directive = false;
  // The lines between "--! script" and "--! end", run as one script.
  bool Script = false;
};

// Splits Script at the semicolons that end statements: never inside a
// quoted literal or name, or a comment. A line that starts with "--!" is a
// directive of its own; "--! script" takes the lines up to "--! end" as one
// script, "--! statement" as one statement. Text after the last semicolon
// is a statement too.
std::vector<TE2EStatement> SplitScript(const std::string& Script);

// A cursor's column names and rows: a header of names joined by "|", then
// a line per row, NULL written "NULL".
std::string ResultText(TORVCursor& Cursor);

// Where a runner's sessions come from: a local engine, or a server and a
// client engine whose sessions reach it over loopback.
class TE2ESessions {
 public:
  virtual ~TE2ESessions() = default;
  // A session opened and logged in as the Administrator; Number from 1.
  virtual TORVSessionManager* Open(size_t Number) = 0;
  // Makes the database "e2e" through Session.
  virtual void CreateDatabase(TORVSessionManager& Session) = 0;
  // Ends and frees Session (a remote one logs out first, since closing
  // alone leaves a dead session on the server).
  virtual void Free(TORVSessionManager* Session) = 0;
  // The cursors Database holds where its rows are: for a remote session,
  // those of the server's session.
  virtual int32_t CountCursors(TORVSessionManager& Session, TORVDatabaseManager& Database) = 0;
};

// A local engine on Folder.
std::unique_ptr<TE2ESessions> LocalE2ESessions(const std::string& Folder);
// A test server on Folder's "server", a client engine on its "client".
std::unique_ptr<TE2ESessions> RemoteE2ESessions(const std::string& Folder);

// Sessions logged in as the Administrator, each with the database "e2e"
// open; session 1 creates the database.
//
// What a statement gave, one block per statement:
//   > <first line of the statement>
//   <cursor text>                        a statement with a result cursor
//   rows affected: <n>                   any other that completes
//   error <code> at <line>:<column>: <message>
//   non-engine exception: <what>         a fault, never in a golden file
// Directives write their own line, and an error when they fail:
//   --! reopen             every session closes; session 1 opens anew
//   --! session <n>        the statements that follow run in session n
//   --! start transaction  on the current session's database, every table
//   --! commit
//   --! rollback
//   --! cursors            how many cursors the current database holds
//   --! script ... --! end the lines between run as one script
//                          (PrepareScript, Execute, FreeScriptManager)
//   --! statement ... --! end  the lines between run as one statement,
//                          semicolons and all (a routine's body)
class TE2ERunner {
 public:
  // Local sessions on Folder without Sessions.
  explicit TE2ERunner(const std::string& Folder, std::unique_ptr<TE2ESessions> Sessions = nullptr);
  ~TE2ERunner();
  TE2ERunner(const TE2ERunner&) = delete;
  TE2ERunner& operator=(const TE2ERunner&) = delete;

  std::string RunScript(const std::string& Script);
  std::string RunStatement(const std::string& Text);
  // A script's text through PrepareScript, Execute and FreeScriptManager.
  std::string RunProcedural(const std::string& Text);

  TORVDatabaseManager& Database();

 private:
  struct TSession;

  void Directive(const std::string& Text, std::string& Output);
  TSession& OpenSession(size_t Number);
  void CloseSessions();

  std::unique_ptr<TE2ESessions> FFactory;
  std::vector<std::unique_ptr<TSession>> FSessions;
  size_t FCurrent = 0;
  bool FDatabaseCreated = false;
};

}  // namespace test
}  // namespace orv
