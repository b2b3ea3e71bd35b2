#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

// A stand-in for the system's usbmuxd device service on a socket of its own (reached through
// USBMUXD_SOCKET_ADDRESS=UNIX:<path>). It speaks the service's plist protocol far enough for
// the device library's event subscription, device list and connection requests: devices can
// be attached and detached, and every connection to a device is refused (no phone is there).
class StandInUsbmuxd {
public:
    explicit StandInUsbmuxd(std::string socketPath);
    ~StandInUsbmuxd();
    StandInUsbmuxd(const StandInUsbmuxd&) = delete;
    StandInUsbmuxd& operator=(const StandInUsbmuxd&) = delete;

    [[nodiscard]] bool listening() const { return listenFd_ >= 0; }
    // Whether a client has subscribed to device events.
    [[nodiscard]] bool hasSubscriber();
    void attach(const std::string& udid);
    void detach(const std::string& udid);
    // The serials of the devices a client asked to connect to, in order.
    [[nodiscard]] std::vector<std::string> connectRequests();

private:
    void serve();
    void handle(int fd, const std::string& xml, unsigned tag);
    void send(int fd, const std::string& xml, unsigned tag);
    std::string deviceEntry(const std::string& udid, unsigned id, bool withMessageType);

    std::string path_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, unsigned> devices_;  // attached, by serial, with their device id
    unsigned nextId_ = 1;
    std::vector<int> subscribers_;
    std::vector<std::string> connects_;
};

}  // namespace quill::test
