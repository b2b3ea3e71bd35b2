#include "export/CopyNames.h"

namespace quill {

std::string GetSaveExtension(std::string_view saveType) {
    if (saveType == kSaveTypeArchive) return ".orbx";
    if (saveType == kSaveTypeText) return ".txt";
    if (saveType == kSaveTypeSpreadsheet) return ".xls";
    if (saveType == kSaveTypeWebPage) return ".html";
    return {};
}

std::string CleanFileName(std::string_view text) {
    constexpr std::string_view kForbidden = ";<>/\"[]\\'*?|:";
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (kForbidden.find(c) == std::string_view::npos) clean += c;
    return clean;
}

std::string GetDefaultFileName(std::string_view conversationName, const std::tm& now) {
    return CleanFileName(conversationName) + std::to_string(now.tm_year + 1900) + "-" +
           std::to_string(now.tm_mon + 1) + "-" + std::to_string(now.tm_mday) + " " +
           std::to_string(now.tm_hour) + "-" + std::to_string(now.tm_min) + "-" +
           std::to_string(now.tm_sec);
}

std::string ReplaceSaveExtension(std::string_view path, std::string_view extension) {
    const std::size_t nameStart = path.find_last_of("/\\:") + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart)
        return std::string(path) + std::string(extension);
    return std::string(path.substr(0, dot)) + std::string(extension);
}

}  // namespace quill
