/*
 * Describes the "Dependencies" information table as constant data: eight text columns that name an
 * object, its parent, the dependent object and that object's parent.
 */
#include "engine/catalog/config/wyvdependencies.h"

#include <array>

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 8> DependenciesColumns{
    InfoVarChar(u"ParentName", 40),          InfoVarChar(u"ParentType", 15),
    InfoVarChar(u"Name", 40),                InfoVarChar(u"Type", 15),
    InfoVarChar(u"DependentParentName", 40), InfoVarChar(u"DependentParentType", 15),
    InfoVarChar(u"DependentName", 40),       InfoVarChar(u"DependentType", 40)};
// These names repeat the column names above, one index name per column, so a renamed column has to
// be changed in both arrays.
constexpr std::array<std::u16string_view, 8> DependenciesIndexes{
    u"ParentName",          u"ParentType",          u"Name",          u"Type",
    u"DependentParentName", u"DependentParentType", u"DependentName", u"DependentType"};
constexpr TWYVInfoTable DependenciesTable{u"Dependencies", DependenciesColumns, DependenciesIndexes};

}  // namespace

const TWYVInfoTable* TWYVDependencies::GetInfoTable() { return &DependenciesTable; }

}  // namespace wyv
