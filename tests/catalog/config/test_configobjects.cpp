// Object lists: Add and its refusals, positions, the stored form, the merge
// of a reload, the refusal of impossible stored counts, unique names.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::NamesOf;
using cattest::TestItem;
using cattest::TestItems;
using cattest::TestOwner;
using Names = std::vector<std::u16string>;

// Exercises lists that own configuration objects, from adding and placing members through saving,
// reloading, flagging and comparing them. One configuration supplies IDs and a modified flag, one
// owner supplies the words that end the error messages, and a list limited to eight members hangs
// under that owner. Refusals are caught as a code and message pair, after which the list is read
// again to show that nothing moved. Streams are rewound between saving and loading, because both
// work from the current position. Config is declared first, so it outlives the owner and the list
// that point to it.
class ConfigObjectsTest : public ::testing::Test {
 protected:
  ConfigObjectsTest() : Owner(&Config, u"Sales", u"database"), Items(&Config, 8) { Items.SetParent(&Owner); }

  // Holds for an owning list after each insert, delete, resize or reload: a member's stored
  // position equals its index, and its parent is this very list.
  void ExpectPositionsAreIndexes(const TWYVConfigObjects& List) {
    for (int32_t i = 0; i < List.Count(); ++i) {
      EXPECT_EQ(List.Objects(i)->Position(), i);
      EXPECT_EQ(List.Objects(i)->Parent(), &List);
    }
  }

  TWYVConfig Config;
  TestOwner Owner;
  TestItems Items;
};

TEST_F(ConfigObjectsTest, AddGivesParentPositionAndConfigurationIDs) {
  TestItem* a = Items.AddItem(u"A");
  TestItem* b = Items.AddItem(u"B");
  // A fresh configuration has 2 as its last ID, so the first member drawn from it gets 3.
  EXPECT_EQ(a->ID(), 3);
  EXPECT_EQ(b->ID(), 4);
  EXPECT_TRUE(Config.Modified());
  // The raw pointer goes into Insert while the unique_ptr keeps ownership, so a refused object is
  // still freed here.
  auto unnamed = std::make_unique<TestItem>(&Config);
  EXPECT_EQ(ErrorOf([&] { Items.Insert(1, unnamed.get()); }).first, 406);  // a name is required
  EXPECT_EQ(Items.Count(), 2);
  auto item = std::make_unique<TestItem>(&Config);
  item->SetName(u"Mid");
  Items.Insert(1, item.get());
  // Ownership passes to the list only once Insert has returned. Releasing earlier would leak the
  // object if Insert raised.
  item.release();
  EXPECT_EQ(NamesOf(Items), (Names{u"A", u"Mid", u"B"}));
  ExpectPositionsAreIndexes(Items);

  // Delete takes the member out by index and hands it back without freeing it, so the caller must
  // delete it. Remove does the same for a known pointer, and also leaves the position at -1.
  TWYVConfigObject* removed = Items.Delete(0);
  EXPECT_EQ(removed, a);
  delete removed;
  EXPECT_EQ(NamesOf(Items), (Names{u"Mid", u"B"}));
  ExpectPositionsAreIndexes(Items);

  Items.Remove(b);
  EXPECT_TRUE(b->Removed());
  EXPECT_EQ(b->Position(), -1);
  delete b;
  EXPECT_EQ(NamesOf(Items), (Names{u"Mid"}));
}

TEST_F(ConfigObjectsTest, RefusedAddsLeaveTheListUnchanged) {
  Items.AddItem(u"A");
  // Names clash without regard to case, and the message quotes the member already there (A), not
  // the name being added (a).
  auto [code, message] = ErrorOf([&] { Items.AddItem(u"a"); });
  EXPECT_EQ(code, 400);
  EXPECT_EQ(message, u"The item A already exists in the database Sales");

  TestItems small(&Config, 2);
  small.AddItem(u"A");
  small.AddItem(u"B");
  // Both counters are read before the refused Add. A list that is full must refuse before it draws
  // an ID or counts a change, otherwise each failed attempt would use up an ID.
  const int32_t lastID = Config.LastID();
  const int32_t changes = small.ChangeCount;
  auto [maxCode, maxMessage] = ErrorOf([&] { small.AddItem(u"C"); });
  EXPECT_EQ(maxCode, 405);
  EXPECT_EQ(maxMessage, u"The maximum number of items has been reached (2)");
  EXPECT_EQ(NamesOf(small), (Names{u"A", u"B"}));
  EXPECT_EQ(Config.LastID(), lastID);
  EXPECT_EQ(small.ChangeCount, changes);

  // An invalid object is refused after its ID was drawn, before it is placed.
  auto bad = std::make_unique<TestItem>(&Config);
  bad->SetName(u"9lives");
  EXPECT_EQ(ErrorOf([&] { Items.Add(bad.get()); }).first, 406);
  EXPECT_EQ(NamesOf(Items), (Names{u"A"}));
  // No parent was set, so the object still belongs to the unique_ptr and the list holds no pointer
  // to it.
  EXPECT_EQ(bad->Parent(), nullptr);
}

TEST_F(ConfigObjectsTest, ValidateAcceptsExactlyTheMaximum) {
  TestItems small(&Config, 2);
  small.AddItem(u"A");
  small.AddItem(u"B");
  // ErrorOf yields code 0 when the call raises nothing.
  EXPECT_EQ(ErrorOf([&] { small.Validate(); }).first, 0);
  small.SetCount(3);  // a resize is not an Add
  EXPECT_EQ(small.Count(), 3);
  // The limit is 2 and the count is now 3. SetCount let that through, and Validate is what reports
  // it, with the same code 405 that Add uses.
  EXPECT_EQ(ErrorOf([&] { small.Validate(); }).first, 405);
}

TEST_F(ConfigObjectsTest, CountResizesCreateAndFreeMembers) {
  Items.AddItem(u"A");
  Items.SetCount(3);
  ASSERT_EQ(Items.Count(), 3);
  ExpectPositionsAreIndexes(Items);
  // Capacity grows in steps of 8, independent of the member count: three members still leave a
  // multiple of 8.
  EXPECT_EQ(Items.Capacity() % 8, 0);
  // Shrinking frees from the end, so the member at index 0 survives with its name.
  Items.SetCount(1);
  EXPECT_EQ(NamesOf(Items), (Names{u"A"}));

  TWYVSelectedConfigObjects selection(&Config);
  selection.Add(Items.Objects(0));
  EXPECT_EQ(Items.Objects(0)->Parent(), &Items);  // a reference list leaves it alone
  // Emptying a reference list drops its pointers only; the object stays alive in Items. Growing
  // such a list by count raises instead of creating members.
  selection.SetCount(0);
  EXPECT_EQ(Items.Count(), 1);
  EXPECT_THROW(selection.SetCount(2), EWYVGeneralException);
}

TEST_F(ConfigObjectsTest, TemporaryMembersTakeTheListsOwnIDs) {
  TestItems temporary(&Config);
  temporary.SetTemporary(true);
  // Cleared after the list is set up, so that the check at the end sees only what the two adds
  // did.
  Config.SetModified(false);
  TestItem* a = temporary.AddItem(std::u16string(50, u'x'));  // any length
  TestItem* b = temporary.AddItem(u"B");
  EXPECT_EQ(a->ID(), 1);
  EXPECT_EQ(b->ID(), 2);
  EXPECT_TRUE(b->Temporary());
  // This 2 is the configuration's untouched starting value, not the number of members added: had
  // the list drawn from it, it would now be 4.
  EXPECT_EQ(Config.LastID(), 2);
  EXPECT_FALSE(Config.Modified());
}

TEST_F(ConfigObjectsTest, LookupsFindIgnoringCaseOrRaise401) {
  TestItem* a = Items.AddItem(u"Orders");
  a->SetInternalName(u"Int1");
  // Trailing spaces are ignored along with case.
  EXPECT_EQ(Items.FindByName(u"ORDERS  ", false), a);
  EXPECT_EQ(Items.FindByID(a->ID(), false), a);
  EXPECT_EQ(Items.FindByInternalName(u"int1", false), a);
  EXPECT_EQ(Items.FindByName(u"Other", false), nullptr);
  // The flag decides what a miss does: true raises 401, false returns a null pointer.
  auto [code, message] = ErrorOf([&] { Items.FindByID(99, true); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(message, u"The item 99 does not exist in the database Sales");
  EXPECT_EQ(ErrorOf([&] { Items.FindByName(u"Other", true); }).second,
            u"The item Other does not exist in the database Sales");
}

TEST_F(ConfigObjectsTest, SavedFormHoldsTheNonSystemMembers) {
  // The system member draws ID 3 although it is not stored, which is why A is saved with ID 4.
  Items.AddSystemItem(u"Sys");
  Items.AddItem(u"A", 5);
  Items.AddItem(u"B", 6);
  TWYVMemoryStream stream(csUnicode);
  Items.Save(stream, false);
  // Integers are four bytes, low byte first, and a name's length counts characters, not bytes: 'A'
  // has length 1 and takes two bytes. One record is 4 + 4 + 2 + 4 + 2 + 4 = 20 bytes, so the whole
  // body is 44.
  const std::vector<uint8_t> expected = {
      2, 0, 0, 0,                                                 // members stored
      4, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,  // A: ID 4, name, no description, flags, 5
      5, 0, 0, 0, 1, 0, 0, 0, 'B', 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0,  // B: ID 5
  };
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);

  // Only system members: the count 0 and nothing else; loading it keeps the
  // system member and frees the others.
  TestItems systemOnly(&Config);
  systemOnly.AddSystemItem(u"Sys");
  TWYVMemoryStream empty(csUnicode);
  systemOnly.Save(empty, false);
  EXPECT_EQ(empty.Size(), 4);
  empty.Position(0);
  Items.Load(empty);
  EXPECT_EQ(NamesOf(Items), (Names{u"Sys"}));
}

TEST_F(ConfigObjectsTest, LoadIntoAnEmptyListCreatesTheMembers) {
  Items.AddItem(u"A", 5);
  Items.AddItem(u"B", 6);
  TWYVMemoryStream stream(csUnicode);
  Items.Save(stream, false);
  stream.Position(0);
  TestItems copy(&Config);
  copy.Load(stream);
  EXPECT_EQ(NamesOf(copy), (Names{u"A", u"B"}));
  EXPECT_EQ(copy.Item(1)->Value, 6);
  // IDs are read from the stream, not drawn anew.
  EXPECT_EQ(copy.Item(1)->ID(), Items.Item(1)->ID());
  for (int32_t i = 0; i < copy.Count(); ++i) {
    EXPECT_EQ(copy.Objects(i)->Position(), i);
    EXPECT_EQ(copy.Objects(i)->Parent(), &copy);
  }
}

TEST_F(ConfigObjectsTest, ReloadKeepsSurvivorsReordersAndReportsRemovals) {
  Items.AddSystemItem(u"Sys");
  TestItem* a = Items.AddItem(u"A", 1);
  TestItem* b = Items.AddItem(u"B", 2);
  TestItem* c = Items.AddItem(u"C", 3);
  TestItem* e = Items.AddItem(u"E", 4);

  // The body as another session stored it: C (changed), A, then a new D.
  TWYVMemoryStream body(csUnicode);
  {
    // A second configuration builds the body, so the fixture's last ID and modified flag are
    // untouched by it.
    TWYVConfig other;
    TestItems stored(&other);
    for (auto [name, id, value] : {std::tuple{u"C", c->ID(), 30}, {u"A", a->ID(), 10}, {u"D", 40, 50}}) {
      auto item = std::make_unique<TestItem>(&other);
      item->SetName(name);
      item->Value = value;
      // Set before Add, which keeps an ID that is already there. C and A thus carry the IDs of the
      // live members, and D arrives with 40.
      item->SetID(id);
      stored.Add(std::move(item));
    }
    stored.Save(body, false);
  }
  std::vector<std::u16string> removed;
  Config.OnObjectRemoved = [&](TWYVConfigObject* Gone) {
    removed.push_back(Gone->GetName());
    // The event comes while the object is still attached, so a handler can read its name and
    // parent.
    EXPECT_EQ(Gone->Parent(), &Items);
  };
  body.Position(0);
  Items.Load(body);

  EXPECT_EQ(NamesOf(Items), (Names{u"Sys", u"C", u"A", u"D"}));
  // Survivors are the same objects moved to new positions, so pointers held elsewhere stay valid.
  // Sys is absent from the body yet keeps its place at the front.
  EXPECT_EQ(Items.Objects(1), c);
  EXPECT_EQ(Items.Objects(2), a);
  EXPECT_EQ(c->Value, 30);
  EXPECT_EQ(Items.Item(3)->ID(), 40);
  EXPECT_EQ(removed, (Names{u"E", u"B"}));  // the last first
  ExpectPositionsAreIndexes(Items);
  (void)b;
  (void)e;
}

TEST_F(ConfigObjectsTest, ImpossibleStoredCountsAreRefusedBeforeAnythingChanges) {
  Items.AddSystemItem(u"Sys");
  TestItem* a = Items.AddItem(u"A");
  TestItem* b = Items.AddItem(u"B");
  struct Case {
    int32_t Count;
    int32_t TrailingBytes;
  };
  // Negative, above the maximum (8), more than the bytes left can hold,
  // and a count that would overflow a 32-bit product.
  const std::vector<Case> cases = {{-1, 0}, {-2147483647 - 1, 64}, {9, 1000}, {3, 17}, {2147483647, 64}};
  int32_t reported = 0;
  Config.OnObjectRemoved = [&](TWYVConfigObject*) { ++reported; };
  for (const Case& c : cases) {
    TWYVMemoryStream body(csUnicode);
    body.WriteInteger(c.Count);
    for (int32_t i = 0; i < c.TrailingBytes; ++i) body.WriteByte(0);
    body.Position(0);
    auto [code, message] = ErrorOf([&] { Items.Load(body); });
    EXPECT_EQ(code, 100) << c.Count;
    EXPECT_NE(message.find(u"(The stored number of members"), std::u16string::npos);
    EXPECT_EQ(NamesOf(Items), (Names{u"Sys", u"A", u"B"}));
    // Comparing pointers as well as names shows that the members were not freed and rebuilt.
    EXPECT_EQ(Items.Objects(1), a);
    EXPECT_EQ(Items.Objects(2), b);
  }
  EXPECT_EQ(reported, 0);
  // Three records of six bytes each fit in 18 bytes.
  TWYVMemoryStream fits(csUnicode);
  fits.WriteInteger(3);
  for (int32_t i = 0; i < 18; ++i) fits.WriteByte(0);
  fits.Position(0);
  EXPECT_EQ(ErrorOf([&] { Items.Load(fits); }).first, 0);
}

TEST_F(ConfigObjectsTest, UniqueNamesSkipTakenOnesIgnoringCase) {
  Items.AddItem(u"Table1");
  Items.AddItem(u"table2");
  // Table1 and table2 are both taken once case is ignored, so the first free number is 3.
  // Numbering starts at 1, as View1 shows.
  EXPECT_EQ(Items.GetUniqueName(u"Table"), u"Table3");
  EXPECT_EQ(Items.GetUniqueName(u"View"), u"View1");
  const std::u16string internal = Items.GetUniqueInternalName(u"tmp 1.x");
  EXPECT_EQ(internal.rfind(u"tmp 1_x", 0), 0u);  // made a valid identifier
  // The first name was not given to any member, yet a second call differs: a counter makes the
  // name unique, not a search of the list.
  EXPECT_NE(Items.GetUniqueInternalName(u"tmp 1.x"), internal);
}

TEST(ConfigObjectsThreadsTest, UniqueInternalNamesAreDistinctAcrossThreads) {
  constexpr int32_t Threads = 8;
  constexpr int32_t PerThread = 2000;
  // Sized before any thread starts. Each worker appends only to its own element, so the outer
  // vector needs no lock.
  std::vector<std::vector<std::u16string>> names(Threads);
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < Threads; ++t) {
    workers.emplace_back([&names, t] {
      TestItems list(nullptr);  // lists are per thread; the counter is shared
      for (int32_t i = 0; i < PerThread; ++i) names[size_t(t)].push_back(list.GetUniqueInternalName(u"T"));
    });
  }
  // All workers must finish before their vectors are read.
  for (std::thread& w : workers) w.join();
  std::set<std::u16string> all;
  for (const auto& perThread : names) all.insert(perThread.begin(), perThread.end());
  // A set drops duplicates, so one repeated name would leave fewer than 8 * 2000 = 16000 entries.
  EXPECT_EQ(all.size(), size_t(Threads * PerThread));
}

TEST_F(ConfigObjectsTest, FlagsOfTheListReachEveryMember) {
  TestItem* a = Items.AddItem(u"A");
  Items.SetSystemObject(true);
  EXPECT_TRUE(a->SystemObject());
  Items.SetTemporaryForSession(true);
  EXPECT_TRUE(a->TemporaryForSession());
  // New members take them too.
  std::unique_ptr<TWYVConfigObject> fresh = Items.GetNewObject();
  EXPECT_TRUE(fresh->SystemObject());
  // The new object already knows its parent although it has not been added; the unique_ptr still
  // owns it.
  EXPECT_EQ(fresh->Parent(), &Items);
  // A member's parent name is the list's owner.
  EXPECT_EQ(a->GetParentName(), u"Sales");
  EXPECT_EQ(a->GetParentTypeName(), u"database");
}

TEST_F(ConfigObjectsTest, AssignAndCompareGoMemberByMember) {
  Items.AddItem(u"A", 1);
  Items.AddItem(u"B", 2);
  TestItems copy(&Config);
  copy.Assign(&Items, false);
  EXPECT_EQ(NamesOf(copy), (Names{u"A", u"B"}));
  EXPECT_TRUE(copy.Compare(&Items, true));
  // Changes the value from 2 to 3, with names and count still equal, so only a comparison of the
  // members' own fields can notice it.
  copy.Item(1)->Value = 3;
  EXPECT_FALSE(copy.Compare(&Items, true));
  copy.SetCount(1);
  EXPECT_FALSE(copy.Compare(&Items, false));
}

}  // namespace
}  // namespace wyv
