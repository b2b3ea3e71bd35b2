/*
 * Drives real USB devices through libimobiledevice. Each usbmuxd attach or detach event becomes a
 * fresh MobileRecord holding the UDID, and the connector's later calls fill that record's handles
 * in order. DeviceConnect opens the device, and DeviceIsPaired runs the lockdown handshake and
 * stores the answer that DeviceValidatePairing and DeviceStartSession only read back. The AFC
 * service and client are built next, and the device information is then walked pair by pair. A
 * step whose earlier handle is missing does nothing or fails.
 */
#include "connector/MobileDeviceLibrary.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

namespace quill::connector {
namespace {

constexpr const char* kLabel = "quillink";

// One device's handles, freed in the reverse order of their making when the record goes.
struct MobileRecord : DeviceRecord {
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    // Starts as a failure, so validation and session fail until DeviceIsPaired has run a
    // handshake.
    lockdownd_error_t handshake = LOCKDOWN_E_UNKNOWN_ERROR;
    lockdownd_service_descriptor_t service = nullptr;
    afc_client_t afc = nullptr;
    // AFC device information is a null-terminated array of alternating keys and values; nextPair
    // is the index of the next key, so it is 4 after two reads.
    char** info = nullptr;
    size_t nextPair = 0;

    ~MobileRecord() override { release(); }

    void release() {
        if (info) afc_dictionary_free(info);
        if (afc) afc_client_free(afc);
        if (service) lockdownd_service_descriptor_free(service);
        if (lockdown) lockdownd_client_free(lockdown);
        if (device) idevice_free(device);
        info = nullptr;
        afc = nullptr;
        service = nullptr;
        lockdown = nullptr;
        device = nullptr;
        handshake = LOCKDOWN_E_UNKNOWN_ERROR;
        nextPair = 0;
    }
};

// Null for a record this library did not make, and every method then fails.
MobileRecord* mobile(DeviceRecord& device) {
    return dynamic_cast<MobileRecord*>(&device);
}

bool pending(lockdownd_error_t error) {
    return error == LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING ||
           error == LOCKDOWN_E_PASSWORD_PROTECTED;
}

// Runs on the library's event thread with handler_ as userData. Each attach or remove event gets a
// new record, so a detach's record carries only the serial and no handles.
void onEvent(const idevice_event_t* event, void* userData) {
    // Devices on the network are not this program's.
    if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD) return;
    std::uint32_t message = 0;
    if (event->event == IDEVICE_DEVICE_ADD) message = kDeviceAttached;
    if (event->event == IDEVICE_DEVICE_REMOVE) message = kDeviceDetached;
    if (message == 0) return;
    auto record = std::make_shared<MobileRecord>();
    record->serial = event->udid;
    (*static_cast<DeviceLibrary::Handler*>(userData))({record, message});
}

}  // namespace

// Stops events before handler_, which the callback reaches by pointer, is destroyed.
MobileDeviceLibrary::~MobileDeviceLibrary() {
    if (subscribed_) idevice_event_unsubscribe();
}

bool MobileDeviceLibrary::ServiceAvailable(std::string& why) {
    idevice_info_t* devices = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&devices, &count) != IDEVICE_E_SUCCESS) {
        why = "the device service usbmuxd cannot be reached (is it installed and running?)";
        return false;
    }
    idevice_device_list_extended_free(devices);
    return true;
}

void MobileDeviceLibrary::NotificationSubscribe(Handler handler) {
    // Only a successful subscription counts, so a later call after a failure tries again.
    if (subscribed_) return;
    handler_ = std::move(handler);
    // The library keeps trying to reach its service, so devices show up once it runs.
    subscribed_ = idevice_event_subscribe(onEvent, &handler_) == IDEVICE_E_SUCCESS;
}

int MobileDeviceLibrary::DeviceConnect(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record) return -1;
    record->release();  // a retry starts afresh
    // Looks the UDID up only among usbmuxd devices, as the event filter does; 0 on success.
    return idevice_new_with_options(&record->device, record->serial.c_str(),
                                    IDEVICE_LOOKUP_USBMUX) == IDEVICE_E_SUCCESS
               ? 0
               : -1;
}

int MobileDeviceLibrary::DeviceIsPaired(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record || !record->device) return 0;
    // Pairs when the device is not paired yet, which asks the user on the phone.
    record->handshake =
        lockdownd_client_new_with_handshake(record->device, &record->lockdown, kLabel);
    // A pending answer still counts as paired, so the connector reaches DeviceValidatePairing and
    // learns of the wait there.
    return record->handshake == LOCKDOWN_E_SUCCESS || pending(record->handshake) ? 1 : 0;
}

int MobileDeviceLibrary::DeviceValidatePairing(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record) return -1;
    // Reads back the stored handshake result; asking the device again needs DeviceConnect and
    // DeviceIsPaired to run anew.
    if (pending(record->handshake)) return kPairingPending;
    return record->handshake == LOCKDOWN_E_SUCCESS ? 0 : static_cast<int>(record->handshake);
}

int MobileDeviceLibrary::DeviceStartSession(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    // The successful handshake already opened the session, so nothing more is sent to the device.
    return record && record->lockdown && record->handshake == LOCKDOWN_E_SUCCESS ? 0 : -1;
}

void MobileDeviceLibrary::DeviceStartService(DeviceRecord& device, const std::string& name) {
    MobileRecord* record = mobile(device);
    if (!record || !record->lockdown) return;
    // On failure service stays null, so AFCConnectionOpen does nothing and AFCDeviceInfoOpen
    // returns -1.
    lockdownd_start_service(record->lockdown, name.c_str(), &record->service);
}

void MobileDeviceLibrary::AFCConnectionOpen(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record || !record->service) return;
    afc_client_new(record->device, record->service, &record->afc);
}

int MobileDeviceLibrary::AFCDeviceInfoOpen(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record || !record->afc) return -1;
    record->nextPair = 0;
    return afc_get_device_info(record->afc, &record->info) == AFC_E_SUCCESS && record->info ? 0
                                                                                            : -1;
}

bool MobileDeviceLibrary::AFCKeyValueRead(DeviceRecord& device, const char*& key,
                                          const char*& value) {
    key = value = nullptr;
    MobileRecord* record = mobile(device);
    // Stops at the null that ends the array; a key without a value also ends the walk, leaving
    // nextPair where it was.
    if (!record || !record->info || !record->info[record->nextPair]) return false;
    key = record->info[record->nextPair];
    value = record->info[record->nextPair + 1];
    if (!value) return false;
    record->nextPair += 2;
    return true;
}

void MobileDeviceLibrary::AFCKeyValueClose(DeviceRecord& device) {
    MobileRecord* record = mobile(device);
    if (!record || !record->info) return;
    afc_dictionary_free(record->info);
    // Cleared so that release does not free the list a second time.
    record->info = nullptr;
}

}  // namespace quill::connector
