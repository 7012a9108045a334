// The routine bodies that the definition statements read: a named block
// BEGIN ... END with its four places ([0] declarations, [1] statements,
// [2] RETURN, [3] FINALLY or EXCEPTION). This build reads the block's frame:
// nested BEGIN ... END blocks among the statements and a RETURN (only under
// poRequireReturn); the procedural statements, declarations and the
// FINALLY and EXCEPTION parts arrive with the routine grammar, which keeps
// this frame. Blocks count toward the nesting limit of the parse.
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

TWYVExprToken* TWYVExprParser::ParseBeginBlock(TWYVParseOptions Options) {
  TNestingScope nesting(*this);
  ExpectKeyword(u"BEGIN");
  TWYVTokenTreeOwner block(NewToken(ttBLOCK, toNAMED));
  NextToken();
  AddOwnedArgument(block.get(), NewToken(ttBLOCKCLAUSE, toNONE));
  TWYVExprToken* statements = NewToken(ttBLOCKCLAUSE, toNONE);
  AddOwnedArgument(block.get(), statements);
  const TWYVParseOptions statementOptions = WithParseOption(
      WithoutParseOption(WithoutParseOption(Options, poAllowDeclarations), poRequireNamedBlock), poRequireLineTerm);
  while (IsKeyword(u"BEGIN")) AddOwnedArgument(statements, ParseBeginBlock(statementOptions));

  MarkControlLine();
  if (IsKeyword(u"RETURN")) {
    if (!HasParseOption(Options, poRequireReturn)) RaiseInvalid(u"RETURN statement not allowed");
    TWYVExprToken* control = NewToken(ttCONTROL, toRETURN);
    AddOwnedArgument(block.get(), control);
    NextToken();
    AddOwnedArgument(control, ParseOrCondition(Options));
    SkipChar(GetLineTerm());
  } else {
    block->AddArgument(nullptr);
  }
  block->AddArgument(nullptr);
  SkipKeyword(u"END");
  if (HasParseOption(Options, poRequireLineTerm)) SkipChar(GetLineTerm());
  CheckTreeDepth(block.get());
  return block.release();
}

}  // namespace wyv
