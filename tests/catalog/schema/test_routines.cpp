// Routines and their parameters: the stored records byte for byte, lock
// ranges, parameters and result from a parsed CREATE statement, the body
// text from its first BEGIN, the routine and ALTER texts, and modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/support/catalogroot.h"
#include "tests/support/catalogobjects.h"
#include "tests/catalog/moduletestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::CatalogRootFixture;

// A parsed CREATE PROCEDURE or CREATE FUNCTION statement and its routine
// name token (the token the catalog builds parameters from).
struct ParsedRoutine {
  // The tree owns the tokens and Name points into it, so the object must outlive each use of Name.
  // Argument slots can be null, hence the check before the type is read. Name stays null when the
  // statement has no routine token, which some tests assert first.
  explicit ParsedRoutine(std::u16string_view Text) {
    Expr.SetExpression(Text);
    Parser.Initialize(&Expr);
    Tree.reset(Parser.ParseCreateStatement(0));
    for (TWYVExprToken* argument : Tree->ArgumentTokens())
      if (argument != nullptr && (argument->TokenType() == ttPROCEDURE || argument->TokenType() == ttFUNCTION))
        Name = argument;
  }
  // The parser is given the address of Expr, so Expr is declared first and destroyed last.
  TWYVCompiledExpr Expr;
  TWYVExprParser Parser;
  TWYVTokenTreeOwner Tree;
  TWYVExprToken* Name = nullptr;
};

// The false asks for the full stored form and not the CRC form. The bytes are copied into the
// vector because the stream's memory ends with the function.
std::vector<uint8_t> RoutineBytesOf(TWYVConfigObject& Object, int32_t CharacterSet = csUnicode) {
  TWYVMemoryStream stream(CharacterSet);
  Object.Save(stream, false);
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

void LoadRoutineBytes(TWYVConfigObject& Object, const std::vector<uint8_t>& Bytes, int32_t CharacterSet = csUnicode) {
  TWYVMemoryStream stream(CharacterSet);
  stream.Write(Bytes.data(), int32_t(Bytes.size()));
  // Writing leaves the position at the end, so without going back to 0 the load would find no
  // data.
  stream.Position(0);
  Object.Load(stream);
}

// A procedure record with one IN INTEGER parameter, written from the format.
std::vector<uint8_t> ProcedureRecord(int32_t LockSlot) {
  BodyWriter body;
  body.Named(5, u"P").Text(u"");                 // base record, Attributes
  body.Text(u"System").Int32(0);                 // owner, no grants
  // Versions are stored as whole numbers with four decimals: 10000 is 1.00, and the 20500 further
  // down is 2.05.
  body.Int64(10000);                              // UserVersion 1.00
  body.Int32(0).Int32(0);                         // ImplementationType SQL, SecurityType
  body.Text(u"BEGIN END");                        // definition
  body.Text(u"");                                 // ModuleName
  body.Int32(1).Named(6, u"a");                   // one parameter
  body.Int32(1).Int32(6).Int32(0).Int32(0).Int32(4).Int32(0).Int32(0);  // IN, Integer, size 4
  // A missing result still takes up a complete parameter record, with ID 0, an empty name and the
  // same seven numbers as the parameter above, all 0. Leaving it out would shift the fields behind
  // it.
  body.Named(0, u"");                             // no result
  body.Int32(0).Int32(0).Int32(0).Int32(0).Int32(0).Int32(0).Int32(0);
  body.Int64(20500);                              // RoutineVersion
  body.Int32(LockSlot);
  return body.Bytes;
}

TEST(RoutineTest, StoredRecordMatchesTheFormatAndRefusesSlotsOutsideTheLayout) {
  CatalogRootFixture f;
  TWYVProcedure* procedure = f.AddRoutine<TWYVProcedure>(u"P", u"BEGIN END", 7);
  auto param = std::make_unique<TWYVRoutineParam>(&f.B.Config, &f.Catalog);
  param->SetName(u"a");
  param->SetParamType(WYV_PARAM_IN);
  param->SetDataType(tcInteger);
  procedure->Params()->Add(std::move(param));
  // The comparison covers IDs too: the record expects 5 for the procedure and 6 for its parameter,
  // so creating other objects first in this test could change the bytes.
  EXPECT_EQ(RoutineBytesOf(*procedure), ProcedureRecord(7));

  TWYVProcedure loaded(&f.B.Config, &f.Catalog);
  // Valid slots run from 1 to 4096. The upper end is loaded here, and the loop below tries the
  // neighbours 0 and 4097 as well as a negative number.
  LoadRoutineBytes(loaded, ProcedureRecord(4096));
  EXPECT_EQ(loaded.LockSlot(), 4096);
  EXPECT_EQ(loaded.Params()->GetParam(0)->DataType(), tcInteger);
  EXPECT_EQ(loaded.DefinitionText(), u"BEGIN END");
  for (int32_t slot : {0, -1, 4097}) {
    TWYVProcedure refused(&f.B.Config, &f.Catalog);
    EXPECT_EQ(ErrorOf([&] { LoadRoutineBytes(refused, ProcedureRecord(slot)); }).first, 100) << slot;
  }
  // Cut short anywhere: a coded error.
  const std::vector<uint8_t> full = ProcedureRecord(1);
  // The cuts start at an empty record and stay below the full size, so each input lacks at least
  // one byte. Every one must end in code 100 and not in a half-loaded routine that passes as
  // complete.
  for (size_t cut = 0; cut < full.size(); cut += 3) {
    TWYVProcedure part(&f.B.Config, &f.Catalog);
    std::vector<uint8_t> bytes(full.begin(), full.begin() + std::ptrdiff_t(cut));
    EXPECT_EQ(ErrorOf([&] { LoadRoutineBytes(part, bytes); }).first, 100) << cut;
  }
}

TEST(RoutineTest, LockRangesUseTheRoutineSlot) {
  struct Case {
    TWYVLockType Type;
    int32_t Offset;
    int32_t Range;
  };
  CatalogRootFixture f;
  TWYVFunction* function = f.AddRoutine<TWYVFunction>(u"F", u"BEGIN RETURN 1; END", 2);
  // A routine's range starts at slot x 4096 + 33566721 and is 4096 long, so neighbouring slots
  // touch without overlapping. Slot 2 starts at 8192 + 33566721 = 33574913. The other lock types
  // have no range for a routine and give 0 for both values.
  for (const Case& c : {Case{ltShared, 2 * 4096 + 33566721, 4096}, Case{ltExclusive, 2 * 4096 + 33566721, 4096},
                        Case{ltRead, 0, 0}, Case{ltWrite, 0, 0}, Case{ltTransaction, 0, 0}}) {
    EXPECT_EQ(function->GetLockOffset(c.Type), c.Offset) << int(c.Type);
    EXPECT_EQ(function->GetLockRange(c.Type), c.Range) << int(c.Type);
  }
  // The last slot ends inside 32 bits.
  function->SetLockSlot(4096);
  // The sum is 16777216 + 33566721 = 50343937, far below the limit of a signed 32 bit number, even
  // with the 4096 of the range added.
  EXPECT_EQ(function->GetLockOffset(ltShared), 4096 * 4096 + 33566721);
}

TEST(RoutineTest, ParametersAndResultComeFromTheParsedStatement) {
  CatalogRootFixture f;
  ParsedRoutine parsed(
      u"CREATE PROCEDURE \"Move\" (IN a INTEGER, OUT b BOOLEAN, INOUT c DECIMAL(19,2) DESCRIPTION 'it''s c') "
      u"BEGIN END");
  ASSERT_NE(parsed.Name, nullptr);
  // The statement's validation resolves the written scale into the type
  // token, as it does before the catalog reads it.
  parsed.Name->Argument(0)->Argument(2)->Argument(0)->SetScale(2);
  TWYVProcedure* procedure = f.AddRoutine<TWYVProcedure>(u"Move");
  procedure->BuildParams(parsed.Name);
  procedure->BuildResultParam(parsed.Name);
  procedure->BuildModule(parsed.Name);
  ASSERT_EQ(procedure->Params()->Count(), 3);
  // An INOUT parameter counts on both sides: a and c are inputs, b and c are outputs.
  EXPECT_EQ(procedure->NumInputParams(), 2);
  EXPECT_EQ(procedure->NumOutputParams(), 2);
  EXPECT_EQ(procedure->Params()->GetParam(2)->Scale(), 2);
  EXPECT_EQ(procedure->Params()->GetParam(2)->Description(), u"it's c");
  EXPECT_EQ(procedure->ResultParam()->ParamType(), WYV_PARAM_NONE);
  EXPECT_EQ(procedure->ImplementationType(), WYV_ROUTINE_SQL);
  // The header in this text names one parameter, on purpose. GetRoutineText takes just the body
  // from it and writes the header from the parameter list, so the three built parameters appear.
  procedure->SetDefinitionText(u"PROCEDURE \"Move\" (IN a INTEGER) BEGIN END");
  EXPECT_EQ(procedure->GetRoutineText(false),
            u"PROCEDURE \"Move\" (IN \"a\" INTEGER, OUT \"b\" BOOLEAN, INOUT \"c\" DECIMAL(19,2) "
            u"DESCRIPTION 'it''s c')\r\nBEGIN END");

  ParsedRoutine function(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS BIGINT BEGIN RETURN x * 2; END");
  ASSERT_NE(function.Name, nullptr);
  TWYVFunction* twice = f.AddRoutine<TWYVFunction>(u"Twice", u"FUNCTION Twice (IN x INTEGER) RETURNS BIGINT BEGIN RETURN x * 2; END");
  twice->BuildParams(function.Name);
  twice->BuildResultParam(function.Name);
  EXPECT_EQ(twice->ResultParam()->ParamType(), WYV_PARAM_RESULT);
  // The statement gives the result no name; BuildResultParam supplies "Result".
  EXPECT_EQ(twice->ResultParam()->GetName(), u"Result");
  EXPECT_EQ(twice->ResultParam()->DataType(), tcBigInt);
  twice->SetDescription(u"doubles");
  EXPECT_EQ(twice->GetCreateSQL(),
            u"CREATE FUNCTION \"Twice\" (IN \"x\" INTEGER)\r\nRETURNS BIGINT\r\nBEGIN RETURN x * 2; END\r\n"
            u"DESCRIPTION 'doubles'\r\nVERSION 1.00");
  EXPECT_EQ(twice->GetDropSQL(), u"DROP FUNCTION \"Twice\"");
  // Without RETURNS the result is cleared again.
  ParsedRoutine plain(u"CREATE PROCEDURE Q () BEGIN END");
  // The same function is used again, so this shows that the BIGINT from the earlier call is wiped
  // and does not linger.
  twice->BuildResultParam(plain.Name);
  EXPECT_EQ(twice->ResultParam()->ParamType(), WYV_PARAM_NONE);
  EXPECT_EQ(twice->ResultParam()->DataType(), 0);
}

TEST(RoutineTest, BodyTextStartsAtTheFirstBeginWord) {
  struct Case {
    const char16_t* Text;
    const char16_t* Body;
  };
  CatalogRootFixture f;
  TWYVProcedure* p = f.AddRoutine<TWYVProcedure>(u"P");
  // The search skips comments, quoted names and string literals, ignores case and wants a whole
  // word, so BEGINNING does not count. Blanks at the end are cut. Without a BEGIN the whole text
  // is the body.
  for (const Case& c : {Case{u"PROCEDURE p (IN a INTEGER) BEGIN SELECT 1; END", u"BEGIN SELECT 1; END"},
                        Case{u"PROCEDURE p /* begin */ () -- BEGIN\r\n begin END  ", u"begin END"},
                        Case{u"PROCEDURE \"Begin\" (IN 'begin' INTEGER) Begin END", u"Begin END"},
                        Case{u"PROCEDURE p () BEGINNING END", u"PROCEDURE p () BEGINNING END"},
                        Case{u"no block at all\r\n\r\n", u"no block at all"}}) {
    p->SetDefinitionText(c.Text);
    EXPECT_EQ(p->GetBodyText(), c.Body) << ToUtf8(c.Text);
  }
}

TEST(RoutineTest, RoutinesDifferingOnlyBeforeBeginCompareEqual) {
  CatalogRootFixture f;
  TWYVProcedure* a = f.AddRoutine<TWYVProcedure>(u"A", u"PROCEDURE A () BEGIN SELECT 'x' FROM T; END");
  // Each routine lives in its own catalog, so both can be called A. The bodies differ in letter
  // case outside the literal, and that must not count as a change either.
  CatalogRootFixture g;
  TWYVProcedure* b = g.AddRoutine<TWYVProcedure>(u"A", u"procedure a () begin select 'x' from t; end");
  EXPECT_TRUE(a->Compare(b, false));
  a->BuildAlterSQL(dtAlter, b, u';');
  EXPECT_EQ(a->GetAlterSQL(), u"");
  // A changed literal is a changed body.
  b->SetDefinitionText(u"procedure a () begin select 'X' from t; end");
  b->SetUserVersion(Currency::FromRaw(20000));
  EXPECT_FALSE(a->Compare(b, false));
  a->BuildAlterSQL(dtAlter, b, u';');
  EXPECT_EQ(a->GetAlterSQL(), u"ALTER PROCEDURE \"A\" ()\r\nbegin select 'X' from t; end\r\nVERSION 2.00");
  // A drop needs the name alone, so there is no second routine to pass. The call replaces the
  // ALTER text built before it.
  a->BuildAlterSQL(dtDrop, nullptr, u';');
  EXPECT_EQ(a->GetAlterSQL(), u"DROP PROCEDURE \"A\"");
}

// The default operator marks a function call; a procedure call is passed with toNONE instead.
std::unique_ptr<TWYVExprToken> CallToken(std::u16string_view Name, TWYVTokenOperator Operator = toUDF) {
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenOperator(Operator);
  token->SetName(Name);
  return token;
}

TEST(RoutineTest, CallsFoundInTheBodyAreRecordedOnceAndNeverTheRoutineItself) {
  CatalogRootFixture f;
  TWYVFunction* self = f.AddRoutine<TWYVFunction>(u"Fact");
  TWYVFunction* helper = f.AddRoutine<TWYVFunction>(u"Helper");
  TWYVProcedure* log = f.AddRoutine<TWYVProcedure>(u"Log");
  // Names are matched without case, so "fact" is the routine itself and is left out, and "HELPER"
  // repeats "Helper" and adds nothing. Each token is destroyed at the end of its call, so a
  // reference has to be recorded as the found routine and not as the token.
  for (const char16_t* name : {u"Helper", u"fact", u"HELPER"}) self->FunctionFound(CallToken(name).get());
  self->ProcedureFound(CallToken(u"Log", toNONE).get());
  self->SortReferences();
  ASSERT_EQ(self->ReferencedFunctions()->Count(), 1);
  EXPECT_EQ(self->ReferencedFunctions()->GetFunction(0), helper);
  EXPECT_EQ(self->ReferencedProcedures()->GetProcedure(0), log);
  // A call to an unknown function is an error with code 401 and is not silently passed over.
  EXPECT_EQ(ErrorOf([&] { self->FunctionFound(CallToken(u"Missing").get()); }).first, 401);
  // A dependency on a called function is registered when it is asked for.
  self->AddDependency(helper);
  EXPECT_TRUE(helper->GetHasDependencies());
  self->ClearReferences();
  EXPECT_EQ(self->ReferencedFunctions()->Count(), 0);
}

TEST(RoutineTest, ModifiedRoutinesTakeTheCatalogVersion) {
  CatalogRootFixture f;
  f.Catalog.SetVersion(Currency::FromRaw(20400));
  TWYVProcedure* p = f.AddRoutine<TWYVProcedure>(u"P");
  EXPECT_EQ(p->RoutineVersion().Raw, 20400);
  f.Catalog.SetVersion(Currency::FromRaw(20500));
  // Changing the text is what stamps the routine with the catalog's present version, so the
  // catalog version has to be raised before this line.
  p->SetDefinitionText(u"BEGIN SELECT 1; END");
  EXPECT_EQ(p->RoutineVersion().Raw, 20500);
}

TEST(RoutineTest, RoutinesGrantOnlyExecute) {
  CatalogRootFixture f;
  TWYVFunction* function = f.AddRoutine<TWYVFunction>(u"F");
  function->GrantAllPrivileges(f.B.System, f.B.Public);
  function->GrantRestrictedPrivileges(f.B.System, f.B.Public);
  // Two grants to the same role must end in one entry, and both the full and the restricted grant
  // come down to the execute privilege.
  ASSERT_EQ(function->Privileges()->Count(), 1);
  EXPECT_EQ(function->Privileges()->GetPrivilege(0)->Number(), prExecute);
}

TEST(RoutineTest, ExternalRoutinesNeedAnExternalRoutinesModule) {
  CatalogRootFixture f;
  // The list takes ownership of the module, so the routine can later find it by name alone.
  auto addModule = [&](std::u16string_view Name, std::string_view Library) {
    auto module = std::make_unique<TWYVModule>(&f.B.Config);
    module->SetName(Name);
    module->SetPath(cattest::TestModulePath(Library));
    return f.B.Config.Modules()->Add(std::move(module));
  };
  addModule(u"Routines", "wyvtm_routines_u");
  addModule(u"Filters", "wyvtm_filter_u");
  TWYVProcedure* p = f.AddRoutine<TWYVProcedure>(u"P");

  ParsedRoutine missing(u"CREATE PROCEDURE P () EXTERNAL NAME Nowhere");
  // Two different refusals: an unknown module name gives 401, while a module that exists but is of
  // another kind fails with a text saying what it is not.
  EXPECT_EQ(ErrorOf([&] { p->BuildModule(missing.Name); }).first, 401);
  ParsedRoutine filters(u"CREATE PROCEDURE P () EXTERNAL NAME Filters");
  const auto [code, message] = ErrorOf([&] { p->BuildModule(filters.Name); });
  EXPECT_NE(code, 0);
  EXPECT_NE(message.find(u"is not a"), std::u16string::npos) << ToUtf8(message);

  ParsedRoutine routines(u"CREATE PROCEDURE P () EXTERNAL NAME Routines");
  p->BuildModule(routines.Name);
  EXPECT_EQ(p->ImplementationType(), WYV_ROUTINE_EXTERNAL);
  EXPECT_EQ(p->ModuleName(), u"Routines");
  // For an external routine the module clause takes the place of the body text.
  EXPECT_EQ(p->GetRoutineText(false), u"PROCEDURE \"P\" ()\r\nEXTERNAL NAME \"Routines\"");
  // Building the reference does not load the library. It has to be opened before the call below
  // and closed after it, and the handle is 0 when it is closed.
  p->OpenModule();
  EXPECT_NE(p->ModuleHandle(), 0);
  // The module's routine answers twice the input in every output.
  TWYVParamValues params(f.B.Config.CharacterSet());
  TWYVParamValue& in = params.CreateNew();
  in.SetName(u"x");
  in.SetParamType(ptInput);
  in.SetDataType(tcInteger);
  in.AsInteger(21);
  // The output gets a name and a type but no value, so the 42 read from position 1 can only come
  // from the module: 2 x 21.
  TWYVParamValue& out = params.CreateNew();
  out.SetName(u"r");
  out.SetParamType(ptOutput);
  out.SetDataType(tcInteger);
  p->CallExternalRoutine(params);
  EXPECT_EQ(params.Params(1)->AsInteger(), 42);
  p->CloseModule();
  EXPECT_EQ(p->ModuleHandle(), 0);
}

}  // namespace
}  // namespace wyv
