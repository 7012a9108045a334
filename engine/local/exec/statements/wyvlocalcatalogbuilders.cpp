// TWYVLocalExprEvaluator: the builders of catalog objects: tables (their
// columns, constraints with their generated names and enforcing indexes,
// LIKE copies, the alteration items of ALTER TABLE with the alter state
// each adds), indexes and text indexes, triggers, views and routines.
//
// Places of a column token: 0 data type (its 0 length or precision, 1
// scale or COLLATE), 1 COMPRESSION, 2 the kind (DEFAULT, COMPUTED, the
// identity and generated forms), 3 NOT NULL {code, message}, 4 constraints,
// 5 DESCRIPTION; of an ALTER item's column also 6 position (AT, MOVE TO)
// and 7 the RESTART value. Places of a constraint token: 0 columns, 1
// REFERENCES table, 2 its columns, 3 ON UPDATE, 4 ON DELETE, 5 error
// {code, message}, 6 DESCRIPTION; its operator is the kind.
//
// Objects made here belong to their list once added; one made and not yet
// added is freed on failure.
#include <memory>
#include <string>
#include <utility>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// Constraint types.
constexpr int32_t ctPrimaryKey = 1, ctForeignKey = 2, ctUnique = 3, ctCheck = 4;
// Referential actions.
constexpr int32_t raCascade = 1, raSetNull = 2, raSetDefault = 3, raRestrict = 4;

// An unnamed primary key takes this fixed name because a table has one at most. The prefixes below
// are completed per constraint, with the column's name for a column constraint or by GetUniqueName
// for a table constraint.
constexpr char16_t SPrimaryKeyName[] = u"PrimaryKey";
constexpr char16_t SCheckPrefix[] = u"Check_";
constexpr char16_t SForeignKeyPrefix[] = u"ForeignKey_";
constexpr char16_t SUniquePrefix[] = u"UniqueKey_";

// An operator other than the three key kinds counts as a check. The result is stored as the
// constraint's type and also handed to SetIndexType for the enforcing index, so the numbers for
// primary key, foreign key and unique must mean the same in both places.
int32_t ConstraintTypeOf(const TWYVExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toPRIMARYKEY: return ctPrimaryKey;
    case toFOREIGNKEY: return ctForeignKey;
    case toUNIQUE: return ctUnique;
    default: return ctCheck;
  }
}

// A primary key would fall through to the check prefix here, so both naming paths test for
// ctPrimaryKey first and use the fixed name instead.
const char16_t* ConstraintPrefix(int32_t Type) {
  switch (Type) {
    case ctForeignKey: return SForeignKeyPrefix;
    case ctUnique: return SUniquePrefix;
    default: return SCheckPrefix;
  }
}

// Callers come here only when the ON UPDATE or ON DELETE clause is present; an absent clause
// leaves the constraint's action as it was. An operator other than the three named ones is read as
// restrict.
int32_t ActionOf(const TWYVExprToken& Clause) {
  switch (Clause.TokenOperator()) {
    case toCASCADE: return raCascade;
    case toSETNULL: return raSetNull;
    case toSETDEFAULT: return raSetDefault;
    default: return raRestrict;
  }
}

// Adds states to those the table already has. The set is read into a local, extended and written
// back, so steps of one statement accumulate; calling SetAlterState with a fresh set would lose
// what earlier items recorded.
void Include(TWYVBaseTable& Table, std::initializer_list<TWYVAlterState> States) {
  TWYVAlterStates state = Table.AlterState();
  for (TWYVAlterState one : States) state.Include(one);
  Table.SetAlterState(state);
}

// Passing true asks the lookup to fail on an unknown name; callers use the result without a null
// test. Where a missing name is acceptable, as in FillConstraintIndex, FindByName is called with
// false and the null is checked.
TWYVColumn* FindColumn(TWYVVirtualTable& Table, std::u16string_view Name) {
  return static_cast<TWYVColumn*>(Table.Columns()->FindByName(Name, true));
}

// Has the list create an object of its own item type without adding it. The cast is unchecked, so
// T must be the type that List really makes. Until the caller moves the result into a list, the
// unique_ptr owns it and frees it if a later step throws.
template <typename T>
std::unique_ptr<T> NewMember(TWYVConfigObjects& List) {
  return std::unique_ptr<T>(static_cast<T*>(List.GetNewObject().release()));
}

}  // namespace

// ---- Collations -------------------------------------------------------------------------------------

namespace {

// The collation named by Name (with its flag suffixes) set on Token.
void ResolveCollationInto(TWYVConfig& Config, std::u16string_view Name, TWYVExprToken& Token) {
  std::u16string base;
  bool ci = false, ai = false, ki = false, wi = false;
  // Splits the written name into the base collation and its four flags. Only the base is looked up
  // in the configuration; the flags travel separately on the token and are set even when false, so
  // a token's earlier flags do not linger.
  ParseCollationName(Name, base, ci, ai, ki, wi);
  TWYVConfigObject* collation = Config.Collations()->FindByName(base, true);
  Token.SetCollation(collation->ID());
  Token.SetIgnoreCase(ci);
  Token.SetIgnoreAccent(ai);
  Token.SetIgnoreKana(ki);
  Token.SetIgnoreWidth(wi);
}

}  // namespace

// ---- Columns --------------------------------------------------------------------------------------------

namespace {

constexpr int32_t ColumnArgType = 0, ColumnArgCompression = 1, ColumnArgKind = 2, ColumnArgNotNull = 3,
                  ColumnArgConstraints = 4, ColumnArgDescription = 5, ColumnArgPosition = 6, ColumnArgRestart = 7;
constexpr int32_t ConstraintArgColumns = 0, ConstraintArgTable = 1, ConstraintArgTableColumns = 2,
                  ConstraintArgOnUpdate = 3, ConstraintArgOnDelete = 4, ConstraintArgError = 5,
                  ConstraintArgDescription = 6;

}  // namespace

// The evaluator's helpers for the table builders, kept out of the header.
class TWYVTableBuilder {
 public:
  // Statement is kept besides Table because the session and the database are found through it
  // whenever the table has no configuration or catalog of its own.
  TWYVTableBuilder(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Statement, TWYVBaseTable& Table)
      : E(Evaluator), Statement(Statement), Table(Table) {}

  // Prefers the table's own configuration and falls back to the session's, for a table that is not
  // yet attached to one. It raises instead of returning null, so callers can use the reference
  // directly.
  TWYVConfig& Config() {
    TWYVConfig* config = Table.Config();
    if (config == nullptr) config = E.StatementSession(Statement).GetSessionConfig();
    if (config == nullptr) RaiseSessionOperationUnavailable(u"A configuration");
    return *config;
  }

  // Data type, length and scale of a column token, its COLLATE resolved.
  void ResolveColumnType(TWYVExprToken& Column) {
    TWYVExprToken* type = Column.OptionalArgument(ColumnArgType);
    if (type == nullptr) return;
    // Place 1 of a type token is a scale for a decimal and a COLLATE clause for text, so the kind
    // of type must be settled before that place is read as a collation. Character large objects
    // take a collation as well; binary ones do not.
    const bool character = type->DataType() == tcCharacter || (type->DataType() == tcLob && type->SubType() == subClob);
    if (character) {
      if (TWYVExprToken* collate = type->OptionalArgument(1))
        if (TWYVExprToken* name = collate->OptionalArgument(0) != nullptr ? collate->OptionalArgument(0) : collate)
          ResolveCollationInto(Config(), name->Name(), *type);
    }
  }

  // Sets what the token states and leaves the rest untouched, so it expects a newly made column.
  // AddColumn and AlterColumn both give it one; on a used column, a clause left out would keep its
  // old effect.
  void FillColumn(TWYVColumn& Column, TWYVExprToken& Token) {
    Column.SetName(Token.Name());
    if (TWYVExprToken* type = Token.OptionalArgument(ColumnArgType)) {
      Column.SetDataType(type->DataType());
      Column.SetSubType(type->SubType());
      // Here bytes count with text because both take a length, while character large objects are
      // left out, although ResolveColumnType may have given them a collation. For a decimal, place
      // 0 is the precision and is stored as the length: places 10 and 2 give length 10 and scale
      // 2.
      const bool character = type->DataType() == tcCharacter || type->DataType() == tcBytes;
      const bool decimal = type->DataType() == tcDecimal;
      if (TWYVExprToken* length = type->OptionalArgument(0); length != nullptr && (character || decimal))
        Column.SetLength(E.EvaluateInteger(*length));
      if (decimal)
        if (TWYVExprToken* scale = type->OptionalArgument(1)) Column.SetScale(E.EvaluateInteger(*scale));
      if (type->Collation() != 0 || type->IgnoreCase() || type->IgnoreAccent()) {
        Column.SetCollation(type->Collation());
        Column.SetIgnoreCase(type->IgnoreCase());
        Column.SetIgnoreAccent(type->IgnoreAccent());
        Column.SetIgnoreKana(type->IgnoreKana());
        Column.SetIgnoreWidth(type->IgnoreWidth());
      }
    }
    if (TWYVExprToken* compression = Token.OptionalArgument(ColumnArgCompression))
      if (TWYVExprToken* value = compression->OptionalArgument(0)) Column.SetBlobCompression(E.EvaluateInteger(*value));
    // A column has one kind at most, as they share this place. Computed, generated and plain
    // identity columns are made read-only, since their values come from the engine; a column with
    // a default or a default identity stays writable. Expressions are stored as text taken from
    // the token, not evaluated here.
    if (TWYVExprToken* kind = Token.OptionalArgument(ColumnArgKind)) {
      switch (kind->TokenOperator()) {
        case toCOMPUTED:
          Column.SetComputed(true);
          Column.SetComputeExpression(kind->TokenConstant());
          Column.SetReadOnly(true);
          break;
        case toDEFAULT:
          Column.SetDefaulted(true);
          Column.SetDefaultExpression(kind->TokenConstant());
          break;
        case toIDENTITY:
        case toDEFAULTIDENTITY:
          Column.SetIdentity(true);
          if (kind->TokenOperator() == toIDENTITY)
            Column.SetReadOnly(true);
          else
            Column.SetDefaultIdentity(true);
          // Seed and increment are independent options. With arguments 100 and 5 the seed is 100
          // and the increment 5; with 100 alone the increment keeps the value of a new column.
          if (TWYVExprToken* seed = kind->OptionalArgument(0)) Column.SetSeedValue(E.EvaluateInteger(*seed));
          if (TWYVExprToken* step = kind->OptionalArgument(1)) Column.SetIncrementValue(E.EvaluateInteger(*step));
          break;
        case toGENERATED:
          Column.SetGenerated(true);
          Column.SetGenerateExpression(kind->TokenConstant());
          Column.SetReadOnly(true);
          break;
        default: break;
      }
    }
    // The presence of the token makes the column required. Its code and message are optional and
    // are evaluated now, so the column stores the results and not the expressions.
    if (TWYVExprToken* notNull = Token.OptionalArgument(ColumnArgNotNull)) {
      Column.SetRequired(true);
      if (TWYVExprToken* code = notNull->OptionalArgument(0)) Column.SetErrorCode(E.EvaluateInteger(*code));
      if (TWYVExprToken* message = notNull->OptionalArgument(1)) Column.SetErrorMessage(E.EvaluateText(*message));
    }
    if (TWYVExprToken* description = Token.OptionalArgument(ColumnArgDescription))
      Column.SetDescription(E.EvaluateText(*description));
  }

  // Fills a new column before it enters the list, then inserts it and at last handles its
  // constraints. That order matters: constraint and index members are pointed at the column, so it
  // must already be the object that the table owns.
  void AddColumn(TWYVExprToken& Token, bool Altering) {
    ResolveColumnType(Token);
    TWYVColumns& columns = *Table.Columns();
    auto column = NewMember<TWYVColumn>(columns);
    FillColumn(*column, Token);
    // The list starts with the system column: position p is the p-th user
    // column, and a position past the end (or no AT) appends.
    int32_t position = columns.Count();
    if (TWYVExprToken* at = Token.OptionalArgument(ColumnArgPosition)) {
      // With a system column and three user columns Count is 4: AT 2 inserts at 2, AT 9 becomes 4
      // and appends, and AT 0 or a negative value becomes 1, so nothing lands before the system
      // column.
      const int32_t wanted = E.EvaluateInteger(*at);
      position = wanted > 0 ? (wanted < columns.Count() ? wanted : columns.Count()) : 1;
    }
    // Marks a column that has no earlier place in the table. AlterColumn, by contrast, stores the
    // existing position here.
    column->SetOldPosition(-1);
    // Insert takes a plain pointer, so the unique_ptr lets go only after the call has returned; if
    // Insert throws, the column is still freed. The pointer is saved first because release empties
    // the unique_ptr and the constraints below still need the column.
    TWYVColumn* added = column.get();
    columns.Insert(position, added);
    (void)column.release();
    Include(Table, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
    AddColumnConstraints(*added, Altering, Token);
  }

  // Makes the constraints written within a column definition, each on that single column. With
  // Altering false, a key also gets its enforcing index here; with true, no index is made and only
  // the alter states tell of the change.
  void AddColumnConstraints(TWYVColumn& Column, bool Altering, TWYVExprToken& ColumnToken) {
    TWYVExprToken* list = ColumnToken.OptionalArgument(ColumnArgConstraints);
    if (list == nullptr) return;
    for (TWYVExprToken* entry : list->ArgumentTokens()) {
      if (entry == nullptr) continue;
      const int32_t type = ConstraintTypeOf(*entry);
      auto constraint = NewMember<TWYVConstraint>(*Table.Constraints());
      constraint->SetConstraintType(type);
      std::u16string name = entry->Name();
      // The generated name uses the column's name: an unnamed check on Price becomes Check_Price,
      // an unnamed unique constraint on Code becomes UniqueKey_Code. A primary key is named
      // without regard to the column.
      if (name.empty()) name = type == ctPrimaryKey ? std::u16string(SPrimaryKeyName) : ConstraintPrefix(type) + Column.GetName();
      constraint->SetName(name);
      if (type == ctCheck) {
        constraint->SetCheckExpression(entry->TokenConstant());
        Include(Table, {asConstraintsAltered, asCheckConstraintAdded});
      } else {
        // As for a table constraint, a primary key replaces the system one.
        if (type == ctPrimaryKey && Table.RemoveSystemConstraint(Altering) && Altering)
          Include(Table, {asKeyConstraintDropped});
        auto member = NewMember<TWYVConstraintColumn>(*constraint->ConstraintColumns());
        member->SetColumn(&Column);
        constraint->ConstraintColumns()->Add(std::move(member));
        Include(Table, {asConstraintsAltered, asKeyConstraintAdded});
      }
      ApplyErrorClause(*constraint, *entry);
      // From here on the table owns the constraint and the moved-from pointer is empty, so the
      // steps below use added. The index and any foreign key entry store this address, which is
      // why they are made after the add.
      TWYVConstraint* added = Table.Constraints()->Add(std::move(constraint));
      if (type != ctCheck && !Altering) {
        auto index = NewMember<TWYVIndex>(*Table.Indexes());
        index->SetName(added->GetName());
        index->SetIndexType(type);
        // Index and constraint refer to each other: the index names its owner here, and the
        // constraint gets the index once the list has taken it. Code that replaces either one must
        // restore both links, as AlterConstraintItem does.
        index->SetOwnerConstraint(added);
        auto indexColumn = NewMember<TWYVIndexColumn>(*index->IndexColumns());
        indexColumn->SetSourceColumn(&Column);
        index->IndexColumns()->Add(std::move(indexColumn));
        added->SetEnforcingIndex(Table.Indexes()->Add(std::move(index)));
        Include(Table, {asRebuild, asRebuildIndexes});
      }
      if (type == ctForeignKey) FillForeignKeyReferences(*added, *entry);
    }
  }

  // Both parts are optional and are evaluated to plain values at once. A constraint without the
  // clause keeps the code and message it had.
  void ApplyErrorClause(TWYVConstraint& Constraint, TWYVExprToken& Token) {
    if (TWYVExprToken* error = Token.OptionalArgument(ConstraintArgError)) {
      if (TWYVExprToken* code = error->OptionalArgument(0)) Constraint.SetErrorCode(E.EvaluateInteger(*code));
      if (TWYVExprToken* message = error->OptionalArgument(1)) Constraint.SetErrorMessage(E.EvaluateText(*message));
    }
  }

  // Sets type, name, expression or columns, error and description from the token. It leaves out
  // the enforcing index and the foreign key's target, because those need the constraint at its
  // final address; AddConstraint and AlterConstraintItem add them later.
  void FillConstraint(TWYVConstraint& Constraint, TWYVExprToken& Token) {
    const int32_t type = ConstraintTypeOf(Token);
    Constraint.SetConstraintType(type);
    if (!Token.Name().empty())
      Constraint.SetName(Token.Name());
    else if (type == ctPrimaryKey)
      Constraint.SetName(SPrimaryKeyName);
    else
      Constraint.SetName(Table.Constraints()->GetUniqueName(ConstraintPrefix(type)));
    if (type == ctCheck) {
      Constraint.SetCheckExpression(Token.TokenConstant());
    } else if (TWYVExprToken* columns = Token.OptionalArgument(ConstraintArgColumns)) {
      // The member list is replaced as a whole, in the order written, and the columns must already
      // be in the table. In CREATE TABLE a constraint can therefore name only columns that stand
      // before it in the item list.
      Constraint.ConstraintColumns()->Clear();
      for (TWYVExprToken* name : columns->ArgumentTokens()) {
        if (name == nullptr) continue;
        auto member = NewMember<TWYVConstraintColumn>(*Constraint.ConstraintColumns());
        member->SetColumn(FindColumn(Table, name->Name()));
        Constraint.ConstraintColumns()->Add(std::move(member));
      }
    }
    ApplyErrorClause(Constraint, Token);
    if (TWYVExprToken* description = Token.OptionalArgument(ConstraintArgDescription))
      Constraint.SetDescription(E.EvaluateText(*description));
  }

  // Serves both a new index and the existing one of an altered constraint. The columns are read
  // again from the token instead of from the constraint, so the token must be the one the
  // constraint was filled from.
  void FillConstraintIndex(TWYVConstraint& Constraint, TWYVIndex& Index, TWYVExprToken& Token) {
    std::u16string name = Constraint.GetName();
    TWYVConfigObject* other = Table.Indexes()->FindByName(name, false);
    // Finding this very index under the name is no clash, which lets an altered constraint keep
    // its index name. Otherwise numbers are tried from 1: if another index is called Key and one
    // is called Key1, this one becomes Key2. The constraint's own name does not change.
    if (other != nullptr && other != &Index) {
      for (int32_t i = 1;; ++i) {
        std::u16string candidate = name + IntegerToString(i);
        TWYVConfigObject* taken = Table.Indexes()->FindByName(candidate, false);
        if (taken == nullptr || taken == &Index) {
          name = candidate;
          break;
        }
      }
    }
    Index.SetName(name);
    Index.SetIndexType(Constraint.ConstraintType());
    Index.SetOwnerConstraint(&Constraint);
    Index.IndexColumns()->Clear();
    if (TWYVExprToken* columns = Token.OptionalArgument(ConstraintArgColumns)) {
      for (TWYVExprToken* columnName : columns->ArgumentTokens()) {
        if (columnName == nullptr) continue;
        auto member = NewMember<TWYVIndexColumn>(*Index.IndexColumns());
        member->SetSourceColumn(FindColumn(Table, columnName->Name()));
        Index.IndexColumns()->Add(std::move(member));
      }
    }
  }

  // Links a foreign key to its target table and, where one matches, to the target's key. The
  // address of Constraint is stored in that key's source entries, so it must be the object that
  // the table keeps, not a temporary copy.
  void FillForeignKeyReferences(TWYVConstraint& Constraint, TWYVExprToken& Token) {
    if (Token.TokenOperator() != toFOREIGNKEY) return;
    TWYVExprToken* targetName = Token.OptionalArgument(ConstraintArgTable);
    TWYVBaseTable* target = &Table;
    // A reference to the table's own name uses Table itself instead of a catalog lookup. The table
    // may still be under construction or be the working copy of an ALTER, and the link must go to
    // that object.
    if (targetName != nullptr && !SameTextCaseInsensitive(targetName->Name(), Table.GetName())) {
      TWYVCatalog* catalog = Table.Catalog();
      if (catalog == nullptr) catalog = E.StatementDatabase(Statement).GetStatementCatalog();
      if (catalog == nullptr) RaiseSessionOperationUnavailable(u"A catalog");
      target = catalog->FindTable(catalog->DefaultSchema(), targetName->Name(),
                                  E.StatementSession(Statement).GetCurrentUser(), /*RaiseException=*/true,
                                  /*IncludeTemporary=*/true);
    }
    target->SetAlteringConstraint(true);
    Constraint.TargetTableColumns()->Clear();
    // Collects the target columns so that the key they form can be searched for on the target.
    // Without a column list it stays empty and is passed on like that.
    TWYVSelectedColumns selected(Table.Config());
    if (TWYVExprToken* columns = Token.OptionalArgument(ConstraintArgTableColumns)) {
      for (TWYVExprToken* name : columns->ArgumentTokens()) {
        if (name == nullptr) continue;
        TWYVColumn* column = static_cast<TWYVColumn*>(target->Columns()->FindByName(name->Name(), true));
        auto member = NewMember<TWYVTargetTableColumn>(*Constraint.TargetTableColumns());
        member->SetTargetColumn(column);
        Constraint.TargetTableColumns()->Add(std::move(member));
        selected.Add(column);
      }
    }
    Constraint.SetTargetTable(target);
    // The link runs both ways: the foreign key points at the target's key, and that key lists this
    // table and constraint as a source. If no key is found, the target table is still set but no
    // source entry is made. LeaveTarget undoes this pairing.
    if (TWYVConstraint* targetConstraint = target->GetConstraintForColumns(selected)) {
      Constraint.SetTargetTableConstraint(targetConstraint);
      auto source = NewMember<TWYVSourceConstraint>(*targetConstraint->SourceConstraints());
      source->SetSourceTable(&Table);
      source->SetSourceTableConstraint(&Constraint);
      targetConstraint->SourceConstraints()->Add(std::move(source));
    }
    if (TWYVExprToken* onUpdate = Token.OptionalArgument(ConstraintArgOnUpdate))
      Constraint.SetUpdateAction(ActionOf(*onUpdate));
    if (TWYVExprToken* onDelete = Token.OptionalArgument(ConstraintArgOnDelete))
      Constraint.SetDeleteAction(ActionOf(*onDelete));
  }

  // The table-level counterpart of AddColumnConstraints, which can span several columns. When
  // altering, a key is recorded with rebuild states and gets no index here; otherwise its
  // enforcing index is built straight away. A check needs no index in either case.
  void AddConstraint(TWYVExprToken& Token, bool Altering) {
    auto constraint = NewMember<TWYVConstraint>(*Table.Constraints());
    FillConstraint(*constraint, Token);
    const int32_t type = constraint->ConstraintType();
    // A table has one primary key: the system one goes first.
    if (type == ctPrimaryKey && Table.RemoveSystemConstraint(Altering) && Altering)
      Include(Table, {asKeyConstraintDropped});
    TWYVConstraint* added = Table.Constraints()->Add(std::move(constraint));
    if (type == ctCheck) {
      if (Altering) Include(Table, {asConstraintsAltered, asCheckConstraintAdded});
    } else {
      if (Altering) {
        Include(Table, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
      } else {
        // The index is filled while still outside the list, then added and tied to the constraint.
        // FillConstraintIndex reads the constraint's name and type, so FillConstraint must have
        // run before.
        auto index = NewMember<TWYVIndex>(*Table.Indexes());
        FillConstraintIndex(*added, *index, Token);
        added->SetEnforcingIndex(Table.Indexes()->Add(std::move(index)));
      }
      if (type == ctForeignKey) FillForeignKeyReferences(*added, Token);
    }
  }

  // LIKE: the visible columns of a table of the statement's catalog,
  // without identity, default or generated expression unless INCLUDING
  // asks (at most one of them is removed from a column).
  void CopyLikeColumns(TWYVExprToken& Token) {
    TWYVCatalog* catalog = Table.Catalog();
    if (catalog == nullptr) catalog = E.StatementDatabase(Statement).GetStatementCatalog();
    if (catalog == nullptr) RaiseSessionOperationUnavailable(u"A catalog");
    TWYVSchema* schema = catalog->GetTokenSchema(&Token, true);
    TWYVBaseTable* source = catalog->FindTable(schema, Token.Name(), E.StatementSession(Statement).GetCurrentUser(),
                                               /*RaiseException=*/true, /*IncludeTemporary=*/true);
    // The three INCLUDING options count by presence alone; their arguments are not evaluated.
    const bool identity = Token.OptionalArgument(0) != nullptr;
    const bool defaults = Token.OptionalArgument(1) != nullptr;
    const bool generated = Token.OptionalArgument(2) != nullptr;
    for (int32_t i = 0; i < source->Columns()->Count(); ++i) {
      auto* from = static_cast<TWYVColumn*>(source->Columns()->Objects(i));
      if (from->Hidden()) continue;
      auto column = NewMember<TWYVColumn>(*Table.Columns());
      // Assign brings over the source column's settings in one step, and the lines below take back
      // what a copy should not have. The ID is cleared because this is a new column of another
      // table and must not carry the source's identity.
      column->Assign(from, false);
      column->SetID(0);
      if (column->Identity() && !identity) {
        column->SetIdentity(false);
        column->SetDefaultIdentity(false);
        column->SetSeedValue(0);
        column->SetIncrementValue(0);
      } else if (column->Defaulted() && !defaults) {
        column->SetDefaulted(false);
      } else if (column->Generated() && !generated) {
        column->SetGenerated(false);
      }
      Table.Columns()->Add(std::move(column));
    }
  }

  // Finds the column to be changed and lets CheckSystemObject object before the caller touches it.
  // ALTER, DROP and RENAME of columns all come through here.
  TWYVColumn& AlterTarget(TWYVExprToken& Target) {
    TWYVColumn* column = FindColumn(Table, Target.Name());
    column->CheckSystemObject();
    return *column;
  }

  TWYVConstraint& AlterConstraintTarget(TWYVExprToken& Target) {
    auto* constraint = static_cast<TWYVConstraint*>(Table.Constraints()->FindByName(Target.Name(), true));
    constraint->CheckSystemObject();
    return *constraint;
  }

  // Redefines a column from a complete definition. A fresh copy takes the existing ID and position
  // and is then filled from the token, so a clause left out is not carried over from the existing
  // column into the copy.
  void AlterColumn(TWYVColumn& Existing, TWYVExprToken& Token) {
    ResolveColumnType(Token);
    auto copy = NewMember<TWYVColumn>(*Table.Columns());
    copy->SetID(Existing.ID());
    copy->SetPosition(Existing.Position());
    copy->SetOldPosition(Existing.Position());
    FillColumn(*copy, Token);
    TWYVAlterStates state = Table.AlterState();
    // The copy is compared with the existing column to find what changed. This has to happen
    // before the Assign below, after which the two would no longer differ.
    state.Include(copy->GetAlterState(&Existing));
    Table.SetAlterState(state);
    // The values are copied into the existing object instead of swapping the objects, so
    // constraints and indexes that refer to this column keep a valid pointer. The old position is
    // then set explicitly from the copy.
    Existing.Assign(copy.get(), false);
    Existing.SetOldPosition(copy->OldPosition());
    copy.reset();
    AddColumnConstraints(Existing, false, Token);
  }

  void MoveColumn(TWYVColumn& Column, TWYVExprToken& Token) {
    TWYVColumns& columns = *Table.Columns();
    int32_t target = 1;
    if (TWYVExprToken* to = Token.OptionalArgument(ColumnArgPosition)) target = E.EvaluateInteger(*to);
    // The column ends at user position target (the system column is list
    // position 0): below 1 is the first user position, as AT; beyond the
    // last is the last.
    if (target < 1) target = 1;
    // With a system column and four user columns Count is 5, so a target of 9 becomes 4 and a
    // target of 0 became 1 above. A move to the present position returns early and records no
    // rebuild.
    if (target > columns.Count() - 1) target = columns.Count() - 1;
    const int32_t old = Column.Position();
    if (target == old) return;
    // The target counts places in the finished list, so it needs no correction after the removal.
    // Moving from 2 to 4 in a list of five leaves four entries, and inserting at 4 appends, which
    // is position 4 again. The column belongs to no list between the two calls.
    TWYVConfigObject* taken = columns.Delete(old);
    columns.Insert(target, taken);
    Include(Table, {asRebuild, asRebuildRows, asColumnsAltered});
  }

  // The item's operator picks the action and its first argument is the column or constraint acted
  // on. A target that is not a column is handled as a constraint. Items run in the order written,
  // so a later one sees the effect of an earlier one.
  void AlterItem(TWYVExprToken& Item) {
    TWYVExprToken* target = Item.OptionalArgument(0);
    if (target == nullptr) return;
    const bool column = target->TokenType() == ttCOLUMN;
    switch (Item.TokenOperator()) {
      case toADD:
        if (column)
          AddColumn(*target, true);
        else
          AddConstraint(*target, true);
        break;
      case toDROP:
        if (column)
          DropColumn(AlterTarget(*target));
        else
          DropConstraint(AlterConstraintTarget(*target));
        break;
      case toRENAME: {
        // The new name is the first argument of the target token, whose own name is the present
        // one. If it is missing, an empty name goes to CheckRename.
        TWYVExprToken* newName = target->OptionalArgument(0);
        const std::u16string name = newName != nullptr ? newName->Name() : std::u16string();
        if (column) {
          TWYVColumn& existing = AlterTarget(*target);
          // The new name is checked before anything changes. Dependencies are then updated while
          // the column still has its old name, and the column itself is renamed last.
          Table.Columns()->CheckRename(&existing, name);
          existing.AlterDependencies(name);
          existing.SetName(name);
          Include(Table, {asColumnsAltered, asColumnAltered});
        } else {
          TWYVConstraint& existing = AlterConstraintTarget(*target);
          Table.Constraints()->CheckRename(&existing, name);
          existing.SetName(name);
          Include(Table, {asConstraintsAltered, asCheckConstraintAltered});
        }
        break;
      }
      default:
        if (column)
          AlterColumnItem(AlterTarget(*target), *target);
        else
          AlterConstraintItem(AlterConstraintTarget(*target), *target);
        break;
    }
  }

  // The target's own operator tells the small changes apart. Those set single properties on the
  // column in place; the remaining case is a full redefinition, which goes to AlterColumn.
  void AlterColumnItem(TWYVColumn& Column, TWYVExprToken& Target) {
    switch (Target.TokenOperator()) {
      case toSETDESC:
        if (TWYVExprToken* description = Target.OptionalArgument(ColumnArgDescription))
          Column.SetDescription(E.EvaluateText(*description));
        break;
      case toDROPDEFAULT: Column.SetDefaulted(false); break;
      case toSETDEFAULT:
        Column.SetDefaulted(true);
        if (TWYVExprToken* kind = Target.OptionalArgument(ColumnArgKind))
          Column.SetDefaultExpression(kind->TokenConstant());
        break;
      case toRESTARTIDENTITY:
        // The restart value is optional: without it the seed stays as it is, and the restart flag
        // and alter state are still set.
        if (TWYVExprToken* seed = Target.OptionalArgument(ColumnArgRestart)) Column.SetSeedValue(E.EvaluateInteger(*seed));
        Column.SetAlterRestartIdentity(true);
        Include(Table, {asIdentityColumnsAltered});
        break;
      case toMOVECOLUMN: MoveColumn(Column, Target); break;
      default: AlterColumn(Column, Target); break;
    }
  }

  // A description is set directly. Other changes fill a copy, compare it with the constraint, and
  // write it back into the same object, so references to that object stay valid while its links to
  // index and target are rebuilt.
  void AlterConstraintItem(TWYVConstraint& Constraint, TWYVExprToken& Target) {
    if (Target.TokenOperator() == toSETDESC) {
      if (TWYVExprToken* description = Target.OptionalArgument(ConstraintArgDescription))
        Constraint.SetDescription(E.EvaluateText(*description));
      return;
    }
    // The wanted type is checked against the existing one before a copy is made or the table state
    // is changed.
    Constraint.CheckConstraintTypeAlter(ConstraintTypeOf(Target));
    auto copy = NewMember<TWYVConstraint>(*Table.Constraints());
    copy->SetID(Constraint.ID());
    copy->SetPosition(Constraint.Position());
    copy->SetName(Constraint.GetName());
    FillConstraint(*copy, Target);
    TWYVAlterStates state = Table.AlterState();
    // Taken while the constraint still has its old definition; after the Assign below there would
    // be nothing left to compare.
    state.Include(copy->GetAlterState(&Constraint));
    Table.SetAlterState(state);
    // The enforcing index is remembered here because the copy is given none and Assign writes the
    // copy's content over the constraint. It is put back further down and refilled, so the index
    // object itself survives the change.
    TWYVIndex* enforcing = Constraint.EnforcingIndexSet() ? Constraint.GetEnforcingIndex() : nullptr;
    // The old target must be left while the constraint still points to it. The new target is
    // linked after the Assign and on the lasting object, since a source entry holding the copy's
    // address would dangle once the copy is freed.
    if (Constraint.ConstraintType() == ctForeignKey) LeaveTarget(Constraint);
    // Keys keep the foreign keys that refer to them.
    copy->SourceConstraints()->Assign(Constraint.SourceConstraints(), false);
    Constraint.Assign(copy.get(), false);
    Constraint.SetAltered(true);
    copy.reset();
    if (Constraint.ConstraintType() == ctForeignKey) FillForeignKeyReferences(Constraint, Target);
    if (enforcing != nullptr) {
      Constraint.SetEnforcingIndex(enforcing);
      FillConstraintIndex(Constraint, *enforcing, Target);
    }
  }

  void DropColumn(TWYVColumn& Column) {
    // The dependency check comes before the removal, so a refusal leaves the column in the list.
    Column.CheckDependencies(SDroppedOperation);
    // Delete hands the column back and the unique_ptr frees it on return. The Column reference is
    // invalid after this method, so callers must not use it again.
    std::unique_ptr<TWYVConfigObject> gone(Table.Columns()->Delete(Column.Position()));
    Include(Table, {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped});
  }

  // A foreign key leaves its target key's source entries; the target table
  // is flagged AlteringConstraint.
  static void LeaveTarget(TWYVConstraint& Constraint) {
    if (auto* target = dynamic_cast<TWYVBaseTable*>(Constraint.GetTargetTable())) target->SetAlteringConstraint(true);
    // The foreign key may have no target key, as FillForeignKeyReferences sets one only when it
    // finds a match, so null is normal here. The same holds for a target that is not a base table,
    // which the cast above turns into null.
    if (TWYVConstraint* key = Constraint.GetTargetTableConstraint()) key->RemoveSourceConstraint(&Constraint);
  }

  void DropConstraint(TWYVConstraint& Constraint) {
    Constraint.CheckDependencies(SDroppedOperation);
    // The type is saved because the steps after the deletion still depend on it.
    const int32_t type = Constraint.ConstraintType();
    if (type == ctForeignKey) LeaveTarget(Constraint);
    if (type == ctCheck)
      Include(Table, {asConstraintsAltered, asCheckConstraintDropped});
    else
      Include(Table, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
    // Dropping a primary key counts as a drop and an add at once, since the system constraint
    // takes its place. That one is created after the deletion, so the two do not stand in the
    // table together.
    if (type == ctPrimaryKey) Include(Table, {asKeyConstraintAdded});
    std::unique_ptr<TWYVConfigObject> gone(Table.Constraints()->Delete(Constraint.Position()));
    if (type == ctPrimaryKey) Table.CreateSystemConstraint(true);
  }

  // All three are borrowed references, and the builder frees none of them. It lives as a local of
  // FillTableDefinition or AlterTableDefinition and must not outlast their arguments; for ALTER
  // TABLE the table is the working copy, not the existing one.
  TWYVLocalExprEvaluator& E;
  TWYVExprToken& Statement;
  TWYVBaseTable& Table;
};

// ---- Tables --------------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::ApplyTableOptions(TWYVBaseTable& Table, TWYVExprToken& Token) {
  // An option that is not written leaves the table's value alone. ALTER TABLE relies on this, as
  // it applies the same code to a copy and wants unnamed options unchanged.
  if (TWYVExprToken* description = Token.OptionalArgument(4)) Table.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* version = Token.OptionalArgument(5)) {
    // The version is read from the token's value, so the token has to be evaluated first.
    EvaluateToken(*version);
    Table.SetUserVersion(version->Value()->AsCurrency());
  }
  if (TWYVExprToken* readOnly = Token.OptionalArgument(6)) Table.SetReadOnly(EvaluateBoolean(*readOnly));
  if (TWYVExprToken* encrypted = Token.OptionalArgument(7)) Table.SetEncrypted(EvaluateBoolean(*encrypted));
  if (TWYVExprToken* size = Token.OptionalArgument(8)) Table.SetIndexPageSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(9)) Table.SetBlobBlockSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(10)) Table.SetPublishBlockSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(11)) Table.SetPublishCompression(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(12)) Table.SetMaxRowBufferSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(13)) Table.SetMaxIndexBufferSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(14)) Table.SetMaxBlobBufferSize(EvaluateInteger(*size));
  if (TWYVExprToken* size = Token.OptionalArgument(15)) Table.SetMaxPublishBufferSize(EvaluateInteger(*size));
  if (TWYVExprToken* attributes = Token.OptionalArgument(16)) Table.SetAttributes(EvaluateText(*attributes));
}

void TWYVLocalExprEvaluator::FillTableFromQuery(TWYVBaseTable& Table, TWYVExprToken& Token) {
  TWYVCatalog* catalog = StatementDatabase(Token).GetStatementCatalog();
  if (catalog == nullptr) RaiseNoHandler(Token);
  TWYVExprToken* as = Token.Argument(1);
  // The query's columns define the table here; no rows are fetched in this method. A primary key
  // is asked for but no column origins, the reverse of what FillView asks for.
  catalog->BuildResultTable(as->Argument(0), &Table, /*IncludePrimaryKey=*/true, /*IncludeColumnOrigins=*/false);
  // A column list names the columns after the system column in order.
  if (TWYVExprToken* names = Token.OptionalArgument(3)) {
    int32_t i = 0;
    for (TWYVExprToken* item : names->ArgumentTokens()) {
      // An entry is either the column token itself or a wrapper holding it as first argument. With
      // names A and B, the columns at 1 and 2 are renamed. A null entry still advances the count,
      // so later names keep their places; names beyond the last column are ignored.
      TWYVExprToken* column = item != nullptr && item->OptionalArgument(0) != nullptr ? item->OptionalArgument(0) : item;
      if (column != nullptr && i + 1 < Table.Columns()->Count())
        Table.Columns()->Objects(i + 1)->SetName(column->Name());
      ++i;
    }
  }
}

void TWYVLocalExprEvaluator::FillTableDefinition(TWYVBaseTable& Table, TWYVExprToken& Token) {
  TWYVTableBuilder builder(*this, Token, Table);
  // The system columns come first because AddColumn counts user positions from 1, after the system
  // column.
  Table.CreateSystemColumns();
  ApplyTableOptions(Table, Token);
  if (TWYVExprToken* items = Token.OptionalArgument(3)) {
    for (TWYVExprToken* item : items->ArgumentTokens()) {
      // A definition only adds: columns, constraints and LIKE sources are taken in written order
      // and items with another operator are skipped. The order decides the column positions and
      // which columns a constraint can already find.
      if (item == nullptr || item->TokenOperator() != toADD) continue;
      TWYVExprToken* element = item->OptionalArgument(0);
      if (element == nullptr) continue;
      switch (element->TokenType()) {
        case ttCOLUMN: builder.AddColumn(*element, false); break;
        case ttCONSTRAINT: builder.AddConstraint(*element, false); break;
        case ttTABLE: builder.CopyLikeColumns(*element); break;
        default: break;
      }
    }
  }
  // These steps wait until the item list is done, because the expressions of columns and
  // constraints were stored as text and may name columns that were written later. The primary key
  // check and the validation then see the finished table.
  Table.Compile();
  Table.Decompile();
  Table.CheckForPrimaryKeyConstraint();
  Table.Validate();
}

// Changes are made on Copy throughout; Existing serves only for comparison. A failure in an item
// therefore leaves these edits on the copy and not on the existing table.
void TWYVLocalExprEvaluator::AlterTableDefinition(TWYVBaseTable& Existing, TWYVBaseTable& Copy, TWYVExprToken& Token,
                                                  bool BackupFiles) {
  TWYVTableBuilder builder(*this, Token, Copy);
  Copy.SetAlterState({});
  ApplyTableOptions(Copy, Token);
  Copy.SetAlterBackupFiles(BackupFiles);
  // This call replaces the state set, while the items below add to it. It must therefore come
  // after the options, whose differences it finds, and before the items, whose states it would
  // otherwise wipe out.
  Copy.SetAlterState(Copy.GetAlterState(&Existing));
  if (TWYVExprToken* items = Token.OptionalArgument(3))
    for (TWYVExprToken* item : items->ArgumentTokens())
      if (item != nullptr) builder.AlterItem(*item);
  Copy.Decompile();
  Copy.Compile();
}

// ---- Indexes, triggers, views, routines ----------------------------------------------------------------

void TWYVLocalExprEvaluator::FillIndex(TWYVVirtualTable& Table, TWYVIndex& Index, TWYVExprToken& Token) {
  // Indexes are made on tables and views alike.
  TWYVConfig* config = Table.Config();
  if (config == nullptr) config = StatementSession(Token).GetSessionConfig();
  if (config == nullptr) RaiseSessionOperationUnavailable(u"A configuration");
  // The type is set to plain and the column list emptied before filling, so the method suits a new
  // index as well as one being redefined. FillTextIndex depends on this order and sets its own
  // type afterwards.
  Index.SetIndexType(itPlain);
  Index.IndexColumns()->Clear();
  if (TWYVExprToken* columns = Token.OptionalArgument(2)) {
    for (TWYVExprToken* columnToken : columns->ArgumentTokens()) {
      if (columnToken == nullptr) continue;
      auto member = NewMember<TWYVIndexColumn>(*Index.IndexColumns());
      member->SetSourceColumn(FindColumn(Table, columnToken->Name()));
      if (TWYVExprToken* collate = columnToken->OptionalArgument(1)) {
        TWYVExprToken* name = collate->OptionalArgument(0) != nullptr ? collate->OptionalArgument(0) : collate;
        ResolveCollationInto(*config, name->Name(), *name);
        // An index column stores its collation as one number, the ID in the low 20 bits and the
        // flags in bits 20 to 23. ID 5 ignoring case and accent gives 5 + 1048576 + 2097152 =
        // 3145733. An ID must stay below 1048576 or it would run into the flags.
        int32_t collation = name->Collation();
        if (name->IgnoreCase()) collation |= int32_t(1) << 20;
        if (name->IgnoreAccent()) collation |= int32_t(1) << 21;
        if (name->IgnoreKana()) collation |= int32_t(1) << 22;
        if (name->IgnoreWidth()) collation |= int32_t(1) << 23;
        member->SetCollation(collation);
      }
      // Without a direction token the member keeps its initial order; with one, anything but DESC
      // is ascending.
      if (TWYVExprToken* direction = columnToken->OptionalArgument(2))
        member->SetDescending(direction->TokenOperator() == toDESC);
      Index.IndexColumns()->Add(std::move(member));
    }
  }
  if (TWYVExprToken* description = Token.OptionalArgument(3)) Index.SetDescription(EvaluateText(*description));
}

void TWYVLocalExprEvaluator::FillTextIndex(TWYVVirtualTable& Table, TWYVIndex& Index, TWYVExprToken& Token) {
  // Columns, collations and description are shared with plain indexes. This call must come first,
  // since it sets the index type to plain.
  FillIndex(Table, Index, Token);
  Index.SetIndexType(itTextIndex);
  if (TWYVExprToken* length = Token.OptionalArgument(4)) Index.SetTextWordLength(EvaluateInteger(*length));
  // Three cases differ here: without the clause the filter column stays as it is, a clause with an
  // empty name removes it, and a name must match a column of the table.
  if (Token.OptionalArgument(5) != nullptr) {
    TWYVExprToken* filter = Token.Argument(5);
    Index.SetTextFilterTypeColumn(filter->Name().empty() ? nullptr : FindColumn(Table, filter->Name()));
  }
  if (Token.OptionalArgument(6) != nullptr) {
    TWYVExprToken* generator = Token.Argument(6);
    TWYVConfig* config = StatementSession(Token).GetSessionConfig();
    // A clause without a name clears the word generator, and so does a session without a
    // configuration, as there is no list to search then. Without the clause the present generator
    // stays.
    if (generator->Name().empty() || config == nullptr)
      Index.SetWordGenerator(nullptr);
    else
      Index.SetWordGenerator(
          static_cast<TWYVWordGenerator*>(config->WordGenerators()->FindByName(generator->Name(), true)));
  }
}

// The first token carries both when and on what the trigger fires: its operator gives the action
// time and its token ID the action type. An unlisted operator leaves the action time as it was.
void TWYVLocalExprEvaluator::FillTrigger(TWYVBaseTable& Table, TWYVTrigger& Trigger, TWYVExprToken& Token) {
  TWYVExprToken* name = Token.Argument(0);
  switch (name->TokenOperator()) {
    case toBEFORE: Trigger.SetActionTime(1); break;
    case toAFTER: Trigger.SetActionTime(2); break;
    case toERROR: Trigger.SetActionTime(3); break;
    case toINSTEADOF: Trigger.SetActionTime(4); break;
    default: break;
  }
  Trigger.SetActionType(name->TokenID());
  Trigger.TriggerColumns()->Clear();
  if (TWYVExprToken* columns = Token.OptionalArgument(1)) {
    for (TWYVExprToken* columnToken : columns->ArgumentTokens()) {
      if (columnToken == nullptr) continue;
      auto member = NewMember<TWYVTriggerColumn>(*Trigger.TriggerColumns());
      member->SetColumn(FindColumn(Table, columnToken->Name()));
      Trigger.TriggerColumns()->Add(std::move(member));
    }
  }
  if (TWYVExprToken* position = Token.OptionalArgument(3)) {
    Trigger.SetPositionChanged(true);
    // The old position has to be saved before SetPosition overwrites it. The statement counts from
    // 1 and the list from 0, so a written position of 1 is stored as 0. Without the clause the
    // position stays and the flag is cleared.
    Trigger.SetOldPosition(Trigger.Position());
    Trigger.SetPosition(EvaluateInteger(*position) - 1);
  } else {
    Trigger.SetPositionChanged(false);
  }
  TWYVExprToken* when = Token.OptionalArgument(4);
  // The condition is written in either case, so a definition without one removes the condition the
  // trigger had. The description is different: left out, it stays.
  Trigger.SetCondition(when != nullptr ? std::u16string_view(when->TokenConstant()) : std::u16string_view());
  Trigger.SetBody(Token.TokenConstant());
  if (TWYVExprToken* description = Token.OptionalArgument(5)) Trigger.SetDescription(EvaluateText(*description));
}

void TWYVLocalExprEvaluator::FillView(TWYVView& View, TWYVExprToken& Token) {
  // Columns and indexes are rebuilt only if the definition text differs, by exact comparison.
  // Repeating the same text with new options keeps the indexes; changing the text drops them,
  // since they refer to columns that are cleared.
  if (Token.TokenConstant() != View.DefinitionText()) {
    View.Columns()->Clear();
    View.Indexes()->Clear();
    View.SetDefinitionText(Token.TokenConstant());
    TWYVCatalog* catalog = StatementDatabase(Token).GetStatementCatalog();
    if (catalog == nullptr) RaiseNoHandler(Token);
    TWYVExprToken* query = Token.Argument(1);
    int32_t liveIndex = 0;
    // Whether the query gives a live result decides both how the columns are built and whether the
    // view can be updated. The index returned through liveIndex is not used here.
    if (catalog->ReturnsLiveResult(query, liveIndex)) {
      catalog->BuildLiveResultTable(query, &View);
      View.SetUpdateable(true);
    } else {
      catalog->BuildResultTable(query, &View, /*IncludePrimaryKey=*/false, /*IncludeColumnOrigins=*/true);
      View.SetUpdateable(false);
    }
  }
  if (TWYVExprToken* check = Token.OptionalArgument(2)) View.SetWithCheck(EvaluateBoolean(*check));
  if (TWYVExprToken* description = Token.OptionalArgument(3)) View.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* version = Token.OptionalArgument(4)) {
    EvaluateToken(*version);
    View.SetUserVersion(version->Value()->AsCurrency());
  }
  if (TWYVExprToken* attributes = Token.OptionalArgument(5)) View.SetAttributes(EvaluateText(*attributes));
}

namespace {

// Shared by functions and procedures. Parameters, result and module are all built from the same
// parsed routine token, so they agree with one another and with the definition text stored first.
// Options not written keep their values.
void FillRoutine(TWYVLocalExprEvaluator& Evaluator, TWYVRoutine& Routine, TWYVExprToken& Token) {
  Routine.SetDefinitionText(Token.TokenConstant());
  TWYVExprToken* routine = Token.Argument(0);
  Routine.BuildParams(routine);
  Routine.BuildResultParam(routine);
  Routine.BuildModule(routine);
  if (TWYVExprToken* description = Token.OptionalArgument(1))
    Routine.SetDescription(Evaluator.EvaluateText(*description));
  if (TWYVExprToken* version = Token.OptionalArgument(2)) {
    Evaluator.EvaluateValueToken(*version);
    Routine.SetUserVersion(version->Value()->AsCurrency());
  }
  if (TWYVExprToken* attributes = Token.OptionalArgument(3))
    Routine.SetAttributes(Evaluator.EvaluateText(*attributes));
}

}  // namespace

// The evaluator is passed along because the description, version and attributes may be expressions
// that it has to evaluate.
void TWYVLocalExprEvaluator::FillFunction(TWYVFunction& Function, TWYVExprToken& Token) {
  FillRoutine(*this, Function, Token);
}

void TWYVLocalExprEvaluator::FillProcedure(TWYVProcedure& Procedure, TWYVExprToken& Token) {
  FillRoutine(*this, Procedure, Token);
}

// Raises on every call without reading its arguments, so the given table is left as it was.
void TWYVLocalValueFactory::ExecuteQueryIntoTable(TWYVLocalExprEvaluator& /*Evaluator*/, TWYVExprToken& /*Query*/,
                                                  TWYVBaseTable& /*Table*/, bool /*IncludeRows*/) {
  RaiseSessionOperationUnavailable(u"A query engine");
}

}  // namespace wyv
