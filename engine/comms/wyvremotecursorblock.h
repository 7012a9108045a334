// The result cursor block that ends the replies to 251, 261, 361 and 364
// (and, with the same layout, the reply to 123):
//
// | field          | type                            | note                         |
// |----------------|---------------------------------|------------------------------|
// | cursor handle  | Int32                           | 0: no result set, nothing follows |
// | cursor name    | string                          |                              |
// | read-only      | Boolean                         |                              |
// | exclusive      | Boolean                         |                              |
// | columns        | columns stream form             | the server's engine version  |
// | cursor columns | cursor columns stream form      | always present here          |
// | indexes        | cursor indexes stream form      | the server's engine version  |
// | state block    | the remote cursor's state block |                              |
#pragma once

namespace wyv {

class TWYVCursor;
class TWYVMemoryStream;
class TWYVRemoteDatabaseManager;

// Reads the block at Reply's position. Handle 0: null, and only the handle
// is consumed. A non-zero handle makes the remote cursor of DatabaseManager
// that the block describes (registered in its cursor table); this client
// does not make remote cursors yet and raises EWYVGeneralException for it.
// A reply too short for the handle is error 600.
TWYVCursor* ReadResultCursorBlock(TWYVRemoteDatabaseManager& DatabaseManager, TWYVMemoryStream& Reply);

}  // namespace wyv
