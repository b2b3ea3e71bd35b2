#pragma once

#include <string_view>

#include "common/NameValueList.h"

namespace quill {

// The list of backup record files already read (record file name = record path), with the two
// lines that tell whether each database has been extracted (a non-empty value).
using BackupIndex = NameValueList;

inline constexpr std::string_view kGetSMSDB = "GetSMSDB";
inline constexpr std::string_view kGetAddressbook = "GetAddressbook";

}  // namespace quill
