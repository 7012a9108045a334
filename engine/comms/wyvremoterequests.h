// The session-level messages of the client/server protocol as the client
// writes and reads them: request and callback codes, the version gates of
// optional fields, the client's identity in the handshakes, and the texts of
// the remote session's errors.
#pragma once

#include <cstdint>

#include "engine/foundation/wyverrorcodes.h"  // 501 and its texts

namespace wyv {

// Request codes (equal to the function codes of the operations).
inline constexpr int32_t WYV_REQ_CONNECT = 2;
inline constexpr int32_t WYV_REQ_LOGIN = 3;
inline constexpr int32_t WYV_REQ_LOGOUT = 4;
inline constexpr int32_t WYV_REQ_RECONNECT = 5;
inline constexpr int32_t WYV_REQ_SET_ROW_LOCKING = 8;
inline constexpr int32_t WYV_REQ_OPEN_DATABASE = 33;
inline constexpr int32_t WYV_REQ_CLOSE_DATABASE = 34;
inline constexpr int32_t WYV_REQ_OPEN_STORE = 38;
inline constexpr int32_t WYV_REQ_CLOSE_STORE = 39;
inline constexpr int32_t WYV_REQ_START_TRANSACTION = 40;
inline constexpr int32_t WYV_REQ_COMMIT = 41;
inline constexpr int32_t WYV_REQ_ROLLBACK = 42;
// A table of an open database as a cursor (the database handle first).
inline constexpr int32_t WYV_REQ_OPEN_TABLE = 123;
// Cursors (the cursor handle first).
inline constexpr int32_t WYV_REQ_REFRESH_CURSOR = 180;
inline constexpr int32_t WYV_REQ_FLUSH_CURSOR = 181;
inline constexpr int32_t WYV_REQ_EMPTY_CURSOR = 183;
inline constexpr int32_t WYV_REQ_FREE_CURSOR = 184;
inline constexpr int32_t WYV_REQ_READ_BLOB = 190;
inline constexpr int32_t WYV_REQ_SET_ACTIVE_INDEX = 200;
inline constexpr int32_t WYV_REQ_FIRST_ROW = 210;
inline constexpr int32_t WYV_REQ_LAST_ROW = 211;
inline constexpr int32_t WYV_REQ_NEXT_ROW = 212;
inline constexpr int32_t WYV_REQ_PRIOR_ROW = 213;
inline constexpr int32_t WYV_REQ_SET_TO_SEQUENCE = 214;
inline constexpr int32_t WYV_REQ_SET_TO_ROW = 215;
inline constexpr int32_t WYV_REQ_SET_TO_ROW_VALUES = 216;
inline constexpr int32_t WYV_REQ_SET_TO_BOOKMARK = 217;
inline constexpr int32_t WYV_REQ_LOCATE_ROW = 218;
inline constexpr int32_t WYV_REQ_FIND_ROW = 219;
inline constexpr int32_t WYV_REQ_SET_RANGE = 220;
inline constexpr int32_t WYV_REQ_CANCEL_RANGE = 221;
inline constexpr int32_t WYV_REQ_CREATE_FILTER = 222;
inline constexpr int32_t WYV_REQ_DROP_FILTER = 223;
inline constexpr int32_t WYV_REQ_ACTIVATE_FILTER = 224;
inline constexpr int32_t WYV_REQ_DEACTIVATE_FILTER = 225;
inline constexpr int32_t WYV_REQ_LOCK_ROW = 230;
inline constexpr int32_t WYV_REQ_UNLOCK_ROW = 231;
inline constexpr int32_t WYV_REQ_UNLOCK_ALL_ROWS = 232;
inline constexpr int32_t WYV_REQ_INITIALIZE_ROW = 233;
inline constexpr int32_t WYV_REQ_GET_CURRENT_ROW = 234;
inline constexpr int32_t WYV_REQ_INSERT_ROW = 235;
inline constexpr int32_t WYV_REQ_UPDATE_ROW = 236;
inline constexpr int32_t WYV_REQ_DELETE_ROW = 237;
inline constexpr int32_t WYV_REQ_CANCEL_ROW = 238;
inline constexpr int32_t WYV_REQ_LOAD_FROM_STREAM = 240;
inline constexpr int32_t WYV_REQ_SAVE_TO_STREAM = 241;
inline constexpr int32_t WYV_REQ_APPLY_CACHED_UPDATES = 243;
// Prepared statements and procedure calls of an open database (the
// database handle first for a prepare, the prepared object's after).
inline constexpr int32_t WYV_REQ_PREPARE_STATEMENT = 250;
inline constexpr int32_t WYV_REQ_EXECUTE_STATEMENT = 251;
inline constexpr int32_t WYV_REQ_FREE_STATEMENT = 252;
inline constexpr int32_t WYV_REQ_PREPARE_PROCEDURE = 260;
inline constexpr int32_t WYV_REQ_EXECUTE_PROCEDURE = 261;
inline constexpr int32_t WYV_REQ_FREE_PROCEDURE = 262;
// Prepared scripts (the script's handle first) and their debugger.
inline constexpr int32_t WYV_REQ_PREPARE_SCRIPT = 360;
inline constexpr int32_t WYV_REQ_EXECUTE_SCRIPT = 361;
inline constexpr int32_t WYV_REQ_FREE_SCRIPT = 362;
inline constexpr int32_t WYV_REQ_DEBUG_SCRIPT = 363;
inline constexpr int32_t WYV_REQ_GET_SCRIPT_CURSOR = 364;
inline constexpr int32_t WYV_REQ_SET_SCRIPT_BREAKPOINT = 365;
inline constexpr int32_t WYV_REQ_SCRIPT_BREAKPOINT = 366;
inline constexpr int32_t WYV_REQ_REMOVE_SCRIPT_BREAKPOINT = 367;
inline constexpr int32_t WYV_REQ_PAUSE_SCRIPT = 368;
inline constexpr int32_t WYV_REQ_STEP_OVER_SCRIPT = 369;
inline constexpr int32_t WYV_REQ_STEP_INTO_SCRIPT = 370;
inline constexpr int32_t WYV_REQ_RESUME_SCRIPT = 371;
inline constexpr int32_t WYV_REQ_STOP_SCRIPT = 372;
inline constexpr int32_t WYV_REQ_GET_SCRIPT_VARIABLE_NAMES = 373;
inline constexpr int32_t WYV_REQ_GET_SCRIPT_VARIABLE_DATA = 374;
inline constexpr int32_t WYV_REQ_GET_SERVER_NAME = 300;
inline constexpr int32_t WYV_REQ_GET_SERVER_DESCRIPTION = 301;
inline constexpr int32_t WYV_REQ_GET_SERVER_DATETIME = 303;
inline constexpr int32_t WYV_REQ_GET_SERVER_UTC_DATETIME = 304;
// The files of an open store (the store handle first).
inline constexpr int32_t WYV_REQ_LIST_STORE_FILES = 401;
inline constexpr int32_t WYV_REQ_BEGIN_READ_FILE = 402;
inline constexpr int32_t WYV_REQ_READ_FILE = 403;
inline constexpr int32_t WYV_REQ_CANCEL_READ_FILE = 404;
inline constexpr int32_t WYV_REQ_END_READ_FILE = 405;
inline constexpr int32_t WYV_REQ_BEGIN_WRITE_FILE = 406;
inline constexpr int32_t WYV_REQ_WRITE_FILE = 407;
inline constexpr int32_t WYV_REQ_CANCEL_WRITE_FILE = 408;
inline constexpr int32_t WYV_REQ_END_WRITE_FILE = 409;
inline constexpr int32_t WYV_REQ_COPY_FILE = 410;
inline constexpr int32_t WYV_REQ_RENAME_FILE = 411;
inline constexpr int32_t WYV_REQ_DELETE_FILE = 412;
inline constexpr int32_t WYV_REQ_PING = 800;
inline constexpr int32_t WYV_REQ_SERVER_PROCEDURE = 10000;

// Callbacks from the server while the client waits for a reply, and the
// codes of their answers.
inline constexpr int32_t WYV_CB_LOGIN = 9000;
inline constexpr int32_t WYV_CB_PROGRESS = 9001;
inline constexpr int32_t WYV_CB_STATUS_MESSAGE = 9002;
inline constexpr int32_t WYV_CB_LOG_MESSAGE = 9003;
inline constexpr int32_t WYV_CB_DEBUG_NOTIFICATION = 9004;
inline constexpr int32_t WYV_CB_DEBUG_COMPLETION = 9005;
inline constexpr int32_t WYV_CB_IGNORED = 9500;
inline constexpr int32_t WYV_CB_LOGIN_ANSWER = 9998;
inline constexpr int32_t WYV_CB_GENERAL_ANSWER = 9999;

// The client's identity in the connect and reconnect handshakes.
inline constexpr char16_t WYV_CLIENT_TYPE[] = u"WYVMELDRAPO";
// The engine version and build this client announces are the engine
// manager's (TWYVEngineManager::EngineVersion, EngineBuildNumber).

// Versions (Currency x 10,000) from which optional fields are present.
inline constexpr int64_t WYV_VERSION_ERROR_POSITION = 10900;  // line and column of an error reply
inline constexpr int64_t WYV_VERSION_ODBC = 20100;            // ODBC version in the connect request
inline constexpr int64_t WYV_VERSION_RESERVED_BYTE = 20300;   // reserved byte in the connect request
inline constexpr int64_t WYV_VERSION_DEBUG_EXCEPTIONS = 20200;  // want-debug-exceptions flag of 363
inline constexpr int64_t WYV_VERSION_LOCK_TIMEOUT = 20300;    // lock time-out of a transaction start
inline constexpr int64_t WYV_VERSION_UNIQUE_ID = 21600;       // server session's unique id
inline constexpr int64_t WYV_VERSION_PROCEDURE_WANTS = 10200;  // progress and message flags of 261
inline constexpr int64_t WYV_VERSION_OUTPUT_PARAMS = 10600;    // read-only flag of 123, output parameters, elapsed time
inline constexpr int64_t WYV_VERSION_REFRESH_RESULT = 20100;   // result of 180
inline constexpr int64_t WYV_VERSION_CURSOR_COLUMNS = 20300;   // cursor columns in the reply to 123
inline constexpr int64_t WYV_VERSION_LOCK_RETRY = 20400;       // retry count and wait time of 230
inline constexpr int64_t WYV_VERSION_ROW_MODIFIED = 20500;     // row of 233 with modified flags
inline constexpr int64_t WYV_VERSION_ROW_BLOBS = 20700;        // row of 233 with BLOBs
inline constexpr int64_t WYV_VERSION_STMT_RESULT = 20800;      // statement result of 251

// Error codes the remote session raises or is refused with.
inline constexpr int32_t WYV_ERR_IP_BLOCKED = 1104;
inline constexpr int32_t WYV_ERR_ENCRYPTION_REQUIRED = 1105;

inline constexpr char16_t SReconnectionCancelled[] = u"The reconnection was cancelled";
inline constexpr char16_t SEncryptionRequired[] = u"An encrypted connection is required";
inline constexpr char16_t SIPAddressBlocked[] = u"The IP address %s is blocked";

// Whether a request may be sent again after its reply was lost: only
// requests whose second run leaves the server as the first did. Any other
// request whose reply is lost may already have run on the server and is
// reported as lost instead of being run twice.
constexpr bool RequestSafeToRepeat(int32_t Code) {
  switch (Code) {
    case WYV_REQ_SET_ROW_LOCKING:
    case WYV_REQ_GET_SERVER_NAME:
    case WYV_REQ_GET_SERVER_DESCRIPTION:
    case WYV_REQ_GET_SERVER_DATETIME:
    case WYV_REQ_GET_SERVER_UTC_DATETIME:
    case WYV_REQ_LIST_STORE_FILES:
    case WYV_REQ_PING:
      return true;
    default:
      return false;
  }
}

}  // namespace wyv
