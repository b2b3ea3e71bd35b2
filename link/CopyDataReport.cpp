/*
 * Turns a WM_COPYDATA payload into a CopyDataReport. CopyDataText cuts the bytes at the first zero
 * byte, IsDeviceSerial checks the two serial shapes, and ClassifyCopyData tries its cases in a
 * fixed order, so the first one that matches decides.
 */
#include "link/CopyDataReport.h"

#include <algorithm>

namespace quill {
namespace {

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

std::string_view CopyDataText(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

bool IsDeviceSerial(std::string_view text) {
    // Either exactly 40 hex digits, or 25 characters with the dash at index 8: 8 + 1 + 16 = 25,
    // with both sides checked as hex.
    if (text.size() == 40) return allHex(text);
    return text.size() == 25 && text[8] == '-' && allHex(text.substr(0, 8)) &&
           allHex(text.substr(9));
}

CopyDataReport ClassifyCopyData(std::string_view bytes, bool devicePresent, bool afterDetach) {
    const std::string_view text = CopyDataText(bytes);
    if (text == "3") return {CopyDataKind::Attached, {}};
    if (const size_t marker = text.find(kHandOffMarker); marker != std::string_view::npos)
        return {CopyDataKind::HandOff, std::string(text.substr(marker + kHandOffMarker.size()))};
    // This is checked before the devicePresent case, so a serial that follows a detach is reported
    // as DetachedSerial even while another device is present.
    if (afterDetach && IsDeviceSerial(text))
        return {CopyDataKind::DetachedSerial, std::string(text)};
    if (devicePresent && IsDeviceSerial(text)) return {CopyDataKind::Serial, std::string(text)};
    if (text == "2") return {CopyDataKind::Detached, {}};
    return {CopyDataKind::Ignored, {}};
}

}  // namespace quill
