// The catalog manager: the catalog file's encryption follows the database
// entry's switch, and a file of another engine (foreign signature) or with
// another encryption is refused with error 100.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "tests/support/dblocks.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv {
namespace {

using dblocktest::DatabaseSession;
using testfiles::TempDirectory;

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The UTF-16LE bytes of an ASCII text, as a Unicode body stores it.
std::string Utf16Bytes(const std::string& Text) {
  std::string bytes;
  for (char c : Text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The error code and message of opening the database in Session.
std::pair<int32_t, std::u16string> OpenError(DatabaseSession& Session) {
  return ErrorOf([&] { Session.DbFiles->Open(ltShared); });
}

TEST(CatalogManager, EncryptedCatalogRoundTrips) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  const std::string catalogFile = dir.File("WYVDatabase.WYVCat");
  {
    DatabaseSession writer(files, FromUtf8(dir.Path()));
    writer.Services.EncryptedCatalog = true;
    writer.Catalog->Payload = u"CREATE TABLE Customers";
    writer.Init().DbFiles->Open(ltShared);
    EXPECT_TRUE(writer.DbFiles->CatalogManager()->Encrypted());
    TWYVCatalogManager& catalog = *writer.DbFiles->CatalogManager();
    catalog.BeginUpdate();
    writer.Catalog->Payload = u"CREATE TABLE Orders";
    writer.Catalog->SetModified(true);
    catalog.EndUpdate();
    writer.DbFiles->Close();
  }
  const std::string bytes = ReadWholeFile(catalogFile);
  ASSERT_GT(bytes.size(), size_t(WYV_CONFIG_HEADER_SIZE));
  EXPECT_EQ((bytes.size() - WYV_CONFIG_HEADER_SIZE) % 8, 0u);
  EXPECT_EQ(bytes.find(Utf16Bytes("Orders")), std::string::npos);
  // The safety copy of the update lies in the database's folder.
  EXPECT_TRUE(files.FileExists(FromUtf8(dir.File("WYVDatabase.WYVCat.Old"))));

  DatabaseSession reader(files, FromUtf8(dir.Path()));
  reader.Services.EncryptedCatalog = true;
  reader.Init().DbFiles->Open(ltShared);
  EXPECT_EQ(reader.Catalog->Payload, u"CREATE TABLE Orders");
  reader.DbFiles->Close();

  // The same file read without the switch, or with another password.
  DatabaseSession plain(files, FromUtf8(dir.Path()));
  plain.Init();
  EXPECT_EQ(OpenError(plain).first, WYV_ERR_METADATA);
  DatabaseSession otherPassword(files, FromUtf8(dir.Path()));
  otherPassword.Services.EncryptedCatalog = true;
  otherPassword.Services.Settings.SetEncryptionPassword(u"another password");
  otherPassword.Init();
  EXPECT_EQ(OpenError(otherPassword).first, WYV_ERR_METADATA);
}

TEST(CatalogManager, UnencryptedCatalogKeepsItsBodyPlain) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  DatabaseSession writer(files, FromUtf8(dir.Path()));
  writer.Catalog->Payload = u"Orders";
  writer.Init().DbFiles->Open(ltShared);
  writer.DbFiles->Close();
  const std::string bytes = ReadWholeFile(dir.File("WYVDatabase.WYVCat"));
  EXPECT_NE(bytes.find(Utf16Bytes("Orders")), std::string::npos);
}

// A catalog file written under another signature is refused with 100, and
// the failed open leaves neither file open nor a slot held.
TEST(CatalogManager, ForeignSignatureIsRefusedWith100) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  {
    DatabaseSession foreign(files, FromUtf8(dir.Path()));
    foreign.Services.Settings.SetSignature(u"another engine");
    foreign.Catalog->Payload = u"Orders";
    foreign.Init().DbFiles->Open(ltShared);
    foreign.DbFiles->Close();
  }
  DatabaseSession s(files, FromUtf8(dir.Path()));
  s.Init();
  auto [code, message] = OpenError(s);
  EXPECT_EQ(code, WYV_ERR_METADATA);
  EXPECT_EQ(message, u"There is an error in the metadata for the catalog Sales (" + std::u16string(SSignatureMismatch) +
                         u")");
  EXPECT_FALSE(s.DbFiles->Opened());
  EXPECT_FALSE(s.DbFiles->CatalogManager()->Opened());
  EXPECT_FALSE(s.Locks().Opened());
  EXPECT_EQ(s.Locks().SessionLockSlot(), 0);
  EXPECT_TRUE(testfiles::ChildCanLock(dir.File("WYVDatabase.WYVLck"), 0, 0x2000));
  EXPECT_TRUE(s.Database->LockState().Empty());

  // An engine with that signature opens it.
  DatabaseSession renamed(files, FromUtf8(dir.Path()));
  renamed.Services.Settings.SetSignature(u"another engine");
  renamed.Init();
  EXPECT_EQ(OpenError(renamed).first, 0);
}

// A catalog that cannot be written (its file marked read-only, or a
// read-only database) refuses updates with 101.
TEST(CatalogManager, ReadOnlyCatalogRefusesUpdatesWith101) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession s(memory, u"");
  s.Init().DbFiles->Open(ltShared);
  s.Catalog->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { s.DbFiles->CatalogManager()->BeginUpdate(); }),
            CodeAndMessage(WYV_ERR_UPDATE_METADATA,
                           u"There was an error updating the catalog Sales (The file is read-only)"));
}

}  // namespace
}  // namespace wyv
