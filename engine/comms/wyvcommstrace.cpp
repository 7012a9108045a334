/*
 * Names, compares and streams the trace record of one request or reply.
 */
#include "engine/comms/wyvcommstrace.h"

#include "engine/foundation/managers/wyvfunctioncodes.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

// Looked up from the code on each call, so Save need not write the name.
std::u16string TWYVCommsTrace::FunctionName() const { return FunctionCodeName(FFunctionCode); }

bool TWYVCommsTrace::Compare(const TWYVCommsTrace& T) const {
  return FDateTime == T.FDateTime && FElapsedTime == T.FElapsedTime && FCompression == T.FCompression &&
         FFunctionCode == T.FFunctionCode && FResultCode == T.FResultCode && FSize == T.FSize;
}

void TWYVCommsTrace::Save(TWYVMemoryStream& Stream) const {
  Stream.WriteLargeInt(FDateTime);
  Stream.WriteLongWord(FElapsedTime);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FFunctionCode);
  Stream.WriteInteger(FResultCode);
  Stream.WriteInteger(FSize);
  Stream.WriteString(FInfo);
}

// Has to mirror Save field by field: the stream carries no names or tags, so a changed order or
// width would shift every value after it.
void TWYVCommsTrace::Load(TWYVMemoryStream& Stream) {
  FDateTime = Stream.ReadLargeInt();
  FElapsedTime = Stream.ReadLongWord();
  FCompression = Stream.ReadInteger();
  FFunctionCode = Stream.ReadInteger();
  FResultCode = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  Stream.ReadString(FInfo);
}

}  // namespace wyv
