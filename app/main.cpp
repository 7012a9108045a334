// Reachtest: checks whether the Notewell 5 database server can be reached.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "app/mainwindow.h"
#include "app/reachdatamodule.h"
#include "app/reachdialogs.h"

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Notewell 5 Reachtest"));
  QApplication::setOrganizationName(QStringLiteral("Mossgate Software"));

  wyv::TQtReachDialogs Dialogs;
  std::unique_ptr<wyv::IReachDataModule> DataModule = wyv::CreateReachDataModule();
  // Declared last and so destroyed first: the window keeps references to the data module and the
  // dialogs, which must outlive it.
  wyv::TfrmMain Main(*DataModule, Dialogs);
  // The window is centred in the area that task bars leave free. Without a primary screen its
  // placement is left to the window system.
  if (QScreen* Screen = QGuiApplication::primaryScreen()) {
    Main.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Main.size(),
                                         Screen->availableGeometry()));
  }
  Main.show();
  return Application.exec();
}
