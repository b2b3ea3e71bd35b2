// What the command line tells its user: the error log's lines turned into sentences, and the
// texts that must not carry a name's line breaks.
#include <algorithm>
#include <cstdint>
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
    if (cut(rest, "GenerateSMSIndexPanel:"))
        return "Cannot read the messages: " + sqliteReason(rest);
    if (cut(rest, "ReadMessages:")) return std::string(rest);
    if (rest.starts_with("UnZip:"))
        if (const std::size_t at = rest.find("DebugPos:7"); at != std::string_view::npos)
            return "Left out an attachment of the archive: " +
                   std::string(rest.substr(at + std::string_view("DebugPos:7").size()));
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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto hexByte = [&](unsigned char c) {
        out.append("\\x").push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    };
    auto codePoint = [&](std::uint32_t c) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(kHex[(c >> shift) & 15]);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            hexByte(c);  // ESC, VT, FF, ... would steer the terminal
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // A character of several bytes: taken whole when it is well-formed, each byte escaped
        // when it is not (a stray byte could be taken for an 8-bit control by a terminal).
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        std::uint32_t point = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
        bool whole = length != 0 && c <= 0xF4 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        whole = whole && !(length == 3 && point < 0x800) && !(length == 4 && point < 0x10000) &&
                point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
        if (!whole) {
            hexByte(c);
            ++i;
            continue;
        }
        // The C1 controls (NEL, CSI, ...) and the line and paragraph separators.
        if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029)
            codePoint(point);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::size_t countCodePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // not a continuation byte
    return n;
}

ParsedArguments parseArguments(
    const std::vector<std::string>& args,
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
            throw UsageError("unknown option " + a +
                             " (put \"--\" before a file name that starts"
                             " with \"--\")");
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

}  // namespace quill::cli
