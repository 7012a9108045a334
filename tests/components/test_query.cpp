#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datasettestsupport.h"
#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {
namespace {

std::u16string ComponentErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDatabaseError& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return ExceptionMessage(E);
  }
  return u"(nothing raised)";
}

// A query component counting its prepare events.
class TCountedQuery : public TWYVQuery {
 public:
  TCountedQuery() : TWYVQuery(nullptr) {
    AfterPrepare = [this](TComponent*) { ++Prepares; };
    AfterUnPrepare = [this](TComponent*) { ++UnPrepares; };
  }
  // The query's own destruction unprepares after the counters are gone.
  ~TCountedQuery() override {
    AfterPrepare = nullptr;
    AfterUnPrepare = nullptr;
  }
  int32_t Prepares = 0;
  int32_t UnPrepares = 0;
};

// Queries on the database "Shop" of a real session, one table per kind:
// Orders (3 rows) and Items (2 per order).
class QueryTest : public ::testing::TestWithParam<dstest::TCursorKind> {
 protected:
  std::unique_ptr<dstest::TDataSetBackend> Backend;
  dstest::TLocalBackend* Local = nullptr;

  void SetUp() override {
    Backend = dstest::MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Local = dynamic_cast<dstest::TLocalBackend*>(Backend.get());
    Backend->Execute(u"CREATE TABLE Orders (Id INTEGER, Customer VARCHAR(10), PRIMARY KEY (Id))");
    Backend->Execute(u"CREATE TABLE Items (OrderId INTEGER, Line INTEGER, Qty INTEGER, PRIMARY KEY (OrderId, Line))");
    for (int32_t order = 1; order <= 3; ++order) {
      const std::u16string id = FromUtf8(std::to_string(order));
      Backend->Execute(u"INSERT INTO Orders (Id, Customer) VALUES (" + id + u", 'c" + id + u"')");
      for (int32_t line = 1; line <= 2; ++line) {
        const std::u16string l = FromUtf8(std::to_string(line));
        Backend->Execute(u"INSERT INTO Items (OrderId, Line, Qty) VALUES (" + id + u", " + l + u", " + id + l + u")");
      }
    }
  }

  void Bind(TWYVQuery& Query) {
    Query.SetSessionName(Local->Session().SessionName());
    Query.SetDatabaseName(Local->Database().DatabaseName());
  }
};

TEST_P(QueryTest, TextChangesAtTheEndsOnlyChangeNothing) {
  TCountedQuery q;
  Bind(q);
  q.SetSQL(u"SELECT * FROM Orders WHERE Id = :Id");
  q.ParamByName(u"Id").SetValue(Variant(int32_t(2)));
  q.Prepare();
  const std::u16string same[] = {u"  SELECT * FROM Orders WHERE Id = :Id", u"SELECT * FROM Orders WHERE Id = :Id\r\n",
                                 u"\r\nSELECT * FROM Orders WHERE Id = :Id\r\n\r\n",
                                 u"   SELECT * FROM Orders WHERE Id = :Id   "};
  for (const std::u16string& text : same) {
    SCOPED_TRACE(ToUtf8(text));
    q.SetSQL(text);
    EXPECT_TRUE(q.Prepared());
    EXPECT_EQ(q.UnPrepares, 0);
  }
  q.SetSQL(u"SELECT * FROM Orders WHERE Id > :Id");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.UnPrepares, 1);
  // The value the user gave survives the rescan by name.
  EXPECT_EQ(q.ParamByName(u"Id").Value(), Variant(int32_t(2)));
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName(u"Customer").AsString(), u"c3");
}

TEST_P(QueryTest, MarkersBecomeQuestionMarksOneParameterPerOccurrence) {
  struct Case {
    const char* Name;
    bool ParamCheck;
    std::u16string SQL;
    std::u16string Text;
    std::vector<std::u16string> Params;
  };
  const Case cases[] = {
      {"a repeated marker", true, u"SELECT * FROM Items WHERE OrderId = :A OR Qty = :A",
       u"SELECT * FROM Items WHERE OrderId = ? OR Qty = ?", {u"A", u"A"}},
      {"quoted names and markers inside quotes and comments", true,
       u"SELECT ':X' FROM Items /* :Y */ WHERE OrderId = :\"B c\" AND Qty = :D",
       u"SELECT ':X' FROM Items /* :Y */ WHERE OrderId = ? AND Qty = ?", {u"B c", u"D"}},
      {"ParamCheck off leaves Params as the user filled it", false, u"SELECT * FROM Items WHERE OrderId = :A",
       u"SELECT * FROM Items WHERE OrderId = ?", {u"Mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVQuery q(nullptr);
    q.SetParamCheck(c.ParamCheck);
    q.Params().CreateParam(ftInteger, u"Mine", ptInput);
    q.SetSQL(c.SQL);
    EXPECT_EQ(q.Text(), c.Text);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params().Items(i).Name());
    EXPECT_EQ(names, c.Params);
  }
}

TEST_P(QueryTest, ExecSQLOfAnUpdateClosesAndReleasesTheDatabase) {
  struct Case {
    const char* Name;
    bool PrepareFirst;
    bool BoundAfter;
  };
  const Case cases[] = {{"unprepared", false, false}, {"prepared", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCountedQuery q;
    Bind(q);
    q.SetSQL(u"UPDATE Items SET Qty = Qty + 1 WHERE OrderId = :Id");
    q.ParamByName(u"Id").SetValue(Variant(int32_t(2)));
    if (c.PrepareFirst) q.Prepare();
    q.ExecSQL();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), 2);
    EXPECT_EQ(q.Database() != nullptr, c.BoundAfter);
    EXPECT_EQ(q.Prepared(), c.BoundAfter);
    EXPECT_GE(q.ExecutionTime(), 0.0);
    EXPECT_EQ(Local->Database().DataSetCount(), c.BoundAfter ? 1 : 0);
  }
  TWYVQuery check(nullptr);
  Bind(check);
  check.SetSQL(u"SELECT SUM(Qty) AS Total FROM Items WHERE OrderId = 2");
  check.Open();
  EXPECT_EQ(check.FieldByName(u"Total").AsInteger(), 21 + 22 + 4);
}

TEST_P(QueryTest, ASelectOpensAndClosingGivesTheDatabaseBack) {
  TWYVQuery q(nullptr);
  Bind(q);
  EXPECT_EQ(ComponentErrorOf([&] { q.Open(); }), u"No SQL statement specified");
  EXPECT_EQ(q.Database(), nullptr);
  q.SetSQL(u"SELECT Id, Customer FROM Orders ORDER BY Id");
  q.SetRequestPlan(true);
  q.ExecSQL();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_FALSE(q.Plan().empty());
  EXPECT_EQ(q.EngineVersion(), u"2.26 Build 5");
  q.Close();
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_FALSE(q.Prepared());
}

TEST_P(QueryTest, DatabaseNameIgnoresCaseSessionNameDoesNot) {
  TCountedQuery q;
  Bind(q);
  q.SetSQL(u"SELECT * FROM Orders");
  q.Open();
  const std::u16string database = q.DatabaseName();
  std::u16string upper = database;
  for (char16_t& ch : upper) ch = (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch;
  q.SetDatabaseName(upper);
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.DatabaseName(), database);
  q.Close();
  q.Prepare();
  std::u16string session = q.SessionName();
  for (char16_t& ch : session) ch = (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch;
  q.SetSessionName(session);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.SessionName(), session);
}

TEST_P(QueryTest, ADetailFollowsItsMaster) {
  TWYVQuery master(nullptr);
  Bind(master);
  master.SetSQL(u"SELECT Id, Customer FROM Orders ORDER BY Id");
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TWYVQuery detail(nullptr);
  Bind(detail);
  detail.SetSQL(u"SELECT Line, Qty FROM Items WHERE OrderId = :Id ORDER BY Line");
  detail.SetDataSource(&source);
  master.Open();
  detail.Open();
  std::vector<int32_t> firstQty;
  for (int32_t order = 1; order <= 3; ++order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(detail.RecordCount(), 2);
    EXPECT_EQ(detail.FieldByName(u"Qty").AsInteger(), order * 10 + 1);
    master.Next();
  }
  std::vector<TField*> masterFields, detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &master.FieldByName(u"Id"));
  EXPECT_TRUE(detailFields.empty());
}

TEST_P(QueryTest, AnUnboundParameterWithoutAMasterFieldFails) {
  TWYVQuery master(nullptr);
  Bind(master);
  master.SetSQL(u"SELECT Id FROM Orders");
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  master.Open();
  TWYVQuery detail(nullptr);
  Bind(detail);
  detail.SetSQL(u"SELECT * FROM Items WHERE Qty = :Quantity");
  detail.SetDataSource(&source);
  EXPECT_EQ(ComponentErrorOf([&] { detail.Open(); }), u"Field 'Quantity' not found");
  EXPECT_FALSE(detail.Active());
  EXPECT_EQ(detail.Database(), nullptr);
  // A value the user gave is not taken from the master.
  detail.ParamByName(u"Quantity").SetValue(Variant(int32_t(32)));
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 1);
}

TEST_P(QueryTest, CircularLinksAreRefusedAlongTheChain) {
  TWYVQuery a(nullptr), b(nullptr), c(nullptr);
  TDataSource sa(nullptr), sb(nullptr), sc(nullptr);
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  sc.SetDataSet(&c);
  b.SetDataSource(&sa);
  c.SetDataSource(&sb);
  EXPECT_EQ(ComponentErrorOf([&] { a.SetDataSource(&sa); }), u"Circular datalinks are not allowed");
  EXPECT_EQ(ComponentErrorOf([&] { a.SetDataSource(&sc); }), u"Circular datalinks are not allowed");
  EXPECT_EQ(a.DataSource(), nullptr);
  EXPECT_NO_THROW(c.SetDataSource(&sa));
}

// The message events are bound only while the statement runs and only when
// assigned; they are cleared also when the statement fails.
TEST_P(QueryTest, MessageEventsAreBoundOnlyWhileRunning) {
  TWYVQuery q(nullptr);
  Bind(q);
  std::vector<std::u16string> logged;
  TWYVSessionManager* manager = Local->Session().Handle();
  q.OnLogMessage = [&](TComponent* Sender, std::u16string_view Text) {
    EXPECT_EQ(Sender, &q);
    logged.emplace_back(Text);
  };
  q.BeforePrepare = [&](TComponent*) { EXPECT_FALSE(bool(manager->OnLogMessage)); };
  q.SetSQL(u"ALTER TABLE Items ADD COLUMN Note VARCHAR(5)");
  q.ExecSQL();
  EXPECT_FALSE(logged.empty());
  EXPECT_FALSE(bool(manager->OnLogMessage));
  EXPECT_FALSE(bool(manager->OnStatusMessage));
  EXPECT_FALSE(bool(manager->OnProgress));
  q.SetSQL(u"UPDATE NoSuchTable SET Qty = 0");
  EXPECT_NE(ComponentErrorOf([&] { q.ExecSQL(); }), u"(nothing raised)");
  EXPECT_FALSE(bool(manager->OnLogMessage));
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Database(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryTest, ::testing::Values(dstest::TCursorKind::Local), dstest::CursorKindName);

}  // namespace
}  // namespace wyv
