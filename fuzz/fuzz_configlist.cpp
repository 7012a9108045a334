// Feeds arbitrary bytes to the loader of an owning metadata list that
// already holds members (system and stored ones), in a Unicode and an ANSI
// configuration. Every failure must be the engine's coded error; memory stays
// bounded by the input; whatever loads must save and load again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/wyvconfig.h"
#include "engine/catalog/wyvconfigobjects.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvmemstream.h"

namespace {

using namespace wyv;

// An item: the base record and one Int32.
class FuzzItem : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override {
    TWYVConfigObject::Save(Stream, CRCOnly);
    Stream.WriteInteger(Value);
  }
  void Load(TWYVMemoryStream& Stream) override {
    TWYVConfigObject::Load(Stream);
    Value = Stream.ReadInteger();
  }
  int32_t Value = 0;
};

class FuzzItems : public TWYVConfigObjects {
 public:
  explicit FuzzItems(TWYVConfigObject* Config) : TWYVConfigObjects(Config, true) {}
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<FuzzItem>(FConfig); }
  int32_t GetMaxCount() override { return 4096; }
};

void Populate(FuzzItems& Items, TWYVConfig& Config) {
  const char16_t* names[] = {u"System", u"Alpha", u"Beta", u"Gamma"};
  for (int32_t i = 0; i < 4; ++i) {
    auto item = std::make_unique<FuzzItem>(&Config);
    item->SetName(names[i]);
    item->SetSystemObject(i == 0);
    Items.Add(std::move(item));
  }
}

void LoadList(const uint8_t* Data, size_t Size, int32_t CharacterSet) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  int32_t removed = 0;
  config.OnObjectRemoved = [&](TWYVConfigObject*) { ++removed; };
  FuzzItems items(&config);
  Populate(items, config);
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  try {
    items.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream out(CharacterSet);
  items.Save(out, false);
  out.Position(0);
  FuzzItems again(&config);
  again.Load(out);
  // The system member survives every load.
  if (items.Count() < 1 || !items.Objects(0)->SystemObject()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 20) return 0;
  LoadList(Data, Size, csUnicode);
  LoadList(Data, Size, csAnsi);
  return 0;
}
