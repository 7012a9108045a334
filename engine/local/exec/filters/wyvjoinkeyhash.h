// TWYVJoinKeyHash: the rows of a joined table by the value of one column,
// held in memory for one run of a statement, so that a join condition
// "column = other table's column" that no index serves finds each outer
// row's partners by one probe instead of a scan of the table (see
// README.md, "Join conditions without an index").
//
// A key is held in a form under which two values are equal exactly when
// the engine's "=" finds them equal:
// - numbers (SmallInt, Integer, BigInt, Decimal): the value's whole units
//   and its ten-thousandths, so 2 and 2.0000 are one key and 2.5 none of
//   an integer's;
// - texts of one character set (both Unicode or both ANSI) under a
//   collation without a locale: the code units without trailing blanks,
//   each mapped to upper case when the collation ignores case.
// Any other type (floats, dates, Booleans, texts under a locale's
// collation, which equal texts of other units) has no such form: the
// condition then keeps its scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wyv {

class TWYVValue;

// The family a value's key belongs to; keys of two families never meet.
enum class TWYVJoinKeyKind : int32_t { None, Number, Unicode, Ansi };

// The family of a value of DataType in CharacterSet (texts only); None
// when values of the type have no key form.
TWYVJoinKeyKind JoinKeyKindOf(int32_t DataType, int32_t CharacterSet) noexcept;

// Bytes a join hash may hold (64 MiB unless a test sets another bound);
// past them its table keeps the scan.
int64_t JoinHashBudget() noexcept;
void SetJoinHashBudget(int64_t Bytes) noexcept;

class TWYVJoinKeyHash {
 public:
  // Keys of Kind; texts compared ignoring case when CaseInsensitive.
  TWYVJoinKeyHash(TWYVJoinKeyKind Kind, bool CaseInsensitive, int64_t Budget);

  TWYVJoinKeyKind Kind() const noexcept { return FKind; }
  // Row's value Value (rows added in ascending order; a NULL value goes to
  // NullRows). False, the hash emptied, once its bytes pass the budget or
  // a value has no key of the hash's kind.
  bool Add(int32_t Row, TWYVValue& Value);
  // Everything added let go (a scan that starts again).
  void Clear();
  // After the last Add: the bucket table made.
  void Seal();
  // Rows := the rows whose key equals Probe's, ascending, those past
  // MaxRow left out. False (Rows untouched) when Probe has no key of the
  // hash's kind. A NULL probe is not looked up (the caller decides).
  bool Find(TWYVValue& Probe, int32_t MaxRow, std::vector<int32_t>& Rows);
  // The rows whose value was NULL, ascending.
  const std::vector<int32_t>& NullRows() const noexcept { return FNullRows; }
  int64_t Bytes() const noexcept;
  int32_t Count() const noexcept { return int32_t(FRows.size()); }

 private:
  struct TNumberKey {
    int64_t Whole = 0;
    int32_t Fraction = 0;
  };
  // Value's key (Number, or Text and its Hash); false when it has none.
  bool KeyOf(TWYVValue& Value, TNumberKey& Number, std::u16string& Text, uint64_t& Hash);
  bool Refuse();

  TWYVJoinKeyKind FKind;
  bool FCaseInsensitive;
  int64_t FBudget;
  bool FSealed = false;
  std::vector<int32_t> FRows;
  std::vector<int32_t> FNext;
  std::vector<uint64_t> FHashes;
  std::vector<TNumberKey> FNumbers;
  // Texts: entry i's units are FText[FTextStarts[i], FTextStarts[i + 1]).
  std::u16string FText;
  std::vector<uint32_t> FTextStarts;
  std::vector<int32_t> FHeads;
  uint64_t FMask = 0;
  std::vector<int32_t> FNullRows;
  // The probe's key, reused between probes.
  std::u16string FProbeText;
};

}  // namespace wyv
