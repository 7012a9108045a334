// The metadata object base: name rules, the modified rule, the stored record
// and its CRC mode, ID renewal, version check and the coded errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::TestItem;
using cattest::TestItems;
using cattest::TestOwner;

// Exercises the base class of configuration objects through small test classes: an item, a list of
// items and an owner that gives the list a named parent. Most tests build a root, put an item
// under it, change one thing and look at the modified flag, the record bytes, the checksum or the
// raised error. Where the stored record matters, the base Save and Load are called by qualified
// name, so that nothing added by a derived class gets into the bytes. The root's modified flag is
// shared by its objects, so tests clear it before each change they measure.
std::vector<uint8_t> BytesOf(TWYVMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

struct IdentifierCase {
  std::u16string Name;
  bool Temporary;
  bool Valid;
};

TEST(ConfigObjectTest, NamesFollowTheIdentifierRules) {
  // The limit is 40 characters, so 40 and 41 sit on either side of it. Temporary objects are let
  // off both the limit and the rule that a name may not start with a digit.
  const std::u16string forty(40, u'a');
  const std::u16string fortyOne(41, u'a');
  // The rows with single characters mark the edges of the accepted upper range: 130 fails, 131 and
  // 255 pass, 256 fails. An empty name fails even for a temporary object.
  const std::vector<IdentifierCase> cases = {
      {forty, false, true},
      {fortyOne, false, false},
      {fortyOne, true, true},
      {u"1abc", false, false},
      {u"1abc", true, false},
      {u"_a1 -()", false, true},
      {std::u16string(u"a") + char16_t(131), false, true},
      {std::u16string(1, char16_t(131)) + u"x", false, true},
      {std::u16string(u"a") + char16_t(255), false, true},
      {std::u16string(u"a") + char16_t(256), false, false},
      {std::u16string(u"a") + char16_t(130), false, false},
      {u"a.b", false, false},
      {u"", false, false},
      {u"", true, false},
  };
  for (const IdentifierCase& c : cases) {
    // Names can be checked without a configuration, since the rules depend on the text and the
    // temporary flag alone.
    TestItem item(nullptr);
    item.SetTemporary(c.Temporary);
    auto [code, message] = ErrorOf([&] { item.ValidateName(c.Name); });
    EXPECT_EQ(code, c.Valid ? 0 : 406) << c.Name.size() << " temporary " << c.Temporary;
    if (!c.Valid) {
      // The item has no parent, so the message ends after the quoted name. The name is repeated
      // exactly as it was given.
      EXPECT_EQ(message, u"Invalid item identifier '" + c.Name + u"'");
    }
  }
}

TEST(ConfigObjectTest, NamesLoseTrailingBlanksAndMarkModifiedOnlyWhenChanged) {
  TWYVConfig config;
  TestItems list(&config);
  // Added through the list because an item outside one does not mark the configuration.
  TestItem* item = list.AddItem(u"Abc");
  // Adding the item has used up an ID and marked the root, so the flag is cleared before the first
  // measured change.
  config.SetModified(false);

  // The blanks are dropped before the comparison, so this equals the current name and counts as no
  // change.
  item->SetName(u"Abc   ");
  EXPECT_EQ(item->GetName(), u"Abc");
  EXPECT_FALSE(config.Modified());
  item->SetName(u"Abd ");
  EXPECT_EQ(item->GetName(), u"Abd");
  EXPECT_TRUE(config.Modified());

  config.SetModified(false);
  item->SetDescription(u"text");
  EXPECT_TRUE(config.Modified());
  config.SetModified(false);
  // The same text again: the setter compares before it marks.
  item->SetDescription(u"text");
  EXPECT_FALSE(config.Modified());
}

TEST(ConfigObjectTest, OnlyObjectsInAListThatAreNotSystemOrTemporaryMarkTheConfiguration) {
  TWYVConfig config;
  TestItems list(&config);
  struct Case {
    bool InList, System, Temporary, Session, Marks;
  };
  // The second row is the plain case and the only one that marks. Each of the others differs from
  // it in one condition, so a failing row points at the condition that was missed.
  const std::vector<Case> cases = {
      {false, false, false, false, false}, {true, false, false, false, true}, {true, true, false, false, false},
      {true, false, true, false, false},   {true, false, false, true, false},
  };
  for (const Case& c : cases) {
    TestItem item(&config);
    if (c.InList) item.SetParent(&list);
    item.SetSystemObject(c.System);
    item.SetTemporary(c.Temporary);
    item.SetTemporaryForSession(c.Session);
    // Cleared after the flags are set, so that only the rename below can mark the root.
    config.SetModified(false);
    // The new item has no name yet, so this is a real change in every row.
    item.SetName(u"Changed");
    EXPECT_EQ(config.Modified(), c.Marks) << c.InList << c.System << c.Temporary << c.Session;
  }
  // Without a configuration nothing is asked.
  TestItem loose(nullptr);
  // The list belongs to a configuration but the item was made with none, and the item does not
  // reach for one through its parent.
  loose.SetParent(&list);
  loose.SetName(u"X");
  EXPECT_FALSE(loose.GetModified());
  // Without a configuration the getters give fixed answers: not modified, character set -1 and
  // version 0.
  EXPECT_EQ(loose.GetConfigCharacterSet(), -1);
  EXPECT_EQ(loose.GetConfigVersion().Raw, 0);
}

TEST(ConfigObjectTest, RecordIsWrittenAsLaidOut) {
  for (int32_t characterSet : {csUnicode, csAnsi}) {
    TWYVConfig config;
    config.SetCharacterSet(characterSet);
    TestItem item(&config);
    item.SetID(7);
    item.SetName(u"Ab");
    item.SetDescription(u"d");
    item.SetHidden(true);
    TWYVMemoryStream stream(characterSet);
    // The qualified call bypasses any override in TestItem, so the stream holds the base record
    // and nothing more.
    item.TWYVConfigObject::Save(stream, false);
    // ID, count and name, count and description, then Hidden and ReadOnly with one byte each. That
    // makes 20 bytes in Unicode and 17 in ANSI, where each of the three characters is one byte
    // shorter.
    const std::vector<uint8_t> unicode = {7, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'b', 0, 1, 0, 0, 0, 'd', 0, 1, 0};
    const std::vector<uint8_t> ansi = {7, 0, 0, 0, 2, 0, 0, 0, 'A', 'b', 1, 0, 0, 0, 'd', 1, 0};
    EXPECT_EQ(BytesOf(stream), characterSet == csUnicode ? unicode : ansi);

    TestItem loaded(&config);
    stream.Position(0);
    loaded.TWYVConfigObject::Load(stream);
    EXPECT_EQ(loaded.ID(), 7);
    EXPECT_EQ(loaded.GetName(), u"Ab");
    // The record has no field for the internal name; loading takes it from the stored name.
    EXPECT_EQ(loaded.InternalName(), u"Ab");
    EXPECT_EQ(loaded.Description(), u"d");
    EXPECT_TRUE(loaded.Hidden());
    EXPECT_FALSE(loaded.ReadOnly());
    EXPECT_TRUE(loaded.Loaded());
  }
}

// The texts most objects never set: what a sequence of changes leaves in
// Name, InternalName and Description. A loaded object's InternalName is the
// loaded name and keeps it through renames; Assign copies the description but
// not the internal name; a reload clears a description the record lacks.
struct SideTextCase {
  const char* Label;
  // Receives the root as well, because some steps need a second object under the same
  // configuration.
  std::function<void(TestItem& Item, TWYVConfig& Config)> Steps;
  std::u16string Name;
  std::u16string InternalName;
  std::u16string Description;
};

// Loads Item from the base record of an object named Name described by
// Description.
void LoadRecord(TestItem& Item, TWYVConfig& Config, std::u16string_view Name, std::u16string_view Description) {
  // The source is only a means to produce the bytes. It is gone when the function returns, so Item
  // must hold its own state by then.
  TestItem source(&Config);
  source.SetName(Name);
  source.SetDescription(Description);
  TWYVMemoryStream stream(csUnicode);
  source.TWYVConfigObject::Save(stream, false);
  // Back to the start, as Save has left the position behind the record.
  stream.Position(0);
  Item.TWYVConfigObject::Load(stream);
}

TEST(ConfigObjectTest, RarelySetTextsSurviveRenamesCopiesAndReloads) {
  const std::vector<SideTextCase> cases = {
      {"never set", [](TestItem&, TWYVConfig&) {}, u"", u"", u""},
      {"loaded, then renamed",
       [](TestItem& Item, TWYVConfig& Config) {
         // Loading fixes the internal name at Ab, and the rename to Cd leaves it alone.
         LoadRecord(Item, Config, u"Ab", u"d");
         Item.SetName(u"Cd");
       },
       u"Cd", u"Ab", u"d"},
      {"internal name set to the name, then renamed",
       [](TestItem& Item, TWYVConfig&) {
         // An internal name set equal to the name must still be stored as a value of its own. If
         // it were treated as the same text, the rename would carry it along to Cd.
         Item.SetName(u"Ab");
         Item.SetInternalName(u"Ab");
         Item.SetName(u"Cd");
       },
       u"Cd", u"Ab", u""},
      {"loaded, then assigned from a described object",
       [](TestItem& Item, TWYVConfig& Config) {
         // Name and description come from the assigned object, but its internal name Other does
         // not replace the loaded Ab.
         LoadRecord(Item, Config, u"Ab", u"");
         TestItem from(&Config);
         from.SetName(u"Zz");
         from.SetDescription(u"e");
         from.SetInternalName(u"Other");
         Item.Assign(&from, false);
       },
       u"Zz", u"Ab", u"e"},
      {"described, then assigned from an undescribed object",
       [](TestItem& Item, TWYVConfig& Config) {
         // The assigned object has no description, and that absence is copied too: the old d must
         // not survive.
         Item.SetName(u"Ab");
         Item.SetDescription(u"d");
         TestItem from(&Config);
         from.SetName(u"Cd");
         Item.Assign(&from, false);
       },
       u"Cd", u"", u""},
      {"set apart, then reloaded without a description",
       [](TestItem& Item, TWYVConfig& Config) {
         // Both texts are set first to show that a reload replaces the internal name with the
         // loaded name and clears a description that the record leaves empty.
         Item.SetDescription(u"old");
         Item.SetInternalName(u"Int");
         LoadRecord(Item, Config, u"Ab", u"");
       },
       u"Ab", u"Ab", u""},
      {"internal name set, then cleared",
       [](TestItem& Item, TWYVConfig&) {
         // Clearing the internal name leaves it empty; it does not fall back to the name.
         Item.SetName(u"Ab");
         Item.SetInternalName(u"Int");
         Item.SetInternalName(u"");
       },
       u"Ab", u"", u""},
  };
  for (const SideTextCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TWYVConfig config;
    TestItem item(&config);
    c.Steps(item, config);
    EXPECT_EQ(item.GetName(), c.Name);
    EXPECT_EQ(item.InternalName(), c.InternalName);
    EXPECT_EQ(item.Description(), c.Description);
    // None of the steps touch these rarely used values, so they must read as empty or zero
    // whatever else was done to the item.
    EXPECT_TRUE(item.Dependencies().empty());
    EXPECT_EQ(item.DependencyOrder(), 0);
    EXPECT_EQ(item.NewPosition(), 0);
  }
}

// The descriptions of built-in objects repeat in every configuration of the
// process: objects of two configurations with equal texts hold one copy, and
// a change to one object leaves the other's text as it was.
TEST(ConfigObjectTest, EqualDescriptionsShareOneCopyAcrossConfigurations) {
  TWYVConfig first;
  TWYVConfig second;
  TestItem a(&first);
  TestItem b(&second);
  a.SetDescription(u"Built-in object");
  b.SetDescription(u"Built-in object");
  // Compares addresses and not texts: both getters must return a reference to the same string.
  EXPECT_EQ(&a.Description(), &b.Description());
  // Must give this object another text and not write into the shared one, which the next line
  // checks through the other object.
  b.SetDescription(u"Changed");
  EXPECT_EQ(a.Description(), u"Built-in object");
  EXPECT_EQ(b.Description(), u"Changed");
  b.SetDescription(u"");
  EXPECT_EQ(b.Description(), u"");
  EXPECT_EQ(a.Description(), u"Built-in object");
}

TEST(ConfigObjectTest, CRCCoversNameAndHiddenOnly) {
  TWYVConfig config;
  TestOwner base(&config, u"Ab", u"object");
  base.SetHidden(true);
  // The CRC-mode record: Name, Hidden; initial 0xFFFFFFFF, no final inversion.
  EXPECT_EQ(base.GetCRC32(), 0x6ec79df6u);
  // The same object gives a different checksum because the name is fed in as bytes of the
  // configuration's character set.
  config.SetCharacterSet(csAnsi);
  EXPECT_EQ(base.GetCRC32(), 0xa498efecu);
  // Set back, because the items below are compared with one another and need one common encoding.
  config.SetCharacterSet(csUnicode);

  TestItem first(&config);
  first.SetName(u"Ab");
  first.SetHidden(true);
  const uint32_t reference = first.GetCRC32();
  struct Change {
    const char* What;
    void (*Apply)(TestItem&);
    bool Same;
  };
  const std::vector<Change> changes = {
      {"id", [](TestItem& i) { i.SetID(99); }, true},
      {"description", [](TestItem& i) { i.SetDescription(u"other"); }, true},
      {"read-only", [](TestItem& i) { i.SetReadOnly(true); }, true},
      {"name", [](TestItem& i) { i.SetName(u"Ac"); }, false},
      {"hidden", [](TestItem& i) { i.SetHidden(false); }, false},
  };
  for (const Change& c : changes) {
    TestItem item(&config);
    // Built afresh for each row, so that one change cannot carry over into the next comparison.
    item.SetName(u"Ab");
    item.SetHidden(true);
    c.Apply(item);
    // A matching checksum must occur exactly where the table expects it, so fields that are left
    // out are tested as firmly as those that count.
    EXPECT_EQ(item.GetCRC32() == reference, c.Same) << c.What;
  }
}

TEST(ConfigObjectTest, CompareIgnoresCaseOfNamesOnly) {
  TestItem a(nullptr), b(nullptr);
  a.SetName(u"Orders");
  b.SetName(u"ORDERS");
  a.SetDescription(u"x");
  b.SetDescription(u"x");
  EXPECT_TRUE(a.Compare(&b, false));
  // The description differs only in case, and that is enough to make the objects unequal.
  b.SetDescription(u"X");
  EXPECT_FALSE(a.Compare(&b, false));
  b.SetDescription(u"x");
  // With different IDs, the second argument decides: false ignores them and true makes them count.
  a.SetID(3);
  b.SetID(4);
  EXPECT_TRUE(a.Compare(&b, false));
  EXPECT_FALSE(a.Compare(&b, true));
  EXPECT_TRUE(a.Same(&b));
  // Has the same name and the same kind text as the item, so only its class can tell the two
  // apart.
  TestOwner other(nullptr, u"Orders", u"item");
  EXPECT_FALSE(a.Same(&other));  // another class
}

TEST(ConfigObjectTest, ResetIDKeepsTheNewIDWhenTheReferencesRefuse) {
  TWYVConfig config;
  TestItems list(&config);
  TestItem* item = list.AddItem(u"A");
  const int32_t oldID = item->ID();
  // A new root starts with LastID 2, so the first item added gets 3.
  EXPECT_EQ(oldID, 3);
  item->FailAlterIDReferences = true;
  EXPECT_EQ(ErrorOf([&] { item->ResetID(); }).first, 9999);
  EXPECT_EQ(item->AlterIDCalls, 1);
  // The new ID is assigned before the references are altered, and it is not taken back when that
  // step raises. Callers cannot count on the old ID after a failure.
  EXPECT_EQ(item->ID(), 4);
  EXPECT_EQ(config.LastID(), 4);
  item->FailAlterIDReferences = false;
  item->ResetID();
  // The next attempt moves on to 5; the 4 from the failed one is not handed out again.
  EXPECT_EQ(item->ID(), 5);
}

TEST(ConfigObjectTest, NextIDWrapsToOne) {
  TWYVConfig config;
  EXPECT_EQ(config.ID(), 1);
  EXPECT_EQ(config.LastID(), 2);
  EXPECT_EQ(config.GetNextID(), 3);
  // The largest Int32, from which a plain increment would overflow.
  config.SetLastID(2147483647);
  EXPECT_EQ(config.GetNextID(), 1);
}

TEST(ConfigObjectTest, CheckVersionRefusesBodiesAbove205) {
  TestItem item(nullptr);
  item.SetName(u"Body");
  // Exactly 20500 is still accepted, so the limit itself is included.
  EXPECT_EQ(ErrorOf([&] { item.CheckVersion(Currency::FromRaw(20500)); }).first, 0);
  auto [code, message] = ErrorOf([&] { item.CheckVersion(Currency::FromRaw(20501)); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the item Body (The object has been updated by a newer version "
            u"of the engine)");
}

TEST(ConfigObjectTest, ErrorsNameTheParentWhenItHasKindAndName) {
  TWYVConfig config;
  // An item finds this owner through its list: the item's parent is the list and the list's parent
  // is the owner.
  TestOwner owner(&config, u"Sales", u"database");
  TestItems list(&config);
  list.SetParent(&owner);
  TestItem* item = list.AddItem(u"Orders");
  TestItem loose(&config);
  loose.SetName(u"Lone");
  // Has a kind but no name, so the messages must leave the parent out altogether and not print
  // half of it.
  TestOwner unnamed(&config, u"", u"database");
  TestItems unnamedList(&config);
  unnamedList.SetParent(&unnamed);
  TestItem* inUnnamed = unnamedList.AddItem(u"Other");

  struct Case {
    std::function<void()> Work;
    int32_t Code;
    std::u16string Message;
  };
  // In the dependency errors, each of the two objects brings its own parent text or none, so the
  // rows cover both sides with and without an owner. The lambdas refer to the objects above and
  // run only in the loop below.
  const std::vector<Case> cases = {
      {[&] { item->MetadataError(u"bad"); }, 100,
       u"There is an error in the metadata for the item Orders in the database Sales (bad)"},
      {[&] { loose.MetadataError(u"bad"); }, 100, u"There is an error in the metadata for the item Lone (bad)"},
      {[&] { inUnnamed->MetadataError(u"bad"); }, 100, u"There is an error in the metadata for the item Other (bad)"},
      {[&] { item->SystemObjectError(); }, 200,
       u"This operation cannot be performed on the system item Orders in the database Sales or any privileges "
       u"granted to it"},
      {[&] { loose.SystemObjectError(); }, 200,
       u"This operation cannot be performed on the system item Lone or any privileges granted to it"},
      {[&] { item->InvalidIdentifierError(u"9x"); }, 406, u"Invalid item identifier '9x' in the database Sales"},
      {[&] { item->DependencyError(&loose, u"dropped"); }, 201,
       u"The item Orders in the database Sales cannot be dropped because it is still referenced by the item Lone"},
      {[&] { loose.DependencyError(item, u"renamed"); }, 201,
       u"The item Lone cannot be renamed because it is still referenced by the item Orders in the database Sales"},
      {[&] { item->DependencyError(item, u"dropped"); }, 201,
       u"The item Orders in the database Sales cannot be dropped because it is still referenced by the item Orders "
       u"in the database Sales"},
      {[&] { loose.DependencyError(&loose, u"dropped"); }, 201,
       u"The item Lone cannot be dropped because it is still referenced by the item Lone"},
  };
  for (const Case& c : cases) {
    auto [code, message] = ErrorOf(c.Work);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
  }
  // Line and column travel with error 100.
  const TRaised e = RaisedBy([&] { item->MetadataError(u"bad", 3, 9); });
  // A code of 0 would mean that nothing was raised, and the line and column would then prove
  // nothing.
  ASSERT_NE(e.Code, 0);
  EXPECT_EQ(e.Line, 3);
  EXPECT_EQ(e.Column, 9);
  item->SetSystemObject(true);
  // The same check raises for the flagged item and passes for the loose one, so the flag alone
  // decides here.
  EXPECT_EQ(ErrorOf([&] { item->CheckSystemObject(); }).first, 200);
  EXPECT_EQ(ErrorOf([&] { loose.CheckSystemObject(); }).first, 0);
}

TEST(ConfigObjectTest, TrimSQLTextDropsBlanksThenLineBreaks) {
  // This text ends in line breaks, so the pass for blanks finds nothing. The line breaks then go,
  // and the two blanks before them stay, because blanks are not looked at a second time.
  EXPECT_EQ(TWYVConfigObject::TrimSQLText(u"SELECT 1  \r\n\r\n"), u"SELECT 1  ");
  // Here the blanks at the very end go first, which uncovers the line break for the second pass.
  EXPECT_EQ(TWYVConfigObject::TrimSQLText(u"SELECT 1\r\n  "), u"SELECT 1");
  // A line feed without a carriage return is not taken for a line break and stays.
  EXPECT_EQ(TWYVConfigObject::TrimSQLText(u"a\n"), u"a\n");
  EXPECT_EQ(TWYVConfigObject::TrimSQLText(u""), u"");
}

TEST(ConfigObjectTest, PeekIDLeavesThePosition) {
  TWYVMemoryStream stream(csUnicode);
  stream.WriteInteger(1234);
  stream.Position(0);
  EXPECT_EQ(TWYVConfigObject::PeekID(stream), 1234);
  EXPECT_EQ(stream.Position(), 0);
  // Two of the four bytes remain, too few for an ID. The answer is then 0 with no error, and the
  // position is still left alone.
  stream.Position(2);
  EXPECT_EQ(TWYVConfigObject::PeekID(stream), 0);  // too few bytes
  EXPECT_EQ(stream.Position(), 2);
}

TEST(ConfigObjectTest, CheckDependenciesNamesTheLowestIDDependent) {
  TWYVConfig config;
  TestItems list(&config);
  // The three items get IDs 3, 4 and 5 in the order they are added.
  TestItem* target = list.AddItem(u"Target");
  TestItem* late = list.AddItem(u"Late");
  TestItem* early = list.AddItem(u"Early");
  // Moves Early from 5 to 2. It still stands behind Late in the list, so list order and ID order
  // now disagree and the message shows which one is followed.
  early->SetID(2);  // lower than Late's
  late->Reference(target);
  early->Reference(target);
  auto [code, message] = ErrorOf([&] { target->CheckDependencies(u"dropped"); });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(message, u"The item Target cannot be dropped because it is still referenced by the item Early");
  EXPECT_EQ(target->Dependencies().size(), 2u);
  // Collected once: a new reference is seen only after ResetReferences.
  TestItem* third = list.AddItem(u"Third");
  third->Reference(target);
  // The dependents were collected by CheckDependencies above, so this call keeps that set of two
  // and misses Third.
  target->UpdateDependencies();
  EXPECT_EQ(target->Dependencies().size(), 2u);
  // Drops the collected set, so the next update searches again and finds all three.
  target->ResetReferences();
  target->UpdateDependencies();
  EXPECT_EQ(target->Dependencies().size(), 3u);
  EXPECT_TRUE(target->GetHasDependencies());
  // Third refers to another object but nothing refers to it, so it may be dropped.
  EXPECT_EQ(ErrorOf([&] { third->CheckDependencies(u"dropped"); }).first, 0);
}

}  // namespace
}  // namespace wyv
