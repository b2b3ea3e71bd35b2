#pragma once

#include "connector/DeviceLibrary.h"

namespace quill::connector {

// Real devices through libimobiledevice and the system's usbmuxd device service. A device's
// UDID is its serial; the lockdown handshake stands for the connection, the pairing check, the
// pairing validation and the session together: a phone that shows "Trust This Computer", or is
// locked, answers it as pending until the user has answered.
class MobileDeviceLibrary : public DeviceLibrary {
public:
    MobileDeviceLibrary() = default;
    ~MobileDeviceLibrary() override;

    bool ServiceAvailable(std::string& why) override;
    void NotificationSubscribe(Handler handler) override;
    int DeviceConnect(DeviceRecord& device) override;
    int DeviceIsPaired(DeviceRecord& device) override;
    int DeviceValidatePairing(DeviceRecord& device) override;
    int DeviceStartSession(DeviceRecord& device) override;
    void DeviceStartService(DeviceRecord& device, const std::string& name) override;
    void AFCConnectionOpen(DeviceRecord& device) override;
    int AFCDeviceInfoOpen(DeviceRecord& device) override;
    bool AFCKeyValueRead(DeviceRecord& device, const char*& key, const char*& value) override;
    void AFCKeyValueClose(DeviceRecord& device) override;

private:
    Handler handler_;
    bool subscribed_ = false;
};

}  // namespace quill::connector
