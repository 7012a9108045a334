// The catalog body: what a database's catalog file holds inside the
// configuration store's header, and what a backup embeds as its catalog
// block. Little-endian throughout.
//
//   offset  size  field
//   0       8     Version   Currency (Int64, version x 10,000; 20,500 = 2.05)
//   8       4     LastID    Int32, the last ID the catalog gave out
//   12      4     N         Int32, the schemas that are not system objects
//   16      ...   N schema records (wyvschema.h), each merged by ID
//
// The catalog object itself has no record (no ID, name or flags), and the
// Information schema, a system object, is never stored.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t CatalogBodyVersionOffset = 0;
inline constexpr int32_t CatalogBodyLastIDOffset = 8;
inline constexpr int32_t CatalogBodySchemaCountOffset = 12;
inline constexpr int32_t CatalogBodySchemasOffset = 16;
// The shortest body: the three fixed fields.
inline constexpr int32_t CatalogBodyMinSize = 16;

}  // namespace wyv
