// Compiles arbitrary SQL text in a small real catalog (database "Main" with
// the table Orders, an index, two updateable views that name each other, a
// procedure, the function Twice; database "Other" with the table Remote;
// the configuration database with the table Settings) as a view's query, a
// check constraint, a trigger condition and body, and a procedure body (first
// byte below 0xF0, by its value modulo 5), or as a job's body and a
// generated or computed column's expression (first byte 0xF0 and above). Every failure must be a coded error, no catalog read
// of another database may stay open after the compile (failed or not), and
// views that name each other must end in an error, not a deep recursion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzzcompilememory.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvjobroutine.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// Builds a small engine setup for one input, places the input text in a catalog object chosen by
// the first byte, and compiles it there. The World constructor fills the catalogs through the Add
// helpers and ties a counter to the catalog-read events. The target then adds the object under
// test and compiles it, through Compile or, for a job, through the job itself. CheckWorld reads
// the counter after either path. The helpers return plain pointers to objects whose ownership has
// moved into the lists.
TWYVBaseTable* AddCatalogTable(TWYVConfig& Config, TWYVCatalog& Catalog, const char16_t* Name) {
  auto table = std::make_unique<TWYVBaseTable>(&Config, &Catalog);
  table->SetName(Name);
  table->CreateSystemColumns();
  table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
  return Catalog.DefaultSchema()->Tables()->Add(std::move(table));
}

// Takes the configuration and catalog from the table itself, so the column always matches its
// owner. It serves views as well as base tables. Length stays 0 unless given; of the columns made
// here only cust sets it, to 30.
TWYVColumn* AddExprColumn(TWYVVirtualTable& Table, const char16_t* Name, int32_t DataType, int32_t Length = 0) {
  auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
  column->SetName(Name);
  column->SetDataType(DataType);
  column->SetLength(Length);
  return Table.Columns()->Add(std::move(column));
}

// The id column is added by hand rather than derived from Query, which is only stored as text at
// this point. A query that selects something else still leaves the view with one integer column
// named id.
TWYVView* AddView(TWYVConfig& Config, TWYVCatalog& Catalog, const char16_t* Name, const std::u16string& Query) {
  auto view = std::make_unique<TWYVView>(&Config, &Catalog);
  view->SetName(Name);
  view->SetDefinitionText(Query);
  view->CreateSystemColumns();
  view->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
  view->SetUpdateable(true);
  TWYVView* added = Catalog.DefaultSchema()->Views()->Add(std::move(view));
  AddExprColumn(*added, u"id", tcInteger);
  return added;
}

// The event handlers capture this, and Config and the catalogs hold addresses of members, so a
// World has to stay where it was constructed and must not be copied or moved.
struct World {
  World() : Main(&Config), Other(&Config), Settings(&Config) {
    // A constant clock: whatever asks the configuration for the time gets the same value in every
    // run, so an input does not behave differently when replayed.
    Config.OnGetTimestamp = [] { return int64_t(63'900'000'000'123); };
    Config.CreateBuiltInObjects();
    Config.SetSQLServices(&Parser, &Validater, &Builder);
    // The containers move into the configuration's list, while the catalogs they point to remain
    // members of World.
    for (auto [name, catalog] : {std::pair{u"Main", &Main}, std::pair{u"Other", &Other}}) {
      auto database = std::make_unique<TWYVDatabaseContainer>(&Config, Config.SystemUser());
      database->SetName(name);
      database->SetCatalog(catalog);
      Config.Databases()->Add(std::move(database));
    }
    Config.ConfigDatabase()->SetCatalog(&Settings);
    AddExprColumn(*AddCatalogTable(Config, Settings, u"Settings"), u"k", tcInteger);
    // Counts the reads in progress. A compile that opens one read takes the counter from 0 to 1
    // and back to 0; a begin without its end leaves it above 0, which CheckWorld turns into an
    // abort.
    Config.OnBeginReadCatalog = [this](TWYVDatabaseContainer*) { ++OpenReads; };
    Config.OnEndReadCatalog = [this](TWYVDatabaseContainer*) { --OpenReads; };
    // The view is taken out of the list before it is deleted, so the list never holds a dead
    // pointer. View is a reference to the caller's pointer, which is cleared for the same reason.
    Main.OnRemoveTemporaryView = [this](TWYVView*& View) {
      Main.DefaultSchema()->TemporaryViews()->Remove(View);
      delete View;
      View = nullptr;
    };
    Orders = AddCatalogTable(Config, Main, u"Orders");
    TWYVColumn* id = AddExprColumn(*Orders, u"id", tcInteger);
    AddExprColumn(*Orders, u"cust", tcCharacter, 30);
    AddExprColumn(*Orders, u"amount", tcInteger);
    // GetNewObject returns the base class, hence the casts. The key column has to go into the
    // index before the index moves into Orders, because the move leaves this pointer null.
    std::unique_ptr<TWYVConfigObject> index = Orders->Indexes()->GetNewObject();
    static_cast<TWYVIndex*>(index.get())->SetName(u"PK");
    static_cast<TWYVIndex*>(index.get())->SetIndexType(WYV_INDEX_PRIMARY_KEY);
    std::unique_ptr<TWYVConfigObject> key = static_cast<TWYVIndex*>(index.get())->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(key.get())->SetSourceColumn(id);
    static_cast<TWYVIndex*>(index.get())->IndexColumns()->Add(std::move(key));
    Orders->Indexes()->Add(std::move(index));
    // A is stored before B exists, since its query is still plain text. The cycle only matters
    // when an input reaches one of them, for example with "SELECT id FROM A".
    AddView(Config, Main, u"A", u"SELECT id FROM B");
    AddView(Config, Main, u"B", u"SELECT id FROM A");
    TWYVBaseTable* remote = AddCatalogTable(Config, Other, u"Remote");
    AddExprColumn(*remote, u"r", tcInteger);
    // The parameter and the result type are set separately from the definition text, so a change
    // to the signature in the text has to be repeated in the calls below.
    auto twice = std::make_unique<TWYVFunction>(&Config, &Main);
    twice->SetName(u"Twice");
    twice->SetDefinitionText(u"FUNCTION Twice(IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
    twice->SetLockSlot(Main.GetNewRoutineLockSlot());
    auto param = std::make_unique<TWYVRoutineParam>(&Config, &Main);
    param->SetName(u"x");
    param->SetParamType(WYV_PARAM_IN);
    param->SetDataType(tcInteger);
    twice->Params()->Add(std::move(param));
    twice->ResultParam()->SetDataType(tcInteger);
    Main.DefaultSchema()->Functions()->Add(std::move(twice));
  }

  // The order of these members matters: they are constructed from top to bottom and destroyed in
  // reverse. The three services outlive the Config that points to them, and Config exists before
  // the catalogs that take its address.
  TWYVExprParser Parser;
  TWYVExprValidater Validater;
  TWYVExprBuilder Builder;
  TWYVConfig Config;
  TWYVCatalog Main;
  TWYVCatalog Other;
  TWYVCatalog Settings;
  TWYVBaseTable* Orders = nullptr;
  int32_t OpenReads = 0;
};

// Aborting, rather than throwing, keeps a leaked read from being caught as an ordinary compile
// error.
void CheckWorld(World& W) {
  if (W.OpenReads != 0) std::abort();
}

// Unlock runs only after a successful compile, as an exception skips it. The check stands after
// the catch block so that it covers both outcomes. Exceptions of other types are not caught and
// end the run.
void Compile(World& W, TWYVCompiledExpr& Expr) {
  try {
    fuzz::MeasureCompile(Expr.Expression().size(), [&] { Expr.Compile(); });
    Expr.Unlock();
  } catch (const EWYVException&) {
    // Coded errors are the expected outcome of most inputs.
  }
  CheckWorld(W);
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_catalogexpr) {
  if (Size < 1 || Size > 4096) return 0;
  std::u16string text;
  // Each byte becomes one character, so the text holds only codes 0 to 255 and at most 4095 of
  // them. An input of one byte gives an empty text.
  for (size_t i = 1; i < Size; ++i) text += char16_t(Data[i]);
  // A new World for every input, because the cases below add objects to it that must not be seen
  // by the next run.
  World w;
  // For example, 0x34 is 52 and gives kind 2, 0xEF is 239 and gives kind 4, 0xF0 gives 5 and 0xF1
  // gives 6.
  const int32_t kind = Data[0] >= 0xF0 ? 5 + (Data[0] & 1) : Data[0] % 5;
  switch (kind) {
    case 0: {
      TWYVView* view = AddView(w.Config, w.Main, u"Fuzzed", text);
      // Replaces the true set by AddView. Of the bytes that lead here, 0x05 has bit 3 clear and
      // 0x0A has it set, so both settings can be reached.
      view->SetUpdateable((Data[0] & 8) != 0);
      Compile(w, *view->Definition());
      break;
    }
    case 1: {
      std::unique_ptr<TWYVConfigObject> made = w.Orders->Constraints()->GetNewObject();
      auto* check = static_cast<TWYVConstraint*>(made.get());
      check->SetName(u"C");
      check->SetConstraintType(WYV_CONSTRAINT_CHECK);
      check->SetCheckExpression(text);
      // release() hands the object to the list, while check still points to it for the compile
      // below.
      w.Orders->Constraints()->Add(made.release());
      Compile(w, *check->CheckExpr());
      break;
    }
    case 2:
    case 3: {
      std::unique_ptr<TWYVConfigObject> made = w.Orders->Triggers()->GetNewObject();
      auto* trigger = static_cast<TWYVTrigger*>(made.get());
      trigger->SetName(u"T");
      trigger->SetActionTime(WYV_TRIGGER_BEFORE);
      // Keeps the action type within 1 to 5. The byte 0x34 has the upper half 3, which gives 1 + 3
      // % 5 = 4.
      trigger->SetActionType(1 + (Data[0] >> 4) % 5);
      if (kind == 2) {
        trigger->SetCondition(text);
      } else {
        trigger->SetBody(text);
      }
      w.Orders->Triggers()->Add(made.release());
      // The casts give both branches of the conditional the same reference type, the one Compile
      // takes.
      Compile(w, kind == 2 ? static_cast<TWYVCompiledExpr&>(*trigger->ConditionExpr())
                                  : static_cast<TWYVCompiledExpr&>(*trigger->Definition()));
      break;
    }
    // A job belongs to the configuration, so its lock slot comes from there and not from a
    // catalog. It is compiled through its own method, so the catch, the Unlock and the check of
    // Compile are repeated here.
    case 5: {
      auto job = std::make_unique<TWYVJob>(&w.Config);
      job->SetName(u"J");
      job->SetLockSlot(w.Config.GetNewJobLockSlot());
      job->Definition()->SetExpression(text);
      TWYVJob* added = w.Config.Jobs()->Add(std::move(job));
      try {
        added->Compile();
        added->Definition()->Unlock();
      } catch (const EWYVException&) {
      }
      CheckWorld(w);
      break;
    }
    case 6: {
      TWYVColumn* column = AddExprColumn(*w.Orders, u"g", tcInteger);
      // Bit 0 is already set for this kind, so bit 1 decides: 0xF1 makes a generated column and
      // 0xF3 a computed one. The column is in Orders before its expression compiles, so the text
      // can name g itself.
      if ((Data[0] & 2) != 0) {
        column->SetComputed(true);
        column->SetComputeExpression(text);
        Compile(w, *column->ComputeExpr());
      } else {
        column->SetGenerated(true);
        column->SetGenerateExpression(text);
        Compile(w, *column->GenerateExpr());
      }
      break;
    }
    // Only kind 4 arrives here, as every other value has its own case.
    default: {
      auto procedure = std::make_unique<TWYVProcedure>(&w.Config, &w.Main);
      procedure->SetName(u"P");
      procedure->SetDefinitionText(text);
      procedure->SetLockSlot(w.Main.GetNewRoutineLockSlot());
      TWYVProcedure* added = w.Main.DefaultSchema()->Procedures()->Add(std::move(procedure));
      Compile(w, *added->Definition());
      break;
    }
  }
  return 0;
}
