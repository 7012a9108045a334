// Schemas: the combined lists and their limits, one name space over tables
// and views and one over routines, the stored order, locks and transaction
// counts that reach the tables of the transaction, and the script lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/catalogroot.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::CatalogRootFixture;

// Builds small catalogs through a fixture and checks what the schema's lists hold after each
// change. SchemaNamesOf turns a list into its names in index order, so one comparison covers
// membership, count and order together. The tests reach the lists through the schema's accessors,
// and since an accessor makes its list at the first call, several tests depend on which accessors
// have run before a check. Each test builds its own fixtures, so nothing carries over from one to
// the next. Where an object is added by raw pointer or taken out of a list, the test itself
// settles who frees it.
std::vector<std::u16string> SchemaNamesOf(TWYVConfigObjects& List) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < List.Count(); ++i) names.push_back(List.Objects(i)->GetName());
  return names;
}

// Tables and views are added by turns and the procedure before the function, so a combined list
// kept in order of addition would fail: T3 is added after V2 but listed before V1, and F1 comes
// ahead of the older P1.
TEST(SchemaTest, CombinedListsHoldTablesThenViewsAndFunctionsThenProcedures) {
  CatalogRootFixture f;
  f.AddTable(u"T1");
  f.AddView(u"V1");
  f.AddTable(u"T2");
  f.AddView(u"V2");
  f.AddTable(u"T3");
  f.AddRoutine<TWYVProcedure>(u"P1");
  f.AddRoutine<TWYVFunction>(u"F1");
  EXPECT_EQ(SchemaNamesOf(*f.Default().VirtualTables()), (std::vector<std::u16string>{u"T1", u"T2", u"T3", u"V1", u"V2"}));
  EXPECT_EQ(SchemaNamesOf(*f.Default().Routines()), (std::vector<std::u16string>{u"F1", u"P1"}));
  // Removing a member rebuilds the combined list.
  delete f.Default().Tables()->Delete(1);
  // Index 1 of the tables list was T2, so that name alone goes. Delete hands the object back to
  // the caller, and the delete expression around it frees it.
  EXPECT_EQ(SchemaNamesOf(*f.Default().VirtualTables()), (std::vector<std::u16string>{u"T1", u"T3", u"V1", u"V2"}));
}

// Each case puts Orders in one list and ORDERS in another, so the check has to span both lists and
// ignore letter case.
TEST(SchemaTest, NamesAreUniqueAcrossTablesViewsAndTheirTemporaryLists) {
  struct Case {
    const char16_t* Existing;
    int ExistingList;  // 0 tables, 1 temporary tables, 2 views, 3 temporary views
    int NewList;
  };
  // The pairs have a direction. Tables against views run both ways round, while {1, 2}, for
  // example, puts the temporary table in first and then tries the view.
  for (const Case& c : {Case{u"A", 0, 2}, Case{u"A", 2, 0}, Case{u"A", 1, 2}, Case{u"A", 3, 0}, Case{u"A", 2, 3},
                        Case{u"A", 0, 1}}) {
    CatalogRootFixture f;
    TWYVSchema& s = f.Default();
    // The name is set before Add because the name check runs when the object joins its list. The
    // same lambda serves the accepted and the refused object.
    auto add = [&](int List, std::u16string_view Name) {
      if (List == 0 || List == 1) {
        auto table = std::make_unique<TWYVBaseTable>(&f.B.Config, &f.Catalog);
        table->SetName(Name);
        table->CreateSystemColumns();
        table->SetLockSlot(1);
        (List == 0 ? static_cast<TWYVBaseTables*>(s.Tables()) : s.TemporaryTables())->Add(std::move(table));
      } else {
        auto view = std::make_unique<TWYVView>(&f.B.Config, &f.Catalog);
        view->SetName(Name);
        view->SetLockSlot(1);
        (List == 2 ? s.Views() : static_cast<TWYVViews*>(s.TemporaryViews()))->Add(std::move(view));
      }
    };
    add(c.ExistingList, u"Orders");
    // ErrorOf returns the code and the text of the error raised by the call, so one attempt serves
    // both checks.
    const auto [code, message] = ErrorOf([&] { add(c.NewList, u"ORDERS"); });
    EXPECT_EQ(code, 400) << c.ExistingList << " " << c.NewList;
    // The temporary views' list names no schema in its message.
    EXPECT_EQ(message.find(u"in the schema") == std::u16string::npos, c.NewList == 3) << ToUtf8(message);
  }
}

TEST(SchemaTest, ProceduresAndFunctionsShareOneNameSpace) {
  CatalogRootFixture f;
  f.AddRoutine<TWYVFunction>(u"Compute");
  const auto [code, message] = ErrorOf([&] { f.AddRoutine<TWYVProcedure>(u"COMPUTE"); });
  EXPECT_EQ(code, 400);
  // The refused procedure must leave no trace: its own list stays at 0 and the combined list still
  // has just the function.
  EXPECT_EQ(f.Default().Procedures()->Count(), 0);
  EXPECT_EQ(f.Default().Routines()->Count(), 1);
  // Tables are another name space.
  f.AddTable(u"Compute");
}

// The table or view that would be the 4,096th of the schema is refused
// before it is placed: the lists stay as they were and the caller still
// owns (and frees) the object.
TEST(SchemaTest, TheTableOrViewBeyondTheLockSlotsIsRefusedBeforeItIsAdded) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  // Gives slots 1 to 4094 to tables, one each, and the view after the loop takes 4095. That is the
  // highest total the schema still accepts.
  for (int32_t i = 1; i <= 4094; ++i) f.AddTable(u"T" + IntegerToString(i), i);
  f.AddView(u"V4095", u"SELECT * FROM T1", 4095);
  ASSERT_EQ(s.VirtualTables()->Count(), 4095);

  // Add is given the raw pointer from get(), so the unique_ptr remains the owner. A list that kept
  // the pointer in spite of the error would be left with a dangling one after the reset below.
  auto table = std::make_unique<TWYVBaseTable>(&f.B.Config, &f.Catalog);
  table->SetName(u"Extra");
  table->SetLockSlot(4096);
  // The limit counts tables and views together: 4094 tables and 1 view make 4095, so one more of
  // either kind raises 405, even for the views list with its single member.
  EXPECT_EQ(ErrorOf([&] { s.Tables()->Add(table.get()); }).first, 405);
  auto view = std::make_unique<TWYVView>(&f.B.Config, &f.Catalog);
  view->SetName(u"ExtraView");
  view->SetLockSlot(4096);
  EXPECT_EQ(ErrorOf([&] { s.Views()->Add(view.get()); }).first, 405);
  EXPECT_EQ(s.Tables()->Count(), 4094);
  EXPECT_EQ(s.Views()->Count(), 1);
  EXPECT_EQ(s.VirtualTables()->Count(), 4095);
  // A null parent shows that the refused table is not left attached to the list.
  EXPECT_EQ(table->Parent(), nullptr);
  table.reset();  // freed by its owner, as a cancelled CREATE does
  view.reset();
  // Index 4093 is the last of the 4094 tables, counting from 0, so finding T4094 there shows that
  // the tables still stand unbroken ahead of the view.
  EXPECT_EQ(s.VirtualTables()->GetVirtualTable(4093)->GetName(), u"T4094");
  // Temporary tables take no slot of the schema.
  auto temporary = std::make_unique<TWYVBaseTable>(&f.B.Config, &f.Catalog);
  temporary->SetName(u"Scratch");
  s.TemporaryTables()->Add(std::move(temporary));
  // A dropped table makes room again.
  delete s.Tables()->Delete(0);
  // The table just deleted at index 0 was T1 with slot 1, so the new table can take that slot, and
  // the total goes from 4094 back to 4095.
  f.AddTable(u"Again", 1);
  EXPECT_EQ(s.VirtualTables()->Count(), 4095);
}

TEST(SchemaTest, TheRoutineBeyondTheLockSlotsIsRefused) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  // Routines have a limit of their own, and 4096 of them fit, one more than tables and views
  // together. Even numbers become procedures and odd ones functions, which gives 2048 of each.
  for (int32_t i = 1; i <= 4096; ++i) {
    if (i % 2 == 0)
      f.AddRoutine<TWYVProcedure>(u"P" + IntegerToString(i), u"BEGIN END", i);
    else
      f.AddRoutine<TWYVFunction>(u"F" + IntegerToString(i), u"BEGIN RETURN 1; END", i);
  }
  ASSERT_EQ(s.Routines()->Count(), 4096);
  auto extra = std::make_unique<TWYVProcedure>(&f.B.Config, &f.Catalog);
  extra->SetName(u"Extra");
  // The procedures list holds only 2048 members, so a check of that list alone would accept this
  // one; the limit has to be counted over both kinds of routine.
  EXPECT_EQ(ErrorOf([&] { s.Procedures()->Add(extra.get()); }).first, 405);
  EXPECT_EQ(s.Procedures()->Count(), 2048);
  EXPECT_EQ(s.Routines()->Count(), 4096);
}

TEST(SchemaTest, StoredRecordHoldsTablesViewsProceduresThenFunctions) {
  // With csAnsi the names are saved as single bytes, which lets the plain text search below find
  // them in the body.
  CatalogRootFixture f(csAnsi);
  // The objects are added in the reverse of the stored order, so a body written in order of
  // addition would fail.
  f.AddRoutine<TWYVFunction>(u"Fzz");
  f.AddRoutine<TWYVProcedure>(u"Pzz");
  f.AddView(u"Vzz");
  f.AddTable(u"Tzz");
  const std::vector<uint8_t> body = f.SaveBody();
  const std::string text(body.begin(), body.end());
  const size_t t = text.find("Tzz"), v = text.find("Vzz"), p = text.find("Pzz"), fn = text.find("Fzz");
  // find gives npos, the largest size_t, for a missing name. Checking fn alone is enough, because
  // the chain t < v < p < fn then forces the other three to be real positions too.
  ASSERT_NE(fn, std::string::npos);
  EXPECT_LT(t, v);
  EXPECT_LT(v, p);
  EXPECT_LT(p, fn);
}

TEST(SchemaTest, ListsNotYetMadeSaveAndLoadAsEmptyLists) {
  // A schema whose lists were never asked for writes the bytes of one whose
  // lists were all made empty, in both modes, and reads them back.
  CatalogRootFixture untouched;
  CatalogRootFixture touched;
  // The accessor calls in the inner initializer list are what make the lists, in the default
  // schema and in the information schema. The loop body merely confirms that they are empty.
  for (TWYVSchema* s : {&touched.Default(), touched.Catalog.InformationSchema()})
    for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{s->Tables(), s->Views(), s->Procedures(),
                                                                         s->Functions()})
      ASSERT_EQ(static_cast<TWYVConfigObjects*>(list)->Count(), 0);
  const std::vector<uint8_t> body = untouched.SaveBody();
  EXPECT_EQ(body, touched.SaveBody());
  EXPECT_EQ(untouched.Default().GetCRC32(), touched.Default().GetCRC32());
  EXPECT_TRUE(untouched.Default().Compare(&touched.Default(), true));
  EXPECT_TRUE(touched.Default().Compare(&untouched.Default(), true));
  // Loads the body back into the catalog that wrote it; saving again must give the same bytes.
  untouched.LoadBody(body);
  EXPECT_EQ(untouched.SaveBody(), body);
  // A stored member reaches a list that was not made before the load.
  CatalogRootFixture source;
  source.AddTable(u"T");
  source.AddRoutine<TWYVFunction>(u"F");
  CatalogRootFixture target;
  target.LoadBody(source.SaveBody());
  EXPECT_EQ(SchemaNamesOf(*target.Default().Tables()), (std::vector<std::u16string>{u"T"}));
  // The combined lists are not stored themselves, so these checks show that loaded members reach
  // them as well.
  EXPECT_EQ(SchemaNamesOf(*target.Default().VirtualTables()), (std::vector<std::u16string>{u"T"}));
  EXPECT_EQ(SchemaNamesOf(*target.Default().Routines()), (std::vector<std::u16string>{u"F"}));
  EXPECT_EQ(target.Default().Views()->Count(), 0);
  EXPECT_EQ(target.SaveBody(), source.SaveBody());
}

TEST(SchemaTest, AuthorizationWalksPassListsNotYetMadeAndLeaveThemUnmade) {
  CatalogRootFixture f;
  TWYVDatabaseCatalog& services = f.Catalog;
  // This walk has to run before any accessor, since the two calls below make their lists.
  EXPECT_TRUE(services.GetAuthorizationReferrers().empty());
  // Views is asked for before Tables, yet the expected result names tables first: the walk follows
  // the schema's own order and not the order in which the lists were made.
  TWYVConfigObject* views = f.Default().Views();
  TWYVConfigObject* tables = f.Default().Tables();
  // Exactly two lists come back, so neither this walk nor the earlier one made the lists of
  // procedures or functions.
  EXPECT_EQ(services.GetAuthorizationReferrers(), (std::vector<TWYVConfigObject*>{tables, views}));
}

TEST(SchemaTest, CompareAndAssignTreatAListNotYetMadeAsEmpty) {
  // Each side's tables list: not made, made and empty, or holding "T".
  enum Side { NotMade, MadeEmpty, Holding };
  // Calling Tables() and dropping the result is enough to make the list. NotMade matches neither
  // branch and leaves the schema untouched.
  auto prepare = [](CatalogRootFixture& F, Side S) {
    if (S == MadeEmpty) F.Default().Tables();
    if (S == Holding) F.AddTable(u"T");
  };
  for (Side mine : {NotMade, MadeEmpty, Holding}) {
    for (Side theirs : {NotMade, MadeEmpty, Holding}) {
      // Both catalogs are new for each of the nine pairs, because Assign changes a and the
      // accessors used in the checks make lists.
      CatalogRootFixture a;
      CatalogRootFixture b;
      prepare(a, mine);
      prepare(b, theirs);
      // Only the presence of T counts: NotMade against MadeEmpty is equal, and Holding against
      // either of them is not.
      const bool same = (mine == Holding) == (theirs == Holding);
      EXPECT_EQ(a.Default().Compare(&b.Default(), false), same) << mine << theirs;
      a.Default().Assign(&b.Default(), false);
      // When mine is Holding and theirs is NotMade, Assign has to remove T from a, not just copy
      // what the other side has.
      EXPECT_EQ(SchemaNamesOf(*a.Default().Tables()), SchemaNamesOf(*b.Default().Tables())) << mine << theirs;
      // Neither side has views, so the combined list of a must match the plain tables list of b.
      EXPECT_EQ(SchemaNamesOf(*a.Default().VirtualTables()), SchemaNamesOf(*b.Default().Tables())) << mine << theirs;
      EXPECT_TRUE(a.Default().Compare(&b.Default(), false)) << mine << theirs;
    }
  }
}

// A table of a transaction that records whether its schema held the same
// lock when it was locked, and the order of the calls.
class RecordingTable : public TWYVBaseTable {
 public:
  RecordingTable(TWYVConfigObject* Config, TWYVCatalog* Catalog, TWYVSchema* Schema, std::vector<std::u16string>& Log)
      : TWYVBaseTable(Config, Catalog), FSchema(Schema), FLog(Log) {}
  // The entry is made before the base class takes the lock, and it shows the schema's state at the
  // moment of the call. A lock state's value is one less than that of its lock type, hence
  // LockType - 1. If the schema already has the lock, table A logs "A after".
  void Lock(TWYVLockType LockType) override {
    FLog.push_back(GetName() + (FSchema->LockState().Contains(TWYVLockState(LockType - 1)) ? u" after" : u" before"));
    TWYVBaseTable::Lock(LockType);
  }
  // Logs whether the schema still holds the lock while the table gives up its own. The tables are
  // expected to go first, so the schema's lock covers them until the end.
  void Unlock(TWYVLockType LockType) override {
    FLog.push_back(GetName() + (FSchema->LockState().Contains(TWYVLockState(LockType - 1)) ? u" unlocked while held"
                                                                                         : u" unlocked late"));
    TWYVBaseTable::Unlock(LockType);
  }

 private:
  TWYVSchema* FSchema;
  // A reference, so that several tables write into one sequence and their relative order can be
  // checked. The vector must outlive the tables.
  std::vector<std::u16string>& FLog;
};

TEST(SchemaTest, WriteAndTransactionLocksReachTheTransactionTablesAfterTheSchema) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  std::vector<std::u16string> log;
  // The tables live on the stack and are added by address, so the test owns them and the list just
  // refers to them. The log is declared earlier because both keep a reference to it.
  RecordingTable a(&f.B.Config, &f.Catalog, &s, log);
  RecordingTable b(&f.B.Config, &f.Catalog, &s, log);
  a.SetName(u"A");
  b.SetName(u"B");
  s.TransactionTables()->Add(&a);
  s.TransactionTables()->Add(&b);

  // A read lock stays with the schema: the tables see no call and hold no lock.
  s.Lock(ltRead);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(a.LockState().Empty());
  s.Unlock(ltRead);
  EXPECT_TRUE(log.empty());

  // For both types the schema locks itself first and then its tables in the order they were added.
  // Unlocking visits the tables in that same order, not in reverse, while the schema still has its
  // lock.
  for (TWYVLockType type : {ltWrite, ltTransaction}) {
    log.clear();
    s.Lock(type);
    EXPECT_EQ(log, (std::vector<std::u16string>{u"A after", u"B after"})) << int(type);
    EXPECT_TRUE(b.LockState().Contains(TWYVLockState(type - 1)));
    log.clear();
    s.Unlock(type);
    EXPECT_EQ(log, (std::vector<std::u16string>{u"A unlocked while held", u"B unlocked while held"}));
    EXPECT_TRUE(a.LockState().Empty());
    EXPECT_TRUE(s.LockState().Empty());
  }

  // The schema's count and those of its tables move together: one increment gives 1 in the schema
  // and in a, and the decrement leaves b at 0.
  s.IncTransactionLockCount();
  EXPECT_EQ(s.TransactionLockCount(), 1);
  EXPECT_EQ(a.TransactionLockCount(), 1);
  s.DecTransactionLockCount();
  EXPECT_EQ(b.TransactionLockCount(), 0);
  s.StartTransaction();
  EXPECT_TRUE(a.ObjectState().Contains(osInTransaction));
  s.EndTransaction();
  EXPECT_FALSE(b.ObjectState().Contains(osInTransaction));
  // a and b are declared after f and so are destroyed before it. Without this call the list would
  // hold dangling pointers while the fixture is torn down.
  s.TransactionTables()->Clear();
}

TEST(SchemaTest, TemporaryFlagReachesTheStoredListsOnly) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  s.SetTemporary(true);
  // No list has been asked for when the flag is set, so the four lists made here must pick it up
  // as they are made.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{s.Tables(), s.Views(), s.Procedures(), s.Functions()})
    EXPECT_TRUE(list->Temporary());
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{s.VirtualTables(), s.Routines(),
                                                                       s.TransactionTables(), s.BatchTables()})
    EXPECT_FALSE(list->Temporary());
  // The session lists are temporary whatever the schema is.
  s.SetTemporary(false);
  EXPECT_TRUE(s.TemporaryTables()->Temporary());
  EXPECT_TRUE(s.TemporaryViews()->Temporary());
}

TEST(SchemaTest, ListsMadeAtFirstUseMatchListsMadeWithTheSchema) {
  // The schema's flags are set before any list is asked for: a list made
  // late has the flags it would have had when made with the schema (the
  // stored lists follow the schema's setters, the others do not), and
  // hangs below the same configuration, catalog and parent.
  struct Case {
    const char* Name;
    // A plain function pointer, to which lambdas without captures convert. It lets the test call
    // the accessor after the flags are set, and once more to see that the same list comes back.
    TWYVConfigObjects* (*Get)(TWYVSchema&);
    // True for the four lists that take over the schema's system, temporary and session flags.
    bool Stored;
    bool Temporary;
    // False for SchemaObjects and SchemaDifference, whose Parent is null.
    bool SchemaIsParent;
  };
  // Each lambda spells out its return type because the accessors return different list classes,
  // while Get needs the common base pointer.
  const Case cases[] = {
      {"Tables", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.Tables(); }, true, false, true},
      {"Views", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.Views(); }, true, false, true},
      {"Procedures", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.Procedures(); }, true, false, true},
      {"Functions", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.Functions(); }, true, false, true},
      {"VirtualTables", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.VirtualTables(); }, false, false, true},
      {"TemporaryTables", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.TemporaryTables(); }, false, true, true},
      {"BatchTables", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.BatchTables(); }, false, false, true},
      {"TransactionTables", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.TransactionTables(); }, false, false,
       true},
      {"TemporaryViews", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.TemporaryViews(); }, false, true, true},
      {"Routines", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.Routines(); }, false, false, true},
      {"SchemaObjects", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.SchemaObjects(); }, false, false, false},
      {"SchemaDifference", [](TWYVSchema& S) -> TWYVConfigObjects* { return S.SchemaDifference(); }, false, false,
       false},
  };
  struct Flags {
    bool System, Temporary, Session;
  };
  // Four of the eight combinations: none, all, system with session, and temporary alone. Each flag
  // is thus seen both set and clear, and temporary is seen apart from the other two.
  for (const Flags& flags : {Flags{false, false, false}, Flags{true, true, true}, Flags{true, false, true},
                             Flags{false, true, false}}) {
    for (const Case& c : cases) {
      CatalogRootFixture f;
      TWYVSchema& s = f.Default();
      // Set and cleared again first: the last value counts.
      s.SetSystemObject(!flags.System);
      s.SetTemporary(!flags.Temporary);
      s.SetSystemObject(flags.System);
      s.SetTemporary(flags.Temporary);
      s.SetTemporaryForSession(flags.Session);
      // This is the first request for the list in this fixture, made after the flags have their
      // final values.
      TWYVConfigObjects* list = c.Get(s);
      // Labels a failure with the list and its flags: "Views 101" means system and session set,
      // temporary clear.
      const std::string what = std::string(c.Name) + " " + std::to_string(flags.System) +
                               std::to_string(flags.Temporary) + std::to_string(flags.Session);
      ASSERT_NE(list, nullptr) << what;
      EXPECT_EQ(c.Get(s), list) << what << ": made once";
      EXPECT_EQ(list->Count(), 0) << what;
      EXPECT_EQ(list->ConfigRoot(), &f.B.Config) << what;
      EXPECT_EQ(list->Parent(), c.SchemaIsParent ? static_cast<TWYVConfigObject*>(&s) : nullptr) << what;
      EXPECT_EQ(list->SystemObject(), c.Stored && flags.System) << what;
      // With the flags {true, false, true}, TemporaryTables is still expected to be temporary
      // through c.Temporary, while Tables is not.
      EXPECT_EQ(list->Temporary(), c.Temporary || (c.Stored && flags.Temporary)) << what;
      EXPECT_EQ(list->TemporaryForSession(), c.Stored && flags.Session) << what;
      // The cast gives null for a list of another class, and the catalog check is then left out.
      auto* catalogList = dynamic_cast<TWYVPrivilegedCatalogObjects*>(list);
      if (catalogList != nullptr) {
        EXPECT_EQ(catalogList->Catalog(), &f.Catalog) << what;
      }
    }
  }
}

TEST(SchemaTest, MemoryFiguresCountListsNotYetMadeAsEmptyLists) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  // Both figures must be read before the loop, whose accessor calls make all twelve lists. Equal
  // figures afterwards mean that the unmade lists were already counted as if they were there.
  const int64_t size = s.GetMemorySize();
  const int64_t count = s.GetMemoryCount();
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           s.Tables(), s.Views(), s.Procedures(), s.Functions(), s.VirtualTables(), s.TemporaryTables(),
           s.BatchTables(), s.TransactionTables(), s.TemporaryViews(), s.Routines(), s.SchemaObjects(),
           s.SchemaDifference()})
    ASSERT_NE(list, nullptr);
  EXPECT_EQ(s.GetMemorySize(), size);
  EXPECT_EQ(s.GetMemoryCount(), count);
}

TEST(SchemaTest, TemporaryListsMadeLateTakePartInNameChecksAndLookUps) {
  // A temporary table added to a list made at first use is seen by the
  // name check of the stored tables and by the catalog's look-up.
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  auto table = std::make_unique<TWYVBaseTable>(&f.B.Config, &f.Catalog);
  table->SetName(u"Scratch");
  table->CreateSystemColumns();
  table->SetLockSlot(1);
  s.TemporaryTables()->Add(std::move(table));
  // Nothing above set the flag on the table itself; it comes from belonging to this list.
  EXPECT_TRUE(s.TemporaryTables()->GetTable(0)->Temporary());
  EXPECT_EQ(ErrorOf([&] { f.AddTable(u"Scratch"); }).first, 400);
  // The two look-ups differ only in their last argument: with true the temporary table is found,
  // with false the result is null.
  EXPECT_EQ(f.Catalog.FindTable(&s, u"Scratch", nullptr, false, true), s.TemporaryTables()->GetTable(0));
  EXPECT_EQ(f.Catalog.FindTable(&s, u"Scratch", nullptr, false, false), nullptr);
}

TEST(SchemaTest, SchemaObjectsSelectAndCopyTheFourKinds) {
  CatalogRootFixture f;
  TWYVSchema& s = f.Default();
  TWYVBaseTable* table = f.AddTable(u"T");
  TWYVView* view = f.AddView(u"V");
  TWYVProcedure* procedure = f.AddRoutine<TWYVProcedure>(u"P");
  TWYVFunction* function = f.AddRoutine<TWYVFunction>(u"F");
  // The list is filled by Build, and one object of each kind gives 4.
  s.SchemaObjects()->Build();
  EXPECT_EQ(s.SchemaObjects()->Count(), 4);

  // CreateCopy picks the class of the copy from the object it is given, which the casts below
  // confirm. The copies belong to the test and not to the schema.
  auto tableCopy = s.SchemaObjects()->CreateCopy(table);
  auto viewCopy = s.SchemaObjects()->CreateCopy(view);
  auto procedureCopy = s.SchemaObjects()->CreateCopy(procedure);
  auto functionCopy = s.SchemaObjects()->CreateCopy(function);
  EXPECT_NE(dynamic_cast<TWYVBaseTable*>(tableCopy.get()), nullptr);
  EXPECT_NE(dynamic_cast<TWYVView*>(viewCopy.get()), nullptr);
  EXPECT_NE(dynamic_cast<TWYVProcedure*>(procedureCopy.get()), nullptr);
  EXPECT_NE(dynamic_cast<TWYVFunction*>(functionCopy.get()), nullptr);
  // A schema is none of the four kinds, so it yields no copy.
  EXPECT_EQ(s.SchemaObjects()->CreateCopy(&s), nullptr);
  EXPECT_EQ(s.SchemaObjects()->GetTableName(), u"SchemaObjects");
  EXPECT_EQ(s.SchemaDifference()->GetTableName(), u"SchemaDifference");
  EXPECT_EQ(f.Catalog.Schemas()->GetTableName(), u"Schema");
  // Empties the list that Build filled.
  s.ResetReferences();
  EXPECT_EQ(s.SchemaObjects()->Count(), 0);
}

TEST(SchemaTest, CompareAndAssignCoverTheFourLists) {
  CatalogRootFixture f;
  f.AddTable(u"T");
  f.AddRoutine<TWYVProcedure>(u"P");
  CatalogRootFixture g;
  EXPECT_FALSE(g.Default().Compare(&f.Default(), false));
  // Assign has to give g definitions of its own. The later change to the procedure in f must not
  // show through in g, or the last comparison would still find the two equal.
  g.Default().Assign(&f.Default(), false);
  EXPECT_EQ(g.Default().Procedures()->Count(), 1);
  EXPECT_TRUE(g.Default().Compare(&f.Default(), false));
  f.Default().Procedures()->GetProcedure(0)->SetDefinitionText(u"BEGIN SELECT 1; END");
  EXPECT_FALSE(g.Default().Compare(&f.Default(), false));
}

}  // namespace
}  // namespace wyv
