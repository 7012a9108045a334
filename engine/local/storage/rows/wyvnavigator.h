// TWYVNavigator: walks the rows of one storage structure (the rows file in
// physical order, an index in key order) and keeps BOF and EOF. Subclasses
// supply the moves; the one algorithm shared by all of them is
// ValidatePosition, which steps past rows that IsRowValid rejects and, when a
// direction runs out of acceptable rows, settles on the nearest acceptable row
// behind it.
//
// FoundChanges, wherever it appears, reports that the storage layer found
// another session's changes and dropped its cached state: the navigator
// returns at once and the caller re-establishes its position.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVValues;

// Directions of a move or a validation.
inline constexpr int32_t ndForward = 1;
inline constexpr int32_t ndBackward = 2;

class TWYVNavigator {
 public:
  TWYVNavigator() = default;
  virtual ~TWYVNavigator() = default;
  TWYVNavigator(const TWYVNavigator&) = delete;
  TWYVNavigator& operator=(const TWYVNavigator&) = delete;

  // Rows visible through the navigator.
  int32_t RowCount() { return GetRowCount(); }
  // Number of the current row (0 = none).
  int32_t RowNumber() { return GetRowNumber(); }
  // At the first row or before it.
  bool BoF() const noexcept { return FBOF; }
  // At the last row or after it.
  bool EoF() const noexcept { return FEOF; }
  void SetBOF(bool Value) noexcept { FBOF = Value; }
  void SetEOF(bool Value) noexcept { FEOF = Value; }

  // Rows visible through the navigator.
  virtual int32_t GetRowCount() = 0;
  // Leaves the navigator without a current row.
  virtual void ResetPosition() = 0;
  // Whether the row at the position may be shown (true here). Setting
  // StopValidating tells ValidatePosition to stop walking in Direction.
  virtual bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating);
  // Number of the current row (0 = none).
  virtual int32_t GetRowNumber() = 0;
  // How many rows a read starting at StartingRowNumber should fetch ahead (1
  // here).
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // Positions on a row equal to SearchValues (the last value compared on its
  // first PartialLength characters when PartialLength > 0); 0 when found.
  virtual int32_t Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                         bool& FoundChanges) = 0;
  // Positions on the row with NewNumber; true when there is one.
  virtual bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) = 0;
  // Positions on the NewSequenceNumber-th row in the navigator's order.
  virtual void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) = 0;
  // First valid row; true when there is one (true here, doing nothing).
  virtual bool First(bool& FoundChanges);
  // Next valid row; false at the end.
  virtual bool Next(bool& FoundChanges) = 0;
  // Prior valid row; false at the start.
  virtual bool Prior(bool& FoundChanges) = 0;
  // Last valid row (true here, doing nothing).
  virtual bool Last(bool& FoundChanges);
  // Moves from the current row to the nearest row IsRowValid accepts: first
  // in Direction (0 counts as forward), then, when IsRowValid stops that walk
  // or the end is reached, the other way; the end run into stays marked. No
  // accepted row: no current row and BOF = EOF = true. Does nothing while it
  // is already running for this navigator (IsRowValid may move it).
  virtual void ValidatePosition(int32_t Direction, bool& FoundChanges);

 protected:
  // ValidatePosition's first test alone, for a navigator whose IsRowValid
  // never moves it: true when the row at the position is accepted where it
  // is (ValidatePosition would leave the position, BOF and EOF as they
  // are); false when ValidatePosition must run, or runs already.
  bool AcceptedWhereItIs(int32_t Direction);

  bool FBOF = false;
  bool FEOF = false;
  // ValidatePosition is running: guards against re-entry.
  bool FValidating = false;
};

}  // namespace wyv
