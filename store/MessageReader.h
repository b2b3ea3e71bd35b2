#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "store/MessageStore.h"
#include "store/SQLiteDatabase.h"

namespace quill {

inline constexpr std::string_view kMessageQuery = "SELECT address,date,text,flags FROM message";

// How a rebuild of the conversations ended.
enum class RebuildResult {
    NoDatabase,  // no file at the message path: nothing was changed
    NoMessages,  // the message table is empty: the conversations are empty
    Listed,      // the conversations were built; SelectedPerson is the all-conversations key
    Failed,      // logged; what was read before the error stays
};

// Reads every message of the message database and groups them into conversations by the
// contacts of the address book (see GenerateABLists), replacing what the store held. Without an
// address book path the contact maps are emptied and every conversation is named by its
// address. Raises nothing: failures are logged as "GenerateSMSIndexPanel:" + message.
//
// The views are not touched: a caller that shows the conversations clears its views when a
// file exists at the message path, then calls this, then lists the conversations when the
// result is Listed.
RebuildResult GenerateSMSIndexPanel(MessageStore& store, const std::filesystem::path& messagePath,
                                    const std::optional<std::filesystem::path>& addressBookPath,
                                    const LogSink& log, OpenMode mode = OpenMode::CreateIfMissing);

// Reads the messages as GenerateSMSIndexPanel does, into the same conversations in the same
// order, but once and one row at a time, keeping none of them: `opened` is told each
// conversation as its first message comes (numbered from 0 in that order, with its display
// name), `each` every message with its conversation's number. A message's views last until
// `each` returns, except its Sender, which the store holds. The store's conversations are
// emptied and stay empty; its contact maps are built. Raises nothing: failures, also those of
// the two calls, are logged as "GenerateSMSIndexPanel:" + message.
RebuildResult StreamSMSMessages(
    MessageStore& store, const std::filesystem::path& messagePath,
    const std::optional<std::filesystem::path>& addressBookPath, const LogSink& log, OpenMode mode,
    const std::function<void(std::size_t, std::string_view name)>& opened,
    const std::function<void(std::size_t, const TMSGItem&)>& each);

// The contact multi-value an address is attributed to, or nullptr when it stands alone. The
// address must be normalised.
[[nodiscard]] const TABMultiValue* AttributeAddress(const ContactMaps& maps,
                                                    std::string_view address);

}  // namespace quill
