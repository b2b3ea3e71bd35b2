#include "export/TextExport.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/Error.h"
#include "common/FileIo.h"
#include "store/DateText.h"

namespace quill {

namespace {

constexpr std::string_view kStars =
    "********************************************************************************************";
static_assert(kStars.size() == 92);
constexpr std::string_view kNameIndent = "*                               ";  // "*" and 31 blanks
static_assert(kNameIndent.size() == 32);
constexpr std::string_view kLineEnd = "\r\n";

// Collects the file's bytes in one large buffer and hands them to the file in large pieces.
class BufferedFile {
public:
    // A target that cannot be created is reported with exactly the text the program shows
    // for it, the path and nothing more.
    explicit BufferedFile(const std::filesystem::path& target) try
        : file_(target), buffer_(std::make_unique_for_overwrite<char[]>(kCapacity)) {
    } catch (const Error&) {
        throw Error("Cannot create file " + target.string());
    }

    // Room for at least n more bytes; write them, then hand the new end to advance().
    char* reserve(std::size_t n) {
        if (n > capacity_ - used_) {
            flush();
            if (n > capacity_) {
                buffer_ = std::make_unique_for_overwrite<char[]>(n);
                capacity_ = n;
            }
        }
        return buffer_.get() + used_;
    }
    void advance(const char* end) { used_ = std::size_t(end - buffer_.get()); }
    void append(std::string_view text) { advance(put(reserve(text.size()), text)); }

    void commit() {
        flush();
        file_.commit();
    }

    static char* put(char* to, std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        return to + text.size();
    }

private:
    static constexpr std::size_t kCapacity = std::size_t(1) << 20;
    void flush() {
        file_.write({reinterpret_cast<const std::uint8_t*>(buffer_.get()), used_});
        used_ = 0;
    }
    AtomicFileWriter file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = kCapacity;
    std::size_t used_ = 0;
};

void appendBlock(BufferedFile& file, std::string_view name, const MessageList& messages,
                 std::string_view timeSeparator) {
    file.append(" \r\n");
    file.append(kStars);
    file.append(kLineEnd);
    file.append(kNameIndent);
    file.append(name);
    file.append(kLineEnd);
    file.append(kStars);
    file.append(kLineEnd);
    const std::size_t fixed = 32 + name.size() + kMaxDateText + timeSeparator.size();
    // The texts lie where the query left them, in reading order across all conversations, so
    // a conversation's texts are scattered: ask for the ones a few messages ahead early.
    constexpr std::size_t kPrefetchAhead = 8;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i + kPrefetchAhead < messages.size())
            __builtin_prefetch(messages[i + kPrefetchAhead].Text.data());
        const TMSGItem& m = messages[i];
        using F = BufferedFile;
        char* p = file.reserve(fixed + m.Text.size() + m.Sender.size());
        const bool received = m.Flags == "2";
        p = F::put(p, received ? "From " : "Send To ");
        // A received message of a group conversation is from one of its members.
        p = F::put(p, received && !m.Sender.empty() ? m.Sender : name);
        p = F::put(p, " at ");
        p = WriteDateText(p, m.Date, timeSeparator);
        p = F::put(p, " :\r\n  ");
        p = F::put(p, m.Text);
        p = F::put(p, kLineEnd);
        file.advance(p);
    }
}

}  // namespace

std::size_t WriteTextExport(const MessageStore& store, std::string_view selectedPerson,
                            const std::filesystem::path& target, std::string_view timeSeparator) {
    BufferedFile file(target);
    const ConversationList& index = store.ConversationIndex;
    std::size_t written = 0;
    if (selectedPerson == kAllPersonKey) {
        for (std::size_t c = 0; c < index.Count(); ++c, ++written)
            appendBlock(file, index[c].Summary.Name, store.MessageLists.at(c), timeSeparator);
    } else {
        for (std::size_t c = 0; c < index.Count(); ++c) {
            if (index[c].Summary.Name != selectedPerson) continue;
            appendBlock(file, selectedPerson, store.MessageLists.at(c), timeSeparator);
            written = 1;
            break;
        }
    }
    file.commit();
    return written;
}

}  // namespace quill
