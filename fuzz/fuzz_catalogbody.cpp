// Feeds arbitrary bytes to the body loader of a fresh catalog (its
// Information and Default schemas made) below a configuration with its
// built-in objects, ANSI or Unicode as the first byte says. Every failure
// must be the engine's coded error and memory stays bounded by the input.
// Whatever loads is validated, its texts and lock slots computed, and saved;
// the saved body (always the newest format) must load into another fresh
// catalog and save to the same bytes.
#include <cstddef>
#include <cstdint>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "fuzz/fuzzbody.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::CheckReloads;
using fuzz::FillStream;
using fuzz::MakeFresh;

// The texts and numbers the catalog computes from what it holds.
void ExerciseCatalogBody(TWYVCatalog& Catalog) {
  TWYVSchema& schema = *Catalog.DefaultSchema();
  (void)Catalog.GetNewVirtualTableLockSlot();
  (void)Catalog.GetNewRoutineLockSlot();
  for (int32_t i = 0; i < schema.Views()->Count(); ++i) (void)schema.Views()->GetView(i)->GetCreateSQL();
  for (TWYVConfigObjects* list : {static_cast<TWYVConfigObjects*>(schema.Procedures()),
                                  static_cast<TWYVConfigObjects*>(schema.Functions())}) {
    for (int32_t i = 0; i < list->Count(); ++i) {
      auto* routine = static_cast<TWYVRoutine*>(list->Objects(i));
      (void)routine->GetCreateSQL();
      (void)routine->NumInputParams();
      (void)routine->GetLockOffset(ltShared);
    }
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_catalogbody) {
  if (Size < 1 || Size > (1u << 20)) return 0;
  const int32_t charSet = (Data[0] & 1) != 0 ? csUnicode : csAnsi;
  TWYVConfig config;
  MakeFresh(config, charSet);
  TWYVCatalog catalog(&config);
  TWYVMemoryStream in(charSet);
  FillStream(in, Data + 1, Size - 1);
  try {
    catalog.Load(in);
    catalog.Validate();
  } catch (const EWYVException&) {
    return 0;
  }
  ExerciseCatalogBody(catalog);
  TWYVMemoryStream out(charSet);
  try {
    catalog.Save(out, false);
  } catch (const EWYVException&) {
    return 0;
  }
  TWYVCatalog again(&config);
  CheckReloads(out, again, charSet);
  return 0;
}
