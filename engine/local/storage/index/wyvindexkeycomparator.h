// TWYVIndexKeyComparator: the key order of one index, prepared once from
// its TWYVIndexKeyDef, and TWYVIndexKeyProbe, search values prepared once per
// search. A comparison reads the key's slots in place from the page image
// and the probe's values from plain fields: no virtual call and no
// allocation per column in the bisections.
//
// The order (the same as TWYVKeyValues.Compare over the page's key values):
// columns in order, over as many columns as both sides have; NULL before
// every value and two NULLs equal; text under the index column's collation,
// ignoring case when the search asks for it or the column always does, the
// partial length applying to the last given search value only; numbers by
// value (an integer key against a float or decimal search value exactly as
// the value class compares them); bytes bytewise; the first column that
// differs decides and a descending column reverses its sign; all compared
// columns equal gives 0, no column to compare gives -1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"

namespace wyv {


// One search value in the form its key column compares with.
struct TWYVIndexKeyProbeValue {
  enum Mode : uint8_t {
    pmNull,       // the search value is NULL
    pmInteger,    // Int64 against an integer, date, time, interval or Boolean key
    pmDouble,     // against a Float key, or an integer key searched by a float
    pmDecimal,    // decimal raw (x 10,000) against an integer key
    pmCurrency,   // decimal raw against a Decimal key
    pmWide,       // UTF-16 text
    pmAnsi,       // 8-bit text in the column's code page
    pmWideOfAnsi, // text not representable in the ANSI key's code page
    pmBytes,
  };
  Mode FMode = pmNull;
  int64_t FInteger = 0;
  double FDouble = 0.0;
  // The partial length for this column (0: whole values).
  int32_t FPartialLength = 0;
  bool FIgnoreCase = false;
  std::u16string FWide;
  std::string FAnsi;
  std::vector<uint8_t> FBytes;
};

class TWYVIndexKeyComparator;

// The shape of a search whose first key column compares as a plain integer
// of the given width (the bisections then run a comparison inlined for it).
enum TWYVIndexKeyFastKind : uint8_t { fkNone, fkInt16, fkInt32, fkInt64 };

class TWYVIndexKeyProbe {
 public:
  // Converts Values for Comparator's index; buffers keep their capacity
  // between searches. Conversion failures of the value class propagate.
  // One value of an integer column's own type (what searches of integer
  // keys give most) is prepared inline; the rest out of line.
  inline void Prepare(const TWYVIndexKeyComparator& Comparator, TWYVValues& Values, int32_t PartialLength,
                      bool CaseInsensitive);
  // Columns compared: the smaller of the given and the index's counts.
  int32_t Count() const noexcept { return FCount; }
  TWYVIndexKeyFastKind FastKind() const noexcept { return FFastKind; }

 private:
  friend class TWYVIndexKeyComparator;
  void PrepareValue(const TWYVIndexKeySlot& Slot, TWYVValue& Value, TWYVIndexKeyProbeValue& Out, int32_t PageCharSet);
  // Prepare's work for any values.
  void PrepareAll(const TWYVIndexKeyComparator& Comparator, TWYVValues& Values, int32_t PartialLength,
                  bool CaseInsensitive);
  // Prepare's work for one search value (against the first column) of the
  // column's own type when that is SmallInt, Integer or BigInt and the value
  // is not NULL, with the probe's first entry allocated; false, nothing
  // changed, for any other value. PartialLength is the one that value takes.
  inline bool PrepareSingleInteger(const TWYVIndexKeyComparator& Comparator, TWYVValue* Value,
                                   int32_t PartialLength, bool CaseInsensitive);

  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TWYVIndexKeyFastKind FFastKind = fkNone;
  // The first search value when FFastKind is not fkNone.
  int64_t FFastValue = 0;
  std::vector<TWYVIndexKeyProbeValue> FValues;
  // An aligned copy of a key's UTF-16 text (page text may be unaligned).
  std::vector<char16_t> FKeyText;
};

class TWYVIndexKeyComparator {
 public:
  explicit TWYVIndexKeyComparator(const TWYVIndexKeyDef& Def);

  const TWYVIndexKeyDef& Def() const noexcept { return FDef; }
  // The key data at Key against the probe: -1, 0 or 1 as the key sorts
  // before, equal to or after it.
  int32_t Compare(const uint8_t* Key, TWYVIndexKeyProbe& Probe) const;
  // A comparison for a probe whose FastKind is the width of T, with what it
  // reads of the probe held in registers: the first column inlined, the
  // others (on a tie) as Compare does.
  template <typename T>
  struct FastCompare {
    const TWYVIndexKeyComparator& Comparator;
    TWYVIndexKeyProbe& Probe;
    const int64_t Value;
    const int32_t Count;
    const bool Descending;
    FastCompare(const TWYVIndexKeyComparator& C, TWYVIndexKeyProbe& P)
        : Comparator(C), Probe(P), Value(P.FFastValue), Count(P.FCount), Descending(C.FFirstDescending) {}
    int32_t operator()(const uint8_t* Key) const {
      int32_t r = -1;
      if (Key[0] != 0) {
        const int64_t k = LoadIndexField<T>(Key + 1);
        r = int32_t(k > Value) - int32_t(k < Value);
      }
      if (Descending) r = -r;
      if (r != 0 || Count == 1) return r;
      return Comparator.CompareFrom(Key, Probe, 1);
    }
  };
  int32_t MaxTextLength() const noexcept { return FMaxTextLength; }
  int32_t ColumnCount() const noexcept { return FColumnCount; }
  const TWYVIndexKeySlot* Slots() const noexcept { return FSlots; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  // Two key images of this index over their first Columns columns, without
  // partial length, case-sensitive (unless a column ignores case).
  int32_t CompareKeys(const uint8_t* Key1, const uint8_t* Key2, int32_t Columns) const;
  // The characters or bytes a VarChar/VarBytes slot holds: the stored
  // count, never more than the column's length.
  static int32_t StoredCount(const TWYVIndexKeySlot& Slot, const uint8_t* SlotData);

 private:
  template <typename T>
  friend struct FastCompare;
  int32_t CompareFrom(const uint8_t* Key, TWYVIndexKeyProbe& Probe, int32_t FirstColumn) const;
  int32_t CompareColumn(const TWYVIndexKeySlot& Slot, const uint8_t* SlotData, TWYVIndexKeyProbeValue& Value,
                        std::vector<char16_t>& Scratch) const;

  const TWYVIndexKeyDef& FDef;
  // Copies of the definition's shape, next to each other for the searches.
  const TWYVIndexKeySlot* FSlots;
  int32_t FColumnCount;
  int32_t FCharacterSet;
  int32_t FCharSize;
  int32_t FMaxTextLength = 0;
  bool FFirstDescending = false;
};

// ---- Inline preparation ----------------------------------------------------------

inline void TWYVIndexKeyProbe::Prepare(const TWYVIndexKeyComparator& Comparator, TWYVValues& Values,
                                       int32_t PartialLength, bool CaseInsensitive) {
  const int32_t columns = Comparator.ColumnCount();
  const int32_t given = Values.Count();
  if (FCapacity < columns) [[unlikely]] {
    FValues.resize(size_t(columns));
    FCapacity = columns;
  }
  // Exactly one value compared: one given, or a one-column index.
  if (columns >= 1 && given >= 1 && (given == 1 || columns == 1) &&
      PrepareSingleInteger(Comparator, Values.Items(0), given == 1 ? PartialLength : 0, CaseInsensitive)) {
    FCount = 1;
    return;
  }
  PrepareAll(Comparator, Values, PartialLength, CaseInsensitive);
}

inline bool TWYVIndexKeyProbe::PrepareSingleInteger(const TWYVIndexKeyComparator& Comparator, TWYVValue* Value,
                                                    int32_t PartialLength, bool CaseInsensitive) {
  // The same fields as the general loop and its epilogue set for one search
  // value that is not NULL and of the integer column's own type.
  using P = TWYVIndexKeyProbeValue;
  const TWYVIndexKeySlot& slot = Comparator.Slots()[0];
  if (Value == nullptr || Value->DataType() != slot.DataType) return false;
  int64_t v;
  TWYVIndexKeyFastKind kind;
  switch (slot.Kind) {
    case skSmallInt:
      if (Value->GetNull()) return false;
      v = Value->GetSmallIntValue();
      kind = fkInt16;
      break;
    case skInteger:
      if (Value->GetNull()) return false;
      v = Value->GetIntegerValue();
      kind = fkInt32;
      break;
    case skBigInt:
      if (Value->GetNull()) return false;
      v = Value->GetLargeIntValue();
      kind = fkInt64;
      break;
    default: return false;
  }
  if (Comparator.CharacterSet() == 1 && int32_t(FKeyText.size()) < Comparator.MaxTextLength())
    FKeyText.resize(size_t(Comparator.MaxTextLength()));
  P& out = FValues[0];
  out.FPartialLength = std::max(PartialLength, 0);
  out.FIgnoreCase = CaseInsensitive || slot.CaseInsensitive;
  out.FMode = P::pmInteger;
  out.FInteger = v;
  FFastKind = kind;
  FFastValue = v;
  return true;
}

}  // namespace wyv
