// Shared pieces of the desktop tool's tests: the application object, a fake
// data module, fake dialogs and a private settings folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "app/connectionreport.h"
#include "app/reachdatamodule.h"
#include "app/reachdialogs.h"
#include "tests/support/files.h"

namespace wyv::test {

// Answers connection attempts with a scripted result per attempt (1-based).
class TFakeDataModule : public IReachDataModule {
 public:
  std::function<bool(int Attempt, std::u16string& ErrorMessage)> OnConnect =
      [](int, std::u16string&) { return true; };
  std::function<void(int Attempt)> OnDisconnect;
  int Connects = 0;
  int Disconnects = 0;
  std::vector<std::u16string> Addresses;

  bool ConnectToServer(std::u16string_view ServerIPAddress, std::u16string& ErrorMessage) override {
    ++Connects;
    Addresses.emplace_back(ServerIPAddress);
    return OnConnect(Connects, ErrorMessage);
  }
  void DisconnectFromServer() override {
    ++Disconnects;
    if (OnDisconnect) OnDisconnect(Disconnects);
  }
};

// Records every dialog; confirmations answer ConfirmAnswer.
class TFakeDialogs : public IReachDialogs {
 public:
  QStringList Informations;
  QStringList Warnings;
  QStringList Confirmations;
  QList<QList<TReportLine>> Reports;
  bool ConfirmAnswer = true;

  void ShowInformation(QWidget*, const QString& Text) override { Informations.append(Text); }
  void ShowWarning(QWidget*, const QString& Text) override { Warnings.append(Text); }
  bool Confirm(QWidget*, const QString& Text) override {
    Confirmations.append(Text);
    return ConfirmAnswer;
  }
  void ShowReport(QWidget*, const QList<TReportLine>& Lines) override { Reports.append(Lines); }
};

// Points the common documents folder at a fresh temporary folder for the
// lifetime of the object.
class TSettingsFolder {
 public:
  TSettingsFolder();
  ~TSettingsFolder();
  QString Path() const { return QString::fromStdString(FDir.Path()); }
  // The settings file "Reachtest" inside it.
  QString SettingsFile() const;

 private:
  testfiles::TempDirectory FDir;
  std::string FOldValue;
  bool FHadValue = false;
};

// Makes sure the application object exists (created once for the program).
void EnsureApplication();

}  // namespace wyv::test
