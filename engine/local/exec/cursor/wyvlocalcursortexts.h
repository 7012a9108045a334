// Error codes, texts and event-log function codes of the local cursor.
#pragma once

#include <cstdint>

#include "engine/foundation/wyverrorcodes.h"

namespace wyv {

inline constexpr int32_t WYV_ERR_IMPORT = 904;
inline constexpr int32_t WYV_ERR_EXPORT = 905;
inline constexpr int32_t WYV_ERR_LOCATE = 1002;
inline constexpr int32_t WYV_ERR_CURSOR_STREAM = 1003;
inline constexpr int32_t WYV_ERR_CURSOR_CONSTRAINT = 1009;

inline constexpr char16_t SViewNestingLevels[] = u"Views cannot be nested more than %s levels deep";
inline constexpr char16_t SCursorStreamError[] = u"An error occurred in the cursor stream (%s)";
inline constexpr char16_t SCursorConstraintError[] =
    u"The cursor is constrained and this row violates the current cursor constraint condition(s)";
inline constexpr char16_t SLocateError[] = u"A locate error occurred (%s)";
inline constexpr char16_t SImportError[] = u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
inline constexpr char16_t SExportError[] = u"Error exporting the %s %s to the file %s (%s)";

// Reasons of the cursor stream's 1003.
inline constexpr char16_t SStreamTruncated[] = u"The stream data is truncated or invalid";
inline constexpr char16_t SStreamSignatureInvalid[] = u"The stream signature is invalid";
inline constexpr char16_t SStreamColumnCountInvalid[] = u"The stream column count is invalid";
inline constexpr char16_t SStreamNotWritten[] = u"The stream data could not be written";

// Reasons of the import's 904 and the export's 905.
inline constexpr char16_t SImportTruncated[] = u"The import file is truncated or incomplete";
inline constexpr char16_t SInvalidTagChar[] = u"Invalid tag character";
inline constexpr char16_t SInvalidEndColumnTag[] = u"Invalid ending column tag";
inline constexpr char16_t SInvalidEndRowTag[] = u"Invalid ending row tag";
inline constexpr char16_t SInvalidStartColumnTag[] = u"Invalid starting column tag";
inline constexpr char16_t SInvalidStartColumnsTag[] = u"Invalid starting columns tag";
inline constexpr char16_t SBadBoolean[] = u"Improperly-formatted boolean value";
inline constexpr char16_t SBadFloat[] = u"Improperly-formatted float value";
inline constexpr char16_t SBadDecimal[] = u"Improperly-formatted decimal value";
inline constexpr char16_t SBadDate[] = u"Improperly-formatted date value";
inline constexpr char16_t SBadTime[] = u"Improperly-formatted time value";
inline constexpr char16_t SBadTimestamp[] = u"Improperly-formatted date/time value";
inline constexpr char16_t SExportWriteFailed[] = u"Error writing to the file";

// Views a cursor may read through.
inline constexpr int32_t MaxCursorViews = 6;

// Event-log function codes of cursor operations.
inline constexpr int32_t WYV_FC_REFRESH_CURSOR = 180;  // "Refresh Cursor"
inline constexpr int32_t WYV_FC_FLUSH_CURSOR = 181;    // "Flush Cursor"
inline constexpr int32_t WYV_FC_EMPTY_CURSOR = 183;    // "Empty Cursor"
inline constexpr int32_t WYV_FC_FREE_CURSOR = 184;     // "Free Cursor"
inline constexpr int32_t WYV_FC_READ_BLOB = 190;       // "Read BLOB"
inline constexpr int32_t WYV_FC_WRITE_BLOB = 191;      // "Write BLOB"
inline constexpr int32_t WYV_FC_FIRST_ROW = 210;       // "First Row"
inline constexpr int32_t WYV_FC_LAST_ROW = 211;        // "Last Row"
inline constexpr int32_t WYV_FC_NEXT_ROW = 212;        // "Next Row"
inline constexpr int32_t WYV_FC_PRIOR_ROW = 213;       // "Prior Row"
inline constexpr int32_t WYV_FC_SET_TO_SEQUENCE = 214; // "Set to Sequence #"
inline constexpr int32_t WYV_FC_SET_TO_ROW = 215;      // "Set to Row #"
inline constexpr int32_t WYV_FC_SET_ACTIVE_INDEX = 200; // "Set Active Index"
inline constexpr int32_t WYV_FC_SET_TO_ROW_VALUES = 216; // "Set to Row Values"
inline constexpr int32_t WYV_FC_SET_TO_BOOKMARK = 217;   // "Set to Row Bookmark"
inline constexpr int32_t WYV_FC_LOCATE_ROW = 218;      // "Locate Row"
inline constexpr int32_t WYV_FC_FIND_ROW = 219;        // "Find Row by Key"
inline constexpr int32_t WYV_FC_SET_RANGE = 220;       // "Set Range"
inline constexpr int32_t WYV_FC_CANCEL_RANGE = 221;    // "Cancel Range"
inline constexpr int32_t WYV_FC_CREATE_FILTER = 222;   // "Create Filter"
inline constexpr int32_t WYV_FC_DROP_FILTER = 223;     // "Drop Filter"
inline constexpr int32_t WYV_FC_ACTIVATE_FILTER = 224; // "Activate Filter"
inline constexpr int32_t WYV_FC_DEACTIVATE_FILTER = 225; // "Deactivate Filter"
inline constexpr int32_t WYV_FC_SET_SEQUENCE_RANGE = 226;    // "Set Sequence Range"
inline constexpr int32_t WYV_FC_CANCEL_SEQUENCE_RANGE = 227; // "Cancel Sequence Range"
inline constexpr int32_t WYV_FC_LOCK_ROW = 230;        // "Lock Row"
inline constexpr int32_t WYV_FC_UNLOCK_ROW = 231;      // "Unlock Row"
inline constexpr int32_t WYV_FC_UNLOCK_ALL_ROWS = 232; // "Unlock All Rows"
inline constexpr int32_t WYV_FC_INITIALIZE_ROW = 233;  // "Initialize Row"
inline constexpr int32_t WYV_FC_GET_CURRENT_ROW = 234; // "Get Current Row"
inline constexpr int32_t WYV_FC_INSERT_ROW = 235;      // "Insert Row"
inline constexpr int32_t WYV_FC_UPDATE_ROW = 236;      // "Update Row"
inline constexpr int32_t WYV_FC_DELETE_ROW = 237;      // "Delete Row"
inline constexpr int32_t WYV_FC_CANCEL_ROW = 238;      // "Cancel Row"
inline constexpr int32_t WYV_FC_LOAD_FROM_STREAM = 240;        // "Load From Stream"
inline constexpr int32_t WYV_FC_SAVE_TO_STREAM = 241;          // "Save To Stream"
inline constexpr int32_t WYV_FC_START_CACHED_UPDATES = 242;    // "Start Cached Updates"
inline constexpr int32_t WYV_FC_APPLY_CACHED_UPDATES = 243;    // "Apply Cached Updates"
inline constexpr int32_t WYV_FC_CANCEL_CACHED_UPDATES = 244;   // "Cancel Cached Updates"

}  // namespace wyv
