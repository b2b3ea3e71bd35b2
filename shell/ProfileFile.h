#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

// Writes key=value into a section of an INI file with the rules of the classic profile-file
// interface: a missing file or section is created (the section appended at the end of the file),
// a key already in the section has its line replaced in place, a new key is appended behind the
// section's last line. Section and key names compare without regard to letter case and to
// surrounding blanks; the value is stored as it is. Lines end in CR LF.
// Throws quill::Error naming the file when it cannot be read or written.
void writeProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

// Whether the section of the INI file has the key (compared as writeProfileString compares).
[[nodiscard]] bool profileKeyExists(const std::filesystem::path& file, std::string_view section,
                                    std::string_view key);

}  // namespace quill
