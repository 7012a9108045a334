/*
 * Holds the test rows in a table model and shows them in a read-only view. Rows change only
 * through the model's own methods, which send Qt's change signals; altering the list without them
 * would leave the view out of step. The status value serves as an index into the images given at
 * construction, and the view adds a text of its own while there are no rows.
 */
#include "app/testgrid.h"

#include <QHeaderView>
#include <QPainter>

namespace wyv {

TTestGridModel::TTestGridModel(QList<QPixmap> StatusImages, QObject* Parent)
    : QAbstractTableModel(Parent), FStatusImages(std::move(StatusImages)) {}

int TTestGridModel::rowCount(const QModelIndex& Parent) const {
  // A valid parent is a cell, and cells have no children in a flat table, so Qt expects 0 here.
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TTestGridModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 4; }

QVariant TTestGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FRows.size()) return QVariant();
  const TTestRow& Row = FRows.at(Index.row());
  // Answered before the column is looked at, so the raw status can be read from any cell of the
  // row.
  if (Role == StatusRole) return Row.Status;
  switch (Index.column()) {
    case colTestNumber:
      if (Role == Qt::DisplayRole) return Row.TestNumber;
      if (Role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case colStatus:
      // A status without an image leaves the cell empty: with eight images, both -1 and 8 show
      // nothing.
      if (Role == Qt::DecorationRole && Row.Status >= 0 && Row.Status < FStatusImages.size()) {
        return FStatusImages.at(Row.Status);
      }
      break;
    case colTestDateTime:
      if (Role == Qt::DisplayRole) return Row.TestDateTime;
      break;
    case colStatusText:
      if (Role == Qt::DisplayRole) return Row.StatusText;
      // Word wrap is off in the grid, so the tooltip is the way to read a text wider than its
      // column.
      if (Role == Qt::ToolTipRole && !Row.StatusText.isEmpty()) return Row.StatusText;
      break;
    default:
      break;
  }
  return QVariant();
}

QVariant TTestGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal) return QVariant();
  if (Role == Qt::DisplayRole) {
    switch (Section) {
      case colTestNumber: return QStringLiteral("#");
      case colTestDateTime: return QStringLiteral("Date/Time");
      case colStatusText: return QStringLiteral("Details");
      // The status column has no heading.
      default: return QString();
    }
  }
  if (Role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags TTestGridModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int TTestGridModel::AddRow(const TTestRow& Row) {
  // The new row's index is the old row count: with three rows present, the new one gets index 3.
  const int Index = static_cast<int>(FRows.size());
  // The announcement must come before the append and endInsertRows() after it, or attached views
  // work with a wrong row count.
  beginInsertRows(QModelIndex(), Index, Index);
  FRows.append(Row);
  endInsertRows();
  return Index;
}

void TTestGridModel::SetRow(int Index, const TTestRow& Row) {
  // An index outside the rows is ignored, so a call on an empty model does nothing.
  if (Index < 0 || Index >= FRows.size()) return;
  FRows[Index] = Row;
  emit dataChanged(index(Index, 0), index(Index, columnCount() - 1));
}

void TTestGridModel::Clear() {
  // A reset makes views drop their selection, so it is skipped when there is nothing to clear.
  if (FRows.isEmpty()) return;
  beginResetModel();
  FRows.clear();
  endResetModel();
}

TTestGrid::TTestGrid(QWidget* Parent) : QTableView(Parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAlternatingRowColors(true);
  setWordWrap(false);
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Fixed rows of 20 pixels leave room for the 16 pixel icons.
  verticalHeader()->setDefaultSectionSize(20);
  horizontalHeader()->setFixedHeight(26);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  setIconSize(QSize(16, 16));
}

// Paints immediately instead of queueing an update, so a changed row is visible even if the caller
// blocks the event loop next.
void TTestGrid::RepaintRows() { viewport()->repaint(); }

void TTestGrid::paintEvent(QPaintEvent* Event) {
  // The table is painted first; the text then goes on top of it. The painter has to open on the
  // viewport, since that is the surface a scroll area draws on.
  QTableView::paintEvent(Event);
  if (model() != nullptr && model()->rowCount() == 0) {
    QPainter Painter(viewport());
    Painter.setPen(palette().color(QPalette::PlaceholderText));
    Painter.drawText(viewport()->rect(), Qt::AlignCenter, EmptyText());
  }
}

}  // namespace wyv
