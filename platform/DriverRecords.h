// SPDX-License-Identifier: MIT
#pragma once

// How the two driver stacks' I/O controls become USB control transfers: the records are
// validated as the real drivers would validate them. Pure data work with no USB library
// behind it, shared by the libusb backend and the simulated chip's drivers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace norvane::platform::usb {

// The driver stack an opened interface path belongs to.
enum class DriverKind : std::uint8_t {
    Isp,    // the USB device interface class: the vendor ISP driver's records
    Audio,  // the audio interface class: kernel-streaming property records
};

// The setup stage of one control transfer. The data stage is `wLength` bytes long.
struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool deviceToHost() const { return (requestType & 0x80) != 0; }
    friend bool operator==(const ControlSetup&, const ControlSetup&) = default;
};

// requestType of a vendor request to recipient "other": what the audio driver puts on the
// bus for a GET (device to host) and a SET (host to device) of the vendor property. The
// property record carries only GET or SET, not the requestType, so the driver supplies the
// one the chip's vendor requests always use.
inline constexpr std::uint8_t kAudioGetRequestType = 0xC3;
inline constexpr std::uint8_t kAudioSetRequestType = 0x43;

// The longest data stage one USB control transfer carries.
inline constexpr std::size_t kMaxControlDataStage = 0xFFFF;

// What one I/O control asks of the device.
struct UsbRequest {
    enum class Kind : std::uint8_t {
        Transfer,         // one control transfer
        SetSupportProbe,  // "is the vendor property set supported?": answered by the driver
    };
    Kind kind = Kind::Transfer;
    ControlSetup setup;
    // Host-to-device transfers: the bytes of the data stage (inside the record on the audio
    // path, the caller's buffer on the ISP path). Empty for device-to-host transfers.
    std::span<const std::uint8_t> outData;
};

// Decodes one I/O control sent to an interface of `kind`. `output` is the caller's buffer:
// the data stage of a device-to-host transfer is read into it, and on the ISP path it holds
// the bytes of a host-to-device one. std::nullopt, with the reason in `why` when given, for
// a code the stack does not serve or a malformed record; such a call fails without touching
// the device.
// `maxDataStage` is the longest data stage the stack accepts.
std::optional<UsbRequest> decodeIoControl(DriverKind kind, std::uint32_t code,
                                          std::span<const std::uint8_t> input,
                                          std::span<const std::uint8_t> output,
                                          std::string* why = nullptr,
                                          std::size_t maxDataStage = kMaxControlDataStage);

}  // namespace norvane::platform::usb
