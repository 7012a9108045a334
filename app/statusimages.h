// The pictures of the main window, drawn by the program itself: the logo and
// the eight 16 x 16 status images of the grid.
#pragma once

#include <QList>
#include <QPixmap>

namespace wyv {

// Status image values of the grid's status column.
enum TStatusImage : int {
  siInProgress = 0,   // laboratory flask
  siFailed = 1,       // red circle with a white cross
  siPassed = 2,       // green circle with a white tick
  siAllFailed = 3,    // sad face
  siAllPassed = 4,    // laughing face
  siSomeFailed = 5,   // neutral face
  siStopped = 6,      // red prohibition sign
  siStarted = 7,      // blue circle with a white letter i
};

inline constexpr int StatusImageCount = 8;

// The eight status images, indexed by TStatusImage.
QList<QPixmap> CreateStatusImages();

// The 80 x 80 logo at the top left of the main window.
QPixmap CreateLogo();

}  // namespace wyv
