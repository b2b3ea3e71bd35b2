/*
 * Plays a parsed device script in place of real devices. ParseDeviceScript turns the text into
 * steps and script-wide settings. NotificationSubscribe starts one player thread that walks the
 * steps, updates the map of attached devices under mutex_, and then passes each attach or detach
 * to the handler. The connect, pairing, session and info-open calls look the record's serial up in
 * that map, so once a device has left they fail, and the pairing answers and information record
 * follow its attach options.
 */
#include "connector/SimulatedDevices.h"

#include <charconv>
#include <condition_variable>
#include <sstream>
#include <utility>

#include "common/Error.h"

namespace quill::connector {
namespace {

// Accepts only the whole text as a non-negative decimal int: "12" gives 12, while "", "12x", "-1"
// and out-of-range numbers fail.
bool parseInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

}  // namespace

DeviceScript ParseDeviceScript(const std::string& text) {
    DeviceScript script;
    std::istringstream lines(text);
    std::string line;
    // Counts blank and comment lines too, so an error names the line as it stands in the file.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        auto bad = [&] {
            return Error("Device script line " + std::to_string(number) + ": cannot read \"" +
                         line + "\"");
        };
        // kind defaults to Delay, so a delay line only has to fill delayMs.
        ScriptStep step;
        if (w[0] == "attach" && w.size() >= 3) {
            step.kind = ScriptStep::Attach;
            step.serial = w[1];
            step.model = w[2];
            // Options may come in any order; "attach A1 iPhone unpaired pending=2" gives serial
            // A1, model iPhone, paired false and two pending answers.
            for (size_t i = 3; i < w.size(); ++i) {
                const std::string& option = w[i];
                if (option == "unpaired") {
                    step.paired = false;
                } else if (option == "refuse") {
                    step.refuses = true;
                } else if (option == "noinfo") {
                    step.noInfo = true;
                } else if (option.starts_with("pending=")) {
                    if (!parseInt(option.substr(8), step.pendingAnswers)) throw bad();
                } else if (option.starts_with("key=") && option.size() > 4) {
                    step.modelKey = option.substr(4);
                } else {
                    throw bad();
                }
            }
        } else if (w[0] == "detach" && w.size() == 2) {
            step.kind = ScriptStep::Detach;
            step.serial = w[1];
        } else if (w[0] == "delay" && w.size() == 2) {
            if (!parseInt(w[1], step.delayMs)) throw bad();
        } else if (w[0] == "noservice" && w.size() == 1) {
            script.noService = true;
            continue;
        } else if (w[0] == "pairing-wait" && w.size() == 3) {
            // A zero retry interval is refused, but a zero limit is accepted.
            if (!parseInt(w[1], script.retryIntervalMs) || !parseInt(w[2], script.waitLimitMs) ||
                script.retryIntervalMs == 0)
                throw bad();
            continue;
        } else {
            throw bad();
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

struct SimulatedDevices::Device {
    ScriptStep plan;
    int pendingLeft = 0;
    bool connected = false;
};

namespace {

// Shared by every instance; the destructor signals through them to cut a delay step short.
std::mutex sleepMutex;
std::condition_variable sleepWake;

// The record of one notification; the information record read from it stays with it, so what
// was read remains valid when the device goes meanwhile.
struct SimulatedRecord : DeviceRecord {
    std::vector<std::pair<std::string, std::string>> info;
    size_t nextPair = 0;
};

SimulatedRecord* simulated(DeviceRecord& device) {
    return dynamic_cast<SimulatedRecord*>(&device);
}

}  // namespace

SimulatedDevices::SimulatedDevices(DeviceScript script) : script_(std::move(script)) {}

SimulatedDevices::~SimulatedDevices() {
    {
        std::lock_guard lock(sleepMutex);
        // Set under sleepMutex so that a player between its predicate check and its wait cannot
        // miss the wake-up.
        stop_ = true;
    }
    sleepWake.notify_all();
    if (player_.joinable()) player_.join();
}

bool SimulatedDevices::ServiceAvailable(std::string& why) {
    if (!script_.noService) return true;
    why = "the simulated device service is switched off";
    return false;
}

void SimulatedDevices::NotificationSubscribe(Handler handler) {
    // The script plays once; further calls are ignored while the thread object is joinable, even
    // after it has played to its end.
    if (player_.joinable()) return;
    player_ = std::thread([this, handler = std::move(handler)] {
        for (const ScriptStep& step : script_.steps) {
            if (stop_) return;
            if (step.kind == ScriptStep::Delay) {
                std::unique_lock lock(sleepMutex);
                sleepWake.wait_for(lock, std::chrono::milliseconds(step.delayMs),
                                   [this] { return stop_.load(); });
                continue;
            }
            auto record = std::make_shared<SimulatedRecord>();
            record->serial = step.serial;
            {
                std::lock_guard lock(mutex_);
                if (step.kind == ScriptStep::Attach) {
                    Device device;
                    device.plan = step;
                    device.pendingLeft = step.pendingAnswers;
                    // Attaching a serial that is already present replaces its entry, which resets
                    // pendingLeft and connected.
                    devices_[step.serial] = std::move(device);
                } else {
                    devices_.erase(step.serial);
                }
            }
            // Called outside mutex_ and after the map has changed, so a handler that calls back in
            // finds the device.
            handler({record, step.kind == ScriptStep::Attach ? kDeviceAttached : kDeviceDetached});
        }
    });
}

// Callers hold mutex_. The lookup is by serial, so an older record of the same serial reaches the
// device of its latest attach.
SimulatedDevices::Device* SimulatedDevices::find(const DeviceRecord& device) {
    auto it = devices_.find(device.serial);
    return it == devices_.end() ? nullptr : &it->second;
}

int SimulatedDevices::DeviceConnect(DeviceRecord& device) {
    std::lock_guard lock(mutex_);
    Device* d = find(device);
    if (!d) return -1;  // gone again
    d->connected = true;
    return 0;
}

int SimulatedDevices::DeviceIsPaired(DeviceRecord& device) {
    std::lock_guard lock(mutex_);
    const Device* d = find(device);
    return d && d->plan.paired ? 1 : 0;
}

int SimulatedDevices::DeviceValidatePairing(DeviceRecord& device) {
    std::lock_guard lock(mutex_);
    Device* d = find(device);
    if (!d) return -1;
    // With pending=2 the first two calls answer kPairingPending, and the third gives the outcome:
    // 0, or -18 for a refusing plan.
    if (d->pendingLeft > 0) {
        --d->pendingLeft;
        return kPairingPending;
    }
    return d->plan.refuses ? -18 : 0;
}

int SimulatedDevices::DeviceStartSession(DeviceRecord& device) {
    std::lock_guard lock(mutex_);
    return find(device) ? 0 : -1;
}

void SimulatedDevices::DeviceStartService(DeviceRecord&, const std::string&) {}

void SimulatedDevices::AFCConnectionOpen(DeviceRecord&) {}

int SimulatedDevices::AFCDeviceInfoOpen(DeviceRecord& device) {
    std::lock_guard lock(mutex_);
    Device* d = find(device);
    SimulatedRecord* record = simulated(device);
    if (!d || !record || !d->connected || d->plan.noInfo) return -1;
    // The second pair carries the model under modelKey, which a key= option can change.
    record->info = {{"FSTotalBytes", "17179869184"},
                    {d->plan.modelKey, d->plan.model},
                    {"FSBlockSize", "4096"}};
    record->nextPair = 0;
    return 0;
}

bool SimulatedDevices::AFCKeyValueRead(DeviceRecord& device, const char*& key, const char*& value) {
    SimulatedRecord* record = simulated(device);
    key = value = nullptr;
    // No mutex_ is taken because only the record's own copy is read, so this still works after the
    // device has left.
    if (!record || record->nextPair >= record->info.size()) return false;
    key = record->info[record->nextPair].first.c_str();
    value = record->info[record->nextPair].second.c_str();
    ++record->nextPair;
    return true;
}

void SimulatedDevices::AFCKeyValueClose(DeviceRecord&) {}

std::chrono::milliseconds SimulatedDevices::PairingRetryInterval() const {
    return std::chrono::milliseconds(script_.retryIntervalMs);
}

std::chrono::milliseconds SimulatedDevices::PairingWaitLimit() const {
    return std::chrono::milliseconds(script_.waitLimitMs);
}

}  // namespace quill::connector
