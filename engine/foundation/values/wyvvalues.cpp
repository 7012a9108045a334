/*
 * Keeps an ordered array of value pointers and provides editing, comparison, sorting, binary
 * search and a stream form for it. The vector has FCapacity slots, the first FCount of which are
 * in use. FOwnsValues decides whether dropping an entry deletes the value and whether Assign
 * copies contents or shares pointers. A search gives a meaningful answer only after a sort under
 * the same collation. The key list adds a row ID, written after the values, and lets each column
 * set its collation and direction.
 */
#include "engine/foundation/values/wyvvalues.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluestream.h"

namespace wyv {

namespace {

constexpr char16_t SNoValueToLoad[] = u"There is no value at position %s to load into";
constexpr char16_t SBadListCount[] = u"The list count %s at position %s does not fit the %s bytes that remain";
constexpr char16_t SNoValueToSave[] = u"There is no value at position %s to save";

// Gives 8 for 1 to 8 and 16 for 9, so that adding values one by one does not resize the vector
// each time.
int32_t RoundToEight(int32_t Value) { return int32_t(RoundUpToMultiple(Value, 8)); }

bool IsText(TWYVValue& Value) {
  return Value.DataType() == tcCharacter || (Value.DataType() == tcLob && Value.SubType() == subClob);
}

}  // namespace

TWYVValues::TWYVValues(int32_t CharacterSetToUse) : TWYVValues(CharacterSetToUse, true) {}

TWYVValues::TWYVValues(int32_t CharacterSetToUse, bool OwnsValues)
    : FCharacterSet(CharacterSetToUse), FOwnsValues(OwnsValues) {}

TWYVValues::~TWYVValues() {
  if (!FOwnsValues) return;
  // Walks every slot rather than the first FCount, so that values left behind when SetCount
  // lowered the count are freed too.
  for (int32_t i = int32_t(FItems.size()) - 1; i >= 0; --i) {
    delete FItems[size_t(i)];
    FItems[size_t(i)] = nullptr;
  }
}

// A derived class that loads into empty entries must override this; ValueForLoad turns the null
// answer into a stream error.
std::unique_ptr<TWYVValue> TWYVValues::CreateValue(int32_t) { return nullptr; }

// Nulls the slot through a reference, so that neither the destructor nor a later load meets a
// deleted value. The index is not checked here.
void TWYVValues::FreeEntry(int32_t Index) {
  TWYVValue*& entry = FItems[size_t(Index)];
  if (FOwnsValues) delete entry;
  entry = nullptr;
}

void TWYVValues::SetCapacity(int32_t Value) {
  const int32_t capacity = Value <= 0 ? 0 : RoundToEight(Value);
  if (capacity == FCapacity) return;
  if (capacity < FCount) {
    // Surplus values must go before resize drops their slots, or an owning list would leak them.
    // With 12 values, a request for 5 rounds to 8 and frees entries 11 down to 8.
    for (int32_t i = FCount - 1; i >= capacity; --i) FreeEntry(i);
    FCount = capacity;
  }
  // Entries between the count and the old capacity are empty already.
  FItems.resize(size_t(capacity), nullptr);
  FCapacity = capacity;
}

void TWYVValues::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value > FCapacity) SetCapacity(Value);
  // Lowering the count leaves the pointers in their slots, so raising it again brings the same
  // values back.
  FCount = Value;
}

void TWYVValues::Add(TWYVValue* Value) { Insert(FCount, Value); }

void TWYVValues::Insert(int32_t InsertPos, TWYVValue* Value) {
  // A position out of range is moved to the nearest end: -3 inserts at the front, and one past the
  // count appends.
  InsertPos = std::clamp(InsertPos, 0, FCount);
  const int32_t newCount = FCount + 1;
  if (RoundToEight(newCount) > FCapacity) SetCapacity(RoundToEight(newCount));
  // Moves from the end downwards; going upwards would overwrite entries that had not been moved
  // yet.
  for (int32_t i = FCount; i > InsertPos; --i) FItems[size_t(i)] = FItems[size_t(i - 1)];
  FItems[size_t(InsertPos)] = Value;
  FCount = newCount;
  // This also shrinks: a list with capacity 64 that now holds 3 values drops to 8, so capacity
  // reserved in advance does not outlast the first insertion.
  SetCapacity(RoundToEight(newCount));
}

TWYVValue* TWYVValues::Delete(int32_t DeletePos) {
  if (FCount == 0 || DeletePos < 0 || DeletePos >= FCount) return nullptr;
  TWYVValue* removed = FItems[size_t(DeletePos)];
  for (int32_t i = DeletePos; i < FCount - 1; ++i) FItems[size_t(i)] = FItems[size_t(i + 1)];
  // After the shift this slot repeats the one before it, or still holds the removed value. The
  // destructor of an owning list would otherwise delete a value twice or delete one already handed
  // back.
  FItems[size_t(FCount - 1)] = nullptr;
  --FCount;
  return removed;
}

void TWYVValues::DeleteAll() {
  // An owning list gives up its values here, so the caller must already hold the pointers in order
  // to free them.
  std::fill(FItems.begin(), FItems.end(), nullptr);
  FCount = 0;
}

void TWYVValues::ReplaceUnowned(int32_t Index, TWYVValue* Value) {
  if (FOwnsValues || Index < 0 || Index >= FCount)
    throw EWYVGeneralException(u"A list entry to point elsewhere is owned or past the count");
  FItems[size_t(Index)] = Value;
}

void TWYVValues::Clear() {
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[size_t(i)] != nullptr) FItems[size_t(i)]->SetNull(true);
}

void TWYVValues::Assign(TWYVValues& FromValues) {
  if (&FromValues == this) return;
  if (FOwnsValues) {
    const int32_t n = std::min(FCount, FromValues.Count());
    for (int32_t i = 0; i < n; ++i) {
      TWYVValue* to = FItems[size_t(i)];
      TWYVValue* from = FromValues.FItems[size_t(i)];
      if (to != nullptr && from != nullptr) to->Assign(*from);
    }
    return;
  }
  const int32_t n = FromValues.Count();
  // A list that does not own its values shares the source's pointers, so those values must live as
  // long as this list uses them.
  FItems.assign(size_t(RoundToEight(n)), nullptr);
  FCapacity = RoundToEight(n);
  std::copy_n(FromValues.FItems.begin(), n, FItems.begin());
  FCount = n;
}

int32_t TWYVValues::Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t n = std::min(FCount, ValuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    TWYVValue* a = FItems[size_t(i)];
    TWYVValue* b = ValuesToCompare.FItems[size_t(i)];
    // A position that is empty on either side is passed over and does not affect the result.
    if (a == nullptr || b == nullptr) continue;
    int32_t r;
    if (IsText(*a)) {
      const int32_t partial = i == ValuesToCompare.Count() - 1 ? PartialLength : 0;
      r = a->Compare(*b, partial, CaseInsensitive, a->Collation());
    } else {
      r = a->Compare(*b, 0, false, 0);
    }
    if (r != 0) return r;
  }
  return 0;
}

void TWYVValues::Save(TWYVMemoryStream& Stream) {
  Stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) {
    TWYVValue* v = FItems[size_t(i)];
    // The count is already in the stream, so an empty entry cannot just be left out: the reader
    // would expect one more value.
    if (v == nullptr) throw EWYVGeneralException(FormatPlaceholders(SNoValueToSave, {IntegerToString(i)}));
    v->Save(Stream);
  }
}

TWYVValue& TWYVValues::ValueForLoad(int32_t Index) {
  TWYVValue*& entry = FItems[size_t(Index)];
  // Only an owning list creates a value, because its destructor will free it; in other lists
  // nobody would.
  if (entry == nullptr && FOwnsValues) entry = CreateValue(Index).release();
  if (entry == nullptr) RaiseValueStreamCorrupt(FormatPlaceholders(SNoValueToLoad, {IntegerToString(Index)}));
  return *entry;
}

void TWYVValues::Load(TWYVMemoryStream& Stream) {
  CheckValueStreamRemaining(Stream, 4);
  const int32_t at = Stream.Position();
  const int32_t n = Stream.ReadInteger();
  // Every value takes at least its one-byte null flag.
  if (n < 0 || n > Stream.Available())
    RaiseValueStreamCorrupt(FormatPlaceholders(
        SBadListCount, {IntegerToString(n), IntegerToString(at), IntegerToString(std::max(Stream.Available(), 0))}));
  // SetCapacity alone would not free these. Going from 8 values to 3 keeps the capacity at 8, so
  // it returns at once.
  if (n < FCount) {
    for (int32_t i = FCount - 1; i >= n; --i) FreeEntry(i);
    FCount = n;
  }
  SetCapacity(n);
  FCount = n;
  for (int32_t i = 0; i < n; ++i) ValueForLoad(i).Load(Stream);
}

int32_t TWYVValues::FindValue(TWYVValue& Value, int32_t FindCollation, int32_t& ValueIndex) {
  ValueIndex = 0;
  if (FCount == 0) return 1;
  int32_t low = 0, high = FCount - 1, result = 1;
  while (high >= low) {
    ValueIndex = (low + high) / 2;
    TWYVValue* item = FItems[size_t(ValueIndex)];
    if (item == nullptr) throw EWYVGeneralException(u"A value list with empty entries cannot be searched");
    result = item->Compare(Value, 0, false, FindCollation);
    if (result < 0)
      low = ValueIndex + 1;
    else if (result > 0)
      high = ValueIndex - 1;
    else
      break;
  }
  // A negative result means the last entry probed sorts before Value, so the insertion point is
  // one further on. In 10, 20, 30 a search for 25 probes 20, then 30, and ends with index 2 and
  // result 1; a search for 35 ends at 30 with -1 and moves on to 3.
  if (result < 0) ++ValueIndex;
  return result;
}

void TWYVValues::QuickSort(int32_t L, int32_t R, int32_t SortCollation) {
  while (L < R) {
    int32_t i = L, j = R;
    // The pivot is held as a pointer to the value, not as an index, because the swaps below move
    // pointers between slots.
    TWYVValue* pivot = FItems[size_t((L + R) / 2)];
    while (i <= j) {
      while (i < R && FItems[size_t(i)]->Compare(*pivot, 0, false, SortCollation) < 0) ++i;
      while (j > L && FItems[size_t(j)]->Compare(*pivot, 0, false, SortCollation) > 0) --j;
      if (i <= j) {
        std::swap(FItems[size_t(i)], FItems[size_t(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part so that the depth stays logarithmic.
    if (j - L < R - i) {
      if (L < j) QuickSort(L, j, SortCollation);
      L = i;
    } else {
      if (i < R) QuickSort(i, R, SortCollation);
      R = j;
    }
  }
}

void TWYVValues::Sort(int32_t SortCollation) {
  // Checked before any swap, so that QuickSort may dereference each entry and a list with gaps
  // keeps its order.
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[size_t(i)] == nullptr) throw EWYVGeneralException(u"A value list with empty entries cannot be sorted");
  if (FCount > 1) QuickSort(0, FCount - 1, SortCollation);
}

// ---- Key values -------------------------------------------------------------------------

void TWYVKeyValues::Assign(TWYVValues& FromValues) {
  TWYVValues::Assign(FromValues);
  // A plain list has no row ID to give, so in that case this list keeps its own.
  if (auto* keys = dynamic_cast<TWYVKeyValues*>(&FromValues); keys != nullptr && keys != this)
    SetRowID(keys->GetRowID());
}

int32_t TWYVKeyValues::Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  if (FCount == 0 && ValuesToCompare.Count() == 0) return 0;
  if (FCount == 0 || ValuesToCompare.Count() == 0) return -1;
  const int32_t n = std::min(FCount, ValuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    TWYVValue* a = FItems[size_t(i)];
    TWYVValue* b = ValuesToCompare.Items(i);
    if (a == nullptr || b == nullptr) continue;
    int32_t r;
    if (IsText(*a)) {
      const int32_t partial = i == ValuesToCompare.Count() - 1 ? PartialLength : 0;
      r = a->Compare(*b, partial, CaseInsensitive, GetColumnCollation(i));
    } else {
      r = a->Compare(*b, 0, false, 0);
    }
    // In a descending column 5 against 3 gives 1 and is returned as -1, so the larger key comes
    // first.
    if (r != 0) return GetColumnDescending(i) ? -r : r;
  }
  return 0;
}

void TWYVKeyValues::Save(TWYVMemoryStream& Stream) {
  TWYVValues::Save(Stream);
  Stream.WriteInteger(GetRowID());
}

void TWYVKeyValues::Load(TWYVMemoryStream& Stream) {
  TWYVValues::Load(Stream);
  // The list's Load has checked only its own bytes, so the four of the row ID need a check of
  // their own.
  CheckValueStreamRemaining(Stream, 4);
  SetRowID(Stream.ReadInteger());
}

}  // namespace wyv
