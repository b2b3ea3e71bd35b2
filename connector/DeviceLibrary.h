#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quill::connector {

// A device as the library knows it. The connector reads only its serial (the device's unique
// identifier); a backend keeps its own handles in a subclass.
struct DeviceRecord {
    virtual ~DeviceRecord() = default;
    std::string serial;
};
using DeviceRef = std::shared_ptr<DeviceRecord>;

// Message codes of a device notification.
inline constexpr std::uint32_t kDeviceAttached = 1;
inline constexpr std::uint32_t kDeviceDetached = 2;

struct DeviceNotification {
    DeviceRef device;
    std::uint32_t message = 0;
};

// The answer of DeviceValidatePairing while the phone shows "Trust This Computer" or is locked:
// the pairing may still succeed once the user has answered.
inline constexpr int kPairingPending = -19;

// The operations of the mobile-device library the connector uses. Results follow the library's
// custom: 0 is success unless said otherwise. Every operation but NotificationSubscribe runs on
// the connector's main thread.
class DeviceLibrary {
public:
    using Handler = std::function<void(const DeviceNotification&)>;
    virtual ~DeviceLibrary() = default;

    // Whether the library reaches the system's device service; when not, why says so.
    virtual bool ServiceAvailable(std::string& why) = 0;
    // Calls handler, on a thread of the library's, for every attach and detach from now on.
    virtual void NotificationSubscribe(Handler handler) = 0;

    virtual int DeviceConnect(DeviceRecord& device) = 0;          // 0 = connected
    virtual int DeviceIsPaired(DeviceRecord& device) = 0;         // non-zero = paired
    virtual int DeviceValidatePairing(DeviceRecord& device) = 0;  // 0 = valid; kPairingPending
    virtual int DeviceStartSession(DeviceRecord& device) = 0;     // 0 = session started
    // Starts a service of the device and opens the file-service connection on it; the results
    // are not examined (a failure shows when the information record cannot be opened).
    virtual void DeviceStartService(DeviceRecord& device, const std::string& name) = 0;
    virtual void AFCConnectionOpen(DeviceRecord& device) = 0;
    // The device information record, read as key/value pairs.
    virtual int AFCDeviceInfoOpen(DeviceRecord& device) = 0;  // 0 = opened
    // The next pair; false (or a null key or value) at the end of the record.
    virtual bool AFCKeyValueRead(DeviceRecord& device, const char*& key, const char*& value) = 0;
    virtual void AFCKeyValueClose(DeviceRecord& device) = 0;

    // How often and how long a connection waiting for the user's answer is tried again.
    [[nodiscard]] virtual std::chrono::milliseconds PairingRetryInterval() const {
        return std::chrono::seconds(3);
    }
    [[nodiscard]] virtual std::chrono::milliseconds PairingWaitLimit() const {
        return std::chrono::seconds(60);
    }
};

}  // namespace quill::connector
