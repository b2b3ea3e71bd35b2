#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connector/DeviceLibrary.h"

namespace quill::connector {

// One step of a device script.
struct ScriptStep {
    enum Kind { Attach, Detach, Delay };
    Kind kind = Delay;
    std::string serial;
    std::string model;
    std::string modelKey = "Model";  // the information record's key of the model
    bool paired = true;
    int pendingAnswers = 0;  // handshakes answered "waiting for the user" before the outcome
    bool refuses = false;    // after the pending answers, the user refuses
    bool noInfo = false;     // the information record cannot be opened
    int delayMs = 0;
};

struct DeviceScript {
    std::vector<ScriptStep> steps;
    bool noService = false;
    int retryIntervalMs = 3000;
    int waitLimitMs = 60000;
};

// Reads a device script: one directive a line, '#' starts a comment.
//   attach <serial> <model> [unpaired] [pending=<n>] [refuse] [noinfo] [key=<model key>]
//   detach <serial>
//   delay <milliseconds>
//   noservice                         the device service cannot be reached
//   pairing-wait <retry-ms> <limit-ms> how often and how long a pending pairing is retried
// Throws quill::Error naming the line of a directive it does not know.
[[nodiscard]] DeviceScript ParseDeviceScript(const std::string& text);

// A device library that plays a script: the demo's and the tests' stand-in for real devices.
class SimulatedDevices : public DeviceLibrary {
public:
    explicit SimulatedDevices(DeviceScript script);
    ~SimulatedDevices() override;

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
    [[nodiscard]] std::chrono::milliseconds PairingRetryInterval() const override;
    [[nodiscard]] std::chrono::milliseconds PairingWaitLimit() const override;

private:
    struct Device;
    Device* find(const DeviceRecord& device);

    DeviceScript script_;
    std::mutex mutex_;
    std::map<std::string, Device> devices_;  // attached devices by serial
    std::thread player_;
    std::atomic<bool> stop_{false};
};

}  // namespace quill::connector
