#pragma once

// Message databases of the layouts after the first: the chat service's columns in the old table
// (with the parts of picture messages), and the tables of the chat service era.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// A row of the old message table with the columns later releases added.
struct LegacyRow {
    std::optional<std::string> address{};
    std::int64_t date = 0;  // as stored: seconds since 1970, or since 2001 for the chat service
    std::optional<std::string> text{};
    std::optional<int> flags{};
    std::int64_t groupId = 0;
    bool isMadrid = false;
    std::optional<std::string> madridHandle{};
    std::int64_t madridFlags = 0;
};

struct GroupMemberRow {
    std::int64_t groupId;
    std::string address;
};

// A part of a picture message.
struct PieceRow {
    std::int64_t messageRowId;  // the message's ROWID: its place in the rows, from 1
    int partId;
    std::string contentType;
    std::string contentLoc;
    std::optional<std::string> data;
};

// The old table as the phone's fifth release has it: madrid_* columns, and the tables of
// picture messages (group_member, msg_pieces).
void createMadridDatabase(const std::string& path, const std::vector<LegacyRow>& rows,
                          const std::vector<GroupMemberRow>& members = {},
                          const std::vector<PieceRow>& pieces = {});
// The old table with the tables of picture messages but no chat-service columns.
void createLegacyMmsDatabase(const std::string& path, const std::vector<LegacyRow>& rows,
                             const std::vector<GroupMemberRow>& members,
                             const std::vector<PieceRow>& pieces);

// A message database of the chat service era, written row by row as it is built, so that a
// million messages cost no memory. Ids are ROWIDs, counted from 1 in the order of adding.
class ModernMessageDatabase {
public:
    struct Message {
        std::optional<std::string> text{};
        std::optional<std::string> body{};  // attributedBody bytes
        std::int64_t handle = 0;            // 0: none
        std::int64_t chat = 0;              // 0: in no chat
        bool fromMe = false;
        std::int64_t date = 0;  // as stored: seconds or nanoseconds since 2001
        int associatedType = 0;
        std::int64_t dateEdited = 0;
        std::int64_t dateRetracted = 0;
        std::vector<std::string> attachments{};  // transfer names, in order
        // Attachments as the phone names them, after those above, in order.
        struct File {
            std::string filename;  // attachment.filename ("~/Library/SMS/Attachments/...")
            std::string transferName;
            std::string mimeType;
            std::string uti;
        };
        std::vector<File> files{};
    };

    explicit ModernMessageDatabase(const std::string& path);
    ~ModernMessageDatabase();
    ModernMessageDatabase(const ModernMessageDatabase&) = delete;
    ModernMessageDatabase& operator=(const ModernMessageDatabase&) = delete;

    std::int64_t AddHandle(const std::string& id);
    std::int64_t AddChat(const std::string& identifier, const std::string& displayName,
                         const std::vector<std::int64_t>& handles);
    std::int64_t AddMessage(const Message& message);
    // Commits everything; the destructor does too.
    void Finish();

    // Dates as the tables keep them, from seconds since 1970.
    static std::int64_t Seconds(std::int64_t unixTime) { return unixTime - 978307200; }
    static std::int64_t Nanoseconds(std::int64_t unixTime) {
        return (unixTime - 978307200) * 1'000'000'000;
    }

private:
    struct State;
    State* state_;
};

}  // namespace quill::test
