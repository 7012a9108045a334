// The message boxes and the report preview of the main window, behind an
// interface that tests replace.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace wyv {

struct TReportLine;

class IReachDialogs {
 public:
  virtual ~IReachDialogs() = default;
  // An information box with an OK button.
  virtual void ShowInformation(QWidget* Parent, const QString& Text) = 0;
  // A warning box with an OK button.
  virtual void ShowWarning(QWidget* Parent, const QString& Text) = 0;
  // A confirmation box with Yes and No, Yes the default button; true for Yes.
  virtual bool Confirm(QWidget* Parent, const QString& Text) = 0;
  // Shows the connection report in a preview window that can print it and
  // export it to PDF.
  virtual void ShowReport(QWidget* Parent, const QList<TReportLine>& Lines) = 0;
};

// The dialogs of the desktop (QMessageBox, QPrintPreviewDialog).
class TQtReachDialogs : public IReachDialogs {
 public:
  void ShowInformation(QWidget* Parent, const QString& Text) override;
  void ShowWarning(QWidget* Parent, const QString& Text) override;
  bool Confirm(QWidget* Parent, const QString& Text) override;
  void ShowReport(QWidget* Parent, const QList<TReportLine>& Lines) override;
};

}  // namespace wyv
