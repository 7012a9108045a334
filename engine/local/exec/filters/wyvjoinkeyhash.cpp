// The rows of a joined table by one column's key (see wyvjoinkeyhash.h).
#include "engine/local/exec/filters/wyvjoinkeyhash.h"

#include <atomic>
#include <string_view>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

namespace {

// One bound shared by the whole process. Relaxed order is enough because no other data is
// published through it.
std::atomic<int64_t> JoinHashBudgetBytes{int64_t(64) << 20};

// Bytes an entry costs beyond its text: row, chain link, hash, number key,
// and its share of the bucket table (at most four links per entry).
constexpr int64_t JoinHashEntryBytes = 4 + 4 + 8 + 16 + 16;

// Takes in one code unit at a time, xor before multiply, so the order of the units counts. Equal
// texts give equal hashes, but unequal texts may share one too, so Find still compares the texts.
uint64_t HashJoinText(const std::u16string& Text) noexcept {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char16_t c : Text) {
    h ^= uint64_t(c);
    h *= 0x100000001B3ull;
  }
  return MixBits64(h ^ uint64_t(Text.size()));
}

}  // namespace

// One family for the four exact number types lets an Integer entry meet a BigInt or Decimal probe.
TWYVJoinKeyKind JoinKeyKindOf(int32_t DataType, int32_t CharacterSet) noexcept {
  switch (DataType) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcDecimal: return TWYVJoinKeyKind::Number;
    case tcCharacter:
      if (CharacterSet == csUnicode) return TWYVJoinKeyKind::Unicode;
      if (CharacterSet == csAnsi) return TWYVJoinKeyKind::Ansi;
      return TWYVJoinKeyKind::None;
    default: return TWYVJoinKeyKind::None;
  }
}

int64_t JoinHashBudget() noexcept { return JoinHashBudgetBytes.load(std::memory_order_relaxed); }

void SetJoinHashBudget(int64_t Bytes) noexcept { JoinHashBudgetBytes.store(Bytes, std::memory_order_relaxed); }

TWYVJoinKeyHash::TWYVJoinKeyHash(TWYVJoinKeyKind Kind, bool CaseInsensitive, int64_t Budget)
    : FKind(Kind), FCaseInsensitive(CaseInsensitive), FBudget(Budget) {}

// Charges 48 bytes per keyed row whatever the kind, the bucket share included before Seal has made
// the table. Rows holding "ab", "c" and NULL come to 2 * 48 + 3 * 2 + 4 = 106.
int64_t TWYVJoinKeyHash::Bytes() const noexcept {
  return int64_t(FRows.size()) * JoinHashEntryBytes + int64_t(FText.size()) * 2 + int64_t(FNullRows.size()) * 4;
}

// Add and Find both build keys here, so stored and probed values are normalized alike; a change to
// one side alone would lose matches.
bool TWYVJoinKeyHash::KeyOf(TWYVValue& Value, TNumberKey& Number, std::u16string& Text, uint64_t& Hash) {
  const int32_t type = Value.DataType();
  if (JoinKeyKindOf(type, Value.CharacterSet()) != FKind) return false;
  if (FKind == TWYVJoinKeyKind::Number) {
    switch (type) {
      case tcSmallInt: Number = {Value.GetSmallIntValue(), 0}; break;
      case tcInteger: Number = {Value.GetIntegerValue(), 0}; break;
      case tcBigInt: Number = {Value.GetLargeIntValue(), 0}; break;
      default: {
        // Whole units rounded down, so the ten-thousandths are 0..9999.
        const int64_t raw = Value.GetCurrencyValue().Raw;
        // Division truncates toward zero, so negatives need the correction below: -2.5 is raw
        // -25000, giving -2 and -5000, then -3 and 5000.
        int64_t whole = raw / Currency::Multiplier;
        int64_t fraction = raw % Currency::Multiplier;
        if (fraction < 0) {
          fraction += Currency::Multiplier;
          --whole;
        }
        Number = {whole, int32_t(fraction)};
        break;
      }
    }
    // The fraction stays below the factor 10007, so neighbouring values differ before mixing. The
    // unsigned casts make overflow wrap instead of being undefined.
    Hash = MixBits64(uint64_t(Number.Whole) * 10007u + uint64_t(Number.Fraction));
    return true;
  }
  Text.clear();
  int32_t count = 0;
  if (FKind == TWYVJoinKeyKind::Unicode) {
    const char16_t* p = Value.GetUnicodeStringBuffer(count);
    if (p != nullptr && count > 0) {
      Text.assign(p, size_t(count));
    } else {
      Text = Value.GetUnicodeStringValue();
    }
    if (FCaseInsensitive)
      for (char16_t& c : Text) c = UpperCaseMap[c];
  } else {
    // Two ANSI texts compare byte by byte only when both are held as
    // bytes; a text that is not compares through its decoded characters,
    // which only its blankness answers here.
    const char* p = Value.GetAnsiStringBuffer(count);
    // Without bytes, an empty text still gets the empty key. Any other text has no key, which
    // makes Add give up the whole hash and Find return false.
    if (p == nullptr || count <= 0) {
      if (!Value.GetAnsiStringValue().empty()) return false;
    } else {
      Text.resize(size_t(count));
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = uint8_t(p[i]);
        Text[size_t(i)] = char16_t(FCaseInsensitive ? AnsiUpperCaseMap[b] : b);
      }
    }
  }
  // Trailing blanks never decide an equality.
  size_t length = Text.size();
  while (length > 0 && Text[length - 1] == u' ') --length;
  // Must come before hashing, so that "ab" and "ab  " land in the same bucket. A text of blanks
  // alone becomes the empty key.
  Text.resize(length);
  Hash = HashJoinText(Text);
  return true;
}

// Clear keeps FKind, so setting it to None is what makes the refusal last: later Add calls return
// false at once, Seal does nothing and Find finds the hash unsealed.
bool TWYVJoinKeyHash::Refuse() {
  Clear();
  FKind = TWYVJoinKeyKind::None;
  return false;
}

bool TWYVJoinKeyHash::Add(int32_t Row, TWYVValue& Value) {
  if (FKind == TWYVJoinKeyKind::None) return false;
  // NULL rows get no entry and no chain, but they count toward the budget.
  if (Value.GetNull()) {
    FNullRows.push_back(Row);
    return Bytes() <= FBudget || Refuse();
  }
  TNumberKey number;
  uint64_t hash = 0;
  if (!KeyOf(Value, number, FProbeText, hash)) return Refuse();
  FRows.push_back(Row);
  FHashes.push_back(hash);
  if (FKind == TWYVJoinKeyKind::Number) {
    FNumbers.push_back(number);
  } else {
    // The leading 0 gives FTextStarts one element more than there are entries, so entry i always
    // has an end at i + 1. Adding "ab" and then "c" gives 0, 2, 3.
    if (FTextStarts.empty()) FTextStarts.push_back(0);
    FText += FProbeText;
    // Keeps the offsets within 32 bits even when the budget would allow more text.
    if (FText.size() > UINT32_MAX / 2) return Refuse();
    FTextStarts.push_back(uint32_t(FText.size()));
  }
  return Bytes() <= FBudget || Refuse();
}

// Kind and budget survive, so rows can be added again from the start; Find returns false until the
// next Seal.
void TWYVJoinKeyHash::Clear() {
  FSealed = false;
  FRows.clear();
  FNext.clear();
  FHashes.clear();
  FNumbers.clear();
  FText.clear();
  FTextStarts.clear();
  FHeads.clear();
  FNullRows.clear();
  FMask = 0;
}

void TWYVJoinKeyHash::Seal() {
  if (FKind == TWYVJoinKeyKind::None) return;
  // A power of two, so that size - 1 works as a bit mask, and at least twice the entry count to
  // keep chains short. 100 entries give 256 buckets and mask 255.
  size_t size = 16;
  while (size < FRows.size() * 2) size *= 2;
  FHeads.assign(size, -1);
  FMask = size - 1;
  FNext.assign(FRows.size(), -1);
  // Linked from the last entry back, so each chain runs in row order.
  for (size_t i = FRows.size(); i-- > 0;) {
    const size_t bucket = size_t(FHashes[i] & FMask);
    FNext[i] = FHeads[bucket];
    FHeads[bucket] = int32_t(i);
  }
  FSealed = true;
}

// Returns true with empty Rows when the key was looked up and nothing matched; false means no
// lookup took place, so the caller can't read it as "no partners".
bool TWYVJoinKeyHash::Find(TWYVValue& Probe, int32_t MaxRow, std::vector<int32_t>& Rows) {
  if (!FSealed || Probe.GetNull()) return false;
  TNumberKey number;
  uint64_t hash = 0;
  if (!KeyOf(Probe, number, FProbeText, hash)) return false;
  Rows.clear();
  const bool numbers = FKind == TWYVJoinKeyKind::Number;
  for (int32_t i = FHeads[size_t(hash & FMask)]; i >= 0; i = FNext[size_t(i)]) {
    // A chain mixes all keys of one bucket. The full hash rejects most strangers cheaply, and the
    // key comparison below settles the rest.
    if (FHashes[size_t(i)] != hash) continue;
    if (numbers) {
      const TNumberKey& key = FNumbers[size_t(i)];
      if (key.Whole != number.Whole || key.Fraction != number.Fraction) continue;
    } else {
      const uint32_t start = FTextStarts[size_t(i)], end = FTextStarts[size_t(i) + 1];
      if (std::u16string_view(FText).substr(start, end - start) != FProbeText) continue;
    }
    if (FRows[size_t(i)] <= MaxRow) Rows.push_back(FRows[size_t(i)]);
  }
  return true;
}

}  // namespace wyv
