// What the DDL object builders share: reading a statement's clause values
// and the configuration and user that names are looked up under. Only the
// builders' own files include it.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "sql/orvexprtoken.h"

namespace orv {

class TORVConfig;
class TORVConfigObject;
class TORVExprEvaluator;
class TORVLockableConfigObject;
class TORVUser;
class TORVValue;
class TORVEvaluatorContext;

namespace ddlbuild {

// Token's argument Slot, which the grammar always writes; a tree without
// it breaks the parser's contract (std::logic_error), never a crash.
TORVExprToken* RequiredSlot(const TORVExprToken* Token, int32_t Slot);

// The value of Token's argument Slot, evaluated; nil when the clause was
// not given.
TORVValue* SlotValue(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot);
// The value read with the named conversion, or Default when not given.
TORVString SlotString(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot,
                      const TORVString& Default = TORVString());
int32_t SlotInteger(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, int32_t Default);
bool SlotBoolean(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, bool Default);

// DESCRIPTION, VERSION and ATTRIBUTES clauses: each changes its property
// only when given, so that an ALTER keeps what it does not name.
void SetDescription(TORVExprEvaluator& Evaluator, TORVConfigObject& Object, TORVExprToken* Token, int32_t Slot);
void SetAttributes(TORVExprEvaluator& Evaluator, TORVLockableConfigObject& Object, TORVExprToken* Token,
                   int32_t Slot);
// A VERSION clause read as Currency; False when not given.
bool SlotVersion(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, TORVCurrency& Version);

// A COLLATE node's collation: the base name's ID in the configuration's
// collations (the not-found error when missing) and the ignore options its
// name carries, on the node.
void ResolveCollation(TORVConfig& Config, TORVExprToken* Token);

// The user whose visibility limits look-ups: the session's current user
// when the context runs on a database of a session, else nil (no check).
TORVUser* CurrentUser(const TORVEvaluatorContext* Context);

}  // namespace ddlbuild
}  // namespace orv
