// GRANT and REVOKE of roles to users and of privileges on databases and
// stores to users and roles (see wyvlocalsession.h). Each is one
// configuration change: the three checks with the statement text, one
// configuration update, stage 0 once the objects are found, stage 2 when
// stored; a failure of the change itself reports stage 1, and every failure
// cancels the update. Granting what is granted already and revoking what
// was never granted change nothing and succeed.
#include <initializer_list>
#include <string>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvconfigtexts.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

namespace {

// Objects of the configuration on which privileges are granted.
// 0 a database, 1 a store.
constexpr int32_t otConfigStore = 1;

// What "All" grants on each kind of object.
constexpr std::initializer_list<int32_t> DatabaseAllPrivileges{0, 4, 5, 6, 7, 8, 9};
// A store's list is the database list without 7, 8 and 9, so All on a store makes four
// GrantPrivilege calls and All on a database makes seven.
constexpr std::initializer_list<int32_t> StoreAllPrivileges{0, 4, 5, 6};

}  // namespace

// The change runs inside one update bracket, but both lookups stand before the try block. An
// unknown user or role therefore raises before stage 0, and no stage 1 is ever reported without a
// stage 0 before it.
void TWYVLocalSessionManager::GrantRole(std::u16string_view UserName, std::u16string_view RoleName) {
  // 1.
  CheckConfigurationChange(FormatPlaceholders(SGrantRoleText, {RoleName, UserName}));
  // 2.
  TWYVConfigUpdateBracket update(*FConfigManager);
  // 3.
  auto* user = static_cast<TWYVUser*>(FConfig->Users()->FindByName(UserName, true));
  // IsSystemUser(nullptr) asks about the session's current user. Only a session running as System
  // may change the roles of a system user; for others the refusal comes before stage 0.
  if (!IsSystemUser(nullptr)) user->CheckSystemObject();
  auto* role = static_cast<TWYVRole*>(FConfig->Roles()->FindByName(RoleName, true));
  // 4.
  ReportRoleGrant(0, user, role);
  try {
    // 5.-6.
    user->GrantRole(FCurrentUser, role);
    // End stands inside the try block so that a change that cannot be stored also reports stage 1.
    // Stage 2 is reached only after End has returned.
    update.End();
  } catch (...) {
    // 7.
    ReportRoleGrant(1, user, role);
    // The update is cancelled after the report and before the rethrow, so the caller sees the
    // original exception with the update already closed.
    update.Cancel();
    throw;
  }
  ReportRoleGrant(2, user, role);
}

// Mirrors GrantRole step by step. The one difference in the change itself is that no grantor is
// passed, because a revoke takes only the role.
void TWYVLocalSessionManager::RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) {
  CheckConfigurationChange(FormatPlaceholders(SRevokeRoleText, {RoleName, UserName}));
  TWYVConfigUpdateBracket update(*FConfigManager);
  auto* user = static_cast<TWYVUser*>(FConfig->Users()->FindByName(UserName, true));
  if (!IsSystemUser(nullptr)) user->CheckSystemObject();
  auto* role = static_cast<TWYVRole*>(FConfig->Roles()->FindByName(RoleName, true));
  ReportRoleRevoke(0, user, role);
  try {
    user->RevokeRole(role);
    update.End();
  } catch (...) {
    ReportRoleRevoke(1, user, role);
    update.Cancel();
    throw;
  }
  ReportRoleRevoke(2, user, role);
}

// AuthorizationName is looked up among the authorizations, so one path serves users and roles.
// ObjectType 1 selects the stores; every other value falls to the databases, without a range
// check.
void TWYVLocalSessionManager::GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                             int32_t PrivilegeToGrant, int32_t ObjectType) {
  // The name is needed for the statement text and for all three stage reports, so it is worked out
  // before the first check.
  const std::u16string privilegeName(GetPrivilegeName(PrivilegeToGrant));
  // 1.
  CheckConfigurationChange(FormatPlaceholders(SGrantPrivilegeText, {privilegeName, ObjectName, AuthorizationName}));
  // 2.
  TWYVConfigUpdateBracket update(*FConfigManager);
  // 3.
  auto* grantee = static_cast<TWYVAuthorization*>(FConfig->Authorizations()->FindByName(AuthorizationName, true));
  // Both branches are cast to the common base class because the conditional operator needs one
  // type for its two results.
  TWYVConfigObjects* list = ObjectType == otConfigStore ? static_cast<TWYVConfigObjects*>(FConfig->Stores())
                                                        : static_cast<TWYVConfigObjects*>(FConfig->Databases());
  auto* object = static_cast<TWYVPrivilegedConfigObject*>(list->FindByName(ObjectName, true));
  // 4.
  ReportPrivilegeGrant(0, object, privilegeName);
  // Unlike in GrantRole, the system object check lies inside the try block, after stage 0. A
  // refused system object is therefore reported as stage 0 followed by stage 1.
  try {
    // 5.
    if (!IsSystemUser(nullptr)) object->CheckSystemObject();
    // 6.
    if (PrivilegeToGrant == WYV_PRIVILEGE_ALL) {
      // All is spread into single grants within the same update. If the grant of 5 fails after 0
      // and 4 went through, the cancel covers those two as well.
      for (int32_t number : ObjectType == otConfigStore ? StoreAllPrivileges : DatabaseAllPrivileges)
        object->GrantPrivilege(FCurrentUser, grantee, number);
    } else {
      object->GrantPrivilege(FCurrentUser, grantee, PrivilegeToGrant);
    }
    // 7.
    update.End();
  } catch (...) {
    // 8.
    ReportPrivilegeGrant(1, object, privilegeName);
    update.Cancel();
    throw;
  }
  ReportPrivilegeGrant(2, object, privilegeName);
}

// Same order of steps as GrantPrivilege, with the same choice of list by ObjectType and the same
// system object check after stage 0.
void TWYVLocalSessionManager::RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                              int32_t PrivilegeToRevoke, int32_t ObjectType) {
  const std::u16string privilegeName(GetPrivilegeName(PrivilegeToRevoke));
  CheckConfigurationChange(FormatPlaceholders(SRevokePrivilegeText, {privilegeName, ObjectName, AuthorizationName}));
  TWYVConfigUpdateBracket update(*FConfigManager);
  auto* grantee = static_cast<TWYVAuthorization*>(FConfig->Authorizations()->FindByName(AuthorizationName, true));
  TWYVConfigObjects* list = ObjectType == otConfigStore ? static_cast<TWYVConfigObjects*>(FConfig->Stores())
                                                        : static_cast<TWYVConfigObjects*>(FConfig->Databases());
  auto* object = static_cast<TWYVPrivilegedConfigObject*>(list->FindByName(ObjectName, true));
  ReportPrivilegeRevoke(0, object, privilegeName);
  try {
    if (!IsSystemUser(nullptr)) object->CheckSystemObject();
    if (PrivilegeToRevoke == WYV_PRIVILEGE_ALL) {
      // All is one call here and does not walk the number lists that GrantPrivilege uses, so a
      // change to those lists does not alter what this branch revokes.
      object->RevokeAllPrivileges(grantee);
    } else {
      object->RevokePrivilege(grantee, PrivilegeToRevoke);
    }
    update.End();
  } catch (...) {
    ReportPrivilegeRevoke(1, object, privilegeName);
    update.Cancel();
    throw;
  }
  ReportPrivilegeRevoke(2, object, privilegeName);
}

}  // namespace wyv
