// GRANT and REVOKE on the tables, views, procedures and functions of a
// local database's catalog (see wyvlocaldb.h).
#include <string>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/managers/wyvconfigfiles.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"

namespace wyv {

namespace {

// Changes who holds a privilege on a table, view, procedure or function and records it in the
// database's catalog. Grant and revoke share one path, told apart by a flag: build the statement
// text, run the checks that get it, find grantee and object, then change the object inside a
// catalog update. Two brackets are nested, the configuration held for reading outside and the
// catalog for updating inside, and they are left in reverse order. The session manager supplies
// the users and is told of the attempt and of its outcome.
constexpr char16_t SGrantText[] = u"GRANT %s ON %s TO %s";
constexpr char16_t SRevokeText[] = u"REVOKE %s ON %s FROM %s";

}  // namespace

void TWYVLocalDatabaseManager::GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                              TWYVPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToGrant) {
  ChangePrivilege(true, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant);
}

void TWYVLocalDatabaseManager::RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                                               TWYVPrivilegedCatalogObjectType ObjectType,
                                               int32_t PrivilegeToRevoke) {
  ChangePrivilege(false, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke);
}

void TWYVLocalDatabaseManager::ChangePrivilege(bool Grant, std::u16string_view AuthorizationName,
                                               std::u16string_view ObjectName,
                                               TWYVPrivilegedCatalogObjectType ObjectType, int32_t Privilege) {
  const std::u16string privilegeName(GetPrivilegeName(Privilege));
  // With the privilege name SELECT, the object Orders and the authorization Clerks, the text is
  // GRANT SELECT ON Orders TO Clerks, or REVOKE SELECT ON Orders FROM Clerks. All three checks
  // below get it.
  const std::u16string text =
      FormatPlaceholders(Grant ? SGrantText : SRevokeText, {privilegeName, ObjectName, AuthorizationName});
  // 1.
  CheckOpen(text);
  FSessionManager->CheckAdministrator(text);
  CheckWritable(text);
  // 2.
  TWYVConfigManager& configuration = *FSessionManager->ConfigManager();
  TWYVConfig& config = *FSessionManager->Config();
  // The grantee is found in the configuration, so this bracket stays open until the catalog update
  // has ended or been cancelled.
  configuration.BeginRead();
  try {
    TWYVCatalogManager& catalog = *FFiles->CatalogManager();
    catalog.BeginUpdate();
    bool ended = false;
    try {
      // 3.
      auto* grantee = static_cast<TWYVAuthorization*>(config.Authorizations()->FindByName(AuthorizationName, true));
      TWYVSchema& schema = *FCatalog->DefaultSchema();
      // Tables are the default: an object type other than the three tested below is looked up
      // among the tables.
      TWYVConfigObjects* list = schema.Tables();
      if (ObjectType == otView) list = schema.Views();
      else if (ObjectType == otProcedure) list = schema.Procedures();
      else if (ObjectType == otFunction) list = schema.Functions();
      auto* object = static_cast<TWYVPrivilegedConfigObject*>(list->FindByName(ObjectName, true));
      // 4.
      if (Grant) FSessionManager->ReportPrivilegeGrant(0, object, privilegeName);
      else FSessionManager->ReportPrivilegeRevoke(0, object, privilegeName);
      try {
        // 5.
        if (!FSessionManager->IsSystemUser(nullptr)) object->CheckSystemObject();
        // 6.
        TWYVUser* user = FSessionManager->GetCurrentUser();
        // WYV_PRIVILEGE_ALL chooses the object's own all-privileges call instead of being passed
        // on as a value. A grant also names the current user, a revoke only the grantee.
        if (Grant) {
          if (Privilege == WYV_PRIVILEGE_ALL) object->GrantAllPrivileges(user, grantee);
          else object->GrantPrivilege(user, grantee, Privilege);
        } else {
          if (Privilege == WYV_PRIVILEGE_ALL) object->RevokeAllPrivileges(grantee);
          else object->RevokePrivilege(grantee, Privilege);
        }
        // 7.
        catalog.EndUpdate();
        // Set only once EndUpdate has returned. If the final report throws, the outer handler
        // leaves the finished update alone; if EndUpdate itself throws, the flag is still false
        // and CancelUpdate runs.
        ended = true;
      } catch (...) {
        if (Grant) FSessionManager->ReportPrivilegeGrant(1, object, privilegeName);
        else FSessionManager->ReportPrivilegeRevoke(1, object, privilegeName);
        throw;
      }
      if (Grant) FSessionManager->ReportPrivilegeGrant(2, object, privilegeName);
      else FSessionManager->ReportPrivilegeRevoke(2, object, privilegeName);
    } catch (...) {
      if (!ended) {
        try {
          catalog.CancelUpdate();
        } catch (...) {
        }
      }
      throw;
    }
  } catch (...) {
    configuration.EndRead();
    throw;
  }
  configuration.EndRead();
}

}  // namespace wyv
