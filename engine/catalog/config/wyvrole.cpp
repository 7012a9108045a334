/*
 * Writes the CREATE ROLE and DROP ROLE statements and keeps names unique across roles and users. A
 * new object is checked against the role list first and then against the configuration's users; a
 * change of the configuration's own role list makes it refresh its authorizations.
 */
#include "engine/catalog/config/wyvrole.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

std::u16string AuthorizationTextLines(std::u16string_view Description, std::u16string_view Attributes) {
  std::u16string text;
  const std::u16string description = TWYVConfigObject::TrimSQLText(Description);
  const std::u16string attributes = TWYVConfigObject::TrimSQLText(Attributes);
  if (!description.empty()) text += u"\r\nDESCRIPTION " + QuoteText(description, u'\'');
  if (!attributes.empty()) text += u"\r\nATTRIBUTES " + QuoteText(attributes, u'\'');
  return text;
}

std::u16string TWYVRole::GetCreateSQL(bool, bool, bool) {
  return u"CREATE ROLE " + QuoteText(FName, u'"') + AuthorizationTextLines(Description(), Attributes());
}

std::u16string TWYVRole::GetDropSQL(bool, bool) { return u"DROP ROLE " + QuoteText(FName, u'"'); }

bool TWYVRoles::IsValidIdentifier(std::u16string_view Name) { return IsValidAuthorizationName(Name); }

void TWYVRoles::CheckDuplicate(TWYVConfigObject* NewObject) {
  TWYVConfigObjects::CheckDuplicate(NewObject);
  TWYVConfig* config = Config();
  // The flag makes a call that comes back here during the users' check stop after the own list,
  // which ends the recursion.
  if (FCheckingDuplicates || config == nullptr) return;
  FCheckingDuplicates = true;
  try {
    config->Users()->CheckDuplicate(NewObject);
  } catch (...) {
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TWYVRoles::ObjectsChanged() {
  // Another role list with the same configuration fails the identity test and refreshes nothing.
  if (TWYVConfig* config = Config(); config != nullptr && config->Roles() == this) config->RefreshAuthorizations();
}

}  // namespace wyv
