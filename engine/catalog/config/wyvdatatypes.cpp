/*
 * Describes the "DataTypes" and "Collations" information tables as constant column lists and hands
 * them out by pointer, so both lists share static, read-only descriptions.
 */
#include "engine/catalog/config/wyvdatatypes.h"

#include <array>

#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 3> DataTypesColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description"),
                                                         InfoColumn(u"BinarySize", tcInteger)};
constexpr std::array<TWYVInfoColumn, 2> CollationsColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description")};
constexpr TWYVInfoTable DataTypesTable{u"DataTypes", DataTypesColumns, InfoNameIndex};
constexpr TWYVInfoTable CollationsTable{u"Collations", CollationsColumns, InfoNameIndex};

}  // namespace

// Worked out on every call rather than stored, so the answer follows the character set the
// configuration has at that moment.
int32_t TWYVDataType::BinarySize() { return GetDataTypeBinarySize(GetConfigCharacterSet(), FDataType, 0); }

const TWYVInfoTable* TWYVDataTypes::GetInfoTable() { return &DataTypesTable; }

const TWYVInfoTable* TWYVCollations::GetInfoTable() { return &CollationsTable; }

}  // namespace wyv
