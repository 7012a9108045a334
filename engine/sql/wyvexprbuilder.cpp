// TWYVExprBuilder: settings, names, literals and expressions. Queries, data
// statements and plan annotations are in wyvquerybuilder.cpp.
//
// Grammar levels, loosest first, as the parser reads them: 1 OR, 2 AND,
// 3 NOT, 4 one comparison or predicate, 5 + and -, 6 * / MOD, 7 a sign,
// 8 a primary. A token written where the grammar reads a tighter level is
// put in parentheses; so is a token whose Parentheses flag is set.
#include "engine/sql/wyvexprbuilder.h"

#include <array>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/sql/wyvqueryplaces.h"

namespace wyv {

namespace {

// The level at which the text of Token is read back.
int32_t LevelOf(const TWYVExprToken* Token) {
  // WriteOperand compares this level with the one its caller demands and adds parentheses when it
  // is lower. Under a multiplication, for instance, an addition has LevelAdditive, which is below
  // LevelMultiplicative, so a + b comes out as (a + b). A wrong level here silently changes how
  // the text is read back.
  switch (Token->TokenType()) {
    case ttBINARY:
      switch (Token->TokenOperator()) {
        case toOR: return LevelOr;
        case toAND: return LevelAnd;
        case toADD: case toSUB: return LevelAdditive;
        case toMUL: case toDIV: case toMOD: return LevelMultiplicative;
        // WriteBinary writes this form with its own parentheses and a qualifier after them, so to
        // its surroundings it is already a primary.
        case toSUBINTERVAL: return LevelPrimary;
        default: return LevelPredicate;
      }
    case ttUNARY:
      return Token->TokenOperator() == toNOT ? LevelNot : LevelUnary;
    case ttEXTBINARY:
      return LevelPredicate;
    case ttCONST: {
      // A number written with its sign is what a sign before a primary gives.
      const std::u16string& text = Token->TokenConstant();
      // The types excluded here are written in quotes, where a leading minus is part of the text.
      // The character value -5 thus remains a primary, while the number -5 counts as a signed
      // operand and becomes (-5) where a primary is required.
      const bool prefixed = Token->DataType() != tcCharacter && Token->DataType() != tcBytes &&
                            Token->DataType() != tcLob && Token->DataType() != tcDate &&
                            Token->DataType() != tcTime && Token->DataType() != tcTimestamp &&
                            Token->DataType() != tcYearMonthInterval && Token->DataType() != tcDayTimeInterval;
      return prefixed && !text.empty() && text[0] == u'-' ? LevelUnary : LevelPrimary;
    }
    default:
      return LevelPrimary;
  }
}

// Depends on the EXTRACT operators lying next to each other in the enumeration, from toEXTRACTDAY
// to toEXTRACTYEAR.
bool IsExtract(TWYVTokenOperator Operator) { return Operator >= toEXTRACTDAY && Operator <= toEXTRACTYEAR; }

bool IsTrim(TWYVTokenOperator Operator) {
  return Operator == toTRIMBOTH || Operator == toTRIMLEADING || Operator == toTRIMTRAILING;
}

// The part word of an EXTRACT form.
std::u16string_view ExtractPart(TWYVTokenOperator Operator) {
  switch (Operator) {
    case toEXTRACTDAY: return u"DAY";
    case toEXTRACTDAYOFWEEK: return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR: return u"DAYOFYEAR";
    case toEXTRACTHOUR: return u"HOUR";
    case toEXTRACTMINUTE: return u"MINUTE";
    case toEXTRACTMONTH: return u"MONTH";
    case toEXTRACTMSECOND: return u"MSECOND";
    case toEXTRACTSECOND: return u"SECOND";
    case toEXTRACTWEEK: return u"WEEK";
    // Stands for toEXTRACTYEAR. WriteFunction asks IsExtract first, so other operators do not get
    // here from there.
    default: return u"YEAR";
  }
}

// Declared ahead because it and HoldsInheritedRowValue call each other: a token may contain a
// query, and a query's parts are again tokens.
bool ReadsOnlyBare(const TWYVExprToken* Query);

// Whether Token holds a row value that it reads under the options of its
// enclosing expression: one of its own, or one of a subquery within that
// must stay bare.
bool HoldsInheritedRowValue(const TWYVExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType() == ttROWVALUE) return true;
  // The descent ends at a subquery, as row values in its WHERE, for example, do not depend on the
  // enclosing expression. ReadsOnlyBare looks just at the clauses that do.
  if (Token->TokenType() == ttQUERY) return ReadsOnlyBare(Token);
  if (HoldsInheritedRowValue(Token->LeftToken()) || HoldsInheritedRowValue(Token->RightToken())) return true;
  for (const TWYVExprToken* argument : Token->ArgumentTokens()) {
    if (HoldsInheritedRowValue(argument)) return true;
  }
  return false;
}

// Whether Query, a subquery inside an expression, reads back only without
// parentheses of its own. Its select items, RANGE and JOININDEXTHRESHHOLD
// values, derived tables and set operands take row values only where the
// enclosing expression allows them, and a "(" before SELECT does not; WHERE,
// HAVING and ON allow them anyway, and GROUP BY, ORDER BY and INTO never.
// Such a query was read bare, so its own last clause ends it.
bool ReadsOnlyBare(const TWYVExprToken* Query) {
  if (Query == nullptr) return false;
  if (const TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList)) {
    for (const TWYVExprToken* column : list->ArgumentTokens()) {
      // Hidden columns are passed over, so a row value in one of them does not force the query to
      // stay bare.
      if (column != nullptr && !column->Hidden() &&
          HoldsInheritedRowValue(column->OptionalArgument(SelectColumnArgExpr)))
        return true;
    }
  }
  if (const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom)) {
    for (const TWYVExprToken* table : from->ArgumentTokens()) {
      // A table that is not derived has no query in this place. The nil then gives false at the
      // top of the function, as it does for a missing next query below.
      if (table != nullptr && ReadsOnlyBare(table->OptionalArgument(TableRefArgQuery))) return true;
    }
  }
  if (ReadsOnlyBare(Query->OptionalArgument(QueryArgNextQuery))) return true;
  // The options follow the fixed places of the query and may be nil. They are recognised by their
  // operator, not by their position.
  for (int32_t i = QueryArgFirstOption; i < Query->NumArguments(); ++i) {
    const TWYVExprToken* option = Query->Argument(i);
    if (option != nullptr && (option->TokenOperator() == toRANGE || option->TokenOperator() == toJOININDEXTHRESHHOLD) &&
        HoldsInheritedRowValue(option))
      return true;
  }
  return false;
}

// The function names by operator - toFunctionsFirst.
constexpr std::array<std::u16string_view, toFunctionsLast - toFunctionsFirst + 1> FunctionNames = {
    u"ABORTED", u"ABS", u"ACOS", u"ASIN", u"ATAN", u"ATAN2", u"AVG", u"BOF", u"CARDINALITY",
    u"" /* CASEOPTION */, u"" /* CASERESULT */, u"CAST", u"CEILING", u"COALESCE", u"COLUMNCOUNT",
    u"COLUMNNAME", u"CONCAT", u"COS", u"COT", u"COUNT", u"CURRENT_COMPUTER", u"CURRENT_DATABASE",
    u"CURRENT_DATE", u"CURRENT_GUID", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER",
    u"CURRENT_VERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG", u"EXISTS", u"EXP", u"" /* EXTRACT */,
    u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT",
    u"EXTRACT", u"FLOOR", u"CASE", u"IFNULL", u"IF", u"INTRANSACTION", u"LASTIDENTITY", u"LEFT", u"LENGTH",
    u"LIST", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER", u"MAX", u"MIN", u"NULLIF", u"OCCURS", u"OPERATION",
    u"PI", u"POS", u"POWER", u"QUOTEDSTR", u"RADIANS", u"RAND", u"REPEAT", u"REPLACE", u"RIGHT", u"ROUND",
    u"ROWCOUNT", u"ROWSAFFECTED", u"RUNSUM", u"SENSITIVE", u"SIGN", u"SIN", u"SQRT", u"STDDEV", u"STMTRESULT",
    u"SUBSTRING", u"SUM", u"SUMSQUARE", u"TAN", u"" /* TRIM */, u"TRIM", u"TRIM", u"TRIM", u"TRUNCATE",
    u"" /* UDF */, u"UPPER"};

}  // namespace

// ---- Shared text forms ------------------------------------------------------------------------

std::u16string TWYVExprBuilder::QuoteIdentifier(std::u16string_view Name) {
  // Apostrophes and double quotes are treated differently. Each double quote is doubled, but a run
  // of n apostrophes becomes 2n - 1 of them: one stays one, two become three, three become five.
  // Halving such a run and rounding up gives n again.
  std::u16string text(1, u'"');
  text.reserve(Name.size() + 2);
  for (size_t i = 0; i < Name.size();) {
    if (Name[i] == u'\'') {
      size_t run = 0;
      while (i < Name.size() && Name[i] == u'\'') ++run, ++i;
      text.append(2 * run - 1, u'\'');
      // The index already stands behind the whole run, so the copying below must be skipped.
      continue;
    }
    if (Name[i] == u'"') text += u'"';
    text += Name[i++];
  }
  text += u'"';
  return text;
}

std::u16string TWYVExprBuilder::LiteralText(std::u16string_view Text, int32_t DataType, int32_t SubType) {
  // Doubles each apostrophe inside the text, so it's is written as 'it''s'. The date, time and
  // interval forms put their keyword in front of the same quoting.
  const auto quoted = [&] { return u"'" + DoubleChar(u'\'', Text) + u"'"; };
  switch (DataType) {
    case tcCharacter:
      return quoted();
    case tcLob:
      // A CLOB holds characters and is quoted like them; any other LOB goes on to the X'..' form
      // below.
      if (SubType == subClob) return quoted();
      [[fallthrough]];
    case tcBytes: {
      // Inside X'..' the lexer halves runs of double quotes, rounding up.
      std::u16string text = u"X'";
      for (size_t i = 0; i < Text.size();) {
        if (Text[i] == u'"') {
          size_t run = 0;
          while (i < Text.size() && Text[i] == u'"') ++run, ++i;
          // For example, a run of two double quotes is written as three, and half of three rounded
          // up is two again.
          text.append(2 * run - 1, u'"');
          continue;
        }
        text += Text[i++];
      }
      return text + u"'";
    }
    case tcDate:
      return u"DATE " + quoted();
    case tcTime:
      return u"TIME " + quoted();
    case tcTimestamp:
      return u"TIMESTAMP " + quoted();
    case tcYearMonthInterval:
    case tcDayTimeInterval: {
      std::u16string text = u"INTERVAL " + quoted();
      // The subtype determines the qualifier, such as a word after the closing quote. When there
      // is none the literal ends at the quote, without a trailing space.
      const std::u16string qualifier = GetIntervalQualifierSQL(DataType, SubType);
      if (!qualifier.empty()) text += u" " + qualifier;
      return text;
    }
    default:
      // Remaining types, numbers among them, are kept as the text that spells them, so the
      // constant is written unchanged.
      return std::u16string(Text);
  }
}

std::u16string_view TWYVExprBuilder::FunctionName(TWYVTokenOperator Operator) {
  // The range check protects the table access below, which has no check of its own. The table must
  // follow the order of the operator enumeration entry by entry; operators that have no written
  // name hold an empty string there.
  if (Operator < toFunctionsFirst || Operator > toFunctionsLast) return {};
  return FunctionNames[Operator - toFunctionsFirst];
}

// ---- Writers ------------------------------------------------------------------------------------

void TWYVExprBuilder::WriteLineBreak() {
  // Without line breaks a call still separates what surrounds it, by one space. Callers make two
  // calls in a row to get an empty line.
  if (!FIncludeLineBreaks) {
    Write(u" ");
    return;
  }
  Write(u"\r\n");
  WriteIndentation();
}

void TWYVExprBuilder::WriteIndentation() {
  // The loop includes the level itself, so level 0 gives one unit of three spaces and level 2
  // gives three units. Level -1 gives none, which the single-line forms of subqueries and derived
  // tables rely on.
  for (int32_t i = 0; i <= FIndentationLevel; ++i) Write(u"   ");
}

void TWYVExprBuilder::WriteLiteral(std::u16string_view Text, int32_t DataType, int32_t SubType) {
  Write(LiteralText(Text, DataType, SubType));
}

void TWYVExprBuilder::WriteIntervalQualifier(int32_t DataType, int32_t SubType) {
  Write(GetIntervalQualifierSQL(DataType, SubType));
}

void TWYVExprBuilder::WriteDataType(const TWYVExprToken* Token) {
  const int32_t count = Token->NumArguments();
  const auto argument = [&](int32_t Index) { return Token->OptionalArgument(Index); };
  // "(" and the present arguments among the first Count, or nothing.
  const auto sizes = [&](int32_t Count) {
    // Without a first argument there are no parentheses at all, as in a plain DECIMAL. With 10 and
    // 2 the result is (10, 2), and with 10 alone it is (10).
    if (argument(0) == nullptr) return;
    Write(u"(");
    WriteOperand(argument(0), LevelPrimary);
    if (Count > 1 && argument(1) != nullptr) {
      Write(u", ");
      WriteOperand(argument(1), LevelPrimary);
    }
    Write(u")");
  };
  const auto collation = [&] {
    // For character and CLOB types place [1] is the collation, whereas for DECIMAL and FLOAT it is
    // the second number. That is why the character case asks sizes for one argument only.
    const TWYVExprToken* name = argument(1);
    if (name == nullptr) return;
    Write(u" COLLATE ");
    Write(QuoteIdentifier(name->Name()));
  };
  if (count == 0) {
    // A type without written parts (or one the validater made): its SQL.
    std::u16string text = GetDataTypeSQL(Token->DataType(), Token->SubType(), Token->Length(), Token->Scale());
    // A type that GetDataTypeSQL has no text for falls back on the words kept in the token.
    if (text.empty()) text = Token->TokenConstant();
    Write(text);
    return;
  }
  switch (Token->DataType()) {
    case tcDecimal:
      Write(u"DECIMAL");
      sizes(2);
      break;
    case tcFloat:
      Write(u"FLOAT");
      sizes(2);
      break;
    case tcCharacter:
      // Fixed and GUID subtypes have names of their own and the remaining ones are written as
      // VARCHAR. A GUID gets no size, but may still have a collation.
      Write(Token->SubType() == subFixed ? u"CHAR" : Token->SubType() == subGuid ? u"GUID" : u"VARCHAR");
      if (Token->SubType() != subGuid) sizes(1);
      collation();
      break;
    case tcBytes:
      Write(Token->SubType() == subFixed ? u"BYTE" : u"VARBYTE");
      sizes(1);
      break;
    case tcLob:
      Write(Token->SubType() == subClob ? u"CLOB" : u"BLOB");
      if (Token->SubType() == subClob) collation();
      break;
    default:
      // The length and scale are passed as zero because the token's own are not to be taken from
      // here when it has written parts.
      Write(GetDataTypeSQL(Token->DataType(), Token->SubType(), 0, 0));
      break;
  }
}

void TWYVExprBuilder::WriteQualifiedName(const TWYVExprToken* Token, bool TableName) {
  const std::u16string& database = Token->DatabaseName();
  const std::u16string& source = Token->SourceName();
  if (!database.empty()) {
    Write(QuoteIdentifier(database));
    Write(u".");
    // A two-part table name whose first part is Information or Default
    // names a schema: a database of that name needs the empty schema part.
    if (!source.empty() || (TableName && (SameTextCaseInsensitive(database, u"Information") ||
                                          SameTextCaseInsensitive(database, u"Default")))) {
      // The source may be empty at this point. A table T in a database called Default is then
      // written "Default".""."T", since "Default"."T" would be read as a schema and a table.
      Write(QuoteIdentifier(source));
      Write(u".");
    }
  } else if (!source.empty()) {
    Write(QuoteIdentifier(source));
    Write(u".");
  }
  // The wildcard is bare where the grammar reads it (a select item, COUNT's
  // argument); elsewhere a column named "*" can only have been quoted.
  if (Token->Name() == u"*" && Token == FWildcard && Token->OptionalArgument(0) == nullptr) {
    // The test compares addresses, not just names: FWildcard points at the one token that may be
    // written as a bare asterisk. For COUNT it is set by WriteFunction around the argument.
    Write(u"*");
  } else {
    Write(QuoteIdentifier(Token->Name()));
  }
}

void TWYVExprBuilder::WriteCollation(const TWYVExprToken* Clause) {
  if (Clause == nullptr) return;
  // Accepts either the collation reference itself or a clause that holds it in its first place, so
  // callers need not know which of them the tree has.
  const TWYVExprToken* name = Clause->TokenType() == ttCOLLATIONREF ? Clause : Clause->OptionalArgument(0);
  if (name == nullptr) return;
  Write(u" COLLATE ");
  Write(QuoteIdentifier(name->Name()));
}

void TWYVExprBuilder::WriteColumnClauses(const TWYVExprToken* Token) {
  // The AM and PM texts of a TIME FORMAT column are not its own.
  const int32_t count = Token == FTimeFormat ? Token->NumArguments() - 2 : Token->NumArguments();
  // Each place is read only when count reaches it, which also keeps the AM and PM texts of a time
  // format from being taken for a collation or a direction.
  const TWYVExprToken* index = count > 0 ? Token->OptionalArgument(0) : nullptr;
  if (index != nullptr) {
    Write(u" [");
    // The index expression may sit inside a clause token, which is unwrapped here.
    // ttARRAYELEMENTREF below does the same.
    WriteOperand(index->TokenType() == ttCLAUSE ? index->OptionalArgument(0) : index, LevelAdditive);
    Write(u"]");
  }
  if (count > 1) WriteCollation(Token->OptionalArgument(1));
  const TWYVExprToken* direction = count > 2 ? Token->OptionalArgument(2) : nullptr;
  if (direction != nullptr && direction->TokenType() == ttCLAUSE) {
    if (direction->TokenOperator() == toASC) Write(u" ASC");
    if (direction->TokenOperator() == toDESC) Write(u" DESC");
  }
}

// Writes what a token contributes by itself. For operators and functions that is just the symbol
// or name, and WriteBinary, WritePredicate and WriteFunction add the operands around it. Names,
// literals and derived tables are written whole.
void TWYVExprBuilder::WriteTokenText(const TWYVExprToken* Token) {
  switch (Token->TokenType()) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttTABLEREF:
    case ttNONE:
      if (Token->TokenOperator() == toDERIVED) {
        // On one line, without indentation.
        const int32_t savedIndentation = FIndentationLevel;
        // At -1 WriteIndentation writes nothing. The former level is put back after the closing
        // parenthesis, so the lines of the outer query keep their indentation.
        FIndentationLevel = -1;
        Write(u"(");
        BuildQuery(Token->OptionalArgument(TableRefArgQuery), true);
        Write(u")");
        FIndentationLevel = savedIndentation;
      } else {
        WriteQualifiedName(Token, Token->TokenType() == ttTABLEREF);
      }
      if (Token->TokenType() == ttTABLEREF && !Token->CorrelationName().empty()) {
        Write(u" AS ");
        Write(QuoteIdentifier(Token->CorrelationName()));
      }
      if (Token->TokenType() == ttCOLUMNREF) WriteColumnClauses(Token);
      break;
    case ttAUTHORIZATION: case ttBACKUP: case ttCOLLATION: case ttCOLLATIONREF: case ttCOLUMN:
    case ttCONSTRAINT: case ttDATABASE: case ttFUNCTION: case ttINDEX: case ttJOB: case ttMIGRATOR:
    case ttMODULE: case ttPROCEDURE: case ttROLE: case ttTABLE: case ttTEXTFILTER: case ttUSER: case ttWORDGEN:
    case ttPARAM: case ttVARIABLE: case ttCURSOR: case ttCURSORREF: case ttPROCREF: case ttSTATEMENT:
    case ttSTATEMENTREF:
      Write(QuoteIdentifier(Token->Name()));
      break;
    case ttSELECTCOLUMN:
      // The column is named by its correlation name alone; its expression is written through
      // ttSELECTCOLUMNREF or by whoever holds the column.
      Write(QuoteIdentifier(Token->CorrelationName()));
      break;
    case ttARRAY:
      Write(QuoteIdentifier(Token->Name()));
      Write(u" [");
      // An array keeps one argument for each element, so their count is its size: five arguments
      // give [5].
      Write(IntegerToString(Token->NumArguments()));
      Write(u"]");
      break;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
      Write(QuoteIdentifier(Token->Name()));
      // Only the collation in place [1] is written; an argument in place [0] is left out for these
      // kinds.
      if (Token->NumArguments() > 1) WriteCollation(Token->OptionalArgument(1));
      break;
    case ttARRAYELEMENTREF: {
      Write(QuoteIdentifier(Token->Name()));
      const TWYVExprToken* index = Token->OptionalArgument(0);
      if (index != nullptr) {
        Write(u" [");
        WriteOperand(index->TokenType() == ttCLAUSE ? index->OptionalArgument(0) : index, LevelAdditive);
        Write(u"]");
      }
      if (Token->NumArguments() > 1) WriteCollation(Token->OptionalArgument(1));
      break;
    }
    case ttDYNPARAMREF: {
      TWYVValue* value = Token->Value();
      // A parameter without a value object stays a question mark even when values are wanted. That
      // differs from a value that is present and null, which is written as NULL.
      if (!FIncludeParameterValues || value == nullptr) {
        Write(u"?");
      } else if (value->Null()) {
        Write(u"NULL");
      } else {
        WriteLiteral(value->AsString(), Token->DataType(), Token->SubType());
      }
      break;
    }
    case ttSELECTCOLUMNREF: {
      const TWYVExprToken* source = Token->SourceToken();
      // When the reference leads to a select column, that column's expression is written in its
      // place. Otherwise the expression is expected in the reference's own first argument.
      const TWYVExprToken* expression = source != nullptr && source->TokenType() == ttSELECTCOLUMN
                                            ? source->OptionalArgument(SelectColumnArgExpr)
                                            : Token->OptionalArgument(0);
      WriteOperand(expression, LevelAny);
      break;
    }
    case ttDATATYPE:
      Write(Token->TokenConstant());
      break;
    case ttCONST:
      WriteLiteral(Token->TokenConstant(), Token->DataType(), Token->SubType());
      break;
    case ttQUERY: {
      const TWYVExprToken* list = Token->OptionalArgument(QueryArgSelectList);
      const TWYVExprToken* first = list != nullptr ? list->OptionalArgument(0) : nullptr;
      if (first == nullptr) break;
      // As a token text, a query is represented by its first select column: the column's constant
      // if it has one, else its expression. The full query is written by WriteSubquery, to which
      // WriteOperand sends queries before it gets here.
      if (!first->TokenConstant().empty()) {
        Write(first->TokenConstant());
      } else {
        WriteOperand(first->OptionalArgument(SelectColumnArgExpr), LevelAny);
      }
      break;
    }
    case ttUNARY:
      Write(Token->TokenOperator() == toNEGATE ? u"-" : u"NOT");
      break;
    case ttBINARY:
      switch (Token->TokenOperator()) {
        case toADD: Write(u"+"); break;
        case toSUB: case toSUBINTERVAL: Write(u"-"); break;
        case toMUL: Write(u"*"); break;
        case toDIV: Write(u"/"); break;
        case toMOD: Write(u"MOD"); break;
        case toEQ: Write(u"="); break;
        case toNE: Write(u"<>"); break;
        case toLT: Write(u"<"); break;
        case toLE: Write(u"<="); break;
        case toGT: Write(u">"); break;
        case toGE: Write(u">="); break;
        case toAND: Write(u"AND"); break;
        case toOR: Write(u"OR"); break;
        default: break;
      }
      break;
    case ttEXTBINARY:
      switch (Token->TokenOperator()) {
        case toBETWEEN: Write(u"BETWEEN"); break;
        case toNOTBETWEEN: Write(u"NOT BETWEEN"); break;
        case toIN: Write(u"IN"); break;
        case toNOTIN: Write(u"NOT IN"); break;
        case toLIKE: Write(u"LIKE"); break;
        case toNOTLIKE: Write(u"NOT LIKE"); break;
        case toISNULL: Write(u"IS NULL"); break;
        case toISNOTNULL: Write(u"IS NOT NULL"); break;
        case toCONTAINS: Write(u"CONTAINS"); break;
        case toCONTAINSANY: Write(u"CONTAINS ANY"); break;
        case toNOTCONTAINS: Write(u"DOES NOT CONTAIN"); break;
        case toNOTCONTAINSANY: Write(u"DOES NOT CONTAIN ANY"); break;
        default: break;
      }
      break;
    case ttFUNCREF:
      // A user-defined function's name stays plain: its call is read only
      // from a plain name followed by "(".
      if (Token->TokenOperator() == toUDF) {
        Write(Token->Name());
      } else {
        Write(FunctionName(Token->TokenOperator()));
      }
      break;
    default:
      break;
  }
}

// ---- Expressions ----------------------------------------------------------------------------------

void TWYVExprBuilder::BuildExpr(const TWYVExprToken* Token) { WriteOperand(Token, LevelAny); }

void TWYVExprBuilder::WriteOperand(const TWYVExprToken* Token, int32_t MinLevel) {
  // An absent operand writes nothing, so callers can pass optional places without testing them.
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttQUERY:
      // A query writes the parentheses of its flag itself; one that ends an
      // item followed by more text gets them anyway.
      WriteSubquery(Token, !FFollowed);
      return;
    case ttTABLEREF:
      // Returns before the level test, so table references do not get parentheses from this
      // function.
      WriteTokenText(Token);
      return;
    case ttBINARY:
      // The interval of a subtraction brings its own parentheses.
      if (Token->TokenOperator() == toSUBINTERVAL) {
        WriteBinary(Token);
        return;
      }
      break;
    default:
      break;
  }
  // The flag of the source text and the need of the grammar lead to the same single pair. For a *
  // (b + c) the addition is enclosed once, whether or not its flag is set.
  const bool parenthesised = Token->Parentheses() || LevelOf(Token) < MinLevel;
  const bool savedFollowed = FFollowed;
  if (parenthesised) {
    Write(u"(");
    // Inside new parentheses nothing follows until they close, so a query at their end may stay
    // bare. The outer state returns below, also for the functions under WriteExpr that clear the
    // flag without restoring it.
    FFollowed = false;
  }
  WriteExpr(Token);
  if (parenthesised) Write(u")");
  FFollowed = savedFollowed;
}

void TWYVExprBuilder::WriteItem(const TWYVExprToken* Token, int32_t MinLevel, bool Last) {
  const bool savedFollowed = FFollowed;
  // A last item leaves the flag as it was instead of clearing it, because text may still follow
  // the construct around it. In a + b = c, b ends the addition but the equals sign comes after it.
  if (!Last) FFollowed = true;
  WriteOperand(Token, MinLevel);
  FFollowed = savedFollowed;
}

void TWYVExprBuilder::WriteSubquery(const TWYVExprToken* Token, bool Bare) {
  // Always on one line, without indentation; the lines of the enclosing
  // query keep theirs.
  const int32_t savedIndentation = FIndentationLevel;
  FIndentationLevel = -1;
  // Parentheses are added only when none of three things holds: the place allows a bare query,
  // BuildQuery will write the pair itself, or the query holds row values that could no longer be
  // read inside a pair.
  const bool parenthesised = !Bare && !Token->Parentheses() && !ReadsOnlyBare(Token);
  const bool savedFollowed = FFollowed;
  // With a pair of either origin around it, the query's own last item has nothing behind it. A
  // query that stays bare passes the outer state on to its parts.
  if (parenthesised || Token->Parentheses()) FFollowed = false;
  if (parenthesised) Write(u"(");
  BuildQuery(Token, true);
  if (parenthesised) Write(u")");
  FFollowed = savedFollowed;
  FIndentationLevel = savedIndentation;
}

void TWYVExprBuilder::WriteExpr(const TWYVExprToken* Token) {
  switch (Token->TokenType()) {
    case ttBINARY:
      WriteBinary(Token);
      break;
    case ttEXTBINARY:
      WritePredicate(Token);
      break;
    case ttFUNCREF:
      WriteFunction(Token);
      break;
    case ttROWVALUE: {
      // The parentheses of the row value end its last item. WriteOperand, which calls this
      // function, restores the flag.
      FFollowed = false;
      Write(u"(");
      const int32_t count = Token == FTimeFormat ? Token->NumArguments() - 2 : Token->NumArguments();
      for (int32_t i = 0; i < count; ++i) {
        if (i > 0) Write(u", ");
        WriteItem(Token->Argument(i), LevelAny, i == count - 1);
      }
      Write(u")");
      break;
    }
    case ttUNARY:
      WriteTokenText(Token);
      Write(u" ");
      // The operand of NOT must be at least a predicate, so NOT (a AND b) keeps its parentheses
      // and a nested NOT gets some. A sign takes a primary, which turns a minus before the
      // constant -5 into - (-5).
      WriteOperand(Token->LeftToken(), Token->TokenOperator() == toNOT ? LevelPredicate : LevelPrimary);
      break;
    default:
      WriteTokenText(Token);
      break;
  }
}

void TWYVExprBuilder::WriteBinary(const TWYVExprToken* Token) {
  const TWYVTokenOperator op = Token->TokenOperator();
  const bool annotated = FIncludePlan;
  const bool savedLineBreaks = FIncludeLineBreaks;
  // Plan annotations need lines of their own, so breaks are switched on for the length of this
  // call. Both ways out of the function restore the saved setting.
  if (annotated) FIncludeLineBreaks = true;

  if ((op == toAND || op == toOR) && annotated) {
    // The right side must bind one level tighter than the operator itself, as the parser groups to
    // the left: a OR b OR c needs no parentheses, but a OR (b OR c) keeps them.
    const int32_t rightLevel = op == toAND ? LevelNot : LevelAnd;
    const int32_t leftLevel = op == toAND ? LevelAnd : LevelOr;
    if (!Token->OptimizeName().empty()) {
      // Both sides share one scan: the whole condition, then its annotation.
      FIncludePlan = false;
      WriteItem(Token->LeftToken(), leftLevel, false);
      Write(u" ");
      WriteTokenText(Token);
      Write(u" ");
      WriteOperand(Token->RightToken(), rightLevel);
      FIncludePlan = true;
      WriteLineBreak();
      WriteLineBreak();
      WritePlanAnnotation(Token);
    } else {
      // Each side is scanned separately here, so the operands write their own annotations and the
      // operator is set between empty lines.
      WriteItem(Token->LeftToken(), leftLevel, false);
      WriteLineBreak();
      WriteLineBreak();
      WriteTokenText(Token);
      WriteLineBreak();
      WriteLineBreak();
      WriteOperand(Token->RightToken(), rightLevel);
    }
    FIncludeLineBreaks = savedLineBreaks;
    return;
  }

  int32_t leftLevel;
  int32_t rightLevel;
  switch (op) {
    case toOR: leftLevel = LevelOr; rightLevel = LevelAnd; break;
    case toAND: leftLevel = LevelAnd; rightLevel = LevelNot; break;
    // Subtraction shows why the sides differ: (a - b) - c is written as a - b - c, whereas a - (b
    // - c) must keep its parentheses or its value would change.
    case toADD: case toSUB: case toSUBINTERVAL: leftLevel = LevelAdditive; rightLevel = LevelMultiplicative; break;
    // The right side may be a signed operand, so a * -5 needs no parentheses.
    case toMUL: case toDIV: case toMOD: leftLevel = LevelMultiplicative; rightLevel = LevelUnary; break;
    // Comparisons take additive operands on both sides. A comparison used as an operand of another
    // is a level too loose and is enclosed.
    default: leftLevel = LevelAdditive; rightLevel = LevelAdditive; break;
  }
  if (op == toSUBINTERVAL) Write(u"(");
  // A bare subquery on the left would take the operator and its right
  // operand into its last select item: it goes in parentheses.
  WriteItem(Token->LeftToken(), leftLevel, false);
  Write(u" ");
  WriteTokenText(Token);
  Write(u" ");
  WriteOperand(Token->RightToken(), rightLevel);
  if (op == toSUBINTERVAL) {
    // The qualifier follows the closing parenthesis: (a - b) DAY.
    Write(u") ");
    WriteIntervalQualifier(Token->DataType(), Token->SubType());
  }
  // Arithmetic operators share this path but are not conditions, so they get no annotation.
  if (annotated && IsComparisonOperator(op)) {
    WriteLineBreak();
    WriteLineBreak();
    WritePlanAnnotation(Token);
  }
  FIncludeLineBreaks = savedLineBreaks;
}

void TWYVExprBuilder::WritePredicate(const TWYVExprToken* Token) {
  const bool annotated = FIncludePlan;
  const bool savedLineBreaks = FIncludeLineBreaks;
  if (annotated) FIncludeLineBreaks = true;
  const int32_t count = Token == FTimeFormat ? Token->NumArguments() - 2 : Token->NumArguments();
  // The tested operand is never last, since at least the predicate's own words come after it; a
  // bare subquery here is therefore put in parentheses.
  WriteItem(Token->OptionalArgument(0), LevelAdditive, false);
  Write(u" ");
  WriteTokenText(Token);
  switch (Token->TokenOperator()) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Write(u" ");
      // The bounds are separated by AND, so the lower one counts as followed when an upper one
      // exists. Conditions as bounds fall below LevelAdditive and are enclosed, which keeps their
      // own AND apart from this one.
      WriteItem(Token->OptionalArgument(1), LevelAdditive, count <= 2);
      for (int32_t i = 2; i < count; ++i) {
        Write(u" AND ");
        WriteItem(Token->Argument(i), LevelAdditive, i == count - 1);
      }
      break;
    case toIN:
    case toNOTIN:
      FFollowed = false;
      Write(u" (");
      // Place [0] is the tested operand, so the list starts at 1. With three arguments a, 1 and 2
      // the text is a IN (1, 2).
      for (int32_t i = 1; i < count; ++i) {
        if (i > 1) Write(u", ");
        WriteItem(Token->Argument(i), LevelAdditive, i == count - 1);
      }
      Write(u")");
      break;
    case toLIKE:
    case toNOTLIKE:
      Write(u" ");
      WriteOperand(Token->OptionalArgument(1), LevelAdditive);
      if (count > 2 && Token->Argument(2) != nullptr) {
        Write(u" ESCAPE ");
        WriteOperand(Token->Argument(2), LevelPrimary);
      }
      break;
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      Write(u" ");
      // The search operand must be a primary, so a concatenation or sum is enclosed.
      WriteOperand(Token->OptionalArgument(1), LevelPrimary);
      break;
    default:
      break;
  }
  if (annotated) {
    WriteLineBreak();
    WriteLineBreak();
    WritePlanAnnotation(Token);
  }
  FIncludeLineBreaks = savedLineBreaks;
}

void TWYVExprBuilder::WriteFunction(const TWYVExprToken* Token) {
  const TWYVTokenOperator op = Token->TokenOperator();
  if (op == toICASE) {
    WriteCase(Token);
    return;
  }
  const int32_t count = Token == FTimeFormat ? Token->NumArguments() - 2 : Token->NumArguments();
  // Places beyond count read as nil. This also hides the AM and PM texts when the function is the
  // time format of a CAST.
  const auto argument = [&](int32_t Index) { return Index < count ? Token->Argument(Index) : nullptr; };
  WriteTokenText(Token);
  if (op == toEXISTS) Write(u" ");
  // INTRANSACTION with "()" would need an argument.
  if (op == toINTRANS && argument(0) == nullptr) return;
  FFollowed = false;
  Write(u"(");
  if (IsAggregateOperator(op)) {
    // The TokenID of an aggregate carries its words: 1 for DISTINCT, 2 for ORDERED and 3 for both.
    // Any other number writes nothing.
    switch (Token->TokenID()) {
      case 1: Write(u"DISTINCT "); break;
      case 2: Write(u"ORDERED "); break;
      case 3: Write(u"DISTINCT ORDERED "); break;
      default: break;
    }
    const bool separator = op == toLIST && argument(1) != nullptr;
    const TWYVExprToken* savedWildcard = FWildcard;
    // The bare asterisk is allowed for a COUNT without DISTINCT or ORDERED. The former pointer is
    // restored after the argument, because calls can nest.
    if (op == toCOUNT && Token->TokenID() == 0) FWildcard = argument(0);
    WriteItem(argument(0), LevelAdditive, !separator);
    FWildcard = savedWildcard;
    // LIST keeps its separator; the companions the validater appends to
    // AVG, RUNSUM and STDDEV stay unwritten.
    if (separator) {
      Write(u", ");
      WriteOperand(argument(1), LevelAdditive);
    }
  } else if (op == toCAST) {
    WriteCast(Token);
  } else if (IsExtract(op)) {
    // The part is separated by a comma, as in EXTRACT(YEAR, d).
    Write(ExtractPart(op));
    Write(u", ");
    WriteOperand(argument(0), LevelAdditive);
  } else if (IsTrim(op)) {
    Write(op == toTRIMBOTH ? u"BOTH " : op == toTRIMLEADING ? u"LEADING " : u"TRAILING ");
    // The first argument directly follows BOTH, LEADING or TRAILING and must be a primary; the
    // text after the comma may be any additive expression.
    WriteItem(argument(0), LevelPrimary, false);
    Write(u", ");
    WriteOperand(argument(1), LevelAdditive);
  } else {
    // By default an argument is additive, so a comparison is enclosed. The functions in the switch
    // either take whole conditions, which need no parentheses, or demand a tighter form.
    int32_t level = LevelAdditive;
    switch (op) {
      case toCOALESCE: case toNULLIF: case toIFNULL: case toIIF: case toUDF:
        level = LevelAny;
        break;
      case toCARDINALITY:
        level = LevelPredicate;
        break;
      case toEXISTS:
        level = LevelPrimary;
        break;
      default:
        break;
    }
    // A trailing optional argument that was not written stays unwritten.
    int32_t written = count;
    while (written > 0 && argument(written - 1) == nullptr) --written;
    for (int32_t i = 0; i < written; ++i) {
      if (i > 0) Write(u", ");
      // The second argument of ROUND and TRUNCATE is read as a primary, so a constant -1 there is
      // written as (-1).
      const int32_t itemLevel = (op == toROUND || op == toTRUNCATE) && i == 1 ? LevelPrimary : level;
      WriteItem(argument(i), itemLevel, i == written - 1);
    }
  }
  Write(u")");
}

void TWYVExprBuilder::WriteCast(const TWYVExprToken* Token) {
  const auto argument = [&](int32_t Index) { return Token->OptionalArgument(Index); };
  // The arguments have fixed places: the value, the type, the date format, the time format, the
  // decimal character and the pair of Boolean texts. Each optional format is written only when its
  // place is filled, in this order.
  WriteItem(argument(0), LevelAny, false);
  Write(u", ");
  if (argument(1) != nullptr) WriteDataType(argument(1));
  if (const TWYVExprToken* date = argument(2)) {
    Write(u" DATE FORMAT ");
    WriteOperand(date, LevelPrimary);
  }
  if (const TWYVExprToken* time = argument(3)) {
    Write(u" TIME FORMAT ");
    // The AM and PM texts are the format's last two arguments.
    const TWYVExprToken* saved = FTimeFormat;
    // While this is set, the writers that meet the same token leave out its last two arguments. A
    // format function with one argument and both texts holds three, and just the first is written
    // in its parentheses.
    FTimeFormat = time;
    WriteOperand(time, LevelPrimary);
    FTimeFormat = saved;
    // Counts all arguments this time, since the two texts left out above are wanted here.
    const int32_t count = time->NumArguments();
    const TWYVExprToken* am = count >= 2 ? time->Argument(count - 2) : nullptr;
    const TWYVExprToken* pm = count >= 2 ? time->Argument(count - 1) : nullptr;
    // The two literals go together, so the AM text alone decides whether both clauses appear.
    if (am != nullptr) {
      Write(u" AM LITERAL ");
      WriteOperand(am, LevelPrimary);
      Write(u" PM LITERAL ");
      WriteOperand(pm, LevelPrimary);
    }
  }
  if (const TWYVExprToken* decimal = argument(4)) {
    Write(u" DECIMAL CHAR ");
    WriteOperand(decimal, LevelPrimary);
  }
  if (const TWYVExprToken* texts = argument(5)) {
    Write(u" BOOLEAN TRUE LITERAL ");
    WriteOperand(texts->OptionalArgument(0), LevelPrimary);
    Write(u" FALSE LITERAL ");
    WriteOperand(texts->OptionalArgument(1), LevelPrimary);
  }
}

void TWYVExprBuilder::WriteCase(const TWYVExprToken* Token) {
  // Written as a searched CASE: a simple CASE's comparisons are its WHENs.
  FFollowed = false;
  Write(u"CASE");
  WriteLineBreak();
  const TWYVExprToken* conditions = Token->OptionalArgument(0);
  const TWYVExprToken* results = Token->OptionalArgument(1);
  // Conditions and results are parallel lists: the result at an index belongs to the condition at
  // that index, and the number of conditions controls the loop. Without conditions only CASE and
  // END are written.
  const int32_t count = conditions != nullptr ? conditions->NumArguments() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TWYVExprToken* condition = conditions->Argument(i);
    // The ELSE branch is an ordinary entry whose condition is a constant with the operator
    // toDEFAULT. Its result is written like the others.
    if (condition != nullptr && condition->TokenType() == ttCONST && condition->TokenOperator() == toDEFAULT) {
      Write(u"ELSE");
    } else {
      Write(u"WHEN ");
      WriteOperand(condition, LevelAny);
      Write(u" THEN");
    }
    Write(u" ");
    WriteOperand(results != nullptr ? results->OptionalArgument(i) : nullptr, LevelAny);
    // Each branch ends with a break, so END stands on a line of its own or, without line breaks,
    // after one space.
    WriteLineBreak();
  }
  Write(u"END");
}

}  // namespace wyv
