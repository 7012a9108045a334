/*
 * Keeps a job's SQL text and derives the job's display name and body text from it. SetExpression
 * marks the parent job modified when the text differs, while Load replaces the text without
 * marking anything.
 */
#include "engine/catalog/wyvjobroutine.h"

#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvmemstream.h"
#include "engine/foundation/wyvsqlscan.h"
#include "engine/foundation/wyvstring.h"

namespace wyv {

void TWYVJobRoutine::SetExpression(std::u16string_view Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  if (FParent != nullptr) FParent->SetModified(true);
}

std::u16string TWYVJobRoutine::GetTypeName() const {
  return (FParent != nullptr ? FParent->GetName() : std::u16string()) + u" job";
}

std::u16string TWYVJobRoutine::GetBodyText() const {
  const std::u16string text = TWYVConfigObject::TrimSQLText(FExpression);
  int32_t position = 1;
  std::u16string word;
  while (true) {
    GetNextSQLWord(text, position, word);
    if (word.empty()) return text;
    if (SameTextCaseInsensitive(word, u"BEGIN")) {
      // Position is 1-based and just past the word.
      const size_t start = size_t(position - 1) - word.size();
      // In "AS BEGIN" the word ends at position 9, so start is 9 - 1 - 5 = 3, the zero-based index
      // of the B.
      return text.substr(start);
    }
  }
}

void TWYVJobRoutine::Save(TWYVMemoryStream& Stream) const { Stream.WriteString(FExpression); }

void TWYVJobRoutine::Load(TWYVMemoryStream& Stream) { Stream.ReadString(FExpression); }

}  // namespace wyv
