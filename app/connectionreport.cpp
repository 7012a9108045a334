/*
 * Paints the test lines as a table on A4 pages, and writes the same pages to a PDF file. The
 * export opens the file itself, wraps it in a PDF writer and hands that to the painting routine,
 * which accepts a printer just as well. The painter is scaled once, after which the layout is
 * computed in report pixels whatever the device's resolution. Rows are measured before they are
 * drawn, so a row that does not fit closes the page with its footer and opens the next one with
 * the headings repeated.
 */
#include "app/connectionreport.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

namespace wyv {

namespace {

// The report is laid out in report pixels (1/96 inch), the unit its fonts
// are given in.
constexpr double kPixelsPerMm = 96.0 / 25.4;
constexpr double Mm(double Value) { return Value * kPixelsPerMm; }

// A column's left edge and width in report pixels, measured from the left edge of the paint area.
struct TColumnBox {
  double Left;
  double Width;
};

constexpr TColumnBox kTestNoColumn{Mm(0), Mm(16)};
constexpr TColumnBox kStatusColumn{Mm(20), Mm(19)};
// The last column ends at 43 + 147 = 190 mm, which is the width of A4 (210 mm) less the two 10 mm
// margins. Wider columns would run off the paint area.
constexpr TColumnBox kDetailsColumn{Mm(43), Mm(147)};

// The size is given in pixels so that the painter's scale enlarges the text together with the
// boxes. A point size would be converted with the device's resolution first and then scaled again.
QFont ReportFont(int PixelSize, bool Bold) {
  QFont Font(QStringLiteral("Arial"));
  Font.setStyleHint(QFont::SansSerif);
  Font.setPixelSize(PixelSize);
  Font.setBold(Bold);
  return Font;
}

}  // namespace

QPageLayout ConnectionReportPageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                     QPageLayout::Millimeter);
}

QString ReportFooterText(const QDateTime& PrintedAt) {
  return QStringLiteral("Printed at %1 on %2")
      .arg(PrintedAt.toString(QStringLiteral("hh:mm:ss")),
           PrintedAt.toString(QStringLiteral("yyyy-MM-dd")));
}

bool PaintConnectionReport(QPagedPaintDevice& Device, const QList<TReportLine>& Lines,
                           const QDateTime& PrintedAt) {
  const QPageLayout Layout = ConnectionReportPageLayout();
  // The layout has to be in place before the painter begins, because a later change would not
  // reach the first page.
  if (!Device.pageLayout().isEquivalentTo(Layout)) Device.setPageLayout(Layout);

  QPainter Painter;
  if (!Painter.begin(&Device)) return false;

  // A paged device already paints inside its margins: the painter's origin is
  // the top left corner of the paint area and the device's size is that
  // area's. Only the unit changes, from device pixels to report pixels.
  const double ScaleX = Device.logicalDpiX() / 96.0;
  const double ScaleY = Device.logicalDpiY() / 96.0;
  Painter.scale(ScaleX, ScaleY);
  // Dividing by the scale turns device pixels back into report pixels. At 300 dpi the scale is
  // 3.125, so a paint area about 2244 pixels wide becomes about 718, which is 190 mm at 96 dpi.
  const double PageWidth = Device.width() / ScaleX;
  const double PageHeight = Device.height() / ScaleY;

  const QFont TitleFont = ReportFont(21, true);
  const QFont HeadingFont = ReportFont(13, true);
  const QFont LineFont = ReportFont(13, false);
  const QFont FooterFont = ReportFont(11, false);
  const double LineHeight = QFontMetricsF(LineFont).height() + 4;
  const double FooterHeight = QFontMetricsF(FooterFont).height() + 8;
  // Rows must end above this line; the strip below it is kept for the footer.
  const double BodyBottom = PageHeight - FooterHeight;
  const QString Footer = ReportFooterText(PrintedAt);

  auto DrawCell = [&Painter](const TColumnBox& Column, double Top, double Height,
                             const QString& Text, int Flags) {
    Painter.drawText(QRectF(Column.Left, Top, Column.Width, Height), Flags, Text);
  };

  double Y = 0;
  // Leaves Y just below the heading rule and the line font selected, ready for the first row of
  // the page.
  auto StartPage = [&](bool First) {
    Y = 0;
    if (First) {
      Painter.setFont(TitleFont);
      const double TitleHeight = QFontMetricsF(TitleFont).height() + 6;
      Painter.drawText(QRectF(0, 0, PageWidth, TitleHeight), Qt::AlignCenter, ReportTitle);
      Y += TitleHeight + Mm(4);
    }
    Painter.setFont(HeadingFont);
    DrawCell(kTestNoColumn, Y, LineHeight, QStringLiteral("Test No"), Qt::AlignLeft | Qt::AlignVCenter);
    DrawCell(kStatusColumn, Y, LineHeight, QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter);
    DrawCell(kDetailsColumn, Y, LineHeight, QStringLiteral("Details"), Qt::AlignLeft | Qt::AlignVCenter);
    Y += LineHeight;
    Painter.setPen(QPen(Qt::black, 1));
    Painter.drawLine(QPointF(0, Y), QPointF(kDetailsColumn.Left + kDetailsColumn.Width, Y));
    Y += 2;
    Painter.setFont(LineFont);
  };
  // Has to run before newPage, since the painter cannot go back to a finished page. It leaves the
  // footer font selected.
  auto EndPage = [&]() {
    Painter.setFont(FooterFont);
    Painter.drawText(QRectF(0, BodyBottom, PageWidth, FooterHeight), Qt::AlignLeft | Qt::AlignBottom,
                     Footer);
  };

  StartPage(true);
  const int DetailsFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
  for (const TReportLine& Line : Lines) {
    Painter.setFont(LineFont);
    // Only the width limits this measurement: the height of 1e6 leaves room for the wrapped text.
    // It uses the painter's current font, which is why the line font is selected first.
    const QRectF Needed = Painter.boundingRect(
        QRectF(kDetailsColumn.Left, 0, kDetailsColumn.Width, 1e6), DetailsFlags, Line.Details);
    const double Height = std::max(LineHeight, Needed.height() + 4);
    // A row is not split between pages; one that would reach into the footer strip moves to the
    // next page as a whole.
    if (Y + Height > BodyBottom && Y > 0) {
      EndPage();
      if (!Device.newPage()) {
        Painter.end();
        return false;
      }
      StartPage(false);
    }
    DrawCell(kTestNoColumn, Y + 2, Height, Line.TestNumber, Qt::AlignLeft | Qt::AlignTop);
    DrawCell(kStatusColumn, Y + 2, Height, Line.Status, Qt::AlignLeft | Qt::AlignTop);
    DrawCell(kDetailsColumn, Y + 2, Height, Line.Details, DetailsFlags);
    Y += Height;
  }
  // The loop closes a page only when another follows, so the last one gets its footer here. With
  // no lines at all this is a single page with title, headings and footer.
  EndPage();
  return Painter.end();
}

bool ExportConnectionReportToPdf(const QString& FileName, const QList<TReportLine>& Lines,
                                 const QDateTime& PrintedAt, QString* Error) {
  QFile File(FileName);
  if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (Error != nullptr) *Error = File.errorString();
    return false;
  }
  bool Ok = false;
  {
    // The inner block destroys the writer before File is closed, so its last output still finds
    // the file open.
    QPdfWriter Writer(&File);
    Writer.setTitle(ReportTitle);
    Writer.setCreator(QStringLiteral("Notewell 5 Reachtest"));
    Writer.setResolution(300);
    Ok = PaintConnectionReport(Writer, Lines, PrintedAt);
  }
  File.close();
  // Buffered bytes may reach the disk only during the close, so a full disk can show up here
  // although the painting succeeded.
  if (Ok && File.error() != QFileDevice::NoError) Ok = false;
  if (!Ok) {
    if (Error != nullptr) *Error = QStringLiteral("The report could not be written to %1").arg(FileName);
    // Removes the partial file, so that a failed export leaves no broken PDF behind.
    File.remove();
  }
  return Ok;
}

}  // namespace wyv
