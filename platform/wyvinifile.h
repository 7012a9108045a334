// A small INI file: sections "[Name]" holding "Key=Value" lines. Names compare
// without regard to ASCII case; values are kept byte for byte. Every write
// rewrites the whole file at once through a temporary file and a rename, so a
// reader never sees half a file. Text is UTF-8; lines end with "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wyv::platform {

class TWYVIniFile {
 public:
  // Reads the file when it exists. A missing file reads as empty; any other
  // failure to read it raises std::system_error.
  explicit TWYVIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  // The value of Key in Section, or Default when either is missing.
  std::string ReadString(std::string_view Section, std::string_view Key,
                         std::string_view Default) const;
  bool ValueExists(std::string_view Section, std::string_view Key) const;
  // Sets the value and rewrites the file; raises std::system_error when the
  // file cannot be written (the file on disk is then left as it was).
  // Line breaks in Value become blanks.
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  // Removes the section with its keys and rewrites the file.
  void EraseSection(std::string_view Section);

  // The file's contents as they would be written.
  std::string Text() const;

 private:
  // Index of the section's header line, or -1.
  long FindSection(std::string_view Section) const;
  // End (exclusive) of the section starting at header line Header.
  size_t SectionEnd(size_t Header) const;
  // Index of the key's line within [Begin, End), or -1.
  long FindKey(size_t Begin, size_t End, std::string_view Key) const;
  void Save() const;

  std::string FFileName;
  std::vector<std::string> FLines;
};

}  // namespace wyv::platform
