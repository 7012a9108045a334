// Feeds arbitrary bytes to the frame reader as if they came from a peer:
// header checks, chunked receive, decipher, padding, inflate and the body
// readers. No sockets: a stand-in connection serves the bytes in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// A connection whose incoming bytes are the fuzz input, delivered in pieces
// of varying size; sends are swallowed. The end of the input is the peer
// closing.
class FeedSocketWrapper : public TWYVSocketWrapper {
 public:
  FeedSocketWrapper(const uint8_t* Data, size_t Size, uint8_t Pieces) : FData(Data), FSize(Size), FPieces(Pieces) {
    FConnected.store(true);
  }
  int32_t SendBuffer(const void*, int32_t Count) override { return Count; }
  int32_t ReceiveBuffer(void* Buffer, int32_t Count) override {
    if (Count <= 0 || FPos >= FSize) return 0;
    size_t piece = 1 + (FPieces + FPos * 7) % 97;
    if (FPieces & 1) piece = size_t(Count);  // whole requests at times
    size_t n = std::min({size_t(Count), piece, FSize - FPos});
    std::memcpy(Buffer, FData + FPos, n);
    FPos += n;
    return int32_t(n);
  }
  bool WaitForData(int32_t) override { return true; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  uint8_t FPieces;
};

class FuzzCommsManager : public TWYVCommsManager {
 public:
  FuzzCommsManager(const TWYVCommsSettings* Settings, TWYVCompressionManager* Zip)
      : TWYVCommsManager(nullptr, Settings, Zip) {}

 protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(std::u16string_view Msg) override { throw EWYVFrameException(std::u16string(Msg)); }
  void DoTrace(const TWYVCommsTrace&) override {}
};

const TWYVCommsSettings& Settings() {
  static const TWYVCommsSettings s = TWYVCommsSettings::Make(u"fuzz signature", u"fuzz password");
  return s;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_frame) {
  if (Size < 1) return 0;
  const uint8_t flags = Data[0];
  TWYVCompressionManager zip;
  FuzzCommsManager m(&Settings(), &zip);
  m.SetEncrypted(flags & 0x02);
  m.SetAdaptiveCompression(flags & 0x04);
  m.SetInitializingConnection(flags & 0x08);
  m.SetMaxFrameSize(1 << 20);
  FeedSocketWrapper feed(Data + 1, Size - 1, flags);
  m.Open(&feed);
  std::unique_ptr<TWYVCommsRequest> r;
  try {
    for (int frames = 0; frames < 8; ++frames) {
      bool stay = true;
      m.Receive(r, stay);
      if (!stay || !r) break;
      r->StartReading();
      TWYVCommsMemoryStream& s = r->Stream();
      // Read the body the way request handlers do: counts from the wire.
      (void)s.ReadInteger();
      std::u16string text = s.ReadString();
      TBytes bytes;
      s.ReadBytes(bytes);
      (void)s.ReadLargeInt();
      // Answer with the same body, as a server would.
      r->SetCompression(flags >> 4 & 0x0F);
      if (r->Compression() > 9) r->SetCompression(9);
      r->StartWriting(0);
      r->Stream().WriteString(text);
      r->Stream().WriteBytes(bytes);
      r->FinishWriting();
      m.Send(*r);
    }
  } catch (const std::exception&) {
    // Bad input is refused with an error; that is the expected outcome.
  }
  if (r) m.PutRequest(std::move(r));
  m.Close();
  return 0;
}
