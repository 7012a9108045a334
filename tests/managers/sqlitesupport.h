// SQLite in memory as the reference engine of the differential tests: one
// statement at a time, its rows taken apart into the SQL session's values
// (integers 'I', floating values 'R' in the "%.17g" form, text 'T').
// Only the managers test program links SQLite; both differentials
// (query/test_dmldifferential.cpp, query/test_querydifferential.cpp) use it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sqlsession.h"

namespace wyv::sqlsession {

// The outcome of one statement on SQLite, in the SQL session's terms.
struct TLiteAnswer {
  bool Failed = false;
  std::string Message;
  int64_t Changes = 0;
  std::vector<std::vector<TSQLValue>> Rows;
};

class TLiteDatabase {
 public:
  TLiteDatabase() { sqlite3_open(":memory:", &FDb); }
  ~TLiteDatabase() { sqlite3_close(FDb); }
  TLiteDatabase(const TLiteDatabase&) = delete;
  TLiteDatabase& operator=(const TLiteDatabase&) = delete;

  TLiteAnswer Run(const std::string& SQL) {
    TLiteAnswer answer;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, SQL.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      answer.Failed = true;
      answer.Message = sqlite3_errmsg(FDb);
      return answer;
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<TSQLValue> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        TSQLValue value;
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: break;
          case SQLITE_INTEGER:
            value = {.Null = false, .Kind = 'I', .Text = std::to_string(sqlite3_column_int64(statement, c))};
            break;
          case SQLITE_FLOAT: {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(statement, c));
            value = {.Null = false, .Kind = 'R', .Text = text};
            break;
          }
          default:
            value = {.Null = false, .Kind = 'T',
                     .Text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c))};
            break;
        }
        row.push_back(value);
      }
      answer.Rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
      answer.Failed = true;
      answer.Message = sqlite3_errmsg(FDb);
    }
    answer.Changes = sqlite3_changes(FDb);
    sqlite3_finalize(statement);
    return answer;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace wyv::sqlsession
