#include "export/TextExport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

void appendHeader(BufferedFile& file, std::string_view name) {
    file.append(" \r\n");
    file.append(kStars);
    file.append(kLineEnd);
    file.append(kNameIndent);
    file.append(name);
    file.append(kLineEnd);
    file.append(kStars);
    file.append(kLineEnd);
}

// The two lines of one message of the conversation `name`.
void appendMessage(BufferedFile& file, std::string_view name, const TMSGItem& m,
                   std::string_view timeSeparator) {
    using F = BufferedFile;
    char* p = file.reserve(32 + name.size() + kMaxDateText + timeSeparator.size() + m.Text.size() +
                           m.Sender.size());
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

void appendBlock(BufferedFile& file, std::string_view name, const MessageList& messages,
                 std::string_view timeSeparator) {
    appendHeader(file, name);
    // The texts lie where the query left them, in reading order across all conversations, so
    // a conversation's texts are scattered: ask for the ones a few messages ahead early.
    constexpr std::size_t kPrefetchAhead = 8;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i + kPrefetchAhead < messages.size())
            __builtin_prefetch(messages[i + kPrefetchAhead].Text.data());
        appendMessage(file, name, messages[i], timeSeparator);
    }
}

// Numbers the few distinct texts that flags and senders take, keeping each once.
class TextNumbers {
public:
    std::uint32_t number(std::string_view text) {
        // Most messages repeat the text of the one before ("2", "3", no sender).
        if (!texts_.empty() && text == texts_[last_]) return last_;
        auto found = numbers_.find(text);
        if (found == numbers_.end()) {
            const auto number = std::uint32_t(texts_.size());
            found = numbers_.emplace(texts_.emplace_back(text), number).first;
        }
        return last_ = found->second;
    }
    [[nodiscard]] std::string_view text(std::uint32_t number) const { return texts_.at(number); }

private:
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, std::uint32_t> numbers_;
    std::uint32_t last_ = 0;
};

// Small blocks for the packed conversations, cut from large slabs, so that a block costs no
// allocation of its own.
class BlockPool {
public:
    static constexpr std::size_t kBlock = 512;
    char* block() {
        if (left_ == 0) {
            slabs_.push_back(std::make_unique_for_overwrite<char[]>(kSlab));
            left_ = kSlab / kBlock;
        }
        return slabs_.back().get() + (kSlab / kBlock - left_--) * kBlock;
    }

private:
    static constexpr std::size_t kSlab = std::size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> slabs_;
    std::size_t left_ = 0;
};

// The messages of one conversation still to be written, packed one after another in small
// blocks: per message the size of its text, the numbers of its flags and sender text, its date,
// then the text's bytes. Small blocks waste little on the last of each of many conversations,
// and the conversation is read back in order, from memory that lies together.
class PackedConversation {
public:
    void add(const TMSGItem& m, std::uint32_t flags, std::uint32_t sender, BlockPool& pool) {
        char head[3 * 5 + sizeof(double)];
        char* p = putNumber(head, m.Text.size());
        p = putNumber(p, flags);
        p = putNumber(p, sender);
        std::memcpy(p, &m.Date, sizeof(double));
        put({head, std::size_t(p + sizeof(double) - head)}, pool);
        put(m.Text, pool);
        ++count_;
    }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

    // Reads the messages back in order.
    class Reader {
    public:
        explicit Reader(const PackedConversation& c) : c_(c) {}
        // The next message; its Text lasts until the next call.
        TMSGItem next(const TextNumbers& flags, const TextNumbers& senders) {
            TMSGItem m;
            const std::size_t size = number();
            m.Flags = flags.text(std::uint32_t(number()));
            m.Sender = senders.text(std::uint32_t(number()));
            take(&m.Date, sizeof(double));
            const std::size_t left = kBlock - at_;
            if (size <= left) {
                m.Text = {c_.blocks_[block_] + at_, size};
                at_ += size;
            } else {
                scratch_.resize(size);
                take(scratch_.data(), size);
                m.Text = scratch_;
            }
            return m;
        }

    private:
        std::size_t number() {
            std::size_t value = 0;
            for (int shift = 0;; shift += 7) {
                std::uint8_t byte;
                take(&byte, 1);
                value |= std::size_t(byte & 0x7F) << shift;
                if (!(byte & 0x80)) return value;
            }
        }
        void take(void* to, std::size_t n) {
            auto* out = static_cast<char*>(to);
            while (n > 0) {
                if (at_ == kBlock) {
                    ++block_;
                    at_ = 0;
                }
                const std::size_t piece = std::min(n, kBlock - at_);
                std::memcpy(out, c_.blocks_[block_] + at_, piece);
                out += piece;
                at_ += piece;
                n -= piece;
            }
        }
        const PackedConversation& c_;
        std::size_t block_ = 0, at_ = 0;
        std::string scratch_;
    };

private:
    static constexpr std::size_t kBlock = BlockPool::kBlock;
    static char* putNumber(char* p, std::size_t value) {
        while (value >= 0x80) {
            *p++ = char(std::uint8_t(value) | 0x80);
            value >>= 7;
        }
        *p++ = char(value);
        return p;
    }
    void put(std::string_view bytes, BlockPool& pool) {
        while (!bytes.empty()) {
            if (used_ == kBlock || blocks_.empty()) {
                blocks_.push_back(pool.block());
                used_ = 0;
            }
            const std::size_t piece = std::min(bytes.size(), kBlock - used_);
            std::memcpy(blocks_.back() + used_, bytes.data(), piece);
            used_ += piece;
            bytes.remove_prefix(piece);
        }
    }
    std::vector<char*> blocks_;  // held by the pool
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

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

TextExportResult WriteTextExportFromDatabase(
    const std::filesystem::path& messagePath,
    const std::optional<std::filesystem::path>& addressBookPath, std::string_view selectedPerson,
    const std::filesystem::path& target, std::string_view timeSeparator, const LogSink& log,
    OpenMode mode) {
    struct Conversation {
        std::string name;
        PackedConversation messages;
    };
    std::deque<Conversation> conversations;
    TextNumbers flags, senders;
    BlockPool pool;
    const bool all = selectedPerson == kAllPersonKey;
    // For one name, only the first conversation of that name is kept.
    std::size_t selected = SIZE_MAX;
    MessageStore store;
    TextExportResult result;
    result.read = StreamSMSMessages(
        store, messagePath, addressBookPath, log, mode,
        [&](std::size_t c, std::string_view name) {
            if (all) {
                conversations.push_back({std::string(name), {}});
            } else if (selected == SIZE_MAX && name == selectedPerson) {
                selected = c;
                conversations.push_back({std::string(name), {}});
            }
        },
        [&](std::size_t c, const TMSGItem& m) {
            if (!all && c != selected) return;
            conversations[all ? c : 0].messages.add(m, flags.number(m.Flags),
                                                    senders.number(m.Sender), pool);
        });
    result.unreadable = store.UnreadableMessages;
    if (result.read != RebuildResult::Listed && result.read != RebuildResult::NoMessages)
        return result;
    if (!all && conversations.empty()) return result;

    BufferedFile file(target);
    for (const Conversation& c : conversations) {
        appendHeader(file, c.name);
        PackedConversation::Reader reader(c.messages);
        for (std::size_t i = 0; i < c.messages.count(); ++i)
            appendMessage(file, c.name, reader.next(flags, senders), timeSeparator);
        result.messages += c.messages.count();
    }
    file.commit();
    result.conversations = conversations.size();
    return result;
}

}  // namespace quill
