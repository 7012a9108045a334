/*
 * Runs a TWYVDatabase through opening, transactions and closing against a fake local engine that
 * logs its calls as text and can be told to fail. Session and database are tied by the session
 * name alone, so opening the database opens the session and logs in before a handle is asked for.
 * The tests look at the component's state, at the message raised, or at the log, whose order shows
 * what reached the engine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "componenttestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvsession.h"

namespace wyv {
namespace {

using comptest::TFakeLocalEngine;

// A session on the fake local engine with one designed database component.
class DatabaseTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the fake engine outlives Owner, to which the
  // components are passed.
  TFakeLocalEngine Local;
  TComponent Owner{nullptr};
  TWYVSession* Session = new TWYVSession(&Owner);
  TWYVDatabase* Database = nullptr;

  void SetUp() override {
    Session->SetSessionName(u"Books");
    Database = new TWYVDatabase(&Owner);
    Database->SetSessionName(u"Books");
    Database->SetDatabaseName(u"Ledger");
    Database->SetDatabase(u"Accounts");
  }

  // Returns the message of the EDatabaseError that Call raises, or a marker text when it raises
  // nothing, so a missing error shows up as a text mismatch. An exception of another type passes
  // through and fails the test.
  static std::u16string MessageOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EDatabaseError& E) {
      return E.Message();
    }
    return u"(nothing raised)";
  }
};

TEST_F(DatabaseTest, OpenAsksTheSessionForASharedDatabase) {
  EXPECT_EQ(Database->Session(), Session);
  Database->Open();
  EXPECT_TRUE(Session->Connected());
  EXPECT_NE(Database->Handle(), nullptr);
  EXPECT_EQ(MessageOf([&] { Database->SetDatabase(u"Other"); }),
            u"Cannot perform this operation on an open database");
  EXPECT_NO_THROW(Database->SetDatabase(u"ACCOUNTS"));  // the same name ignoring case
  Database->Close();
  EXPECT_EQ(Database->Handle(), nullptr);
  // The comparison covers the whole log, so it also proves that neither SetDatabase call made
  // while open reached the engine.
  EXPECT_EQ(Local.Log.Calls, (std::vector<std::string>{"Open Books ", "Login  ", "OpenDatabase Accounts 1",
                                                       "CloseDatabase"}));
}

TEST_F(DatabaseTest, NamesAreCheckedWithinTheSession) {
  auto* other = new TWYVDatabase(&Owner);
  other->SetSessionName(u"Books");
  EXPECT_EQ(MessageOf([&] { other->SetDatabaseName(u"LEDGER"); }), u"Database name 'LEDGER' already exists");
  auto* unnamed = new TWYVDatabase(&Owner);
  unnamed->SetSessionName(u"Books");
  EXPECT_EQ(MessageOf([&] { unnamed->Open(); }), u"Database name is missing");
  EXPECT_EQ(MessageOf([&] { unnamed->SetSessionName(u"Nobody"); unnamed->SetDatabaseName(u"X"); unnamed->Open(); }),
            u"Session name 'Nobody' is not valid");
}

TEST_F(DatabaseTest, TransactionsStartCommitAndRollBack) {
  EXPECT_EQ(MessageOf([&] { Database->StartTransaction(std::vector<std::u16string>{}); }),
            u"Cannot perform this operation on a closed database");
  Database->Open();
  Database->StartTransaction(std::vector<std::u16string>{u"Invoices", u"Payments"}, 5000);
  EXPECT_TRUE(Database->InTransaction());
  // Table names match without regard to case: started as "Invoices", found as "invoices".
  EXPECT_TRUE(Database->TableInTransaction(u"invoices"));
  EXPECT_FALSE(Database->TableInTransaction(u"Customers"));
  EXPECT_EQ(MessageOf([&] { Database->StartTransaction(std::vector<std::u16string>{}); }),
            u"Database 'Ledger' already has an active transaction");
  Database->Commit(true);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(MessageOf([&] { Database->Rollback(); }), u"Database 'Ledger' has no active transaction");
  Database->StartTransaction(std::vector<std::u16string>{});
  Database->Rollback();
  // Entries 0 to 2 belong to opening. The refused calls left no entry, so the first transaction is
  // entry 3: two table names and the 5000 passed in. Entry 5 shows an empty list and -1 for the
  // omitted argument.
  EXPECT_EQ(Local.Log.Calls[3], "StartTransaction 2 5000");
  EXPECT_EQ(Local.Log.Calls[4], "Commit 10");
  EXPECT_EQ(Local.Log.Calls[5], "StartTransaction 0 -1");
  EXPECT_EQ(Local.Log.Calls[6], "Rollback");
}

TEST_F(DatabaseTest, ClosingInATransactionRollsItBack) {
  Database->Open();
  Database->StartTransaction(std::vector<std::u16string>{});
  Database->Close();
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Local.Log.Calls, (std::vector<std::string>{"Open Books ", "Login  ", "OpenDatabase Accounts 1",
                                                       "StartTransaction 0 -1", "Rollback", "CloseDatabase"}));
  // A failing rollback still lets the database go.
  Database->Open();
  Database->StartTransaction(std::vector<std::u16string>{});
  Local.Fail.Rollback = [] { throw EWYVException(300, u"Cannot lock the table"); };
  EXPECT_NO_THROW(Database->Close());
  EXPECT_EQ(Database->Handle(), nullptr);
  EXPECT_FALSE(Database->InTransaction());
}

TEST_F(DatabaseTest, AFailedCommitLeavesTheTransactionForARollback) {
  Database->Open();
  Database->StartTransaction(std::vector<std::u16string>{});
  Local.Fail.Commit = [] { throw EWYVException(300, u"Cannot lock the table"); };
  try {
    Database->Commit();
    FAIL();
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 300);
  }
  // A coded error keeps the transaction active, so the caller can still roll back; the abort
  // further down ends it instead.
  EXPECT_TRUE(Database->InTransaction());
  Database->Rollback();
  EXPECT_FALSE(Database->InTransaction());
  // An engine abort during commit is swallowed and ends the transaction.
  Database->StartTransaction(std::vector<std::u16string>{});
  Local.Fail.Commit = [] { throw EWYVAbortException(u"cancelled"); };
  EXPECT_NO_THROW(Database->Commit());
  EXPECT_FALSE(Database->InTransaction());
}

TEST_F(DatabaseTest, TableNamesOfAnyStringKind) {
  Database->Open();
  EXPECT_EQ(MessageOf([&] {
              // Positions count from zero: the integer 7 is the second value, hence position 1.
              // One bad value refuses the whole list, and no transaction is left active.
              Database->StartTransaction(std::vector<Variant>{Variant(std::u16string(u"A")), Variant(int32_t(7))});
            }),
            u"Invalid table name passed to StartTransaction in position 1");
  EXPECT_FALSE(Database->InTransaction());
  Database->StartTransaction(std::vector<Variant>{Variant(std::u16string(u"A")), Variant(std::string("B"))});
  EXPECT_TRUE(Database->TableInTransaction(u"b"));
}

TEST_F(DatabaseTest, ClosingTheSessionClosesItsDatabases) {
  Database->Open();
  Database->StartTransaction(std::vector<std::u16string>{});
  Session->Close();
  EXPECT_FALSE(Database->Connected());
  EXPECT_FALSE(Database->InTransaction());
}

TEST_F(DatabaseTest, AFreedSessionLeavesItsDatabasesUnbound) {
  // The database must drop its pointer when the session is deleted, or Session() would return a
  // dangling one.
  delete Session;
  EXPECT_EQ(Database->Session(), nullptr);
  EXPECT_EQ(Database->SessionName(), u"");
}

}  // namespace
}  // namespace wyv
