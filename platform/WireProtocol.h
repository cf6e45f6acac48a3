// SPDX-License-Identifier: MIT
#pragma once

// Driver-level constants: the interface classes of the two driver stacks, their I/O control
// codes and record layouts, and the probe request. The backends decode and build records with
// them; the device channel re-exports them through device/Protocol.h.

#include <cstddef>
#include <cstdint>

#include "platform/Guid.h"

namespace norvane::protocol {

// Interface class of the standard USB device interface (boot mode, ISP driver).
inline constexpr platform::Guid kUsbDeviceInterfaceGuid{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// Interface class of the audio driver (audio mode).
inline constexpr platform::Guid kAudioInterfaceGuid{
    0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
// Kernel-streaming property set through which the audio driver carries vendor requests.
inline constexpr platform::Guid kVendorPropertySetGuid{
    0xF6D7C04D, 0xC5C3, 0x4181, {0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}};

inline constexpr std::uint32_t kIoctlIspWrite = 0x00222429;  // vendor transfer, host to device
inline constexpr std::uint32_t kIoctlIspRead = 0x0022242E;   // vendor transfer, device to host
inline constexpr std::uint32_t kIoctlKsProperty = 0x002F0003;

inline constexpr std::size_t kIspRecordSize = 24;
inline constexpr std::size_t kKsHeaderSize = 40;
inline constexpr std::size_t kKsTrailerSize = 7;
inline constexpr std::size_t kKsPropertyRequestSize = 24;  // the audio-path probe
inline constexpr std::uint32_t kKsPropertyId = 7;
inline constexpr std::uint32_t kKsTypeGet = 0x1;
inline constexpr std::uint32_t kKsTypeSet = 0x2;
inline constexpr std::uint32_t kKsTypeSetSupport = 0x100;
inline constexpr std::uint8_t kKsMarker = 0x20;  // byte 24 of every audio-path record

// Size of the audio-path record carrying `length` payload bytes.
constexpr std::size_t ksRecordSize(std::uint32_t length) {
    return length == 0 ? kKsHeaderSize + 8 : kKsHeaderSize + length + kKsTrailerSize;
}

// The ISP-path probe: GET_DESCRIPTOR(device), 18 bytes.
inline constexpr std::uint8_t kProbeRequestType = 0x80;
inline constexpr std::uint8_t kProbeRequest = 0x06;
inline constexpr std::uint16_t kProbeValue = 0x0100;
inline constexpr std::uint16_t kProbeIndex = 0x0001;
inline constexpr std::uint16_t kProbeLength = 18;

}  // namespace norvane::protocol
