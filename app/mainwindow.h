// The main window of Reachtest: the server address and test settings, the
// grid of results, the test loop and the report.
#pragma once

#include <cstdint>
#include <string>

#include <QList>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace wyv {

class IReachDataModule;
class IReachDialogs;
class TTestGrid;
class TTestGridModel;
struct TReportLine;

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // The window keeps references to both; they must outlive it.
  TfrmMain(IReachDataModule& DataModule, IReachDialogs& Dialogs, QWidget* Parent = nullptr);
  ~TfrmMain() override;

  // Controls.
  QLabel* Image1 = nullptr;
  QLabel* HTMLabel1 = nullptr;
  QLabel* RzLabel1 = nullptr;
  QLineEdit* edtServerIP = nullptr;
  QLabel* RzLabel2 = nullptr;
  QSpinBox* edtTestCount = nullptr;
  QCheckBox* chkContinuous = nullptr;
  QCheckBox* chkOnlyShowErrors = nullptr;
  QCheckBox* chkClearGrid = nullptr;
  QPushButton* btnRunTests = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnPrint = nullptr;
  QPushButton* btnExit = nullptr;
  TTestGrid* grdTests = nullptr;
  TTestGridModel* GridModel = nullptr;
  QLabel* pnlVersion = nullptr;
  QLabel* pnlCopyright = nullptr;
  QList<QPixmap> StatusImages;

  // Counters of the current (or last) run.
  int32_t FailedTests() const { return FFailedTests; }
  int32_t PassedTests() const { return FPassedTests; }
  int32_t TestCount() const { return FTestCount; }
  bool Running() const { return FRunning; }

  // "Run Tests": checks the address, asks for confirmation, runs the tests.
  void StartTests();
  // The run itself (no questions asked).
  void RunTests();
  // "Print": shows the report of the grid's rows; nothing for an empty grid.
  void PrintReport();
  // The value of a report field ("TestNumber", "Status" or "Details", any
  // case) for the grid row RecNo.
  QVariant ConnectionDatasetGetValue(int RecNo, const QString& VarName) const;
  // The report's records, one per grid row.
  QList<TReportLine> ReportLines() const;

  void LoadSettings();
  void SaveSettings();

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void CreateControls();
  void FormCreate();
  void ShowVersion();
  void ShowNotice();
  void btnStopClick();
  void chkContinuousClick();

  void RunOneTest();
  void ClearGridWhenFull();
  void ProcessMessages();
  // Lets the window paint what is pending (rows, buttons, the area a closed
  // box uncovered) before a call that blocks; user input waits.
  void ProcessPendingPaints();

  void AddStartRow();
  void AddAttemptRow();
  void MarkTestPassed();
  void MarkTestFailed(const QString& Message);
  void AddStoppedRow();
  void AddSummaryRow();
  // Appends a row, scrolls to it and repaints the grid.
  void AddRow(int Status, const QString& TestNumber, const QString& DateTime, const QString& Details);
  // Changes status and details of the last row (adding one to an empty grid)
  // and repaints the grid.
  void ChangeLastRow(int Status, const QString& Details);
  static QString Now();

  IReachDataModule& FDataModule;
  IReachDialogs& FDialogs;

  int32_t FFailedTests = 0;
  int32_t FPassedTests = 0;
  bool FStopTests = false;
  int32_t FTestCount = 0;
  bool FRunning = false;
  bool FCloseRequested = false;
};

}  // namespace wyv
