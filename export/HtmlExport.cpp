#include "export/HtmlExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"
#include "store/DateText.h"
#include "store/MessageAttachment.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// Only the page's own files: no script, no frame, no form, nothing from elsewhere. 'self' and
// file: let the pictures and the style sheet load when the page is opened from the disk.
constexpr std::string_view kContentPolicy =
    "default-src 'none'; img-src 'self' file:; media-src 'self' file:; style-src 'self' file:; "
    "form-action 'none'; base-uri 'none'";

// The looks of the window's message pages: its message area's colour, grey bubbles on the
// left, green ones on the right, grey date captions, the sender's name in blue. Printing keeps
// the bubbles' colours and outlines and never cuts a bubble in two.
constexpr std::string_view kStyleSheet = R"(html { background: #dbe2ed; }
body { margin: 0; font: bold 13px/1.35 Arial, "Liberation Sans", Helvetica, sans-serif;
  color: #000; }
header { background: #2e3547; color: #fff; padding: 10px 16px; display: flex;
  align-items: baseline; gap: 16px; flex-wrap: wrap; }
header h1 { font-size: 17px; margin: 0; flex: 1; }
header a, header .count { color: #c8d4ea; font-weight: normal; }
main { max-width: 720px; margin: 0 auto; padding: 10px 12px 24px; }
.date { color: #808080; text-align: center; margin: 14px 0 4px; }
.msg { display: flex; margin: 6px 0; }
.msg.in { justify-content: flex-start; }
.msg.out { justify-content: flex-end; }
.bubble { max-width: 70%; padding: 6px 12px; border-radius: 14px;
  border: 1px solid #a9b1be; overflow-wrap: anywhere; break-inside: avoid;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.in .bubble { background: #f4f5f7; border-bottom-left-radius: 3px; }
.out .bubble { background: #8fdf73; border-color: #5fae45; border-bottom-right-radius: 3px; }
.sender { color: #2e5491; margin-bottom: 2px; }
.text { margin: 0; white-space: pre-wrap; }
.attachment { margin: 4px 0; }
.attachment img { display: block; max-width: 200px; max-height: 200px; border-radius: 6px;
  image-orientation: from-image; }
.file::before { content: ""; display: inline-block; width: 9px; height: 11px;
  border: 1px solid currentColor; border-radius: 1px; margin-right: 6px;
  vertical-align: -1px; }
.file, .file:visited { color: #1d3f7a; }
.file.missing { color: #6b6b6b; }
.note { color: #6b6b6b; font-weight: normal; }
.empty { color: #6b6b6b; text-align: center; margin-top: 40px; }
ul.index { list-style: none; margin: 0; padding: 0; }
ul.index li { background: #f4f5f7; border: 1px solid #a9b1be; border-radius: 8px;
  margin: 6px 0; break-inside: avoid; }
ul.index a { display: flex; gap: 12px; padding: 8px 12px; color: #000;
  text-decoration: none; }
ul.index .name { flex: 1; }
ul.index .count, ul.index .last { color: #6b6b6b; font-weight: normal; }
@media print {
  html { background: #fff; }
  header { background: none; color: #000; border-bottom: 1px solid #000; }
  header a { display: none; }
  header .count { color: #000; }
}
)";

constexpr std::string_view kStyleSheetName = "style.css";

// ---- names ----

// A file name made of letters, digits, ".", "_" and "-" only, so that it needs no escaping in
// a link and can never name a folder or a path: whatever the message called the file.
std::string safeFileName(std::string_view name, std::size_t maxLength) {
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        out.push_back(plain ? ch : '_');
    }
    // No name of dots only and no hidden file; the extension is kept when the name is cut.
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    if (out.size() > maxLength) {
        const std::size_t dot = out.rfind('.');
        const std::string ext =
            dot != std::string::npos && out.size() - dot <= 8 ? out.substr(dot) : std::string();
        out = out.substr(0, maxLength - ext.size()) + ext;
    }
    return out.empty() ? "file" : out;
}

std::string numbered(std::size_t number, std::size_t width, std::string_view rest) {
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits + "-" + std::string(rest);
}

// The page name of a conversation: its number, then the plain letters and digits of its name.
std::string pageName(std::size_t number, std::size_t width, std::string_view name) {
    std::string plain;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            plain.push_back(ch);
        } else if (!plain.empty() && plain.back() != '-') {
            plain.push_back('-');
        }
        if (plain.size() >= 40) break;
    }
    while (!plain.empty() && plain.back() == '-')
        plain.pop_back();
    std::string page = std::to_string(number);
    if (page.size() < width) page.insert(0, width - page.size(), '0');
    if (!plain.empty()) page += "-" + plain;
    return page + ".html";
}

// A file name as one part of a relative link: every byte but letters, digits and "-._~"
// percent-encoded, so that no name can become a scheme, a query or another folder.
std::string linkPart(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// ---- files ----

// Creates the folder owner-only, or takes an existing folder (not a link to one).
void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    if (errno != EEXIST) throw Error(describeErrno("Cannot create folder", folder));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("Cannot create folder " + folder.string() + ": a file of that name is there");
}

void writeText(const fs::path& file, std::string_view text) {
    writeFileReplacing(file, asBytes(text));
}

enum class FileKind { Missing, Picture, Heif, Other };

// What a file holds, told by its first bytes and not its name: a picture every browser shows,
// a picture of the HEIF family (HEIC, HEIF, AVIF), or anything else.
FileKind sniff(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FileKind::Missing;
    struct stat st {};
    unsigned char head[16] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n < 0) return FileKind::Missing;
    const std::string_view h(reinterpret_cast<const char*>(head), std::size_t(n));
    if (h.starts_with("\xFF\xD8\xFF") || h.starts_with("\x89PNG\r\n\x1A\n") ||
        h.starts_with("GIF87a") || h.starts_with("GIF89a"))
        return FileKind::Picture;
    if (h.size() >= 12 && h.substr(4, 4) == "ftyp") {
        const std::string_view brand = h.substr(8, 4);
        for (std::string_view heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm",
                                      "hevs", "mif1", "msf1", "avif", "avis"})
            if (brand == heif) return FileKind::Heif;
    }
    return FileKind::Other;
}

// Copies a file owner-only, replacing the target once the copy is whole (AtomicFileWriter:
// through the kernel where it can); false when it cannot be read or written.
bool copyFile(const fs::path& from, const fs::path& to, std::string& error) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = describeErrno("Cannot open", from);
        return false;
    }
    try {
        AtomicFileWriter writer(to);
        writer.writeFrom(fd, from);
        writer.commit();
    } catch (const std::exception& e) {
        ::close(fd);
        error = e.what();
        return false;
    }
    ::close(fd);
    return true;
}

// ---- the page ----

bool wantsDateCaption(double date, double previous) {
    constexpr long long kGap = 21LL * 60 * 1000;  // 21 minutes, as the window's pages
    return std::llround(std::abs(date - previous) * 86'400'000.0) > kGap;
}

void appendHead(std::string& page, std::string_view title, std::string_view styleSheet) {
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page += kContentPolicy;
    page +=
        "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    AppendEscapedHtml(page, title);
    page += "</title>\n<link rel=\"stylesheet\" href=\"";
    AppendEscapedHtml(page, styleSheet);
    page += "\">\n</head>\n<body>\n";
}

std::string countText(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Puts the message's attachments into the folder and their places into the bubble.
class AttachmentWriter {
public:
    AttachmentWriter(const fs::path& folder, std::string folderLink,
                     const HtmlExportOptions& options, HtmlExportResult& result)
        : folder_(folder), link_(std::move(folderLink)), options_(options), result_(result) {}

    // Looks at every attachment of the conversation, in the order append() takes them, and
    // converts the HEIC pictures among them on several threads at once: a photo takes a second
    // or more to decode and encode, and a conversation may hold a thousand.
    void prepare(const HtmlConversation& c) {
        std::vector<std::size_t> jobs;
        for (const HtmlMessage& m : c.messages) {
            for (const HtmlAttachment& a : m.attachments) {
                Planned p;
                p.source = &a;
                p.kind = a.file ? sniff(*a.file) : FileKind::Missing;
                if (p.kind != FileKind::Missing) p.number = ++count_;
                if (p.kind == FileKind::Heif && options_.toJpeg) {
                    const std::string stem = fs::path(baseName(a)).stem().string();
                    p.convertedName =
                        numbered(p.number, 4, (stem.empty() ? "picture" : stem) + ".jpg");
                    jobs.push_back(plan_.size());
                }
                plan_.push_back(std::move(p));
            }
        }
        if (jobs.empty()) return;
        makeFolderOnce();
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t j; (j = next++) < jobs.size();) {
                Planned& p = plan_[jobs[j]];
                try {
                    p.error = options_.toJpeg(*p.source->file, folder_ / p.convertedName);
                } catch (const std::exception& e) {
                    p.error = e.what();
                }
            }
        };
        const std::size_t threads = std::min<std::size_t>(
            jobs.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
        for (std::thread& t : helpers)
            t.join();
    }

    // The next attachment's place in its bubble, its file copied (or converted by prepare()).
    void append(std::string& page, const HtmlAttachment& a) {
        const Planned& p = plan_.at(cursor_++);
        const std::string shownName = a.name.empty() ? "attachment" : a.name;
        page += "<div class=\"attachment\">";
        const FileKind kind = p.kind;
        if (kind == FileKind::Missing) {
            ++result_.missing;
            page += "<span class=\"file missing\">";
            AppendEscapedHtml(page, shownName);
            page += "</span> <span class=\"note\">(not in the backup)</span></div>\n";
            return;
        }
        makeFolderOnce();
        const std::string base = baseName(a);
        std::string error;
        if (!p.convertedName.empty()) {
            if (p.error.empty()) {
                ++result_.converted;
                appendPicture(page, p.convertedName, shownName);
                return;
            }
            result_.problems.push_back(shownName + ": " + p.error);
        }
        const std::string name = numbered(p.number, 4, base);
        if (!copyFile(*a.file, folder_ / name, error)) {
            result_.problems.push_back(shownName + ": " + error);
            ++result_.missing;
            page += "<span class=\"file missing\">";
            AppendEscapedHtml(page, shownName);
            page += "</span> <span class=\"note\">(cannot be copied)</span></div>\n";
            return;
        }
        if (kind == FileKind::Picture) {
            appendPicture(page, name, shownName);
            return;
        }
        ++result_.files;
        page += "<a class=\"file\" href=\"" + link_ + "/" + name + "\">";
        AppendEscapedHtml(page, shownName);
        page += "</a>";
        if (kind == FileKind::Heif)
            page += " <span class=\"note\">(a picture that cannot be shown here)</span>";
        page += "</div>\n";
    }

private:
    struct Planned {
        const HtmlAttachment* source = nullptr;
        FileKind kind = FileKind::Missing;
        std::size_t number = 0;     // of its file in the folder
        std::string convertedName;  // of its JPEG copy, when it is converted
        std::string error;          // why the conversion failed
    };

    static std::string baseName(const HtmlAttachment& a) {
        return safeFileName(a.name.empty() ? a.file->filename().string() : a.name, 80);
    }

    void makeFolderOnce() {
        if (folderMade_) return;
        makeFolder(folder_);
        folderMade_ = true;
    }

    void appendPicture(std::string& page, const std::string& name, const std::string& shownName) {
        ++result_.pictures;
        const std::string href = link_ + "/" + name;
        page += "<a href=\"" + href + "\"><img src=\"" + href + "\" alt=\"";
        AppendEscapedHtml(page, shownName);
        page += "\" loading=\"lazy\" decoding=\"async\"></a></div>\n";
    }

    fs::path folder_;
    std::string link_;
    const HtmlExportOptions& options_;
    HtmlExportResult& result_;
    std::vector<Planned> plan_;  // every attachment of the conversation, in order
    std::size_t cursor_ = 0;     // the next one append() takes
    std::size_t count_ = 0;
    bool folderMade_ = false;  // made with the first file it holds
};

// Writes the page of one conversation at `page`, its attachments into `attachments` (linked as
// `attachmentsLink`), with the style sheet at `styleSheet` and, in a set of pages, a link back
// to the index.
void writeConversationPage(const HtmlConversation& c, const fs::path& page,
                           const fs::path& attachments, const std::string& attachmentsLink,
                           const std::string& styleSheet, const std::string& backLink,
                           const HtmlExportOptions& options, HtmlExportResult& result) {
    std::string html;
    html.reserve(1024 + c.messages.size() * 160);
    appendHead(html, c.name, styleSheet);
    html += "<header>";
    if (!backLink.empty()) html += "<a href=\"" + backLink + "\">All conversations</a>";
    html += "<h1>";
    AppendEscapedHtml(html, c.name);
    html += "</h1><span class=\"count\">" + countText(c.messages.size(), "message", "messages") +
            "</span></header>\n<main>\n";
    if (c.messages.empty()) html += "<p class=\"empty\">No messages</p>\n";

    AttachmentWriter attachmentWriter(attachments, attachmentsLink, options, result);
    attachmentWriter.prepare(c);
    std::vector<std::string> markers;
    std::vector<MessagePiece> pieces;
    double previous = 0;
    for (const HtmlMessage& m : c.messages) {
        if (wantsDateCaption(m.date, previous)) {
            html += "<div class=\"date\">";
            AppendDateText(html, m.date, options.timeSeparator);
            html += "</div>\n";
        }
        previous = m.date;
        html += m.received ? "<div class=\"msg in\"><div class=\"bubble\">"
                           : "<div class=\"msg out\"><div class=\"bubble\">";
        if (m.received && !m.sender.empty()) {
            html += "<div class=\"sender\">";
            AppendEscapedHtml(html, m.sender);
            html += "</div>";
        }
        // Each attachment where its marker stands in the text, as in the window's bubbles.
        markers.clear();
        for (const HtmlAttachment& a : m.attachments)
            markers.push_back(a.marker);
        pieces = SplitAtAttachmentMarkers(m.text, markers);
        // The attachments are written in their order, which prepare() planned.
        std::vector<std::string> placed(m.attachments.size());
        for (std::size_t k = 0; k < m.attachments.size(); ++k)
            attachmentWriter.append(placed[k], m.attachments[k]);
        for (const MessagePiece& p : pieces) {
            if (p.attachment >= 0) {
                html += placed[std::size_t(p.attachment)];
            } else {
                html += "<p class=\"text\">";
                AppendEscapedHtml(html, p.text);
                html += "</p>\n";
            }
        }
        html += "</div></div>\n";
    }
    html += "</main>\n</body>\n</html>\n";
    writeText(page, html);
    ++result.conversations;
    result.messages += c.messages.size();
}

void checkPageName(const fs::path& target) {
    if (target.extension() != ".html" || target.stem().empty())
        throw Error("A web page's name ends in .html: " + target.string());
}

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out.push_back(ch);
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                    out += "\xEF\xBF\xBD";  // U+FFFD
                else
                    out.push_back(ch);
        }
    }
}

fs::path HtmlFilesFolder(const fs::path& page) {
    return page.parent_path() / (page.stem().string() + "_files");
}

HtmlExportResult WriteHtmlConversation(const HtmlConversation& conversation, const fs::path& target,
                                       const HtmlExportOptions& options) {
    checkPageName(target);
    const fs::path files = HtmlFilesFolder(target);
    const std::string filesLink = linkPart(files.filename().string());
    HtmlExportResult result;
    makeFolder(files);
    writeText(files / kStyleSheetName, kStyleSheet);
    writeConversationPage(conversation, target, files, filesLink,
                          filesLink + "/" + std::string(kStyleSheetName), {}, options, result);
    if (options.progress) options.progress(1, 1);
    return result;
}

HtmlExportResult WriteHtmlExport(std::size_t count,
                                 const std::function<HtmlConversation(std::size_t)>& conversation,
                                 const fs::path& index, const HtmlExportOptions& options) {
    checkPageName(index);
    const fs::path files = HtmlFilesFolder(index);
    const std::string filesLink = linkPart(files.filename().string());
    HtmlExportResult result;
    makeFolder(files);
    writeText(files / kStyleSheetName, kStyleSheet);

    struct Entry {
        std::string name, page;
        std::size_t messages;
        double last;
    };
    std::vector<Entry> entries;
    const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
    const std::string back = "../" + linkPart(index.filename().string());
    for (std::size_t i = 0; i < count; ++i) {
        const HtmlConversation c = conversation(i);
        const std::string page = pageName(i + 1, width, c.name);
        const fs::path pagePath = files / page;
        writeConversationPage(c, pagePath, HtmlFilesFolder(pagePath),
                              fs::path(page).stem().string() + "_files",
                              std::string(kStyleSheetName), back, options, result);
        entries.push_back(
            {c.name, page, c.messages.size(), c.messages.empty() ? 0 : c.messages.back().date});
        if (options.progress) options.progress(i + 1, count);
    }

    std::string html;
    appendHead(html, "Messages", filesLink + "/" + std::string(kStyleSheetName));
    html += "<header><h1>Messages</h1><span class=\"count\">" +
            countText(entries.size(), "conversation", "conversations") +
            "</span></header>\n<main>\n";
    if (entries.empty())
        html += "<p class=\"empty\">No conversations</p>\n";
    else
        html += "<ul class=\"index\">\n";
    for (const Entry& e : entries) {
        html += "<li><a href=\"" + filesLink + "/" + e.page + "\"><span class=\"name\">";
        AppendEscapedHtml(html, e.name);
        html += "</span><span class=\"count\">" + countText(e.messages, "message", "messages") +
                "</span><span class=\"last\">";
        if (e.messages > 0) AppendDateText(html, e.last, options.timeSeparator);
        html += "</span></a></li>\n";
    }
    if (!entries.empty()) html += "</ul>\n";
    html += "</main>\n</body>\n</html>\n";
    writeText(index, html);
    return result;
}

namespace {

// The attachments of a message as the web page names them, each with the file that `fileOf`
// finds for its path in the phone (AttachmentPath), if any.
using FileOfPath = std::function<std::optional<fs::path>(const std::string& path)>;
AttachmentResolver resolverOf(FileOfPath fileOf) {
    return [fileOf = std::move(fileOf)](std::size_t, std::size_t, const TMSGItem& item) {
        std::vector<HtmlAttachment> out;
        for (const MessageAttachment& a : item.Attachments) {
            HtmlAttachment& h = out.emplace_back();
            const std::string path = AttachmentPath(a);
            h.name = AttachmentShownName(a);
            h.mimeType = a.MimeType;
            h.marker = AttachmentMarker(a);
            if (!path.empty()) h.file = fileOf(path);
        }
        return out;
    };
}

}  // namespace

AttachmentResolver AttachmentsInFolder(fs::path folder) {
    return resolverOf([folder = std::move(folder)](const std::string& path) {
        std::error_code ec;
        return fs::is_regular_file(fs::symlink_status(folder / path, ec))
                   ? std::optional<fs::path>(folder / path)
                   : std::nullopt;
    });
}

AttachmentResolver AttachmentsInPlaces(std::shared_ptr<const AttachmentPlaces> places) {
    return resolverOf([places = std::move(places)](const std::string& path) {
        const auto found = places->find(path);
        return found == places->end() ? std::nullopt : std::optional<fs::path>(found->second);
    });
}

HtmlConversation HtmlConversationOf(const MessageStore& store, std::size_t c,
                                    const AttachmentResolver& resolver) {
    HtmlConversation out;
    out.name = store.ConversationIndex[c].Summary.Name;
    const MessageList& messages = store.MessageLists.at(c);
    out.messages.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TMSGItem& m = messages[i];
        HtmlMessage& h = out.messages.emplace_back();
        h.received = m.Flags == "2";
        if (h.received) h.sender = m.Sender;
        h.date = m.Date;
        h.text = m.Text;
        if (resolver) h.attachments = resolver(c, i, m);
    }
    return out;
}

HtmlExportResult WriteHtmlExportFromStore(const MessageStore& store,
                                          std::string_view selectedPerson, const fs::path& target,
                                          const HtmlExportOptions& options,
                                          const AttachmentResolver& resolver) {
    const ConversationList& index = store.ConversationIndex;
    if (selectedPerson == kAllPersonKey)
        return WriteHtmlExport(
            index.Count(), [&](std::size_t c) { return HtmlConversationOf(store, c, resolver); },
            target, options);
    for (std::size_t c = 0; c < index.Count(); ++c)
        if (index[c].Summary.Name == selectedPerson)
            return WriteHtmlConversation(HtmlConversationOf(store, c, resolver), target, options);
    return {};
}

}  // namespace quill
