// A text held by many objects at once (a grantee's or grantor's name in
// every grant): equal texts (compared exactly) share one copy, kept in a
// process-wide table while some holder has it. A holder answers its text as
// a std::u16string that stays put until the holder changes or goes. The
// empty text takes no copy. Safe to use from several threads; one holder is
// used by one thread at a time, like a std::u16string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wyv {

class TWYVSharedText {
 public:
  TWYVSharedText() noexcept = default;
  explicit TWYVSharedText(std::u16string_view Value) { Hold(Value); }
  TWYVSharedText(const TWYVSharedText& Other) noexcept;
  TWYVSharedText& operator=(const TWYVSharedText& Other) noexcept;
  // Holds the copy equal to Value (made when there is none).
  TWYVSharedText& operator=(std::u16string_view Value);
  ~TWYVSharedText() { Release(); }

  // The text (the empty text when none is held).
  const std::u16string& Text() const noexcept { return FEntry != nullptr ? FEntry->Text : EmptyText; }
  bool Empty() const noexcept { return FEntry == nullptr; }
  // How many holders share this holder's copy (0 for the empty text).
  size_t Holders() const noexcept;

 private:
  struct TEntry {
    std::u16string Text;
    size_t Holders = 0;
  };
  static const std::u16string EmptyText;

  void Hold(std::u16string_view Value);
  void Release() noexcept;

  TEntry* FEntry = nullptr;
};

}  // namespace wyv
