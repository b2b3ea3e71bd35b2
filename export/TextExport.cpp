#include "export/TextExport.h"

#include <string>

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

// Collects the file's bytes and hands them to the file in large pieces.
class BufferedFile {
public:
    explicit BufferedFile(const std::filesystem::path& target) : file_(target) {
        buffer_.reserve(kPiece + 4096);
    }
    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= kPiece) flush();
    }
    void commit() {
        flush();
        file_.commit();
    }

private:
    static constexpr std::size_t kPiece = std::size_t(1) << 20;
    void flush() {
        file_.write(asBytes(buffer_));
        buffer_.clear();
    }
    AtomicFileWriter file_;
    std::string buffer_;
};

void appendBlock(BufferedFile& file, std::string_view name, const MessageList& messages,
                 std::string_view timeSeparator) {
    std::string& out = file.buffer();
    out.append(" ").append(kLineEnd);
    out.append(kStars).append(kLineEnd);
    out.append(kNameIndent).append(name).append(kLineEnd);
    out.append(kStars).append(kLineEnd);
    for (const TMSGItem& m : messages) {
        out.append(m.Flags == "2" ? "From " : "Send To ").append(name).append(" at ");
        AppendDateText(out, m.Date, timeSeparator);
        out.append(" :").append(kLineEnd);
        out.append("  ").append(m.Text).append(kLineEnd);
        file.flushIfFull();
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
