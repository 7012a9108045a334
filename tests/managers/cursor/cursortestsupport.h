// Helpers of the cursor stream, import/export and cached-updates tests: the
// query fixture's logged-in session on the database "Shop" with the engine's
// character set chosen by the test parameter, local cursors opened by table
// name, rows inserted with typed setters, a column's place in a row, and
// bytes written by hand (little-endian numbers, counted text in a character
// set).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/managers/querytestsupport.h"

namespace wyv::cursortest {

// The query fixture in the character set GetParam() names (csAnsi or
// csUnicode).
class CharsetFixture : public querytest::QueryFixture, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir.File("config"));
    Engine = testsession::MakeEngine();
    Engine->Settings().SetCharacterSet(GetParam());
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = localtx::NewSession(*Engine, u"Q");
    localtx::AddDatabase(*Session, u"Shop", u"Shop");
    Db = localtx::OpenDb(*Session, u"Shop");
    ASSERT_NE(Db, nullptr);
  }
  int32_t CharacterSet() const { return GetParam(); }
};

inline std::string CharacterSetName(const ::testing::TestParamInfo<int32_t>& Info) {
  return Info.param == csAnsi ? "Ansi" : "Unicode";
}

// An indexed local cursor on a table of Db (primary key active).
inline std::unique_ptr<TWYVLocalCursor> OpenCursor(TWYVLocalDatabaseManager& Db, std::u16string_view Table,
                                                   bool ReadOnly = false) {
  TWYVCursor* cursor = Db.OpenTable(u"", Table, ReadOnly, /*OpenExclusive=*/false);
  auto* local = dynamic_cast<TWYVLocalCursor*>(cursor);
  if (local == nullptr) delete cursor;
  return std::unique_ptr<TWYVLocalCursor>(local);
}

// The value of the column Name in Row.
inline TWYVValue& ValueOf(TWYVCursorRow& Row, std::u16string_view Name) {
  TWYVColumn* column = static_cast<TWYVColumn*>(Row.Cursor().Columns().FindByName(Name, /*RaiseException=*/true));
  return *Row.Values().Items(column->Position());
}

// Inserts one row through Cursor: InitializeRow, then Fill sets the values.
inline void InsertRow(TWYVCursor& Cursor, const std::function<void(TWYVCursorRow&)>& Fill) {
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
  Cursor.InitializeRow(*row);
  Fill(*row);
  Cursor.Insert(*row);
}

// Bytes written by hand: numbers little-endian, text in a character set.
class THandBytes {
 public:
  explicit THandBytes(int32_t CharacterSetToUse = csUnicode) : FCharacterSet(CharacterSetToUse) {}
  std::vector<uint8_t> Bytes;
  THandBytes& Byte(uint8_t Value) {
    Bytes.push_back(Value);
    return *this;
  }
  template <typename T>
  THandBytes& Number(T Value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &Value, sizeof(T));
    Bytes.insert(Bytes.end(), raw, raw + sizeof(T));
    return *this;
  }
  THandBytes& Int16(int16_t Value) { return Number(Value); }
  THandBytes& Int32(int32_t Value) { return Number(Value); }
  THandBytes& Int64(int64_t Value) { return Number(Value); }
  THandBytes& Double(double Value) { return Number(Value); }
  THandBytes& Raw(const std::vector<uint8_t>& Value) {
    Bytes.insert(Bytes.end(), Value.begin(), Value.end());
    return *this;
  }
  // The characters alone: UTF-16LE, or 8-bit through the ANSI code page.
  THandBytes& Chars(std::u16string_view Text) {
    if (FCharacterSet == csUnicode) {
      for (char16_t c : Text) Int16(int16_t(c));
    } else {
      for (char c : UnicodeToAnsi(Text, 0)) Byte(uint8_t(c));
    }
    return *this;
  }
  // Int32 character count and the characters.
  THandBytes& Text(std::u16string_view Value) {
    Int32(int32_t(Value.size()));
    return Chars(Value);
  }
  // A chunk: Int32 length and Body's bytes.
  THandBytes& Chunk(const THandBytes& Body) {
    Int32(int32_t(Body.Bytes.size()));
    return Raw(Body.Bytes);
  }
  size_t Size() const { return Bytes.size(); }

 private:
  int32_t FCharacterSet;
};

// Hexadecimal text as bytes ("e868" -> E8 68).
inline std::vector<uint8_t> HexBytes(std::string_view Hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(Hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The MD5 digests of the engine's default signature "qrn_hollowpin", as an
// ANSI and as a Unicode session digests it (8-bit text, UTF-16LE text).
inline std::vector<uint8_t> DefaultSignatureDigest(int32_t CharacterSet) {
  return HexBytes(CharacterSet == csUnicode ? "c2e14065ba74982b9220c9551d32aedb" : "e86889aaee67df24d188673563b86fc8");
}

}  // namespace wyv::cursortest
