#include "tests/support/StandInUsbmuxd.h"

#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace quill::test {
namespace {

constexpr std::uint32_t kPlistVersion = 1;
constexpr std::uint32_t kPlistMessage = 8;
constexpr size_t kHeaderSize = 16;

std::string toXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string text(xml ? xml : "", length);
    plist_to_xml_free(xml);
    plist_free(node);
    return text;
}

std::string stringItem(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return {};
    char* value = nullptr;
    plist_get_string_val(item, &value);
    std::string text(value ? value : "");
    free(value);
    return text;
}

std::uint64_t uintItem(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    std::uint64_t value = 0;
    if (item && plist_get_node_type(item) == PLIST_UINT) plist_get_uint_val(item, &value);
    return value;
}

std::string result(unsigned number) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "MessageType", plist_new_string("Result"));
    plist_dict_set_item(dict, "Number", plist_new_uint(number));
    return toXml(dict);
}

}  // namespace

StandInUsbmuxd::StandInUsbmuxd(std::string socketPath) : path_(std::move(socketPath)) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path_.size() >= sizeof(addr.sun_path)) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd, 16) != 0 || ::pipe(wakeFds_) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

StandInUsbmuxd::~StandInUsbmuxd() {
    stop_ = true;
    if (wakeFds_[1] >= 0) [[maybe_unused]]
        auto ignored = ::write(wakeFds_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0) ::close(fd);
    ::unlink(path_.c_str());
}

bool StandInUsbmuxd::hasSubscriber() {
    std::lock_guard lock(mutex_);
    return !subscribers_.empty();
}

std::vector<std::string> StandInUsbmuxd::connectRequests() {
    std::lock_guard lock(mutex_);
    return connects_;
}

std::string StandInUsbmuxd::deviceEntry(const std::string& udid, unsigned id,
                                        bool withMessageType) {
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(id));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(0x14100000));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(udid.c_str()));
    plist_t dict = plist_new_dict();
    if (withMessageType) plist_dict_set_item(dict, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(dict, "DeviceID", plist_new_uint(id));
    plist_dict_set_item(dict, "Properties", properties);
    return toXml(dict);
}

void StandInUsbmuxd::attach(const std::string& udid) {
    std::lock_guard lock(mutex_);
    const unsigned id = nextId_++;
    devices_[udid] = id;
    for (int fd : subscribers_)
        send(fd, deviceEntry(udid, id, true), 0);
}

void StandInUsbmuxd::detach(const std::string& udid) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(udid);
    if (it == devices_.end()) return;
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(dict, "DeviceID", plist_new_uint(it->second));
    const std::string xml = toXml(dict);
    devices_.erase(it);
    for (int fd : subscribers_)
        send(fd, xml, 0);
}

void StandInUsbmuxd::send(int fd, const std::string& xml, unsigned tag) {
    const std::uint32_t header[4] = {static_cast<std::uint32_t>(kHeaderSize + xml.size()),
                                     kPlistVersion, kPlistMessage, tag};
    std::string packet(reinterpret_cast<const char*>(header), kHeaderSize);
    packet += xml;
    [[maybe_unused]] const ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

// Answers one request; the caller holds the mutex.
void StandInUsbmuxd::handle(int fd, const std::string& xml, unsigned tag) {
    plist_t request = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &request);
    const std::string type = request ? stringItem(request, "MessageType") : std::string();
    if (type == "Listen") {
        send(fd, result(0), tag);
        subscribers_.push_back(fd);
        for (const auto& [udid, id] : devices_)
            send(fd, deviceEntry(udid, id, true), 0);
    } else if (type == "ListDevices") {
        plist_t list = plist_new_array();
        for (const auto& [udid, id] : devices_) {
            plist_t entry = nullptr;
            const std::string text = deviceEntry(udid, id, true);
            plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &entry);
            plist_array_append_item(list, entry);
        }
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "DeviceList", list);
        send(fd, toXml(dict), tag);
    } else if (type == "Connect") {
        const std::uint64_t id = uintItem(request, "DeviceID");
        for (const auto& [udid, known] : devices_)
            if (known == id) connects_.push_back(udid);
        send(fd, result(3), tag);  // connection refused: there is no phone behind it
    } else {
        send(fd, result(1), tag);  // a command this stand-in does not know
    }
    if (request) plist_free(request);
}

void StandInUsbmuxd::serve() {
    std::map<int, std::string> clients;
    while (!stop_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        for (const auto& [fd, buffer] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) clients[client];
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = fds[i].fd;
            char bytes[4096];
            const ssize_t got = ::recv(fd, bytes, sizeof(bytes), 0);
            std::lock_guard lock(mutex_);
            if (got <= 0) {
                std::erase(subscribers_, fd);
                clients.erase(fd);
                ::close(fd);
                continue;
            }
            std::string& buffer = clients[fd];
            buffer.append(bytes, static_cast<size_t>(got));
            while (buffer.size() >= kHeaderSize) {
                std::uint32_t header[4];
                std::memcpy(header, buffer.data(), kHeaderSize);
                if (header[0] < kHeaderSize || buffer.size() < header[0]) break;
                handle(fd, buffer.substr(kHeaderSize, header[0] - kHeaderSize), header[3]);
                buffer.erase(0, header[0]);
            }
        }
    }
    for (const auto& [fd, buffer] : clients)
        ::close(fd);
}

}  // namespace quill::test
