#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

struct HtmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;  // values with their references decoded
    std::string text;                               // the text directly inside, decoded
};

// A page read by a strict reader of the HTML the web-page copy writes: a doctype first, only
// the elements it uses, every attribute double-quoted, every "<" and "&" in text and values
// part of a tag or of a character reference, every element closed in order, no block inside a
// paragraph and no link inside a link. `errors` says where the page breaks one of these.
struct HtmlPage {
    std::vector<std::string> errors;
    std::vector<HtmlElement> elements;  // in document order
    std::string text;                   // all the text, decoded

    [[nodiscard]] std::vector<const HtmlElement*> all(std::string_view name) const;
};

[[nodiscard]] HtmlPage parseStrictHtml(std::string_view html);

// Reads the page at `file` strictly and checks where it points: every src and href (and the
// style sheet) is a relative link to a file that exists under `root`, never a scheme, an
// absolute path or a way out of root. Returns the problems found, empty when there are none.
[[nodiscard]] std::vector<std::string> checkHtmlFile(const std::filesystem::path& file,
                                                     const std::filesystem::path& root);

}  // namespace quill::test
