/*
 * Binds a job's SQL text to a catalog and cuts out the part from BEGIN on; a change of catalog
 * drops the compiled tree before the new pointers are stored.
 */
#include "engine/catalog/config/wyvjobroutine.h"

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TWYVJobRoutine::~TWYVJobRoutine() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

void TWYVJobRoutine::BindCatalog(TWYVCatalog* Value) {
  if (Value == FOriginalCatalog && Value == FCatalog) return;
  if (Compiled()) Decompile();
  FCatalog = Value;
  FOriginalCatalog = Value;
}

std::u16string TWYVJobRoutine::GetTypeName() const {
  return FParent != nullptr ? FParent->GetName() + u" job" : std::u16string(u"job");
}

std::u16string TWYVJobRoutine::GetBodyText() const {
  const std::u16string text = TWYVConfigObject::TrimSQLText(Expression());
  int32_t position = 1;
  std::u16string word;
  while (true) {
    GetNextSQLWord(text, position, word);
    if (word.empty()) return text;
    if (SameTextCaseInsensitive(word, u"BEGIN")) {
      // Position is 1-based and just past the word.
      const size_t start = size_t(position - 1) - word.size();
      // Position counts from 1, start from 0: in "JOB x BEGIN" the scan stops at position 12, so
      // start is 11 - 5 = 6, the B of BEGIN.
      return text.substr(start);
    }
  }
}

std::unique_ptr<TWYVCompiledExpr> TWYVJobRoutine::Create() const {
  auto expr = std::make_unique<TWYVJobRoutine>(FParent);
  // Only the parent and the original catalog are passed on here, not the text.
  expr->BindCatalog(FOriginalCatalog);
  return expr;
}

}  // namespace wyv
