// Helpers of the store tests against running servers: a store added to the
// configuration of a data folder, a running server whose folder holds the
// local store "Files", and the bytes of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/serverwire.h"

namespace wyv::testserver {

inline constexpr char16_t FilesStoreName[] = u"Files";

// Adds the store Name to the configuration of Folder through a session of
// its own; Define sets its type and fields.
inline void AddStoreTo(const std::string& Folder, std::u16string_view Name,
                       const std::function<void(TWYVStore&)>& Define) {
  auto engine = testsession::MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(Folder));
  auto session = testsession::MakeSession(*engine);
  session->Open(u"maker:2", u"Maker", u"");
  session->Login(AdminName, AdminPassword);
  TWYVStore* store = session->BeginCreateStore(Name);
  Define(*store);
  session->EndCreateStore(store);
  session->Logout();
  session->Close();
}

// A local store in the folder Path below Folder.
inline void AddLocalStoreTo(const std::string& Folder, std::u16string_view Name, std::u16string_view Path) {
  AddStoreTo(Folder, Name, [&](TWYVStore& s) {
    s.SetStoreType(stLocal);
    s.SetPath(Path);
  });
}

// Bytes 0, 1, ..., 250, 0, 1, ...: a pattern whose every offset differs from
// its neighbours' (251 is prime).
inline std::vector<uint8_t> PatternBytes(int32_t Count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) bytes[size_t(i)] = uint8_t(i % 251);
  return bytes;
}

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
  const std::string text = testsession::Bytes(Path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// A running server (WireFixture) whose folder holds the local store "Files"
// in the sub-folder "Files".
class StoreWireFixture : public WireFixture {
 protected:
  void BeforeOpen() override { AddLocalStoreTo(Dir.Path(), FilesStoreName, u"Files"); }
  std::string StoreFolder() const { return Dir.File("Files"); }
  std::string InStore(const std::string& Name) const { return StoreFolder() + "/" + Name; }
};

}  // namespace wyv::testserver
