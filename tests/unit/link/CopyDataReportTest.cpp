/*
 * Tests ClassifyCopyData, which sorts a message payload by its bytes, whether a device is present
 * and, optionally, whether a detach came just before. It returns a kind and, for serials and
 * hand-offs, the text. The cases show that reading stops at the first zero byte: "3" attaches and
 * "2" detaches, whatever byte follows the zero. A hand-off marker anywhere yields the path after
 * it, zero byte or not. A serial counts only while a device is present.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/CopyDataReport.h"

namespace quill {
namespace {

using namespace std::string_literals;

const std::string kOldSerial = "0123456789abcdef0123456789ABCDEF01234567";  // 40
// The 25-character form needs its dash after the eighth character; the same digits without it are
// ignored.
const std::string kNewSerial = "00008030-001A2B3C4D5E6F70";                 // 25

TEST(CopyDataReport, PayloadsAreToldApartInTheReceiversOrder) {
    struct Case {
        const char* what;
        std::string bytes;
        bool devicePresent;
        CopyDataKind kind;
        std::string text;
    };
    // This path makes the payload 40 characters long, the length of the older serial, yet the
    // marker still classifies it as a hand-off.
    const std::string handOffPath28 = "/home/user/Saved/archive.orb";  // 12 + 28 = 40 characters
    const Case cases[] = {
        {"attach report with its meaningless third byte", "3\0\0"s, false, CopyDataKind::Attached,
         ""},
        {"the third byte is not read", "3\0x"s, true, CopyDataKind::Attached, ""},
        {"detach report", "2\0\0"s, false, CopyDataKind::Detached, ""},
        {"detach of a device never reported", "2\0\0"s, true, CopyDataKind::Detached, ""},
        {"40-digit serial while a device is present", kOldSerial + '\0', true, CopyDataKind::Serial,
         kOldSerial},
        {"25-character serial while a device is present", kNewSerial + '\0', true,
         CopyDataKind::Serial, kNewSerial},
        {"serial while no device is present", kOldSerial + '\0', false, CopyDataKind::Ignored, ""},
        {"39 characters", kOldSerial.substr(1) + '\0', true, CopyDataKind::Ignored, ""},
        {"41 characters", kOldSerial + "0" + '\0', true, CopyDataKind::Ignored, ""},
        {"40 characters that are not hexadecimal", std::string(40, 'g') + '\0', true,
         CopyDataKind::Ignored, ""},
        {"25 characters without the dash", "000080300001A2B3C4D5E6F70"s + '\0', true,
         CopyDataKind::Ignored, ""},
        {"hand-off of 40 characters while a device is present",
         std::string(kHandOffMarker) + handOffPath28 + '\0', true, CopyDataKind::HandOff,
         handOffPath28},
        {"hand-off without a zero byte", std::string(kHandOffMarker) + "/tmp/a b.orbx", false,
         CopyDataKind::HandOff, "/tmp/a b.orbx"},
        {"marker not at the start: the path is what follows it",
         "x" + std::string(kHandOffMarker) + "/p.orbx" + '\0', false, CopyDataKind::HandOff,
         "/p.orbx"},
        {"text behind the zero byte is not read", "2\0"s + std::string(kHandOffMarker), false,
         CopyDataKind::Detached, ""},
        {"empty payload", ""s, true, CopyDataKind::Ignored, ""},
        {"other digit", "4\0\0"s, true, CopyDataKind::Ignored, ""},
        {"'3' with more text", "33\0"s, true, CopyDataKind::Ignored, ""},
    };
    for (const Case& c : cases) {
        const CopyDataReport report = ClassifyCopyData(c.bytes, c.devicePresent);
        EXPECT_EQ(report.kind, c.kind) << c.what;
        EXPECT_EQ(report.text, c.text) << c.what;
    }
}

// With a detach just reported, a valid serial of either form becomes DetachedSerial whether or not
// a device is present. Attach and hand-off payloads keep their usual kinds.
TEST(CopyDataReport, ASerialRightAfterADetachNamesTheDeviceThatLeft) {
    const struct {
        std::string bytes;
        bool devicePresent;
        CopyDataKind kind;
    } cases[] = {
        {kOldSerial + '\0', false, CopyDataKind::DetachedSerial},
        {kNewSerial + '\0', true, CopyDataKind::DetachedSerial},
        {"3\0\0"s, false, CopyDataKind::Attached},
        {std::string(kHandOffMarker) + "/home/user/Saved/archive.orb" + '\0', false,
         CopyDataKind::HandOff},
        {"not a serial"s + '\0', true, CopyDataKind::Ignored},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyCopyData(c.bytes, c.devicePresent, true).kind, c.kind) << c.bytes;
}

}  // namespace
}  // namespace quill
