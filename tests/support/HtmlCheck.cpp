#include "tests/support/HtmlCheck.h"

#include <set>

#include "tests/support/Files.h"

namespace quill::test {

namespace {

const std::set<std::string, std::less<>> kElements = {
    "html", "head", "meta", "title", "link", "body", "header", "h1",
    "main", "div",  "p",    "span",  "a",    "img",  "ul",     "li"};
const std::set<std::string, std::less<>> kVoid = {"meta", "link", "img"};
const std::set<std::string, std::less<>> kBlocks = {"div", "p", "ul", "li", "header", "main", "h1"};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Decodes the references of a text or value; false when an "&" starts none that is known.
bool decode(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '<') return false;
        if (in[i] != '&') {
            out.push_back(in[i]);
            continue;
        }
        const std::size_t end = in.find(';', i);
        if (end == std::string_view::npos) return false;
        const std::string_view ref = in.substr(i + 1, end - i - 1);
        if (ref == "amp")
            out += '&';
        else if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "quot")
            out += '"';
        else if (ref == "#39")
            out += '\'';
        else
            return false;
        i = end;
    }
    return true;
}

}  // namespace

std::vector<const HtmlElement*> HtmlPage::all(std::string_view name) const {
    std::vector<const HtmlElement*> found;
    for (const HtmlElement& e : elements)
        if (e.name == name) found.push_back(&e);
    return found;
}

HtmlPage parseStrictHtml(std::string_view html) {
    HtmlPage page;
    auto fail = [&](std::size_t at, const std::string& what) {
        page.errors.push_back("at " + std::to_string(at) + ": " + what);
    };
    constexpr std::string_view kDoctype = "<!DOCTYPE html>";
    if (!html.starts_with(kDoctype)) fail(0, "no doctype");
    std::size_t i = html.starts_with(kDoctype) ? kDoctype.size() : 0;
    std::vector<std::size_t> open;  // indexes into page.elements
    while (i < html.size() && page.errors.size() < 20) {
        const std::size_t lt = html.find('<', i);
        const std::string_view text =
            html.substr(i, lt == std::string_view::npos ? html.npos : lt - i);
        std::string decoded;
        if (!decode(text, decoded)) fail(i, "a bare '&' or '<' in text");
        if (decoded.find_first_not_of(" \n\r\t") != std::string::npos) {
            if (open.empty())
                fail(i, "text outside the document");
            else
                page.elements[open.back()].text += decoded;
        }
        page.text += decoded;
        if (lt == std::string_view::npos) break;
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) {
            fail(lt, "an unclosed tag");
            break;
        }
        std::string_view tag = html.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (tag.starts_with('/')) {
            const std::string name(tag.substr(1));
            if (open.empty() || page.elements[open.back()].name != name)
                fail(lt,
                     "</" + name + "> closes " +
                         (open.empty() ? "nothing" : "<" + page.elements[open.back()].name + ">"));
            else
                open.pop_back();
            continue;
        }
        std::size_t n = 0;
        while (n < tag.size() && isNameChar(tag[n]))
            ++n;
        HtmlElement element;
        element.name = std::string(tag.substr(0, n));
        if (!kElements.contains(element.name)) fail(lt, "element <" + element.name + ">");
        for (std::size_t o : open) {
            const std::string& outer = page.elements[o].name;
            if (outer == "p" && kBlocks.contains(element.name))
                fail(lt, "<" + element.name + "> inside <p>");
            if (outer == "a" && element.name == "a") fail(lt, "a link inside a link");
        }
        std::string_view rest = tag.substr(n);
        while (!rest.empty()) {
            if (rest.front() != ' ') {
                fail(lt, "attributes of <" + element.name + "> not separated");
                break;
            }
            rest.remove_prefix(1);
            std::size_t a = 0;
            while (a < rest.size() && isNameChar(rest[a]))
                ++a;
            const std::string name(rest.substr(0, a));
            if (name.empty() || rest.substr(a, 2) != "=\"") {
                fail(lt, "an attribute without a quoted value in <" + element.name + ">");
                break;
            }
            const std::size_t close = rest.find('"', a + 2);
            if (close == std::string_view::npos) {
                fail(lt, "an unclosed attribute value");
                break;
            }
            std::string value;
            if (!decode(rest.substr(a + 2, close - a - 2), value))
                fail(lt, "a bare '&' or '<' in attribute " + name);
            if (!element.attributes.emplace(name, value).second)
                fail(lt, "attribute " + name + " twice");
            rest.remove_prefix(close + 1);
        }
        page.elements.push_back(std::move(element));
        if (!kVoid.contains(page.elements.back().name)) open.push_back(page.elements.size() - 1);
    }
    if (!open.empty()) fail(html.size(), "<" + page.elements[open.back()].name + "> not closed");
    return page;
}

std::vector<std::string> checkHtmlFile(const std::filesystem::path& file,
                                       const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const HtmlPage page = parseStrictHtml(readFile(file));
    std::vector<std::string> problems;
    for (const std::string& e : page.errors)
        problems.push_back(file.filename().string() + " " + e);
    const fs::path top = fs::weakly_canonical(root);
    for (const HtmlElement& e : page.elements) {
        for (const char* attribute : {"src", "href"}) {
            const auto found = e.attributes.find(attribute);
            if (found == e.attributes.end()) continue;
            const std::string& link = found->second;
            if (link.empty() || link.find(':') != std::string::npos || link.starts_with('/') ||
                link.find('?') != std::string::npos || link.find('#') != std::string::npos) {
                problems.push_back(file.filename().string() + ": not a relative link: " + link);
                continue;
            }
            // Links are percent-encoded; the pages' own names need no decoding but "%20".
            std::string path;
            for (std::size_t k = 0; k < link.size(); ++k) {
                if (link[k] == '%' && k + 2 < link.size()) {
                    path.push_back(char(std::stoi(link.substr(k + 1, 2), nullptr, 16)));
                    k += 2;
                } else {
                    path.push_back(link[k]);
                }
            }
            const fs::path target = fs::weakly_canonical(file.parent_path() / path);
            const auto [end, unused] =
                std::mismatch(top.begin(), top.end(), target.begin(), target.end());
            if (end != top.end())
                problems.push_back(file.filename().string() + ": a link out of the copy: " + link);
            else if (!fs::is_regular_file(target))
                problems.push_back(file.filename().string() + ": a link to nothing: " + link);
        }
    }
    return problems;
}

}  // namespace quill::test
