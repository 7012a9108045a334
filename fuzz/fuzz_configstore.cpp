// Feeds arbitrary bytes to the configuration file store as the content of
// an existing configuration file: the header checks (signature, character
// set, body size against the file size), the decipher of header and body,
// and the object tree's reader. The first byte chooses whether the store
// enciphers and the character set. Every failure must be the engine's
// coded error; a file that loads must, after a write of the same tree,
// load in a second store to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr char16_t kFileName[] = u"Main.WYVCfg";
constexpr char16_t kLockName[] = u"Main.WYVLck";

// A configuration root whose tree is one text and a list of numbers.
class FuzzObject : public TWYVLockableConfigObject {
 public:
  explicit FuzzObject(int32_t CharacterSet) : FCharSet(CharacterSet) {}
  int32_t GetConfigCharacterSet() override { return FCharSet; }
  bool GetModified() override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  std::u16string GetName() override { return u"Main"; }
  std::u16string GetTypeName() override { return u"configuration"; }
  void Save(TWYVMemoryStream& Stream, bool) override {
    Stream.WriteString(Text);
    Stream.WriteInteger(int32_t(Numbers.size()));
    for (int32_t n : Numbers) Stream.WriteInteger(n);
  }
  void Load(TWYVMemoryStream& Stream) override {
    Text = Stream.ReadString();
    const int32_t count = Stream.ReadInteger();
    if (count < 0 || count > Stream.Available() / 4) throw EWYVException(600, u"bad count");
    Numbers.assign(size_t(count), 0);
    for (int32_t& n : Numbers) n = Stream.ReadInteger();
  }
  int32_t GetLockOffset(TWYVLockType LockType) override { return LockType == ltTransaction ? 0x1000 : 0x1001; }
  int32_t GetLockRange(TWYVLockType LockType) override { return LockType == ltTransaction ? 1 : 4096; }

  std::u16string Text;
  std::vector<int32_t> Numbers;

 private:
  int32_t FCharSet;
  bool FModified = false;
};

class FuzzLocks : public TWYVLockManager {
 public:
  FuzzLocks(TWYVLockableConfigObject* Object, TWYVFileManager* Files) : TWYVLockManager(Object, Files) {
    SetFileName(kLockName);
  }
  ~FuzzLocks() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t GetSessionLockSlot() override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }
  void BackoffSleep(int32_t) override {}

 private:
  int32_t FSlot = 0;
};

TWYVDigest DigestOf(std::u16string_view Text) {
  TWYVDigest d;
  d.SetAsString(Text);
  return d;
}

// Accepts any signature, so that the fuzzer reaches the body.
class FuzzStore : public TWYVConfigObjectManager {
 public:
  FuzzStore(TWYVLockableConfigObject* Object, TWYVLockManager* Locks, TWYVFileManager* Files, bool Encrypt)
      : TWYVConfigObjectManager(Object, Locks, Files), FEncrypt(Encrypt) {
    SetFileName(kFileName);
  }
  TWYVDigest GetSignatureDigest() override { return DigestOf(u"signature"); }
  bool ValidateSignature(const TWYVDigest&) override { return true; }
  bool GetEncrypted() override { return FEncrypt; }
  TWYVDigest GetPasswordDigest() override { return DigestOf(u"secret"); }

 private:
  bool FEncrypt;
};

// One session on the files: object, locks and store, read once.
struct Session {
  Session(TWYVFileManager& Files, int32_t CharacterSet, bool Encrypt)
      : Object(CharacterSet), Locks(&Object, &Files), Store(&Object, &Locks, &Files, Encrypt) {
    Locks.Open();
    Store.Initialize();
  }
  void Read() {
    Store.Open();
    Store.BeginRead();
    Store.EndRead();
  }
  FuzzObject Object;
  FuzzLocks Locks;
  FuzzStore Store;
};

}  // namespace

WYV_FUZZ_TARGET(fuzz_configstore) {
  if (Size < 1 || Size > (1 << 16)) return 0;
  const bool encrypt = (Data[0] & 1) != 0;
  const int32_t charSet = (Data[0] & 2) ? csUnicode : csAnsi;
  TWYVMemoryFileManager files(nullptr);
  {
    std::unique_ptr<TWYVFileStream> file = files.CreateFile(kFileName, false, false, false);
    file->Write(Data + 1, int32_t(Size - 1));
  }
  std::u16string text;
  std::vector<int32_t> numbers;
  {
    Session first(files, charSet, encrypt);
    try {
      first.Read();
    } catch (const EWYVException&) {
      return 0;
    }
    text = first.Object.Text;
    numbers = first.Object.Numbers;
    // The same tree written back by an update.
    first.Store.BeginUpdate();
    first.Object.SetModified(true);
    first.Store.EndUpdate();
  }
  Session second(files, charSet, encrypt);
  second.Read();
  if (second.Object.Text != text || second.Object.Numbers != numbers) std::abort();
  return 0;
}
