/*
 * Passes a dependency search, a rename or a drop of one authorization on to every list that may
 * name it, and lays out the columns of the authorization and role information tables. The
 * authorization itself keeps no record of who refers to it: each call asks the configuration for
 * the referring lists, and these do the work.
 */
#include "engine/catalog/config/wyvauthorization.h"

#include <array>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 5> AuthorizationColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description"),
                                                             InfoClob(u"Attributes"), InfoClob(u"CreateSQL", true),
                                                             InfoClob(u"DropSQL", true)};
constexpr TWYVInfoTable AuthorizationsTable{u"Authorizations", AuthorizationColumns, InfoNameIndex};

// The vector is a copy, so a list may register or leave while the callers loop; without a
// configuration it is empty and they do nothing.
std::vector<TWYVConfigObject*> ReferrersOf(TWYVConfigObject& Object) {
  TWYVConfig* config = Object.Config();
  return config != nullptr ? config->AuthorizationReferrers() : std::vector<TWYVConfigObject*>{};
}

}  // namespace

const TWYVInfoTable RolesInfoTable{u"Roles", AuthorizationColumns, InfoNameIndex};

bool TWYVAuthorization::IsValidIdentifier(std::u16string_view Name) { return IsValidAuthorizationName(Name); }

void TWYVAuthorization::FindDependencies() {
  for (TWYVConfigObject* list : ReferrersOf(*this)) list->AddDependency(this);
}

void TWYVAuthorization::AlterReferences(std::u16string_view NewName) {
  for (TWYVConfigObject* list : ReferrersOf(*this)) list->AlterReference(this, NewName);
}

void TWYVAuthorization::DropReferences() {
  for (TWYVConfigObject* list : ReferrersOf(*this)) list->DropReference(this);
}

const TWYVInfoTable* TWYVAuthorizations::GetInfoTable() { return &AuthorizationsTable; }

}  // namespace wyv
