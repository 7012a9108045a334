// Turning a plain list of SQL statements into a script of the engine's
// procedural language: the text the script component's ConvertSQL writes
// into its SQL list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// The lines of a script that runs every statement of Text in order:
// "SCRIPT ()", "BEGIN", then per statement TabSize blanks (none when TabSize
// is 0 or negative) + "EXECUTE IMMEDIATE " + the statement as a quoted SQL
// string literal + ";", and last "END". Statements end at a ";" outside
// quoted text and comments; each is trimmed of blanks and line breaks at its
// ends. An empty statement (";;", or blanks between two ";") is skipped and
// the text after it is still converted: the whole text is always read.
std::vector<std::u16string> ConvertSQLToScriptLines(std::u16string_view Text, int32_t TabSize);

}  // namespace wyv
