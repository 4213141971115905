// Bounded rounds of clients over table t of database "Test" on a test
// server (tests/net/orvservertabletest.h makes it: ids 1 .. BaseRows named
// "n<id>"), for the many-clients tests and the client processes they
// start. Readers read the whole table in batches through a SELECT's
// result cursor, writers insert rows ("w<id>") and rename them ("u<id>")
// through the row requests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::test {

// Rounds of a reader: connect, log in, open the database, prepare and
// execute a SELECT of every row ordered by id, read its result cursor
// from First on through Next in batches of BatchRows, free the cursor and
// the statement, close the database, log out. Every reply must be its
// request's and read whole; ids ascend; each row's name is "n<id>",
// "w<id>" or "u<id>"; ids 1 .. BaseRows and every id Committed gave
// before the round began are there. False, with the first fault in
// Failure, otherwise.
bool RunTableRounds(uint16_t Port, int32_t CharacterSet, int32_t ClientID, int32_t Rounds, int32_t BatchRows,
                    int32_t BaseRows, const std::function<std::vector<int32_t>()>& Committed,
                    std::string& Failure);

// A writer: Inserts rows of ids FirstID, FirstID + 1, ..., each inserted
// (235), told to OnCommitted, found again by key (219) and renamed (236).
bool RunTableWriter(uint16_t Port, int32_t CharacterSet, int32_t FirstID, int32_t Inserts,
                    const std::function<void(int32_t)>& OnCommitted, std::string& Failure);

}  // namespace orv::test
