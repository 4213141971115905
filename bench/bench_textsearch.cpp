// Text search over a text-indexed column: the search the text index
// answers, beside the same search forced to read every row (an OR with a
// condition on a column without an index), beside SQLite's full-text MATCH
// over the same texts when the system's SQLite has the FTS5 module. Each
// case reports nanoseconds per search for every side and the ratios
// ScanToIndex and IndexToFTS5 (below 1: the engine's index is faster).
//
// The texts are made of synthetic lower-case words of at least three
// letters and no stop word, so that both engines find the same documents.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"

namespace orv::bench {
namespace {

constexpr int32_t VocabularySize = 4000;
constexpr int32_t WordsPerDocument = 24;

// Word Number of the vocabulary: three to five syllables of consonant and
// vowel, so that prefixes are shared and no word is a stop word.
std::string WordOf(int32_t Number) {
  static const char Consonants[] = "bcdfgklmnprstvz";
  static const char Vowels[] = "aeiou";
  std::string Word;
  int32_t Rest = Number;
  const int32_t Syllables = 3 + Number % 3;
  for (int32_t I = 0; I < Syllables; ++I) {
    Word += Consonants[Rest % 15];
    Rest /= 15;
    Word += Vowels[(Rest + I) % 5];
    Rest /= 5;
  }
  return Word;
}

class TTextSearchDatabase {
 public:
  TTextSearchDatabase() : FBench("textsearch"), FDocuments(CountFromEnvironment("ORV_BENCH_TEXT_DOCUMENTS", 20000)) {
    Statement("CREATE TABLE docs (id INTEGER, n INTEGER, body VARCHAR(400))");
    Statement("CREATE TEXT INDEX words ON docs (body)");
    // Word frequencies fall off with the word's number, as in prose.
    uint32_t Random = 12345;
    auto Next = [&Random] {
      Random = Random * 1103515245u + 12345u;
      return Random >> 8;
    };
    std::vector<std::string> Texts;
    Texts.reserve(static_cast<size_t>(FDocuments));
    for (int32_t Id = 0; Id < FDocuments; ++Id) {
      std::string Text;
      for (int32_t I = 0; I < WordsPerDocument; ++I) {
        const uint32_t Pick = Next() % static_cast<uint32_t>(VocabularySize);
        Text += (I > 0 ? " " : "") + WordOf(static_cast<int32_t>(Pick * (Next() % 4 + 1) / 4));
      }
      Texts.push_back(std::move(Text));
    }
    {
      std::unique_ptr<TORVCursor> Cursor(FBench.Database().OpenTable(u"", u"docs", false, false));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (int32_t Id = 0; Id < FDocuments; ++Id) {
        Cursor->InitializeRow(*Row);
        Row->GetValues()->GetItems(1)->SetAsInteger(Id);
        Row->GetValues()->GetItems(2)->SetAsInteger(Id % 7);
        Row->GetValues()->GetItems(3)->SetAsString(Utf8ToString(Texts[static_cast<size_t>(Id)]));
        Cursor->Insert(*Row);
      }
    }
    FSQLite = std::make_unique<TBenchSQLite>(":memory:");
    FHasFTS5 = sqlite3_compileoption_used("ENABLE_FTS5") != 0;
    if (!FHasFTS5) return;
    FSQLite->Exec("CREATE VIRTUAL TABLE f USING fts5(body)");
    FSQLite->Exec("BEGIN");
    TBenchStatement Insert(*FSQLite, "INSERT INTO f (rowid, body) VALUES (?, ?)");
    for (int32_t Id = 0; Id < FDocuments; ++Id) {
      Insert.Bind(1, Id);
      Insert.Bind(2, Texts[static_cast<size_t>(Id)]);
      Insert.Step();
      Insert.Reset();
    }
    FSQLite->Exec("COMMIT");
  }

  // The rows of Sql, read to the end as a client reads them.
  int64_t Count(const std::string& Sql) {
    TORVLocalDatabaseManager& Db = FBench.Database();
    TORVStatementManager* Prepared = Db.PrepareStatement(Utf8ToString(Sql));
    int64_t Rows = 0;
    {
      std::unique_ptr<TORVCursor> Cursor(Prepared->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        ++Rows;
      }
    }
    Db.FreeStatementManager(Prepared);
    return Rows;
  }

  int64_t CountFTS5(const std::string& Match) {
    TBenchStatement Select(*FSQLite, "SELECT rowid FROM f WHERE f MATCH ?");
    Select.Bind(1, Match);
    int64_t Rows = 0;
    while (Select.Step()) {
      benchmark::DoNotOptimize(Select.ColumnInt(0));
      ++Rows;
    }
    return Rows;
  }

  bool HasFTS5() const { return FHasFTS5; }

 private:
  void Statement(const std::string& Sql) {
    TORVLocalDatabaseManager& Db = FBench.Database();
    TORVStatementManager* Prepared = Db.PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Prepared->Execute());
    Db.FreeStatementManager(Prepared);
  }

  TBenchLocalSession FBench;
  int32_t FDocuments;
  std::unique_ptr<TBenchSQLite> FSQLite;
  bool FHasFTS5 = false;
};

TTextSearchDatabase& Shared() { return BenchStores<TTextSearchDatabase>(); }

// One search three ways: by the text index, by reading every row, and by
// FTS5's MATCH; the counts must agree.
void Search(benchmark::State& State, const std::string& Words, const std::string& Match) {
  TTextSearchDatabase& Database = Shared();
  const std::string Indexed = "SELECT id FROM docs WHERE body CONTAINS '" + Words + "'";
  const std::string Scanned = Indexed + " OR n < 0";
  double IndexNanos = 0;
  double ScanNanos = 0;
  double FTS5Nanos = 0;
  int64_t IndexRows = 0;
  int64_t ScanRows = 0;
  int64_t FTS5Rows = 0;
  for (auto _ : State) {
    IndexNanos = TimeNanos([&] { IndexRows = Database.Count(Indexed); });
    State.PauseTiming();
    ScanNanos = TimeNanos([&] { ScanRows = Database.Count(Scanned); });
    if (Database.HasFTS5()) FTS5Nanos = TimeNanos([&] { FTS5Rows = Database.CountFTS5(Match); });
    State.ResumeTiming();
  }
  if (ScanRows != IndexRows || (Database.HasFTS5() && FTS5Rows != IndexRows)) {
    State.SkipWithError("the searches found different documents");
    return;
  }
  State.counters["Rows"] = static_cast<double>(IndexRows);
  State.counters["IndexNs"] = IndexNanos;
  State.counters["ScanNs"] = ScanNanos;
  State.counters["ScanToIndex"] = IndexNanos > 0 ? ScanNanos / IndexNanos : 0.0;
  if (Database.HasFTS5()) {
    State.counters["FTS5Ns"] = FTS5Nanos;
    State.counters["IndexToFTS5"] = FTS5Nanos > 0 ? IndexNanos / FTS5Nanos : 0.0;
  }
}

void BM_TextSearchRareWord(benchmark::State& State) { Search(State, WordOf(3001), WordOf(3001)); }
void BM_TextSearchCommonWord(benchmark::State& State) { Search(State, WordOf(7), WordOf(7)); }
void BM_TextSearchTwoWords(benchmark::State& State) {
  Search(State, WordOf(11) + " " + WordOf(12), WordOf(11) + " AND " + WordOf(12));
}
void BM_TextSearchPrefix(benchmark::State& State) {
  const std::string Prefix = WordOf(123).substr(0, 4);
  Search(State, Prefix + "*", Prefix + "*");
}

BENCHMARK(BM_TextSearchRareWord)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_TextSearchCommonWord)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_TextSearchTwoWords)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_TextSearchPrefix)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
