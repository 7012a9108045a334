// The table manager's errors as a table file raises them.
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/tablefiles/wyvtablefiletable.h"

namespace wyv {

namespace {

// Turns a table file's failures into errors that name the table. The metadata, backup and restore
// raisers differ only in code and template and share one helper, which asks the owner's table for
// its type and name at the moment of raising.
[[noreturn]] void RaiseAboutTable(TWYVTableFileTable& Table, int32_t Code, std::u16string_view Template,
                                  std::u16string_view Msg) {
  const std::u16string type = Table.TypeName();
  const std::u16string name = Table.Name();
  RaiseError(Code, Template, {type, name, Msg});
}

}  // namespace

void TWYVTableFileOwner::RaiseMetadataError(std::u16string_view Msg) {
  RaiseAboutTable(Table(), WYV_ERR_METADATA, SMetadataError, Msg);
}

void TWYVTableFileOwner::RaiseRepairRequired() {
  // Virtual call, so an owner that overrides only RaiseMetadataError receives repair errors too.
  RaiseMetadataError(SRepairRequired);
  // Should an override return, the base error is raised after all.
  RaiseAboutTable(Table(), WYV_ERR_METADATA, SMetadataError, SRepairRequired);
}

void TWYVTableFileOwner::RaiseBackupError(std::u16string_view Msg) {
  RaiseAboutTable(Table(), WYV_ERR_BACKUP, SBackupError, Msg);
}

void TWYVTableFileOwner::RaiseRestoreError(std::u16string_view Msg) {
  RaiseAboutTable(Table(), WYV_ERR_RESTORE, SRestoreError, Msg);
}

void TWYVTableFileOwner::RaiseRowDeletedError() {
  TWYVTableFileTable& t = Table();
  const std::u16string type = t.TypeName();
  const std::u16string name = t.Name();
  // Raised directly because the helper passes three arguments, while this message takes just type
  // and name, with no inner text.
  RaiseError(WYV_ERR_ROW_DELETED, SRowDeletedError, {type, name});
}

}  // namespace wyv
