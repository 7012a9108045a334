// The printable report of the test grid: one routine draws it on any paged
// device, the print preview's printer and the PDF writer alike.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPageLayout>
#include <QString>

class QPagedPaintDevice;

namespace wyv {

// One record of the report: the test number, "Passed", "Failed" or empty,
// and the details.
struct TReportLine {
  QString TestNumber;
  QString Status;
  QString Details;
};

inline const QString ReportTitle = QStringLiteral("Notewell 5 Server Connection Tests");
inline const QString ReportPdfFileName = QStringLiteral("Reachtest.pdf");

// A4 portrait with 10 mm margins.
QPageLayout ConnectionReportPageLayout();

// "Printed at <time> on <date>".
QString ReportFooterText(const QDateTime& PrintedAt);

// Draws the report, page after page, on Device (whose page layout it sets),
// inside the page's paint area: a printer must not be in full-page mode.
// Returns false when the device cannot be painted on.
bool PaintConnectionReport(QPagedPaintDevice& Device, const QList<TReportLine>& Lines,
                           const QDateTime& PrintedAt);

// Writes the report to a PDF file; on failure returns false with a reason.
bool ExportConnectionReportToPdf(const QString& FileName, const QList<TReportLine>& Lines,
                                 const QDateTime& PrintedAt, QString* Error);

}  // namespace wyv
