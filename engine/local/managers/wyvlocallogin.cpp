// Login, logout, the effective user and the checks and error raisers through
// which every configuration operation refuses a caller (see
// wyvlocalsession.h).
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

// ---- Login and logout ---------------------------------------------------------------------

void TWYVLocalSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  // Stands before the try block, so this refusal is neither logged nor in need of a read to end.
  if (!FInitialized || !Opened()) throw EWYVGeneralException(u"The session must be open to log in");
  try {
    // 1. The user list cannot change under the whole login.
    FConfigManager->BeginRead();
    // Ends the read when the login fails. A failure of EndRead is dropped there so that the login
    // error goes on to the outer handlers, which log it.
    try {
      DoLoginLoop(UserName, Password);
    } catch (...) {
      try {
        FConfigManager->EndRead();
      } catch (...) {
      }
      throw;
    }
    // On success the read ends inside the outer try block, so that a failure here is logged as
    // well.
    FConfigManager->EndRead();
  } catch (const std::exception& e) {
    // 4. The original failure is what the caller must see, even when the
    // log cannot take it.
    try {
      LogError(e, WYV_FC_LOGIN);
    } catch (...) {
    }
    throw;
  } catch (...) {
    try {
      LogUnknownError(WYV_FC_LOGIN);
    } catch (...) {
    }
    throw;
  }
}

// Runs inside the read that Login holds. The caller's credentials are tried first; DoLogin is
// asked for new ones after each refusal. A session that already has a current user leaves at once,
// without looking at the credentials.
void TWYVLocalSessionManager::DoLoginLoop(std::u16string_view UserName, std::u16string_view Password) {
  // 2.
  bool haveCredentials = !UserName.empty() && !Password.empty();
  // Own copies, because DoLogin fills name and password in place and a refused pair is cleared.
  std::u16string name(UserName);
  std::u16string password(Password);
  bool continueLogin = true;
  int32_t attempts = 0;
  // 3.
  while (FCurrentUser == nullptr) {
    // Two different ends: DoLogin answering false means there are no credentials to try, while
    // continueLogin set to false means the login was given up, even if credentials came back.
    if (!haveCredentials) haveCredentials = DoLogin(name, password, continueLogin);
    if (!haveCredentials) RaiseLoginFailed(SLoginIncorrect);
    if (!continueLogin) RaiseLoginFailed(SLoginAborted);
    // Found ignoring case; refused for System, a disabled user or a password
    // that differs with case.
    TWYVUser* user = FConfig->Login(name, password);
    if (user != nullptr) {
      // The user becomes current only once its shared lock is held: a lock
      // failure (300) leaves nobody logged in and no lock taken.
      FLockManager->LockObject(user, ltShared, -1);
      FCurrentUser = user;
      // ID and name are set before the login event is logged, because InitializeLogEvent copies
      // FCurrentUserName into the record.
      FCurrentUserID = user->ID();
      FCurrentUserName = user->GetName();
      try {
        LogEvent(lcInformation, WYV_FC_LOGIN, u"", 0);
      } catch (...) {
        // Not logged in after all: give the lock back.
        FCurrentUser = nullptr;
        FCurrentUserID = 0;
        FCurrentUserName.clear();
        try {
          // A failing unlock is dropped so that the logging failure is what gets rethrown.
          FLockManager->UnlockObject(user, ltShared);
        } catch (...) {
        }
        throw;
      }
      return;
    }
    // Clears the refused pair so that DoLogin does not start from it.
    name.clear();
    password.clear();
    ++attempts;
    // Counted after the refusal: with a limit of 3, the third refused pair raises and DoLogin is
    // not asked a fourth time.
    if (attempts >= MaxLoginAttempts) RaiseLoginFailed(SLoginAttemptsExceeded);
    haveCredentials = false;
  }
}

// Does nothing when nobody is logged in, so it can be called repeatedly.
void TWYVLocalSessionManager::Logout() {
  // 1.
  if (FCurrentUser == nullptr) return;
  try {
    // 2. The locked user is the logged-in one, whatever the effective user.
    TWYVUser* user = FNumCurrentUsers > 0 && FCurrentUsers[0] != nullptr ? FCurrentUsers[0] : FCurrentUser;
    FLockManager->UnlockObject(user, ltShared);
    // Logged while the user name is still set, since the record takes its name from
    // FCurrentUserName.
    LogEvent(lcInformation, WYV_FC_LOGOUT, u"", 0);
    FCurrentUser = nullptr;
    FCurrentUserID = 0;
    FNumCurrentUsers = 0;
    // Must follow the clearing of both the user and the depth, because the name is derived from
    // them; it becomes empty here.
    RefreshCurrentUserName();
  } catch (const std::exception& e) {
    // 3.
    try {
      LogError(e, WYV_FC_LOGOUT);
    } catch (...) {
    }
    throw;
  } catch (...) {
    try {
      LogUnknownError(WYV_FC_LOGOUT);
    } catch (...) {
    }
    throw;
  }
}

// ---- Effective user ----------------------------------------------------------------------------

std::u16string TWYVLocalSessionManager::GetCurrentUserName() {
  // With users pushed, the bottom entry is the one who logged in, so the reported name stays the
  // same while other users are effective. The entry can be null when the push happened without a
  // login.
  if (FNumCurrentUsers > 0) {
    TWYVUser* bottom = FCurrentUsers[0];
    return bottom != nullptr ? bottom->GetName() : std::u16string();
  }
  return FCurrentUser != nullptr ? FCurrentUser->GetName() : std::u16string();
}

void TWYVLocalSessionManager::RefreshCurrentUserName() { FCurrentUserName = GetCurrentUserName(); }

// Returns the entry saved by the last push, and nullptr when nothing is pushed. It does not return
// FCurrentUser.
TWYVUser* TWYVLocalSessionManager::GetEffectiveUser() {
  return FNumCurrentUsers > 0 ? FCurrentUsers[size_t(FNumCurrentUsers - 1)] : nullptr;
}

// Saves the current user so that SetCurrentUser can replace it until PopCurrentUser. Logged in as
// A: push stores A at index 0, SetCurrentUser(B) makes B current while the name stays A's, and pop
// makes A current again.
void TWYVLocalSessionManager::PushCurrentUser() {
  ++FNumCurrentUsers;
  // The vector only grows; FNumCurrentUsers is the real depth, and entries beyond it are leftovers
  // that the next push overwrites.
  if (FCurrentUsers.size() < size_t(FNumCurrentUsers)) FCurrentUsers.resize(size_t(FNumCurrentUsers));
  FCurrentUsers[size_t(FNumCurrentUsers - 1)] = FCurrentUser;
  RefreshCurrentUserName();
}

void TWYVLocalSessionManager::PopCurrentUser() {
  // A pop without a push is ignored and leaves the current user alone.
  if (FNumCurrentUsers <= 0) return;
  FCurrentUser = FCurrentUsers[size_t(FNumCurrentUsers - 1)];
  --FNumCurrentUsers;
  RefreshCurrentUserName();
}

// Keeps no copy of the previous user; a caller that wants it back has to push first.
void TWYVLocalSessionManager::SetCurrentUser(TWYVUser* User) {
  FCurrentUser = User;
  RefreshCurrentUserName();
}

// Null stands for the current user. The comparison is by object, not by name, and without a user
// or a configuration the answer is false.
bool TWYVLocalSessionManager::IsSystemUser(TWYVUser* User) {
  TWYVUser* user = User != nullptr ? User : FCurrentUser;
  return user != nullptr && FConfig != nullptr && user == FConfig->SystemUser();
}

// Same meaning of null as in IsSystemUser; the configuration decides for the user found.
bool TWYVLocalSessionManager::IsAdministrator(TWYVUser* User) {
  TWYVUser* user = User != nullptr ? User : FCurrentUser;
  if (user == nullptr || FConfig == nullptr) return false;
  return FConfig->IsAdministrator(user);
}

// ---- Checks ------------------------------------------------------------------------------------

void TWYVLocalSessionManager::CheckLoggedIn(std::u16string_view OperationText) {
  if (!GetLoggedIn()) RaiseNotLoggedIn(OperationText);
}

void TWYVLocalSessionManager::CheckAdministrator(std::u16string_view OperationText) {
  if (!IsAdministrator(nullptr)) RaiseNotAdministrator(OperationText);
}

void TWYVLocalSessionManager::CheckConfigurationWritable(std::u16string_view OperationText) {
  // Without a configuration there is nothing to be read-only, so the check passes.
  if (FConfig != nullptr && FConfig->ReadOnly()) RaiseConfigurationReadOnly(OperationText);
}

void TWYVLocalSessionManager::CheckPrivilege(TWYVPrivilegedConfigObject* Object, int32_t Privilege,
                                             std::u16string_view OperationText) {
  // A null object is refused with the same error as a missing privilege.
  if (Object == nullptr || !Object->CheckPrivilege(FCurrentUser, Privilege)) RaisePrivilegeError(OperationText);
}

// ---- Error raisers -----------------------------------------------------------------------------

void TWYVLocalSessionManager::RaiseLoginFailed(std::u16string_view Reason) {
  RaiseError(WYV_ERR_LOGIN_FAILED, SLoginFailed, {Reason});
}

void TWYVLocalSessionManager::RaiseNotLoggedIn(std::u16string_view OperationText) {
  RaiseError(WYV_ERR_NOT_LOGGED_IN, SNotLoggedIn, {OperationText});
}

void TWYVLocalSessionManager::RaiseNotAdministrator(std::u16string_view OperationText) {
  RaiseError(WYV_ERR_NOT_ADMINISTRATOR, SNotAdministrator, {OperationText});
}

void TWYVLocalSessionManager::RaiseConfigurationReadOnly(std::u16string_view OperationText) {
  // The settings supply the name as long as no configuration is loaded.
  const std::u16string name = FConfig != nullptr ? FConfig->GetName() : FSettings->ConfigName();
  RaiseError(WYV_ERR_READ_ONLY, SReadOnlyError, {u"configuration", name, OperationText});
}

void TWYVLocalSessionManager::RaisePrivilegeError(std::u16string_view OperationText) {
  RaiseError(WYV_ERR_PRIVILEGE, SPrivilegeError, {OperationText});
}

// Takes a finished message and throws it unchanged, unlike the raisers that fill placeholders.
void TWYVLocalSessionManager::RaiseConfigurationError(std::u16string_view Message) {
  throw EWYVException(WYV_ERR_CONFIGURATION, std::u16string(Message));
}

// Module is dereferenced for its type and name, so it must not be null; the same holds for Store
// in the raisers below.
void TWYVLocalSessionManager::RaiseModuleError(TWYVConfigObject* Module, std::u16string_view Reason) {
  RaiseError(WYV_ERR_MODULE, SModuleError, {Module->GetTypeName(), Module->GetName(), Reason});
}

void TWYVLocalSessionManager::RaiseStoreObjectError(TWYVStore* Store, std::u16string_view Reason) {
  RaiseError(WYV_ERR_STORE, SStoreError, {u"store", Store->GetName(), Reason});
}

void TWYVLocalSessionManager::RaiseRemoteStoreTarget(TWYVStore* Store) {
  RaiseError(WYV_ERR_STORE, SStoreError, {u"store", Store->GetName(), SRemoteStoreTarget});
}

void TWYVLocalSessionManager::RaiseStoreFileReadError(TWYVStore* Store, std::u16string_view FileName) {
  // Formatted twice: the file name goes into the reason, and the reason then goes into the store
  // error.
  RaiseError(WYV_ERR_STORE, SStoreError, {u"store", Store->GetName(), FormatPlaceholders(SFileReadError, {FileName})});
}

void TWYVLocalSessionManager::RaiseStoreFileWriteError(TWYVStore* Store, std::u16string_view FileName) {
  RaiseError(WYV_ERR_STORE, SStoreError,
             {u"store", Store->GetName(), FormatPlaceholders(SFileWriteError, {FileName})});
}

}  // namespace wyv
