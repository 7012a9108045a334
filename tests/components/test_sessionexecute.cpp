/*
 * Exercises the session and database components with SQL: name lists, rows affected, parameters,
 * bound datasets and transactions. The suite runs once per cursor kind, and SetUp builds a new
 * backend with the same schema before each test, so the expected names and counts follow from the
 * statements there plus those of the test itself. Statements given to the database component act
 * on the tables of Shop, while those given to the session component act on the configuration.
 * Results come back through string lists, return values, a parameter list or a query that the
 * caller passes in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datasettestsupport.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvscript.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {
namespace {

// Two tables, a view, a procedure and a function in the database "Shop".
class SessionExecuteTest : public ::testing::TestWithParam<dstest::TCursorKind> {
 protected:
  // Null when the cursor kind cannot run here; SetUp then skips the test, so the test bodies use
  // it without a check.
  std::unique_ptr<dstest::TDataSetBackend> Backend;

  // The order matters: the view and the inserts need the Orders table to exist.
  void SetUp() override {
    Backend = dstest::MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Orders (Id INTEGER, Total INTEGER, PRIMARY KEY (Id))");
    Backend->Execute(u"CREATE TABLE Customers (Id INTEGER, PRIMARY KEY (Id))");
    Backend->Execute(u"CREATE VIEW BigOrders AS SELECT * FROM Orders WHERE Total > 100");
    Backend->Execute(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS BIGINT BEGIN RETURN x * 2; END");
    Backend->Execute(u"CREATE PROCEDURE Nothing (IN a INTEGER) BEGIN END");
    // The totals are picked around 100: one row lies below it and two lie above, which gives the
    // counts of 1 and 2 expected further down.
    for (const char16_t* row : {u"1, 50", u"2, 150", u"3, 250"}) {
      Backend->Execute(u"INSERT INTO Orders (Id, Total) VALUES (" + std::u16string(row) + u")");
    }
  }

  static std::vector<std::u16string> Items(const TStringList& List) { return List.Items(); }
};

TEST_P(SessionExecuteTest, NameListsReadTheInformationTables) {
  TWYVSession& session = Backend->SessionComponent();
  const std::u16string database = Backend->DatabaseComponent().DatabaseName();
  TStringList list;
  // The old entry shows that the call replaces the content of the list instead of adding to it.
  list.Add(u"stale");
  session.GetTableNames(database, list);
  // The view is listed with the tables, and the names come back sorted rather than in the order of
  // creation.
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"BigOrders", u"Customers", u"Orders"}));
  session.GetStoredProcNames(database, list);
  // Functions count as stored procedures here, so Twice appears beside Nothing.
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"Nothing", u"Twice"}));
  // A database that cannot be opened gives an empty list, not an error.
  session.GetTableNames(u"NoSuchDatabase", list);
  // The list still held two names from the call before, so a count of 0 also proves that the
  // failed call cleared it.
  EXPECT_EQ(list.Count(), 0);
}

// The engine's databases, read from the configuration whichever database
// components exist; a session that cannot connect gives an empty list.
TEST_P(SessionExecuteTest, GetDatabasesListsTheEnginesDatabasesSorted) {
  TWYVSession& session = Backend->SessionComponent();
  TStringList list;
  list.Add(u"stale");
  session.GetDatabases(list);
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"Shop"}));
  // Reading the list makes no database component.
  TStringList components;
  // GetDatabaseNames answers the names of the database components, which need not equal the names
  // of the engine's databases that GetDatabases reads.
  session.GetDatabaseNames(components);
  EXPECT_EQ(Items(components), (std::vector<std::u16string>{Backend->DatabaseComponent().DatabaseName()}));
  // Vault is created before Attic, so the sorted result below cannot come from the order of
  // creation.
  session.Execute(u"CREATE DATABASE \"Vault\" IN MEMORY");
  session.Execute(u"CREATE DATABASE \"Attic\" IN MEMORY");
  session.GetDatabases(list);
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"Attic", u"Shop", u"Vault"}));

  // The settings serve both cursor kinds at once: port 1 with a timeout of 1 makes a remote
  // connection fail quickly, and the unknown user makes a local one fail.
  TWYVSession unreachable(nullptr);
  // Session names identify sessions, so the second one needs a name of its own beside the
  // backend's.
  unreachable.SetSessionName(session.SessionName() + u"Unreachable");
  unreachable.SetSessionType(session.SessionType());
  unreachable.SetRemotePort(1);
  unreachable.SetRemoteConnectionTimeout(1);
  unreachable.SetLocalConfigPath(session.LocalConfigPath());
  unreachable.SetLocalConfigName(session.LocalConfigName());
  unreachable.SetLoginUser(u"Nobody");  // refused by a local configuration
  list.Add(u"stale");
  unreachable.GetDatabases(list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(unreachable.Connected());
}

// The datasets bound to a database, in the order they registered, as the
// engine's database-bound datasets.
TEST_P(SessionExecuteTest, GetDataSetAnswersTheRegisteredDataSets) {
  TWYVDatabase& database = Backend->DatabaseComponent();
  // The query finds its session and database by name, so both names must be set before Open.
  auto openQuery = [&](TWYVQuery& Query, std::u16string_view Sql) {
    Query.SetSessionName(database.SessionName());
    Query.SetDatabaseName(database.DatabaseName());
    Query.SetSQL(Sql);
    Query.Open();
  };
  // The backend may already have datasets bound, so the indexes below are counted from this value
  // instead of from 0.
  const int32_t before = database.DataSetCount();
  TWYVQuery orders(nullptr);
  TWYVQuery customers(nullptr);
  openQuery(orders, u"SELECT * FROM Orders");
  openQuery(customers, u"SELECT * FROM Customers");
  ASSERT_EQ(database.DataSetCount(), before + 2);
  EXPECT_EQ(database.GetDataSet(before), &orders);
  EXPECT_EQ(database.GetDataSet(before + 1), &customers);
  // An index outside the list answers null and does not raise; before + 2 is the first one past
  // the end.
  for (int32_t outside : {-1, before + 2, 1000}) EXPECT_EQ(database.GetDataSet(outside), nullptr) << outside;
  orders.Close();
  orders.SetSQL(u"SELECT * FROM Customers");  // an unprepared query lets go of the database
  // With orders gone the list closes up: customers moves from index before + 1 to before.
  ASSERT_EQ(database.DataSetCount(), before + 1);
  EXPECT_EQ(database.GetDataSet(before), &customers);
  // Customers never gets a row, so 0 is the true count, read through the pointer that GetDataSet
  // answered.
  EXPECT_EQ(database.GetDataSet(before)->RecordCount(), 0);
  customers.Close();
}

TEST_P(SessionExecuteTest, DatabaseExecuteAnswersRowsAffectedAndCopiesParameters) {
  TWYVDatabase& database = Backend->DatabaseComponent();
  // Counts the messages of all the statements below; the test asks only that there is at least
  // one.
  int32_t logged = 0;
  database.OnLogMessage = [&](TComponent*, std::u16string_view) { ++logged; };
  // The rows with 150 and 250 match and become 151 and 251; the row with 50 stays as it is.
  EXPECT_EQ(database.Execute(u"UPDATE Orders SET Total = Total + 1 WHERE Total > 100"), 2);
  TParams params;
  params.CreateParam(ftInteger, u"Low", ptInput).SetValue(Variant(int32_t(100)));
  // Only the row with 50 is below 100. The parameter is passed by pointer because values are
  // copied back after the run, and an input must survive that unchanged.
  EXPECT_EQ(database.Execute(u"DELETE FROM Orders WHERE Total < :Low", &params), 1);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Items(0).Value(), Variant(int32_t(100)));
  // A temporary query reports through the database's message events.
  database.Execute(u"ALTER TABLE Customers ADD COLUMN Note VARCHAR(5)");
  EXPECT_GT(logged, 0);
  // A query given by the caller is used and left open on a result.
  TWYVQuery query(nullptr);
  // One of the three rows was deleted above, so the select answers the 2 that remain.
  EXPECT_EQ(database.Execute(u"SELECT * FROM Orders", nullptr, &query), 2);
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.RequestSensitive());
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();
}

// The session runs its statements on the configuration database.
TEST_P(SessionExecuteTest, SessionExecuteRunsOnTheConfiguration) {
  TWYVQuery query(nullptr);
  // Shop is the only database at this point, so the configuration's table has one row.
  EXPECT_EQ(Backend->SessionComponent().Execute(u"SELECT * FROM Databases", nullptr, &query), 1);
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(query.DatabaseName(), u"Configuration");
  EXPECT_EQ(query.Fields(0).AsString(), u"Shop");
  query.Close();
}

TEST_P(SessionExecuteTest, DatabaseExecuteScriptCopiesParametersBothWays) {
  // Only the input is created here. The output is added when the script's parameters are copied
  // back, so the count grows from 1 to 2, and 20 * 2 gives 40.
  TParams params;
  params.CreateParam(ftInteger, u"n", ptInput).SetValue(Variant(int32_t(20)));
  Backend->DatabaseComponent().ExecuteScript(u"SCRIPT (IN n INTEGER, OUT twice INTEGER)\nBEGIN\n  SET twice = n * 2;\nEND",
                                  &params);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.ParamByName(u"twice").Value(), Variant(int32_t(40)));
}

TEST_P(SessionExecuteTest, AWholeDatabaseTransactionCoversEveryTable) {
  TWYVDatabase& database = Backend->DatabaseComponent();
  // Holds the expected answers for one name: WholeDatabase for the transaction started with an
  // empty list, TableList for the one that names Orders alone.
  struct Case {
    const char16_t* Table;
    bool WholeDatabase;
    bool TableList;
  };
  // The lower-case customers shows that case is ignored. A view and a procedure are not tables, so
  // they answer false even when the whole database is covered.
  const Case cases[] = {
      {u"Orders", true, true}, {u"customers", true, false}, {u"BigOrders", false, false}, {u"Nothing", false, false}};
  EXPECT_FALSE(database.TableInTransaction(u"Orders"));
  // An empty list means every table, not none.
  database.StartTransaction(std::vector<std::u16string>{});
  for (const Case& c : cases) EXPECT_EQ(database.TableInTransaction(c.Table), c.WholeDatabase) << ToUtf8(c.Table);
  database.Rollback();
  // The upper-case name must still match Orders, while Customers stays outside this transaction.
  database.StartTransaction(std::vector<std::u16string>{u"ORDERS"});
  for (const Case& c : cases) EXPECT_EQ(database.TableInTransaction(c.Table), c.TableList) << ToUtf8(c.Table);
  database.Rollback();
}

// Runs every test above for both the local and the remote cursor kind; CursorKindName supplies the
// readable test suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, SessionExecuteTest, ::testing::Values(dstest::TCursorKind::Local, dstest::TCursorKind::Remote),
                         dstest::CursorKindName);

}  // namespace
}  // namespace wyv
