/*
 * Draws the status images and the logo with QPainter on transparent pixmaps, so no image files are
 * needed. The small pictures share a blank 16 x 16 canvas, and several start from the same shaded
 * disc and paint a symbol over it. Later strokes cover earlier ones, so the drawing order matters.
 * QPixmap needs a running QGuiApplication, so nothing here may be called before that exists.
 */
#include "app/statusimages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace wyv {

namespace {

constexpr int kSize = 16;

QPixmap Blank(int Size) {
  QPixmap Pixmap(Size, Size);
  // A new pixmap has undefined content; without the fill, stray pixels could show around the
  // drawing.
  Pixmap.fill(Qt::transparent);
  return Pixmap;
}

// A shaded disc filling the 16 x 16 square, with a darker rim.
void Disc(QPainter& P, QColor Light, QColor Dark) {
  // The light spot sits up and left of the centre (8, 8). The far lower right edge is about 3.6 +
  // 7.5 = 11.1 away from it, so the radius of 11 reaches the dark colour just at the rim.
  QRadialGradient Fill(QPointF(6, 5), 11);
  Fill.setColorAt(0, Light);
  Fill.setColorAt(1, Dark);
  P.setPen(QPen(Dark.darker(130), 1));
  P.setBrush(Fill);
  // The 1 wide pen straddles the outline: an inset of 0.5 puts its outer edge at 0 and 16, so the
  // rim is not cut off. The pen and brush stay set on the painter, and callers must choose their
  // own afterwards.
  P.drawEllipse(QRectF(0.5, 0.5, 15, 15));
}

QPixmap Flask() {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  QPainterPath Body;
  Body.moveTo(6, 1.5);
  Body.lineTo(10, 1.5);
  Body.lineTo(10, 6);
  Body.lineTo(14.5, 13.5);
  Body.quadTo(15, 15, 13.5, 15);
  Body.lineTo(2.5, 15);
  Body.quadTo(1, 15, 1.5, 13.5);
  Body.lineTo(6, 6);
  Body.closeSubpath();
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(235, 242, 250));
  P.drawPath(Body);
  // The liquid in the lower part of the flask.
  QPainterPath Liquid;
  // At y = 10 the slanted wall is at x = 12.4 and the liquid stops at 12; the 1.1 wide outline
  // drawn later hides that gap.
  Liquid.moveTo(4, 10);
  Liquid.lineTo(12, 10);
  Liquid.lineTo(14.5, 13.5);
  Liquid.quadTo(15, 15, 13.5, 15);
  Liquid.lineTo(2.5, 15);
  Liquid.quadTo(1, 15, 1.5, 13.5);
  Liquid.closeSubpath();
  P.setBrush(QColor(70, 170, 230));
  P.drawPath(Liquid);
  P.setBrush(QColor(255, 255, 255, 200));
  P.drawEllipse(QPointF(6.5, 12.5), 1.0, 1.0);
  P.drawEllipse(QPointF(9.5, 11.5), 0.7, 0.7);
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(QColor(80, 90, 110), 1.1));
  // The outline comes last, so that the liquid cannot paint over it.
  P.drawPath(Body);
  P.drawLine(QPointF(5, 1.5), QPointF(11, 1.5));
  return Pixmap;
}

QPixmap Cross() {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  Disc(P, QColor(250, 110, 100), QColor(200, 30, 30));
  P.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(QPointF(5, 5), QPointF(11, 11));
  P.drawLine(QPointF(11, 5), QPointF(5, 11));
  return Pixmap;
}

QPixmap Tick() {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  Disc(P, QColor(120, 220, 110), QColor(30, 150, 40));
  P.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF Points[] = {QPointF(4.3, 8.3), QPointF(7, 11), QPointF(11.8, 5.2)};
  P.drawPolyline(Points, 3);
  return Pixmap;
}

enum class TMood { Sad, Laughing, Neutral };

QPixmap Face(TMood Mood) {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  Disc(P, QColor(255, 235, 120), QColor(235, 170, 20));
  const QColor Ink(90, 60, 10);
  P.setPen(Qt::NoPen);
  P.setBrush(Ink);
  if (Mood == TMood::Laughing) {
    // Squinting eyes.
    P.setPen(QPen(Ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    P.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. A span
    // of 180 * 16 from 0 is the upper half, which gives an arched, closed eye.
    P.drawArc(QRectF(3.5, 4.5, 3, 3), 0, 180 * 16);
    P.drawArc(QRectF(9.5, 4.5, 3, 3), 0, 180 * 16);
    // A wide open mouth.
    QPainterPath Mouth;
    Mouth.moveTo(3.5, 8.5);
    Mouth.lineTo(12.5, 8.5);
    Mouth.quadTo(12, 13.5, 8, 13.5);
    Mouth.quadTo(4, 13.5, 3.5, 8.5);
    P.setPen(QPen(Ink, 0.8));
    P.setBrush(QColor(150, 40, 30));
    P.drawPath(Mouth);
    return Pixmap;
  }
  P.drawEllipse(QPointF(5.5, 6), 1.2, 1.4);
  P.drawEllipse(QPointF(10.5, 6), 1.2, 1.4);
  P.setPen(QPen(Ink, 1.3, Qt::SolidLine, Qt::RoundCap));
  P.setBrush(Qt::NoBrush);
  if (Mood == TMood::Sad) {
    // The arc runs from 20 to 160 degrees, over the top of the ellipse, so the corners of the
    // mouth point down.
    P.drawArc(QRectF(4.5, 10, 7, 5), 20 * 16, 140 * 16);
  } else {
    P.drawLine(QPointF(5, 11), QPointF(11, 11));
  }
  return Pixmap;
}

QPixmap Prohibition() {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(Qt::white);
  P.drawEllipse(QRectF(1, 1, 14, 14));
  P.setPen(QPen(QColor(210, 25, 25), 2.4));
  P.setBrush(Qt::NoBrush);
  // The ring's middle line has radius 5.8; with the 2.4 wide pen it covers 4.6 to 7, ending
  // exactly at the edge of the white disc of radius 7.
  P.drawEllipse(QRectF(2.2, 2.2, 11.6, 11.6));
  P.drawLine(QPointF(4, 4), QPointF(12, 12));
  return Pixmap;
}

QPixmap Information() {
  QPixmap Pixmap = Blank(kSize);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  Disc(P, QColor(110, 170, 250), QColor(20, 80, 190));
  P.setPen(Qt::NoPen);
  P.setBrush(Qt::white);
  P.drawEllipse(QPointF(8, 4.6), 1.3, 1.3);
  P.drawRoundedRect(QRectF(6.9, 6.8, 2.2, 6.2), 0.6, 0.6);
  return Pixmap;
}

}  // namespace

QList<QPixmap> CreateStatusImages() {
  // The position in this list is the status value used as an index, so the order must match
  // TStatusImage: Cross() is second because siFailed is 1.
  return {Flask(), Cross(), Tick(), Face(TMood::Sad), Face(TMood::Laughing),
          Face(TMood::Neutral), Prohibition(), Information()};
}

QPixmap CreateLogo() {
  constexpr int Size = 80;
  QPixmap Pixmap = Blank(Size);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing);
  // A rounded tile in deep blue.
  QLinearGradient Tile(0, 0, 0, Size);
  Tile.setColorAt(0, QColor(40, 110, 200));
  Tile.setColorAt(1, QColor(15, 55, 130));
  P.setPen(Qt::NoPen);
  P.setBrush(Tile);
  P.drawRoundedRect(QRectF(2, 2, Size - 4, Size - 4), 14, 14);
  // A server: three stacked units with status lights.
  for (int I = 0; I < 3; ++I) {
    // The units start at y = 30, 44 and 58. Each is 11 high, which leaves gaps of 3 and ends the
    // last one at 69, inside the tile.
    const QRectF Unit(14, 30 + I * 14, 34, 11);
    P.setBrush(QColor(235, 242, 252));
    P.drawRoundedRect(Unit, 2.5, 2.5);
    P.setBrush(QColor(60, 200, 90));
    P.drawEllipse(QPointF(Unit.right() - 5, Unit.center().y()), 2, 2);
    P.setBrush(QColor(150, 170, 200));
    P.drawRect(QRectF(Unit.left() + 4, Unit.center().y() - 1, 14, 2));
  }
  // Signal waves reaching out from the server.
  P.setBrush(Qt::NoBrush);
  for (int I = 0; I < 3; ++I) {
    // The waves fade outwards, with alpha 255, 205 and 155.
    P.setPen(QPen(QColor(255, 210, 80, 255 - I * 50), 3, Qt::SolidLine, Qt::RoundCap));
    const double R = 8 + I * 7;
    // Quarter circles to the upper right around (56, 24), with radii 8, 15 and 22. The largest
    // reaches x = 78 and y = 2, the tile's edges, so a bigger step would leave the tile.
    P.drawArc(QRectF(56 - R, 24 - R, 2 * R, 2 * R), 0 * 16, 90 * 16);
  }
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 210, 80));
  P.drawEllipse(QPointF(56, 24), 3.5, 3.5);
  return Pixmap;
}

}  // namespace wyv
