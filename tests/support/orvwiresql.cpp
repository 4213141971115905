/*
 * Runs SQL through a TWireClient as a chain of requests, where reply code 0 means success. The
 * prepare gives a handle and parameter bytes, the execution sends both back, and its reply is
 * skipped up to the cursor part, which a TWireCursor decodes. ExecuteWireSql and SelectWireRows
 * run the whole chain and free the cursor before the statement. SelectWireRows reports refused
 * steps to gtest, while the other functions leave judging the result to their caller.
 */
#include "tests/support/orvwiresql.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "core/orvcharset.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "tests/support/orvwirecursor.h"

namespace orv::test {

TWireStatement PrepareWireStatement(TWireClient& Client, int32_t Database, const TORVString& Text) {
  TWireStatement Statement;
  Statement.Reply = Client.Request(fcPrepareStatement, TWireBody().Int32(Database).String(Text).Bytes());
  // A refused prepare leaves Handle at 0 and Params empty, so callers must check Reply.Code before
  // executing.
  if (Statement.Reply.Code != 0) return Statement;
  TORVMemoryStream In(CharacterSetUnicode);
  In.Write(Statement.Reply.Body.data(), static_cast<int32_t>(Statement.Reply.Body.size()));
  In.SetPosition(0);
  Statement.Handle = In.ReadInteger();
  TORVParamValues Params(CharacterSetUnicode);
  // The list is loaded and saved again, so Params holds just the list's bytes, without the handle
  // before it.
  Params.Load(In);
  TORVMemoryStream Out(CharacterSetUnicode);
  Params.Save(Out);
  Statement.Params.assign(Out.GetMemory(), Out.GetMemory() + Out.GetSize());
  return Statement;
}

TWireReply ExecuteWireStatement(TWireClient& Client, const TWireStatement& Statement, bool WantProgress) {
  TORVBytes Body = TWireBody()
                       .Int32(Statement.Handle)
                       .Boolean(false)
                       .Boolean(false)
                       .Boolean(false)
                       .Int32(0)
                       .Boolean(WantProgress)
                       .Boolean(false)
                       .Boolean(false)
                       .Bytes();
  // Already in wire form, so the bytes go in as they stand after the fixed fields.
  Body.insert(Body.end(), Statement.Params.begin(), Statement.Params.end());
  return Client.Request(fcExecuteStatement, Body);
}

void SkipWireStatementFields(TWireClient& Client, TWireReader& Reader) {
  Reader.Boolean();  // LiveResult
  Reader.String();   // ExecutionPlan
  Reader.Int32();    // AffectedRowCount
  Reader.Int32();    // ElapsedTime
  // Sent from 2.08 on. Reading it for an older client, or leaving it out for a newer one, would
  // make the cursor handle start at the wrong byte.
  if (Client.Identity().Version >= TORVCurrency::FromScaled(20800)) Reader.Boolean();
}

int32_t OpenWireDatabase(TWireClient& Client, const TORVString& Name) {
  const TWireReply Reply = Client.Request(fcOpenDatabase, TWireBody().String(Name).Byte(ltShared).Bytes());
  // A reply with an empty body also gives 0, as the reader returns zeros past the end.
  return Reply.Code == 0 ? Reply.Reader().Int32() : 0;
}

TWireReply ExecuteWireSql(TWireClient& Client, int32_t Database, const TORVString& Text, bool WantProgress) {
  const TWireStatement Statement = PrepareWireStatement(Client, Database, Text);
  if (Statement.Reply.Code != 0) return Statement.Reply;
  const TWireReply Reply = ExecuteWireStatement(Client, Statement, WantProgress);
  if (Reply.Code == 0) {
    TWireReader Reader = Reply.Reader();
    SkipWireStatementFields(Client, Reader);
    TWireCursor Cursor(Client.Identity().Version, CharacterSetUnicode);
    // The description is decoded only to learn the handle; a statement without a result gives
    // False and there is nothing to free.
    if (Cursor.ReadResultCursor(Reader)) Client.Request(fcFreeCursor, TWireBody().Int32(Cursor.Handle).Bytes());
  }
  // Runs after a refused execution too, since the prepared statement still exists. The reply to
  // the free is not looked at, so the caller sees the execution's reply.
  Client.Request(fcFreeStatement, TWireBody().Int32(Statement.Handle).Bytes());
  return Reply;
}

std::vector<std::string> SelectWireRows(TWireClient& Client, int32_t Database, const TORVString& Text) {
  std::vector<std::string> Rows;
  const TWireStatement Statement = PrepareWireStatement(Client, Database, Text);
  EXPECT_EQ(Statement.Reply.Code, 0) << StringToUtf8(Text) << ": " << StringToUtf8(Statement.Reply.Message());
  // EXPECT_EQ records the failure but does not leave the function, so the return is needed here.
  if (Statement.Reply.Code != 0) return Rows;
  const TWireReply Reply = ExecuteWireStatement(Client, Statement, false);
  EXPECT_EQ(Reply.Code, 0) << StringToUtf8(Text) << ": " << StringToUtf8(Reply.Message());
  if (Reply.Code == 0) {
    TWireReader Reader = Reply.Reader();
    SkipWireStatementFields(Client, Reader);
    TWireCursor Cursor(Client.Identity().Version, CharacterSetUnicode);
    EXPECT_TRUE(Cursor.ReadResultCursor(Reader)) << StringToUtf8(Text) << ": no cursor";
    if (Cursor.Handle != 0) {
      const int32_t Count = Cursor.State.RowCount;
      // Asks for the whole result in one batch. With no rows it still asks for one, and then only
      // the reply's code is checked.
      const TWireReply First =
          Client.Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(Count > 0 ? Count : 1).Bytes());
      EXPECT_EQ(First.Code, 0) << StringToUtf8(First.Message());
      if (First.Code == 0 && Count > 0) {
        TWireReader Batch = First.Reader();
        // A row reply starts with the cursor state; it is read and dropped to bring the reader to
        // the batch.
        ReadCursorState(Batch);
        const TWireRowBatch Read = ReadRowBatch(Batch);
        // Position 0 of a record holds the row's own ID; the columns follow.
        const int32_t Columns = Cursor.Cursor().GetColumns()->GetCount() - 1;
        // Columns kept only for the ordering are hidden from the client.
        bool FirstShown = true;
        // Works column by column, each pass adding one value to every row. Records (1, a) and (2,
        // null) give "1" and "2" after the first pass, then "1|a" and "2|NULL".
        for (int32_t Column = 1; Column <= Columns; ++Column) {
          if (Cursor.Cursor().GetColumns()->GetColumn(Column)->GetHidden()) continue;
          const std::vector<TORVString> Values = Cursor.ColumnText(Read, Column);
          if (Rows.size() < Values.size()) Rows.resize(Values.size());
          for (size_t Row = 0; Row < Values.size(); ++Row) {
            // Appended apart: a literal plus a temporary draws GCC's false
            // -Wrestrict in the copy it inlines.
            if (!FirstShown) Rows[Row] += '|';
            Rows[Row] += StringToUtf8(Values[Row]);
          }
          // Cleared only after a shown column, so hidden columns at the front leave no leading
          // bar.
          FirstShown = false;
        }
      }
      Client.Request(fcFreeCursor, TWireBody().Int32(Cursor.Handle).Bytes());
    }
  }
  Client.Request(fcFreeStatement, TWireBody().Int32(Statement.Handle).Bytes());
  return Rows;
}

}  // namespace orv::test
