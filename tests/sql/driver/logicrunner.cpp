// wyvlogicrunner: runs one file of the sqllogictest format against the SQL
// test driver (wyvsqldriver.cpp, whose header comment is the line protocol
// spoken here) and prints one FAIL line per failing record, then
// "N passed, N failed". The exit status is 0 only when nothing failed.
//
//   wyvlogicrunner [--name NAME]... DRIVER FILE.test [DRIVER ARGUMENTS...]
//
// The records understood (separated by blank lines; "#" starts a comment
// line):
//   statement ok | statement error     the SQL text follows on the next
//                                      lines; an optional "----" line and
//                                      one more line give the start of the
//                                      driver's answer ("ok 3",
//                                      "error 700"), compared as a prefix
//   query <types> [nosort|rowsort|valuesort] [label]
//                                      the SQL text, "----", then the
//                                      expected values, one a line (or a
//                                      row a line, values separated by a
//                                      tab), or "N values hashing to MD5"
//   hash-threshold N                   answers of more than N values are
//                                      compared by their hash
//   skipif NAME | onlyif NAME          before a record: this engine is
//                                      named "wyvern", and by every --name
//                                      given (say "wyvern-live" for a run
//                                      of the driver with live results)
//   halt                               ends the file
// Values are written as the format prescribes whatever the engine's type:
// an I column as an integer, an R column with three decimals, a T column
// as text with every character outside ' '..'~' written '@', NULL as
// "NULL" and an empty text as "(empty)".
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A record whose answer takes longer than this fails and ends the run.
constexpr int AnswerTimeoutMs = 60000;

// ---- The driver as a child process ----------------------------------------------

class TDriverProcess {
 public:
  bool Start(const std::vector<std::string>& Command) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0) return false;
    if (pipe(fromChild) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    FPid = fork();
    if (FPid < 0) return false;
    if (FPid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[0]);
      close(toChild[1]);
      close(fromChild[0]);
      close(fromChild[1]);
      std::vector<char*> argv;
      for (const std::string& a : Command) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
    signal(SIGPIPE, SIG_IGN);
    return true;
  }

  ~TDriverProcess() { Stop(); }

  bool Send(const std::string& Text) {
    size_t done = 0;
    while (done < Text.size()) {
      ssize_t n = write(FIn, Text.data() + done, Text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // The next line of the driver's output without its LF; nullopt at the
  // end of the output or after AnswerTimeoutMs without one.
  std::optional<std::string> ReadLine() {
    for (;;) {
      size_t eol = FBuffer.find('\n');
      if (eol != std::string::npos) {
        std::string line = FBuffer.substr(0, eol);
        FBuffer.erase(0, eol + 1);
        return line;
      }
      pollfd p{FOut, POLLIN, 0};
      int ready = poll(&p, 1, AnswerTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        FTimedOut = ready == 0;
        return std::nullopt;
      }
      char chunk[65536];
      ssize_t n = read(FOut, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      FBuffer.append(chunk, size_t(n));
    }
  }

  bool TimedOut() const { return FTimedOut; }

  // Closes the driver's input (it ends at the end of input) and waits; the
  // driver's exit status as a text ("" for a normal exit).
  std::string Stop() {
    if (FPid <= 0) return "";
    if (FIn >= 0) close(FIn);
    FIn = -1;
    if (FTimedOut) kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    if (FOut >= 0) close(FOut);
    FOut = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "ended abnormally";
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  std::string FBuffer;
  bool FTimedOut = false;
};

// ---- The driver's answer --------------------------------------------------------

struct TDriverValue {
  bool Null = true;
  char Kind = 0;
  std::string Text;  // unescaped
};

struct TDriverAnswer {
  std::string Head;  // the first line: "ok", "ok 3", "error 700 ...", "rows 2 1"
  int64_t Columns = 0;
  std::vector<TDriverValue> Values;  // row by row
};

std::string UnescapeText(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 1 < Text.size()) {
      char c = Text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += Text[i];
    }
  }
  return out;
}

// Reads one whole answer; an error text when the driver broke the protocol.
std::optional<std::string> ReadAnswer(TDriverProcess& Driver, TDriverAnswer& Answer) {
  std::optional<std::string> head = Driver.ReadLine();
  if (!head) return std::string(Driver.TimedOut() ? "no answer in time" : "the driver ended");
  Answer.Head = *head;
  if (head->rfind("rows ", 0) != 0) {
    if (*head == "ok" || head->rfind("ok ", 0) == 0 || head->rfind("error ", 0) == 0) return std::nullopt;
    return "unexpected answer line: " + *head;
  }
  long long rows = -1;
  long long columns = -1;
  if (std::sscanf(head->c_str(), "rows %lld %lld", &rows, &columns) != 2 || rows < 0 || columns < 0)
    return "bad rows line: " + *head;
  Answer.Columns = columns;
  for (long long i = 0; i < rows * columns; ++i) {
    std::optional<std::string> line = Driver.ReadLine();
    if (!line) return std::string(Driver.TimedOut() ? "no answer in time" : "the driver ended inside a result");
    TDriverValue value;
    if (*line != "NULL") {
      if (line->size() < 2 || (*line)[1] != ' ') return "bad value line: " + *line;
      value.Null = false;
      value.Kind = (*line)[0];
      value.Text = value.Kind == 'T' ? UnescapeText(line->substr(2)) : line->substr(2);
    }
    Answer.Values.push_back(std::move(value));
  }
  return std::nullopt;
}

// ---- Values as the format writes them --------------------------------------------

std::string FormatAsInteger(const TDriverValue& Value) {
  switch (Value.Kind) {
    case 'I': return Value.Text;
    case 'B': return Value.Text == "TRUE" ? "1" : "0";
    case 'R':
    case 'D': {
      const double d = std::strtod(Value.Text.c_str(), nullptr);
      if (std::isnan(d)) return "0";
      char text[32];
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::trunc(d)));
      return text;
    }
    default: {
      // Text read as an integer: its leading digits, 0 when there are none.
      char* end = nullptr;
      long long v = std::strtoll(Value.Text.c_str(), &end, 10);
      return std::to_string(v);
    }
  }
}

std::string FormatAsReal(const TDriverValue& Value) {
  double d = 0;
  if (Value.Kind == 'B')
    d = Value.Text == "TRUE" ? 1 : 0;
  else
    d = std::strtod(Value.Text.c_str(), nullptr);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", d);
  return text;
}

std::string FormatAsText(const TDriverValue& Value) {
  if (Value.Text.empty()) return "(empty)";
  std::string out;
  for (unsigned char c : Value.Text) out += (c < ' ' || c > '~') ? '@' : char(c);
  return out;
}

std::string FormatValue(const TDriverValue& Value, char Type) {
  if (Value.Null) return "NULL";
  switch (Type) {
    case 'I': return FormatAsInteger(Value);
    case 'R': return FormatAsReal(Value);
    default: return FormatAsText(Value);
  }
}

std::string Md5OfValues(const std::vector<std::string>& Values) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  for (const std::string& v : Values) {
    EVP_DigestUpdate(context, v.data(), v.size());
    EVP_DigestUpdate(context, "\n", 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// ---- The file -----------------------------------------------------------------------

struct TRecord {
  int Line = 0;
  std::string Kind;  // "statement" or "query"
  bool ExpectError = false;
  std::string Types;
  std::string SortMode = "nosort";
  std::string SQL;
  bool HasExpected = false;
  std::vector<std::string> Expected;
  bool Skip = false;
};

std::vector<std::string> SplitWords(const std::string& Line) {
  std::istringstream in(Line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string TrimRight(std::string Text) {
  while (!Text.empty() && (Text.back() == '\r' || Text.back() == ' ' || Text.back() == '\t')) Text.pop_back();
  return Text;
}

class TLogicRun {
 public:
  TLogicRun(std::string FileName, std::vector<std::string> DriverCommand, std::vector<std::string> Names)
      : FFileName(std::move(FileName)), FDriverCommand(std::move(DriverCommand)), FNames(std::move(Names)) {}

  int Run() {
    std::ifstream in(FFileName, std::ios::binary);
    if (!in) {
      std::printf("FAIL %s: cannot read the file\n", FFileName.c_str());
      std::printf("0 passed, 1 failed\n");
      return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(TrimRight(line));
    if (!FDriver.Start(FDriverCommand)) {
      std::printf("FAIL %s: cannot start %s\n", FFileName.c_str(), FDriverCommand[0].c_str());
      std::printf("0 passed, 1 failed\n");
      return 1;
    }
    size_t i = 0;
    while (i < lines.size() && !FDriverGone) {
      const std::vector<std::string> words = SplitWords(lines[i]);
      if (words.empty() || words[0][0] == '#') {
        ++i;
        continue;
      }
      if (words[0] == "halt") break;
      if (words[0] == "hash-threshold" && words.size() == 2) {
        FHashThreshold = std::atoi(words[1].c_str());
        ++i;
        continue;
      }
      TRecord record;
      record.Line = int(i + 1);
      i = ParseRecord(lines, i, record);
      if (record.Kind.empty()) continue;
      if (record.Skip) {
        ++FSkipped;
        continue;
      }
      Execute(record);
    }
    const std::string status = FDriver.Stop();
    if (!status.empty() && !FDriverGone) Fail(int(lines.size()), "the driver ended with " + status);
    if (FDriverGone && !status.empty()) std::printf("     the driver ended with %s\n", status.c_str());
    std::printf("%d passed, %d failed\n", FPassed, FFailed);
    if (FSkipped > 0) std::printf("%d skipped\n", FSkipped);
    return FFailed == 0 ? 0 : 1;
  }

 private:
  // Reads the record starting at Lines[I] (conditions first); the index
  // after it. An unknown record kind fails and is passed over.
  size_t ParseRecord(const std::vector<std::string>& Lines, size_t I, TRecord& Record) {
    std::vector<std::string> words = SplitWords(Lines[I]);
    while (!words.empty() && (words[0] == "skipif" || words[0] == "onlyif")) {
      const bool named = words.size() > 1 && std::find(FNames.begin(), FNames.end(), words[1]) != FNames.end();
      if ((words[0] == "skipif") == named) Record.Skip = true;
      ++I;
      words = I < Lines.size() ? SplitWords(Lines[I]) : std::vector<std::string>{};
    }
    Record.Line = int(I + 1);
    auto skipToBlank = [&](size_t From) {
      while (From < Lines.size() && !Lines[From].empty()) ++From;
      return From;
    };
    if (words.size() >= 2 && words[0] == "statement" && (words[1] == "ok" || words[1] == "error")) {
      Record.Kind = "statement";
      Record.ExpectError = words[1] == "error";
    } else if (words.size() >= 2 && words[0] == "query") {
      Record.Kind = "query";
      Record.Types = words[1];
      if (words.size() >= 3) Record.SortMode = words[2];
      if (Record.SortMode != "nosort" && Record.SortMode != "rowsort" && Record.SortMode != "valuesort") {
        Fail(Record.Line, "unknown sort mode " + Record.SortMode);
        Record.Kind.clear();
        return skipToBlank(I);
      }
    } else {
      if (!Record.Skip) Fail(Record.Line, "unknown record: " + Lines[I]);
      Record.Kind.clear();
      return skipToBlank(I);
    }
    ++I;
    std::string sql;
    while (I < Lines.size() && !Lines[I].empty() && Lines[I] != "----") {
      if (!sql.empty()) sql += '\n';
      sql += Lines[I++];
    }
    Record.SQL = sql;
    if (I < Lines.size() && Lines[I] == "----") {
      Record.HasExpected = true;
      ++I;
      while (I < Lines.size() && !Lines[I].empty()) Record.Expected.push_back(Lines[I++]);
    }
    return I;
  }

  void Fail(int Line, const std::string& Why) {
    ++FFailed;
    std::printf("FAIL %s:%d: %s\n", FFileName.c_str(), Line, Why.c_str());
  }

  void Execute(const TRecord& Record) {
    std::string request = Record.Kind + "\n" + Record.SQL + "\n";
    request += '\0';
    request += '\n';
    TDriverAnswer answer;
    std::optional<std::string> broken;
    if (!FDriver.Send(request))
      broken = "the driver ended";
    else
      broken = ReadAnswer(FDriver, answer);
    if (broken) {
      Fail(Record.Line, *broken);
      FDriverGone = true;
      return;
    }
    const std::string why = Record.Kind == "statement" ? CheckStatement(Record, answer) : CheckQuery(Record, answer);
    if (why.empty())
      ++FPassed;
    else
      Fail(Record.Line, why);
  }

  static std::string CheckStatement(const TRecord& Record, const TDriverAnswer& Answer) {
    const bool isError = Answer.Head.rfind("error ", 0) == 0;
    if (Record.ExpectError && !isError) return "expected an error, got: " + Answer.Head;
    if (!Record.ExpectError && isError) return Answer.Head;
    if (Record.HasExpected && !Record.Expected.empty() && Answer.Head.rfind(Record.Expected[0], 0) != 0)
      return "expected \"" + Record.Expected[0] + "\", got: " + Answer.Head;
    return "";
  }

  std::string CheckQuery(const TRecord& Record, const TDriverAnswer& Answer) const {
    if (Answer.Head.rfind("rows ", 0) != 0) return "expected rows, got: " + Answer.Head;
    const size_t columns = Record.Types.size();
    if (size_t(Answer.Columns) != columns)
      return "expected " + std::to_string(columns) + " columns, got " + std::to_string(Answer.Columns);
    std::vector<std::vector<std::string>> rows;
    for (size_t v = 0; v < Answer.Values.size(); v += columns) {
      std::vector<std::string> row;
      for (size_t c = 0; c < columns; ++c) row.push_back(FormatValue(Answer.Values[v + c], Record.Types[c]));
      rows.push_back(std::move(row));
    }
    if (Record.SortMode == "rowsort") std::sort(rows.begin(), rows.end());
    std::vector<std::string> values;
    for (const std::vector<std::string>& row : rows) values.insert(values.end(), row.begin(), row.end());
    if (Record.SortMode == "valuesort") std::sort(values.begin(), values.end());

    const std::string hash = Md5OfValues(values);
    const std::string hashLine = std::to_string(values.size()) + " values hashing to " + hash;
    if (Record.Expected.size() == 1 && Record.Expected[0].find(" values hashing to ") != std::string::npos) {
      if (Record.Expected[0] != hashLine) return "expected " + Record.Expected[0] + ", got " + hashLine;
      return "";
    }
    // Expected values one a line, or rows of tab-separated values.
    std::vector<std::string> expected;
    if (Record.Expected.size() == values.size()) {
      expected = Record.Expected;
    } else {
      for (const std::string& line : Record.Expected) {
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
          expected.push_back(line.substr(start, tab - start));
        expected.push_back(line.substr(start));
      }
    }
    if (FHashThreshold > 0 && int(values.size()) > FHashThreshold) {
      if (Md5OfValues(expected) != hash) return "expected " + std::to_string(expected.size()) +
                                                " values hashing to " + Md5OfValues(expected) + ", got " + hashLine;
      return "";
    }
    if (expected == values) return "";
    std::string got;
    for (size_t r = 0; r < values.size() && r < 40; ++r) got += (r == 0 ? "" : " | ") + values[r];
    if (values.size() > 40) got += " ...";
    if (values.empty()) got = "(no rows)";
    return "wrong result: got " + got;
  }

  std::string FFileName;
  std::vector<std::string> FDriverCommand;
  // The names this engine answers to in skipif and onlyif.
  std::vector<std::string> FNames;
  TDriverProcess FDriver;
  bool FDriverGone = false;
  int FHashThreshold = 0;
  int FPassed = 0;
  int FFailed = 0;
  int FSkipped = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names{"wyvern"};
  int first = 1;
  while (first + 1 < argc && std::string(argv[first]) == "--name") {
    names.push_back(argv[first + 1]);
    first += 2;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--name NAME]... DRIVER FILE.test [DRIVER ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> command{argv[first]};
  for (int i = first + 2; i < argc; ++i) command.push_back(argv[i]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return TLogicRun(argv[first + 1], command, names).Run();
}
