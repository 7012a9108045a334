// The status texts of a local session's reports: every family and stage
// against fixed texts, the detail only at stage 0, the execution forms, the
// user-status flag, and stages that send nothing.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using namespace testsession;

// An object of any kind, by type name and name.
class Named : public TWYVConfigObject {
 public:
  // The object keeps its own copies of both strings, so a literal or a temporary may be passed.
  // The base class is given neither of them and learns them through the two overrides below.
  Named(std::u16string Type, std::u16string Name) : FType(std::move(Type)), FNameText(std::move(Name)) {}
  std::u16string GetTypeName() override { return FType; }
  std::u16string GetName() override { return FNameText; }

 private:
  std::u16string FType;
  std::u16string FNameText;
};

// The tests here share one pattern: call a Report method on a session made for the test, then
// compare the recorded text. Sent does both for a report that has to send one message. Tests of
// reports that send nothing call the session directly and look at Statuses themselves, because
// Sent counts zero messages as a failure.
class StatusTextTest : public ::testing::Test {
 protected:
  // No login and no database is set up here. The reports are called straight on the session, and
  // the objects they name are stand-alone Named objects that belong to no catalog.
  void SetUp() override {
    Engine = MakeEngine();
    Session = MakeSession(*Engine);
  }
  // The one message Call sent; fails when it sent none or several.
  std::u16string Sent(const std::function<void()>& Call) {
    // Clearing first makes the count below cover this one call, so a test can use Sent repeatedly
    // on the same session. The message of the last call stays in the list afterwards.
    Session->Statuses.clear();
    Call();
    // A failed EXPECT does not leave the function, so the count is tested a second time before
    // element 0 is read. The text returned instead, such as <0> or <2>, matches none of the
    // expected texts and shows the count in the caller's failure message.
    EXPECT_EQ(Session->Statuses.size(), 1u);
    if (Session->Statuses.size() != 1) return u"<" + IntegerToString(int32_t(Session->Statuses.size())) + u">";
    // The second half of the pair is the user-status flag. Checking it here covers every text that
    // goes through Sent, not just the last test of the file.
    EXPECT_FALSE(Session->Statuses[0].second);
    return Session->Statuses[0].first;
  }
  // Declared before the session, so that the session made from this engine is destroyed first;
  // members go in reverse order of declaration.
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
  // The type name appears in the texts exactly as given here, in lower case: the two strings of
  // this object become "the database Sales".
  Named Sales{u"database", u"Sales"};
  Named Orders{u"table", u"Orders"};
};

using ObjectReport = void (TWYVLocalSessionManager::*)(int32_t, TWYVConfigObject*);

// One family of reports with its texts for stage 0 (Start), stage 1 (Failed) and stage 2 (Done).
// Call is a std::function so that plain member pointers and lambdas with a shorter argument list
// fit the same table.
struct ObjectCase {
  const char* Label;
  std::function<void(TWYVLocalSessionManager&, int32_t, TWYVConfigObject*)> Call;
  const char16_t* Start;
  const char16_t* Failed;
  const char16_t* Done;
};

// Binds a member pointer into the callable type of ObjectCase. It fits the reports whose signature
// is just stage and object. Default arguments are not part of a pointer's type, so a report with a
// further optional parameter cannot be passed and needs a lambda.
std::function<void(TWYVLocalSessionManager&, int32_t, TWYVConfigObject*)> Plain(ObjectReport Report) {
  return [Report](TWYVLocalSessionManager& S, int32_t Stage, TWYVConfigObject* O) { (S.*Report)(Stage, O); };
}

TEST_F(StatusTextTest, EveryThreeStageFamilyOnTheDatabaseSales) {
  using S = TWYVLocalSessionManager;
  // The texts are written out in full because the wording follows no single pattern. The noun in
  // the stage 1 text may be a real noun ("creation") or the bare verb ("The verify of", "The back
  // up of"), and the two updates families drop the word "updates" in their success text.
  // Alteration and verification go through lambdas that leave out the detail, which also shows
  // that the text then has no trailing part.
  const ObjectCase cases[] = {
      {"creation", Plain(&S::ReportCreation), u"Creating the database Sales...",
       u"The creation of the database Sales did not complete", u"The database Sales was created successfully"},
      {"alteration", [](S& s, int32_t st, TWYVConfigObject* o) { s.ReportAlteration(st, o); },
       u"Altering the database Sales...", u"The alteration of the database Sales did not complete",
       u"The database Sales was altered successfully"},
      {"drop", Plain(&S::ReportDrop), u"Dropping the database Sales...",
       u"The drop of the database Sales did not complete", u"The database Sales was dropped successfully"},
      {"rename", Plain(&S::ReportRename), u"Renaming the database Sales...",
       u"The rename of the database Sales did not complete", u"The database Sales was renamed successfully"},
      {"empty", Plain(&S::ReportEmpty), u"Emptying the database Sales...",
       u"The empty of the database Sales did not complete", u"The database Sales was emptied successfully"},
      {"verification", [](S& s, int32_t st, TWYVConfigObject* o) { s.ReportVerification(st, o); },
       u"Verifying the database Sales...", u"The verify of the database Sales did not complete",
       u"The database Sales was verified successfully"},
      {"optimization", Plain(&S::ReportOptimization), u"Optimizing the database Sales...",
       u"The optimization of the database Sales did not complete", u"The database Sales was optimized successfully"},
      {"import", Plain(&S::ReportImport), u"Importing the database Sales...",
       u"The import of the database Sales did not complete", u"The database Sales was imported successfully"},
      {"export", Plain(&S::ReportExport), u"Exporting the database Sales...",
       u"The export of the database Sales did not complete", u"The database Sales was exported successfully"},
      {"backup", Plain(&S::ReportBackup), u"Backing up the database Sales...",
       u"The back up of the database Sales did not complete", u"The database Sales was backed up successfully"},
      {"restore", Plain(&S::ReportRestore), u"Restoring the database Sales...",
       u"The restore of the database Sales did not complete", u"The database Sales was restored successfully"},
      {"migration", Plain(&S::ReportMigration), u"Migrating the database Sales...",
       u"The migrate of the database Sales did not complete", u"The database Sales was migrated successfully"},
      {"publication", Plain(&S::ReportPublication), u"Publishing the database Sales...",
       u"The publish of the database Sales did not complete", u"The database Sales was published successfully"},
      {"unpublication", Plain(&S::ReportUnpublication), u"Unpublishing the database Sales...",
       u"The unpublish of the database Sales did not complete", u"The database Sales was unpublished successfully"},
      {"updates save", Plain(&S::ReportUpdatesSave), u"Saving updates for the database Sales...",
       u"The updates save of the database Sales did not complete", u"The database Sales was saved successfully"},
      {"updates load", Plain(&S::ReportUpdatesLoad), u"Loading updates for the database Sales...",
       u"The updates load of the database Sales did not complete", u"The database Sales was loaded successfully"},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Stage 0 announces the work, stage 1 says that it did not complete and stage 2 that it
    // succeeded. For the drop family these are "Dropping the database Sales...", "The drop of ...
    // did not complete" and "... was dropped successfully".
    EXPECT_EQ(Sent([&] { c.Call(*Session, 0, &Sales); }), c.Start);
    EXPECT_EQ(Sent([&] { c.Call(*Session, 1, &Sales); }), c.Failed);
    EXPECT_EQ(Sent([&] { c.Call(*Session, 2, &Sales); }), c.Done);
    // Sent clears before its call and not after it, so the stage 2 message is still in the list
    // and would spoil the check for emptiness.
    Session->Statuses.clear();
    // Values on both sides of the range 0 to 2, including its direct neighbours -1 and 3. They
    // have to be ignored silently, neither raising nor falling back to one of the three texts.
    for (int32_t stage : {-1, 3, 100}) c.Call(*Session, stage, &Sales);
    EXPECT_TRUE(Session->Statuses.empty());
  }
}

TEST_F(StatusTextTest, TheDetailFollowsTheNameOnlyAtTheStartOfAlterationAndVerification) {
  EXPECT_EQ(Sent([&] { Session->ReportAlteration(0, &Orders, u"Columns"); }), u"Altering the table Orders - Columns...");
  // With an empty detail the separator goes as well: "Orders..." and not "Orders - ...".
  EXPECT_EQ(Sent([&] { Session->ReportAlteration(0, &Orders, u""); }), u"Altering the table Orders...");
  // The detail is still passed at stages 1 and 2, so its absence from these texts is the report's
  // own choice and not the caller's.
  EXPECT_EQ(Sent([&] { Session->ReportAlteration(1, &Orders, u"Columns"); }),
            u"The alteration of the table Orders did not complete");
  EXPECT_EQ(Sent([&] { Session->ReportAlteration(2, &Orders, u"Columns"); }),
            u"The table Orders was altered successfully");
  // GetFixedText turns the flag into the detail: true gives "Fixed" and false gives "Not Fixed".
  // It is called through the class, without a session.
  EXPECT_EQ(Sent([&] { Session->ReportVerification(0, &Orders, TWYVLocalSessionManager::GetFixedText(true)); }),
            u"Verifying the table Orders - Fixed...");
  EXPECT_EQ(Sent([&] { Session->ReportVerification(0, &Orders, TWYVLocalSessionManager::GetFixedText(false)); }),
            u"Verifying the table Orders - Not Fixed...");
  EXPECT_EQ(Sent([&] { Session->ReportVerification(2, &Orders, u"Fixed"); }),
            u"The table Orders was verified successfully");
}

TEST_F(StatusTextTest, TwoObjectFileAndGrantReports) {
  // These objects are captured by reference in the cases below, so they have to live until the
  // loop has run the last of them.
  Named archive{u"database", u"Archive"};
  Named backups{u"store", u"Backups"};
  Named user{u"user", u"Ann"};
  Named role{u"role", u"Clerks"};
  // The reports here take different arguments (two objects, an object and a file name, a single
  // object), so each case stores a finished call instead of a method and its parameters.
  struct Case {
    std::function<void()> Call;
    const char16_t* Expected;
  };
  // The order of the arguments is not always the order in the text. ReportRoleGrant takes the user
  // first and the role second, yet says "the role Clerks on the user Ann"; swapping the two would
  // still compile, since both are config objects. The last four reports have no stage and send a
  // success text alone.
  const Case cases[] = {
      {[&] { Session->ReportComparison(0, &Sales, &archive); }, u"Comparing the database Sales to the database Archive..."},
      {[&] { Session->ReportComparison(1, &Sales, &archive); },
       u"The comparison of the database Sales to the database Archive did not complete"},
      {[&] { Session->ReportComparison(2, &Sales, &archive); },
       u"The database Sales was compared successfully to the database Archive"},
      {[&] { Session->ReportFileCopy(0, &backups, u"a.bkp"); }, u"Copying the file a.bkp in the store Backups..."},
      {[&] { Session->ReportFileCopy(1, &backups, u"a.bkp"); },
       u"The copy of the file a.bkp in the store Backups did not complete"},
      {[&] { Session->ReportFileCopy(2, &backups, u"a.bkp"); },
       u"The file a.bkp in the store Backups was copied successfully"},
      {[&] { Session->ReportFileRename(0, &backups, u"a.bkp"); }, u"Renaming the file a.bkp in the store Backups..."},
      {[&] { Session->ReportFileRename(1, &backups, u"a.bkp"); },
       u"The rename of the file a.bkp in the store Backups did not complete"},
      {[&] { Session->ReportFileRename(2, &backups, u"a.bkp"); },
       u"The file a.bkp in the store Backups was renamed successfully"},
      {[&] { Session->ReportFileDeletion(0, &backups, u"a.bkp"); }, u"Deleting the file a.bkp in the store Backups..."},
      {[&] { Session->ReportFileDeletion(1, &backups, u"a.bkp"); },
       u"The deletion of the file a.bkp in the store Backups did not complete"},
      {[&] { Session->ReportFileDeletion(2, &backups, u"a.bkp"); },
       u"The file a.bkp in the store Backups was deleted successfully"},
      {[&] { Session->ReportPrivilegeGrant(0, &Orders, u"Select"); }, u"Granting the privilege Select on the table Orders..."},
      {[&] { Session->ReportPrivilegeGrant(1, &Orders, u"Select"); },
       u"The grant of the privilege Select on the table Orders did not complete"},
      {[&] { Session->ReportPrivilegeGrant(2, &Orders, u"Select"); },
       u"The privilege Select was granted successfully on the table Orders"},
      {[&] { Session->ReportPrivilegeRevoke(0, &Orders, u"All"); }, u"Revoking the privilege All on the table Orders..."},
      {[&] { Session->ReportPrivilegeRevoke(1, &Orders, u"All"); },
       u"The revoke of the privilege All on the table Orders did not complete"},
      {[&] { Session->ReportPrivilegeRevoke(2, &Orders, u"All"); },
       u"The privilege All was revoked successfully on the table Orders"},
      {[&] { Session->ReportRoleGrant(0, &user, &role); }, u"Granting the role Clerks on the user Ann..."},
      {[&] { Session->ReportRoleGrant(1, &user, &role); }, u"The grant of the role Clerks on the user Ann did not complete"},
      {[&] { Session->ReportRoleGrant(2, &user, &role); }, u"The role Clerks was granted successfully on the user Ann"},
      {[&] { Session->ReportRoleRevoke(0, &user, &role); }, u"Revoking the role Clerks on the user Ann..."},
      {[&] { Session->ReportRoleRevoke(1, &user, &role); }, u"The revoke of the role Clerks on the user Ann did not complete"},
      {[&] { Session->ReportRoleRevoke(2, &user, &role); }, u"The role Clerks was revoked successfully on the user Ann"},
      {[&] { Session->ReportSettingSet(u"backups store"); }, u"The backups store setting was set successfully"},
      {[&] { Session->ReportReset(&user); }, u"The user Ann was reset successfully"},
      {[&] { Session->ReportEnabled(&user); }, u"The user Ann was enabled successfully"},
      {[&] { Session->ReportDisabled(&user); }, u"The user Ann was disabled successfully"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sent(c.Call), c.Expected);
  Session->Statuses.clear();
  // One report is taken from each form of argument list (two objects of one kind, a file in a
  // store, a privilege on an object, a role of a user), with stages below and above the valid
  // range.
  Session->ReportComparison(3, &Sales, &archive);
  Session->ReportFileCopy(-1, &backups, u"a.bkp");
  Session->ReportPrivilegeGrant(7, &Orders, u"Select");
  Session->ReportRoleRevoke(3, &user, &role);
  EXPECT_TRUE(Session->Statuses.empty());
}

TEST_F(StatusTextTest, ExecutionFormsByStageRowsAndTimes) {
  // ShowRows and ShowTimes choose which figures the text may mention. The figures themselves are
  // passed in each call, so a case checks that a hidden figure stays out.
  struct Case {
    int32_t Stage;
    bool ShowRows;
    bool ShowTimes;
    const char16_t* Expected;
  };
  // At stage 0 both flags are ignored. At stages 1 and 2 the row count appears just when both
  // flags are set: {2, true, false} gives the bare success text although five rows were passed.
  // With times alone the two stages differ in wording, "and was stopped at 1.5 seconds" against
  // "in 1.5 seconds".
  const Case cases[] = {
      {0, false, false, u"Executing the T..."},
      {0, true, true, u"Executing the T..."},
      {0, false, true, u"Executing the T..."},
      {1, true, false, u"The execution of the T did not complete"},
      {1, true, true, u"The execution of the T did not complete, 5 rows were affected in 1.5 seconds"},
      {1, false, true, u"The execution of the T did not complete and was stopped at 1.5 seconds"},
      {2, true, false, u"The T was executed successfully"},
      {2, true, true, u"The T was executed successfully, 5 rows were affected in 1.5 seconds"},
      {2, false, true, u"The T was executed successfully in 1.5 seconds"},
  };
  // The time is passed in milliseconds and shown in seconds, so 1500 becomes 1.5.
  for (const Case& c : cases)
    EXPECT_EQ(Sent([&] { Session->ReportExecution(c.Stage, u"T", 5, c.ShowRows, 1500, c.ShowTimes); }), c.Expected);
  // A negative count is printed as it stands and is not taken to mean "unknown". Two milliseconds
  // become 0.002, so small times keep their three decimals.
  EXPECT_EQ(Sent([&] { Session->ReportExecution(2, u"statement", -3, true, 2, true); }),
            u"The statement was executed successfully, -3 rows were affected in 0.002 seconds");
  // A whole number of seconds has no decimal part: 4000 gives "4", not "4.0" or "4.000".
  EXPECT_EQ(Sent([&] { Session->ReportExecution(2, u"script", 0, false, 4000, true); }),
            u"The script was executed successfully in 4 seconds");
  Session->Statuses.clear();
  Session->ReportExecution(3, u"T", 5, true, 1500, true);
  EXPECT_TRUE(Session->Statuses.empty());
}

TEST_F(StatusTextTest, SecondsUseTheLocalesDecimalSeparator) {
  // Only where a locale with a decimal comma is installed.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is needed because the string returned by setlocale may be overwritten by the next call
  // to it, which follows at once.
  const std::string saved = previous != nullptr ? previous : "C";
  // A setlocale that fails leaves the locale as it was, so the test can be skipped here without
  // restoring anything.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const std::u16string text = Sent([&] { Session->ReportExecution(2, u"T", 5, true, 1500, true); });
  // The numeric locale belongs to the whole process. It is put back, and the separators are
  // refreshed after that, before the comparison, so that tests running later do not write a
  // decimal comma. In the expected text the comma in "1,5" comes from the locale, while the one
  // after "successfully" is fixed wording.
  std::setlocale(LC_NUMERIC, saved.c_str());
  RefreshDecimalSeparators();
  EXPECT_EQ(text, u"The T was executed successfully, 5 rows were affected in 1,5 seconds");
}

TEST_F(StatusTextTest, AReportReachesTheSessionsStatusEventWithoutTheUserFlag) {
  std::vector<std::u16string> seen;
  // Switched on before the report, since this test is about the path through the event handler as
  // well as the session's own record.
  Session->SetWantStatusMessages(true);
  // The handler receives a view, so the text is copied into a string that stays valid after the
  // call.
  Session->OnStatusMessage = [&](std::u16string_view Msg) { seen.emplace_back(Msg); };
  Session->ReportBackup(1, &Sales);
  // ASSERT rather than EXPECT, because element 0 is read next and an empty list would be read out
  // of bounds.
  ASSERT_EQ(Session->Statuses.size(), 1u);
  EXPECT_FALSE(Session->Statuses[0].second);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], u"The back up of the database Sales did not complete");
}

}  // namespace
}  // namespace wyv
