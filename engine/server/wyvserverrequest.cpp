// Checked reads of a request body (see wyvserverrequest.h).
#include "engine/server/wyvserverrequest.h"

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

// Reads the fields of a request body from a memory stream it only borrows, and refuses values the
// body cannot back. Fixed-size reads go through Need, which compares the wanted size with
// Remaining before the stream moves; the range checks on integers, counts and enumerations build
// on those reads. A failed check ends in Refuse, which raises and does not return, so the code
// after it can rely on the value. Fields are read purely by position, so a caller must ask for
// them in the order they were sent.
void TWYVServerRequestReader::Refuse(const char16_t* What) { RaiseInvalidStreamData(u"request", What); }

int64_t TWYVServerRequestReader::Remaining() const {
  const int64_t left = int64_t(FStream.Size()) - FStream.Position();
  return left < 0 ? 0 : left;
}

void TWYVServerRequestReader::Need(int64_t Bytes, const char16_t* What) {
  // A negative size is refused as well, which keeps Skip from moving the position backwards.
  if (Bytes < 0 || Remaining() < Bytes) Refuse(What);
}

int32_t TWYVServerRequestReader::ReadIntegerIn(int32_t Min, int32_t Max, const char16_t* What) {
  const int32_t value = ReadInteger();
  if (value < Min || value > Max) Refuse(What);
  return value;
}

// Loads the list twice: first into a scratch list that is compared entry by entry with Params,
// then, after going back to the saved position, into Params itself.
void TWYVServerRequestReader::ReadParamValues(TWYVParamValues& Params) {
  const int32_t at = FStream.Position();
  TWYVParamValues sent(Params.CharacterSet());
  sent.Load(FStream);
  if (sent.Count() != Params.Count()) Refuse(u"the parameter list does not have the prepared object's count");
  for (int32_t i = 0; i < sent.Count(); ++i) {
    const TWYVParamValue* mine = Params.Params(i);
    const TWYVParamValue* theirs = sent.Params(i);
    if (mine == nullptr || theirs == nullptr || theirs->ParamType() != mine->ParamType())
      Refuse(u"a parameter is not of the prepared object's kind");
    // Count and kind are already checked here; only the type comparison is left out.
    if (mine->DataType() == tcNone) continue;
    if (theirs->DataType() != mine->DataType() || theirs->SubType() != mine->SubType() ||
        theirs->DefinedLength() != mine->DefinedLength() || theirs->Scale() != mine->Scale())
      Refuse(u"a parameter is not of the prepared object's type");
  }
  // The same bytes again, now into the object's own list: they passed the
  // same loads above, so this cannot stop half-way.
  FStream.Position(at);
  Params.Load(FStream);
}

int32_t TWYVServerRequestReader::CharSize() const { return FStream.CharacterSet() == csUnicode ? 2 : 1; }

int32_t TWYVServerRequestReader::ReadInteger() {
  Need(4, u"the body ends before an Int32 field");
  return FStream.ReadInteger();
}

uint8_t TWYVServerRequestReader::ReadByte() {
  Need(1, u"the body ends before a Byte field");
  return FStream.ReadByte();
}

bool TWYVServerRequestReader::ReadBoolean() {
  Need(1, u"the body ends before a Boolean field");
  return FStream.ReadBoolean();
}

int64_t TWYVServerRequestReader::ReadCurrency() {
  Need(8, u"the body ends before a Currency field");
  return FStream.ReadCurrency();
}

uint8_t TWYVServerRequestReader::ReadEnum(uint8_t MaxValue) {
  const uint8_t value = ReadByte();
  if (value > MaxValue) Refuse(u"a value outside its enumeration");
  return value;
}

int32_t TWYVServerRequestReader::PeekStringLength() {
  Need(4, u"the body ends before a string");
  const int64_t at = FStream.Position();
  const int32_t length = FStream.ReadInteger();
  FStream.SetPosition(at);
  return length;
}

std::u16string TWYVServerRequestReader::ReadString(int32_t MaxLength) {
  const int32_t length = PeekStringLength();
  if (length < 0 || length > MaxLength) Refuse(u"a string length out of range");
  // The peek went back to the length field, so its four bytes count again: 10 characters in
  // Unicode need 4 + 20 = 24 bytes.
  Need(4 + int64_t(length) * CharSize(), u"a string longer than the body");
  return FStream.ReadString();
}

int32_t TWYVServerRequestReader::ReadCount(int32_t ItemMinBytes, int32_t MaxCount) {
  const int32_t count = ReadInteger();
  if (count < 0 || count > MaxCount) Refuse(u"a count out of range");
  // The product is formed in 64 bits because it can exceed an Int32. With 4-byte items and 100
  // bytes left, a count of 25 passes and 26 is refused.
  if (int64_t(count) * (ItemMinBytes > 0 ? ItemMinBytes : 1) > Remaining()) Refuse(u"a count beyond the body");
  return count;
}

int32_t TWYVServerRequestReader::ReadByteCount() {
  const int32_t count = ReadInteger();
  // Remaining is taken after the count itself was read: with 10 bytes left before the call, 6 is
  // the largest count accepted.
  if (count < 0 || count > Remaining()) Refuse(u"a byte count beyond the body");
  return count;
}

void TWYVServerRequestReader::Skip(int32_t Count) {
  Need(Count, u"the body ends before the bytes it counts");
  FStream.Position(FStream.Position() + Count);
}

}  // namespace wyv
