/*
 * Sets up one remote session with one database and runs connection tests through the pair. The
 * constructor gives both components their fixed settings while they are in the loading state; the
 * values that belong to a test are set just before the session is opened. Both components are
 * reused from test to test, so a connection left open by one call is the next call's concern.
 * Connecting turns exceptions into a result and a text, whereas disconnecting lets them through to
 * the caller.
 */
#include "app/datamodulemain.h"

#include <exception>

#include "app/commonmethods.h"
#include "app/reachcredentials.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"

namespace wyv {

TdmMain::TdmMain() : TComponent(nullptr) {
  SetName(u"dmMain");
  // The components as the data module stores them: created, then loaded.
  FDBSession = new TWYVSession(this);
  FDBSession->BeginLoading();
  FDBSession->SetName(u"DBSession");
  FDBSession->SetSessionType(stRemote);
  FDBSession->SetAutoSessionName(true);
  // Address and port are starting values here; ConnectToServer sets both again before it opens the
  // session.
  FDBSession->SetRemoteAddress(u"127.0.0.1");
  FDBSession->SetRemotePort(ReachServerPort);
  FDBSession->SetRemoteTimeout(ReachRemoteTimeout);
  FDBSession->SetLocalLogCategories(lcsInformation | lcsWarning | lcsError);
  FDBSession->SetLocalShowUserPasswords(false);
  FDBSession->SetLocalCacheModules(false);
  FDBSession->SetLocalConfigPath(
      u"C:\\Documents and Settings\\All Users\\Application Data\\Mossgate Software\\Notewell 5\\Data");
  FDBSession->SetLocalConfigName(u"WYVConfig");
  FDBSession->SetLocalCatalogName(u"WYVDatabase");
  FDBSession->SetLocalConfigExtension(u".WYVCfg");
  FDBSession->SetLocalLockExtension(u".WYVLck");
  FDBSession->SetLocalLogExtension(u".WYVLog");
  FDBSession->SetLocalCatalogExtension(u".WYVCat");
  FDBSession->SetLocalBackupExtension(u".WYVBkp");
  FDBSession->SetLocalUpdateExtension(u".WYVUpd");
  FDBSession->SetLocalTableExtension(u".WYVTbl");
  FDBSession->SetLocalTableIndexExtension(u".WYVIdx");
  FDBSession->SetLocalTableBlobExtension(u".WYVBlb");
  FDBSession->SetLocalTablePublishExtension(u".WYVPbl");
  FDBSession->SetLocalSignature(u"qrn_hollowpin");
  FDBSession->SetLocalEncryptionPassword(u"5EAF32447BE40520993E");

  FDBDatabase = new TWYVDatabase(this);
  FDBDatabase->BeginLoading();
  FDBDatabase->SetName(u"DBDatabase");
  FDBDatabase->SetDatabaseName(u"Notewell");
  FDBDatabase->SetDatabase(ReachDatabaseName);
  // Refers to the name the session gives itself through its automatic naming, not to its component
  // name "DBSession".
  FDBDatabase->SetSessionName(u"DBSession_1");

  // Loading ends only after both components have their settings, first for the session and then
  // for the database that refers to it.
  FDBSession->EndLoading();
  FDBDatabase->EndLoading();
}

TdmMain::~TdmMain() {
  try {
    // An exception that left a destructor would end the program, so a failing close is swallowed
    // here.
    FDBSession->Close();
  } catch (...) {
  }
  Destroying();
}

bool TdmMain::ConnectToServer(std::u16string_view ServerIPAddress, std::u16string& ErrorMessage) {
  try {
    // A session left connected by a failed test is closed first. A failure
    // of that close is this test's failure, like any other.
    if (FDBSession->Connected()) FDBSession->Close();
    // Deciphering happens inside the try block, so a stored text that is not Base64 gives a failed
    // test with a message instead of an exception.
    FDBSession->SetLoginUser(DecryptCredential(StoredLoginUser));
    FDBSession->SetLoginPassword(DecryptCredential(StoredLoginPassword));
    FDBSession->SetRemoteEncryptionPassword(DecryptCredential(StoredRemoteEncryptionPassword));
    FDBSession->SetRemoteSignature(DecryptCredential(StoredRemoteSignature));
    FDBSession->SetRemoteAddress(ServerIPAddress);
    FDBSession->SetRemotePort(FServerPort);
    FDBSession->Open();
    // The database needs the open session. If this step throws, the session stays connected until
    // the next call closes it.
    FDBDatabase->Open();
    return true;
  } catch (const std::exception& E) {
    ErrorMessage = ExceptionMessage(E);
  } catch (...) {
    ErrorMessage = u"Unknown error";
  }
  return false;
}

void TdmMain::DisconnectFromServer() { FDBSession->Close(); }

std::unique_ptr<IReachDataModule> CreateReachDataModule() { return std::make_unique<TdmMain>(); }

}  // namespace wyv
