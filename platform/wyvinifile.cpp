/*
 * Keeps an INI file in memory as a list of raw lines and edits those lines directly, so comments,
 * blank lines and unknown text survive a rewrite. The constructor loads the list; a lookup finds
 * the section's header first, then scans up to the next header for the key. The changing methods
 * edit the list and call Save, and put the old list back when it throws. The file is read only
 * once, so a later change by another program is not seen and the next save overwrites it.
 */
#include "platform/wyvinifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace wyv::platform {

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Folds only A to Z; the bytes of other UTF-8 letters must match exactly.
bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// The section name when the line is a header "[Name]".
bool IsHeader(std::string_view Line, std::string_view* Name) {
  const std::string_view T = Trim(Line);
  // The size test comes first because front and back need a non-empty view. "[]" passes and gives
  // an empty name.
  if (T.size() < 2 || T.front() != '[' || T.back() != ']') return false;
  if (Name != nullptr) *Name = Trim(T.substr(1, T.size() - 2));
  return true;
}

// Key and value of a "Key=Value" line; comments and other lines are not.
bool SplitEntry(std::string_view Line, std::string_view* Key, std::string_view* Value) {
  const std::string_view T = Trim(Line);
  if (T.empty() || T.front() == ';' || T.front() == '#') return false;
  // The first '=' splits the line, so "Path=a=b" gives the value "a=b". The value keeps its
  // blanks; only the key is trimmed.
  const size_t Eq = Line.find('=');
  if (Eq == std::string_view::npos) return false;
  *Key = Trim(Line.substr(0, Eq));
  *Value = Line.substr(Eq + 1);
  return !Key->empty();
}

// A line break left in a name or value would split the entry when the file is read back. Each
// character is replaced singly, so "\r\n" becomes two blanks.
std::string OneLine(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result) {
    if (C == '\r' || C == '\n') C = ' ';
  }
  return Result;
}

[[noreturn]] void RaiseSystemError(int Error, const std::string& What) {
  throw std::system_error(Error, std::generic_category(), What);
}

void WriteAll(int Fd, const std::string& Data, const std::string& FileName) {
  size_t Done = 0;
  // write may take fewer bytes than asked, so the loop goes on from Done.
  while (Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno, "Cannot write \"" + FileName + "\"");
    }
    Done += static_cast<size_t>(N);
  }
}

}  // namespace

TWYVIniFile::TWYVIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  const int Fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    RaiseSystemError(errno, "Cannot open \"" + FFileName + "\"");
  }
  std::string Data;
  char Buffer[4096];
  // A read error is kept here and raised after the loop, once the descriptor is closed.
  int Error = 0;
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof(Buffer));
    if (N < 0) {
      if (errno == EINTR) continue;
      Error = errno;
      break;
    }
    if (N == 0) break;
    Data.append(Buffer, static_cast<size_t>(N));
    // A settings file is small; refuse anything absurd rather than load it.
    if (Data.size() > (16u << 20)) {
      // The limit is 16,777,216 bytes; a file of exactly that size still loads.
      Error = EFBIG;
      break;
    }
  }
  ::close(Fd);
  if (Error != 0) RaiseSystemError(Error, "Cannot read \"" + FFileName + "\"");
  // "a\nb\n" and "a\nb" both give two lines: a final line break adds no empty line, and a last
  // line without one still counts.
  size_t Start = 0;
  while (Start < Data.size()) {
    size_t End = Data.find('\n', Start);
    if (End == std::string::npos) End = Data.size();
    std::string Line = Data.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    FLines.push_back(std::move(Line));
    Start = End + 1;
  }
}

// The first header with the name wins; a later section of the same name is not reached.
long TWYVIniFile::FindSection(std::string_view Section) const {
  for (size_t I = 0; I < FLines.size(); ++I) {
    std::string_view Name;
    if (IsHeader(FLines[I], &Name) && SameName(Name, Section)) return static_cast<long>(I);
  }
  return -1;
}

size_t TWYVIniFile::SectionEnd(size_t Header) const {
  size_t I = Header + 1;
  while (I < FLines.size() && !IsHeader(FLines[I], nullptr)) ++I;
  return I;
}

long TWYVIniFile::FindKey(size_t Begin, size_t End, std::string_view Key) const {
  for (size_t I = Begin; I < End; ++I) {
    std::string_view K, V;
    if (SplitEntry(FLines[I], &K, &V) && SameName(K, Key)) return static_cast<long>(I);
  }
  return -1;
}

// A key with nothing after its '=' yields an empty string, not Default.
std::string TWYVIniFile::ReadString(std::string_view Section, std::string_view Key,
                                    std::string_view Default) const {
  const long Header = FindSection(Section);
  if (Header < 0) return std::string(Default);
  const size_t Begin = static_cast<size_t>(Header) + 1;
  const long Line = FindKey(Begin, SectionEnd(static_cast<size_t>(Header)), Key);
  if (Line < 0) return std::string(Default);
  std::string_view K, V;
  // FindKey gives only the index, so the line is split again; it has already passed SplitEntry
  // once.
  SplitEntry(FLines[static_cast<size_t>(Line)], &K, &V);
  return std::string(V);
}

bool TWYVIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
  const long Header = FindSection(Section);
  return Header >= 0 && FindKey(static_cast<size_t>(Header) + 1,
                                SectionEnd(static_cast<size_t>(Header)), Key) >= 0;
}

void TWYVIniFile::WriteString(std::string_view Section, std::string_view Key,
                              std::string_view Value) {
  const std::vector<std::string> Before = FLines;
  const std::string Entry = OneLine(Trim(Key)) + "=" + OneLine(Value);
  const long Header = FindSection(Section);
  if (Header < 0) {
    // Sets the new section off with a blank line, unless the file is empty or already ends in one.
    if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.emplace_back();
    std::string header(1, '[');
    header += OneLine(Trim(Section));
    header += ']';
    FLines.push_back(std::move(header));
    FLines.push_back(Entry);
  } else {
    const size_t Begin = static_cast<size_t>(Header) + 1;
    const size_t End = SectionEnd(static_cast<size_t>(Header));
    const long Line = FindKey(Begin, End, Key);
    if (Line >= 0) {
      FLines[static_cast<size_t>(Line)] = Entry;
    } else {
      // After the section's last non-blank line.
      size_t At = End;
      while (At > Begin && Trim(FLines[At - 1]).empty()) --At;
      FLines.insert(FLines.begin() + static_cast<long>(At), Entry);
    }
  }
  try {
    Save();
  } catch (...) {
    FLines = Before;
    throw;
  }
}

void TWYVIniFile::EraseSection(std::string_view Section) {
  const long Header = FindSection(Section);
  if (Header < 0) return;
  const std::vector<std::string> Before = FLines;
  // Everything up to the next header goes, comments and blank lines included.
  FLines.erase(FLines.begin() + Header,
               FLines.begin() + static_cast<long>(SectionEnd(static_cast<size_t>(Header))));
  try {
    Save();
  } catch (...) {
    FLines = Before;
    throw;
  }
}

std::string TWYVIniFile::Text() const {
  std::string Result;
  for (const std::string& Line : FLines) {
    Result += Line;
    Result += '\n';
  }
  return Result;
}

void TWYVIniFile::Save() const {
  // The temporary file lies in the target's directory, because rename cannot cross file systems.
  std::string Temp = FFileName + ".tmp-XXXXXX";
  int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0) RaiseSystemError(errno, "Cannot create \"" + Temp + "\"");
  try {
    // mkostemp creates the file private to the user; a settings file is
    // readable by others like any ordinary document.
    ::fchmod(Fd, 0644);
    WriteAll(Fd, Text(), Temp);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(Fd) != 0) RaiseSystemError(errno, "Cannot write \"" + Temp + "\"");
    const int Closed = ::close(Fd);
    // Cleared before the result is checked, so that the handler below does not close the
    // descriptor twice.
    Fd = -1;
    if (Closed != 0) RaiseSystemError(errno, "Cannot write \"" + Temp + "\"");
    if (::rename(Temp.c_str(), FFileName.c_str()) != 0) {
      RaiseSystemError(errno, "Cannot replace \"" + FFileName + "\"");
    }
  } catch (...) {
    if (Fd >= 0) ::close(Fd);
    ::unlink(Temp.c_str());
    throw;
  }
}

}  // namespace wyv::platform
