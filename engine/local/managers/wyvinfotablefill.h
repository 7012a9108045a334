// Filling the metadata tables of the Information schema and of the
// Configuration database: the one row writer that reaches such a table, who
// reads it and what that reader may see, the typed-size rule, and the
// generic walks every table shape is filled through (one row per visible
// object of a list, one row per member of each visible owner, the grants of
// privileged objects). A table's fill only says which list it walks and
// which value goes into which column.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

// The one way rows reach a metadata table: a row image over the table's
// columns, cleared to NULL for every row, values set by column name,
// inserted through the table manager. An empty text stays NULL.
class TWYVInfoRowWriter {
 public:
  explicit TWYVInfoRowWriter(TWYVTableManager& Manager)
      : FManager(Manager),
        FRow(Manager.RowsetManager()->CreateNewRow()),
        FValues(*Manager.RowsetManager(), *Manager.GetColumns()) {
    FValues.SetRow(FRow.get());
  }
  ~TWYVInfoRowWriter() { FValues.SetRow(nullptr); }
  TWYVInfoRowWriter(const TWYVInfoRowWriter&) = delete;
  TWYVInfoRowWriter& operator=(const TWYVInfoRowWriter&) = delete;

  void Begin() { FValues.Clear(); }
  void Text(std::u16string_view Column, std::u16string_view Value) {
    if (!Value.empty()) Slot(Column)->AsString(Value);
  }
  void Integer(std::u16string_view Column, int32_t Value) { Slot(Column)->AsInteger(Value); }
  void LargeInt(std::u16string_view Column, int64_t Value) { Slot(Column)->AsLargeInt(Value); }
  void Boolean(std::u16string_view Column, bool Value) { Slot(Column)->AsBoolean(Value); }
  void Version(std::u16string_view Column, Currency Value) { Slot(Column)->AsCurrency(Value); }
  void TimeStamp(std::u16string_view Column, int64_t Value) { Slot(Column)->AsTimeStamp(Value); }
  void Date(std::u16string_view Column, int32_t Value) { Slot(Column)->AsDate(Value); }
  void Time(std::u16string_view Column, int32_t Value) { Slot(Column)->AsTime(Value); }
  void Insert() {
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    FManager.Insert(FValues, number, version, counter, /*KeepRowID=*/false);
  }

 private:
  TWYVRowValue* Slot(std::u16string_view Column) {
    TWYVColumn* column = static_cast<TWYVColumn*>(FManager.GetColumns()->FindByName(Column, true));
    return FValues.RowValue(column->Position());
  }

  TWYVTableManager& FManager;
  std::unique_ptr<TWYVRowsetRow> FRow;
  TWYVRowsetRowValues FValues;
};

// Who reads: the effective user (the one current before the fill made the
// System user current) and what it may see.
struct TWYVInfoReader {
  TWYVConfig* Config = nullptr;
  TWYVUser* User = nullptr;
  bool Administrator = false;

  static TWYVInfoReader Of(TWYVLocalSessionManager& Session) {
    TWYVInfoReader reader;
    reader.Config = Session.Config();
    reader.User = Session.CurrentUser();
    reader.Administrator =
        reader.Config != nullptr && reader.User != nullptr && reader.Config->IsAdministrator(reader.User);
    return reader;
  }
  // An object completed from its dynamic definition first; an
  // administrator sees it, any other user when it may select or execute it.
  bool Sees(TWYVPrivilegedConfigObject& Object) const {
    Object.CheckDynamicCreation();
    return Administrator || (User != nullptr && Object.ObjectVisible(User));
  }
  bool Owns(TWYVPrivilegedConfigObject& Object) const {
    if (Administrator) return true;
    TWYVUser* owner = Object.GetOwner();
    return User != nullptr && owner != nullptr && owner->ID() == User->ID();
  }
  bool IsReader(TWYVUser& Other) const { return User != nullptr && Other.ID() == User->ID(); }
  // A privilege granted to the reader or to one of its roles; one without
  // a grantee never.
  bool SeesGrant(TWYVPrivilege& Privilege) const {
    TWYVAuthorization* grantee = Privilege.GrantedTo(Config);
    if (grantee == nullptr) return false;
    if (Administrator) return true;
    if (User == nullptr) return false;
    if (auto* user = dynamic_cast<TWYVUser*>(grantee)) return user->ID() == User->ID();
    if (auto* role = dynamic_cast<TWYVRole*>(grantee)) return User->HasBeenGrantedRole(role);
    return false;
  }
};

// Collation, Length, Precision and Scale of a typed value: character
// types name their collation and length, bytes their length, CLOBs their
// collation, integers their scale (unless IntegerScale is off), Float a
// precision of 16 and Decimal 19 with its scale; any other type none.
inline void WriteInfoTypedSize(TWYVInfoRowWriter& Row, TWYVLocalSessionManager& Session, int32_t DataType,
                               int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation,
                               bool IntegerScale = true) {
  switch (DataType) {
    case tcCharacter:
      Row.Text(u"Collation", Session.GetInformationCollationName(Collation));
      Row.Integer(u"Length", Length);
      break;
    case tcBytes:
      Row.Integer(u"Length", Length);
      break;
    case tcLob:
      if (SubType == subClob) Row.Text(u"Collation", Session.GetInformationCollationName(Collation));
      break;
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
      if (IntegerScale) Row.Integer(u"Scale", Scale);
      break;
    case tcFloat:
      Row.Integer(u"Precision", 16);
      break;
    case tcDecimal:
      Row.Integer(u"Precision", 19);
      Row.Integer(u"Scale", Scale);
      break;
    default:
      break;
  }
}

// Every member of List of type T, in list order.
template <typename T, typename Each>
void ForEachInfoMember(TWYVConfigObjects& List, Each&& Visit) {
  for (int32_t i = 0; i < List.Count(); ++i)
    if (auto* member = dynamic_cast<T*>(List.Objects(i))) Visit(*member, i);
}

// Every member of List of type T that the reader sees, in list order.
template <typename T, typename Each>
void ForEachVisible(const TWYVInfoReader& Reader, TWYVConfigObjects& List, Each&& Visit) {
  ForEachInfoMember<T>(List, [&](T& member, int32_t) {
    if (Reader.Sees(member)) Visit(member);
  });
}

// One row per visible member of List: Columns(member) fills the row (and,
// when it answers a bool, false leaves the member out).
template <typename T, typename Fill>
void InfoRowPerVisible(TWYVInfoRowWriter& Row, const TWYVInfoReader& Reader, TWYVConfigObjects& List,
                       Fill&& Columns) {
  ForEachVisible<T>(Reader, List, [&](T& member) {
    Row.Begin();
    if constexpr (std::is_void_v<decltype(Columns(member))>) {
      Columns(member);
      Row.Insert();
    } else {
      if (Columns(member)) Row.Insert();
    }
  });
}

// One row per member of type M of Members(owner) for every visible owner
// of type O in Owners; Columns(owner, member, position in its list) fills
// the row and answers false to leave the member out.
template <typename O, typename M, typename MembersOf, typename Fill>
void InfoRowPerMember(TWYVInfoRowWriter& Row, const TWYVInfoReader& Reader, TWYVConfigObjects& Owners,
                      MembersOf&& Members, Fill&& Columns) {
  ForEachVisible<O>(Reader, Owners, [&](O& owner) {
    ForEachInfoMember<M>(Members(owner), [&](M& member, int32_t position) {
      Row.Begin();
      if (Columns(owner, member, position)) Row.Insert();
    });
  });
}

// The privileges rows (Name, Privilege, GrantedTo, GrantedBy) of every
// visible privileged member of Objects, only the grants the reader sees.
inline void FillInfoPrivileges(TWYVInfoRowWriter& Row, const TWYVInfoReader& Reader, TWYVConfigObjects& Objects) {
  ForEachVisible<TWYVPrivilegedConfigObject>(Reader, Objects, [&](TWYVPrivilegedConfigObject& object) {
    TWYVPrivileges& privileges = *object.Privileges();
    for (int32_t p = 0; p < privileges.Count(); ++p) {
      TWYVPrivilege& privilege = *privileges.GetPrivilege(p);
      if (!Reader.SeesGrant(privilege)) continue;
      Row.Begin();
      Row.Text(u"Name", object.GetName());
      Row.Text(u"Privilege", privilege.GetName());
      Row.Text(u"GrantedTo", privilege.GrantedTo(Reader.Config)->GetName());
      if (TWYVUser* by = privilege.GrantedBy()) Row.Text(u"GrantedBy", by->GetName());
      Row.Insert();
    }
  });
}

// Fills Manager's table: the session's user pushed and the System user
// made current (the read-only table can be written; the reader stays the
// pushed user), a batch update begun, the table emptied, Rows run and the
// batch ended. A failure cancels the batch (the table keeps no new rows)
// and reaches the caller unchanged. In every case the table manager stays
// open afterwards and the user is popped.
template <typename Fill>
void PopulateInfoTable(TWYVLocalSessionManager& Session, TWYVTableManager& Manager, Fill&& Rows) {
  const TWYVInfoReader reader = TWYVInfoReader::Of(Session);
  Session.PushCurrentUser();
  struct TRestore {
    TWYVLocalSessionManager& Session;
    TWYVTableManager& Manager;
    ~TRestore() {
      Manager.SetKeepOpen(true);
      Session.PopCurrentUser();
    }
  } restore{Session, Manager};
  if (reader.Config != nullptr) Session.SetCurrentUser(reader.Config->SystemUser());
  Manager.BeginBatchUpdate();
  try {
    Manager.Empty(/*IgnoreConstraints=*/true);
    TWYVInfoRowWriter row(Manager);
    Rows(row, reader);
    Manager.EndBatchUpdate();
  } catch (...) {
    Manager.AbortBatchUpdate();
    throw;
  }
}

}  // namespace wyv
