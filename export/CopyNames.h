#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quill {

// The export type codes of the copy options and their file extensions.
inline constexpr std::string_view kSaveTypeArchive = "1";
inline constexpr std::string_view kSaveTypeText = "2";
inline constexpr std::string_view kSaveTypeSpreadsheet = "3";
// A web page and the folder of its pictures beside it.
inline constexpr std::string_view kSaveTypeWebPage = "4";

// ".orbx" for "1", ".txt" for "2", ".xls" for "3", ".html" for "4"; empty for any other code.
[[nodiscard]] std::string GetSaveExtension(std::string_view saveType);

// The text without the characters a file name may not hold: ; < > / " [ ] \ ' * ? | :
[[nodiscard]] std::string CleanFileName(std::string_view text);

// The proposed file name of a copy, without folder and extension: the moment as
// "yyyy-m-d h-m-s" (no leading zeros), preceded by the cleaned conversation name when one
// conversation is copied (an empty name for all of them).
[[nodiscard]] std::string GetDefaultFileName(std::string_view conversationName, const std::tm& now);

// The path with its extension replaced by the new one: the extension is the text from the last
// "." of the file name. A file name without an extension gets the new one appended.
[[nodiscard]] std::string ReplaceSaveExtension(std::string_view path, std::string_view extension);

}  // namespace quill
