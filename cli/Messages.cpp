// What the command line tells its user: the error log's lines turned into sentences, and the
// texts that must not carry a name's line breaks.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/Commands.h"

namespace quill::cli {

namespace {

// SQLite's own words at the end of a query layer message ("... \"SELECT ...\" : no such table:
// message"), or the message as it is when it has none.
std::string sqliteReason(std::string_view message) {
    const std::size_t at = message.rfind("\" : ");
    if (at != std::string_view::npos) return std::string(message.substr(at + 4));
    return std::string(message);
}

bool cut(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::string describeLogLine(std::string_view line) {
    std::string_view rest = line;
    if (cut(rest, "TSQLiteDatabase.Create, utf8FileName:")) {
        // The path runs up to the message, which starts with one of the query layer's texts.
        std::size_t at = std::string_view::npos;
        for (std::string_view start : {"Failed to open database", "Error executing SQL", "Cannot "})
            at = std::min(at, rest.find(start));
        if (at == std::string_view::npos) return "Cannot open a database: " + std::string(rest);
        return "Cannot open the database " + std::string(rest.substr(0, at)) + ": " +
               sqliteReason(rest.substr(at));
    }
    if (cut(rest, "GenerateABLists:"))
        return "Cannot read the address book (" + sqliteReason(rest) +
               "): conversations are named by their numbers";
    if (cut(rest, "GenerateSMSIndexPanel:")) return "Cannot read the messages: " + sqliteReason(rest);
    if (cut(rest, "FileManage:6689"))
        return "The backup record " + std::string(rest) + " disappeared while it was read";
    if (cut(rest, "FileManage: "))
        return "Skipped a backup record that cannot be read: " + std::string(rest);
    return std::string(line);
}

void warnLogLine(const std::string& line) {
    warn(describeLogLine(line));
}

std::string escapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::size_t countCodePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // not a continuation byte
    return n;
}

ParsedArguments parseArguments(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string_view, std::string_view>>& withValue,
                               const std::vector<std::string_view>& withoutValue) {
    ParsedArguments parsed;
    auto valueOf = [&](const std::string& a) -> std::string_view {
        for (const auto& [name, what] : withValue)
            if (a == name) return what;
        return {};
    };
    auto takesNone = [&](const std::string& a) {
        for (std::string_view n : withoutValue)
            if (a == n) return true;
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            parsed.positional.insert(parsed.positional.end(), args.begin() + long(i) + 1,
                                     args.end());
            break;
        }
        if (const std::string_view what = valueOf(a); !what.empty()) {
            if (i + 1 >= args.size()) throw UsageError(a + " needs " + std::string(what));
            parsed.options.emplace_back(a, args[++i]);
        } else if (takesNone(a)) {
            parsed.options.emplace_back(a, std::string());
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a + " (put \"--\" before a file name that starts"
                             " with \"--\")");
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

}  // namespace quill::cli
