#pragma once

#include "shell/BuildInfo.h"

namespace quill {

// The names the program goes by.
inline constexpr const char* kProductName = "Morwen Quillet SMS";
// Its name on the desktop (task bar, "Open with" lists).
inline constexpr const char* kApplicationTitle = "Morwen iPhone SMS";
inline constexpr const char* kArchiveContentType = "application/x-qsmsorbx";
inline constexpr const char* kMakerWebAddress = kMakerHost;

}  // namespace quill
