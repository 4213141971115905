// The fixture the static-result query tests share: a query's static result
// read through an indexed cursor or as rows, a result with a live one wanted
// or refused, rows of text inserted into t (and into a SQLite mirror), and
// SQLite's rows in the form ours are read in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "exec/orvquerymgr.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvsqliteoracle.h"

namespace orv::test {

using Strings = std::vector<std::string>;

class StaticQueryTest : public LocalQueryTest {
 protected:
  // An indexed cursor over Text's static result, compiled into Compiled
  // when it is given.
  std::unique_ptr<TORVCursor> StaticCursor(const TORVString& Text, test::TCompiledQuery** Compiled = nullptr) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    if (Compiled != nullptr) *Compiled = &Query;
    bool FoundChanges = false;
    return std::unique_ptr<TORVCursor>(Run(Query, FoundChanges, true));
  }

  // The rows of Text's static result, in the result's order.
  Strings Static(const TORVString& Text, TORVQueryManager** Manager = nullptr) {
    test::TCompiledQuery* Query = nullptr;
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Text, &Query);
    if (Manager != nullptr) *Manager = Query->Manager.get();
    EXPECT_NE(Cursor, nullptr) << StringToUtf8(Text);
    if (Cursor == nullptr) return {};
    return Rows(*Cursor);
  }

  // The rows of Text's result with a live result wanted or refused, in
  // the result's order; Live tells which one was built.
  Strings Answered(const TORVString& Text, bool WantLive, bool& Live) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(WantLive);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor;
    EXPECT_EQ(test::ErrorOf([&] { Cursor.reset(Run(Query, FoundChanges, true)); }), "no error");
    Live = Query.Manager->GetLiveResult();
    return Cursor != nullptr ? Rows(*Cursor) : Strings{"no cursor"};
  }

  // Rows a = 1, 2, ... of t with b = a mod 3 and s the text (NULL for
  // nil); into Mirror's t (a, s) as well when it is given.
  void InsertTexts(const std::vector<const char*>& Texts, test::TORVSQLiteOracle* Mirror = nullptr) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    int32_t Key = 0;
    for (const char* Text : Texts) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(++Key);
      Values.GetItems(2)->SetAsInteger(Key % 3);
      if (Text == nullptr)
        Values.GetItems(3)->SetAsNull(true);
      else
        Values.GetItems(3)->SetAsString(Utf8ToString(Text));
      Cursor->Insert(*Row);
      if (Mirror != nullptr)
        Mirror->Exec("INSERT INTO t VALUES (" + std::to_string(Key) + ", " +
                     (Text == nullptr ? std::string("NULL") : "'" + std::string(Text) + "'") + ")");
    }
  }

  static Strings Sorted(Strings Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }

  // SQLite's rows in the form Rows gives ours.
  static Strings Joined(const test::TORVSQLiteRows& Rows) {
    Strings Lines;
    for (const std::vector<std::string>& Row : Rows) {
      std::string Line;
      for (size_t Index = 0; Index < Row.size(); ++Index) Line += (Index > 0 ? "," : "") + Row[Index];
      Lines.push_back(Line);
    }
    return Lines;
  }
};

}  // namespace orv::test
