// A light scanner over SQL text that knows blanks, "--" and "/* */"
// comments, quoted text ('...' and "..." with doubled quotes), ":name"
// parameters, a statement terminator and the ODBC escape braces, without
// parsing the language. It reads the next word or token of a text, splits a
// script into statements, turns ":name" parameters into "?", and classifies a
// statement by its leading keywords.
//
// Positions are 1-based code-unit positions into the text, passed by
// reference and left where scanning stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/text/wyvsqlstatementtype.h"

namespace wyv {

// Called for every ":name" parameter the scanner replaces by "?", with the
// name (quotes of a quoted name dropped) and the parameter kind (always 1,
// input). The data-access component that owns the query fills it, capturing
// its own parameter list.
using TWYVSQLParamCallback = std::function<void(const std::u16string& Name, int32_t Kind)>;

// The scanner. Without FirstTokenOnly and FirstWordOnly it copies everything
// it passes to Result (comments and blanks included), with every ":name"
// replaced by "?" and reported through ParamCallback (when set), unless
// StatementMode keeps parameters as written and stops behind the next
// Terminator (which is not copied). FirstTokenOnly returns the first token,
// FirstWordOnly the first run of identifier characters. ODBCEscapes removes
// the braces of ODBC escapes and their keywords ("escape", "call" with its
// argument list, "ts", "oj", "fn", "d", "t"). Any text is accepted.
void ScanSQLStatement(std::u16string_view SQL, int32_t& Position, std::u16string& Result, bool FirstTokenOnly,
                      bool FirstWordOnly, bool ODBCEscapes, char16_t Terminator, bool StatementMode,
                      const TWYVSQLParamCallback& ParamCallback);

// The next run of identifier characters outside comments and quoted text;
// empty at the end of the text.
void GetNextSQLWord(std::u16string_view SQL, int32_t& Position, std::u16string& Word);
// The next identifier run, quoted text with its quotes, or single other
// character.
void GetNextSQLToken(std::u16string_view SQL, int32_t& Position, std::u16string& Token);
// The text up to the next Terminator (comments, blanks and ":name" kept, the
// terminator dropped); Position is left behind the terminator.
void GetNextSQLStatement(std::u16string_view SQL, int32_t& Position, char16_t Terminator, std::u16string& Statement);

// The kind of statement by its leading keywords (a TWYVSQLStatementType
// value, or 91 for SCRIPT, 92 for CALL); stUnknown for anything else.
// Comments, quoted text and punctuation before the first keyword are passed
// over.
int32_t GetSQLStatementType(std::u16string_view SQL);

}  // namespace wyv
