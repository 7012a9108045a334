// The page searches against a plain transcription of the bisection rules
// (lo = 0, hi = KeyCount - 1, mid = (lo + hi) div 2, each probe moving the
// key, then the fix-ups), over random pages of both kinds, unique and not,
// with Integer (the inlined comparison) and VarChar keys: the key's final
// position and the returned comparison must be the same for every search;
// the descent's searches leave the key where Search and SearchKey do.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/storage/indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;

enum Kind { Exact, Partial, Next, NextPartial, RangeStart, RangeEnd, Key, ForInsert, KindCount };

// The integer key types with their ranges.
struct Width {
  int32_t DataType;
  int64_t Min, Max;
};
constexpr Width widths[] = {
    {tcSmallInt, INT16_MIN, INT16_MAX}, {tcInteger, INT32_MIN, INT32_MAX}, {tcBigInt, INT64_MIN, INT64_MAX}};

struct Outcome {
  int32_t KeyIndex, RowIndex, C;
  bool operator==(const Outcome&) const = default;
};

// The rules as written, one probe at a time.
Outcome Reference(TWYVIndexPage& Page, Kind How, TWYVKeyValues& V, int32_t PartialLength) {
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  const bool ext = Page.IsExternal();
  const int32_t partial = How == Partial || How == NextPartial ? PartialLength : 0;
  auto cmp = [&] { return key.Compare(V, partial, false); };
  const bool stopOn0 = How == Exact || How == Next || How == Key || How == ForInsert;
  const bool leftOnEqual = How == Partial || How == RangeStart;
  int32_t lo = 0, hi = Page.KeyCount() - 1, c = -1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    key.MoveTo(mid);
    c = cmp();
    if (stopOn0 && c == 0) break;
    if (c > 0 || (leftOnEqual && c == 0)) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  auto lowerFix = [&] {
    if (c < 0) {
      key.LastRow();
      if (ext && key.Next()) c = cmp();
    } else if (!ext && (c > 0 || How != Exact)) {
      key.Prior();
    }
  };
  auto upperFix = [&] {
    if (c <= 0) {
      key.LastRow();
      if (ext && key.Next()) c = cmp();
    } else if (!ext) {
      key.Prior();
    }
  };
  switch (How) {
    case Exact:
    case Partial:
    case RangeStart: lowerFix(); break;
    case Next:
    case NextPartial: upperFix(); break;
    case RangeEnd:
      if (c <= 0) {
        key.LastRow();
      } else {
        key.Prior();
      }
      break;
    case Key:
      if (c < 0) {
        lowerFix();
      } else if (c == 0) {
        c = key.SearchRow(V.GetRowID());
        if (c < 0 && ext) {
          key.Next();
        } else if (c > 0 && !ext) {
          key.Prior();
        }
      } else if (!ext) {
        key.Prior();
      }
      break;
    case ForInsert:
      if (c < 0) {
        key.MoveTo(key.KeyIndex() + 1);
      } else if (c == 0) {
        key.SearchRowForInsert(V.GetRowID());
      }
      break;
    default: break;
  }
  return {key.KeyIndex(), key.RowIndex(), c};
}

Outcome Actual(TWYVIndexPage& Page, Kind How, TWYVKeyValues& V, int32_t PartialLength) {
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  int32_t c = 0;
  switch (How) {
    case Exact: c = Page.Search(V, false, key); break;
    case Partial: c = Page.SearchPartial(V, PartialLength, false, key, false); break;
    case Next: c = Page.SearchNext(V, false, key); break;
    case NextPartial: c = Page.SearchNextPartial(V, PartialLength, false, key, false); break;
    case RangeStart: c = Page.SearchRangeStartKey(V, key); break;
    case RangeEnd: c = Page.SearchRangeEndKey(V, key); break;
    case Key: c = Page.SearchKey(V, key); break;
    case ForInsert: c = Page.SearchKeyForInsert(V, key); break;
    default: break;
  }
  return {key.KeyIndex(), key.RowIndex(), c};
}

// SearchForDescent (Exact) and SearchKeyForDescent (Key).
Outcome Descent(TWYVIndexPage& Page, Kind How, TWYVKeyValues& V) {
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  const int32_t c = How == Exact ? Page.SearchForDescent(V, false, key) : Page.SearchKeyForDescent(V, key);
  return {key.KeyIndex(), key.RowIndex(), c};
}

// Shapes 0-3: unique or not, Integer or VarChar. Shape 4: a descending
// BigInt with NULL keys; shape 5: two Integer columns, searched by one or
// both (ties of the first column go on to the second).
TEST(IndexPageSearch, EverySearchEndsWhereTheBisectionRulesSay) {
  for (int32_t shape = 0; shape < 6; ++shape) {
    const bool unique = shape < 4 && (shape & 1), text = shape == 2 || shape == 3;
    std::vector<TWYVIndexKeyColumnDef> columns{text ? Col(tcCharacter, subNone, 6) : Col(tcInteger)};
    if (shape == 4) columns = {Col(tcBigInt, subNone, 0, true)};
    if (shape == 5) columns = {Col(tcInteger), Col(tcInteger)};
    TWYVIndexKeyDef def(1, u"IX", unique ? itPrimaryKey : itPlain, columns);
    std::mt19937 rng(uint32_t(100 + shape));
    auto part = [&](int32_t k) {
      if (shape == 4 && k % 13 == 0) return KeyPart();
      if (shape == 5) return KeyPart(int64_t(k / 8));
      return text ? KeyPart(std::u16string(1, char16_t(u'a' + k / 26)) + char16_t(u'a' + k % 26)) : KeyPart(int64_t(k));
    };
    auto parts = [&](int32_t k, bool search) {
      std::vector<KeyPart> out;
      out.push_back(part(k));
      if (shape == 5 && (!search || k % 3 != 0)) out.emplace_back(int64_t(k % 8));
      return out;
    };
    for (int32_t round = 0; round < 60; ++round) {
      TestIndexOwner owner(def, 1024);
      TestPage page(owner);
      const uint8_t types[] = {ptRoot, ptInternal, ptExternal, ptRootExternal};
      page.Page.SetPageType(types[rng() % 4]);
      TWYVIndexKey key(def, &page.Page);
      const int32_t entries = 1 + int32_t(rng() % 40);
      for (int32_t e = 0; e < entries; ++e) {
        auto v = MakeValues(def, parts(int32_t(rng() % 60) * 2, false), int32_t(rng() % 50) * 2);
        try {
          page.Page.InsertKey(*v, e + 1, key);
        } catch (const EWYVException&) {
          // a duplicate: left out
        }
      }
      for (int32_t probe = 0; probe < 40; ++probe) {
        auto v = MakeValues(def, parts(int32_t(rng() % 124) - 1, true), int32_t(rng() % 102) - 1);
        const int32_t partial = int32_t(rng() % 2);
        for (int32_t how = 0; how < KindCount; ++how) {
          const Outcome want = Reference(page.Page, Kind(how), *v, partial);
          const Outcome got = Actual(page.Page, Kind(how), *v, partial);
          ASSERT_EQ(got, want) << "shape " << shape << " round " << round << " kind " << how << " type "
                               << page.Page.PageType() << " got " << got.KeyIndex << "/" << got.RowIndex << "/"
                               << got.C << " want " << want.KeyIndex << "/" << want.RowIndex << "/" << want.C;
          if (how != Exact && how != Key) continue;
          // An internal page answers 0 exactly when the search does; an
          // external one answers as it does.
          const Outcome descent = Descent(page.Page, Kind(how), *v);
          const std::string where = "shape " + std::to_string(shape) + " round " + std::to_string(round) + " kind " +
                                    std::to_string(how) + " type " + std::to_string(page.Page.PageType());
          ASSERT_EQ(descent.KeyIndex, want.KeyIndex) << where;
          ASSERT_EQ(descent.RowIndex, want.RowIndex) << where;
          if (page.Page.IsExternal()) {
            ASSERT_EQ(descent.C, want.C) << where;
          } else {
            ASSERT_EQ(descent.C == 0, want.C == 0) << where;
          }
        }
      }
    }
  }
}

// The inlined preparation and comparison of one integer column against the
// general ones: SmallInt, Integer and BigInt keys (NULLs and each type's
// extremes among them), searched by BigInt values of their own, also beyond
// the column's range and at Int64's ends, and by NULL; each number also as
// a value of the column's own type (with and without a partial length) and
// as a Float, which must land on the same entry.
TEST(IndexPageSearch, IntegerKeysAtTheirExtremesSearchLikeTheGeneralComparison) {
  for (const Width& w : widths) {
    for (bool unique : {false, true}) {
      TWYVIndexKeyDef def(1, u"IX", unique ? itPrimaryKey : itPlain, {Col(w.DataType)});
      TestIndexOwner owner(def, 1024);
      for (uint8_t type : {uint8_t(ptExternal), uint8_t(ptInternal)}) {
        TestPage page(owner);
        page.Page.SetPageType(type);
        TWYVIndexKey key(def, &page.Page);
        const std::vector<KeyPart> stored{KeyPart(), w.Min, w.Min + 1, int64_t(-1), int64_t(0), int64_t(1),
                                          w.Max - 1, w.Max};
        int32_t row = 1;
        for (const KeyPart& p : stored) {
          for (int32_t copy = 0; copy < (unique ? 1 : 2); ++copy) {
            auto v = MakeValues(def, {p}, row * 2);
            try {
              page.Page.InsertKey(*v, row, key);
            } catch (const EWYVException&) {
              // a second NULL in a unique index: left out
            }
            ++row;
          }
        }
        std::vector<KeyPart> searched = stored;
        for (int64_t extra : {INT64_MIN, INT64_MIN + 1, INT64_MAX, int64_t(-2), int64_t(2)}) searched.emplace_back(extra);
        if (w.Min > INT64_MIN) searched.emplace_back(w.Min - 1);
        if (w.Max < INT64_MAX) searched.emplace_back(w.Max + 1);
        for (const KeyPart& p : searched) {
          FreeValues v(def, {p});
          // The same number as a value of the column's own type (prepared
          // inline) and as a Float (prepared by the general loop), where
          // the column holds it and a double is exact.
          const bool number = std::holds_alternative<int64_t>(p);
          const int64_t n = number ? std::get<int64_t>(p) : 0;
          std::unique_ptr<TWYVContainedIndexKeyValues> own;
          if (number && n >= w.Min && n <= w.Max) own = MakeValues(def, {p});
          std::unique_ptr<FreeValues> asFloat;
          if (number && n > -(int64_t(1) << 53) && n < (int64_t(1) << 53))
            asFloat = std::make_unique<FreeValues>(def, std::vector<KeyPart>{double(n)});
          for (int32_t rowID : {0, 3, 100}) {
            v.List.SetRowID(rowID);
            if (own != nullptr) own->SetRowID(rowID);
            if (asFloat != nullptr) asFloat->List.SetRowID(rowID);
            for (int32_t how = 0; how < KindCount; ++how) {
              const std::string where = "type " + std::to_string(w.DataType) + " unique " + std::to_string(unique) +
                                        " page " + std::to_string(type) + " kind " + std::to_string(how) +
                                        " searched " + (number ? std::to_string(n) : std::string("NULL"));
              const Outcome want = Reference(page.Page, Kind(how), v.List, 0);
              const Outcome got = Actual(page.Page, Kind(how), v.List, 0);
              ASSERT_EQ(got, want) << where;
              if (own != nullptr) {
                ASSERT_EQ(Actual(page.Page, Kind(how), *own, 0), want) << where << " (own type)";
                ASSERT_EQ(Actual(page.Page, Kind(how), *own, 1), want) << where << " (own type, partial)";
              }
              if (asFloat != nullptr) {
                ASSERT_EQ(Actual(page.Page, Kind(how), asFloat->List, 0), want) << where << " (Float)";
              }
            }
          }
        }
      }
    }
  }
}

// SearchKey and SearchKeyForDescent told to interpolate (a delete's
// searches), and Search and SearchForDescent (a find by key), end where
// the bisection does, whatever the keys' spread: the
// guess from the first and last key's values lands anywhere from the
// boundary to the page's far end when the values crowd at one end, jump,
// or start with NULLs. Integer widths, unique and plain indexes, external
// and internal pages; searched by every stored value, its neighbours, the
// values between the ends and past them, NULL and each type's extremes.
TEST(IndexPageSearch, InterpolatedSearchesEndWhereTheBisectionDoes) {
  struct Layout {
    const char* Name;
    std::vector<int64_t> (*Values)(int64_t Min, int64_t Max);
    bool Nulls;
  };
  const auto dense = [](int64_t, int64_t) {
    std::vector<int64_t> v;
    for (int64_t k = 100; k < 160; ++k) v.push_back(k);
    return v;
  };
  const auto spread = [](int64_t, int64_t) {
    std::vector<int64_t> v;
    for (int64_t k = 0; k < 50; ++k) v.push_back(k * 37 - 500);
    return v;
  };
  const auto crowdedLow = [](int64_t, int64_t Max) {
    std::vector<int64_t> v;
    for (int64_t k = 0; k < 45; ++k) v.push_back(k);
    v.push_back(Max - 1);
    v.push_back(Max);
    return v;
  };
  const auto crowdedHigh = [](int64_t Min, int64_t Max) {
    std::vector<int64_t> v{Min, Min + 1};
    for (int64_t k = 44; k >= 0; --k) v.push_back(Max - 2 - k);
    return v;
  };
  const auto jumps = [](int64_t, int64_t) {
    std::vector<int64_t> v;
    for (int64_t k = 0; k < 48; ++k) v.push_back((k % 12) + (k / 12) * 1000);
    return v;
  };
  const auto one = [](int64_t, int64_t) { return std::vector<int64_t>{7}; };
  const Layout layouts[] = {{"dense", dense, false},
                            {"spread", spread, false},
                            {"crowded low", crowdedLow, false},
                            {"crowded high", crowdedHigh, false},
                            {"jumps", jumps, true},
                            {"dense after NULLs", dense, true},
                            {"one key", one, false},
                            {"one key after NULL", one, true}};
  for (const Width& w : widths) {
    for (const Layout& layout : layouts) {
      for (bool unique : {false, true}) {
        TWYVIndexKeyDef def(1, u"IX", unique ? itPrimaryKey : itPlain, {Col(w.DataType)});
        TestIndexOwner owner(def, 4096);
        for (uint8_t type : {uint8_t(ptExternal), uint8_t(ptInternal), uint8_t(ptRootExternal)}) {
          TestPage page(owner);
          page.Page.SetPageType(type);
          TWYVIndexKey key(def, &page.Page);
          std::vector<int64_t> values = layout.Values(w.Min, w.Max);
          int32_t row = 1;
          if (layout.Nulls) {
            auto v = MakeValues(def, {KeyPart()}, 2);
            page.Page.InsertKey(*v, row++, key);
          }
          for (int64_t value : values) {
            // A plain index holds two rows of each value.
            for (int32_t copy = 0; copy < (unique ? 1 : 2); ++copy) {
              auto v = MakeValues(def, {KeyPart(value)}, row * 2);
              page.Page.InsertKey(*v, row, key);
              ++row;
            }
          }
          std::vector<KeyPart> searched{KeyPart(), w.Min, w.Max, int64_t(0)};
          for (int64_t value : values)
            for (int64_t d : {int64_t(-1), int64_t(0), int64_t(1)})
              if ((d < 0 && value > w.Min) || d == 0 || (d > 0 && value < w.Max)) searched.emplace_back(value + d);
          for (int64_t step = 0; step <= 16; ++step) {
            const int64_t low = values.front(), high = values.back();
            searched.emplace_back(int64_t(__int128(low) + (__int128(high) - low) * step / 16));
          }
          for (const KeyPart& p : searched) {
            auto v = MakeValues(def, {p});
            for (int32_t rowID : {0, 2, 3, 40, 1000}) {
              v->SetRowID(rowID);
              const std::string where = std::string(layout.Name) + " type " + std::to_string(w.DataType) +
                                        " unique " + std::to_string(unique) + " page " + std::to_string(type) +
                                        " searched " +
                                        (std::holds_alternative<int64_t>(p) ? std::to_string(std::get<int64_t>(p))
                                                                            : std::string("NULL")) +
                                        " row ID " + std::to_string(rowID);
              const Outcome want = Reference(page.Page, Key, *v, 0);
              TWYVIndexKey a(def, &page.Page);
              const int32_t c = page.Page.SearchKey(*v, a, /*Interpolated=*/true);
              ASSERT_EQ((Outcome{a.KeyIndex(), a.RowIndex(), c}), want) << where;
              const Outcome plain = Descent(page.Page, Key, *v);
              TWYVIndexKey b(def, &page.Page);
              const int32_t cd = page.Page.SearchKeyForDescent(*v, b, /*Interpolated=*/true);
              ASSERT_EQ((Outcome{b.KeyIndex(), b.RowIndex(), cd}), plain) << where << " (descent)";
              // By the values alone (the row ID plays no part).
              const Outcome wantExact = Reference(page.Page, Exact, *v, 0);
              TWYVIndexKey e(def, &page.Page);
              const int32_t ce = page.Page.Search(*v, false, e, /*Interpolated=*/true);
              ASSERT_EQ((Outcome{e.KeyIndex(), e.RowIndex(), ce}), wantExact) << where << " (search)";
              const Outcome plainExact = Descent(page.Page, Exact, *v);
              TWYVIndexKey f(def, &page.Page);
              const int32_t cf = page.Page.SearchForDescent(*v, false, f, /*Interpolated=*/true);
              ASSERT_EQ((Outcome{f.KeyIndex(), f.RowIndex(), cf}), plainExact) << where << " (search for descent)";
            }
          }
        }
      }
    }
  }
}

}  // namespace
