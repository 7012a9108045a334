// The report exported to PDF and the screenshot of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>

#include "app/connectionreport.h"
#include "app/mainwindow.h"
#include "app/reachdialogs.h"
#include "apptestsupport.h"
#include "tests/support/files.h"

namespace wyv::test {
namespace {

// Writes connection reports to PDF files and reads them back through the pdftotext tool, once as
// plain text for the wording and once as measured words for the layout. PdfText serves the first;
// PdfPages and LineOf serve the second, turning the tool's markup into pages and printed lines.
// Where the tool is not installed, the checks that depend on it are skipped. The remaining tests
// cover a failed export, the preview window, and a picture of the main window saved together with
// its report.
QString PdfText(const QString& PdfFile) {
  QProcess Process;
  // The final dash sends the text to standard output, where it is read back, and -layout keeps the
  // columns side by side as on the page.
  Process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), PdfFile, QStringLiteral("-")});
  // False covers both a tool that did not start and one still running after 20 seconds; the empty
  // text then fails the caller's checks.
  if (!Process.waitForFinished(20000)) return QString();
  return QString::fromUtf8(Process.readAllStandardOutput());
}

TEST(ConnectionReport, PdfHoldsTitleLinesAndFooter) {
  EnsureApplication();
  testfiles::TempDirectory Dir;
  const QString File = QString::fromStdString(Dir.File(ReportPdfFileName.toStdString()));
  QList<TReportLine> Lines;
  Lines.append({QString(), QString(), QStringLiteral("Performing 20 connection tests.....")});
  // Every third test fails: 80 / 3 gives 26 failures and leaves 54 passes, the numbers counted
  // below.
  for (int I = 1; I <= 80; ++I) {
    Lines.append({QString::number(I), I % 3 == 0 ? QStringLiteral("Failed") : QStringLiteral("Passed"),
                  I % 3 == 0 ? QStringLiteral("Wyvern Error #1100 A connection to the server at '10.0.0.1' "
                                              "cannot be established ('Socket error: Connection refused "
                                              "(10061), on API 'connect'')")
                             : QStringLiteral("Successfully connected to server at 10.0.0.1.")});
  }
  Lines.append({QString(), QString(), QStringLiteral("26 tests failed and 54 tests passed.")});
  // A fixed time, so that the footer can be compared word for word.
  const QDateTime PrintedAt(QDate(2026, 3, 4), QTime(13, 45, 6));
  QString Error;
  ASSERT_TRUE(ExportConnectionReportToPdf(File, Lines, PrintedAt, &Error)) << Error.toStdString();
  QFile Pdf(File);
  ASSERT_TRUE(Pdf.open(QIODevice::ReadOnly));
  // The file signature is checked before the skip below, so this much is tested even without
  // pdftotext.
  EXPECT_TRUE(Pdf.read(5).startsWith("%PDF-"));

  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    GTEST_SKIP() << "pdftotext is not installed";
  }
  const QString Text = PdfText(File);
  EXPECT_TRUE(Text.contains("Notewell 5 Server Connection Tests")) << Text.toStdString();
  EXPECT_TRUE(Text.contains("Test No"));
  EXPECT_TRUE(Text.contains("Status"));
  EXPECT_TRUE(Text.contains("Details"));
  // The count is case-sensitive, so "passed" in the summary line does not add to the 54 status
  // words; the same holds for "failed" and the 26.
  EXPECT_EQ(Text.count("Passed"), 54);
  EXPECT_EQ(Text.count("Failed"), 26);
  EXPECT_TRUE(Text.contains("Performing 20 connection tests....."));
  EXPECT_TRUE(Text.contains("26 tests failed and 54 tests passed."));
  // More than one page, each with the footer.
  EXPECT_GE(Text.count("Printed at 13:45:06 on 2026-03-04"), 2);
  // One footer per page. Form feeds separate the pages: if the text ends with one, their number is
  // the page count, otherwise the last page has to be added, so two feeds without a closing one
  // mean three pages.
  EXPECT_EQ(Text.count("Printed at"), Text.count(QChar('\f')) + (Text.endsWith('\f') ? 0 : 1));
}

// A word of a PDF page as pdftotext -bbox measures it, in millimetres from
// the paper's top left corner.
struct TPdfWord {
  QString Text;
  double Left;
  double Top;
  double Right;
  double Bottom;
};

// The paper size is in millimetres too, and the words keep the order in which pdftotext lists
// them.
struct TPdfPage {
  double Width = 0;
  double Height = 0;
  QList<TPdfWord> Words;
};

// Returns an empty list when the tool fails or takes longer than 20 seconds, which the caller's
// check on the page count catches.
QList<TPdfPage> PdfPages(const QString& PdfFile) {
  QProcess Process;
  Process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), PdfFile, QStringLiteral("-")});
  if (!Process.waitForFinished(20000)) return {};
  const QString Html = QString::fromUtf8(Process.readAllStandardOutput());
  // One pattern for both tags, so that matches come in document order: groups 1 and 2 are filled
  // by a page, groups 3 to 7 by a word.
  static const QRegularExpression Tag(QStringLiteral(
      R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  // A PDF point is 1/72 inch and an inch is 25.4 mm, so an A4 width of about 595.3 points becomes
  // 210 mm.
  constexpr double kMmPerPoint = 25.4 / 72.0;
  QList<TPdfPage> Pages;
  for (auto It = Tag.globalMatch(Html); It.hasNext();) {
    const QRegularExpressionMatch Match = It.next();
    // Group 1 is filled only by a page tag. Each word goes to the page opened last, and a word
    // before the first page is dropped.
    if (Match.capturedLength(1) > 0) {
      Pages.append({Match.captured(1).toDouble() * kMmPerPoint, Match.captured(2).toDouble() * kMmPerPoint, {}});
    } else if (!Pages.isEmpty()) {
      Pages.last().Words.append({Match.captured(7), Match.captured(3).toDouble() * kMmPerPoint,
                                 Match.captured(4).toDouble() * kMmPerPoint,
                                 Match.captured(5).toDouble() * kMmPerPoint,
                                 Match.captured(6).toDouble() * kMmPerPoint});
    }
  }
  return Pages;
}

// The words of one printed line: those whose vertical middle lies within the
// height of Word.
QList<TPdfWord> LineOf(const TPdfPage& Page, const TPdfWord& Word) {
  QList<TPdfWord> Line;
  for (const TPdfWord& Other : Page.Words) {
    // The middle is compared, not the edges, so small differences in height do not split a line.
    // For a word from 280 to 284, another from 280.5 to 284.5 has its middle at 282.5 and belongs;
    // one from 285 to 289 does not. Word itself is part of the result.
    const double Middle = (Other.Top + Other.Bottom) / 2;
    if (Middle > Word.Top && Middle < Word.Bottom) Line.append(Other);
  }
  return Line;
}

// A4 portrait with 10 mm margins on every side; the columns start 0, 20 and
// 43 mm from the left margin.
TEST(ConnectionReport, PdfPageIsLaidOutInsideItsMargins) {
  EnsureApplication();
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    GTEST_SKIP() << "pdftotext is not installed";
  }
  testfiles::TempDirectory Dir;
  const QString File = QString::fromStdString(Dir.File(ReportPdfFileName.toStdString()));
  // A long message that has to stay within the details column, which runs from 53 mm to the right
  // margin at 200 mm.
  const QString LongError = QStringLiteral(
      "Wyvern Error #1100 A connection to the server at '10.0.0.1' cannot be established ('Socket error: "
      "Connection refused (10061), on API 'connect'') while the remote session was being opened again");
  QList<TReportLine> Lines;
  Lines.append({QString(), QString(), QStringLiteral("Performing 60 connection tests.....")});
  // Every fourth test fails, which gives 15 failures and 45 passes.
  for (int I = 1; I <= 60; ++I) {
    Lines.append({QString::number(I), I % 4 == 0 ? QStringLiteral("Failed") : QStringLiteral("Passed"),
                  I % 4 == 0 ? LongError : QStringLiteral("Successfully connected to server at 10.0.0.1.")});
  }
  Lines.append({QString(), QString(), QStringLiteral("15 tests failed and 45 tests passed.")});
  ASSERT_TRUE(ExportConnectionReportToPdf(File, Lines, QDateTime(QDate(2026, 3, 4), QTime(13, 45, 6)), nullptr));

  const QList<TPdfPage> Pages = PdfPages(File);
  // At least two pages are needed to show that the heading and footer are repeated.
  ASSERT_GE(Pages.size(), 2);
  constexpr double kTolerance = 0.4;  // mm
  // The margins taken off the A4 sheet of 210 by 297 mm: 210 - 10 = 200 and 297 - 10 = 287.
  constexpr double kLeft = 10, kRight = 200, kTop = 10, kBottom = 287;
  for (int P = 0; P < Pages.size(); ++P) {
    const TPdfPage& Page = Pages[P];
    SCOPED_TRACE("page " + std::to_string(P + 1));
    EXPECT_NEAR(Page.Width, 210, kTolerance);
    EXPECT_NEAR(Page.Height, 297, kTolerance);
    ASSERT_FALSE(Page.Words.isEmpty());

    // Nothing outside the margins: the left and right edge of every line,
    // the top and the bottom of the page.
    for (const TPdfWord& Word : Page.Words) {
      EXPECT_GE(Word.Left, kLeft - kTolerance) << Word.Text.toStdString();
      EXPECT_LE(Word.Right, kRight + kTolerance) << Word.Text.toStdString();
      EXPECT_GE(Word.Top, kTop - kTolerance) << Word.Text.toStdString();
      EXPECT_LE(Word.Bottom, kBottom + kTolerance) << Word.Text.toStdString();
    }

    // Heading and records in their columns.
    int Headings = 0;
    int Numbers = 0;
    int Statuses = 0;
    int Details = 0;
    for (const TPdfWord& Word : Page.Words) {
      // Stays negative for words that do not mark the start of a column, and these are not checked
      // for position.
      double Expected = -1;
      if (Word.Text == QStringLiteral("Test") || Word.Text.contains(QRegularExpression(QStringLiteral("^\\d+$")))) {
        // Test numbers start at 10 mm and the status column at 30 mm, so a number beginning beyond
        // 26 mm belongs to other text, such as the 60 in the first line or the 5 in the title.
        if (Word.Left > kLeft + 16) continue;  // a number inside the details
        Expected = kLeft;
        ++(Word.Text == QStringLiteral("Test") ? Headings : Numbers);
      } else if (Word.Text == QStringLiteral("Status") || Word.Text == QStringLiteral("Passed") ||
                 Word.Text == QStringLiteral("Failed")) {
        Expected = kLeft + 20;
        ++(Word.Text == QStringLiteral("Status") ? Headings : Statuses);
      } else if (Word.Text == QStringLiteral("Details") || Word.Text == QStringLiteral("Successfully") ||
                 Word.Text == QStringLiteral("Wyvern") || Word.Text == QStringLiteral("Performing")) {
        Expected = kLeft + 43;
        ++(Word.Text == QStringLiteral("Details") ? Headings : Details);
      }
      if (Expected >= 0) {
        EXPECT_NEAR(Word.Left, Expected, kTolerance) << Word.Text.toStdString();
      }
    }
    // "Test", "Status" and "Details" once each, on every page and not just the first.
    EXPECT_EQ(Headings, 3);
    EXPECT_GT(Numbers, 0);
    // Each numbered record has exactly one status word beside it.
    EXPECT_EQ(Statuses, Numbers);
    // Not an equality, because the opening "Performing" line also starts in the details column but
    // has no number.
    EXPECT_GE(Details, Numbers);

    // The footer: at the left margin, its line ending at the bottom margin.
    const auto Footer = std::find_if(Page.Words.begin(), Page.Words.end(),
                                     [](const TPdfWord& Word) { return Word.Text == QStringLiteral("Printed"); });
    // Asserted because the iterator is dereferenced next.
    ASSERT_NE(Footer, Page.Words.end());
    EXPECT_NEAR(Footer->Left, kLeft, kTolerance);
    EXPECT_LE(Footer->Bottom, kBottom + kTolerance);
    // Together with the check above, this keeps the bottom of the footer between 284 and 287.4 mm.
    EXPECT_GE(Footer->Bottom, kBottom - 3);
    QStringList FooterText;
    for (const TPdfWord& Word : LineOf(Page, *Footer)) FooterText.append(Word.Text);
    EXPECT_EQ(FooterText.join(' '), QStringLiteral("Printed at 13:45:06 on 2026-03-04"));
  }

  // The title, centred between the margins above the heading of page 1.
  const TPdfPage& First = Pages.front();
  const auto Title = std::find_if(First.Words.begin(), First.Words.end(),
                                  [](const TPdfWord& Word) { return Word.Text == QStringLiteral("Notewell"); });
  ASSERT_NE(Title, First.Words.end());
  const QList<TPdfWord> TitleLine = LineOf(First, *Title);
  QStringList TitleText;
  // Start values beyond any position on the page, so the first word of the title replaces both.
  double TitleLeft = 1e9;
  double TitleRight = -1e9;
  for (const TPdfWord& Word : TitleLine) {
    TitleText.append(Word.Text);
    TitleLeft = std::min(TitleLeft, Word.Left);
    TitleRight = std::max(TitleRight, Word.Right);
  }
  EXPECT_EQ(TitleText.join(' '), ReportTitle);
  // The middle between the margins is (10 + 200) / 2 = 105 mm.
  EXPECT_NEAR((TitleLeft + TitleRight) / 2, (kLeft + kRight) / 2, kTolerance);
  for (const TPdfWord& Word : First.Words) {
    // Matches the heading of the first column only; the title ends in "Tests", which is a
    // different word.
    if (Word.Text == QStringLiteral("Test")) {
      EXPECT_GT(Word.Top, Title->Bottom);
    }
  }
}

// The folder "missing" does not exist and the export does not create it, so the call must return
// false and describe the failure in Error.
TEST(ConnectionReport, ExportToAnUnwritablePlaceFails) {
  EnsureApplication();
  testfiles::TempDirectory Dir;
  QString Error;
  EXPECT_FALSE(ExportConnectionReportToPdf(QString::fromStdString(Dir.File("missing/Reachtest.pdf")), {},
                                           QDateTime::currentDateTime(), &Error));
  EXPECT_FALSE(Error.isEmpty());
}

TEST(ConnectionReport, PreviewWindowDrawsTheReportAndOffersPdfExport) {
  EnsureApplication();
  QList<TReportLine> Lines;
  Lines.append({QStringLiteral("1"), QStringLiteral("Passed"), QStringLiteral("Successfully connected.")});
  TQtReachDialogs Dialogs;
  bool Seen = false;
  bool HasExport = false;
  bool Portrait = false;
  // ShowReport blocks in the dialog's own event loop, so the checks are queued beforehand and run
  // once that loop is active. They record into flags, which are tested after the dialog has
  // closed.
  QTimer::singleShot(0, [&]() {
    auto* Preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    Seen = Preview != nullptr;
    if (Preview == nullptr) return;
    for (QAction* Action : Preview->findChildren<QAction*>()) {
      if (Action->text() == QStringLiteral("Export to PDF")) HasExport = true;
    }
    if (QPrinter* Printer = Preview->printer()) {
      Portrait = Printer->pageLayout().orientation() == QPageLayout::Portrait &&
                 Printer->pageLayout().pageSize().id() == QPageSize::A4;
    }
    // Ends the dialog's loop; without it ShowReport would wait for a user.
    Preview->reject();
  });
  Dialogs.ShowReport(nullptr, Lines);
  EXPECT_TRUE(Seen);
  EXPECT_TRUE(HasExport);
  EXPECT_TRUE(Portrait);
}

// Saves, for a person to look at, a picture of the window after a mixed run:
// $REACHTEST_SCREENSHOT when set, else reachtest-window.png in the current
// folder. Beside it: <name>-attempt.png, what the screen showed while the last
// attempt waited, and <name>-report.pdf, the run's report.
TEST(MainWindowScreenshot, SavesAPictureOfTheWindow) {
  EnsureApplication();
  TSettingsFolder Folder;
  TFakeDataModule DataModule;
  TFakeDialogs Dialogs;
  // Created after the data module and dialogs it uses, and so destroyed before them.
  TfrmMain Window(DataModule, Dialogs);
  QString Path = qEnvironmentVariable("REACHTEST_SCREENSHOT");
  if (Path.isEmpty()) Path = QDir::current().filePath(QStringLiteral("reachtest-window.png"));
  // Only the last suffix is dropped for the companion files: reachtest-window.png gives
  // reachtest-window-attempt.png and reachtest-window-report.pdf, both in the same folder.
  const QFileInfo Info(Path);
  const QString AttemptPath = Info.dir().filePath(Info.completeBaseName() + QStringLiteral("-attempt.png"));
  const QString ReportPath = Info.dir().filePath(Info.completeBaseName() + QStringLiteral("-report.pdf"));

  DataModule.OnConnect = [&](int Attempt, std::u16string& Message) {
    // The run has ten tests, so this is the last one, with the nine before it already listed.
    if (Attempt == 10) {
      // The window's own image, as painted so far (not drawn afresh).
      const QPixmap OnScreen = Window.screen()->grabWindow(Window.winId());
      EXPECT_TRUE(OnScreen.save(AttemptPath, "PNG")) << AttemptPath.toStdString();
    }
    // Attempts 2, 6 and 10 fail, which gives a mixed picture of three failures and seven passes.
    if (Attempt % 4 == 2) {
      Message = u"Wyvern Error #1100 A connection to the server at '192.168.1.20' cannot be established "
                u"('Socket error: Connection refused (10061), on API 'connect'')";
      return false;
    }
    return true;
  };
  Window.edtServerIP->setText(QStringLiteral("192.168.1.20"));
  // Ten is the lowest value the field accepts, so its range need not be changed here.
  Window.edtTestCount->setValue(10);
  Window.show();
  // The screen can only be grabbed during the run if the window is really on it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  QTest::mouseClick(Window.btnRunTests, Qt::LeftButton);
  QCoreApplication::processEvents();
  // Unlike the screen grab above, this makes the window draw itself into the picture, so it shows
  // the finished run.
  const QPixmap Picture = Window.grab();
  ASSERT_FALSE(Picture.isNull());
  EXPECT_TRUE(Picture.save(Path, "PNG")) << Path.toStdString();
  QString Error;
  // Exports the lines of the run just pictured, so the report and the picture show the same tests.
  EXPECT_TRUE(ExportConnectionReportToPdf(ReportPath, Window.ReportLines(), QDateTime::currentDateTime(), &Error))
      << Error.toStdString();
}

}  // namespace
}  // namespace wyv::test
