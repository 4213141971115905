/*
 * Checks that a dotted origin splits into database, schema, table and column, and that joining
 * them omits an empty database and a default schema.
 */
#include "core/orvorigin.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Origin, BuildsAndParsesDottedPaths) {
  TORVString db = u"x", schema = u"x", table, column;
  ParseOrigin(u"T.C", db, schema, table, column);
  EXPECT_EQ(db, u"");
  EXPECT_EQ(schema, u"");
  EXPECT_EQ(table, u"T");
  EXPECT_EQ(column, u"C");
  // Only the first four parts count, so the fifth is dropped instead of shifting the others.
  ParseOrigin(u"D.S.T.C.extra", db, schema, table, column);
  EXPECT_EQ(db + u"|" + schema + u"|" + table + u"|" + column, u"D|S|T|C");
  ParseOrigin(u"C", db, schema, table, column);
  EXPECT_EQ(db + u"|" + schema + u"|" + table + u"|" + column, u"|||C");
  // An output that is the origin itself is written only after the origin
  // was read whole.
  column = u"D.S.T.C";
  ParseOrigin(column, db, schema, table, column);
  EXPECT_EQ(db + u"|" + schema + u"|" + table + u"|" + column, u"D|S|T|C");
  db = u"T.C";
  ParseOrigin(db, db, schema, table, column);
  EXPECT_EQ(db + u"|" + schema + u"|" + table + u"|" + column, u"||T|C");
  EXPECT_EQ(BuildOrigin(u"", u"Default", u"T", u"C", u"Default"), u"T.C");
  EXPECT_EQ(BuildOrigin(u"", u"default", u"T", u"C", u"Default"), u"T.C");
  EXPECT_EQ(BuildOrigin(u"", u"Sales", u"T", u"C", u"Default"), u"Sales.T.C");
  // A database forces the schema to be written, so the empty one becomes Default; otherwise DB
  // would stand in the schema's place.
  EXPECT_EQ(BuildOrigin(u"DB", u"", u"T", u"C", u"Default"), u"DB.Default.T.C");
}

}  // namespace
}  // namespace orv
