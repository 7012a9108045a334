// The status texts of a local session's operations (see wyvlocalsession.h):
// every administrative operation of the local engine names its stages
// through these reports, so the wording is the same in every manager.
// Reports format one message, send it with the user-status flag clear and
// do nothing else: they never log, raise or change state.
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

// The words of one three-stage family: start verb, noun, participle.
struct TWYVStatusWords {
  // Opens the start message, so it is capitalized: "Creating the table Orders...".
  std::u16string_view Verb;
  // Used in the failure message: "The creation of the table Orders did not complete".
  std::u16string_view Noun;
  // Used in the success message: "The table Orders was created successfully".
  std::u16string_view Participle;
};

namespace {

// Stage templates of a report on one object: (verb, type, name),
// (noun, type, name), (type, name, participle).
constexpr char16_t SObjectStart[] = u"%s the %s %s...";
// Placeholders are filled by position, so the argument lists of the callers must follow the order
// of each template.
constexpr char16_t SObjectFailed[] = u"The %s of the %s %s did not complete";
// The words change place here: type and name come first and the participle last. The reports
// without stages use this template too.
constexpr char16_t SObjectDone[] = u"The %s %s was %s successfully";
// Reports on two objects: (verb, type, name, type, name) ...
constexpr char16_t SPairStart[] = u"%s the %s %s to the %s %s...";
constexpr char16_t SPairFailed[] = u"The %s of the %s %s to the %s %s did not complete";
// The participle stands between the two objects, so it is the third argument and not the last.
constexpr char16_t SPairDone[] = u"The %s %s was %s successfully to the %s %s";
// Reports on a file of a store: (verb, file, store type, store name) ...
constexpr char16_t SFileStart[] = u"%s the file %s in the %s %s...";
constexpr char16_t SFileFailed[] = u"The %s of the file %s in the %s %s did not complete";
// Unlike the pair template, the participle comes last, after file, store type and store name.
constexpr char16_t SFileDone[] = u"The file %s in the %s %s was %s successfully";
// Grants and revokes: (verb, granted type, granted name, target type, target name) ...
constexpr char16_t SGrantStart[] = u"%s the %s %s on the %s %s...";
constexpr char16_t SGrantFailed[] = u"The %s of the %s %s on the %s %s did not complete";
// The participle is third again, between what was granted and its target.
constexpr char16_t SGrantDone[] = u"The %s %s was %s successfully on the %s %s";
// Execution of statements, procedures and scripts.
constexpr char16_t SExecStart[] = u"Executing the %s...";
constexpr char16_t SExecFailed[] = u"The execution of the %s did not complete";
// Takes the statement type, the row count and the seconds, in that order, as SExecDoneRows does;
// ReportExecution passes one argument list for either.
constexpr char16_t SExecFailedRows[] = u"The execution of the %s did not complete, %s rows were affected in %s seconds";
// Takes the statement type and the seconds, the same list as SExecDoneTime.
constexpr char16_t SExecFailedTime[] = u"The execution of the %s did not complete and was stopped at %s seconds";
constexpr char16_t SExecDone[] = u"The %s was executed successfully";
constexpr char16_t SExecDoneRows[] = u"The %s was executed successfully, %s rows were affected in %s seconds";
constexpr char16_t SExecDoneTime[] = u"The %s was executed successfully in %s seconds";

// Stands between an object's name and the detail in a start message.
constexpr char16_t SDetailSeparator[] = u" - ";
// A privilege is passed as a bare name and has no object to ask for its type, so the word is fixed
// here.
constexpr char16_t SPrivilegeType[] = u"privilege";
constexpr char16_t SSettingType[] = u"setting";

// One entry per operation. Each word must read well in its template: the verb before "the", the
// noun after "The" and before "of the", the participle between "was" and "successfully".
constexpr TWYVStatusWords WCreation{u"Creating", u"creation", u"created"};
constexpr TWYVStatusWords WAlteration{u"Altering", u"alteration", u"altered"};
constexpr TWYVStatusWords WDrop{u"Dropping", u"drop", u"dropped"};
constexpr TWYVStatusWords WRename{u"Renaming", u"rename", u"renamed"};
constexpr TWYVStatusWords WEmpty{u"Emptying", u"empty", u"emptied"};
constexpr TWYVStatusWords WVerification{u"Verifying", u"verify", u"verified"};
constexpr TWYVStatusWords WOptimization{u"Optimizing", u"optimization", u"optimized"};
constexpr TWYVStatusWords WImport{u"Importing", u"import", u"imported"};
constexpr TWYVStatusWords WExport{u"Exporting", u"export", u"exported"};
constexpr TWYVStatusWords WBackup{u"Backing up", u"back up", u"backed up"};
constexpr TWYVStatusWords WRestore{u"Restoring", u"restore", u"restored"};
constexpr TWYVStatusWords WMigration{u"Migrating", u"migrate", u"migrated"};
constexpr TWYVStatusWords WPublication{u"Publishing", u"publish", u"published"};
constexpr TWYVStatusWords WUnpublication{u"Unpublishing", u"unpublish", u"unpublished"};
// The verb brings its own object and preposition, because the template goes straight on with
// "the": "Saving updates for the table Orders...".
constexpr TWYVStatusWords WUpdatesSave{u"Saving updates for", u"updates save", u"saved"};
constexpr TWYVStatusWords WUpdatesLoad{u"Loading updates for", u"updates load", u"loaded"};
constexpr TWYVStatusWords WComparison{u"Comparing", u"comparison", u"compared"};
constexpr TWYVStatusWords WFileCopy{u"Copying", u"copy", u"copied"};
// The same words as WRename, but used with the file templates.
constexpr TWYVStatusWords WFileRename{u"Renaming", u"rename", u"renamed"};
constexpr TWYVStatusWords WFileDeletion{u"Deleting", u"deletion", u"deleted"};
constexpr TWYVStatusWords WGrant{u"Granting", u"grant", u"granted"};
constexpr TWYVStatusWords WRevoke{u"Revoking", u"revoke", u"revoked"};

// A null object gives an empty type, and NameOf an empty name, so a report on it is still sent,
// with those places blank.
std::u16string TypeOf(TWYVConfigObject* Object) { return Object != nullptr ? Object->GetTypeName() : std::u16string(); }
std::u16string NameOf(TWYVConfigObject* Object) { return Object != nullptr ? Object->GetName() : std::u16string(); }

// Stage 0 is the start, 1 the failure and 2 the success. The staged reports send nothing for
// another value.
bool ValidStage(int32_t Stage) { return Stage >= 0 && Stage <= 2; }

}  // namespace

// The reports here all send through this method, so the flag is given in one place.
void TWYVLocalSessionManager::SendReport(std::u16string_view Message) { StatusMessage(Message, false); }

// Common body of the reports on one object. The stage picks both the template and the word of the
// family; Detail counts only at the start stage.
void TWYVLocalSessionManager::ReportObjectStage(int32_t Stage, const TWYVStatusWords& w, TWYVConfigObject* Object,
                                                std::u16string_view Detail) {
  if (!ValidStage(Stage)) return;
  const std::u16string type = TypeOf(Object);
  std::u16string name = NameOf(Object);
  switch (Stage) {
    case 0:
      // The detail is joined to the name, so the template needs no extra placeholder: name
      // "Orders" and detail "Indexes" make "Verifying the table Orders - Indexes...".
      if (!Detail.empty()) {
        name += SDetailSeparator;
        name += Detail;
      }
      SendReport(FormatPlaceholders(SObjectStart, {w.Verb, type, name}));
      break;
    case 1:
      SendReport(FormatPlaceholders(SObjectFailed, {w.Noun, type, name}));
      break;
    // Only stage 2 can get here, as ValidStage has turned away the rest.
    default:
      SendReport(FormatPlaceholders(SObjectDone, {type, name, w.Participle}));
      break;
  }
}

void TWYVLocalSessionManager::ReportCreation(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WCreation, Object, {});
}
// Detail appears in the start message alone; the failure and success messages name just the
// object.
void TWYVLocalSessionManager::ReportAlteration(int32_t Stage, TWYVConfigObject* Object, std::u16string_view Detail) {
  ReportObjectStage(Stage, WAlteration, Object, Detail);
}
void TWYVLocalSessionManager::ReportDrop(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WDrop, Object, {});
}
void TWYVLocalSessionManager::ReportRename(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WRename, Object, {});
}
void TWYVLocalSessionManager::ReportEmpty(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WEmpty, Object, {});
}
// Takes a detail like ReportAlteration, so a long check can announce each of its parts with a
// further stage 0 call.
void TWYVLocalSessionManager::ReportVerification(int32_t Stage, TWYVConfigObject* Object, std::u16string_view Detail) {
  ReportObjectStage(Stage, WVerification, Object, Detail);
}
void TWYVLocalSessionManager::ReportOptimization(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WOptimization, Object, {});
}
void TWYVLocalSessionManager::ReportImport(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WImport, Object, {});
}
void TWYVLocalSessionManager::ReportExport(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WExport, Object, {});
}
void TWYVLocalSessionManager::ReportBackup(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WBackup, Object, {});
}
void TWYVLocalSessionManager::ReportRestore(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WRestore, Object, {});
}
void TWYVLocalSessionManager::ReportMigration(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WMigration, Object, {});
}
void TWYVLocalSessionManager::ReportPublication(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WPublication, Object, {});
}
void TWYVLocalSessionManager::ReportUnpublication(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WUnpublication, Object, {});
}
void TWYVLocalSessionManager::ReportUpdatesSave(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WUpdatesSave, Object, {});
}
void TWYVLocalSessionManager::ReportUpdatesLoad(int32_t Stage, TWYVConfigObject* Object) {
  ReportObjectStage(Stage, WUpdatesLoad, Object, {});
}

// Sends nothing; it only picks the wording for the caller.
std::u16string TWYVLocalSessionManager::GetFixedText(bool Fixed) { return Fixed ? SFixed : SNotFixed; }

// Names two objects, so it cannot go through ReportObjectStage. At stage 0 two tables give
// "Comparing the table Orders to the table Archive...".
void TWYVLocalSessionManager::ReportComparison(int32_t Stage, TWYVConfigObject* Source, TWYVConfigObject* Target) {
  if (!ValidStage(Stage)) return;
  const std::u16string st = TypeOf(Source), sn = NameOf(Source), tt = TypeOf(Target), tn = NameOf(Target);
  const TWYVStatusWords& w = WComparison;
  if (Stage == 0) SendReport(FormatPlaceholders(SPairStart, {w.Verb, st, sn, tt, tn}));
  else if (Stage == 1) SendReport(FormatPlaceholders(SPairFailed, {w.Noun, st, sn, tt, tn}));
  else SendReport(FormatPlaceholders(SPairDone, {st, sn, w.Participle, tt, tn}));
}

// Common body of the file reports. The file is named only by the text passed in, while type and
// name of the store come from the object.
void TWYVLocalSessionManager::ReportFileStage(int32_t Stage, const TWYVStatusWords& w, TWYVConfigObject* Store,
                                              std::u16string_view FileName) {
  if (!ValidStage(Stage)) return;
  const std::u16string st = TypeOf(Store), sn = NameOf(Store);
  // For example, "Copying the file data.txt in the store Main..." when the store's type name is
  // "store".
  if (Stage == 0) SendReport(FormatPlaceholders(SFileStart, {w.Verb, FileName, st, sn}));
  else if (Stage == 1) SendReport(FormatPlaceholders(SFileFailed, {w.Noun, FileName, st, sn}));
  else SendReport(FormatPlaceholders(SFileDone, {FileName, st, sn, w.Participle}));
}

void TWYVLocalSessionManager::ReportFileCopy(int32_t Stage, TWYVConfigObject* Store, std::u16string_view FileName) {
  ReportFileStage(Stage, WFileCopy, Store, FileName);
}
void TWYVLocalSessionManager::ReportFileRename(int32_t Stage, TWYVConfigObject* Store, std::u16string_view FileName) {
  ReportFileStage(Stage, WFileRename, Store, FileName);
}
void TWYVLocalSessionManager::ReportFileDeletion(int32_t Stage, TWYVConfigObject* Store,
                                                 std::u16string_view FileName) {
  ReportFileStage(Stage, WFileDeletion, Store, FileName);
}

// Takes the granted thing as two texts and not as an object, so that privileges, which are plain
// names, and roles, which are objects, share one path.
void TWYVLocalSessionManager::ReportGrantStage(int32_t Stage, const TWYVStatusWords& w, std::u16string_view GrantedType,
                                               std::u16string_view GrantedName, TWYVConfigObject* Target) {
  if (!ValidStage(Stage)) return;
  const std::u16string tt = TypeOf(Target), tn = NameOf(Target);
  // With role Sales and user Ann the start reads "Granting the role Sales on the user Ann...".
  if (Stage == 0) SendReport(FormatPlaceholders(SGrantStart, {w.Verb, GrantedType, GrantedName, tt, tn}));
  else if (Stage == 1) SendReport(FormatPlaceholders(SGrantFailed, {w.Noun, GrantedType, GrantedName, tt, tn}));
  else SendReport(FormatPlaceholders(SGrantDone, {GrantedType, GrantedName, w.Participle, tt, tn}));
}

// The object is the target of the grant; the privilege's type is the fixed word.
void TWYVLocalSessionManager::ReportPrivilegeGrant(int32_t Stage, TWYVConfigObject* Object,
                                                   std::u16string_view PrivilegeName) {
  ReportGrantStage(Stage, WGrant, SPrivilegeType, PrivilegeName, Object);
}
void TWYVLocalSessionManager::ReportPrivilegeRevoke(int32_t Stage, TWYVConfigObject* Object,
                                                    std::u16string_view PrivilegeName) {
  ReportGrantStage(Stage, WRevoke, SPrivilegeType, PrivilegeName, Object);
}
// The role is what is granted and the user is the target, so the two parameters change places in
// the call.
void TWYVLocalSessionManager::ReportRoleGrant(int32_t Stage, TWYVConfigObject* User, TWYVConfigObject* Role) {
  ReportGrantStage(Stage, WGrant, TypeOf(Role), NameOf(Role), User);
}
void TWYVLocalSessionManager::ReportRoleRevoke(int32_t Stage, TWYVConfigObject* User, TWYVConfigObject* Role) {
  ReportGrantStage(Stage, WRevoke, TypeOf(Role), NameOf(Role), User);
}

// There is no stage, only the success message, so call it after the setting has been changed. The
// name goes into the type's place to give "The Timeout setting was set successfully".
void TWYVLocalSessionManager::ReportSettingSet(std::u16string_view SettingName) {
  SendReport(FormatPlaceholders(SObjectDone, {SettingName, SSettingType, u"set"}));
}
// Like the two reports after it, this has a success message only and borrows the object template
// with its own participle.
void TWYVLocalSessionManager::ReportReset(TWYVConfigObject* Object) {
  SendReport(FormatPlaceholders(SObjectDone, {TypeOf(Object), NameOf(Object), u"reset"}));
}
void TWYVLocalSessionManager::ReportEnabled(TWYVConfigObject* Object) {
  SendReport(FormatPlaceholders(SObjectDone, {TypeOf(Object), NameOf(Object), u"enabled"}));
}
void TWYVLocalSessionManager::ReportDisabled(TWYVConfigObject* Object) {
  SendReport(FormatPlaceholders(SObjectDone, {TypeOf(Object), NameOf(Object), u"disabled"}));
}

void TWYVLocalSessionManager::ReportExecution(int32_t Stage, std::u16string_view StatementTypeName,
                                              int32_t RowsAffected, bool ShowRows, uint32_t ElapsedMilliseconds,
                                              bool ShowTimes) {
  // Every execution of a prepared statement reports twice: the texts are
  // made only for a listener.
  if (!ValidStage(Stage) || !StatusMessagesHeard()) [[likely]]
    return;
  // The start message is the same whatever rows, times and flags are passed.
  if (Stage == 0) {
    SendReport(FormatPlaceholders(SExecStart, {StatementTypeName}));
    return;
  }
  const bool failed = Stage == 1;
  // ShowTimes is decided first: without it the row count is left out as well, even when ShowRows
  // is set.
  if (!ShowTimes) {
    SendReport(FormatPlaceholders(failed ? SExecFailed : SExecDone, {StatementTypeName}));
    return;
  }
  // FloatToString writes the locale's decimal separator.
  const std::u16string seconds = FloatToString(double(ElapsedMilliseconds) / 1000.0);
  if (ShowRows) {
    const std::u16string rows = IntegerToString(RowsAffected);
    // A failed statement can report rows too: the count passed in is shown at either stage.
    SendReport(FormatPlaceholders(failed ? SExecFailedRows : SExecDoneRows, {StatementTypeName, rows, seconds}));
  } else {
    // Here the failure text says when the statement was stopped, while the success text says how
    // long it took; both use the same seconds.
    SendReport(FormatPlaceholders(failed ? SExecFailedTime : SExecDoneTime, {StatementTypeName, seconds}));
  }
}

}  // namespace wyv
