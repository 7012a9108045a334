// The report exported to PDF and the screenshot of the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "app/connectionreport.h"
#include "app/mainwindow.h"
#include "app/reachdialogs.h"
#include "apptestsupport.h"

namespace wyv::test {
namespace {

QString PdfText(const QString& PdfFile) {
  QProcess Process;
  Process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), PdfFile, QStringLiteral("-")});
  if (!Process.waitForFinished(20000)) return QString();
  return QString::fromUtf8(Process.readAllStandardOutput());
}

TEST(ConnectionReport, PdfHoldsTitleLinesAndFooter) {
  EnsureApplication();
  QTemporaryDir Dir;
  const QString File = Dir.filePath(ReportPdfFileName);
  QList<TReportLine> Lines;
  Lines.append({QString(), QString(), QStringLiteral("Performing 20 connection tests.....")});
  for (int I = 1; I <= 80; ++I) {
    Lines.append({QString::number(I), I % 3 == 0 ? QStringLiteral("Failed") : QStringLiteral("Passed"),
                  I % 3 == 0 ? QStringLiteral("Wyvern Error #1100 A connection to the server at '10.0.0.1' "
                                              "cannot be established ('Socket error: Connection refused "
                                              "(10061), on API 'connect'')")
                             : QStringLiteral("Successfully connected to server at 10.0.0.1.")});
  }
  Lines.append({QString(), QString(), QStringLiteral("26 tests failed and 54 tests passed.")});
  const QDateTime PrintedAt(QDate(2026, 3, 4), QTime(13, 45, 6));
  QString Error;
  ASSERT_TRUE(ExportConnectionReportToPdf(File, Lines, PrintedAt, &Error)) << Error.toStdString();
  QFile Pdf(File);
  ASSERT_TRUE(Pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(Pdf.read(5).startsWith("%PDF-"));

  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    GTEST_SKIP() << "pdftotext is not installed";
  }
  const QString Text = PdfText(File);
  EXPECT_TRUE(Text.contains("Notewell 5 Server Connection Tests")) << Text.toStdString();
  EXPECT_TRUE(Text.contains("Test No"));
  EXPECT_TRUE(Text.contains("Status"));
  EXPECT_TRUE(Text.contains("Details"));
  EXPECT_EQ(Text.count("Passed"), 54);
  EXPECT_EQ(Text.count("Failed"), 26);
  EXPECT_TRUE(Text.contains("Performing 20 connection tests....."));
  EXPECT_TRUE(Text.contains("26 tests failed and 54 tests passed."));
  // More than one page, each with the footer.
  EXPECT_GE(Text.count("Printed at 13:45:06 on 2026-03-04"), 2);
  EXPECT_EQ(Text.count("Printed at"), Text.count(QChar('\f')) + (Text.endsWith('\f') ? 0 : 1));
}

TEST(ConnectionReport, ExportToAnUnwritablePlaceFails) {
  EnsureApplication();
  QTemporaryDir Dir;
  QString Error;
  EXPECT_FALSE(ExportConnectionReportToPdf(Dir.filePath("missing/Reachtest.pdf"), {}, QDateTime::currentDateTime(),
                                           &Error));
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
    Preview->reject();
  });
  Dialogs.ShowReport(nullptr, Lines);
  EXPECT_TRUE(Seen);
  EXPECT_TRUE(HasExport);
  EXPECT_TRUE(Portrait);
}

// Saves a picture of the window after a mixed run, for a person to look at:
// $REACHTEST_SCREENSHOT when set, else reachtest-window.png in the current
// folder.
TEST(MainWindowScreenshot, SavesAPictureOfTheWindow) {
  EnsureApplication();
  TSettingsFolder Folder;
  TFakeDataModule DataModule;
  DataModule.OnConnect = [](int Attempt, std::u16string& Message) {
    if (Attempt % 4 == 2) {
      Message = u"Wyvern Error #1100 A connection to the server at '192.168.1.20' cannot be established "
                u"('Socket error: Connection refused (10061), on API 'connect'')";
      return false;
    }
    return true;
  };
  TFakeDialogs Dialogs;
  TfrmMain Window(DataModule, Dialogs);
  Window.edtServerIP->setText(QStringLiteral("192.168.1.20"));
  Window.edtTestCount->setValue(10);
  Window.show();
  QTest::mouseClick(Window.btnRunTests, Qt::LeftButton);
  QCoreApplication::processEvents();
  const QPixmap Picture = Window.grab();
  ASSERT_FALSE(Picture.isNull());
  QString Path = qEnvironmentVariable("REACHTEST_SCREENSHOT");
  if (Path.isEmpty()) Path = QDir::current().filePath(QStringLiteral("reachtest-window.png"));
  EXPECT_TRUE(Picture.save(Path, "PNG")) << Path.toStdString();
}

}  // namespace
}  // namespace wyv::test
