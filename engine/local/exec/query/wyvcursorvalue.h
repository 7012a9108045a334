// TWYVCursorValue: the value of a table reference (ttTABLEREF), a table
// named in a query's FROM clause or the target of UPDATE and DELETE. It owns
// a plain local cursor on the table and the row that the reference stands
// on (its active row, which column references of that table read), and
// keeps the database it opened the table in open while it lives.
//
// The row-stepping operations (FirstRow, NextRow, LastRow, PriorRow,
// RefreshRow) run nested-loop joins over the reference's join list
// (argument 2: one join token per joined table, whose target's value is the
// joined table's cursor value and whose filter object is the handle of the
// join condition's query filter on that table's cursor). Each answers
// whether the reference, with everything joined to it, stands on a valid
// combination; deleted rows are never the active row.
//
// Joins step like an odometer, the last join fastest. A later join that
// restarts (FirstRow or LastRow) keeps the join filter it was activated
// with, which is right only while no join condition refers to a table
// joined earlier in the same list; the join-order steps ensure that, and
// debug builds assert it. A left outer join keeps the outer row when
// nothing matches (the joined table then stands past its last row, its
// row all NULL).
//
// A join whose condition is one equality on an indexed column of the
// joined table (the join filter answers IndexEqualRows) does not activate
// the filter: each outer row looks its partners up through the index (one
// descent, the equal entries read where it ends) and the joined table
// steps along those row numbers, read one by one; other filters of the
// joined table still apply. So does an equality with another table's
// column that no index serves, through a hash of the joined table's rows
// its filter keeps for the run (IndexEqualRows), the rows then shown from
// the copies the hash's build took where it kept them
// (TWYVLocalCursor::LoadQueryFilterRow). Any other join activates
// its filter per outer row and walks the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/local/exec/cursor/wyvsetrowsahead.h"
#include "engine/local/exec/eval/wyvevaluatorsources.h"

namespace wyv {

class TWYVCursorRow;
class TWYVDatabaseManager;
class TWYVExprToken;
class TWYVLocalCursor;
class TWYVLocalExprEvaluator;
class TWYVQueryDatabase;
class TWYVSessionManager;
struct TWYVQueryTableSource;

// The handle of the query filter a condition or join token holds (0: none).
int32_t FilterHandleOf(const TWYVExprToken& Token);
void SetFilterHandle(TWYVExprToken& Token, int32_t Handle);

// The query layer's view of Manager, as the evaluator's session knows it
// (null: no session, or not a local database).
TWYVQueryDatabase* QueryDatabaseOf(TWYVLocalExprEvaluator& Evaluator, TWYVDatabaseManager* Manager);
// A plain (not indexed, never exclusive) local cursor over an opened table
// or view, named Name, read-only when asked or the table is; it takes
// over the manager's open. A failure closes the manager again; a source
// of neither kind is refused.
std::unique_ptr<TWYVLocalCursor> OpenQuerySourceCursor(const TWYVQueryTableSource& Source, std::u16string_view Name,
                                                       bool ReadOnly);

class TWYVCursorValue final : public TWYVReferenceValue, public TWYVTableReferenceSource {
 public:
  // Value as a cursor value, null when it is none: an exact type test (the
  // class has no subclasses), which the joins' per-row paths (a column's
  // table row, the joined table, the driver) take instead of a cross-cast.
  static TWYVCursorValue* Of(TWYVValue* Value) noexcept {
    return Value != nullptr && typeid(*Value) == typeid(TWYVCursorValue) ? static_cast<TWYVCursorValue*>(Value)
                                                                           : nullptr;
  }
  TWYVCursorValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TWYVExprToken& TableToken);
  // Frees the active row and the cursor, then closes the database.
  ~TWYVCursorValue() override;

  TWYVExprToken& Token() const noexcept { return FToken; }
  TWYVLocalCursor* Cursor() const noexcept { return FCursor.get(); }
  TWYVCursorRow* ActiveRow() const noexcept { return FActiveRow.get(); }
  TWYVDatabaseManager* DatabaseManager() const noexcept { return FDatabaseManager; }
  // The row count of the cursor when it was opened (or last refreshed).
  int64_t OpenedRowCount() const noexcept { return FOpenedRowCount; }

  // With a cursor: Refresh. Otherwise the named database (through the
  // session) or the context's current one is opened, the table opened for
  // the query engine and a row made (a failure closes the database again);
  // then First and the current row loaded as it is.
  void Open();
  void OpenTableReference() override { Open(); }
  // The cursor was opened when its statement was prepared; a view it reads
  // through whose query runs once per run of the statement (a derived
  // table reading the statement's parameters) shows this run's rows from
  // the first read of the run on: a result table is produced again, the
  // filters of a live view are evaluated again under the run's values.
  void ShowCurrentRun();

  // Continue turns false when the progress callback asks to stop.
  bool FirstRow(bool WantProgress, bool& Continue);
  bool LastRow(bool WantProgress, bool& Continue);
  bool NextRow(bool WantProgress, bool& Continue);
  bool PriorRow(bool WantProgress, bool& Continue);
  bool RefreshRow(bool WantProgress, bool& Continue);

  // While On, NextRow of a table without joins steps through its rows a
  // stretch of stored images at a time (TWYVLocalCursor::PeekStretch: one
  // change check and one operation a stretch, each row loaded from its
  // image) wherever the cursor offers them, and through the cursor's step
  // elsewhere: the same rows in the same order. For a production that
  // reads nothing else of the table between two steps. With Filtered, a
  // cursor whose filters are in effect is walked by stretches too, the
  // rows its bitmap leaves out passed over (listed a few dozen set bits at
  // a time, as the cursor's step would skip them).
  void SetStretchWalk(bool On, bool Filtered = false) noexcept {
    FStretchWalk = On;
    FStretchFiltered = On && Filtered;
    FStretchEnd = 0;
    FTakenNumber = 0;
    FStretchRefused = 0;
    FStretchBackoff = 0;
    FShown.Restart(0);
    FShownFrom = 0;
    FShownEnded = false;
  }
  bool StretchWalk() const noexcept { return FStretchWalk; }
  // In a stretch walk of a table without joins: the stored image of the
  // next live row after the last one taken (after the current row at
  // first), its number in Number, taken without being stood on or loaded;
  // nullptr where the stretches do not answer that row (the last row taken
  // is then stood on: NextRow goes on from there). The image stays valid
  // until the next call that moves this value.
  const uint8_t* TakeNextInStretch(int32_t& Number);
  // The bytes of each image TakeNextInStretch answers.
  int32_t StretchImageSize() const noexcept { return FStretchSize; }
  // The image of the row Rows rows after the one last taken that the walk
  // would take next (rows the filter shows, in a filtered walk), where the
  // stretch holds it; else nullptr. A hint for asking ahead only: its
  // status is not looked at.
  const uint8_t* StretchImageAhead(int32_t Rows) const noexcept;
  // The last row taken made current and loaded, as NextRow leaves it.
  void StandOnTaken();
  // Rows the stretch walks of this thread read from stored images rather
  // than through the cursor's step (a test's view of the path).
  static int64_t StretchRowsRead() noexcept;

  // The active row's first value; error 1000 (closed cursor) without a
  // cursor.
  TWYVValue& GetReferencedValue() override;

 private:
  // This table only.
  void LoadRow();
  void FirstValid();
  void LastValid();
  void NextValid();
  void PriorValid();
  bool AtEnd();
  bool AtStart();
  void CheckProgress(bool WantProgress, bool& Continue);
  bool HasJoins() const;
  // The first table of its query's FROM list.
  bool IsDriver() const;
  // The joined table's value of join Index.
  TWYVCursorValue& JoinedValue(int32_t Index) const;
  bool JoinFirst(int32_t Index, bool WantProgress, bool& Continue, bool Last);
  bool JoinAll(bool WantProgress, bool& Continue, bool Last);
  // The join loop from the current row on (FirstRow step 3).
  bool LoopFromCurrent(bool WantProgress, bool& Continue, bool Backward);
  bool AdvanceJoin(int32_t Index, bool WantProgress, bool& Continue, bool Backward);
  // Debug check of the restart rule (see the header comment).
  bool JoinRefersToEarlierJoin(int32_t Index) const;
  // NextRow of a table without joins in a stretch walk.
  bool NextInStretch();
  // The stretches did not answer a row: the next steps are the cursor's.
  void StretchRefused() noexcept;
  // The next row after Number a stretch walk looks at: Number + 1, or the
  // next one the cursor's filter bitmap shows in a filtered walk (0 when
  // none is left).
  int32_t NextStretchRow(int32_t Number);
  // In a filtered stretch walk, the image of the row kShownAhead set rows
  // on asked for now, where the stretch holds it: the rows a filter shows
  // lie apart, and their misses overlap instead of following one another
  // (as the cursor's filtered step asks for them).
  void PrefetchShownAhead() const noexcept;
  // Lookup stepping: the first row of FLookupRows from Position on (Step 1)
  // or back from it (Step -1) that loads as a live row shown by the
  // cursor's filters; none: past that end with an all-NULL row, except a
  // step forward off the last row, which keeps that row (nothing reads it
  // before the join restarts).
  void LookupFrom(int32_t Position, int32_t Step);
  // The join's condition is tested on each row as it is stepped to instead
  // of through a filter: a subquery in it that reads the row being tested
  // reads it through the table's active row, which a filter's walk over the
  // rows never moves.
  bool RowCheckHolds();
  // Ended past the rows under a row check: the all-NULL row, not the last
  // row tried.
  void PadCheckedEnd(bool Ended);
  // This table has no row for the outer row (none at all, or none whose
  // joins held): it shows the all-NULL row (FPadded). Its inner and cross
  // joins are padded with it (PadRows: after validation, only joins that a
  // right outer join's turn put inside the padded part are stepped below
  // it); a LEFT OUTER JOIN of it still runs against the NULL row (the text
  // may write it after the outer join that padded this table, and its
  // condition may hold on NULLs).
  void PadJoined(bool WantProgress, bool& Continue, bool Last);
  // PadJoined for a table padded because the table that joins it is: it
  // steps no rows of its own (FPaddedByJoin), only its outer joins.
  void PadRows(bool WantProgress, bool& Continue, bool Last);

  TWYVLocalExprEvaluator& FEvaluator;
  TWYVExprToken& FToken;
  TWYVDatabaseManager* FDatabaseManager = nullptr;
  std::unique_ptr<TWYVLocalCursor> FCursor;
  std::unique_ptr<TWYVCursorRow> FActiveRow;
  int64_t FOpenedRowCount = 0;
  // Set while the rows come from the join's index lookup (FLookupRows, the
  // current one at FLookupAt: -1 before the first, size() past the last).
  bool FLookup = false;
  // The join filter whose lookup gave FLookupRows (its copies of the rows'
  // stored bytes show them where it keeps any).
  int32_t FLookupFilter = 0;
  std::vector<int32_t> FLookupRows;
  int32_t FLookupAt = -1;
  // The condition each row must meet (RowCheckHolds), set by the joining
  // table for each of its rows; null when the join's filter decides.
  TWYVExprToken* FRowCheck = nullptr;
  // Showing the all-NULL row for the outer row (PadJoined), and padded
  // because the table that joins it was (PadRows).
  bool FPadded = false;
  bool FPaddedByJoin = false;
  // The stretch walk, and the stretch of images it last took: rows
  // FStretchFirst .. FStretchEnd - 1 at FStretchImages, FStretchSize bytes
  // each (none while FStretchEnd is 0; every other move forgets it).
  bool FStretchWalk = false;
  const uint8_t* FStretchImages = nullptr;
  int32_t FStretchFirst = 0;
  int32_t FStretchEnd = 0;
  int32_t FStretchSize = 0;
  // The row last stood on from the stretch (the cursor's current row while
  // FStretchEnd is not 0).
  int32_t FStretchAt = 0;
  // Steps left to the cursor after the stretches refused a row, and the
  // length of the last such wait (StretchRefused).
  int32_t FStretchRefused = 0;
  int32_t FStretchBackoff = 0;
  // A filtered stretch walk (SetStretchWalk): the bitmap's set rows listed
  // ahead, FShown holding those of (FShownFrom, FShown.Last()] still to
  // come (FShownEnded: none above its Last), listed under the cursor's
  // filter build FShownGeneration.
  static constexpr int32_t kShownAhead = 8;
  bool FStretchFiltered = false;
  bool FShownEnded = false;
  TWYVSetRowsAhead FShown;
  int32_t FShownFrom = 0;
  uint64_t FShownGeneration = 0;
  // The last row taken (TakeNextInStretch) and not stood on (0: none).
  int32_t FTakenNumber = 0;
  const uint8_t* FTakenImage = nullptr;
  // The database CheckProgress last asked about and its session.
  TWYVDatabaseManager* FProgressDatabase = nullptr;
  TWYVSessionManager* FProgressSession = nullptr;
};

}  // namespace wyv
