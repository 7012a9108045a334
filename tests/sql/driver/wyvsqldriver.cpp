// wyvsqldriver: a test program that runs SQL requests read from standard
// input against a fresh in-memory database in a local session (or, with
// "--data DIR", a database whose files are in DIR), and writes one answer
// per request to standard output. A query's result is a static copy of its
// rows; with "--live" queries ask for live results (read through the
// tables where the query allows it). It exits when standard input ends,
// closing the database. Our .test files reach the engine through it
// (logicrunner.cpp).
//
// The line protocol (UTF-8, every line ends with LF):
//
// Request:
//   a kind line, "statement" or "query" (the driver does not need it);
//   the SQL text, which may span lines, without a trailing ";";
//   a line holding one U+0000 character alone: the end of the request.
// START TRANSACTION, COMMIT and ROLLBACK are run by the database manager's
// StartTransaction (the whole database, no time limit), Commit and
// Rollback; a text that begins with SCRIPT is prepared as a script and run
// (its WITH RETURN cursor, if it left one open, is the result); every other
// text is prepared as a statement and executed.
//
// Response, one of:
//   ok                      the statement ran
//   ok N                    an INSERT, UPDATE or DELETE ran; N rows affected
//   error CODE MESSAGE      it failed: the engine's error code and message
//                           (line breaks in the message become blanks)
//   rows NROWS NCOLS        a result, followed by NROWS x NCOLS value
//                           lines, row by row
// A value line is "NULL", or a kind letter, a blank and the text:
//   I  an integer of any width, in decimal
//   R  a Float, with enough digits to read it back (%.17g)
//   D  a Decimal, in decimal
//   T  a character value, with "\\" for a backslash, "\n" for LF and "\r"
//      for CR
//   B  a Boolean, TRUE or FALSE
//   X  anything else (dates, times, intervals, bytes) in the engine's text
//      form
//
// Bad SQL is an error line, never the end of the program.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/support/sqlsession.h"

namespace {

using wyv::sqlsession::TSQLAnswer;
using wyv::sqlsession::TSQLAnswerKind;
using wyv::sqlsession::TSQLSession;
using wyv::sqlsession::TSQLValue;

std::string EscapeText(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string OneLine(std::string Text) {
  for (char& c : Text)
    if (c == '\n' || c == '\r') c = ' ';
  return Text;
}

void WriteAnswer(const TSQLAnswer& Answer, std::string& Out) {
  switch (Answer.Kind) {
    case TSQLAnswerKind::Ok:
      Out += Answer.Affected >= 0 ? "ok " + std::to_string(Answer.Affected) + "\n" : "ok\n";
      return;
    case TSQLAnswerKind::Error:
      Out += "error " + std::to_string(Answer.Code) + " " + OneLine(Answer.Message) + "\n";
      return;
    case TSQLAnswerKind::Rows:
      Out += "rows " + std::to_string(Answer.Rows.size()) + " " + std::to_string(Answer.Columns) + "\n";
      for (const auto& row : Answer.Rows)
        for (const TSQLValue& value : row) {
          if (value.Null) {
            Out += "NULL\n";
            continue;
          }
          Out += value.Kind;
          Out += ' ';
          Out += value.Kind == 'T' ? EscapeText(value.Text) : OneLine(value.Text);
          Out += '\n';
        }
      return;
  }
}

// Reads one request's SQL text; false at the end of input.
bool ReadRequest(std::istream& In, std::string& SQL) {
  std::string line;
  // The kind line (blank lines before it are passed over).
  do {
    if (!std::getline(In, line)) return false;
  } while (line.empty());
  SQL.clear();
  bool first = true;
  while (std::getline(In, line)) {
    if (line.size() == 1 && line[0] == '\0') return true;
    if (!first) SQL += '\n';
    SQL += line;
    first = false;
  }
  // Input ended inside a request: run what came.
  return !SQL.empty();
}

int RunDriver(int argc, char** argv) {
  std::string folder;
  bool live = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--live") {
      live = true;
    } else {
      std::fprintf(stderr, "usage: %s [--data DIR] [--live]\n", argv[0]);
      return 2;
    }
  }
  TSQLSession sql(folder, live);
  std::string text;
  std::string out;
  while (ReadRequest(std::cin, text)) {
    out.clear();
    WriteAnswer(sql.Run(text), out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return RunDriver(argc, argv);
  } catch (const wyv::EWYVException& e) {
    std::fprintf(stderr, "wyvsqldriver: error %d %s\n", e.ErrorCode(), wyv::ToUtf8(e.ErrorMsg()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wyvsqldriver: %s\n", e.what());
  }
  return 1;
}
