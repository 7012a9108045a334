// Checks shared by everything that reads values, value lists and parameter
// lists from a stream: counts and sizes are checked against the bytes that
// remain before anything is allocated, and bad input is error 600
// ("File manager error (The value in the stream is not valid (...))", the
// error of every malformed stream form, wyvstreamdata.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace wyv {

class TWYVMemoryStream;

[[noreturn]] void RaiseValueStreamCorrupt(std::u16string_view Detail);
// Raises error 600 unless Needed bytes remain at the stream's position.
void CheckValueStreamRemaining(TWYVMemoryStream& Stream, int64_t Needed);

}  // namespace wyv
