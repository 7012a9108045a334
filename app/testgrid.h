// The grid of test results: a table model of our own and the view that shows
// it (with its empty-grid text).
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QTableView>

namespace wyv {

// One row of the grid. A column not set keeps its default: empty text,
// status image 0.
struct TTestRow {
  QString TestNumber;
  int Status = 0;
  QString TestDateTime;
  QString StatusText;
};

class TTestGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn : int { colTestNumber = 0, colStatus = 1, colTestDateTime = 2, colStatusText = 3 };
  // The status value of a row, under this role of any of its cells.
  static constexpr int StatusRole = Qt::UserRole + 1;

  TTestGridModel(QList<QPixmap> StatusImages, QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  // Appends a row; returns its index.
  int AddRow(const TTestRow& Row);
  // Replaces the row at Index.
  void SetRow(int Index, const TTestRow& Row);
  const TTestRow& Row(int Index) const { return FRows.at(Index); }
  const QList<TTestRow>& Rows() const { return FRows; }
  void Clear();

 private:
  QList<QPixmap> FStatusImages;
  QList<TTestRow> FRows;
};

class TTestGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TTestGrid(QWidget* Parent = nullptr);
  // Shown in the middle of an empty grid.
  QString EmptyText() const { return QStringLiteral("No tests have been run yet."); }
  // Paints the rows now rather than at the next pass of the event loop, so
  // that a change is on screen before the caller blocks.
  void RepaintRows();

 protected:
  void paintEvent(QPaintEvent* Event) override;
};

}  // namespace wyv
