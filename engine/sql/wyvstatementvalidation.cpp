// TWYVExprValidater: the statement half of the validater for routines and
// the data statements. A routine's parameters and RETURNS type are typed
// first, then its body: each block's declarations (typed, then checked for
// names declared twice), its statements through the control validators,
// its RETURN and its FINALLY or EXCEPTION part. INSERT, UPDATE and DELETE
// bind their target table (a catalog read until Unlock) and check that
// columns and values fit together.
//
// The release passes end exactly what validation began: the reads of CALL
// and of the changing statements' target tables, the database that USE
// entered. They may run on a tree whose validation stopped part-way, so
// each release is one the compiled expression ignores when nothing was
// begun.
//
// A trigger's row columns may be assigned only where the trigger runs
// before the row is stored: the new row in a BEFORE or ERROR trigger on
// INSERT, UPDATE, ALL or LOAD UPDATE, the old row in one on LOAD UPDATE.
#include <string>
#include <unordered_set>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvstatementkinds.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Shared by three checks: a cursor column with no value, an INSERT query of the wrong width, and a
// VALUES row of the wrong width.
constexpr char16_t SInsertCountMismatch[] = u"the number of INSERT values does not match the number of columns";
// Raised by ValidateCall at the first argument whose index has no parameter, whether the
// parameters come from the enclosing procedure or from the catalog.
constexpr char16_t SInvalidParameterCount[] = u"invalid number of parameters specified";

// Places of a routine name token.
constexpr int32_t RoutineArgParameters = 0;
// The RETURNS clause holds the result token at its [0], and that token holds its data type at its
// own [0].
constexpr int32_t RoutineArgReturns = 2;
// Filled by ValidateDeclarations with a reference to the result cursor's statement. An occupied
// place means that the routine already has its result cursor.
constexpr int32_t RoutineArgResultCursor = 3;
// When this place is filled, neither ValidateRoutine nor UnlockRoutine looks at the body.
constexpr int32_t RoutineArgExternal = 4;
constexpr int32_t RoutineArgBody = 5;
// Places of a block.
constexpr int32_t BlockArgDeclarations = 0;
constexpr int32_t BlockArgStatements = 1;
// Holds the RETURN statement itself, not a list of statements, unlike the places on either side of
// it.
constexpr int32_t BlockArgReturn = 2;
constexpr int32_t BlockArgHandler = 3;
// Trigger events in the trigger name token's TokenID.
constexpr int32_t TriggerInsert = 1;
// The events are compared one by one with the trigger's TokenID; they are not bits to be combined.
constexpr int32_t TriggerUpdate = 2;
constexpr int32_t TriggerAll = 4;
constexpr int32_t TriggerLoadUpdate = 5;

// Walks the statements of Block in order (its statement list, its RETURN,
// then its FINALLY or EXCEPTION part): a nested block goes to Nested, any
// other statement (the RETURN included) to Control; empty places are passed
// over. The validation and the release passes both walk a block so.
template <typename TNested, typename TControl>
void ForEachBlockStatement(TWYVExprToken* Block, TNested&& Nested, TControl&& Control) {
  // A missing clause counts as an empty one, so a block without a handler or without statements
  // needs no test by the caller.
  const auto statements = [&](TWYVExprToken* Clause) {
    if (Clause == nullptr) return;
    for (TWYVExprToken* statement : Clause->ArgumentTokens()) {
      if (statement == nullptr) continue;
      // The token type decides here, because a nested block has to be walked with its own
      // declarations, while other statements are dispatched by their operator.
      if (statement->TokenType() == ttBLOCK) {
        Nested(statement);
      } else {
        Control(statement);
      }
    }
  };
  statements(Block->OptionalArgument(BlockArgStatements));
  // RETURN goes straight to Control, after the statements and before the handler. Both passes get
  // this order from here, so a change in it affects validation and release alike.
  if (TWYVExprToken* returned = Block->OptionalArgument(BlockArgReturn)) Control(returned);
  statements(Block->OptionalArgument(BlockArgHandler));
}

// The cursor [0] and the column-value pairs [1] of INSERT INTO cursor or
// UPDATE cursor SET: a column is named by text; with ValueRequired (INSERT)
// a named column needs a value.
void ValidateCursorPairs(TWYVExprValidater& Validater, TWYVExprToken* Control, bool ValueRequired) {
  // Place [0] is the cursor. It is validated even when there are no pairs.
  Validater.ValidateExpression(Control->OptionalArgument(0));
  TWYVExprToken* pairs = Control->OptionalArgument(1);
  if (pairs == nullptr) return;
  for (TWYVExprToken* pair : pairs->ArgumentTokens()) {
    if (pair == nullptr) continue;
    // A pair without a left token names no column, so only its value is validated and the count
    // check does not apply to it.
    if (TWYVExprToken* column = pair->LeftToken()) {
      Validater.ValidateExpression(column);
      Validater.CheckCharacterArgument(column);
      // With INSERT, a pair that names column 'A' but has nothing on its right raises the mismatch
      // at 'A'. With UPDATE the same pair passes.
      if (ValueRequired && pair->RightToken() == nullptr) Validater.RaiseInvalidError(column, SInsertCountMismatch);
    }
    Validater.ValidateExpression(pair->RightToken());
  }
}

// Sets a validater setting (read with Get, written with Set) for a scope and
// gives the former value back however the scope ends.
template <typename TValue, auto Get, auto Set>
class TSettingScope {
 public:
  // The former value is read in the initializer list, which runs before the constructor body
  // writes the new one. Reading it in the body after the write would save the wrong value.
  TSettingScope(TWYVExprValidater& Validater, TValue Value) : FValidater(Validater), FSaved((Validater.*Get)()) {
    (Validater.*Set)(Value);
  }
  // As a destructor this also runs when an exception leaves the scope, so a failed validation does
  // not leave the changed setting behind.
  ~TSettingScope() { (FValidater.*Set)(FSaved); }
  // A copy would write the saved value back a second time, perhaps after another scope had changed
  // the setting.
  TSettingScope(const TSettingScope&) = delete;
  TSettingScope& operator=(const TSettingScope&) = delete;

 private:
  // Held by reference, so the validater must outlive the scope.
  TWYVExprValidater& FValidater;
  TValue FSaved;
};

using TTransformBooleansScope =
    TSettingScope<bool, &TWYVExprValidater::TransformBooleans, &TWYVExprValidater::SetTransformBooleans>;
using TParamOperatorScope =
    TSettingScope<TWYVTokenOperator, &TWYVExprValidater::ParamOperator, &TWYVExprValidater::SetParamOperator>;

// Tells whether the operator is a trigger timing at all, not whether it permits assignment. AFTER
// and INSTEADOF pass here so that CheckAssignmentTarget goes on to refuse them.
bool IsTriggerTiming(TWYVTokenOperator Operator) {
  return Operator == toBEFORE || Operator == toAFTER || Operator == toERROR || Operator == toINSTEADOF;
}

// The trigger name token a row variable belongs to (its clause's owner),
// or nil.
const TWYVExprToken* TriggerOfRow(const TWYVExprToken* Row) {
  // Two steps lead up from the row variable: first to the clause that lists it, then to that
  // clause's owner. A row with no clause belongs to no trigger.
  if (Row == nullptr || Row->TokenType() != ttROWVARIABLE || Row->UpperToken() == nullptr) return nullptr;
  const TWYVExprToken* trigger = Row->UpperToken()->UpperToken();
  // An owner of another type gives null, and CheckAssignmentTarget then applies no trigger rule to
  // the row.
  return trigger != nullptr && trigger->TokenType() == ttTRIGGER ? trigger : nullptr;
}

// The declared size of an array (the constant of its DECLARE), or -1.
int64_t DeclaredArraySize(const TWYVExprToken* ArrayName) {
  // The path runs from the name to its names clause and from there to the declaration, whose [2]
  // is the size. All names listed in one DECLARE therefore share one size.
  if (ArrayName == nullptr || ArrayName->UpperToken() == nullptr) return -1;
  const TWYVExprToken* declaration = ArrayName->UpperToken()->UpperToken();
  const TWYVExprToken* size = declaration != nullptr ? declaration->OptionalArgument(2) : nullptr;
  // Only a literal constant can be compared at this point; any other size counts as unknown.
  if (size == nullptr || size->TokenType() != ttCONST) return -1;
  int64_t value = 0;
  // A constant text of 10 gives 10. Text that does not parse as an integer gives -1, which callers
  // take as unknown, not as a size.
  return ParseIntegerText(size->TokenConstant(), value) ? value : -1;
}

bool IsArrayReference(const TWYVExprToken* Token) { return Token != nullptr && Token->TokenType() == ttARRAYREF; }

// The names that a DECLARE lists (its [0]).
std::span<TWYVExprToken* const> DeclaredNames(const TWYVExprToken* Declaration) {
  // A missing declaration or names clause gives an empty span, so callers can loop over the result
  // or test empty() without a null check.
  const TWYVExprToken* names = Declaration != nullptr ? Declaration->OptionalArgument(0) : nullptr;
  if (names == nullptr) return {};
  return names->ArgumentTokens();
}

}  // namespace

// ---- Routines and blocks -------------------------------------------------------------------------

TWYVExprToken* TWYVExprValidater::GetRoutineParameter(const TWYVExprToken* Routine, int32_t Index) {
  // A null result means that there is no parameter at Index. ValidateCall relies on this to detect
  // a surplus argument in a recursive call.
  const TWYVExprToken* parameters = Routine != nullptr ? Routine->OptionalArgument(RoutineArgParameters) : nullptr;
  return parameters != nullptr ? parameters->OptionalArgument(Index) : nullptr;
}

// Must run before the body is validated, since references to a parameter and recursive calls are
// checked against the type set here.
void TWYVExprValidater::ValidateParameters(TWYVExprToken* Parameters) {
  if (Parameters == nullptr) return;
  const auto params = Parameters->ArgumentTokens();
  // The names so far: a name given twice is refused at its second place.
  std::unordered_set<std::u16string> names;
  for (size_t i = 0; i < params.size(); ++i) {
    TWYVExprToken* parameter = params[i];
    if (parameter == nullptr) continue;
    // The data type sits at the parameter's [0]. Once validated, it is copied onto the parameter
    // token, which is what CheckCompatible is given later.
    if (TWYVExprToken* type = parameter->OptionalArgument(0)) {
      ValidateDataTypeDeclaration(type);
      parameter->AssignType(*type);
    }
    CountWork(1);
    // insert tests and records in one step: its second member is false when the key was already
    // there. For a, b, a the third insert fails and the error is placed on the third parameter.
    if (!names.insert(CaseInsensitiveNameKey(parameter->Name())).second) {
      RaiseInvalidError(parameter,
                        FormatPlaceholders(u"duplicate variable declaration %s found", {parameter->Name()}));
    }
  }
}

// The order matters: the body refers to the parameters, and its RETURN value can be compared with
// the result only when both have been typed.
void TWYVExprValidater::ValidateRoutine(TWYVExprToken* Routine) {
  ValidateParameters(Routine->OptionalArgument(RoutineArgParameters));
  TWYVExprToken* result = nullptr;
  if (TWYVExprToken* returns = Routine->OptionalArgument(RoutineArgReturns)) {
    result = returns->OptionalArgument(0);
    // A RETURNS clause whose result has no data type is left untyped here, yet result stays set
    // for the comparison below.
    if (result != nullptr && result->OptionalArgument(0) != nullptr) {
      ValidateDataTypeDeclaration(result->Argument(0));
      result->AssignType(*result->Argument(0));
    }
  }
  // The signature of an external routine is typed above, but there is no body to validate.
  // UnlockRoutine makes the same test, so the two passes agree.
  if (Routine->OptionalArgument(RoutineArgExternal) != nullptr) return;
  TWYVExprToken* body = Routine->OptionalArgument(RoutineArgBody);
  if (body == nullptr) return;
  ValidateBlock(body);
  TWYVExprToken* returned = body->OptionalArgument(BlockArgReturn);
  // The RETURN value is fetched only after ValidateBlock has typed it, and is read from its place
  // again because validation may have put another node there.
  if (result != nullptr && returned != nullptr && returned->OptionalArgument(0) != nullptr) {
    CheckCompatible(returned->Argument(0), result);
  }
}

// Declarations come first because the statements refer to the declared names. Nested blocks
// recurse, so each gets its own declaration pass. A null Block is accepted, as callers pass
// optional places straight in.
void TWYVExprValidater::ValidateBlock(TWYVExprToken* Block) {
  if (Block == nullptr) return;
  ValidateDeclarations(Block->OptionalArgument(BlockArgDeclarations));
  ForEachBlockStatement(
      Block, [this](TWYVExprToken* Nested) { ValidateBlock(Nested); },
      [this](TWYVExprToken* Control) { ValidateControl(Control); });
}

// Runs over the list twice. The first pass types variables and arrays and checks their initial
// values; the second looks for duplicates among variables, arrays, cursors and statements, and
// registers the routine's result cursor.
void TWYVExprValidater::ValidateDeclarations(TWYVExprToken* Declarations) {
  if (Declarations == nullptr) return;
  const auto declarations = Declarations->ArgumentTokens();
  // Typing.
  for (TWYVExprToken* declaration : declarations) {
    const auto names = DeclaredNames(declaration);
    // The first name stands for the whole declaration: its token type decides whether this is a
    // variable, an array or something that carries no data type.
    if (names.empty() || names[0] == nullptr) continue;
    const TWYVTokenType kind = names[0]->TokenType();
    if (kind != ttARRAY && kind != ttVARIABLE) continue;
    TWYVExprToken* type = declaration->OptionalArgument(1);
    // Without a type the initial value is not validated either. UnlockBlock tests the same
    // conditions, so a change here needs the same change there.
    if (type == nullptr) continue;
    ValidateDataTypeDeclaration(type);
    // Only arrays have a size at [2]. It has to be a constant that passes the integer check.
    if (kind == ttARRAY) CheckConstant(declaration->OptionalArgument(2), &TWYVExprValidater::CheckIntegerArgument);
    // The initial value is validated once, before the loop, and then compared with each name, as
    // one DECLARE can list several names with one value.
    TWYVExprToken* initial = declaration->OptionalArgument(3);
    if (initial != nullptr) ValidateExpression(initial);
    for (TWYVExprToken* name : names) {
      if (name == nullptr) continue;
      // The type goes on before the comparison, because CheckCompatible is given the name token as
      // the target.
      name->AssignType(*type);
      if (initial != nullptr) CheckCompatible(initial, name);
    }
  }

  // Names declared twice: each entry against the entries before it, kept
  // as the names so far of each kind.
  TWYVExprToken* routine = FindEnclosingRoutine(Declarations);
  // Puts the declared name in place of %s and raises the error at that name's token.
  const auto duplicate = [this](TWYVExprToken* Name, std::u16string_view Template) {
    RaiseInvalidError(Name, FormatPlaceholders(Template, {Name->Name()}));
  };
  // The parameters are gathered for each declaration list, including those of nested blocks, while
  // the other sets start empty. By these checks a nested block may reuse an outer block's variable
  // name but not a parameter's name.
  std::unordered_set<std::u16string> parameterNames;
  if (const TWYVExprToken* parameters = routine != nullptr ? routine->OptionalArgument(RoutineArgParameters) : nullptr)
    for (const TWYVExprToken* parameter : parameters->ArgumentTokens())
      if (parameter != nullptr) parameterNames.insert(CaseInsensitiveNameKey(parameter->Name()));
  // Variables, cursors and statements each have their own set, so a cursor and a variable may
  // share a name.
  std::unordered_set<std::u16string> variableNames;
  std::unordered_set<std::u16string> cursorNames;
  // Statement variables and the statements of cursors.
  std::unordered_set<std::u16string> statementNames;
  // Covers this list only. Result cursors in different blocks of a routine are caught through the
  // routine's RoutineArgResultCursor place.
  bool resultCursor = false;
  // Only tests and does not record, so each caller has to insert the name itself afterwards.
  const auto checkStatement = [&](TWYVExprToken* Statement) {
    if (Statement == nullptr) return;
    if (statementNames.count(CaseInsensitiveNameKey(Statement->Name())) != 0)
      duplicate(Statement, u"duplicate statement declaration %s found");
  };
  for (TWYVExprToken* declaration : declarations) {
    for (TWYVExprToken* name : DeclaredNames(declaration)) {
      if (name == nullptr) continue;
      CountWork(1);
      const std::u16string key = CaseInsensitiveNameKey(name->Name());
      switch (name->TokenType()) {
        case ttVARIABLE:
        case ttARRAY: {
          // Variables and arrays share one set and must also differ from the parameters. The key
          // is inserted only after the test; otherwise every name would clash with itself.
          if (variableNames.count(key) != 0 || parameterNames.count(key) != 0)
            duplicate(name, u"duplicate variable declaration %s found");
          variableNames.insert(key);
          break;
        }
        case ttCURSOR: {
          // A filled [0] on the cursor name marks a result cursor; [1] is the cursor's statement.
          const bool result = name->OptionalArgument(0) != nullptr;
          if (cursorNames.count(key) != 0) duplicate(name, u"duplicate cursor declaration %s found");
          if (result && resultCursor) duplicate(name, u"duplicate result cursor declaration %s found");
          // A cursor introduces the statement name it carries. Cursor C with statement S followed
          // by a statement variable S is refused, and so is the reverse order.
          checkStatement(name->OptionalArgument(1));
          // Only a result cursor that has a statement and lies within a routine is registered with
          // that routine.
          if (result && routine != nullptr && name->OptionalArgument(1) != nullptr) {
            // The place may have been filled from another block's declarations. It also means that
            // this pass cannot run twice over the same routine unless the place is cleared in
            // between.
            if (routine->OptionalArgument(RoutineArgResultCursor) != nullptr)
              duplicate(name, u"duplicate result cursor declaration %s found");
            // The argument list may end before this place: with three arguments the last index is
            // 2, so it grows to four before index 3 is set.
            if (routine->NumArguments() <= RoutineArgResultCursor) routine->SetNumArguments(RoutineArgResultCursor + 1);
            // The owner frees the new node if a step below throws. Only the final release hands
            // the node over to the routine.
            TWYVTokenTreeOwner reference(new TWYVExprToken);
            reference->SetTokenType(ttSTATEMENTREF);
            reference->SetName(name->Argument(1)->Name());
            reference->AssignPos(*name->Argument(1));
            // Links the reference to the cursor's own statement token, so the statement can be
            // reached from the routine without a search by name.
            reference->SetSourceToken(name->Argument(1));
            routine->SetArgument(RoutineArgResultCursor, reference.release());
          }
          cursorNames.insert(key);
          // Stays true once set; a later ordinary cursor in the list must not clear it.
          resultCursor = resultCursor || result;
          if (const TWYVExprToken* statement = name->OptionalArgument(1))
            statementNames.insert(CaseInsensitiveNameKey(statement->Name()));
          break;
        }
        case ttSTATEMENT:
          checkStatement(name);
          statementNames.insert(key);
          break;
        // Other kinds of name pass without a duplicate check.
        default:
          break;
      }
    }
  }
}

// ---- Assignments -------------------------------------------------------------------------------------

void TWYVExprValidater::CheckAssignmentTarget(TWYVExprToken* Target, TWYVExprToken* Source) {
  // Called for SET targets and FETCH targets. It decides whether the target may be written at all
  // and whether arrays match arrays; the general type comparison is left to CheckCompatible in the
  // caller.
  CheckTokenType(Target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (Target->TokenType() == ttPARAMREF) {
    const TWYVExprToken* parameter = Target->SourceToken();
    // Only the directions INPUTOUTPUT and OUTPUT can be written. A parameter with any other
    // operator, or a reference with no source token, is refused.
    if (parameter == nullptr ||
        (parameter->TokenOperator() != toINPUTOUTPUT && parameter->TokenOperator() != toOUTPUT)) {
      RaiseInvalidError(Target, u"a value cannot be assigned to an INPUT parameter");
    }
  }
  if (Target->TokenType() == ttROWCOLUMNREF) {
    const TWYVExprToken* row = Target->SourceToken();
    const TWYVExprToken* trigger = TriggerOfRow(row);
    // Without a trigger, or when the trigger token holds no timing, the rule below does not apply
    // and the column passes this step.
    if (trigger != nullptr && IsTriggerTiming(trigger->TokenOperator())) {
      // ERROR triggers are treated like BEFORE triggers. With AFTER or INSTEADOF this is false, so
      // both outcomes below are false.
      const bool before = trigger->TokenOperator() == toBEFORE || trigger->TokenOperator() == toERROR;
      const int32_t event = trigger->TokenID();
      // TokenID 0 is the old row, any other value the new one. In a BEFORE UPDATE trigger the
      // event is 2, so the new row's column may be assigned and the old row's may not.
      const bool allowed = row->TokenID() == 0 ? before && event == TriggerLoadUpdate
                                               : before && (event == TriggerInsert || event == TriggerUpdate ||
                                                            event == TriggerAll || event == TriggerLoadUpdate);
      if (!allowed) RaiseInvalidError(Target, u"a value cannot be assigned to this column reference");
    }
  }
  // A FETCH pair that names no column has no source, so only the checks on the target apply.
  if (Source == nullptr) return;
  // Only a whole array counts here. An array element reference is a single value and may take a
  // value that is not an array.
  const bool targetArray = IsArrayReference(Target);
  const bool sourceArray = IsArrayReference(Source);
  // Both sides must be arrays or neither; in either mixed case the error is placed on the side
  // that is the array.
  if (targetArray && !sourceArray) RaiseInvalidError(Target, u"invalid array assignment");
  if (!targetArray && sourceArray) RaiseInvalidError(Source, u"invalid array assignment");
  if (targetArray && sourceArray) {
    const int64_t targetSize = DeclaredArraySize(Target->SourceToken());
    const int64_t sourceSize = DeclaredArraySize(Source->SourceToken());
    // The declared sizes are compared, not the number of elements in use. A target of 5 refuses a
    // source of 10, while a target of 10 accepts a source of 5. An unknown size (-1) on either
    // side skips the check.
    if (targetSize >= 0 && sourceSize >= 0 && targetSize < sourceSize)
      RaiseInvalidError(Source, u"maximum array cardinality exceeded");
  }
}

// ---- Procedural statements ------------------------------------------------------------------------------

void TWYVExprValidater::ValidateControl(TWYVExprToken* Control) {
  // Dispatches through the table that InitControlsTable fills. A statement whose operator has no
  // validator is accepted unchecked.
  if (TValidatorMethod validator = ControlValidator(Control->TokenOperator())) (this->*validator)(Control);
}

// A recursive call is checked against the parameters in the tree, any other against the catalog.
// The read begun here stays open after the method returns, until UnlockControl ends it.
void TWYVExprValidater::ValidateCall(TWYVExprToken* Control) {
  TWYVExprToken* procedure = Control->OptionalArgument(0);
  if (procedure == nullptr) return;
  // Only a procedure calls itself by its own name: a CALL in a function or
  // script of that name reaches the stored procedure.
  TWYVExprToken* routine = FindEnclosingRoutine(Control);
  const bool recursive = routine != nullptr && routine->TokenType() == ttPROCEDURE &&
                         SameTextCaseInsensitive(routine->Name(), procedure->Name());
  // The enclosing procedure's parameters are already typed in the tree, so a call to itself needs
  // neither a catalog read nor a binding.
  if (!recursive) {
    FExpr->BeginReadDatabase(procedure);
    BindReference(procedure, ttPROCREF);
  }
  for (TWYVExprToken* argument : procedure->ArgumentTokens()) ValidateExpression(argument);
  // The arguments are fetched again by index after validation, since validation may have replaced
  // them, and the index also selects the matching parameter.
  for (int32_t i = 0; i < procedure->NumArguments(); ++i) {
    TWYVExprToken* argument = procedure->Argument(i);
    if (argument == nullptr) continue;
    if (recursive) {
      TWYVExprToken* parameter = GetRoutineParameter(routine, i);
      // With two parameters and three arguments, index 2 finds no parameter and the error is
      // placed on the third argument.
      if (parameter == nullptr) RaiseInvalidError(argument, SInvalidParameterCount);
      CheckCompatible(argument, parameter);
    } else {
      // The catalog parameter is owned by this iteration and freed at its end, so no pointer to it
      // may be kept.
      const std::unique_ptr<TWYVExprToken> parameter = FExpr->GetProcedureParam(procedure->Name(), i);
      if (parameter == nullptr) RaiseInvalidError(argument, SInvalidParameterCount);
      CheckCompatible(argument, parameter.get());
    }
  }
  // Reached by recursive calls as well, and only after the arguments have passed their checks.
  FExpr->ProcedureReferenced(procedure);
}

// Serves both IF and CASE: [0] lists the conditions and [1] the blocks. The two lists are walked
// separately, so a block without a condition of its own is still validated.
void TWYVExprValidater::ValidateBranches(TWYVExprToken* Control) {
  if (TWYVExprToken* conditions = Control->OptionalArgument(0)) {
    for (TWYVExprToken* condition : conditions->ArgumentTokens()) {
      if (condition == nullptr) continue;
      ValidateExpression(condition);
      CheckConditionArgument(condition);
    }
  }
  if (TWYVExprToken* branches = Control->OptionalArgument(1))
    for (TWYVExprToken* branch : branches->ArgumentTokens()) ValidateBlock(branch);
}

// Shared by the statements whose only expression is at [0]. For RETURN, the comparison with the
// declared result type follows in ValidateRoutine.
void TWYVExprValidater::ValidateFirstArgument(TWYVExprToken* Control) {
  ValidateExpression(Control->OptionalArgument(0));
}

// Shared by EXECUTE and OPEN. The values at [1] are validated as expressions, but their types are
// not compared with anything here.
void TWYVExprValidater::ValidateUsing(TWYVExprToken* Control) {
  ValidateExpression(Control->OptionalArgument(0));
  if (TWYVExprToken* values = Control->OptionalArgument(1))
    for (TWYVExprToken* value : values->ArgumentTokens()) ValidateExpression(value);
}

// The statement text at [0] must be of a character type. Only that expression is checked; the SQL
// it will yield is not examined here.
void TWYVExprValidater::ValidateExecuteImmediate(TWYVExprToken* Control) {
  if (TWYVExprToken* text = Control->OptionalArgument(0)) {
    ValidateExpression(text);
    CheckCharacterArgument(text);
  }
  if (TWYVExprToken* values = Control->OptionalArgument(1))
    for (TWYVExprToken* value : values->ArgumentTokens()) ValidateExpression(value);
}

// The places differ from EXECUTE IMMEDIATE: the statement is at [0] and its text at [1].
void TWYVExprValidater::ValidatePrepare(TWYVExprToken* Control) {
  ValidateExpression(Control->OptionalArgument(0));
  if (TWYVExprToken* text = Control->OptionalArgument(1)) {
    ValidateExpression(text);
    CheckCharacterArgument(text);
  }
}

void TWYVExprValidater::ValidateFetch(TWYVExprToken* Control) {
  TWYVExprToken* orientation = Control->OptionalArgument(0);
  // Only these two orientations carry a position; for any other, the orientation clause's
  // arguments are left alone.
  if (orientation != nullptr && (orientation->TokenID() == FetchAbsolute || orientation->TokenID() == FetchRelative)) {
    if (TWYVExprToken* position = orientation->OptionalArgument(0)) {
      ValidateExpression(position);
      CheckIntegerArgument(position);
    }
  }
  ValidateExpression(Control->OptionalArgument(1));
  TWYVExprToken* pairs = Control->OptionalArgument(2);
  if (pairs == nullptr) return;
  for (TWYVExprToken* pair : pairs->ArgumentTokens()) {
    if (pair == nullptr) continue;
    TWYVExprToken* column = pair->LeftToken();
    // The left token is text that names a column and the right one is the variable that receives
    // it. A pair with only a right token is allowed; a named column without a target is not.
    if (column != nullptr) {
      ValidateExpression(column);
      CheckCharacterArgument(column);
      if (pair->RightToken() == nullptr)
        RaiseInvalidError(column, u"the number of FETCH target variables does not match the number of columns");
    }
    TWYVExprToken* target = pair->RightToken();
    if (target == nullptr) continue;
    ValidateExpression(target);
    // No CheckCompatible here: the left token gives the column's name, not its value, so only the
    // right to assign is tested.
    CheckAssignmentTarget(target, column);
  }
}

void TWYVExprValidater::ValidateInsertCursor(TWYVExprToken* Control) {
  ValidateCursorPairs(*this, Control, true);
}

// Unlike INSERT, a named column without a value is not refused.
void TWYVExprValidater::ValidateUpdateCursor(TWYVExprToken* Control) {
  ValidateCursorPairs(*this, Control, false);
}

void TWYVExprValidater::ValidateLabelReference(TWYVExprToken* Control) { FindLabel(Control); }

void TWYVExprValidater::ValidateLoop(TWYVExprToken* Control) { ValidateBlock(Control->OptionalArgument(0)); }

// The condition follows the body, at [1]; in WHILE it is at [0] and the body at [1]. UnlockControl
// depends on the same places.
void TWYVExprValidater::ValidateRepeat(TWYVExprToken* Control) {
  ValidateBlock(Control->OptionalArgument(0));
  if (TWYVExprToken* condition = Control->OptionalArgument(1)) {
    ValidateExpression(condition);
    CheckConditionArgument(condition);
  }
}

void TWYVExprValidater::ValidateWhile(TWYVExprToken* Control) {
  if (TWYVExprToken* condition = Control->OptionalArgument(0)) {
    ValidateExpression(condition);
    CheckConditionArgument(condition);
  }
  ValidateBlock(Control->OptionalArgument(1));
}

void TWYVExprValidater::ValidateRaise(TWYVExprToken* Control) {
  TWYVExprToken* code = Control->OptionalArgument(0);
  // A RAISE without a code has nothing to check, and its message is then not looked at.
  if (code == nullptr) return;
  TWYVExprToken* message = Control->OptionalArgument(1);
  ValidateExpression(code);
  ValidateExpression(message);
  CheckIntegerArgument(code);
  if (message != nullptr) CheckCharacterArgument(message);
}

void TWYVExprValidater::ValidateSet(TWYVExprToken* Control) {
  for (TWYVExprToken* assignment : Control->ArgumentTokens()) {
    // An assignment that lacks either side is passed over, since both checks below need the two
    // operands.
    if (assignment == nullptr || assignment->LeftToken() == nullptr || assignment->RightToken() == nullptr) continue;
    ValidateExpression(assignment->LeftToken());
    ValidateExpression(assignment->RightToken());
    // Validation may have put new nodes in the operands' places.
    TWYVExprToken* target = assignment->LeftToken();
    TWYVExprToken* value = assignment->RightToken();
    // The value goes first and the target second, as in the other calls of CheckCompatible.
    CheckCompatible(value, target);
    CheckAssignmentTarget(target, value);
  }
}

void TWYVExprValidater::ValidateMessage(TWYVExprToken* Control) {
  if (TWYVExprToken* value = Control->OptionalArgument(0)) {
    ValidateExpression(value);
    CheckLengthArgument(value);
  }
}

// A numeric value is enough; it need not be an integer, and no range is checked here.
void TWYVExprValidater::ValidateProgress(TWYVExprToken* Control) {
  if (TWYVExprToken* value = Control->OptionalArgument(0)) {
    ValidateExpression(value);
    CheckNumericArgument(value);
  }
}

void TWYVExprValidater::ValidateStartTransaction(TWYVExprToken* Control) {
  // The tables are given as character expressions, not as table references, so nothing is bound
  // and no catalog read begins.
  if (TWYVExprToken* tables = Control->OptionalArgument(0)) {
    for (TWYVExprToken* table : tables->ArgumentTokens()) {
      if (table == nullptr) continue;
      ValidateExpression(table);
      CheckCharacterArgument(table);
    }
  }
  // The time-out is an expression like any other (a variable, say).
  if (TWYVExprToken* timeout = Control->OptionalArgument(1)) {
    ValidateExpression(timeout);
    CheckIntegerArgument(timeout);
  }
}

// The database is entered when the walk reaches this statement, so its position among the others
// matters. UnlockControl leaves it again with the same token.
void TWYVExprValidater::ValidateUse(TWYVExprToken* Control) { FExpr->EnterDatabase(Control->OptionalArgument(0)); }

void TWYVExprValidater::InitControlsTable() {
  const auto set = [this](TWYVTokenOperator Operator, TValidatorMethod Method) {
    // The index is the operator's distance from ControlsTableFirst. An operator below that value
    // would turn into a huge index through the unsigned cast, so each operator set here must lie
    // within the table's range.
    FControlsTable[size_t(Operator - ControlsTableFirst)] = Method;
  };
  set(toCALL, &TWYVExprValidater::ValidateCall);
  set(toCASE, &TWYVExprValidater::ValidateBranches);
  set(toIF, &TWYVExprValidater::ValidateBranches);
  for (TWYVTokenOperator op : {toCLOSE, toDELETECURSOR, toREFRESH, toUNPREPARE, toRETURN})
    set(op, &TWYVExprValidater::ValidateFirstArgument);
  set(toEXECUTE, &TWYVExprValidater::ValidateUsing);
  set(toOPEN, &TWYVExprValidater::ValidateUsing);
  set(toEXECUTEIMMEDIATE, &TWYVExprValidater::ValidateExecuteImmediate);
  set(toPREPARE, &TWYVExprValidater::ValidatePrepare);
  set(toFETCH, &TWYVExprValidater::ValidateFetch);
  set(toINSERTCURSOR, &TWYVExprValidater::ValidateInsertCursor);
  set(toUPDATECURSOR, &TWYVExprValidater::ValidateUpdateCursor);
  for (TWYVTokenOperator op : {toITERATE, toLEAVE, toRETRY}) set(op, &TWYVExprValidater::ValidateLabelReference);
  set(toLOOP, &TWYVExprValidater::ValidateLoop);
  set(toREPEAT, &TWYVExprValidater::ValidateRepeat);
  set(toWHILE, &TWYVExprValidater::ValidateWhile);
  set(toRAISE, &TWYVExprValidater::ValidateRaise);
  set(toSET, &TWYVExprValidater::ValidateSet);
  set(toSETLOGMSG, &TWYVExprValidater::ValidateMessage);
  set(toSETSTATUSMSG, &TWYVExprValidater::ValidateMessage);
  set(toSETPROGRESS, &TWYVExprValidater::ValidateProgress);
  set(toSTARTTRANS, &TWYVExprValidater::ValidateStartTransaction);
  set(toUSEDB, &TWYVExprValidater::ValidateUse);
}

// ---- INSERT, UPDATE and DELETE ----------------------------------------------------------------------------

void TWYVExprValidater::ValidateChangeTarget(TWYVExprToken* Query) {
  TWYVExprToken* parameters = Query->OptionalArgument(QueryArgLater);
  if (parameters != nullptr && parameters->Position() == -1) parameters->SetPosition(0);
  TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  // The changed table is the first entry of the FROM clause. If it is missing, no read begins and
  // nothing is bound.
  TWYVExprToken* table = from != nullptr ? from->OptionalArgument(0) : nullptr;
  if (table == nullptr) return;
  // The read begins before the binding, which looks the table up, and is tied to this token;
  // UnlockStatement ends it through the same token.
  FExpr->BeginReadDatabase(table);
  BindReference(table, ttTABLEREF);
  FExpr->TableReferenced(table);
}

// Shared by UPDATE and DELETE. Each condition is validated, required to be Boolean, rewritten by
// PushDownNot and put back; only then are the conditions distributed.
void TWYVExprValidater::ValidateChangeWhere(TWYVExprToken* Query) {
  TWYVExprToken* where = Query->OptionalArgument(QueryArgWhere);
  if (where == nullptr) return;
  // In force until the method returns, so it covers DistributeWhereConditions as well as the loop.
  const TTransformBooleansScope transform(*this, true);
  for (int32_t i = 0; i < where->NumArguments(); ++i) {
    TWYVExprToken* condition = where->Argument(i);
    if (condition == nullptr) continue;
    ValidateExpression(condition);
    // Read again because validation may have put a new node in this place; the old pointer could
    // be stale.
    condition = where->Argument(i);
    CheckTypeSet(condition, typesets::Boolean, typesets::SubNone);
    where->SetArgument(i, nullptr);
    // The condition was taken out of its place first, so the clause does not hold the node while
    // it is rewritten. The result may have a different root, which is why it is stored back.
    TWYVExprToken* pushed = TWYVExprToken::PushDownNot(condition, false);
    where->SetArgument(i, pushed);
  }
  // Must follow the loop, so that it works on conditions already validated and rewritten. With no
  // WHERE clause it is not reached.
  DistributeWhereConditions(Query);
}

// The table is bound first, as the columns are resolved against it. The column list then fixes the
// count and the types that the query or each VALUES row has to match.
void TWYVExprValidater::ValidateInsert(TWYVExprToken* Statement) {
  TWYVExprToken* query = Statement->OptionalArgument(0);
  if (query == nullptr) return;
  ValidateChangeTarget(query);
  TWYVExprToken* from = query->OptionalArgument(QueryArgFrom);
  TWYVExprToken* table = from != nullptr ? from->OptionalArgument(0) : nullptr;
  if (table == nullptr) return;
  TWYVExprToken* columns = query->OptionalArgument(DataArgColumns);
  if (columns != nullptr) {
    for (TWYVExprToken* column : columns->ArgumentTokens()) ValidateExpression(column);
  } else {
    // Without a column list the table's own columns are used. They are stored in the query, so the
    // code below needs no second case.
    TWYVTokenTreeOwner list(new TWYVExprToken);
    list->SetTokenType(ttCLAUSE);
    list->AssignPos(*table);
    // The plain pointer is taken before release empties the owner. The list joins the tree before
    // it is filled, so it is not leaked if the expansion throws.
    columns = list.get();
    query->SetArgument(DataArgColumns, list.release());
    FExpr->ExpandTableColumns(table, columns);
  }
  // Read only after the expansion: for a three-column table with no column list, this is 3 rather
  // than 0.
  const int32_t count = columns->NumArguments();
  if (TWYVExprToken* inserted = query->OptionalArgument(DataArgQuery)) {
    ValidateQuery(inserted);
    // The error is placed as precisely as possible: on the first selected column's expression,
    // else on that column, else on the whole query.
    if (GetRowValueCount(inserted) != count) {
      TWYVExprToken* select = inserted->OptionalArgument(QueryArgSelectList);
      TWYVExprToken* first = select != nullptr ? select->OptionalArgument(0) : nullptr;
      if (first != nullptr && first->OptionalArgument(SelectColumnArgExpr) != nullptr)
        first = first->Argument(SelectColumnArgExpr);
      RaiseInvalidError(first != nullptr ? first : inserted, SInsertCountMismatch);
    }
    for (int32_t i = 0; i < count; ++i) CheckCompatible(GetRowValueMember(inserted, i), columns->Argument(i));
    // A query source excludes VALUES, so the rows are not looked at.
    return;
  }
  TWYVExprToken* rows = query->OptionalArgument(DataArgValues);
  if (rows == nullptr) return;
  // Applies only while the VALUES rows are validated; a query source was handled above under the
  // former setting.
  const TParamOperatorScope direction(*this, toINPUTOUTPUT);
  for (TWYVExprToken* row : rows->ArgumentTokens()) {
    if (row == nullptr) continue;
    CheckTokenType(row, {ttROWVALUE});
    ValidateExpression(row);
    // Tested before the loop below, which indexes the row and the columns with the same j. With
    // three columns, the row (1, 2) is refused at that row.
    if (row->NumArguments() != count) RaiseInvalidError(row, SInsertCountMismatch);
    for (int32_t j = 0; j < count; ++j) CheckCompatible(row->Argument(j), columns->Argument(j));
  }
}

// Targets and values are parallel lists: value i belongs to target i. All targets are validated
// first, so each has its type when its value is compared.
void TWYVExprValidater::ValidateUpdate(TWYVExprToken* Statement) {
  TWYVExprToken* query = Statement->OptionalArgument(0);
  if (query == nullptr) return;
  ValidateChangeTarget(query);
  TWYVExprToken* targets = query->OptionalArgument(DataArgColumns);
  TWYVExprToken* values = query->OptionalArgument(DataArgValues);
  if (targets != nullptr) {
    for (TWYVExprToken* target : targets->ArgumentTokens()) {
      if (target == nullptr) continue;
      ValidateExpression(target);
      // A target is either one column or a row of columns, as in SET (a, b) = ...; in a row, each
      // member has to be a column.
      if (target->TokenType() == ttROWVALUE) {
        CheckArgumentTokenTypes(target, {ttCOLUMNREF});
      } else {
        CheckTokenType(target, {ttCOLUMNREF});
      }
    }
  }
  if (values != nullptr) {
    for (int32_t i = 0; i < values->NumArguments(); ++i) {
      TWYVExprToken* value = values->Argument(i);
      if (value == nullptr) continue;
      ValidateExpression(value);
      TWYVExprToken* target = targets != nullptr ? targets->OptionalArgument(i) : nullptr;
      // The value is read from the list again, because validation may have replaced the node that
      // the local pointer names.
      if (target != nullptr) CheckCompatible(values->Argument(i), target);
    }
  }
  ValidateChangeWhere(query);
  // Runs after the WHERE conditions have been distributed, and also when the statement has no
  // WHERE clause.
  CombineTableConditions(query);
}

// Follows the same order as UPDATE without the assignments: bind the table, handle the conditions,
// then combine them.
void TWYVExprValidater::ValidateDelete(TWYVExprToken* Statement) {
  TWYVExprToken* query = Statement->OptionalArgument(0);
  if (query == nullptr) return;
  ValidateChangeTarget(query);
  ValidateChangeWhere(query);
  CombineTableConditions(query);
}

// ---- Release passes ---------------------------------------------------------------------------------------

void TWYVExprValidater::UnlockRoutine(TWYVExprToken* Routine) {
  // Validation skipped the body of an external routine, so there is nothing to release in it.
  if (Routine->OptionalArgument(RoutineArgExternal) != nullptr) return;
  UnlockBlock(Routine->OptionalArgument(RoutineArgBody));
}

void TWYVExprValidater::UnlockBlock(TWYVExprToken* Block) {
  if (Block == nullptr) return;
  // A declared variable's initial value may call a user-defined function.
  if (TWYVExprToken* declarations = Block->OptionalArgument(BlockArgDeclarations))
    for (TWYVExprToken* declaration : declarations->ArgumentTokens()) {
      const auto names = DeclaredNames(declaration);
      // The same conditions as in ValidateDeclarations: an initial value is released only where
      // the declaration was one whose value would have been validated.
      if (names.empty() || names[0] == nullptr || declaration->OptionalArgument(1) == nullptr) continue;
      const TWYVTokenType kind = names[0]->TokenType();
      if (kind == ttARRAY || kind == ttVARIABLE) UnlockExpression(declaration->OptionalArgument(3));
    }
  ForEachBlockStatement(
      Block, [this](TWYVExprToken* Nested) { UnlockBlock(Nested); },
      [this](TWYVExprToken* Control) { UnlockControl(Control); });
}

// Reads the same argument places as the validators of these statements, so moving an argument
// there means moving it here too.
void TWYVExprValidater::UnlockControl(TWYVExprToken* Control) {
  switch (Control->TokenOperator()) {
    case toCALL:
      if (TWYVExprToken* procedure = Control->OptionalArgument(0)) {
        // The arguments may hold reads of their own; these are released before the procedure's.
        for (TWYVExprToken* argument : procedure->ArgumentTokens()) UnlockExpression(argument);
        // Also called for a recursive CALL, where ValidateCall began no read; the compiled
        // expression ignores it then.
        FExpr->EndReadDatabase(procedure);
      }
      break;
    case toIF:
    case toCASE:
      if (TWYVExprToken* conditions = Control->OptionalArgument(0))
        for (TWYVExprToken* condition : conditions->ArgumentTokens()) UnlockExpression(condition);
      if (TWYVExprToken* branches = Control->OptionalArgument(1))
        for (TWYVExprToken* branch : branches->ArgumentTokens()) UnlockBlock(branch);
      break;
    case toLOOP:
      UnlockBlock(Control->OptionalArgument(0));
      break;
    case toREPEAT:
      UnlockBlock(Control->OptionalArgument(0));
      UnlockExpression(Control->OptionalArgument(1));
      break;
    case toWHILE:
      UnlockExpression(Control->OptionalArgument(0));
      UnlockBlock(Control->OptionalArgument(1));
      break;
    case toSET:
      // An assigned value may call a user-defined function (a catalog read).
      for (TWYVExprToken* assignment : Control->ArgumentTokens()) {
        if (assignment == nullptr) continue;
        UnlockExpression(assignment->LeftToken());
        UnlockExpression(assignment->RightToken());
      }
      break;
    case toRAISE:
      // Both places are released without first testing for a code, unlike in ValidateRaise.
      UnlockExpression(Control->OptionalArgument(0));
      UnlockExpression(Control->OptionalArgument(1));
      break;
    case toRETURN:
    case toSETLOGMSG:
    case toSETSTATUSMSG:
    case toSETPROGRESS:
      UnlockExpression(Control->OptionalArgument(0));
      break;
    case toUSEDB:
      FExpr->LeaveDatabase(Control->OptionalArgument(0));
      break;
    default:
      break;
  }
}

// CREATE and ALTER are released according to the kind of object, the data statements according to
// their clauses. Other operators leave without releasing anything.
void TWYVExprValidater::UnlockStatement(TWYVExprToken* Statement) {
  const TWYVTokenOperator op = Statement->TokenOperator();
  if (op == toCREATE || op == toALTER) {
    const int32_t kind = Statement->TokenID();
    TWYVExprToken* object = Statement->OptionalArgument(0);
    // These four kinds hold a routine at [0], whose body may have begun reads of its own.
    if ((kind == kindFunction || kind == kindJob || kind == kindProcedure || kind == kindTrigger) && object != nullptr) {
      UnlockRoutine(object);
    } else if (kind == kindTable) {
      // A table keeps its query one level deeper than a view does: in the clause at [1], at that
      // clause's [0], while a view has it directly at [1].
      TWYVExprToken* as = Statement->OptionalArgument(1);
      TWYVExprToken* query = as != nullptr ? as->OptionalArgument(0) : nullptr;
      if (query != nullptr && query->TokenType() == ttQUERY) UnlockQuery(query);
    } else if (kind == kindView) {
      TWYVExprToken* query = Statement->OptionalArgument(1);
      if (query != nullptr && query->TokenType() == ttQUERY) UnlockQuery(query);
    }
    return;
  }
  if (op != toINSERT && op != toUPDATE && op != toDELETE) return;
  TWYVExprToken* query = Statement->OptionalArgument(0);
  if (query == nullptr) return;
  const auto each = [this](TWYVExprToken* Clause) {
    if (Clause != nullptr)
      for (TWYVExprToken* item : Clause->ArgumentTokens()) UnlockExpression(item);
  };
  TWYVExprToken* from = query->OptionalArgument(QueryArgFrom);
  if (TWYVExprToken* table = from != nullptr ? from->OptionalArgument(0) : nullptr) {
    // Conditions and joins attached to the table reference are released before the table's own
    // read ends.
    each(table->OptionalArgument(TableRefArgConditions));
    each(table->OptionalArgument(TableRefArgJoins));
    FExpr->EndReadDatabase(table);
  }
  // A target that failed to be a column may have bound a user-defined function.
  each(query->OptionalArgument(DataArgColumns));
  // The same choice as in ValidateInsert: a source query is released as a whole, otherwise the
  // VALUES rows one by one. INSERT handles no WHERE, so it ends here.
  if (op == toINSERT) {
    if (TWYVExprToken* inserted = query->OptionalArgument(DataArgQuery)) {
      UnlockQuery(inserted);
    } else {
      each(query->OptionalArgument(DataArgValues));
    }
    return;
  }
  // Only UPDATE has values to release here; the WHERE conditions that follow are common to UPDATE
  // and DELETE.
  if (op == toUPDATE) each(query->OptionalArgument(DataArgValues));
  each(query->OptionalArgument(QueryArgWhere));
}

}  // namespace wyv
