// Feeds arbitrary bytes to the loaders of the configuration's databases,
// jobs and stores lists, at the body versions whose records differ, in a
// Unicode and an ANSI configuration. The first byte picks the list and the
// version. Whatever loads writes its SQL text, answers its schedule and is
// saved and loaded again; every failure on the way must be the engine's
// coded error, and nothing may hang or grow beyond the input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr int64_t EntryVersions[] = {10600, 10700, 19900, 20300, 20400, 20500};
// 2026-03-02 09:00, a Monday.
constexpr int64_t Now = 739'677LL * 86'400'000 + 9 * 3'600'000;

TWYVConfigObjects* ListOf(TWYVConfig& Config, uint8_t Selector) {
  switch (Selector % 3) {
    case 0: return Config.Databases();
    case 1: return Config.Jobs();
    default: return Config.Stores();
  }
}

void ExerciseConfigEntries(TWYVConfigObjects& List) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    TWYVConfigObject* member = List.Objects(i);
    member->GetCreateSQL();
    member->GetCreateSQL(true, false, true);
    if (auto* job = dynamic_cast<TWYVJob*>(member)) {
      job->RequiresScheduling(false, Now);
      job->RequiresScheduling(true, Now);
      job->NextRun(Now);
      job->NextRun(job->LastRun());
    }
  }
}

void LoadEntryList(const uint8_t* Data, size_t Size, int32_t CharacterSet) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  config.SetVersion(Currency::FromRaw(EntryVersions[(Data[0] / 3) % 6]));
  auto system = std::make_unique<TWYVUser>(&config);
  system->SetName(u"System");
  system->SetPassword(u"x");
  system->SetLockSlot(1);
  system->SetSystemObject(true);
  config.SetSystemUser(config.Users()->Add(std::move(system)));
  TWYVConfigObjects* list = ListOf(config, Data[0]);
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data + 1, int32_t(Size - 1));
  in.Position(0);
  // Coded errors (a bad record, an owner that does not exist) are answers;
  // anything else escapes and fails the run.
  try {
    list->Load(in);
    ExerciseConfigEntries(*list);
    config.SetVersion(Currency::FromRaw(WYV_CONFIG_VERSION_RAW));
    TWYVMemoryStream out(CharacterSet);
    list->Save(out, false);
    out.Position(0);
    list->Load(out);
  } catch (const EWYVException&) {
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_configentries) {
  if (Size < 1 || Size > 1 << 20) return 0;
  LoadEntryList(Data, Size, csUnicode);
  LoadEntryList(Data, Size, csAnsi);
  return 0;
}
