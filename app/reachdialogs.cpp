/*
 * Shows the main window's message boxes and report preview with Qt's own modal dialogs, so a call
 * returns only after the user has closed the box. The preview does not keep finished pages: it
 * asks for them through a signal, and the report is drawn from the caller's lines at that moment.
 * The PDF export uses the same lines and the same print time, so paper and file agree.
 */
#include "app/reachdialogs.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QToolBar>
#include <QUrl>

#include "app/connectionreport.h"

namespace wyv {

void TQtReachDialogs::ShowInformation(QWidget* Parent, const QString& Text) {
  QMessageBox::information(Parent, QStringLiteral("Information"), Text, QMessageBox::Ok);
}

void TQtReachDialogs::ShowWarning(QWidget* Parent, const QString& Text) {
  QMessageBox::warning(Parent, QStringLiteral("Warning"), Text, QMessageBox::Ok);
}

bool TQtReachDialogs::Confirm(QWidget* Parent, const QString& Text) {
  // Only an explicit Yes gives true; dismissing the box counts as a refusal.
  return QMessageBox::question(Parent, QStringLiteral("Confirm"), Text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

void TQtReachDialogs::ShowReport(QWidget* Parent, const QList<TReportLine>& Lines) {
  // Taken once, because the preview can request its pages again, for example after a change of
  // page setup, and the printed time must not move.
  const QDateTime PrintedAt = QDateTime::currentDateTime();
  QPrinter Printer(QPrinter::HighResolution);
  Printer.setPageLayout(ConnectionReportPageLayout());
  Printer.setDocName(ReportTitle);

  // Preview holds a pointer to Printer, so Printer has to be declared first and destroyed last.
  QPrintPreviewDialog Preview(&Printer, Parent);
  Preview.setWindowTitle(ReportTitle);
  Preview.resize(900, 700);
  // Lines is captured by reference; this holds because exec() below blocks until the preview
  // closes.
  QObject::connect(&Preview, &QPrintPreviewDialog::paintRequested, &Preview,
                   [&Lines, PrintedAt](QPrinter* Target) {
                     PaintConnectionReport(*Target, Lines, PrintedAt);
                   });

  // Quick export: the same drawing written to a PDF file.
  if (QToolBar* Bar = Preview.findChild<QToolBar*>()) {
    Bar->addSeparator();
    QAction* Export = Bar->addAction(QStringLiteral("Export to PDF"));
    Export->setToolTip(QStringLiteral("Export the report to a PDF file"));
    QObject::connect(Export, &QAction::triggered, &Preview, [&Preview, &Lines, PrintedAt]() {
      QString Folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      if (Folder.isEmpty()) Folder = QDir::homePath();
      // The file dialog asks before overwriting an existing file.
      const QString FileName = QFileDialog::getSaveFileName(
          &Preview, QStringLiteral("Export to PDF"), QDir(Folder).filePath(ReportPdfFileName),
          QStringLiteral("PDF files (*.pdf)"));
      // An empty name means the user cancelled.
      if (FileName.isEmpty()) return;
      QString Error;
      if (!ExportConnectionReportToPdf(FileName, Lines, PrintedAt, &Error)) {
        QMessageBox::warning(&Preview, QStringLiteral("Warning"), Error, QMessageBox::Ok);
        return;
      }
      QDesktopServices::openUrl(QUrl::fromLocalFile(FileName));
    });
  }
  Preview.exec();
}

}  // namespace wyv
