// TWYVNavigator: the base behaviours and the two-phase validation walk.
#include "engine/local/storage/rows/wyvnavigator.h"

namespace wyv {

bool TWYVNavigator::IsRowValid(int32_t, int32_t, bool& StopValidating) {
  StopValidating = false;
  return true;
}

int32_t TWYVNavigator::GetReadAhead(int32_t, int32_t, int32_t) { return 1; }

bool TWYVNavigator::First(bool&) { return true; }

bool TWYVNavigator::Last(bool&) { return true; }

namespace {

// Clears the re-entry guard however the walk ends.
class TValidatingGuard {
 public:
  explicit TValidatingGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TValidatingGuard() { FFlag = false; }
  TValidatingGuard(const TValidatingGuard&) = delete;
  TValidatingGuard& operator=(const TValidatingGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

bool TWYVNavigator::AcceptedWhereItIs(int32_t Direction) {
  if (FValidating || GetRowCount() <= 0) return false;
  // The guard makes a ValidatePosition call from within IsRowValid return at once. It is cleared
  // again on return, so the caller can run the full walk after a false answer.
  TValidatingGuard Guard(FValidating);
  bool StopValidating = false;
  return IsRowValid(GetRowNumber(), Direction == ndBackward ? ndBackward : ndForward, StopValidating);
}

void TWYVNavigator::ValidatePosition(int32_t Direction, bool& FoundChanges) {
  // A nested call leaves FoundChanges as the caller passed it.
  if (FValidating) return;
  TValidatingGuard Guard(FValidating);
  FoundChanges = false;
  if (GetRowCount() > 0) {
    bool StopValidating = false;
    if (Direction == ndBackward) {
      const bool SavedEOF = FEOF;
      // The loops end on the flags alone, so a subclass's Prior must set FBOF and its Next FEOF
      // when rows run out.
      while (!FBOF) {
        StopValidating = false;
        if (IsRowValid(GetRowNumber(), ndBackward, StopValidating)) {
          FEOF = SavedEOF;
          return;
        }
        // Stopping ends this direction only; the walk the other way starts from the row reached
        // and tests it first.
        if (StopValidating) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
      while (!FEOF) {
        StopValidating = false;
        if (IsRowValid(GetRowNumber(), ndForward, StopValidating)) {
          FBOF = true;
          // The moves may have changed FEOF, so its value from before the walk is put back, while
          // FBOF records the end that was run into.
          FEOF = SavedEOF;
          return;
        }
        if (StopValidating) break;
        Next(FoundChanges);
        if (FoundChanges) return;
      }
    } else {
      const bool SavedBOF = FBOF;
      while (!FEOF) {
        StopValidating = false;
        if (IsRowValid(GetRowNumber(), ndForward, StopValidating)) {
          FBOF = SavedBOF;
          return;
        }
        if (StopValidating) break;
        Next(FoundChanges);
        // The flags are left as the move set them; the caller must position anew.
        if (FoundChanges) return;
      }
      while (!FBOF) {
        StopValidating = false;
        if (IsRowValid(GetRowNumber(), ndBackward, StopValidating)) {
          FBOF = SavedBOF;
          FEOF = true;
          return;
        }
        if (StopValidating) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
    }
  }
  // Reached with no rows or none accepted. The flags follow ResetPosition so that nothing it does
  // to them can remain.
  ResetPosition();
  FBOF = true;
  FEOF = true;
}

}  // namespace wyv
