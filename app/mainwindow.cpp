/*
 * Runs connection tests from the main window and shows their outcome in a grid. A confirmed start
 * leads into a loop on the GUI thread that adds a row, makes the blocking connect call and
 * rewrites that row with the result. Between tests the loop handles pending events, which is how a
 * click on Stop or a close of the window gets in; such handlers merely set flags, and the loop
 * reads them at its next check. The grid model is also the source of the printed report, so what
 * has been cleared from the grid is not printed.
 */
#include "app/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <QFontMetrics>

#include "app/commonmethods.h"
#include "app/connectionreport.h"
#include "app/inisettings.h"
#include "app/reachdatamodule.h"
#include "app/reachdialogs.h"
#include "app/statusimages.h"
#include "app/testgrid.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

QString FromU16(const std::u16string& Text) { return QString::fromStdU16String(Text); }

// The displayed text of any error.
QString ErrorText(const std::exception& Error) {
  // Engine errors carry their own UTF-16 text, which is preferred; for other exceptions the text
  // of what() is read as UTF-8.
  if (const auto* Engine = dynamic_cast<const EWYVBaseException*>(&Error)) {
    return FromU16(Engine->Message());
  }
  return QString::fromUtf8(Error.what());
}

QLabel* Panel(QWidget* Parent) {
  auto* Label = new QLabel(Parent);
  Label->setFrameShape(QFrame::StyledPanel);
  Label->setFrameShadow(QFrame::Sunken);
  Label->setContentsMargins(6, 2, 6, 2);
  Label->setMinimumHeight(22);
  return Label;
}

}  // namespace

// Only references to the data module and the dialogs are kept, so the caller must let both live
// longer than the window. The controls are created first because FormCreate fills them.
TfrmMain::TfrmMain(IReachDataModule& DataModule, IReachDialogs& Dialogs, QWidget* Parent)
    : QWidget(Parent), FDataModule(DataModule), FDialogs(Dialogs) {
  CreateControls();
  FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateControls() {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Notewell 5 Reachtest"));
  QFont Font(QStringLiteral("Segoe UI"));
  Font.setStyleHint(QFont::SansSerif);
  Font.setPixelSize(15);
  setFont(Font);
  QPalette White = palette();
  White.setColor(QPalette::Window, Qt::white);
  setPalette(White);
  setAutoFillBackground(true);
  resize(866, 553);
  setMinimumSize(866, 553);

  // Must come before the grid model, which is given these images.
  StatusImages = CreateStatusImages();

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(CreateLogo());
  Image1->setFixedSize(80, 80);

  HTMLabel1 = new QLabel(this);
  HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
  HTMLabel1->setTextFormat(Qt::PlainText);
  HTMLabel1->setWordWrap(true);
  HTMLabel1->setText(QStringLiteral(
      "This program will check the connection to your Notewell 5 Server by attempting to connect "
      "multiple time.  Please ensure you enter the correct information otherwise the tests "
      "will fail."));

  RzLabel1 = new QLabel(QStringLiteral("Server IP Address:"), this);
  RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
  edtServerIP = new QLineEdit(this);
  edtServerIP->setObjectName(QStringLiteral("edtServerIP"));
  edtServerIP->setFixedWidth(220);
  RzLabel1->setBuddy(edtServerIP);

  RzLabel2 = new QLabel(QStringLiteral("No. of Connection Tests:"), this);
  RzLabel2->setObjectName(QStringLiteral("RzLabel2"));
  edtTestCount = new QSpinBox(this);
  edtTestCount->setObjectName(QStringLiteral("edtTestCount"));
  // The spin box keeps its value within this range, so a counted run is set to at least 10 and at
  // most 200 tests.
  edtTestCount->setRange(10, 200);
  edtTestCount->setValue(20);
  edtTestCount->setFixedWidth(90);
  RzLabel2->setBuddy(edtTestCount);

  chkContinuous = new QCheckBox(QStringLiteral("Continuous"), this);
  chkContinuous->setObjectName(QStringLiteral("chkContinuous"));
  chkOnlyShowErrors = new QCheckBox(QStringLiteral("Only show errors"), this);
  chkOnlyShowErrors->setObjectName(QStringLiteral("chkOnlyShowErrors"));
  chkClearGrid = new QCheckBox(QStringLiteral("Clear grid every 100 lines"), this);
  chkClearGrid->setObjectName(QStringLiteral("chkClearGrid"));

  btnRunTests = new QPushButton(QStringLiteral("Run Tests"), this);
  btnRunTests->setObjectName(QStringLiteral("btnRunTests"));
  btnStop = new QPushButton(QStringLiteral("Stop"), this);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  btnStop->setEnabled(false);
  btnPrint = new QPushButton(QStringLiteral("Print"), this);
  btnPrint->setObjectName(QStringLiteral("btnPrint"));
  btnExit = new QPushButton(QStringLiteral("Exit"), this);
  btnExit->setObjectName(QStringLiteral("btnExit"));
  for (QPushButton* Button : {btnRunTests, btnStop, btnPrint, btnExit}) {
    Button->setFixedSize(120, 30);
  }

  grdTests = new TTestGrid(this);
  grdTests->setObjectName(QStringLiteral("grdTests"));
  // The grid is the model's parent and deletes it, so the window does not free GridModel itself.
  GridModel = new TTestGridModel(StatusImages, grdTests);
  grdTests->setModel(GridModel);
  // The reference widths, widened where this system's font needs more room.
  const QFontMetrics Metrics(font());
  // Room for a three-digit number plus 12 pixels, but at least 30: a text width of 27 gives 39,
  // while a width of 15 would give 27 and so stays at 30.
  grdTests->setColumnWidth(TTestGridModel::colTestNumber,
                           std::max(30, Metrics.horizontalAdvance(QStringLiteral("000")) + 12));
  grdTests->setColumnWidth(TTestGridModel::colStatus, 30);
  grdTests->setColumnWidth(TTestGridModel::colTestDateTime,
                           std::max(160, Metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16));

  pnlVersion = Panel(this);
  pnlVersion->setObjectName(QStringLiteral("pnlVersion"));
  pnlCopyright = Panel(this);
  pnlCopyright->setObjectName(QStringLiteral("pnlCopyright"));
  pnlCopyright->setAlignment(Qt::AlignCenter);

  // Layout: logo, introduction and fields at the top with the buttons on the
  // right, the grid below, the check-box strip under it, the two panels at
  // the bottom.
  auto* Fields = new QGridLayout;
  Fields->setHorizontalSpacing(10);
  Fields->setVerticalSpacing(6);
  Fields->addWidget(RzLabel1, 0, 0);
  Fields->addWidget(edtServerIP, 0, 1);
  Fields->addWidget(RzLabel2, 1, 0);
  auto* CountRow = new QHBoxLayout;
  CountRow->setSpacing(16);
  CountRow->addWidget(edtTestCount);
  CountRow->addWidget(chkContinuous);
  CountRow->addStretch(1);
  Fields->addLayout(CountRow, 1, 1);
  // The empty third column takes the spare width, which keeps labels and fields together at the
  // left.
  Fields->setColumnStretch(2, 1);

  auto* Intro = new QVBoxLayout;
  Intro->setSpacing(10);
  Intro->addWidget(HTMLabel1);
  Intro->addLayout(Fields);
  Intro->addStretch(1);

  auto* Buttons = new QVBoxLayout;
  Buttons->setSpacing(6);
  Buttons->addWidget(btnRunTests);
  Buttons->addWidget(btnStop);
  Buttons->addWidget(btnPrint);
  Buttons->addWidget(btnExit);
  Buttons->addStretch(1);

  auto* Top = new QHBoxLayout;
  Top->setSpacing(14);
  Top->addWidget(Image1, 0, Qt::AlignTop);
  Top->addLayout(Intro, 1);
  Top->addLayout(Buttons);

  auto* Strip = new QHBoxLayout;
  Strip->setSpacing(20);
  Strip->addWidget(chkOnlyShowErrors);
  Strip->addWidget(chkClearGrid);
  Strip->addStretch(1);

  auto* Root = new QVBoxLayout(this);
  Root->setContentsMargins(10, 10, 10, 6);
  Root->setSpacing(8);
  Root->addLayout(Top);
  // The grid is the one entry with a stretch factor, so extra window height goes to it.
  Root->addWidget(grdTests, 1);
  Root->addLayout(Strip);
  Root->addWidget(pnlVersion);
  Root->addWidget(pnlCopyright);

  connect(btnRunTests, &QPushButton::clicked, this, [this]() { StartTests(); });
  connect(btnStop, &QPushButton::clicked, this, [this]() { btnStopClick(); });
  connect(btnPrint, &QPushButton::clicked, this, [this]() { PrintReport(); });
  // Goes through close() so that this button saves the settings in closeEvent, just like the
  // window's own close button.
  connect(btnExit, &QPushButton::clicked, this, [this]() { close(); });
  connect(chkContinuous, &QCheckBox::toggled, this, [this]() { chkContinuousClick(); });
}

void TfrmMain::FormCreate() {
  ShowNotice();
  ShowVersion();
  // May already show a warning, so the dialogs must be usable while the window is still being
  // constructed.
  LoadSettings();
}

void TfrmMain::ShowVersion() {
  pnlVersion->setText(QStringLiteral("Version ") + FromU16(GetFileVersionText()));
}

void TfrmMain::ShowNotice() {
  pnlCopyright->setText(QStringLiteral(
      "Copyright \u00A9 Mossgate Software. Notewell is a product of Mossgate Software. "
      "All rights reserved."));
}

void TfrmMain::LoadSettings() {
  try {
    TIniSettings Settings(u"Reachtest");
    // With no stored address the field is simply empty, and StartTests then asks for one.
    edtServerIP->setText(FromU16(Settings.ReadString(u"Server", u"ServerIP", u"")));
  } catch (const std::exception& Error) {
    FDialogs.ShowWarning(this, QStringLiteral("The settings could not be read: %1").arg(ErrorText(Error)));
  }
}

void TfrmMain::SaveSettings() {
  try {
    // The settings object is made for this one write and not kept. Errors end in a warning, so a
    // failed save does not keep the window from closing.
    TIniSettings Settings(u"Reachtest");
    Settings.WriteString(u"Server", u"ServerIP", edtServerIP->text().toStdU16String());
  } catch (const std::exception& Error) {
    FDialogs.ShowWarning(this, QStringLiteral("The settings could not be saved: %1").arg(ErrorText(Error)));
  }
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
  // Closing in the middle of a run ends the run at its next check.
  if (FRunning) {
    // During a run this event is handled from inside the test loop, with RunTests still on the
    // stack. It can therefore only leave flags: one ends the loop, the other suppresses the
    // closing message.
    FStopTests = true;
    FCloseRequested = true;
  }
  SaveSettings();
  Event->accept();
}

// Stops nothing by itself; the loop sees the flag after the current test. The Run button is
// enabled at once, but FRunning turns a new start away until the old run has ended.
void TfrmMain::btnStopClick() {
  FStopTests = true;
  btnRunTests->setEnabled(true);
  btnStop->setEnabled(false);
}

void TfrmMain::chkContinuousClick() {
  // A continuous run has no count, so the field is locked. Clearing the grid is switched along
  // with it in both directions, yet the user can still change that box afterwards.
  edtTestCount->setEnabled(!chkContinuous->isChecked());
  chkClearGrid->setChecked(chkContinuous->isChecked());
}

void TfrmMain::StartTests() {
  // Needed although the button is disabled during a run, because btnStopClick enables it again
  // while the loop may still be active.
  if (FRunning) return;
  // Only an empty field is refused here; a wrong address shows up as failed tests.
  if (edtServerIP->text().isEmpty()) {
    edtServerIP->setFocus();
    FDialogs.ShowInformation(this, QStringLiteral("Please enter your Server or Host PC's IP Address."));
    return;
  }
  if (FDialogs.Confirm(this, QStringLiteral("Are you sure you want to run the tests?"))) RunTests();
}

void TfrmMain::RunTests() {
  if (FRunning) return;
  // Set before the first events are handled, so that a nested start or a close sees that a run is
  // active.
  FRunning = true;
  FCloseRequested = false;
  FPassedTests = 0;
  FFailedTests = 0;
  FTestCount = 0;
  FStopTests = false;
  btnRunTests->setEnabled(false);
  btnStop->setEnabled(true);
  try {
    AddStartRow();
    if (chkContinuous->isChecked()) {
      do {
        RunOneTest();
        // Checked here as well as at the end of the loop, so that a stop skips the clearing of the
        // grid.
        if (FStopTests) break;
        ClearGridWhenFull();
        ProcessMessages();
      } while (!FStopTests);
    } else {
      // A counted run looks at the flag only after each test.
      const int Count = edtTestCount->value();
      // Count was read once, so later changes to the field do not affect this run. A Stop handled
      // after test 3 takes effect after test 4. If it is handled after the last test, the loop
      // ends by its count and the stopped row is still added below.
      for (int I = 0; I < Count; ++I) {
        RunOneTest();
        if (FStopTests) break;
        ClearGridWhenFull();
        ProcessMessages();
      }
    }
    if (FStopTests) AddStoppedRow();
  } catch (const std::exception& Error) {
    // Whatever went wrong ends the run with a failed row, never half-way.
    ++FFailedTests;
    // Errors inside a test are dealt with in RunOneTest; what arrives here came from the steps
    // around it, so the row carries no test number.
    AddRow(siFailed, QString(), Now(), ErrorText(Error));
  } catch (...) {
    ++FFailedTests;
    AddRow(siFailed, QString(), Now(), QStringLiteral("Unknown error"));
  }
  btnRunTests->setEnabled(true);
  btnStop->setEnabled(false);
  // The run is over before the summary and the message, so a window closed from here on takes the
  // ordinary path in closeEvent.
  FRunning = false;
  AddSummaryRow();
  // A user who closed the window during the run gets no message box after it.
  if (!FCloseRequested) {
    FDialogs.ShowInformation(this, QStringLiteral("All tests have been completed."));
  }
}

void TfrmMain::RunOneTest() {
  // Counts tests that add no row too, so the numbers shown are positions in the run and not in the
  // grid.
  ++FTestCount;
  AddAttemptRow();
  // The connect call blocks for as long as the server takes to answer.
  ProcessPendingPaints();
  std::u16string Message;
  bool Connected = false;
  // A failure can arrive as false with a message or as an exception. Both are brought to the same
  // pair of variables, so there is one path for marking it.
  try {
    Connected = FDataModule.ConnectToServer(edtServerIP->text().toStdU16String(), Message);
  } catch (const std::exception& Error) {
    Connected = false;
    Message = ErrorText(Error).toStdU16String();
  } catch (...) {
    Connected = false;
    Message = u"Unknown error";
  }
  if (!Connected) {
    MarkTestFailed(FromU16(Message));
    return;
  }
  // The pass is recorded before the disconnect. Should that fail, the count is taken back and the
  // test is marked again: with 4 passed so far, it goes to 5 and back to 4 while the failures rise
  // by one.
  MarkTestPassed();
  try {
    FDataModule.DisconnectFromServer();
  } catch (const std::exception& Error) {
    // A test whose disconnect fails counts as failed, not as both.
    --FPassedTests;
    MarkTestFailed(ErrorText(Error));
  } catch (...) {
    --FPassedTests;
    MarkTestFailed(QStringLiteral("Unknown error"));
  }
}

void TfrmMain::ClearGridWhenFull() {
  // The start row counts as well. With one row per test, the first clearing comes after test 99 (1
  // + 99 = 100 rows) and later ones after 100 further tests. It runs between tests, so it cannot
  // remove a row that still awaits its result.
  if (chkClearGrid->isChecked() && GridModel->rowCount() >= 100) {
    GridModel->Clear();
    grdTests->RepaintRows();
  }
}

// Takes in user input too; during a run this is where clicks on Stop, Exit and the check boxes are
// handled.
void TfrmMain::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TfrmMain::ProcessPendingPaints() {
  // Input and socket events are held back, not lost: they are delivered at the next
  // ProcessMessages. That keeps the check boxes unchanged between the attempt row and its result.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

QString TfrmMain::Now() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void TfrmMain::AddRow(int Status, const QString& TestNumber, const QString& DateTime,
                      const QString& Details) {
  TTestRow Row;
  Row.TestNumber = TestNumber;
  Row.Status = Status;
  Row.TestDateTime = DateTime;
  Row.StatusText = Details;
  GridModel->AddRow(Row);
  // Scrolled first, so that the repaint shows the new row.
  grdTests->scrollToBottom();
  grdTests->RepaintRows();
}

void TfrmMain::ChangeLastRow(int Status, const QString& Details) {
  // An empty grid gets a blank row first, otherwise Last would be -1.
  if (GridModel->rowCount() == 0) GridModel->AddRow(TTestRow());
  const int Last = GridModel->rowCount() - 1;
  // Works on a copy and changes two fields, so the test number and the time of the attempt row are
  // kept.
  TTestRow Row = GridModel->Row(Last);
  Row.Status = Status;
  Row.StatusText = Details;
  GridModel->SetRow(Last, Row);
  grdTests->RepaintRows();
}

void TfrmMain::AddStartRow() {
  AddRow(siStarted, QString(), QString(),
         QStringLiteral("Performing ") + QString::number(edtTestCount->value()) +
             QStringLiteral(" connection tests....."));
}

void TfrmMain::AddAttemptRow() {
  // Without this row a passed test leaves no trace in the grid, and a failed one has to bring its
  // own row in MarkTestFailed.
  if (chkOnlyShowErrors->isChecked()) return;
  AddRow(siInProgress, QString::number(FTestCount), Now(),
         QStringLiteral("Attempting to connect to server....."));
}

void TfrmMain::MarkTestPassed() {
  if (!chkOnlyShowErrors->isChecked()) {
    ChangeLastRow(siPassed, QStringLiteral("Successfully connected to server at ") +
                                edtServerIP->text() + QStringLiteral("."));
  }
  // Counted outside the condition, because the summary needs hidden passes too.
  ++FPassedTests;
}

void TfrmMain::MarkTestFailed(const QString& Message) {
  if (chkOnlyShowErrors->isChecked()) {
    // In this mode no attempt row exists. Without the blank row, ChangeLastRow would overwrite the
    // previous failure or the start row.
    GridModel->AddRow(TTestRow());
  }
  ChangeLastRow(siFailed, Message);
  ++FFailedTests;
}

void TfrmMain::AddStoppedRow() {
  AddRow(siStopped, QString(), Now(), QStringLiteral("Tests stopped by user."));
}

void TfrmMain::AddSummaryRow() {
  const int32_t F = FFailedTests;
  const int32_t P = FPassedTests;
  // This first value stands for mixed results and is also kept when no test ran; the two clear
  // outcomes replace it.
  int Status = siSomeFailed;
  QString Text;
  if (F <= 0 && P <= 0) {
    // No test ran: neither a success nor a failure to report.
    Text = QStringLiteral("No tests were run.");
  } else if (F <= 0) {
    Status = siAllPassed;
    Text = QStringLiteral("All tests were successful.");
  } else if (P == 0) {
    Status = siAllFailed;
    Text = QStringLiteral("All tests failed.");
  } else {
    // Each half picks singular or plural for itself: F = 1 and P = 19 give "1 test failed and 19
    // tests passed."
    Text = (F == 1 ? QStringLiteral("1 test failed and ")
                   : QString::number(F) + QStringLiteral(" tests failed and ")) +
           (P == 1 ? QStringLiteral("1 test passed.")
                   : QString::number(P) + QStringLiteral(" tests passed."));
  }
  AddRow(Status, QString(), QString(), Text);
}

// Looks up one field of a grid row by name, ignoring case. A row number out of range or an unknown
// name gives an invalid QVariant, which the report turns into empty text.
QVariant TfrmMain::ConnectionDatasetGetValue(int RecNo, const QString& VarName) const {
  if (RecNo < 0 || RecNo >= GridModel->rowCount()) return QVariant();
  const TTestRow& Row = GridModel->Row(RecNo);
  if (VarName.compare(QStringLiteral("TestNumber"), Qt::CaseInsensitive) == 0) return Row.TestNumber;
  if (VarName.compare(QStringLiteral("Status"), Qt::CaseInsensitive) == 0) {
    // Only finished tests have a status word. Start, stopped and summary rows give an empty string
    // and so appear in the report with their details alone.
    if (Row.Status == siFailed) return QStringLiteral("Failed");
    if (Row.Status == siPassed) return QStringLiteral("Passed");
    return QString();
  }
  if (VarName.compare(QStringLiteral("Details"), Qt::CaseInsensitive) == 0) return Row.StatusText;
  return QVariant();
}

QList<TReportLine> TfrmMain::ReportLines() const {
  QList<TReportLine> Lines;
  // Takes the rows in grid order, including the start and summary rows. The texts are copied, so
  // the report does not depend on the grid afterwards.
  for (int I = 0; I < GridModel->rowCount(); ++I) {
    Lines.append({ConnectionDatasetGetValue(I, QStringLiteral("TestNumber")).toString(),
                  ConnectionDatasetGetValue(I, QStringLiteral("Status")).toString(),
                  ConnectionDatasetGetValue(I, QStringLiteral("Details")).toString()});
  }
  return Lines;
}

void TfrmMain::PrintReport() {
  // With an empty grid the button does nothing, so no report without rows is shown.
  if (GridModel->rowCount() == 0) return;
  FDialogs.ShowReport(this, ReportLines());
}

}  // namespace wyv
