#pragma once

#include <functional>
#include <string>

namespace quill {

// Receives the entries that code logs instead of raising: a label directly followed by the
// message or path. It must not throw.
using LogSink = std::function<void(const std::string&)>;

}  // namespace quill
