// The main window driven through its controls with a fake data module.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/mainwindow.h"
#include "app/statusimages.h"
#include "app/testgrid.h"
#include "apptestsupport.h"

namespace wyv::test {
namespace {

// Drives a TfrmMain through clicks and field values, with TFakeDataModule standing in for the
// server and TFakeDialogs for the message boxes. A test installs the OnConnect and OnDisconnect
// hooks first, then clicks "Run Tests"; the click returns when the run is over, so the rows,
// counters and recorded dialogs can be checked straight away. Hooks run inside that click, and
// whatever they post with a zero timer reaches the window when it next processes messages.
class MainWindowTest : public ::testing::Test {
 protected:
  // The application has to exist before the window, because Qt cannot create a widget without one.
  void SetUp() override {
    EnsureApplication();
    Window = std::make_unique<TfrmMain>(DataModule, Dialogs);
    Window->edtServerIP->setText(QStringLiteral("10.1.2.3"));
  }

  // Runs Count tests through "Run Tests" (the count field may go below its
  // usual lower bound of 10 here).
  void Run(int Count) {
    // The minimum is lowered first because a spin box clamps what it is given: with the lower
    // bound at 10, setValue(3) would store 10.
    Window->edtTestCount->setMinimum(0);
    Window->edtTestCount->setValue(Count);
    QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  }

  int Rows() const { return Window->GridModel->rowCount(); }
  const TTestRow& RowAt(int Index) const { return Window->GridModel->Row(Index); }
  // Needs at least one row; on an empty grid the index would be -1.
  const TTestRow& LastRow() const { return RowAt(Rows() - 1); }

  // Fails the attempts whose numbers are listed.
  void FailAttempts(std::vector<int> Failing) {
    // The list is captured by value because the hook outlives this call and its parameter.
    DataModule.OnConnect = [Failing](int Attempt, std::u16string& Message) {
      for (int F : Failing) {
        if (F == Attempt) {
          // Only the last digit goes into the message, so attempt 2 gives "attempt 2" and attempt
          // 12 would give the same text.
          Message = u"Wyvern Error #1100 attempt " + std::u16string(1, u'0' + Attempt % 10);
          return false;
        }
      }
      return true;
    };
  }

  // Presses "Stop" while the window processes messages after attempt N.
  void StopAfterAttempt(int N) {
    // The hook already in place is wrapped, not replaced, so FailAttempts has to be called before
    // this; called afterwards, it would overwrite the stop.
    auto Previous = DataModule.OnConnect;
    DataModule.OnConnect = [this, N, Previous](int Attempt, std::u16string& Message) {
      if (Attempt == N) {
        // The click is posted, not made here, so it arrives after this hook has returned and
        // attempt N has its result. With the window as context, the timer is dropped if the window
        // is destroyed first.
        QTimer::singleShot(0, Window.get(), [this]() { QTest::mouseClick(Window->btnStop, Qt::LeftButton); });
      }
      return Previous(Attempt, Message);
    };
  }

  // Holds before the first run and again after each way a run can end: by its count, by "Stop" or
  // by closing the window.
  void ExpectIdle() const {
    EXPECT_TRUE(Window->btnRunTests->isEnabled());
    EXPECT_FALSE(Window->btnStop->isEnabled());
    EXPECT_FALSE(Window->Running());
  }

  TSettingsFolder Settings;
  TFakeDataModule DataModule;
  TFakeDialogs Dialogs;
  // Declared last so that it is destroyed first, while the data module and dialogs it was built
  // with still exist.
  std::unique_ptr<TfrmMain> Window;
};

TEST_F(MainWindowTest, StartsIdleWithItsCaptionsAndDefaults) {
  EXPECT_EQ(Window->windowTitle(), "Notewell 5 Reachtest");
  EXPECT_EQ(Window->HTMLabel1->text(),
            "This program will check the connection to your Notewell 5 Server by attempting to connect "
            "multiple time.  Please ensure you enter the correct information otherwise the tests will fail.");
  EXPECT_EQ(Window->RzLabel1->text(), "Server IP Address:");
  EXPECT_EQ(Window->RzLabel2->text(), "No. of Connection Tests:");
  EXPECT_EQ(Window->edtTestCount->minimum(), 10);
  EXPECT_EQ(Window->edtTestCount->maximum(), 200);
  EXPECT_EQ(Window->edtTestCount->value(), 20);
  EXPECT_EQ(Window->chkContinuous->text(), "Continuous");
  EXPECT_EQ(Window->chkOnlyShowErrors->text(), "Only show errors");
  EXPECT_EQ(Window->chkClearGrid->text(), "Clear grid every 100 lines");
  EXPECT_EQ(Window->btnRunTests->text(), "Run Tests");
  EXPECT_EQ(Window->btnStop->text(), "Stop");
  EXPECT_EQ(Window->btnPrint->text(), "Print");
  EXPECT_EQ(Window->btnExit->text(), "Exit");
  EXPECT_EQ(Window->pnlVersion->text(), "Version 5.1.0");
  EXPECT_FALSE(Window->pnlCopyright->text().isEmpty());
  EXPECT_EQ(Window->grdTests->EmptyText(), "No tests have been run yet.");
  EXPECT_EQ(Window->GridModel->headerData(0, Qt::Horizontal).toString(), "#");
  EXPECT_EQ(Window->GridModel->headerData(2, Qt::Horizontal).toString(), "Date/Time");
  EXPECT_EQ(Window->GridModel->headerData(3, Qt::Horizontal).toString(), "Details");
  EXPECT_EQ(Window->StatusImages.size(), StatusImageCount);
  ExpectIdle();
  EXPECT_TRUE(Dialogs.Warnings.isEmpty());
}

// The start row is row 0, so in a full listing the row index equals the test number; the summary
// follows the last test.
TEST_F(MainWindowTest, AllPassingRunListsEveryAttemptAndTheSummary) {
  Run(10);
  // One start row, ten tests and one summary make 12. This is an assertion because the checks
  // below index those rows.
  ASSERT_EQ(Rows(), 12);
  EXPECT_EQ(RowAt(0).Status, siStarted);
  EXPECT_EQ(RowAt(0).StatusText, "Performing 10 connection tests.....");
  EXPECT_TRUE(RowAt(0).TestNumber.isEmpty());
  // Checks only the form of the stamp, for example 2026-03-04 13:45:06, since the actual time
  // differs on each run.
  const QRegularExpression Stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  for (int I = 1; I <= 10; ++I) {
    EXPECT_EQ(RowAt(I).TestNumber, QString::number(I));
    EXPECT_EQ(RowAt(I).Status, siPassed);
    EXPECT_TRUE(Stamp.match(RowAt(I).TestDateTime).hasMatch()) << RowAt(I).TestDateTime.toStdString();
    EXPECT_EQ(RowAt(I).StatusText, "Successfully connected to server at 10.1.2.3.");
  }
  EXPECT_EQ(LastRow().Status, siAllPassed);
  EXPECT_EQ(LastRow().StatusText, "All tests were successful.");
  EXPECT_EQ(DataModule.Connects, 10);
  // Each successful connection is closed again before the next attempt.
  EXPECT_EQ(DataModule.Disconnects, 10);
  EXPECT_EQ(Dialogs.Confirmations, QStringList{"Are you sure you want to run the tests?"});
  EXPECT_EQ(Dialogs.Informations, QStringList{"All tests have been completed."});
  ExpectIdle();
}

TEST_F(MainWindowTest, AllFailingRunShowsTheMessagesUnchanged) {
  DataModule.OnConnect = [](int Attempt, std::u16string& Message) {
    Message = u"Wyvern Error #1100 A connection to the server at '10.1.2.3' cannot be established (" +
              std::u16string(1, u'0' + Attempt) + u")";
    return false;
  };
  Run(3);
  ASSERT_EQ(Rows(), 5);
  for (int I = 1; I <= 3; ++I) {
    EXPECT_EQ(RowAt(I).TestNumber, QString::number(I));
    EXPECT_EQ(RowAt(I).Status, siFailed);
    EXPECT_EQ(RowAt(I).StatusText,
              QStringLiteral("Wyvern Error #1100 A connection to the server at '10.1.2.3' cannot be "
                             "established (%1)").arg(I));
  }
  EXPECT_EQ(LastRow().Status, siAllFailed);
  EXPECT_EQ(LastRow().StatusText, "All tests failed.");
  // An attempt that failed to connect has nothing to close, so no disconnect is made.
  EXPECT_EQ(DataModule.Disconnects, 0);
  ExpectIdle();
}

// The cases share one window, so rows pile up from case to case and only the last row is checked.
// The counters belong to the latest run: ten tests with failures at 2, 4 and 9 give 3 failed and
// 10 - 3 = 7 passed.
TEST_F(MainWindowTest, MixedRunsCountFailuresAndPassesInSingularAndPlural) {
  struct Case {
    int Count;
    std::vector<int> Failing;
    const char* Summary;
  };
  const Case Cases[] = {
      {2, {1}, "1 test failed and 1 test passed."},
      {3, {1, 3}, "2 tests failed and 1 test passed."},
      {3, {2}, "1 test failed and 2 tests passed."},
      {10, {2, 4, 9}, "3 tests failed and 7 tests passed."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Summary);
    // Restarts the fake's count so that the attempt numbers in Failing apply to this case and do
    // not continue from the one before.
    DataModule.Connects = 0;
    FailAttempts(C.Failing);
    Run(C.Count);
    EXPECT_EQ(LastRow().Status, siSomeFailed);
    EXPECT_EQ(LastRow().StatusText, C.Summary);
    EXPECT_EQ(Window->FailedTests(), static_cast<int>(C.Failing.size()));
    EXPECT_EQ(Window->PassedTests(), C.Count - static_cast<int>(C.Failing.size()));
  }
}

TEST_F(MainWindowTest, SecondRunAppendsAndStartsItsNumbersAgain) {
  Run(2);
  Run(2);
  // Two runs of one start row, two tests and one summary make 8, so the second run starts at row
  // 4.
  ASSERT_EQ(Rows(), 8);
  EXPECT_EQ(RowAt(4).Status, siStarted);
  // The fake's count is not reset here, so the number shown comes from the window's own count for
  // the run.
  EXPECT_EQ(RowAt(5).TestNumber, "1");
  EXPECT_EQ(RowAt(6).TestNumber, "2");
  EXPECT_EQ(LastRow().StatusText, "All tests were successful.");
  EXPECT_EQ(Window->PassedTests(), 2);
}

TEST_F(MainWindowTest, OnlyShowErrorsKeepsJustFailuresStartAndSummary) {
  Window->chkOnlyShowErrors->setChecked(true);
  Run(4);
  // Passing tests leave no row behind, so four passes give just the start row and the summary.
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(RowAt(0).Status, siStarted);
  EXPECT_EQ(RowAt(1).StatusText, "All tests were successful.");

  FailAttempts({2, 3});
  DataModule.Connects = 0;
  Run(4);
  // The second run adds its start row at index 2, the failures at 3 and 4 and the summary at 5.
  ASSERT_EQ(Rows(), 2 + 4);
  for (int I : {3, 4}) {
    EXPECT_EQ(RowAt(I).Status, siFailed);
    // In this mode a failure is listed by its message alone, without number or time.
    EXPECT_TRUE(RowAt(I).TestNumber.isEmpty());
    EXPECT_TRUE(RowAt(I).TestDateTime.isEmpty());
  }
  EXPECT_EQ(RowAt(3).StatusText, "Wyvern Error #1100 attempt 2");
  EXPECT_EQ(RowAt(4).StatusText, "Wyvern Error #1100 attempt 3");
  EXPECT_EQ(LastRow().StatusText, "2 tests failed and 2 tests passed.");
}

// In a counted run the stop shortens the count instead of ending the run at once: pressed after
// attempt 5 of 20, it leaves a count of 6, and attempt 6 still runs.
TEST_F(MainWindowTest, StopDuringACountedRunLetsOneMoreTestRun) {
  StopAfterAttempt(5);
  Run(20);
  EXPECT_EQ(DataModule.Connects, 6);
  EXPECT_EQ(Window->TestCount(), 6);
  // Start row, six tests, then the stopped row at index 7 and the summary at index 8.
  ASSERT_EQ(Rows(), 1 + 6 + 2);
  EXPECT_EQ(RowAt(7).Status, siStopped);
  EXPECT_EQ(RowAt(7).StatusText, "Tests stopped by user.");
  EXPECT_FALSE(RowAt(7).TestDateTime.isEmpty());
  EXPECT_EQ(LastRow().StatusText, "All tests were successful.");
  EXPECT_EQ(Dialogs.Informations, QStringList{"All tests have been completed."});
  ExpectIdle();
}

TEST_F(MainWindowTest, StopAfterTheLastPassOfACountedRunStillAddsTheStoppedRow) {
  StopAfterAttempt(3);
  Run(3);
  // No test is left to run after the third, so the late stop adds its row but no further attempt.
  EXPECT_EQ(DataModule.Connects, 3);
  ASSERT_EQ(Rows(), 1 + 3 + 2);
  EXPECT_EQ(RowAt(4).StatusText, "Tests stopped by user.");
}

TEST_F(MainWindowTest, StopDuringAContinuousRunEndsAfterThatTest) {
  QTest::mouseClick(Window->chkContinuous, Qt::LeftButton);
  // Set before StopAfterAttempt, which wraps this hook and passes attempt 2 on to it.
  FailAttempts({2});
  StopAfterAttempt(5);
  QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  // Unlike a counted run, a continuous one makes no further attempt after the stop.
  EXPECT_EQ(DataModule.Connects, 5);
  ASSERT_EQ(Rows(), 1 + 5 + 2);
  // The start row still quotes the count field, although that number does not limit a continuous
  // run.
  EXPECT_EQ(RowAt(0).StatusText, "Performing 20 connection tests.....");
  EXPECT_EQ(RowAt(6).StatusText, "Tests stopped by user.");
  EXPECT_EQ(LastRow().StatusText, "1 test failed and 4 tests passed.");
  ExpectIdle();
}

// The continuous box drives two other controls: while it is on, the count cannot be edited and
// grid clearing is switched on; turning it off reverses both.
TEST_F(MainWindowTest, ContinuousTogglesTheCountFieldAndGridClearing) {
  QTest::mouseClick(Window->chkContinuous, Qt::LeftButton);
  EXPECT_FALSE(Window->edtTestCount->isEnabled());
  EXPECT_TRUE(Window->chkClearGrid->isChecked());
  QTest::mouseClick(Window->chkContinuous, Qt::LeftButton);
  EXPECT_TRUE(Window->edtTestCount->isEnabled());
  EXPECT_FALSE(Window->chkClearGrid->isChecked());
}

TEST_F(MainWindowTest, GridIsClearedAfterTheTestThatBringsItTo100Rows) {
  Window->chkClearGrid->setChecked(true);
  Run(120);
  // Start row and tests 1..99 make 100 rows: cleared before test 100.
  ASSERT_EQ(Rows(), 21 + 1);
  // Tests 100 to 120 are the 21 rows left after the clearing, and the summary is the one added to
  // them.
  EXPECT_EQ(RowAt(0).TestNumber, "100");
  EXPECT_EQ(RowAt(20).TestNumber, "120");
  EXPECT_EQ(LastRow().StatusText, "All tests were successful.");
  // Clearing removes rows only; the counters still cover all 120 tests.
  EXPECT_EQ(Window->PassedTests(), 120);
}

TEST_F(MainWindowTest, AnEmptyAddressIsRefusedAndBlanksAreTestedAsTyped) {
  Window->edtServerIP->clear();
  QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  // The address is checked before the confirmation is asked, so a refused run shows one message
  // and adds no row.
  EXPECT_EQ(Dialogs.Informations, QStringList{"Please enter your Server or Host PC's IP Address."});
  EXPECT_TRUE(Dialogs.Confirmations.isEmpty());
  EXPECT_EQ(Rows(), 0);

  // Three blanks are not an empty address and reach the data module untrimmed.
  Window->edtServerIP->setText(QStringLiteral("   "));
  Run(10);
  // Asserted because front() on an empty container is undefined.
  ASSERT_FALSE(DataModule.Addresses.empty());
  EXPECT_EQ(DataModule.Addresses.front(), u"   ");
}

TEST_F(MainWindowTest, AnsweringNoRunsNothing) {
  Dialogs.ConfirmAnswer = false;
  QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  EXPECT_EQ(Dialogs.Confirmations.size(), 1);
  // The question comes before the start row, so a refusal leaves the grid as it was.
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(DataModule.Connects, 0);
}

TEST_F(MainWindowTest, ACountOfZeroNeverReportsSuccess) {
  Run(0);
  EXPECT_EQ(DataModule.Connects, 0);
  // Only the start row and the summary. With no failures and no passes, the summary needs a
  // wording of its own, or zero failures would read as success.
  ASSERT_EQ(Rows(), 2);
  EXPECT_NE(LastRow().StatusText, "All tests were successful.");
  EXPECT_EQ(LastRow().StatusText, "No tests were run.");
  // The field itself never goes below 10.
  Window->edtTestCount->setMinimum(10);
  Window->edtTestCount->setValue(-5);
  EXPECT_EQ(Window->edtTestCount->value(), 10);
}

// An exception from either call becomes the text of that test's row, and the run goes on with the
// next test.
TEST_F(MainWindowTest, ErrorsRaisedByTheDataModuleBecomeFailedRows) {
  DataModule.OnConnect = [](int Attempt, std::u16string&) -> bool {
    if (Attempt == 1) throw std::runtime_error("closing the old session failed");
    return true;
  };
  DataModule.OnDisconnect = [](int Attempt) {
    // This number counts disconnects, not tests. Test 1 never connected, so the first disconnect
    // belongs to test 2, which therefore fails after it had connected.
    if (Attempt == 1) throw std::runtime_error("disconnect failed");
  };
  Run(3);
  ASSERT_EQ(Rows(), 5);
  EXPECT_EQ(RowAt(1).Status, siFailed);
  EXPECT_EQ(RowAt(1).StatusText, "closing the old session failed");
  EXPECT_EQ(RowAt(2).Status, siFailed);
  EXPECT_EQ(RowAt(2).StatusText, "disconnect failed");
  EXPECT_EQ(RowAt(3).Status, siPassed);
  EXPECT_EQ(LastRow().StatusText, "2 tests failed and 1 test passed.");
  ExpectIdle();
}

TEST_F(MainWindowTest, ClosingTheWindowDuringARunStopsIt) {
  QTest::mouseClick(Window->chkContinuous, Qt::LeftButton);
  DataModule.OnConnect = [this](int Attempt, std::u16string&) {
    // Posted so that the close arrives while the window processes messages during the run, after
    // attempt 3 has its result.
    if (Attempt == 3) QTimer::singleShot(0, Window.get(), [this]() { Window->close(); });
    return true;
  };
  Window->show();
  QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  EXPECT_EQ(DataModule.Connects, 3);
  // The fixture still owns the closed window, so its rows can be read. The summary is written as
  // usual, but the completion message is left out.
  EXPECT_EQ(LastRow().StatusText, "All tests were successful.");
  EXPECT_TRUE(Dialogs.Informations.isEmpty());
  ExpectIdle();
}

// Counts the paint events a widget receives and the region they covered
// since the last Reset.
class TPaintWatcher : public QObject {
 public:
  // The target must outlive the watcher, whose destructor takes the filter off it again.
  explicit TPaintWatcher(QWidget* Target) : FTarget(Target) { Target->installEventFilter(this); }
  ~TPaintWatcher() override { FTarget->removeEventFilter(this); }
  void Reset() {
    Paints = 0;
    Painted = QRegion();
  }
  // True when a paint since the last Reset covered all of Rect.
  bool Covered(const QRect& Rect) const { return Paints > 0 && QRegion(Rect).subtracted(Painted).isEmpty(); }

  int Paints = 0;
  QRegion Painted;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == FTarget && Event->type() == QEvent::Paint) {
      ++Paints;
      // Regions are added up because a row may be painted in several pieces, none of which covers
      // it alone.
      Painted += static_cast<QPaintEvent*>(Event)->region();
    }
    // False lets the event go on to the widget, which still paints itself.
    return false;
  }

 private:
  QWidget* FTarget;
};

// The window is on screen as it stands whenever the data module blocks: the
// row just added or changed has been painted, and so has the enabled Stop.
TEST_F(MainWindowTest, RowsArePaintedBeforeTheDataModuleBlocks) {
  Window->show();
  // Widgets not yet on screen get no paint events, so the run must not start before the window is
  // exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QCoreApplication::processEvents();
  TPaintWatcher GridPaints(Window->grdTests->viewport());
  TPaintWatcher StopPaints(Window->btnStop);
  // Earlier paints are discarded whenever a row is added or changed, so only a paint made after
  // the newest change counts as showing it.
  QObject::connect(Window->GridModel, &QAbstractItemModel::rowsInserted, &GridPaints, [&]() { GridPaints.Reset(); });
  QObject::connect(Window->GridModel, &QAbstractItemModel::dataChanged, &GridPaints, [&]() { GridPaints.Reset(); });
  auto LastRowRect = [this]() {
    const int Last = Rows() - 1;
    // The first and the last column joined give the full width of the row, in the coordinates of
    // the viewport being watched.
    return Window->grdTests->visualRect(Window->GridModel->index(Last, TTestGridModel::colTestNumber))
        .united(Window->grdTests->visualRect(Window->GridModel->index(Last, TTestGridModel::colStatusText)));
  };
  int Checked = 0;
  FailAttempts({2});
  // Kept because the hook installed next replaces it and still needs its result for each attempt.
  const auto Connect = DataModule.OnConnect;
  DataModule.OnConnect = [&](int Attempt, std::u16string& Message) {
    SCOPED_TRACE("connect " + std::to_string(Attempt));
    EXPECT_EQ(LastRow().StatusText, "Attempting to connect to server.....");
    // An empty rectangle would count as covered after any paint, so the row must first be shown to
    // be visible.
    EXPECT_FALSE(LastRowRect().isEmpty());
    EXPECT_TRUE(GridPaints.Covered(LastRowRect()));
    EXPECT_TRUE(Window->btnStop->isEnabled());
    EXPECT_GT(StopPaints.Paints, 0);
    ++Checked;
    return Connect(Attempt, Message);
  };
  DataModule.OnDisconnect = [&](int Attempt) {
    SCOPED_TRACE("disconnect " + std::to_string(Attempt));
    // The row already reads as passed while the disconnect is still to come.
    EXPECT_EQ(LastRow().Status, siPassed);
    EXPECT_TRUE(GridPaints.Covered(LastRowRect()));
    ++Checked;
  };
  Window->edtTestCount->setMinimum(0);
  Window->edtTestCount->setValue(3);
  // Reset just before the click, so a later paint of the button belongs to this run.
  StopPaints.Reset();
  QTest::mouseClick(Window->btnRunTests, Qt::LeftButton);
  // Three connects and two disconnects, since attempt 2 failed. Without this count, hooks that
  // never ran would let the test pass.
  EXPECT_EQ(Checked, 5);
  EXPECT_EQ(LastRow().StatusText, "1 test failed and 2 tests passed.");
}

TEST_F(MainWindowTest, ReportHoldsOneLinePerRowWithPassedAndFailed) {
  QTest::mouseClick(Window->btnPrint, Qt::LeftButton);
  // With no rows in the grid, "Print" opens no report.
  EXPECT_TRUE(Dialogs.Reports.isEmpty());

  FailAttempts({2});
  Run(2);
  QTest::mouseClick(Window->btnPrint, Qt::LeftButton);
  ASSERT_EQ(Dialogs.Reports.size(), 1);
  const QList<TReportLine>& Lines = Dialogs.Reports.front();
  ASSERT_EQ(Lines.size(), 4);
  // The start and summary rows are not tests, so their status stays empty in the report.
  EXPECT_EQ(Lines[0].Status, "");
  EXPECT_EQ(Lines[1].TestNumber, "1");
  EXPECT_EQ(Lines[1].Status, "Passed");
  EXPECT_EQ(Lines[2].Status, "Failed");
  EXPECT_EQ(Lines[2].Details, "Wyvern Error #1100 attempt 2");
  EXPECT_EQ(Lines[3].Status, "");
  EXPECT_EQ(Lines[3].Details, "1 test failed and 1 test passed.");
  // The column name is matched without regard to case.
  EXPECT_EQ(Window->ConnectionDatasetGetValue(1, QStringLiteral("tEsTnUmBeR")).toString(), "1");
}

}  // namespace
}  // namespace wyv::test
