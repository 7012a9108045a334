// The desktop's message boxes, answered from the keyboard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/reachdialogs.h"
#include "apptestsupport.h"

namespace wyv::test {
namespace {

// Enter and Return answer the confirmation box's default button, Yes;
// Escape answers No.
TEST(ReachDialogs, ConfirmationAnswersYesToEnter) {
  EnsureApplication();
  struct TCase {
    Qt::Key Key;
    bool Answer;
  };
  for (const TCase& Case : {TCase{Qt::Key_Return, true}, TCase{Qt::Key_Enter, true}, TCase{Qt::Key_Escape, false}}) {
    SCOPED_TRACE(Case.Key);
    TQtReachDialogs Dialogs;
    QString Text;
    bool DefaultIsYes = false;
    QTimer::singleShot(0, [&]() {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (Box == nullptr) {
        // Never leave a box waiting for an answer that will not come.
        for (QWidget* Widget : QApplication::topLevelWidgets()) {
          if (auto* Other = qobject_cast<QMessageBox*>(Widget); Other != nullptr && Other->isVisible()) Other->reject();
        }
        return;
      }
      Text = Box->text();
      QAbstractButton* Yes = Box->button(QMessageBox::Yes);
      DefaultIsYes = Yes != nullptr && Box->defaultButton() == Yes;
      // The key goes where the user's keyboard would send it.
      QWidget* Target = Box->focusWidget() != nullptr ? Box->focusWidget() : Box;
      QTest::keyClick(Target, Case.Key);
    });
    const bool Answer = Dialogs.Confirm(nullptr, QStringLiteral("Are you sure you want to run the tests?"));
    EXPECT_EQ(Text, "Are you sure you want to run the tests?");
    EXPECT_TRUE(DefaultIsYes);
    EXPECT_EQ(Answer, Case.Answer);
  }
}

}  // namespace
}  // namespace wyv::test
