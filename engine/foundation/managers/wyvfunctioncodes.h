// Function codes: the number of every engine operation that a server can be
// asked to run or the event log can record. The same number is the request
// code of a client/server message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wyv {

struct TWYVFunctionCode {
  int32_t Code;
  std::u16string_view Name;
};

// Number of entries of the table, code 0 "None" included.
inline constexpr int32_t FunctionCodeCount = 193;

// The whole table in ascending code order.
std::span<const TWYVFunctionCode> FunctionCodeTable();

// The display name of a function code; "None" for a code not in the table.
std::u16string FunctionCodeName(int32_t Code);

}  // namespace wyv
