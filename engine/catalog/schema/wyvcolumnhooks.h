// What a column asks of the objects around it. The table that owns a column
// list keeps its key indexes' collations in step with the columns and names
// a temporary view by its internal name; the indexes and constraints that
// depend on a column are told when its definition changes. Tables, indexes
// and constraints implement these; a column knows nothing else of them.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVColumn;

// The owner of a column list (a table or a view).
class TWYVColumnsOwner {
 public:
  virtual ~TWYVColumnsOwner() = default;
  // A base table gives every index column of its primary-key, foreign-key
  // and unique indexes whose source is Column the column's collation; other
  // owners do nothing.
  virtual void UpdateKeyIndexCollations(TWYVColumn& Column) = 0;
  // A temporary view: its columns name it by its internal name.
  virtual bool IsTemporaryView() = 0;
};

// An index or constraint that depends on a column.
class TWYVColumnDependent {
 public:
  virtual ~TWYVColumnDependent() = default;
  // True for a constraint, false for an index.
  virtual bool IsColumnConstraint() = 0;
  // A constraint's type (1 primary key, 2 foreign key, 3 unique, 4 check)
  // or an index's type (0 plain, 1 primary key, 2 foreign key, 3 unique,
  // 4 text index).
  virtual int32_t ColumnDependentType() = 0;
  // Marks the definition changed by the current ALTER.
  virtual void SetAltered(bool Value) = 0;
  // An index: the collations of its columns on Column are taken from it
  // again. A constraint: nothing.
  virtual void ResetCollation(TWYVColumn& Column) = 0;
};

}  // namespace wyv
