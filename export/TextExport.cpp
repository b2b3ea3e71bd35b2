#include "export/TextExport.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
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

// The memory of the packed conversations, cut from large slabs, so that a block costs no
// allocation of its own; a block larger than a quarter slab is allocated on its own. The slabs
// are huge pages where the system gives them on request: the blocks of different conversations
// are filled in turns and read back one conversation after another, all over the slabs, and a
// few large pages keep those jumps from missing the address cache, and fault in far fewer pages.
class BlockPool {
public:
    char* block(std::size_t size) {
        if (size > kSlab / 4)
            return own_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
        if (size > left_) {
            slabs_.emplace_back(static_cast<char*>(std::aligned_alloc(kSlab, kSlab)));
            if (!slabs_.back()) throw std::bad_alloc();
            ::madvise(slabs_.back().get(), kSlab, MADV_HUGEPAGE);
            free_ = slabs_.back().get();
            left_ = kSlab;
        }
        char* at = free_;
        free_ += size;
        left_ -= size;
        return at;
    }

private:
    static constexpr std::size_t kSlab = std::size_t(2) << 20;  // one huge page
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::vector<std::unique_ptr<char, Free>> slabs_;
    std::vector<std::unique_ptr<char[]>> own_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

// The messages of one conversation still to be written, packed one after another in blocks:
// per message the size of its text, the numbers of its flags and sender text, its date (the
// seconds since the date before, or the date whole), each a number of 7-bit groups, then the
// text's bytes. A message never straddles two blocks, so that
// it is read back in place. A conversation's first block is small, which wastes little on each
// of many small conversations; its later ones grow a little, so that a long conversation is
// read back from fewer places.
class PackedConversation {
public:
    void add(const TMSGItem& m, std::uint32_t flags, std::uint32_t sender, BlockPool& pool) {
        // The date as whole seconds since the message before, or marked and kept whole.
        const std::optional<std::int64_t> seconds = wholeSeconds(m.Date);
        const std::uint64_t dateCode = seconds ? zigzag(*seconds - lastSeconds_) << 1 : 1;
        const std::size_t size = numberSize(m.Text.size()) + numberSize(flags) +
                                 numberSize(sender) + numberSize(dateCode) +
                                 (seconds ? 0 : sizeof(double)) + m.Text.size();
        if (blocks_.empty() || size > blocks_.back().size - blocks_.back().used) {
            const std::size_t grown =
                blocks_.empty() ? kFirstBlock
                                : std::min(2 * std::size_t(blocks_.back().size), kLargestBlock);
            const std::size_t room = std::max(grown, size);
            blocks_.push_back({pool.block(room), room, 0});
        }
        Block& b = blocks_.back();
        char* p = putNumber(b.data + b.used, m.Text.size());
        p = putNumber(p, flags);
        p = putNumber(p, sender);
        p = putNumber(p, dateCode);
        if (seconds) {
            lastSeconds_ = *seconds;
        } else {
            std::memcpy(p, &m.Date, sizeof(double));
            p += sizeof(double);
        }
        std::memcpy(p, m.Text.data(), m.Text.size());
        b.used = std::size_t(p + m.Text.size() - b.data);
        ++count_;
    }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

    // Reads the messages back in order.
    class Reader {
    public:
        explicit Reader(const PackedConversation& c) : c_(c) {}
        // The next message; its Text views the packed bytes.
        TMSGItem next(const TextNumbers& flags, const TextNumbers& senders) {
            const Block* b = &c_.blocks_[block_];
            if (at_ == b->used) {
                b = &c_.blocks_[++block_];
                at_ = 0;
                // The block after it is asked for early: the blocks of different conversations
                // were cut in turns, so it lies elsewhere.
                if (block_ + 1 < c_.blocks_.size()) __builtin_prefetch(c_.blocks_[block_ + 1].data);
            }
            const char* p = b->data + at_;
            TMSGItem m;
            const std::size_t size = takeNumber(p);
            m.Flags = flags.text(std::uint32_t(takeNumber(p)));
            m.Sender = senders.text(std::uint32_t(takeNumber(p)));
            if (const std::uint64_t dateCode = takeNumber(p); dateCode & 1) {
                std::memcpy(&m.Date, p, sizeof(double));
                p += sizeof(double);
            } else {
                lastSeconds_ += unzigzag(dateCode >> 1);
                m.Date = DateTimeOfLocalSeconds(lastSeconds_);
            }
            m.Text = {p, size};
            at_ = std::size_t(p + size - b->data);
            return m;
        }

    private:
        static std::size_t takeNumber(const char*& p) {
            std::size_t value = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = std::uint8_t(*p++);
                value |= std::size_t(byte & 0x7F) << shift;
                if (!(byte & 0x80)) return value;
            }
        }
        const PackedConversation& c_;
        std::size_t block_ = 0, at_ = 0;
        std::int64_t lastSeconds_ = 0;
    };

private:
    struct Block {
        char* data;  // held by the pool
        std::size_t size;
        std::size_t used;
    };
    // The whole seconds a date-time stands for, when it is one that DateTimeOfLocalSeconds
    // gives (as the reader makes them).
    static std::optional<std::int64_t> wholeSeconds(double date) {
        if (!(std::abs(date) < 1e8)) return std::nullopt;  // also NaN
        const std::int64_t local = std::llround((date - kUnixEpochDay) * 86400.0);
        if (DateTimeOfLocalSeconds(local) != date) return std::nullopt;
        return local;
    }
    static std::uint64_t zigzag(std::int64_t v) {
        return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
    }
    static std::int64_t unzigzag(std::uint64_t v) {
        return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
    }
    static constexpr std::size_t kFirstBlock = 512;
    static constexpr std::size_t kLargestBlock = 2048;
    static std::size_t numberSize(std::size_t value) {
        std::size_t n = 1;
        for (; value >= 0x80; value >>= 7)
            ++n;
        return n;
    }
    static char* putNumber(char* p, std::size_t value) {
        while (value >= 0x80) {
            *p++ = char(std::uint8_t(value) | 0x80);
            value >>= 7;
        }
        *p++ = char(value);
        return p;
    }
    std::vector<Block> blocks_;
    std::size_t count_ = 0;
    std::int64_t lastSeconds_ = 0;  // of the last message whose date was kept as seconds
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
