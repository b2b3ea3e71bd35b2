#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Reads the text out of a message body kept as an archived attributed string: a typed stream
// (header 04 0B "streamtyped" followed by the system version) whose first NSString or
// NSMutableString object holds the text as its "+" value, UTF-8 encoded.
//
// The stream is decoded by its structure, object by object, and every length and reference is
// checked against what is there: a damaged, truncated or hostile body gives nullopt, never a
// read outside the bytes. A stream that holds no string also gives nullopt.
[[nodiscard]] std::optional<std::string> DecodeTypedStreamText(std::string_view stream);

}  // namespace quill
