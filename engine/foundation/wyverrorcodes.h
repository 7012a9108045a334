// Error codes, grouped by hundreds, and the message templates of the codes
// the foundation and the SQL language raise. Later layers add their own
// codes and templates here so that every code lives in one catalogue.
#pragma once

#include <cstdint>

namespace wyv {

// Groups.
inline constexpr int32_t WYV_ERRGROUP_METADATA = 100;     // configuration and catalog contents
inline constexpr int32_t WYV_ERRGROUP_SYSTEM = 200;       // system objects, references, external modules
inline constexpr int32_t WYV_ERRGROUP_LOCK = 300;         // locks
inline constexpr int32_t WYV_ERRGROUP_STATE = 400;        // existence, state, transactions, limits
inline constexpr int32_t WYV_ERRGROUP_LOGIN = 500;        // login, privileges, sessions, server
inline constexpr int32_t WYV_ERRGROUP_FILE = 600;         // files and corruption
inline constexpr int32_t WYV_ERRGROUP_COMPILE = 700;      // SQL compilation, script debugger
inline constexpr int32_t WYV_ERRGROUP_STATEMENT = 900;    // statements, routines, views, import/export
inline constexpr int32_t WYV_ERRGROUP_CURSOR = 1000;      // cursors, rows, constraints, values
inline constexpr int32_t WYV_ERRGROUP_REMOTE = 1100;      // remote connections, server sessions
inline constexpr int32_t WYV_ERRGROUP_COMPRESS = 1200;    // compression
inline constexpr int32_t WYV_ERRGROUP_BACKUP = 1300;      // backup, restore, publishing, updates, stores
inline constexpr int32_t WYV_ERRGROUP_FORMAT = 1400;      // format strings

// Codes.
inline constexpr int32_t WYV_ERR_METADATA = 100;
inline constexpr int32_t WYV_ERR_UPDATE_METADATA = 101;
inline constexpr int32_t WYV_ERR_DOES_NOT_EXIST = 401;
inline constexpr int32_t WYV_ERR_OPEN_NOT_ALLOWED = 408;
inline constexpr int32_t WYV_ERR_MAX_SESSIONS = 504;
inline constexpr int32_t WYV_ERR_LOCK_SESSION_MANAGER = 506;
inline constexpr int32_t WYV_ERR_FILE_MANAGER = 600;
inline constexpr int32_t WYV_ERR_COMPILE = 700;
inline constexpr int32_t WYV_ERR_VALUE = 1011;
inline constexpr int32_t WYV_ERR_COMPRESS = 1200;
inline constexpr int32_t WYV_ERR_UNCOMPRESS = 1201;
inline constexpr int32_t WYV_ERR_STORE = 1306;
inline constexpr int32_t WYV_ERR_FORMAT_STRING = 1400;
inline constexpr int32_t WYV_ERR_FOREIGN = 9999;

// Codes of the table files of the storage engine.
inline constexpr int32_t WYV_ERR_FILE_FULL = 407;
inline constexpr int32_t WYV_ERR_CORRUPT = 601;
inline constexpr int32_t WYV_ERR_BACKUP = 1300;
inline constexpr int32_t WYV_ERR_RESTORE = 1301;  // a failure that is not the engine's own
// A BLOB chain read for a row whose slot now holds another row.
inline constexpr int32_t WYV_ERR_ROW_DELETED = 1007;

// Banner of codes 1..9999.
inline constexpr char16_t SErrorBanner[] = u"Wyvern Error #%s ";

// Templates.
inline constexpr char16_t SMetadataError[] = u"There is an error in the metadata for the %s %s (%s)";
inline constexpr char16_t SUpdateMetadataError[] = u"There was an error updating the %s %s (%s)";
inline constexpr char16_t SDoesNotExist[] = u"The %s %s does not exist";
inline constexpr char16_t SOpenNotAllowed[] = u"The %s %s cannot be open when performing this operation (%s)";
inline constexpr char16_t SMaxSessions[] = u"The maximum number of concurrent sessions (%s) has been reached";
inline constexpr char16_t SLockSessionManager[] = u"Cannot lock the session manager (ID: %s)";
inline constexpr char16_t SFileManagerError[] = u"File manager error (%s)";
inline constexpr char16_t SCompileError[] = u"An error was found in the %s at line %s and column %s (%s)";
inline constexpr char16_t SValueError[] = u"An error occurred with the %s %s (%s)";
inline constexpr char16_t SCompressError[] = u"An error occurred while compressing data (%s)";
inline constexpr char16_t SUncompressError[] = u"An error occurred while uncompressing data (%s)";
inline constexpr char16_t SStoreError[] = u"Error with the %s %s (%s)";
inline constexpr char16_t SFormatStringError[] = u"Error in the format string %s (%s)";

// Inner texts of code 700 raised by the SQL parser (the last %s of
// SCompileError): the item expected, and the token found as written.
inline constexpr char16_t SMissingItem[] = u"Missing %s";
inline constexpr char16_t SExpectedButFound[] = u"Expected %s but instead found %s";
inline constexpr char16_t SInvalidExpressionFound[] = u"Invalid expression %s found, %s";

// The database server: starting and stopping its listening socket, the
// sessions of its clients (the other codes of the 1100 group belong to the
// socket layer, engine/comms/wyvsocketerror.h).
inline constexpr int32_t WYV_ERR_SERVER_START_STOP = 505;
inline constexpr int32_t WYV_ERR_SESSION_NOT_PRESENT = 1107;
inline constexpr int32_t WYV_ERR_CANNOT_DISCONNECT_CURRENT = 1108;
inline constexpr char16_t SServerCannotStart[] = u"The %s %s cannot be started (%s)";
inline constexpr char16_t SServerCannotStop[] = u"The %s %s cannot be stopped (%s)";
inline constexpr char16_t SSessionNotPresent[] = u"The session ID %s is no longer present on the server";
inline constexpr char16_t SCannotDisconnectCurrent[] = u"The current session ID %s cannot be disconnected or removed";

// Opening a database: its folder, and objects without a place in its lock
// file (a lock slot outside 1 .. 4,096 would share bytes with other objects).
inline constexpr int32_t WYV_ERR_LOCK_OUTSIDE_LAYOUT = 302;
inline constexpr char16_t SPathDoesNotExist[] = u"The path specified for the %s %s does not exist (%s)";
inline constexpr char16_t SLockOutsideLayout[] =
    u"The %s %s has no lock slot from 1 to %s in the lock file of the %s %s (%s access at offset %s, length %s)";

// Metadata objects and their lists (the "in the %s %s" forms name the
// object's parent kind and name).
inline constexpr int32_t WYV_ERR_SYSTEM_OBJECT = 200;
inline constexpr int32_t WYV_ERR_DEPENDENCY = 201;
inline constexpr int32_t WYV_ERR_ALREADY_EXISTS = 400;
inline constexpr int32_t WYV_ERR_MAX_COUNT = 405;
inline constexpr int32_t WYV_ERR_INVALID_IDENTIFIER = 406;
inline constexpr char16_t SMetadataErrorInParent[] = u"There is an error in the metadata for the %s %s in the %s %s (%s)";
inline constexpr char16_t SSystemObjectError[] =
    u"This operation cannot be performed on the system %s %s or any privileges granted to it";
inline constexpr char16_t SSystemObjectErrorInParent[] =
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it";
inline constexpr char16_t SDependencyError[] = u"The %s %s cannot be %s because it is still referenced by the %s %s";
inline constexpr char16_t SDependencyErrorInParent[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
inline constexpr char16_t SDependencyErrorDependentInParent[] =
    u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
inline constexpr char16_t SDependencyErrorBothInParent[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
inline constexpr char16_t SInvalidIdentifier[] = u"Invalid %s identifier '%s'";
inline constexpr char16_t SInvalidIdentifierInParent[] = u"Invalid %s identifier '%s' in the %s %s";
inline constexpr char16_t SAlreadyExists[] = u"The %s %s already exists";
inline constexpr char16_t SAlreadyExistsInParent[] = u"The %s %s already exists in the %s %s";
inline constexpr char16_t SDoesNotExistInParent[] = u"The %s %s does not exist in the %s %s";
inline constexpr char16_t SMaxCount[] = u"The maximum number of %ss has been reached (%s)";
inline constexpr char16_t SMaxCountInParent[] = u"The maximum number of %ss in the %s %s has been reached (%s)";
// Reasons of error 100 given by metadata objects.
inline constexpr char16_t SNewerVersion[] = u"The object has been updated by a newer version of the engine";
inline constexpr char16_t SInvalidStoredCount[] = u"The stored number of members (%s) is not valid";
inline constexpr char16_t SPasswordBlank[] = u"The user password cannot be blank";
inline constexpr char16_t SInvalidLockSlot[] = u"The stored lock slot %s is not valid";
inline constexpr char16_t SInvalidPrivilegeNumber[] = u"The stored privilege number %s is not valid";
// A configuration body that ends before one of its fields or lists.
inline constexpr char16_t SConfigBodyTruncated[] = u"The configuration body ends before its %s";
// A catalog body that ends before one of its fields, and a stored record
// that ends before its fixed fields.
inline constexpr char16_t SCatalogBodyTruncated[] = u"The catalog body ends before its %s";
inline constexpr char16_t SRecordTruncated[] = u"The stored %s record ends before its %s";
inline constexpr char16_t SCatalogNoDefaultSchema[] = u"The catalog body holds no Default schema";
// Reasons of error 100 given by database entries and jobs.
inline constexpr char16_t SCatalogNotRead[] = u"The catalog was not read properly";
inline constexpr char16_t SDayNumberRange[] = u"Day number for month must be between %s and %s";
// Reasons of error 100 given by base tables.
inline constexpr char16_t SIndexPageSizeMinimum[] = u"The index page size is below the minimum of %s";
inline constexpr char16_t SIndexPageSizeMultiple[] = u"The index page size must be a multiple of %s";
inline constexpr char16_t SBlobBlockSizeMinimum[] = u"The BLOB block size is below the minimum of %s";
inline constexpr char16_t SBlobBlockSizeMultiple[] = u"The BLOB block size must be a multiple of %s";
inline constexpr char16_t SPublishBlockSizeMinimum[] =
    u"The published updates log block size is below the minimum of %s";
inline constexpr char16_t SPublishBlockSizeMultiple[] =
    u"The published updates log block size must be a multiple of %s";
inline constexpr char16_t SRowBufferSizeMinimum[] = u"The row buffer size is below the minimum of %s";
inline constexpr char16_t SIndexBufferSizeMinimum[] = u"The index buffer size is below the minimum of %s";
inline constexpr char16_t SBlobBufferSizeMinimum[] = u"The BLOB buffer size is below the minimum of %s";
inline constexpr char16_t SPublishBufferSizeMinimum[] =
    u"The published updates log buffer size is below the minimum of %s";
inline constexpr char16_t SPublishCompressionInvalid[] = u"The compression %s is invalid";
inline constexpr char16_t SNoCandidateKey[] =
    u"No candidate keys exist in the %s table for the foreign key columns [%s]";

// Templates of the table files of the storage engine.
inline constexpr char16_t SFileFullError[] = u"The %s %s is full (%s)";
inline constexpr char16_t SCorruptError[] = u"The %s %s is corrupt (%s)";
inline constexpr char16_t SRowDeletedError[] = u"The row has been deleted since last cached for the %s %s";
inline constexpr char16_t SBackupError[] = u"Error backing up the %s %s (%s)";
inline constexpr char16_t SRestoreError[] = u"Error restoring the %s %s (%s)";

// External modules: every failure of a module library is code 202, the
// reason inside the module error.
inline constexpr int32_t WYV_ERR_MODULE = 202;
inline constexpr char16_t SModuleError[] = u"An error occurred with the %s %s (%s)";
inline constexpr char16_t SModuleLoadError[] = u"The module could not be loaded (OS Error: %s)";
inline constexpr char16_t SModuleCallError[] = u"An error occurred with the module call %s (OS Error: %s)";
inline constexpr char16_t SModuleExecutionError[] = u"Module execution error: %s";
inline constexpr char16_t SModuleUnloadError[] = u"Error unloading the module: %s";
inline constexpr char16_t SModuleWrongType[] = u"The module is not a %s module";
inline constexpr char16_t SModuleWrongCharSet[] = u"The module is not compiled to use the %s character set";
// Reasons of our own for answers that cannot be trusted.
inline constexpr char16_t SModuleCallRefused[] = u"The module call %s did not succeed";
inline constexpr char16_t SModuleInvalidLength[] = u"The module call %s answered the length %s, which is not valid";
inline constexpr char16_t SModuleStalledPosition[] =
    u"The module call %s returned a word without moving the position forward";

// Local sessions: the configuration path, login, the checks every
// configuration operation runs first, and the row errors the session's event
// log treats apart (1008 and 1010 are logged as warnings, 1005 never).
inline constexpr int32_t WYV_ERR_READ_ONLY = 403;
inline constexpr int32_t WYV_ERR_CONFIGURATION = 409;
inline constexpr int32_t WYV_ERR_NOT_LOGGED_IN = 500;
inline constexpr int32_t WYV_ERR_LOGIN_FAILED = 501;
inline constexpr int32_t WYV_ERR_NOT_ADMINISTRATOR = 502;
inline constexpr int32_t WYV_ERR_PRIVILEGE = 503;
inline constexpr int32_t WYV_ERR_ROW_LOCK = 1005;
inline constexpr int32_t WYV_ERR_ROW_MODIFIED = 1008;
inline constexpr int32_t WYV_ERR_ROW_NOT_VISIBLE = 1010;
inline constexpr char16_t SReadOnlyError[] = u"The %s %s is read-only and this operation cannot be performed (%s)";
inline constexpr char16_t SConfigPathEmpty[] = u"The configuration path is empty";
inline constexpr char16_t SNotLoggedIn[] = u"A user must be logged in in order to perform this operation (%s)";
inline constexpr char16_t SLoginFailed[] = u"Login failed (%s)";
inline constexpr char16_t SNotAdministrator[] =
    u"Administrator privileges are required to perform this operation (%s)";
inline constexpr char16_t SPrivilegeError[] =
    u"The current user does not have the proper privileges to perform this operation (%s)";
// Reasons of 501.
inline constexpr char16_t SLoginIncorrect[] = u"The user name or password is incorrect";
inline constexpr char16_t SLoginAborted[] = u"Login aborted";
inline constexpr char16_t SLoginAttemptsExceeded[] = u"The maximum number of login attempts has been exceeded";
// Reason of 1306 for a store operation aimed at a remote store.
inline constexpr char16_t SRemoteStoreTarget[] = u"A remote store cannot be the target of a local operation";

// Row errors of the table and view managers (1007's text is the table
// files' SRowDeletedError).
inline constexpr int32_t WYV_ERR_ROW_UNLOCK = 1006;
inline constexpr char16_t SRowLockError[] = u"Cannot lock the row in the %s %s";
inline constexpr char16_t SRowUnlockError[] = u"Cannot unlock the row in the %s %s";
inline constexpr char16_t SRowModifiedError[] = u"The row has been modified since last cached for the %s %s";
inline constexpr char16_t SRowNotVisibleError[] = u"The row is no longer visible in the %s %s";

// Local database managers: the guards every database operation runs first
// and the failures of whole-database operations (the last "%s" is the
// operation's text or the reason).
inline constexpr int32_t WYV_ERR_NOT_OPEN = 402;
inline constexpr int32_t WYV_ERR_TRANSACTION = 404;
inline constexpr int32_t WYV_ERR_PUBLISH = 1302;
inline constexpr int32_t WYV_ERR_UNPUBLISH = 1303;
inline constexpr int32_t WYV_ERR_SAVE_UPDATES = 1304;
inline constexpr int32_t WYV_ERR_LOAD_UPDATES = 1305;
inline constexpr char16_t SNotOpenError[] = u"The %s %s must be open in order to perform this operation (%s)";
inline constexpr char16_t STransactionError[] = u"Transaction error: %s";
inline constexpr char16_t SInTransactionError[] =
    u"This operation cannot be performed while the %s %s has an active transaction (%s)";
inline constexpr char16_t SNoTransactionError[] =
    u"This operation cannot be performed without an active transaction on the %s %s (%s)";
inline constexpr char16_t SPublishError[] = u"Error publishing the %s %s (%s)";
inline constexpr char16_t SUnpublishError[] = u"Error unpublishing the %s %s (%s)";
inline constexpr char16_t SSaveUpdatesError[] = u"Error saving updates for the %s %s (%s)";
inline constexpr char16_t SLoadUpdatesError[] = u"Error loading the updates for the %s %s (%s)";

// Inner messages of code 1011 (the first of each pair names the value).
inline constexpr char16_t STruncationValue[] = u"The value %s would result in truncation";
inline constexpr char16_t STruncation[] = u"The value would result in truncation";
inline constexpr char16_t SOutOfRangeValue[] = u"The value %s is out of the range of permissible values for the %s type";
inline constexpr char16_t SOutOfRange[] = u"The value is out of the range of permissible values for the %s type";
inline constexpr char16_t SConversionValue[] = u"A conversion error occurred with the value %s";
inline constexpr char16_t SConversion[] = u"A conversion error occurred with the value";

// Expression evaluation: a tree that lacks an operand or argument its operator
// needs never comes from the validater; it is refused as a foreign failure.
inline constexpr char16_t SInvalidExpressionTree[] = u"The expression cannot be evaluated (%s)";

// Details of corrupt index pages (code 601, SCorruptError).
inline constexpr char16_t SBufferEmpty[] = u"The %s is empty";
inline constexpr char16_t SIndexDuplicateKeys[] = u"The index %s contains duplicate keys";
inline constexpr char16_t SInvalidBufferType[] = u"Invalid %s type (%s)";
inline constexpr char16_t SInvalidBufferCounts[] = u"Invalid %s key and row counts (%s)";

// Reasons of error 100 given by columns (the limits are filled in).
inline constexpr char16_t SColumnInvalidDataType[] = u"The data type %s is invalid";
inline constexpr char16_t SColumnMinSize[] = u"The size is below the minimum of %s";
inline constexpr char16_t SColumnMaxSize[] = u"The size is above the maximum of %s";
inline constexpr char16_t SColumnMinScale[] = u"The scale is below the minimum of %s";
inline constexpr char16_t SColumnMaxScale[] = u"The scale is above the maximum of %s";
inline constexpr char16_t SColumnInvalidIdentityType[] = u"The data type %s is invalid for an identity column";
inline constexpr char16_t SColumnIdentityDefault[] = u"Default expressions cannot be specified for identity columns";
inline constexpr char16_t SColumnRestartIdentity[] = u"Only identity columns can have their sequence restarted";
inline constexpr char16_t SColumnInvalidCompression[] = u"The compression %s is invalid";
inline constexpr char16_t SColumnIdentityGenerated[] = u"Identity columns cannot be also generated columns";
inline constexpr char16_t SColumnGeneratedDefault[] = u"Default expressions cannot be specified for generated columns";
// A column whose subtype, length, size or scale is not what its data type
// gives them (a damaged record), and a row beyond the largest buffer.
inline constexpr char16_t SColumnTypeAttributes[] =
    u"The subtype %s, length %s, size %s and scale %s do not match the data type %s";
inline constexpr char16_t SRowSizeTooLarge[] = u"The row size %s is above the maximum of %s";

// Cursors (codes 1000 and 1001).
inline constexpr int32_t WYV_ERR_CURSOR = 1000;
inline constexpr int32_t WYV_ERR_FILTER = 1001;
inline constexpr char16_t SCursorError[] = u"An error occurred with the cursor %s (%s)";
inline constexpr char16_t SCursorReadOnly[] = u"An attempt was made to update a read-only cursor";
inline constexpr char16_t SFilterError[] = u"A filter error occurred (%s)";

// Reasons of error 100 given by indexes, constraints and triggers.
inline constexpr char16_t SIndexBlobColumn[] = u"BLOB columns cannot be included in a non-text index";
inline constexpr char16_t SIndexTextColumn[] =
    u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";
inline constexpr char16_t SIndexPageSize[] = u"The index page size is below the required of %s";
inline constexpr char16_t SIndexMinWordLength[] = u"The word size is below the minimum of %s";
inline constexpr char16_t SIndexMaxWordLength[] = u"The word size is above the maximum of %s";
inline constexpr char16_t SIndexFilterTypeColumn[] = u"The text filter type column must be a CHAR column";
inline constexpr char16_t SConstraintInvalidType[] = u"The constraint type is invalid";
inline constexpr char16_t SConstraintInvalidAction[] = u"The constraint update or delete action is invalid or not supported";
inline constexpr char16_t SConstraintBlobColumn[] = u"The BLOB column %s cannot be used in a constraint";
inline constexpr char16_t SConstraintTypeAlter[] = u"You cannot alter the constraint type";
inline constexpr char16_t SConstraintTemporaryTable[] =
    u"Foreign keys cannot be established between temporary tables and non-temporary tables";
inline constexpr char16_t STriggerInvalidActionTime[] = u"The trigger action time is invalid";
inline constexpr char16_t STriggerInvalidActionType[] = u"The trigger action type is invalid";

// Procedural statements run by the local evaluator (code 900): a statement
// that this engine has no handler for, and routine calls nested beyond the
// depth that the thread's stack can hold.
inline constexpr int32_t WYV_ERR_STATEMENT = 900;
inline constexpr char16_t SStatementError[] = u"An error occurred with the statement at line %s and column %s (%s)";
inline constexpr char16_t SStatementNoHandler[] = u"The statement cannot be run by this engine";
inline constexpr char16_t SRoutineNestingTooDeep[] = u"Routine calls are nested more deeply than the limit of %s";

// A row that breaks a constraint of its table (NOT NULL, key, foreign key, CHECK).
inline constexpr int32_t WYV_ERR_CONSTRAINT_VIOLATION = 1004;
inline constexpr char16_t SCheckFalse[] = u"Check expression evaluated to False";

// Views (code 902): raised by the catalog's view and by the cursors and queries that open one.
inline constexpr int32_t WYV_ERR_VIEW = 902;
inline constexpr char16_t SViewError[] = u"An error occurred with the view %s (%s)";

}  // namespace wyv
