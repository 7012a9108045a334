// TWYVIndexKeyComparator and TWYVIndexKeyProbe: key order read in place.
#include "engine/local/storage/index/wyvindexkeycomparator.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"

namespace wyv {

namespace {

// Orders stored keys against search values, or against each other, straight from their bytes.
// PrepareAll turns each search value into the form its column compares with and records that form
// as a mode; Compare then takes the inlined integer path or walks the columns through CompareFrom
// and CompareColumn until one differs. The probe must be prepared with the same comparator before
// any Compare, since modes and buffer sizes follow that index's slots. Comparing also writes the
// probe's text buffer, so one probe cannot serve two comparisons at the same time. CompareKeys
// needs no probe and applies the same NULL and descending rules to two key images.
template <typename T>
inline int32_t Sign3(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// NaN after every other double and equal to NaN, as the value class orders.
inline int32_t CompareDoubles(double A, double B) {
  // Every < test with a NaN is false, so Sign3 alone would call NaN equal to all numbers and a
  // bisection would lose its order.
  const bool na = std::isnan(A), nb = std::isnan(B);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return Sign3(A, B);
}

inline bool IsTextValue(TWYVValue& V) {
  return V.DataType() == tcCharacter || (V.DataType() == tcLob && V.SubType() == subClob);
}

// Code page 0 counts as 1252, so a value with 0 and a column with 1252 match and need no
// conversion.
inline int32_t NormalCodePage(int32_t CodePage) { return CodePage == 0 ? 1252 : CodePage; }

inline bool IsTextSlot(const TWYVIndexKeySlot& S) {
  return S.Kind == skVarChar || S.Kind == skFixedChar || (S.Kind == skLob && S.SubType == subClob);
}

// The value's text as UTF-16, in place where it is stored so.
void WideTextOf(TWYVValue& V, std::u16string& Out) {
  // Numbers, dates and other values that are not text are compared with a text column by their
  // string form.
  if (!IsTextValue(V)) {
    Out = V.AsString();
    return;
  }
  if (V.CharacterSet() == 1) {
    int32_t count = 0;
    const char16_t* p = V.GetUnicodeStringBuffer(count);
    // Without a direct buffer the text is fetched through GetStringValue below.
    if (p != nullptr) {
      Out.assign(p, size_t(std::max(count, 0)));
      return;
    }
  }
  Out = V.GetStringValue();
}

// The key slot's integer by kind.
inline int64_t SlotInteger(TWYVIndexSlotKind Kind, const uint8_t* D) {
  // The default case reads 8 bytes and so serves BigInt and Decimal, the latter as its raw scaled
  // number. A Boolean is reduced to 0 or 1, which makes any two nonzero bytes equal.
  switch (Kind) {
    case skBoolean: return D[0] != 0 ? 1 : 0;
    case skSmallInt: return LoadIndexField<int16_t>(D);
    case skInteger: return LoadIndexField<int32_t>(D);
    default: return LoadIndexField<int64_t>(D);
  }
}

}  // namespace

// ---- TWYVIndexKeyProbe ------------------------------------------------------------

void TWYVIndexKeyProbe::PrepareAll(const TWYVIndexKeyComparator& Comparator, TWYVValues& Values,
                                   int32_t PartialLength, bool CaseInsensitive) {
  using P = TWYVIndexKeyProbeValue;
  const int32_t columns = Comparator.ColumnCount();
  const int32_t given = Values.Count();
  FCount = std::min(given, columns);
  // The entries only grow in number, so their text and byte buffers are reused by later searches.
  if (FCapacity < columns) {
    FValues.resize(size_t(columns));
    FCapacity = columns;
  }
  const TWYVIndexKeySlot* slots = Comparator.Slots();
  const int32_t charSet = Comparator.CharacterSet();
  P* values = FValues.data();
  for (int32_t i = 0; i < FCount; ++i) {
    const TWYVIndexKeySlot& slot = slots[i];
    P& out = values[i];
    // The test uses the number of given values, not FCount: with 3 values for a 2-column index the
    // last given one is never compared, so no column gets a partial length.
    out.FPartialLength = i == given - 1 ? std::max(PartialLength, 0) : 0;
    out.FIgnoreCase = CaseInsensitive || slot.CaseInsensitive;
    TWYVValue* v = Values.Items(i);
    // Number and text fields may still hold data of an earlier search; pmNull keeps CompareColumn
    // from reading them.
    if (v == nullptr || v->GetNull()) {
      out.FMode = P::pmNull;
      continue;
    }
    // A number of the column's own type: its raw getter, no conversion.
    if (v->DataType() == slot.DataType) {
      // Each handled case continues with the next column. A Decimal gets pmCurrency because both
      // sides hold the same scaled raw number and can be compared directly.
      switch (slot.Kind) {
        case skSmallInt: out.FInteger = v->GetSmallIntValue(); out.FMode = P::pmInteger; continue;
        case skInteger: out.FInteger = v->GetIntegerValue(); out.FMode = P::pmInteger; continue;
        case skBigInt: out.FInteger = v->GetLargeIntValue(); out.FMode = P::pmInteger; continue;
        case skDecimal: out.FInteger = v->GetCurrencyValue().Raw; out.FMode = P::pmCurrency; continue;
        default: break;
      }
    }
    PrepareValue(slot, *v, out, charSet);
  }
  // Sized here once for the longest column, because CompareColumn copies key text into it without
  // checking the room.
  if (charSet == 1 && int32_t(FKeyText.size()) < Comparator.MaxTextLength())
    FKeyText.resize(size_t(Comparator.MaxTextLength()));
  // A first column that compares as a plain integer gets the inlined path.
  FFastKind = fkNone;
  // A NULL, float or decimal searched in an integer column has another mode and must take the
  // general path, since the inlined one compares bare integers.
  if (FCount > 0 && (values[0].FMode == P::pmInteger || values[0].FMode == P::pmCurrency)) {
    switch (slots[0].Kind) {
      case skSmallInt: FFastKind = fkInt16; break;
      case skInteger: FFastKind = fkInt32; break;
      case skBigInt:
      // Decimal shares the 64-bit path: raw values of equal scale sort as plain integers.
      case skDecimal: FFastKind = fkInt64; break;
      default: break;
    }
    FFastValue = values[0].FInteger;
  }
}

void TWYVIndexKeyProbe::PrepareValue(const TWYVIndexKeySlot& Slot, TWYVValue& V, TWYVIndexKeyProbeValue& Out,
                                     int32_t PageCharSet) {
  const int32_t vt = V.DataType();
  using P = TWYVIndexKeyProbeValue;
  if (IsTextSlot(Slot)) {
    // LOB columns take UTF-16 whatever the page's character set, as CompareColumn sets them
    // against an empty UTF-16 text.
    if (PageCharSet == 1 || Slot.Kind == skLob) {
      WideTextOf(V, Out.FWide);
      Out.FMode = P::pmWide;
      return;
    }
    // Text already in the column's code page is taken as it is, which spares two conversions.
    if (IsTextValue(V) && V.CharacterSet() == 0 && NormalCodePage(V.CodePage()) == NormalCodePage(Slot.CodePage)) {
      int32_t count = 0;
      const char* p = V.GetAnsiStringBuffer(count);
      if (p != nullptr) {
        Out.FAnsi.assign(p, size_t(std::max(count, 0)));
      } else {
        Out.FAnsi = V.GetAnsiStringValue();
      }
      Out.FMode = P::pmAnsi;
      return;
    }
    // Text of another code page or of UTF-16: compared 8-bit when it
    // survives the key's code page unchanged, else as UTF-16 per key.
    WideTextOf(V, Out.FWide);
    Out.FAnsi = UnicodeToAnsi(Out.FWide, Slot.CodePage);
    // The round trip shows whether the code page can hold the text. With 1252, "é" comes back
    // unchanged and is compared as 8-bit; a Greek omega does not, and its substitute could wrongly
    // equal a stored key, so the UTF-16 form is kept.
    Out.FMode = AnsiToUnicode(Out.FAnsi, Slot.CodePage) == Out.FWide ? P::pmAnsi : P::pmWideOfAnsi;
    return;
  }
  switch (Slot.Kind) {
    case skLob:
    case skVarBytes:
    case skFixedBytes:
      if (vt == tcBytes || (vt == tcLob && V.SubType() != subClob)) {
        int32_t length = 0;
        const uint8_t* p = V.GetBytesBuffer(length);
        if (p != nullptr) {
          Out.FBytes.assign(p, p + std::max(length, 0));
        } else {
          // The buffer may still hold bytes of an earlier search, so it has to be emptied.
          Out.FBytes.clear();
        }
      } else {
        Out.FBytes = V.AsBytes();
      }
      Out.FMode = P::pmBytes;
      return;
    case skBoolean:
      // Reduced to 1 or 0 to match what SlotInteger yields for the key.
      Out.FInteger = (vt == tcBoolean ? V.GetBooleanValue() : V.AsBoolean()) ? 1 : 0;
      Out.FMode = P::pmInteger;
      return;
    case skFloat:
      Out.FDouble = vt == tcFloat ? V.GetDoubleValue() : V.AsDouble();
      Out.FMode = P::pmDouble;
      return;
    case skDecimal:
      Out.FInteger = (vt == tcDecimal ? V.GetCurrencyValue() : V.AsCurrency()).Raw;
      Out.FMode = P::pmCurrency;
      return;
    default: break;
  }
  // Only integer-like columns get this far. The mode is set up front, and just the float and
  // decimal cases at the end replace it.
  Out.FMode = P::pmInteger;
  // The data type decides here, not the slot kind, because dates, times and intervals are stored
  // as plain integers and their kind does not tell them apart.
  switch (Slot.DataType) {
    case tcDate: Out.FInteger = vt == tcDate ? V.GetIntegerValue() : V.AsDate(); return;
    case tcTime: Out.FInteger = vt == tcTime ? V.GetIntegerValue() : V.AsTime(); return;
    case tcTimestamp: Out.FInteger = vt == tcTimestamp ? V.GetLargeIntValue() : V.AsTimeStamp(); return;
    case tcYearMonthInterval:
      // An interval of the column's type is taken raw; other values are converted using the
      // column's SubType.
      Out.FInteger = vt == tcYearMonthInterval ? V.GetIntegerValue() : V.GetYearMonthInterval(Slot.SubType);
      return;
    case tcDayTimeInterval:
      Out.FInteger = vt == tcDayTimeInterval ? V.GetLargeIntValue() : V.GetDayTimeInterval(Slot.SubType);
      return;
    default: break;
  }
  // SmallInt, Integer, BigInt: a float or decimal search value keeps its
  // fraction.
  if (vt == tcFloat) {
    // Truncating 5.5 to 5 would make key 5 equal to it; kept as a double, key 5 sorts before it.
    Out.FDouble = V.GetDoubleValue();
    Out.FMode = P::pmDouble;
  } else if (vt == tcDecimal) {
    // The raw form of 5.5 is 55000. CompareColumn scales the key to match, so key 5 becomes 50000
    // and sorts before it.
    Out.FInteger = V.GetCurrencyValue().Raw;
    Out.FMode = P::pmDecimal;
  } else {
    Out.FInteger = V.AsLargeInt();
  }
}

// ---- TWYVIndexKeyComparator ---------------------------------------------------------

TWYVIndexKeyComparator::TWYVIndexKeyComparator(const TWYVIndexKeyDef& Def)
    : FDef(Def),
      FSlots(Def.Slots().data()),
      FColumnCount(Def.ColumnCount()),
      FCharacterSet(Def.CharacterSet()),
      FCharSize(Def.CharSize()) {
  // Takes the length of every slot, so the result is an upper bound for text columns. FSlots
  // points into Def's slot list, which must therefore outlive this object and stay in place.
  for (const TWYVIndexKeySlot& s : Def.Slots()) FMaxTextLength = std::max(FMaxTextLength, s.Length);
  FFirstDescending = Def.ColumnCount() > 0 && Def.Slot(0).Descending;
}

int32_t TWYVIndexKeyComparator::StoredCount(const TWYVIndexKeySlot& Slot, const uint8_t* SlotData) {
  const int32_t count = LoadIndexField<uint16_t>(SlotData + IndexSlotDataOffset);
  // The cap keeps reads inside the slot: a stored count of 300 in a column of length 50 yields 50.
  return std::min(count, Slot.Length);
}

int32_t TWYVIndexKeyComparator::Compare(const uint8_t* Key, TWYVIndexKeyProbe& Probe) const {
  // A first column that compares as a plain integer takes the inlined path.
  switch (Probe.FFastKind) {
    // FastCompare decides on the first column and calls CompareFrom from column 1 only on a tie
    // with more columns to compare.
    case fkInt16: return FastCompare<int16_t>(*this, Probe)(Key);
    case fkInt32: return FastCompare<int32_t>(*this, Probe)(Key);
    case fkInt64: return FastCompare<int64_t>(*this, Probe)(Key);
    default: break;
  }
  // This must precede CompareFrom, which would return 0 for a probe without columns and so report
  // a match.
  if (Probe.FCount == 0) return -1;
  return CompareFrom(Key, Probe, 0);
}

int32_t TWYVIndexKeyComparator::CompareFrom(const uint8_t* Key, TWYVIndexKeyProbe& Probe, int32_t FirstColumn) const {
  const int32_t n = Probe.FCount;
  const TWYVIndexKeySlot* slots = FSlots;
  for (int32_t i = FirstColumn; i < n; ++i) {
    const TWYVIndexKeySlot& slot = slots[i];
    const int32_t r = CompareColumn(slot, Key + slot.Offset, Probe.FValues[size_t(i)], Probe.FKeyText);
    // The reversal covers NULL too: a NULL key gives -1 against a value, so in a descending column
    // it sorts after it.
    if (r != 0) return slot.Descending ? -r : r;
  }
  return 0;
}

int32_t TWYVIndexKeyComparator::CompareColumn(const TWYVIndexKeySlot& Slot, const uint8_t* SlotData,
                                              TWYVIndexKeyProbeValue& V, std::vector<char16_t>& Scratch) const {
  using P = TWYVIndexKeyProbeValue;
  const bool keyNull = SlotData[IndexSlotFlagOffset] == IndexSlotNull;
  // NULL is settled before any data is read, because the bytes behind a NULL flag and the fields
  // of a NULL probe carry no value.
  if (V.FMode == P::pmNull) return keyNull ? 0 : 1;
  if (keyNull) return -1;
  const uint8_t* d = SlotData + IndexSlotDataOffset;
  switch (Slot.Kind) {
    case skBoolean:
    case skSmallInt:
    case skInteger:
    case skBigInt: {
      const int64_t k = SlotInteger(Slot.Kind, d);
      if (V.FMode == P::pmDouble) return CompareDoubles(double(k), V.FDouble);
      // The product is formed in 128 bits, since a BigInt key above about 922 trillion times
      // 10,000 no longer fits into 64.
      if (V.FMode == P::pmDecimal) return Sign3<__int128>(__int128(k) * 10000, V.FInteger);
      return Sign3(k, V.FInteger);
    }
    case skFloat: return CompareDoubles(LoadIndexField<double>(d), V.FDouble);
    case skDecimal: return Sign3(LoadIndexField<int64_t>(d), V.FInteger);
    case skVarChar:
    case skFixedChar: {
      // Fixed-length text has no count in front and is compared over the column's full length; the
      // variable form reads its count and steps over it.
      int32_t count = Slot.Length;
      if (Slot.Kind == skVarChar) {
        count = StoredCount(Slot, SlotData);
        d += IndexSlotCountSize;
      }
      if (FCharSize == 2) {
        // The copy fits because preparation sized the buffer to the longest column and StoredCount
        // caps the count. The probe side is FWide, the form PrepareValue gives text when pages
        // hold UTF-16.
        std::memcpy(Scratch.data(), d, size_t(count) * 2);
        return CompareBufferWithCollation(Slot.Collation, Scratch.data(), count, V.FIgnoreCase, V.FPartialLength,
                                          int32_t(V.FWide.size()), V.FWide.data());
      }
      if (V.FMode == P::pmAnsi)
        return CompareAnsiWithCollation(Slot.Collation, reinterpret_cast<const char*>(d), count, V.FIgnoreCase,
                                        V.FPartialLength, int32_t(V.FAnsi.size()), V.FAnsi.data());
      // Left for pmWideOfAnsi: the key is widened at each comparison, which allocates but loses
      // nothing of the search text.
      const std::u16string key =
          AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(d), size_t(count)), Slot.CodePage);
      return CompareWithCollation(Slot.Collation, key, V.FWide, V.FIgnoreCase, V.FPartialLength);
    }
    case skVarBytes:
    case skFixedBytes: {
      // As with text, just the variable form has a count to read and skip; the probe's own length
      // may differ from the column's.
      int32_t count = Slot.Length;
      if (Slot.Kind == skVarBytes) {
        count = StoredCount(Slot, SlotData);
        d += IndexSlotCountSize;
      }
      return CompareBuffers(d, count, V.FBytes.data(), int32_t(V.FBytes.size()));
    }
    case skLob:
      // Nothing is stored: the key reads as empty text or no bytes.
      if (V.FMode == P::pmBytes) return V.FBytes.empty() ? 0 : -1;
      return CompareWithCollation(Slot.Collation, u"", V.FWide, V.FIgnoreCase, V.FPartialLength);
  }
  return 0;
}

// Both images must come from this index, since one slot description is used to read both.
int32_t TWYVIndexKeyComparator::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, int32_t Columns) const {
  const int32_t n = std::min(Columns, FDef.ColumnCount());
  // The same answer as Compare gives when there is no column to compare.
  if (n <= 0) return -1;
  // Declared outside the loop so that several text columns can share their storage.
  std::u16string w1, w2;
  for (int32_t i = 0; i < n; ++i) {
    const TWYVIndexKeySlot& slot = FDef.Slot(i);
    const uint8_t* s1 = Key1 + slot.Offset;
    const uint8_t* s2 = Key2 + slot.Offset;
    const bool n1 = s1[0] == IndexSlotNull, n2 = s2[0] == IndexSlotNull;
    int32_t r = 0;
    if (n1 || n2) {
      // Two NULLs tie and the next column decides; a single NULL sorts first, before the
      // descending reversal below.
      r = n1 == n2 ? 0 : (n1 ? -1 : 1);
    } else {
      const uint8_t* d1 = s1 + IndexSlotDataOffset;
      const uint8_t* d2 = s2 + IndexSlotDataOffset;
      switch (slot.Kind) {
        case skBoolean:
        case skSmallInt:
        case skInteger:
        case skBigInt:
        // Both numbers come from the same column and have the same scale, so Decimal needs no
        // scaling here.
        case skDecimal: r = Sign3(SlotInteger(slot.Kind, d1), SlotInteger(slot.Kind, d2)); break;
        case skFloat: r = CompareDoubles(LoadIndexField<double>(d1), LoadIndexField<double>(d2)); break;
        case skVarChar:
        case skFixedChar:
        case skVarBytes:
        case skFixedBytes: {
          int32_t c1 = slot.Length, c2 = slot.Length;
          if (slot.Kind == skVarChar || slot.Kind == skVarBytes) {
            c1 = StoredCount(slot, s1);
            c2 = StoredCount(slot, s2);
            d1 += IndexSlotCountSize;
            d2 += IndexSlotCountSize;
          }
          if (slot.Kind == skVarBytes || slot.Kind == skFixedBytes) {
            r = CompareBuffers(d1, c1, d2, c2);
          } else if (FCharSize == 2) {
            // Page text may be unaligned for char16_t, so both sides are copied before the
            // collation reads them.
            w1.resize(size_t(c1));
            w2.resize(size_t(c2));
            std::memcpy(w1.data(), d1, size_t(c1) * 2);
            std::memcpy(w2.data(), d2, size_t(c2) * 2);
            r = CompareWithCollation(slot.Collation, w1, w2, slot.CaseInsensitive, 0);
          } else {
            // Both texts are in the column's code page and can be compared without conversion.
            r = CompareAnsiWithCollation(slot.Collation, reinterpret_cast<const char*>(d1), c1, slot.CaseInsensitive,
                                         0, c2, reinterpret_cast<const char*>(d2));
          }
          break;
        }
        // A LOB slot stores no content, so two LOBs that are not NULL tie and later columns
        // decide.
        case skLob: r = 0; break;
      }
    }
    if (r != 0) return slot.Descending ? -r : r;
  }
  return 0;
}

}  // namespace wyv
