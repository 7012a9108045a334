// Login and logout of a local session: the login loop with and without a
// login handler, the user's shared lock (also against another process), the
// effective-user stack and the checks that refuse a caller.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// One answer of the login handler.
struct Answer {
  // The handler copies these into its reference parameters. Handled false means the credentials
  // are not to be used, and Continue false aborts the login even when they are right.
  bool Handled;
  std::u16string User;
  std::u16string Password;
  bool Continue;
};

// One row of the login table. For a refused login LoggedInAs is empty, and the log event is
// expected to carry the same code, message and user name as the row.
struct LoginCase {
  const char* Label;
  std::u16string User;
  std::u16string Password;
  std::vector<Answer> Answers;  // empty: no handler at all
  int32_t Code;                 // 0: logged in
  std::u16string Message;
  int32_t HandlerCalls;
  std::u16string LoggedInAs;
};

class LoginTest : public ::testing::Test {
 protected:
  // The configuration path is set before the session opens, so each test works on its own
  // configuration in its own directory.
  void SetUp() override {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Session = MakeSession(*Engine);
    Session->Open(ProcessName, u"Main", u"Front desk");
  }
  // The order of these members matters: they are destroyed in reverse, so the session goes before
  // its engine and the directory last, once nothing uses its files.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

TEST_F(LoginTest, TheLoginLoopTriesCredentialsAsked) {
  // The last argument makes Dora a disabled user, so her right password must be refused with the
  // same text as a wrong one.
  AddUser(*Session, u"Dora", u"Door1", true);
  AddUser(*Session, u"Pat", u"Secret", false);
  const std::u16string incorrect = u"Login failed (The user name or password is incorrect)";
  const Answer good{true, AdminName, AdminPassword, true};
  const Answer wrong{true, AdminName, u"nope", true};
  // Given credentials are tried first, and the handler is asked only when they are incomplete or
  // wrong. In the case of the third wrong answer nothing is given, so the handler is called three
  // times with wrong answers; the limit then ends the loop and the fourth answer, which is right,
  // is never asked for.
  const LoginCase cases[] = {
      {"both given and right: no handler call", AdminName, AdminPassword, {good}, 0, u"", 0, AdminName},
      {"name without case, password with case", u"pAT", u"Secret", {}, 0, u"", 0, u"Pat"},
      {"password differs in case", u"Pat", u"secret", {}, 501, incorrect, 0, u""},
      {"empty password asks the handler", AdminName, u"", {good}, 0, u"", 1, AdminName},
      {"empty name asks the handler", u"", AdminPassword, {good}, 0, u"", 1, AdminName},
      {"no handler and no password", AdminName, u"", {}, 501, incorrect, 0, u""},
      {"handler does not handle", AdminName, u"", {{false, u"", u"", true}}, 501, incorrect, 1, u""},
      {"handler aborts", u"", u"", {{true, AdminName, AdminPassword, false}}, 501, u"Login failed (Login aborted)",
       1, u""},
      {"wrong once, then right", AdminName, u"bad", {good}, 0, u"", 1, AdminName},
      {"third wrong answer", u"", u"", {wrong, wrong, wrong, good}, 501,
       u"Login failed (The maximum number of login attempts has been exceeded)", 3, u""},
      {"System is refused", u"System", u"anything", {}, 501, incorrect, 0, u""},
      {"a disabled user is refused", u"Dora", u"Door1", {}, 501, incorrect, 0, u""},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.Label);
    int32_t calls = 0;
    // The session is shared by all cases, so the handler of the case before has to go. A case
    // without answers must run with no handler at all.
    Session->OnLogin = nullptr;
    if (!c.Answers.empty()) {
      Session->OnLogin = [&](bool& Handled, std::u16string& User, std::u16string& Password, bool& Continue) {
        // Falls back to the first answer if the handler is called more often than the case has
        // answers. The index stays in range, and the surplus call is reported by the check on the
        // number of calls.
        const Answer& a = c.Answers[size_t(calls < int32_t(c.Answers.size()) ? calls : 0)];
        ++calls;
        Handled = a.Handled;
        User = a.User;
        Password = a.Password;
        Continue = a.Continue;
      };
    }
    auto [code, message] = ErrorOf([&] { Session->Login(c.User, c.Password); });
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(calls, c.HandlerCalls);
    EXPECT_EQ(Session->LoggedIn(), c.Code == 0);
    EXPECT_EQ(Session->CurrentUserName(), c.LoggedInAs);

    // The login's event is read before the Logout at the end of the loop, which may add one of its
    // own.
    const std::vector<TWYVLogEvent> events = EventsOf(*Session);
    ASSERT_FALSE(events.empty());
    const TWYVLogEvent& e = events.back();
    // A successful login is logged with category 0 and a refused one with 2. Both have function
    // code 3; a logout has 4.
    EXPECT_EQ(e.Category, c.Code == 0 ? 0 : 2);
    EXPECT_EQ(e.FunctionCode, 3);
    EXPECT_EQ(e.ErrorCode, c.Code);
    EXPECT_EQ(e.Description, c.Message);
    EXPECT_EQ(e.UserName, c.LoggedInAs);
    EXPECT_EQ(e.Version, 22600);
    EXPECT_EQ(e.Build, 5);
    EXPECT_EQ(e.ProductType, u"MELDRAPO");
    EXPECT_EQ(e.ProcessName, ProcessName);
    EXPECT_EQ(e.ThreadID, TWYVEnvironment::GetThreadID());
    EXPECT_EQ(e.SessionID, Session->Handle());
    EXPECT_EQ(e.SessionName, u"Main");
    EXPECT_EQ(e.SessionDescription, u"Front desk");
    EXPECT_EQ(e.Address, u"");
    EXPECT_FALSE(e.Encrypted);
    EXPECT_GT(e.DateTime, 0);
    // Also runs after a refused login, where nobody is logged in and it does nothing.
    Session->Logout();
  }
}

TEST_F(LoginTest, LogoutReleasesTheUserAndLogsItUnderTheUsersName) {
  Session->Login(AdminName, AdminPassword);
  // Kept because CurrentUser no longer gives this user after the logout, while its lock state
  // still has to be checked.
  TWYVUser* admin = Session->CurrentUser();
  EXPECT_TRUE(admin->LockState().Contains(lsSharedLocked));
  Session->Logout();
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_FALSE(admin->LockState().Contains(lsSharedLocked));
  const TWYVLogEvent e = EventsOf(*Session).back();
  EXPECT_EQ(e.Category, 0);
  EXPECT_EQ(e.FunctionCode, 4);
  EXPECT_EQ(e.ErrorCode, 0);
  EXPECT_EQ(e.Description, u"");
  EXPECT_EQ(e.UserName, AdminName);
  Session->Logout();  // nobody logged in: nothing
  // The two events are the login and the first logout. The second logout must not log anything.
  EXPECT_EQ(EventsOf(*Session).size(), 2u);
}

// The mend: a user held exclusively by another session cannot log in, and
// the failed login leaves neither a current user nor a lock behind.
TEST_F(LoginTest, AUserHeldExclusivelyElsewhereCannotLogInAndNothingIsLeftHeld) {
  // A second session on the same engine, with a lock manager of its own to compete for the user.
  auto other = MakeSession(*Engine);
  other->Open(ProcessName, u"Admin desk", u"");
  TWYVUser* held = UserNamed(*other, AdminName);
  ASSERT_TRUE(other->LockManager()->LockObject(held, ltExclusive, 0));

  // The password is right, so the failure comes from the shared lock alone. That is why the code
  // is 300 and not the 501 of refused credentials.
  auto [code, message] = ErrorOf([&] { Session->Login(AdminName, AdminPassword); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(message, u"Cannot lock the user Administrator in the configuration WYVConfig for shared access");
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_EQ(Session->CurrentUser(), nullptr);
  EXPECT_EQ(Session->CurrentUserID(), 0);
  EXPECT_EQ(Session->CurrentUserName(), u"");
  // Looks at this session's own object for the user, not at the one the other session has locked.
  EXPECT_FALSE(UserNamed(*Session, AdminName)->LockState().Contains(lsSharedLocked));
  const TWYVLogEvent e = EventsOf(*Session).back();
  EXPECT_EQ(e.Category, 2);
  EXPECT_EQ(e.FunctionCode, 3);
  EXPECT_EQ(e.ErrorCode, 300);
  EXPECT_EQ(e.UserName, u"");

  // Nothing of the failed login stays locked: the other session may take the
  // user exclusively again once it let go.
  other->LockManager()->UnlockObject(held, ltExclusive);
  // Would fail if the refused login had kept its shared lock.
  EXPECT_TRUE(other->LockManager()->LockObject(held, ltExclusive, 0));
  other->LockManager()->UnlockObject(held, ltExclusive);
  // And a logged-in user cannot be taken exclusively.
  Session->Login(AdminName, AdminPassword);
  EXPECT_EQ(ErrorOf([&] { other->LockManager()->LockObject(held, ltExclusive, 0); }).first, 300);
}

TEST(LoginProcessTest, ALoggedInProcessKeepsItsUserUntilItIsKilled) {
  testfiles::TempDirectory dir;
  // Carries the child's lock slot to the parent and also serves as the signal that the child is
  // logged in.
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  // Forks before either side has an engine, so the two processes share nothing but the
  // configuration directory and the pipe.
  const pid_t child = fork();
  if (child == 0) {
    // Session A: logs in and waits to be killed.
    int32_t slot = 0;
    try {
      auto engine = MakeEngine();
      engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
      auto a = MakeSession(*engine);
      a->Open(u"child", u"A", u"");
      a->Login(AdminName, AdminPassword);
      slot = a->GetConfigSessionLockSlot();
      // Written only after Login has returned, so once the parent has read the slot the user is
      // locked.
      if (write(toParent[1], &slot, sizeof slot) != sizeof slot) _exit(2);
      for (;;) pause();
    } catch (...) {
      // Sent in place of a slot when anything throws, so the parent fails its check at once and
      // does not wait for a value that would not come.
      slot = -1;
      if (write(toParent[1], &slot, sizeof slot) != sizeof slot) _exit(3);
    }
    // _exit ends the child without returning into the test framework, which would otherwise go on
    // running tests in a second process.
    _exit(1);
  }
  int32_t childSlot = 0;
  // Blocks until the child has written, so no sleep is needed to order the two processes.
  ASSERT_EQ(read(toParent[0], &childSlot, sizeof childSlot), ssize_t(sizeof childSlot));
  ASSERT_GT(childSlot, 0);
  {
    auto engine = MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto b = MakeSession(*engine);
    b->Open(u"parent", u"B", u"");
    // Both processes have a session open on the same configuration, so each must have a slot of
    // its own.
    EXPECT_NE(b->GetConfigSessionLockSlot(), childSlot);
    TWYVUser* admin = UserNamed(*b, AdminName);
    EXPECT_EQ(ErrorOf([&] { b->LockManager()->LockObject(admin, ltExclusive, 0); }).first, 300);
    // SIGKILL cannot be caught, so none of the child's cleanup runs and the lock has to go without
    // its help.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child has really ended. Trying the lock straight after kill could still meet
    // a live process.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(b->LockManager()->LockObject(admin, ltExclusive, 0));
    b->LockManager()->UnlockObject(admin, ltExclusive);
  }
  close(toParent[0]);
  close(toParent[1]);
}

TEST_F(LoginTest, SystemWorkOnAUsersBehalfKeepsTheUsersName) {
  EXPECT_FALSE(Session->IsAdministrator(nullptr));  // nobody logged in
  EXPECT_FALSE(Session->IsSystemUser(nullptr));
  // Taking from an empty stack must do nothing, so the count stays 0 and does not go negative.
  Session->PopCurrentUser();  // an empty stack: nothing
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  EXPECT_EQ(Session->GetEffectiveUser(), nullptr);

  Session->Login(AdminName, AdminPassword);
  TWYVUser* admin = Session->CurrentUser();
  TWYVUser* system = Session->Config()->SystemUser();
  // Pushing saves the current user on the stack, and SetCurrentUser then replaces it. The
  // effective user is the one saved last, and the reported name is that of the one saved first.
  Session->PushCurrentUser();
  Session->SetCurrentUser(system);
  EXPECT_EQ(Session->CurrentUser(), system);
  EXPECT_EQ(Session->GetEffectiveUser(), admin);
  EXPECT_EQ(Session->CurrentUserName(), AdminName);
  EXPECT_TRUE(Session->IsSystemUser(nullptr));
  // Nested work keeps the bottom of the stack as the reported name.
  Session->PushCurrentUser();
  // The stack now holds admin and then system, so the effective user is system while the name
  // still comes from admin at the bottom.
  EXPECT_EQ(Session->GetEffectiveUser(), system);
  EXPECT_EQ(Session->CurrentUserName(), AdminName);
  Session->PopCurrentUser();
  // The first pop brings back system and the second admin, leaving the stack empty. With nothing
  // saved there is no effective user.
  Session->PopCurrentUser();
  EXPECT_EQ(Session->CurrentUser(), admin);
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  EXPECT_EQ(Session->GetEffectiveUser(), nullptr);
  // The events written meanwhile carry the logged-in user's name.
  Session->PushCurrentUser();
  Session->SetCurrentUser(system);
  // Logged while system is the current user, to show that the log takes its name from the bottom
  // of the stack as well.
  Session->LogEvent(0, 94, u"Job: Nightly Description: ", 0);
  Session->PopCurrentUser();
  EXPECT_EQ(EventsOf(*Session).back().UserName, AdminName);
}

TEST_F(LoginTest, EveryCheckRefusesWithItsCodeAndText) {
  // An ordinary enabled user, for the checks that an administrator would pass.
  AddUser(*Session, u"Pat", u"Secret", false);
  TWYVConfigObjects* databases = Session->Config()->Databases();
  auto* configDb = static_cast<TWYVDatabaseContainer*>(databases->FindByName(u"Configuration", true));
  auto* cacheDb = static_cast<TWYVDatabaseContainer*>(databases->FindByName(u"__Cursor__Cache", true));
  TWYVStore* temp = Session->Config()->TemporaryStore();
  const std::u16string op = u"CREATE USER \"Bob\"";

  // Has to come before the login, since this refusal appears only while nobody is logged in.
  EXPECT_EQ(ErrorOf([&] { Session->CheckLoggedIn(op); }),
            std::make_pair(500, std::u16string(u"A user must be logged in in order to perform this operation "
                                               u"(CREATE USER \"Bob\")")));
  Session->Login(u"Pat", u"Secret");
  struct CheckCase {
    const char* Label;
    std::function<void()> Call;
    int32_t Code;
    std::u16string Message;
  };
  // Code 0 with an empty text stands for a check that lets the caller through. The same privilege
  // is asked for on two databases: Pat lacks it on Configuration but has it on __Cursor__Cache
  // through Public.
  const CheckCase cases[] = {
      {"logged in", [&] { Session->CheckLoggedIn(op); }, 0, u""},
      {"not an administrator", [&] { Session->CheckAdministrator(op); }, 502,
       u"Administrator privileges are required to perform this operation (CREATE USER \"Bob\")"},
      {"privilege missing", [&] { Session->CheckPrivilege(configDb, 4, u"CREATE TABLE Extra"); }, 503,
       u"The current user does not have the proper privileges to perform this operation (CREATE TABLE Extra)"},
      {"privilege granted to Public", [&] { Session->CheckPrivilege(cacheDb, 4, u"CREATE TABLE Extra"); }, 0, u""},
      {"writable configuration", [&] { Session->CheckConfigurationWritable(op); }, 0, u""},
      {"configuration error", [&] { Session->RaiseConfigurationError(u"The configuration path is empty"); }, 409,
       u"The configuration path is empty"},
      {"store read", [&] { Session->RaiseStoreFileReadError(temp, u"a.txt"); }, 1306,
       u"Error with the store __Temp_Files (Error reading from the file a.txt)"},
      {"store write", [&] { Session->RaiseStoreFileWriteError(temp, u"a.txt"); }, 1306,
       u"Error with the store __Temp_Files (Error writing to the file a.txt)"},
      {"remote store", [&] { Session->RaiseRemoteStoreTarget(temp); }, 1306,
       u"Error with the store __Temp_Files (A remote store cannot be the target of a local operation)"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto [code, message] = ErrorOf(c.Call);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
  }
  Session->Logout();
  Session->Login(AdminName, AdminPassword);
  // These two calls are not wrapped in ErrorOf, so a refusal would throw and fail the test.
  Session->CheckAdministrator(op);
  Session->CheckPrivilege(configDb, 0, u"SELECT");
  // The administrator is still logged in, so this shows that a read-only configuration refuses
  // even a user with every privilege checked above.
  Session->Config()->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Session->CheckConfigurationWritable(op); }),
            std::make_pair(403, std::u16string(u"The configuration WYVConfig is read-only and this operation cannot "
                                               u"be performed (CREATE USER \"Bob\")")));
  Session->Config()->SetReadOnly(false);
}

}  // namespace
}  // namespace wyv
