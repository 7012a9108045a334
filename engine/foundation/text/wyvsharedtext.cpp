#include "engine/foundation/text/wyvsharedtext.h"

#include <memory>
#include <unordered_map>

#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

namespace {

// The shared copies by text; a copy's entry lives while it has holders.
// Lock also guards each entry's count of holders.
struct TSharedTexts {
  TWYVMutex Lock;
  std::unordered_map<std::u16string_view, void*> Entries WYV_GUARDED_BY(Lock);
};

TSharedTexts& SharedTexts() {
  // Never destroyed: holders in static objects may go after it would.
  static TSharedTexts* texts = new TSharedTexts;
  return *texts;
}

}  // namespace

const std::u16string TWYVSharedText::EmptyText;

TWYVSharedText::TWYVSharedText(const TWYVSharedText& Other) noexcept {
  if (Other.FEntry == nullptr) return;
  TSharedTexts& texts = SharedTexts();
  TWYVLockGuard<TWYVMutex> guard(texts.Lock);
  FEntry = Other.FEntry;
  ++FEntry->Holders;
}

TWYVSharedText& TWYVSharedText::operator=(const TWYVSharedText& Other) noexcept {
  if (Other.FEntry == FEntry) return *this;
  TWYVSharedText copy(Other);
  Release();
  FEntry = copy.FEntry;
  copy.FEntry = nullptr;
  return *this;
}

TWYVSharedText& TWYVSharedText::operator=(std::u16string_view Value) {
  if (FEntry != nullptr && FEntry->Text == Value) return *this;
  // Value may be this holder's own text: taken before the old copy goes.
  TWYVSharedText held(Value);
  Release();
  FEntry = held.FEntry;
  held.FEntry = nullptr;
  return *this;
}

size_t TWYVSharedText::Holders() const noexcept {
  if (FEntry == nullptr) return 0;
  TSharedTexts& texts = SharedTexts();
  TWYVLockGuard<TWYVMutex> guard(texts.Lock);
  return FEntry->Holders;
}

void TWYVSharedText::Hold(std::u16string_view Value) {
  if (Value.empty()) return;
  TSharedTexts& texts = SharedTexts();
  TWYVLockGuard<TWYVMutex> guard(texts.Lock);
  auto found = texts.Entries.find(Value);
  if (found != texts.Entries.end()) {
    FEntry = static_cast<TEntry*>(found->second);
    ++FEntry->Holders;
    return;
  }
  auto entry = std::make_unique<TEntry>();
  entry->Text = Value;
  entry->Holders = 1;
  texts.Entries.emplace(std::u16string_view(entry->Text), entry.get());
  FEntry = entry.release();
}

void TWYVSharedText::Release() noexcept {
  if (FEntry == nullptr) return;
  TEntry* entry = FEntry;
  FEntry = nullptr;
  TSharedTexts& texts = SharedTexts();
  {
    TWYVLockGuard<TWYVMutex> guard(texts.Lock);
    if (--entry->Holders != 0) return;
    texts.Entries.erase(std::u16string_view(entry->Text));
  }
  delete entry;
}

}  // namespace wyv
