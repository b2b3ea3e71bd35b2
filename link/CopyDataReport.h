#pragma once

#include <string>
#include <string_view>

namespace quill {

// What a WM_COPYDATA payload sent to the main window means: a report of the device connector
// or a file handed over by a second start of the program.
enum class CopyDataKind {
    Attached,        // "3": an iPhone is attached; its serial follows
    Serial,          // the attached iPhone's serial (only while a device is present)
    Detached,        // "2": a device is gone
    DetachedSerial,  // the serial of the device that is gone, right after its "2"
    HandOff,         // a file path behind the hand-off marker
    Ignored,         // anything else
};

struct CopyDataReport {
    CopyDataKind kind = CopyDataKind::Ignored;
    std::string text;  // the serial, or the handed-over path
};

// Put in front of a path handed over by a second start.
inline constexpr std::string_view kHandOffMarker = "**&&^%^%%$$$";

// The payload as text: its bytes up to the first zero byte (all of them when there is none).
[[nodiscard]] std::string_view CopyDataText(std::string_view bytes);

// A device's unique identifier as the connector reports it: 40 hexadecimal digits (older
// devices), or 8 hexadecimal digits, a dash and 16 hexadecimal digits (devices since 2018).
[[nodiscard]] bool IsDeviceSerial(std::string_view text);

// Tells the payload's meaning, in this order: "3"; a hand-off (the marker anywhere, whatever
// the length, so a path is never taken for a serial); a serial right after a "2" (the departed
// device's); a serial while a device is present; "2"; anything else is ignored.
[[nodiscard]] CopyDataReport ClassifyCopyData(std::string_view bytes, bool devicePresent,
                                              bool afterDetach = false);

}  // namespace quill
