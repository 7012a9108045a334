// One exchange over a connection (a request and its reply share it), and the
// pool of idle requests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/comms/wyvcommsstream.h"

namespace wyv {

class TWYVCommsManager;

enum TWYVCommsManagerState : int32_t { cmWriting = 0, cmReading = 1 };

class TWYVCommsRequest {
 public:
  explicit TWYVCommsRequest(TWYVCommsManager* CommsManager);
  ~TWYVCommsRequest();
  TWYVCommsRequest(const TWYVCommsRequest&) = delete;
  TWYVCommsRequest& operator=(const TWYVCommsRequest&) = delete;

  TWYVCommsManager* CommsManager() const { return FCommsManager; }
  TWYVCommsManagerState State() const { return FState; }
  // Configured compression level (0..9) of the frames written with this request.
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  // The write stream while writing, the read stream while reading.
  TWYVCommsMemoryStream& Stream() { return FState == cmWriting ? *FWriteStream : *FReadStream; }
  TWYVCommsMemoryStream& WriteStream() { return *FWriteStream; }
  TWYVCommsMemoryStream& ReadStream() { return *FReadStream; }
  // Milliseconds of the last send or receive.
  uint32_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(uint32_t Value) { FElapsedTime = Value; }

  // Starts a frame with this code; the body is written through Stream() from offset 32.
  void StartWriting(int32_t NewCode);
  // Compresses the body by the compression word rules, writes the header and
  // enciphers the body when the frame rules say so.
  void FinishWriting();
  // Deciphers, drops the padding and inflates the received frame, then
  // positions Stream() at the body. A deflated body that would grow beyond
  // the manager's MaxFrameSize is refused with error 1201.
  void StartReading();
  // Gives back the memory of all three streams; what they held is gone.
  // The next frame written or received takes its first block again.
  void ReleaseBuffers() noexcept;

 private:
  TWYVCommsManager* FCommsManager;
  TWYVCommsManagerState FState = cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TWYVCommsMemoryStream> FWriteStream;
  std::unique_ptr<TWYVCommsMemoryStream> FReadStream;
  std::unique_ptr<TWYVMemoryStream> FCompressStream;
  uint32_t FElapsedTime = 0;
};

// Idle requests, last in first out. Not locked: one thread uses a manager.
class TWYVCommsRequestStack {
 public:
  void Push(std::unique_ptr<TWYVCommsRequest> Value);
  // Null when empty.
  std::unique_ptr<TWYVCommsRequest> Pop();
  int32_t Count() const { return int32_t(FStack.size()); }
  // ReleaseBuffers of every request in the stack.
  void ReleaseBuffers() noexcept;

 private:
  std::vector<std::unique_ptr<TWYVCommsRequest>> FStack;
};

}  // namespace wyv
