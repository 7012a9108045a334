// The SQL routine of a scheduled job. For now it holds the routine's text
// only: its stored form is the text as a string, a change of the text marks
// the job modified, and the job's definition text shows the routine from
// its first BEGIN word on. Compiling the routine against the configuration
// database belongs to catalog-bound SQL, which takes this class's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVConfigObject;
class TWYVMemoryStream;

class TWYVJobRoutine {
 public:
  // ParentObject: the job that owns the routine (not owned; may be null).
  explicit TWYVJobRoutine(TWYVConfigObject* ParentObject) : FParent(ParentObject) {}

  TWYVConfigObject* Parent() const noexcept { return FParent; }
  const std::u16string& Expression() const noexcept { return FExpression; }
  // Stores a changed text (with case) and marks the parent modified.
  void SetExpression(std::u16string_view Value);
  // The job's name, a blank, "job" (compile messages name it so).
  std::u16string GetTypeName() const;
  // The text without trailing blanks and line breaks, from its first word
  // BEGIN (any case; comments and quoted text are not words) to the end;
  // the whole text when it has no such word.
  std::u16string GetBodyText() const;

  void Assign(const TWYVJobRoutine& From) { FExpression = From.FExpression; }
  // The text as a string.
  void Save(TWYVMemoryStream& Stream) const;
  void Load(TWYVMemoryStream& Stream);
  int64_t GetMemorySize() const { return int64_t(sizeof(*this)) + 2 * int64_t(FExpression.size()); }

 private:
  TWYVConfigObject* FParent;
  std::u16string FExpression;
};

}  // namespace wyv
