// How a load method of the "Configuration" database writes its table's
// rows: through the table manager that LoadConfigTable lends while it
// runs, one row buffer and one set of values, cleared before each row.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/orvtype.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvlockable.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "storage/orvrowsfile.h"

namespace orv {

// Columns are named as the collection class's table names them; a column
// no setter touches stays NULL.
class TORVConfigRows {
 public:
  // Manager is the table being loaded; a load method called outside a
  // load has none, which is a broken contract (std::logic_error).
  TORVConfigRows(TORVTableManager* Manager, int32_t CharacterSet)
      : FManager(Loading(Manager)), FRow(FManager.CreateNewRow()), FValues(FManager.RowsetManager(), CharacterSet) {}
  TORVConfigRows(const TORVConfigRows&) = delete;
  TORVConfigRows& operator=(const TORVConfigRows&) = delete;

  // Clears the row for the next one.
  void Begin() {
    FRow->Initialize();
    FValues.SetRow(FRow.get());
    FValues.Clear();
  }
  // Inserts the row as filled.
  void Post() {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    FManager.InsertRow(FValues, Number, Version, Counter, false);
  }

  TORVValue& Column(const char16_t* Name) {
    auto* Found = static_cast<TORVColumn*>(FValues.GetColumns()->FindByName(Name, true));
    return *FValues.GetItems(Found->GetPosition());
  }
  void Text(const char16_t* Name, const TORVString& Value) { Column(Name).SetAsString(Value); }
  // Texts and time stamps "when set": an empty text or a zero stamp
  // leaves the column NULL.
  void TextWhenSet(const char16_t* Name, const TORVString& Value) {
    if (!Value.empty()) Text(Name, Value);
  }
  void Integer(const char16_t* Name, int32_t Value) { Column(Name).SetAsInteger(Value); }
  void BigInt(const char16_t* Name, int64_t Value) { Column(Name).SetAsLargeInt(Value); }
  void Boolean(const char16_t* Name, bool Value) { Column(Name).SetAsBoolean(Value); }
  void Decimal(const char16_t* Name, TORVCurrency Value) { Column(Name).SetAsCurrency(Value); }
  void Float(const char16_t* Name, double Value) { Column(Name).SetAsDouble(Value); }
  void Date(const char16_t* Name, int32_t Value) { Column(Name).SetAsDate(Value); }
  void Time(const char16_t* Name, int32_t Value) { Column(Name).SetAsTime(Value); }
  void TimeStamp(const char16_t* Name, int64_t Value) { Column(Name).SetAsTimeStamp(Value); }
  void TimeStampWhenSet(const char16_t* Name, int64_t Value) {
    if (Value != 0) TimeStamp(Name, Value);
  }

  // Name, then Description when set: how most rows begin.
  void Named(const TORVConfigObject& Object) {
    Text(u"Name", Object.GetName());
    TextWhenSet(u"Description", Object.GetDescription());
  }
  void Attributes(const TORVLockableConfigObject& Object) { TextWhenSet(u"Attributes", Object.GetAttributes()); }
  void SQL(TORVConfigObject& Object, bool Restricted) {
    Text(u"CreateSQL", Object.GetCreateSQL(true, false, Restricted));
    Text(u"DropSQL", Object.GetDropSQL(true, false));
  }

 private:
  static TORVTableManager& Loading(TORVTableManager* Manager) {
    if (Manager == nullptr) throw std::logic_error("a configuration table's rows are written outside its load");
    return *Manager;
  }

  TORVTableManager& FManager;
  std::unique_ptr<TORVRowsetRow> FRow;
  TORVRowsetRowValues FValues;
};

}  // namespace orv
