// Helpers of the file tests: the names a file query lists and the error-600
// text of a call (temporary folders: tests/support/files.h; child processes
// holding files: tests/support/processes.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/text/wyvstringslist.h"
#include "tests/support/errors.h"

namespace wyv::testfiles {

// The names GetFileNames lists for a mask.
template <typename M>
std::vector<std::u16string> NamesOf(M& Manager, std::u16string_view Mask, bool IncludeExtensions) {
  TWYVStringsList list;
  Manager.GetFileNames(Mask, IncludeExtensions, list);
  std::vector<std::u16string> names;
  list.AssignTo(names);
  return names;
}

// The error-600 text a call raises, or "" when it raises none.
template <typename F>
std::u16string FileErrorOf(F&& Call) {
  const TRaised raised = RaisedBy(Call);
  if (raised.Code != 0) {
    EXPECT_EQ(raised.Code, 600);
  }
  return raised.Message;
}

}  // namespace wyv::testfiles
