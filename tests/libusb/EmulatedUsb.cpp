// SPDX-License-Identifier: MIT
#include "tests/libusb/EmulatedUsb.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace norvane::test {
namespace {

// Emulates USB devices on a umockdev test bed: it writes the sysfs and udev description of each
// device and answers the usbfs requests sent to its node. Plugging attaches a handler to the node
// and then adds the description, after which requests arrive through onIoctl and handle. A
// submitted control URB is answered at once, by the string descriptor code, an injected fault or
// the simulated chip, and is queued until the host reaps it. One that hangs waits in a second list
// until the host discards it, which moves it to the queue. Each device's mutex guards these lists,
// the counters and the gone flag.
enum class Layout { Boot, Audio, Hid };

// USB descriptors store 16-bit fields low byte first: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Appends one 9-byte interface descriptor with alternate setting 0 and no endpoints.
// descriptorsHex divides by this size to count the interfaces, so nothing of another length may be
// added here.
void putInterface(std::vector<std::uint8_t>& d, std::uint8_t number, std::uint8_t cls,
                  std::uint8_t subclass) {
    d.insert(d.end(), {9, 0x04, number, 0, 0, cls, subclass, 0, 0});
}

// Device descriptor followed by the one configuration, as the kernel keeps them in sysfs.
// `serialIndex` is the device descriptor's iSerialNumber (0: the device has no serial string).
std::string descriptorsHex(std::uint16_t vid, std::uint16_t pid, Layout layout,
                           std::uint8_t serialIndex) {
    // These 8 bytes, the two ids and the 6 bytes after them make up the 18 announced in the first
    // byte. Device class 0 leaves the class to each interface.
    std::vector<std::uint8_t> d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
    put16(d, vid);
    put16(d, pid);
    d.insert(d.end(), {0x00, 0x01, 1, 2, serialIndex, 1});

    // Built apart from the rest because the configuration descriptor in front of it must state the
    // interface count and the total length.
    std::vector<std::uint8_t> interfaces;
    switch (layout) {
        case Layout::Boot:
            putInterface(interfaces, 0, 0xFF, 0x00);  // vendor specific
            break;
        case Layout::Audio:
            putInterface(interfaces, 0, 0x01, 0x01);  // audio control
            putInterface(interfaces, 1, 0x01, 0x02);  // audio streaming
            putInterface(interfaces, 2, 0x03, 0x00);  // HID (media keys)
            break;
        case Layout::Hid:
            putInterface(interfaces, 0, 0x03, 0x01);
            break;
    }
    // The audio layout has 27 bytes here, which gives 3 interfaces and a total length of 9 + 27 =
    // 36, written as 24 00.
    const auto count = static_cast<std::uint8_t>(interfaces.size() / 9);
    d.insert(d.end(), {9, 0x02});
    put16(d, static_cast<std::uint16_t>(9 + interfaces.size()));
    // Configuration value 1 matches the bConfigurationValue attribute in deviceRecord. 0x80 means
    // bus powered, and 50 counts units of 2 mA, so 100 mA.
    d.insert(d.end(), {count, 1, 0, 0x80, 50});
    d.insert(d.end(), interfaces.begin(), interfaces.end());

    std::string hex;
    char byte[3];
    for (auto b : d) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// Writes the umockdev text format: P is the sysfs path, N the device node, E a udev property, A a
// text attribute and H a binary attribute in hex. The doubled backslash puts a literal \n escape
// into the attribute's value, while the real newline ends the record's line.
std::string deviceRecord(const std::string& sysfsPath, std::uint8_t address, std::uint16_t vid,
                         std::uint16_t pid, Layout layout, std::uint8_t serialIndex = 0) {
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03u", static_cast<unsigned>(address));
    std::string r;
    r += "P: " + sysfsPath + "\n";
    r += std::string("N: ") + node + "\n";
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += std::string("E: DEVNAME=/dev/") + node + "\n";
    r += "E: BUSNUM=001\n";
    // Skips the 12 characters of "bus/usb/001/", which leaves the padded number, such as 002. The
    // devnum attribute below is written without padding.
    r += "E: DEVNUM=" + std::string(node + 12) + "\n";
    r += "A: busnum=1\\n\n";
    r += "A: devnum=" + std::to_string(address) + "\\n\n";
    r += "A: bConfigurationValue=1\\n\n";
    r += "A: speed=480\\n\n";
    r += "H: descriptors=" + descriptorsHex(vid, pid, layout, serialIndex) + "\n";
    return r;
}

std::string sysfsPathFor(std::uint8_t port) {
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
}

// Must give the same path as DEVNAME in deviceRecord, because the handler is attached to this path
// and the host opens the one in the record.
std::string devNodeFor(std::uint8_t address) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", static_cast<unsigned>(address));
    return node;
}

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

}  // namespace

// --- EmulatedDevice ---

EmulatedDevice::EmulatedDevice(platform::Clock& clock, const sim::DeviceConfig& config,
                               std::uint8_t address, std::uint8_t port)
    : config_(config),
      chipFaults_(config.faults),
      chip_(clock, config_, chipFaults_),
      address_(address),
      port_(port),
      sysfsPath_(sysfsPathFor(port)),
      devNode_(devNodeFor(address)) {
    // The handler keeps a raw pointer to this object, so the device must stay at its address until
    // the handler is detached. EmulatedUsb therefore holds devices by unique_ptr, and it also
    // releases handler_.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), this);
}

// URBs that the host never reaped or discarded still hold the reference taken in submit, which is
// dropped here.
EmulatedDevice::~EmulatedDevice() {
    std::lock_guard lock(mutex_);
    for (auto* urb : completed_) {
        umockdev_ioctl_data_unref(urb);
    }
    for (auto* urb : hanging_) {
        umockdev_ioctl_data_unref(urb);
    }
    completed_.clear();
    hanging_.clear();
}

std::string EmulatedDevice::record() const {
    const Layout layout = config_.mode == sim::DeviceMode::Audio ? Layout::Audio : Layout::Boot;
    return deviceRecord(sysfsPath_, address_, config_.vid, config_.pid, layout, serialIndex());
}

std::uint8_t EmulatedDevice::serialIndex() const {
    // The boot loader's descriptor names no serial string, as on the real chip.
    return config_.mode == sim::DeviceMode::Audio && !config_.serialNumber.empty() ? kSerialIndex
                                                                                   : 0;
}

// Each serial character becomes a UTF-16 unit, low byte first, so the serial is expected to be
// plain ASCII. The first byte is filled in last, once the size is known: "AB12" gives 2 + 4 * 2 =
// 10. An empty result makes submit answer with a stall.
std::optional<std::vector<std::uint8_t>> EmulatedDevice::stringDescriptor(
    std::uint8_t index) const {
    if (index == 0) {
        return std::vector<std::uint8_t>{4, 0x03, 0x09, 0x04};  // one language: English (US)
    }
    if (index != serialIndex() || index == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> d = {0, 0x03};
    for (char c : config_.serialNumber) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

// Replaces all three faults at once. The numbers count from plugging, so one that has already
// passed never fires; to hit the next URB, use urbCount() + 1.
void EmulatedDevice::setFaults(const BusFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

// Returns a copy made under the lock, so a test can examine it while the worker thread adds more.
std::vector<ControlUrb> EmulatedDevice::urbs() const {
    std::lock_guard lock(mutex_);
    return urbs_;
}

std::uint64_t EmulatedDevice::urbCount() const {
    std::lock_guard lock(mutex_);
    return urbCount_;
}

std::uint64_t EmulatedDevice::discarded() const {
    std::lock_guard lock(mutex_);
    return discarded_;
}

std::vector<unsigned long> EmulatedDevice::otherIoctls() const {
    std::lock_guard lock(mutex_);
    return otherIoctls_;
}

std::uint64_t EmulatedDevice::stringRequests() const {
    std::lock_guard lock(mutex_);
    return stringRequests_;
}

bool EmulatedDevice::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

void EmulatedDevice::markGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
}

// TRUE tells umockdev that the request has been handled, which holds for refused requests too,
// since handle completes them with an error.
int EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<EmulatedDevice*>(self)->handle(client);
    return TRUE;
}

// Holds the lock for the whole request. submit, reap and discard rely on it and must not call the
// public getters that lock, because the mutex is not recursive.
void EmulatedDevice::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    switch (request) {
        // Reaping comes before the check for a vanished device, so the host can still collect URBs
        // that were given back when it went. This is what the capability reported below promises.
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client, arg);
            return;
        default:
            break;
    }
    if (gone_) {
        complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_data_unref(caps);
            complete(client, 0, 0);
            return;
        }
        case USBDEVFS_SUBMITURB:
            submit(client, arg);
            return;
        case USBDEVFS_DISCARDURB:
            discard(client, arg);
            return;
        default:
            // Refused but recorded, so a test can see through otherIoctls() that the host tried
            // something beyond control transfers.
            otherIoctls_.push_back(request);
            complete(client, -1, ENOTTY);
            return;
    }
}

// Two results are kept apart here: the request fails only for a malformed URB, while a stall or
// unplug is reported in the URB's status and the request itself succeeds. The reference to the URB
// passes to completed_ or hanging_; the early error exits drop it instead.
void EmulatedDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<struct usbdevfs_urb*>(urbData->data);
    // A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        otherIoctls_.push_back(USBDEVFS_SUBMITURB);
        umockdev_ioctl_data_unref(urbData);
        complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(struct usbdevfs_urb, buffer),
                                    static_cast<gsize>(urb->buffer_length), nullptr);
    std::uint8_t* b = buffer->data;
    ControlUrb setup{b[0], b[1], static_cast<std::uint16_t>(b[2] | (b[3] << 8)),
                     static_cast<std::uint16_t>(b[4] | (b[5] << 8)),
                     static_cast<std::uint16_t>(b[6] | (b[7] << 8))};
    // The length in the setup packet must match the rest of the buffer: 72 bytes go with a length
    // of 64. A mismatch is refused before counting, so it uses up no fault number.
    if (setup.length != urb->buffer_length - 8) {
        umockdev_ioctl_data_unref(buffer);
        umockdev_ioctl_data_unref(urbData);
        complete(client, -1, EINVAL);
        return;
    }
    const bool in = (setup.requestType & 0x80) != 0;
    // Outgoing data is recorded before any fault is applied, so urbs() shows it even if the chip
    // never gets the request. Incoming data is added only after a successful answer.
    if (!in) {
        setup.data.assign(b + 8, b + 8 + setup.length);
    }
    if (setup.requestType == 0x80 && setup.request == 0x06 && (setup.value >> 8) == 0x03) {
        // GET_DESCRIPTOR (string): the device's USB core answers, not the chip. Kept apart
        // from the chip's URBs (and their fault numbers).
        ++stringRequests_;
        const auto text = stringDescriptor(static_cast<std::uint8_t>(setup.value & 0xFF));
        // The host may ask for more or less than there is: a 10-byte descriptor answers a request
        // for 255 with 10 bytes and a request for 4 with its first 4.
        const std::size_t n = text ? std::min<std::size_t>(text->size(), setup.length) : 0;
        if (text) {
            std::copy_n(text->begin(), n, b + 8);
        }
        urb->status = text ? 0 : -EPIPE;
        urb->actual_length = static_cast<int>(n);
        completed_.push_back(urbData);
        umockdev_ioctl_data_unref(buffer);
        complete(client, 0, 0);
        return;
    }
    // Incremented before the comparisons, so the first URB is number 1. If several faults name the
    // same number, hanging wins over vanishing, and vanishing over a stall.
    const std::uint64_t n = ++urbCount_;

    urb->actual_length = 0;
    if (faults_.hangAt == n) {
        urb->status = 0;
        hanging_.push_back(urbData);
    } else if (faults_.vanishAt == n) {
        // Unplugged with the URB on the bus: it is given back as shut down, and the node
        // refuses everything from now on.
        urb->status = -ESHUTDOWN;
        gone_ = true;
        completed_.push_back(urbData);
    } else if (faults_.stallAt == n) {
        // The chip does not see a request that is stalled here, so its state stays as it was.
        urb->status = -EPIPE;
        completed_.push_back(urbData);
    } else {
        sim::ControlSetup s{setup.requestType, setup.request, setup.value, setup.index};
        // The chip works directly on the data part of the URB's buffer, so an answer needs no
        // further copy. A request it rejects looks to the host like a stall.
        const bool ok = chip_.controlRequest(s, std::span<std::uint8_t>(b + 8, setup.length));
        urb->status = ok ? 0 : -EPIPE;
        urb->actual_length = ok ? setup.length : 0;
        if (in && ok) {
            setup.data.assign(b + 8, b + 8 + setup.length);
        }
        completed_.push_back(urbData);
    }
    // Recorded for every counted URB, including those hit by a fault, so urbs() and urbCount()
    // stay in step.
    urbs_.push_back(std::move(setup));
    umockdev_ioctl_data_unref(buffer);
    complete(client, 0, 0);
}

// Gives back the oldest finished URB. With none waiting, both kinds of reap return at once: EAGAIN
// while the device is present, ENODEV once it is gone.
void EmulatedDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (completed_.empty()) {
        complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* urbData = completed_.front();
    completed_.erase(completed_.begin());
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
    // usbfs returns a finished URB by writing its address into the caller's pointer, which is how
    // the host recognises its transfer. The reference that the queue held is dropped afterwards.
    umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
    umockdev_ioctl_data_unref(pointer);
    umockdev_ioctl_data_unref(urbData);
    complete(client, 0, 0);
}

void EmulatedDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the URB's address in the client, so it is compared with client_addr and not
    // with the local copy's address.
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto it = hanging_.begin(); it != hanging_.end(); ++it) {
        if ((*it)->client_addr == address) {
            // -ENOENT is the status the kernel gives a discarded URB. The URB moves to the
            // finished queue because the host still has to reap it.
            reinterpret_cast<struct usbdevfs_urb*>((*it)->data)->status = -ENOENT;
            completed_.push_back(*it);
            hanging_.erase(it);
            ++discarded_;
            complete(client, 0, 0);
            return;
        }
    }
    complete(client, -1, EINVAL);  // already completed
}

// --- EmulatedUsb ---

EmulatedUsb::EmulatedUsb(platform::Clock& clock) : clock_(clock) {
    testbed_ = umockdev_testbed_new();
    if (!testbed_) {
        throw std::runtime_error("umockdev test bed could not be created");
    }
}

// Order matters: the handlers are detached and the test bed released before the devices are
// destroyed, because each handler holds a raw pointer to its device.
EmulatedUsb::~EmulatedUsb() {
    for (auto& d : devices_) {
        GError* error = nullptr;
        umockdev_testbed_detach_ioctl(testbed_, d->devNode_.c_str(), &error);
        g_clear_error(&error);
        g_clear_object(&d->handler_);
    }
    g_clear_object(&testbed_);
    devices_.clear();
}

// The returned reference stays valid when later calls grow the list, since the vector stores
// pointers. The first device gets address 2, and addresses are not reused after an unplug.
EmulatedDevice& EmulatedUsb::plug(const sim::DeviceConfig& config, std::uint8_t port,
                                  platform::Clock* chipClock) {
    devices_.push_back(std::make_unique<EmulatedDevice>(chipClock ? *chipClock : clock_, config,
                                                        nextAddress_++, port));
    EmulatedDevice& d = *devices_.back();
    GError* error = nullptr;
    // The node must answer before the device appears, or an early open finds nobody.
    if (!umockdev_testbed_attach_ioctl(testbed_, d.devNode_.c_str(), d.handler_, &error) ||
        !umockdev_testbed_add_from_string(testbed_, d.record().c_str(), &error)) {
        const std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot plug emulated device: " + why);
    }
    return d;
}

// Only a description is added, with no handler for its node and no entry in devices_. It draws on
// the same address counter as plug, so the two kinds cannot share a node.
void EmulatedUsb::plugForeign(std::uint16_t vid, std::uint16_t pid, std::uint8_t port) {
    GError* error = nullptr;
    const std::string record =
        deviceRecord(sysfsPathFor(port), nextAddress_++, vid, pid, Layout::Hid);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot plug emulated device: " + why);
    }
}

// The device is marked gone first, so that a host reacting to the remove event already gets
// ENODEV. The event is sent while the sysfs entry still exists. The object stays in devices_, so a
// test can go on reading its counters.
void EmulatedUsb::unplug(EmulatedDevice& device) {
    device.markGone();
    const std::string sys = "/sys" + device.sysfsPath_;
    umockdev_testbed_uevent(testbed_, sys.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sys.c_str());
}

}  // namespace norvane::test
