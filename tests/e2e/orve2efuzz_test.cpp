// A seeded statement fuzz through one local session: statements from the
// end-to-end scripts and a seed list below, mutated token by token, run in
// a forked child per batch under a time limit (and a memory limit where no
// sanitizer reserves the address space). Every statement must end in a
// result or an engine error; a signal, an exception of another kind, a
// sanitizer report or a hang fails the batch, and so does a table that no
// longer verifies clean after it. A failure prints the seed and the
// statements the batch ran.
//
// ORV_FUZZ_BATCHES (default 3) and ORV_FUZZ_STATEMENTS (default 60 per
// batch) make longer runs; ORV_FUZZ_SEED replays one seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {
namespace fuzz {

namespace fs = std::filesystem;

// These run as written, before the mutated statements, in each batch's fresh database folder. The
// seeds below name these tables, the view va and their columns, so renaming one here turns the
// seeds that use it into plain name errors that reach little of the engine.
const char* const Setup[] = {
    "CREATE TABLE a (id INTEGER NOT NULL PRIMARY KEY, n INTEGER)",
    "CREATE TABLE b (id INTEGER NOT NULL PRIMARY KEY, n INTEGER)",
    "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), c INTEGER, d DATE, f DOUBLE PRECISION)",
    "CREATE INDEX t_name ON t (name)",
    "INSERT INTO a (id, n) VALUES (1, 10), (2, 20), (3, 30), (4, NULL)",
    "INSERT INTO b (id, n) VALUES (1, 20), (2, 40)",
    "INSERT INTO t (id, name, c, d, f) VALUES (1, 'one', 5, DATE '2020-01-31', 1.5), (2, 'two', 5, NULL, -2), "
    "(3, NULL, 7, DATE '1999-12-31', 1e10)",
    "CREATE VIEW va AS SELECT id, n * 2 AS m FROM a",
};

// The tables every batch ends by verifying.
const char* const Tables[] = {"a", "b", "t"};

// The pool is drawn at random, so DROP TABLE z may come before its CREATE; the engine error that
// follows is an accepted outcome. A statement must start with SCRIPT to be run as a procedural
// one.
const char* const Seeds[] = {
    "SELECT a.id, b.n FROM a INNER JOIN b ON a.id = b.id ORDER BY a.id",
    "SELECT a.id, b.n FROM a LEFT OUTER JOIN b ON a.n = b.n, t WHERE t.c > 5",
    "SELECT c, COUNT(*), SUM(f), MIN(name), MAX(d) FROM t GROUP BY c HAVING COUNT(*) > 1 ORDER BY c",
    "SELECT DISTINCT c FROM t GROUP BY c, id",
    "SELECT id FROM a WHERE n IN (SELECT n FROM b) OR EXISTS (SELECT * FROM t WHERE t.c = a.id)",
    "SELECT (SELECT MAX(n) FROM b WHERE b.id <= a.id) AS m FROM a",
    "SELECT d.m FROM (SELECT id, n + 1 AS m FROM a WHERE n > 5) AS d WHERE d.m > 11",
    "SELECT * FROM va WHERE m > 20",
    "SELECT CASE WHEN n > 15 THEN 'big' WHEN n IS NULL THEN 'none' ELSE 'small' END AS k FROM a",
    "SELECT CAST(n AS VARCHAR(10)), CAST('12' AS INTEGER), CAST(f AS DECIMAL(10,2)) FROM a, t",
    "SELECT UPPER(name), SUBSTRING(name FROM 2 FOR 2), TRIM(BOTH ' ' FROM name), POSITION('o' IN name) FROM t",
    "SELECT ABS(c - 10), ROUND(f, 1), MOD(c, 3), COALESCE(d, DATE '2000-01-01') FROM t",
    "SELECT COUNT(*), 54, MAX(1) + 1",
    "SELECT SUM(n) FROM a WHERE FALSE",
    "SELECT n FROM a UNION SELECT n FROM b EXCEPT SELECT c FROM t",
    "SELECT id FROM t WHERE name LIKE 'o%' AND d BETWEEN DATE '1990-01-01' AND DATE '2030-01-01'",
    "UPDATE a SET n = n + 1 WHERE id > 2",
    "UPDATE t SET name = name || 'x', f = f * 2 WHERE c = 5",
    "DELETE FROM b WHERE n > 30",
    "UPDATE va SET id = id + 100 WHERE m > 20",
    "DELETE FROM va WHERE m = 20",
    "INSERT INTO b (id, n) SELECT id + 10, n FROM a WHERE n IS NOT NULL",
    "INSERT INTO t (id, name, c) VALUES (9, 'nine', 9)",
    "CREATE TABLE z (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(30) UNIQUE)",
    "ALTER TABLE z ADD COLUMN w INTEGER",
    "DROP TABLE z",
    "CREATE VIEW vz AS SELECT c, COUNT(*) AS k FROM t GROUP BY c",
    "DROP VIEW vz",
    "CREATE INDEX a_n ON a (n)",
    "DROP INDEX a.a_n",
    "SCRIPT BEGIN DECLARE n DOUBLE PRECISION DEFAULT 10; SET n = n * 1e308; END",
    "SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 5 DO SET i = i + 1; INSERT INTO b (id, n) VALUES (i + 50, i); "
    "END WHILE; END",
    "SCRIPT BEGIN DECLARE x INTEGER; BEGIN SET x = CAST('q' AS INTEGER); EXCEPTION SET x = 0; END; END",
};

// Mutate puts one of these in place of a token. They sit at or past the edges: the largest 32-bit
// and 64-bit integers, a date that does not exist (30 February), a text far longer than the
// VARCHAR(20) of t.name.
const char* const Literals[] = {
    "NULL", "0", "-1", "2147483647", "-2147483648", "9223372036854775807", "1e308", "-1e308", "1e-308",
    "0.0001", "99999999999999.9999", "''", "'x'",
    "'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy'",
    "DATE '0001-01-01'", "DATE '9999-12-31'", "DATE '2020-02-30'", "TIME '24:00:00'",
    "TIMESTAMP '2020-01-01 00:00:00'", "TRUE", "FALSE",
};

// Each entry goes in as one part, so GROUP BY arrives whole, while "(" or "SUM(" opens a
// parenthesis that the insertion does not close.
const char* const Keywords[] = {"SELECT", "FROM", "WHERE", "GROUP BY", "ORDER BY", "JOIN", "ON", ",", "(", ")",
                                "AND", "OR", "NOT", "NULL", "DISTINCT", "UNION", "CASE", "END", "AS", "*",
                                "COUNT(*)", "SUM(", "BEGIN", ";", "IN", "BETWEEN", "IS", "-", "+", "/"};

// Words, numbers, quoted literals and names, and single symbols.
std::vector<std::string> Tokens(const std::string& Text) {
  // For example, a.id > 'x y' gives three tokens: a.id, > and 'x y' with its quotes and inner
  // space.
  std::vector<std::string> Result;
  size_t At = 0;
  while (At < Text.size()) {
    const char C = Text[At];
    // The cast matters for bytes above 127: where char is signed they are negative, and the cctype
    // functions are undefined for such values.
    if (std::isspace(static_cast<unsigned char>(C))) {
      ++At;
      continue;
    }
    // End starts one past At, so a token holds at least one character and the outer loop moves
    // forward whatever the input.
    size_t End = At + 1;
    if (C == '\'' || C == '"') {
      while (End < Text.size() && Text[End] != C) ++End;
      // With no closing quote the scan stops at Text.size(), and stepping over the quote would
      // pass the end; the token is then the rest of the text.
      End = std::min(End + 1, Text.size());
    } else if (std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '.') {
      // The dot belongs to the word, so a.id and 1.5 are moved, doubled or dropped as one token.
      while (End < Text.size() &&
             (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '_' || Text[End] == '.'))
        ++End;
    }
    Result.push_back(Text.substr(At, End - At));
    At = End;
  }
  return Result;
}

// The original spacing and line breaks are not kept: COUNT(*) goes through Tokens and comes back
// as COUNT ( * ).
std::string Join(const std::vector<std::string>& Parts) {
  std::string Result;
  for (const std::string& Part : Parts) Result += (Result.empty() ? "" : " ") + Part;
  return Result;
}

// Judged by the first character alone. Once inserted, NULL, -1 or DATE '0001-01-01' no longer
// counts as a literal for a later change to the same statement.
bool IsLiteral(const std::string& Token) {
  return !Token.empty() && (Token[0] == '\'' || std::isdigit(static_cast<unsigned char>(Token[0])));
}

// Applies zero to three random changes to the tokens. All draws come from the batch's generator,
// so adding, removing or reordering a draw alters the later statements of a given seed.
std::string Mutate(const std::string& Seed, std::mt19937& Random) {
  std::vector<std::string> Parts = Tokens(Seed);
  // Count must not be zero, since it is the divisor.
  auto Pick = [&](size_t Count) { return static_cast<size_t>(Random() % Count); };
  const size_t Changes = Pick(4);
  // Deleting the last remaining part leaves nothing to pick from, hence the emptiness test before
  // each change.
  for (size_t Change = 0; Change < Changes && !Parts.empty(); ++Change) {
    const size_t At = Pick(Parts.size());
    switch (Pick(6)) {
      case 0:
        Parts.erase(Parts.begin() + static_cast<std::ptrdiff_t>(At));
        break;
      case 1:
        Parts.insert(Parts.begin() + static_cast<std::ptrdiff_t>(At), Parts[At]);
        break;
      case 2:
        // The second position may be At itself, and then this change does nothing.
        std::swap(Parts[At], Parts[Pick(Parts.size())]);
        break;
      case 3: {
        // A literal of the statement, or any token, takes a boundary value.
        size_t Target = At;
        // Searches forward from At and wraps round. In UPDATE a SET n = n + 1 WHERE id > 2 the
        // literals are parts 7 and 11 of twelve: At 3 selects 7, At 8 selects 11. Without any
        // literal, Target stays At.
        for (size_t Look = 0; Look < Parts.size(); ++Look)
          if (IsLiteral(Parts[(At + Look) % Parts.size()])) {
            Target = (At + Look) % Parts.size();
            break;
          }
        Parts[Target] = Literals[Pick(std::size(Literals))];
        break;
      }
      case 4:
        // Goes in before an existing part, so this step does not put a keyword at the very end.
        Parts.insert(Parts.begin() + static_cast<std::ptrdiff_t>(At), Keywords[Pick(std::size(Keywords))]);
        break;
      default: {
        std::string Text = Join(Parts);
        // Cuts at any byte, from an empty text to the full one, possibly inside a quoted literal,
        // and returns at once, dropping the changes still due.
        return Text.substr(0, Pick(Text.size() + 1));
      }
    }
  }
  return Join(Parts);
}

std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  // A file that cannot be opened reads as empty text.
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The statements of the end-to-end scripts, directives left out.
std::vector<std::string> ScriptStatements() {
  std::vector<std::string> Result;
  const fs::path Scripts = fs::path(ORV_E2E_DIR) / "scripts";
  // Iterating a missing folder would throw; returning early leaves the pool to the seed list.
  if (!fs::exists(Scripts)) return Result;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Scripts)) {
    if (Entry.path().extension() != ".sql") continue;
    for (const TE2EStatement& Statement : SplitScript(ReadText(Entry.path())))
      if (!Statement.Directive && !Statement.Script) Result.push_back(Statement.Text);
  }
  // Directory order is unspecified. Sorting keeps each pool index on the same statement from run
  // to run, which replaying a seed relies on.
  std::sort(Result.begin(), Result.end());
  return Result;
}

int32_t EnvNumber(const char* Name, int32_t Default) {
  const char* Value = std::getenv(Name);
  // Unset and empty both take the default; text that does not start with a number becomes 0.
  return Value != nullptr && *Value != '\0' ? std::atoi(Value) : Default;
}

// A fault of the batch, written to the log as its last line.
constexpr char FaultMark[] = "FAULT: ";

// The child's work: a session on Folder, the setup, Count mutated
// statements and a verification of every table. Each statement goes to Log
// before it runs, so that the parent can show what led to a crash.
int RunBatch(const fs::path& Folder, const fs::path& LogPath, uint32_t Seed, int32_t Count,
             const std::vector<std::string>& Pool) {
  std::ofstream Log(LogPath, std::ios::binary | std::ios::trunc);
  auto Write = [&](const std::string& Line) {
    Log << Line << "\n";
    // A signal would lose whatever is still buffered in the stream, and the crashing statement is
    // the line that matters most.
    Log.flush();
  };
  std::mt19937 Random(Seed);
  const fs::path Data = Folder / "db";
  fs::create_directories(Data);
  TE2ERunner Runner(Data.string());
  auto Run = [&](const std::string& Statement) {
    Write(Statement);
    // Chosen after mutation: a SCRIPT statement whose first word was cut or replaced goes to
    // RunStatement.
    const std::string Output =
        Statement.rfind("SCRIPT", 0) == 0 ? Runner.RunProcedural(Statement) : Runner.RunStatement(Statement);
    // An ordinary engine error passes. This text has to match what the runner prints for other
    // exceptions.
    if (Output.find("non-engine exception: ") != std::string::npos) {
      Write(FaultMark + Output);
      return false;
    }
    return true;
  };
  for (const char* Statement : Setup)
    if (!Run(Statement)) return 3;
  for (int32_t Number = 0; Number < Count; ++Number) {
    // The draw for the pool entry comes before Mutate's own draws from the same generator.
    const std::string& Seed = Pool[Random() % Pool.size()];
    if (!Run(Mutate(Seed, Random))) return 3;
  }
  for (const char* Table : Tables) {
    const std::string Statement = std::string("VERIFY TABLE ") + Table;
    Write(Statement);
    // Stricter than Run: here an engine error reported at the start of a line is a failure too,
    // with status 4 in place of 3.
    const std::string Output = Runner.RunStatement(Statement);
    // A table the batch dropped is gone, not damaged.
    const bool Failed = Output.find("\nerror ") != std::string::npos && Output.find("does not exist") == std::string::npos;
    if (Failed || Output.find("non-engine exception: ") != std::string::npos) {
      Write(FaultMark + Output);
      return 4;
    }
  }
  return 0;
}

class E2EFuzz : public TempFolderTest {};

TEST_F(E2EFuzz, MutatedStatementsEndInResultsOrEngineErrors) {
  std::vector<std::string> Pool = ScriptStatements();
  // The pool is complete before the first fork, so each child inherits the same list in the same
  // order.
  Pool.insert(Pool.end(), std::begin(Seeds), std::end(Seeds));
  ASSERT_FALSE(Pool.empty());
  const int32_t Batches = EnvNumber("ORV_FUZZ_BATCHES", 3);
  const int32_t Count = EnvNumber("ORV_FUZZ_STATEMENTS", 60);
  const uint32_t FirstSeed = static_cast<uint32_t>(EnvNumber("ORV_FUZZ_SEED", 73001));
  // Per batch, generous for a sanitizer build on a loaded machine.
  const auto Limit = std::chrono::seconds(120);
  for (int32_t Batch = 0; Batch < Batches; ++Batch) {
    // By default the batches use 73001, 73002 and 73003. To replay the third alone, set
    // ORV_FUZZ_SEED to 73003 and ORV_FUZZ_BATCHES to 1, with the same pool.
    const uint32_t Seed = FirstSeed + static_cast<uint32_t>(Batch);
    const fs::path BatchFolder = Folder() / ("batch" + std::to_string(Batch));
    fs::create_directories(BatchFolder);
    const fs::path LogPath = BatchFolder / "statements.log";
    // The parent opens no engine session, so the child has none to share and a crash leaves the
    // test process running.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0) << "fork failed";
    if (Child == 0) {
      ::alarm(static_cast<unsigned>(Limit.count()));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // 2 << 30 is 2 GiB of address space, set as both the soft and the hard limit.
      const rlimit Memory{rlim_t{2} << 30, rlim_t{2} << 30};
      ::setrlimit(RLIMIT_AS, &Memory);
#endif
      int Status = 5;
      try {
        Status = RunBatch(BatchFolder, LogPath, Seed, Count, Pool);
      } catch (const std::exception& E) {
        // Appends, because the log already holds the statements that led here.
        std::ofstream(LogPath, std::ios::app) << FaultMark << "escaped: " << E.what() << "\n";
        Status = 6;
      } catch (...) {
        Status = 6;
      }
      // Leaves without returning into the test framework, which would otherwise carry on running
      // tests in the child, and without running exit handlers inherited from the parent.
      std::_Exit(Status);
    }
    int Raw = 0;
    bool Done = false;
    // The child's alarm comes first, at 120 seconds, so a hang usually shows as a signal. The
    // parent waits 130 and kills the child itself if the alarm did not end it.
    const auto Deadline = std::chrono::steady_clock::now() + Limit + std::chrono::seconds(10);
    while (!Done && std::chrono::steady_clock::now() < Deadline) {
      // WNOHANG returns 0 while the child runs, which lets the loop check the deadline.
      const pid_t Waited = ::waitpid(Child, &Raw, WNOHANG);
      if (Waited == Child) Done = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Done) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Raw, 0);
    }
    // Done stays false after the parent's own kill, so Raw is interpreted just for a child that
    // ended by itself.
    const bool Clean = Done && WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0;
    EXPECT_TRUE(Clean) << "seed " << Seed << (Done ? "" : " (hung)")
                       << (Done && WIFSIGNALED(Raw) ? " signal " + std::to_string(WTERMSIG(Raw)) : "")
                       << (Done && WIFEXITED(Raw) ? " exit " + std::to_string(WEXITSTATUS(Raw)) : "")
                       << "; the statements it ran, the failing one last:\n"
                       << ReadText(LogPath);
    // Stops at the first failing batch, so the report holds one seed and one log.
    if (!Clean) break;
  }
}

}  // namespace fuzz
}  // namespace
}  // namespace orv::test
