/*
 * Holds the definition of a store, either a local path or the connection data of a remote one,
 * together with its privileges, lock slot, stored record and SQL text. Changes made through the
 * setters pass through three helpers that mark the object modified only when a value really
 * differs. Save and Load must walk the same fields in the same order, each after the base class
 * has handled its own part. GetCreateSQL turns the fields into a statement whose clauses depend on
 * the store type and on which values differ from their defaults.
 */
#include "engine/catalog/config/wyvstore.h"

#include <array>

#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// The array size goes with the list: a column added without raising it does not compile.
constexpr std::array<TWYVInfoColumn, 21> StoresColumns{
    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),
    InfoClob(u"Attributes"),
    InfoVarChar(u"Type", 15),
    InfoVarChar(u"Path", 255),
    InfoVarChar(u"Address", 16),
    InfoVarChar(u"Host", 60),
    InfoColumn(u"Port", tcInteger),
    InfoVarChar(u"Service", 60),
    InfoVarChar(u"UserName", 40),
    InfoVarChar(u"Password", 60, true),
    InfoVarChar(u"RemoteStore", 40),
    InfoVarChar(u"Signature", 60, true),
    InfoColumn(u"Encrypted", tcBoolean),
    InfoVarChar(u"EncryptionPassword", 60, true),
    InfoColumn(u"Compression", tcInteger),
    InfoColumn(u"Timeout", tcInteger),
    InfoColumn(u"Ping", tcBoolean),
    InfoColumn(u"PingInterval", tcInteger),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> StoresIndexes{u"Name"};
constexpr TWYVInfoTable StoresTable{u"Stores", StoresColumns, StoresIndexes};

constexpr std::array<TWYVInfoColumn, 4> FilesColumns{InfoVarChar(u"Name", 255), InfoColumn(u"CreatedOn", tcTimestamp),
                                                     InfoColumn(u"ModifiedOn", tcTimestamp),
                                                     InfoColumn(u"Size", tcBigInt)};
constexpr std::array<std::u16string_view, 3> FilesIndexes{u"Name", u"CreatedOn", u"ModifiedOn"};
constexpr TWYVInfoTable FilesTable{u"Files", FilesColumns, FilesIndexes};

// A store has these four privileges only, in place of the base class's 0 to 10.
constexpr std::array<int32_t, 4> StorePrivilegeNumbers{prSelect, prCreate, prAlter, prDrop};

}  // namespace

// The base receives a grants list of the store's own class. Signature and encryption password
// start at their defaults, which GetCreateSQL leaves out of the statement until they are changed.
TWYVStore::TWYVStore(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser)
    : TWYVPrivilegedConfigObject(OwnerConfig, OwnerUser, std::make_unique<TWYVStorePrivileges>(OwnerConfig)),
      FAddress(DefaultAddress),
      FSignature(WYV_DEFAULT_SIGNATURE),
      FEncryptionPassword(WYV_DEFAULT_ENCRYPTION_PASSWORD) {}

// --- Setters ------------------------------------------------------------------------------------

void TWYVStore::SetText(std::u16string& Field, std::u16string_view Value, bool CaseSensitive) {
  // Without CaseSensitive a value that differs only in case counts as equal: setting "HOST" over
  // "host" keeps "host" and does not mark the store modified.
  if (CaseSensitive ? Value == Field : SameTextCaseInsensitive(Value, Field)) return;
  Field = Value;
  SetModified(true);
}

void TWYVStore::SetInteger(int32_t& Field, int32_t Value) {
  if (Value == Field) return;
  Field = Value;
  SetModified(true);
}

void TWYVStore::SetBoolean(bool& Field, bool Value) {
  if (Value == Field) return;
  Field = Value;
  SetModified(true);
}

void TWYVStore::SetStoreType(int32_t Value) { SetInteger(FType, Value); }
void TWYVStore::SetPath(std::u16string_view Value) { SetText(FPath, Value, true); }
void TWYVStore::SetInMemory(bool Value) { SetBoolean(FInMemory, Value); }
// Not part of the stored record: Assign, Save and Load pass this setting by, so loading leaves the
// value the object has.
void TWYVStore::SetSessionIsolation(bool Value) { SetBoolean(FSessionIsolation, Value); }
void TWYVStore::SetAddress(std::u16string_view Value) { SetText(FAddress, Value, false); }
void TWYVStore::SetHostName(std::u16string_view Value) { SetText(FHostName, Value, false); }
void TWYVStore::SetPort(int32_t Value) { SetInteger(FPort, Value); }
void TWYVStore::SetService(std::u16string_view Value) { SetText(FService, Value, false); }
// A signature or password that differs only in case is another secret: a
// remote store must log in with exactly what was set.
void TWYVStore::SetSignature(std::u16string_view Value) { SetText(FSignature, Value, true); }
void TWYVStore::SetEncrypted(bool Value) { SetBoolean(FEncrypted, Value); }
void TWYVStore::SetEncryptionPassword(std::u16string_view Value) { SetText(FEncryptionPassword, Value, true); }
void TWYVStore::SetCompression(int32_t Value) { SetInteger(FCompression, Value); }
void TWYVStore::SetTimeout(int32_t Value) { SetInteger(FTimeout, Value); }
void TWYVStore::SetPing(bool Value) { SetBoolean(FPing, Value); }
void TWYVStore::SetPingInterval(int32_t Value) { SetInteger(FPingInterval, Value); }
void TWYVStore::SetUserName(std::u16string_view Value) { SetText(FUserName, Value, false); }
void TWYVStore::SetPassword(std::u16string_view Value) { SetText(FPassword, Value, true); }
void TWYVStore::SetRemoteStore(std::u16string_view Value) { SetText(FRemoteStore, Value, false); }
// The slot is not checked here, only in Load, so the caller must pass a valid one.
void TWYVStore::SetLockSlot(int32_t Value) { SetInteger(FLockSlot, Value); }

// --- Privileges and locks ---------------------------------------------------------------------------

void TWYVStore::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  // GrantPrivilege skips a number the name already holds, so repeating the call adds no second
  // grant.
  for (int32_t number : StorePrivilegeNumbers) GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TWYVStore::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  // A system store gives nothing here, so the restricted grants that GrantDefaultPrivileges makes
  // to Administrators and Public come to nothing and only the System user receives privileges from
  // it.
  if (!FSystemObject) GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

int32_t TWYVStore::GetLockOffset(TWYVLockType LockType) {
  // The slot selects this store's bytes in the area that starts at StoreLockBase. GetLockRange
  // must be asked with the same lock type, as offset and range together describe one lock.
  return SlottedLockOffset(StoreLockBase, FLockSlot, LockType);
}

int32_t TWYVStore::GetLockRange(TWYVLockType LockType) { return SlottedLockRange(FLockSlot, LockType); }

// --- Stored record --------------------------------------------------------------------------------------

void TWYVStore::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  // An object of another class gives only the part the base class copies. The lock slot is left
  // out of the list below on purpose of keeping slots apart: a copy that took it over would lock
  // the same bytes as its source.
  auto* from = dynamic_cast<TWYVStore*>(FromObject);
  if (from == nullptr) return;
  FType = from->FType;
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FAddress = from->FAddress;
  FHostName = from->FHostName;
  FPort = from->FPort;
  FService = from->FService;
  FSignature = from->FSignature;
  FEncrypted = from->FEncrypted;
  FEncryptionPassword = from->FEncryptionPassword;
  FCompression = from->FCompression;
  FTimeout = from->FTimeout;
  FPing = from->FPing;
  FPingInterval = from->FPingInterval;
  FUserName = from->FUserName;
  FPassword = from->FPassword;
  FRemoteStore = from->FRemoteStore;
}

void TWYVStore::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedConfigObject::Save(Stream, CRCOnly);
  // These fields are written whatever CRCOnly says, so a change to one of them, the lock slot
  // included, also changes what a checksum over the stream covers.
  Stream.WriteInteger(FType);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteString(FAddress);
  Stream.WriteString(FHostName);
  Stream.WriteInteger(FPort);
  Stream.WriteString(FService);
  Stream.WriteString(FSignature);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(FEncryptionPassword);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FTimeout);
  Stream.WriteBoolean(FPing);
  Stream.WriteInteger(FPingInterval);
  Stream.WriteString(FUserName);
  Stream.WriteString(FPassword);
  Stream.WriteString(FRemoteStore);
  Stream.WriteInteger(FLockSlot);
}

void TWYVStore::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedConfigObject::Load(Stream);
  // The record has no field names or lengths to skip by, so each read must match the write at the
  // same place in Save. A new field has to be added to both at the same position.
  FType = Stream.ReadInteger();
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  Stream.ReadString(FAddress);
  Stream.ReadString(FHostName);
  FPort = Stream.ReadInteger();
  Stream.ReadString(FService);
  Stream.ReadString(FSignature);
  FEncrypted = Stream.ReadBoolean();
  Stream.ReadString(FEncryptionPassword);
  FCompression = Stream.ReadInteger();
  FTimeout = Stream.ReadInteger();
  FPing = Stream.ReadBoolean();
  FPingInterval = Stream.ReadInteger();
  Stream.ReadString(FUserName);
  Stream.ReadString(FPassword);
  Stream.ReadString(FRemoteStore);
  // Held in a local until it is checked, so FLockSlot does not take an invalid number from the
  // stream. The other fields have already been replaced by then.
  const int32_t slot = Stream.ReadInteger();
  // A slot outside the file's store ranges would lay this store's bytes
  // over another object's.
  if (!IsValidConfigLockSlot(slot)) MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  FLockSlot = slot;
}

// --- SQL text -----------------------------------------------------------------------------------------

std::u16string TWYVStore::GetCreateSQL(bool, bool, bool Restricted) {
  // Quoted values of the store's clauses; all empty in restricted text.
  const auto quoted = [Restricted](std::u16string_view Value, char16_t Quote) {
    // Only the value is blanked, not the clause: the tests below look at the real fields, so
    // restricted text has the same clauses as the full text, with empty quotes in them.
    return QuoteText(Restricted ? std::u16string_view() : Value, Quote);
  };
  // A string view cannot be joined to a literal or string with + before C++26, which is why it is
  // turned into a string where a line starts with it.
  const std::u16string_view lineEnd = u"\r\n";
  std::u16string text = u"CREATE STORE " + QuoteText(FName, u'"') + u" AS";
  // A local store named Main with the path data gives CREATE STORE "Main" AS and, on the next
  // line, LOCAL PATH 'data'.
  if (FType == stLocal) {
    text += std::u16string(lineEnd) + u"LOCAL PATH " + quoted(FPath, u'\'');
  } else if (FType == stRemote) {
    text += lineEnd;
    // The address wins over the host name, which is written only when the address is empty.
    text += !FAddress.empty() ? u"REMOTE ADDRESS " + quoted(FAddress, u'\'')
                              : u"REMOTE HOST " + quoted(FHostName, u'\'');
    text += lineEnd;
    // Port 0 means that the service name is used instead. In restricted text a port of 9000
    // becomes PORT 0, so the clause stays PORT and does not turn into SERVICE.
    text += FPort != 0 ? u"PORT " + IntegerToString(Restricted ? 0 : FPort) : u"SERVICE " + quoted(FService, u'\'');
    text += std::u16string(lineEnd) + u"USER " + quoted(FUserName, u'"');
    text += std::u16string(lineEnd) + u"PASSWORD " + quoted(FPassword, u'\'');
    text += std::u16string(lineEnd) + u"STORE " + quoted(FRemoteStore, u'"');
    // Secrets are compared with case: one that differs from the default
    // only in case is another secret and must be written.
    if (!FSignature.empty() && FSignature != WYV_DEFAULT_SIGNATURE)
      text += std::u16string(lineEnd) + u"SIGNATURE " + quoted(FSignature, u'\'');
    if (FEncrypted) text += std::u16string(lineEnd) + u"ENCRYPTED";
    if (!FEncryptionPassword.empty() && FEncryptionPassword != WYV_DEFAULT_ENCRYPTION_PASSWORD)
      text += std::u16string(lineEnd) + u"ENCRYPTION PASSWORD " + quoted(FEncryptionPassword, u'\'');
    // Compression, timeout and ping interval are left out at their defaults. Unlike the quoted
    // values and the port, they are written unchanged in restricted text.
    if (FCompression != DefaultCompression)
      text += std::u16string(lineEnd) + u"COMPRESSION " + IntegerToString(FCompression);
    if (FTimeout != DefaultTimeout) text += std::u16string(lineEnd) + u"TIMEOUT " + IntegerToString(FTimeout);
    if (FPing && FPingInterval != DefaultPingInterval)
      text += std::u16string(lineEnd) + u"PING " + IntegerToString(FPingInterval);
  }
  // Both store types end with these lines. They bring their own leading line breaks and are not
  // blanked by Restricted.
  return text + AuthorizationTextLines(Description(), Attributes());
}

std::u16string TWYVStore::GetDropSQL(bool, bool) { return u"DROP STORE " + QuoteText(FName, u'"'); }

int64_t TWYVStore::GetMemorySize() {
  // The base has counted its own size, so only the bytes this class adds are taken from sizeof.
  // Text counts two bytes per UTF-16 unit in use, not reserved capacity: a path of 10 units adds
  // 20 bytes.
  return TWYVPrivilegedConfigObject::GetMemorySize() + int64_t(sizeof(*this) - sizeof(TWYVPrivilegedConfigObject)) +
         2 * int64_t(FPath.size() + FAddress.size() + FHostName.size() + FService.size() + FSignature.size() +
                     FEncryptionPassword.size() + FUserName.size() + FPassword.size() + FRemoteStore.size());
}

// --- Lists ----------------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVStores::CreateObject() { return std::make_unique<TWYVStore>(FConfig); }

std::unique_ptr<TWYVConfigObject> TWYVStores::CreateOwnedObject(TWYVUser* OwnerUser) {
  // CreateObject passes no user, which makes the System user the owner; here the given user
  // becomes it. The list's GetNewObject then adds the parent and the flags.
  return std::make_unique<TWYVStore>(FConfig, OwnerUser);
}

// The table is a constant of this file with static lifetime, so the pointer stays valid and the
// caller must not free it.
const TWYVInfoTable* TWYVStores::GetInfoTable() { return &StoresTable; }

const TWYVInfoTable* TWYVStoreFiles::GetInfoTable() { return &FilesTable; }

}  // namespace wyv
