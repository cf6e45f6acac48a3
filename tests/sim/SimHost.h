// SPDX-License-Identifier: MIT
#pragma once

// Hand-built driver records and a minimal host for driving the simulated chip through
// SimBackend::ioControl, independent of the device channel library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/Protocol.h"
#include "sim/SimBackend.h"

namespace norvane::sim::testing {

namespace proto = protocol;
using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, so 0x0EA0 becomes A0 0E. The vector must already hold both bytes,
// since nothing is appended.
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// As put16, for four bytes: byte i takes bits 8*i and up, so 0x100 becomes 00 01 00 00.
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Builds the 24-byte ISP record. The bytes not set here stay zero, and the driver refuses records
// in which certain of them are not. The data is not part of the record but goes in the call's
// separate buffer.
inline Bytes ispRecord(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::uint16_t lengthField = 0) {
    Bytes r(24, 0);
    r[4] = requestType;
    r[5] = request;
    put16(r, 6, value);
    put16(r, 8, index);
    put16(r, 10, lengthField);
    return r;
}

inline Bytes ksHeader(std::uint32_t id, std::uint32_t flags, std::size_t size) {
    // Built with at least 24 bytes so that the GUID, id and flags fit, and cut to size only
    // afterwards. A size of 23 thus gives a header without its last flags byte, and 40 gives one
    // followed by zeros.
    Bytes r(std::max<std::size_t>(size, 24), 0);
    const auto g = proto::kVendorPropertySetGuid.bytes();
    std::copy(g.begin(), g.end(), r.begin());
    put32(r, 16, id);
    put32(r, 20, flags);
    r.resize(size);
    return r;
}

// Puts the request after the property header: marker, request, value, index, length, then the
// payload from byte 40. What is left up to ksRecordSize stays zero as padding. For a read the
// payload is the buffer's content before the call, because the driver compares the two.
inline Bytes ksRecord(bool get, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      const Bytes& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes r = ksHeader(proto::kKsPropertyId, get ? proto::kKsTypeGet : proto::kKsTypeSet,
                       proto::ksRecordSize(length));
    r[24] = proto::kKsMarker;
    r[25] = request;
    put16(r, 26, value);
    put16(r, 28, index);
    put32(r, 36, length);
    std::copy(payload.begin(), payload.end(), r.begin() + 40);
    return r;
}

inline Bytes ksProbe() {
    return ksHeader(0, proto::kKsTypeSetSupport, 24);
}

// One open handle on a device and the vendor requests on it, in the record form of the
// device's mode.
class Host {
  public:
    // The device's mode is read once, here, and decides the record form for the whole life of the
    // Host.
    Host(SimBackend& backend, SimDevice& device)
        : backend_(backend), audio_(device.identity().mode == DeviceMode::Audio) {
        const auto opened = backend.open(device.interfacePath());
        // EXPECT is used because the ASSERT macros return from the function and cannot stand in a
        // constructor. After a failed open the handle is 0 and the test goes on.
        EXPECT_TRUE(opened.ok());
        handle_ = opened ? *opened : 0;
    }
    // Closes the handle through the backend, so the backend must outlive the Host.
    ~Host() { backend_.close(handle_); }

    platform::DeviceHandle handle() const { return handle_; }

    // The call's own result: success or its cause.
    platform::IoResult call(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                            std::uint16_t index, Bytes& data) {
        // Bit 7 of the request type is the USB direction bit; set means from device to host.
        const bool get = (requestType & 0x80) != 0;
        if (audio_) {
            // The audio record carries only the direction, not the whole request type. It is built
            // from data right before the call, so the payload and the buffer agree as the driver
            // demands.
            const Bytes rec = ksRecord(get, request, value, index, data);
            return backend_.ioControl(handle_, proto::kIoctlKsProperty, rec, data);
        }
        const Bytes rec = ispRecord(requestType, request, value, index);
        return backend_.ioControl(handle_, get ? proto::kIoctlIspRead : proto::kIoctlIspWrite, rec,
                                  data);
    }
    bool transfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                  std::uint16_t index, Bytes& data) {
        return call(requestType, request, value, index, data).ok();
    }
    // The data is taken by value because the call needs a buffer it can write to, which also lets
    // callers pass a literal list.
    bool out(std::uint8_t request, std::uint16_t value, std::uint16_t index, Bytes data = {}) {
        return transfer(proto::kVendorOut, request, value, index, data);
    }
    std::optional<Bytes> in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            std::size_t n) {
        Bytes data(n, 0);
        if (!transfer(proto::kVendorIn, request, value, index, data)) {
            return std::nullopt;
        }
        return data;
    }

    // registers
    bool writeReg(std::uint8_t r, std::uint8_t v) { return out(proto::kRegisterWrite, 0, r, {v}); }
    std::optional<std::uint8_t> readReg(std::uint8_t r) {
        auto d = in(proto::kRegisterRead, 0, r, 1);
        return d ? std::optional<std::uint8_t>((*d)[0]) : std::nullopt;
    }
    // A failed read gives 0xEE, so a caller cannot tell it from a register that holds 0xEE. In the
    // I2C status register this value would read as not done and not acknowledged.
    std::uint8_t reg(std::uint8_t r) { return readReg(r).value_or(0xEE); }
    // The bank is chosen by writing its number to register 0.
    bool selectBank(std::uint8_t b) { return writeReg(0, b); }

    // ISP
    bool enterIsp(const IspKeys& k = defaultIspKeys()) {
        return out(proto::kIspEnter, k.enterValue, k.enterIndex);
    }
    bool leaveIsp(const IspKeys& k = defaultIspKeys()) {
        return out(proto::kIspLeave, k.exitValue, k.exitIndex);
    }

    // SPI pass-through
    bool spiWrite(Bytes bytes, bool end = true) {
        // The index tells whether this write ends the SPI instruction. With 0 the next write
        // continues the same one, as pageProgram needs.
        return out(proto::kSpiWrite, 0, end ? 1 : 0, std::move(bytes));
    }
    // An empty result means the request failed, and false means that it worked but the data is not
    // ready.
    std::optional<bool> spiReady() {
        auto d = in(proto::kSpiReady, 0, 0, 1);
        return d ? std::optional<bool>((*d)[0] != 0) : std::nullopt;
    }
    // 0x81 with the command, poll 0x83 (up to 100 times), then 0x82.
    std::optional<Bytes> spiRead(Bytes command, std::size_t n) {
        // The number of bytes wanted travels in the 16-bit value, so n must not exceed 65535.
        if (!out(proto::kSpiReadStart, static_cast<std::uint16_t>(n), 1, std::move(command))) {
            return std::nullopt;
        }
        for (int i = 0; i < 100; ++i) {
            // A failed poll counts as not ready and uses up one of the hundred tries.
            if (spiReady().value_or(false)) {
                return in(proto::kSpiReadData, 0, 0, n);
            }
        }
        return std::nullopt;
    }

    // flash instructions
    std::uint8_t flashStatus() {
        auto d = spiRead({proto::spi::kReadStatus}, 1);
        // 0xFF for a failed read has the busy bit (bit 0) set, so it cannot pass for an idle
        // flash.
        return d ? (*d)[0] : 0xFF;
    }
    Bytes jedecId() { return spiRead({proto::spi::kReadId}, 3).value_or(Bytes{}); }
    bool wren() { return spiWrite({proto::spi::kWriteEnable}); }
    bool wrdi() { return spiWrite({proto::spi::kWriteDisable}); }
    bool writeStatus(std::uint8_t v) { return spiWrite({proto::spi::kWriteStatus, v}); }
    bool chipErase() { return spiWrite({proto::spi::kChipErase}); }
    // The address goes out high byte first, as three bytes: 0x012345 becomes 01 23 45. Bits above
    // 23 are dropped.
    static Bytes withAddress(std::uint8_t op, std::uint32_t a) {
        return {op, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                static_cast<std::uint8_t>(a)};
    }
    bool sectorErase(std::uint32_t a) { return spiWrite(withAddress(proto::spi::kSectorErase, a)); }
    bool pageProgram(std::uint32_t a, const Bytes& data) {
        // Instruction and data go in two writes that form one SPI instruction. If the first fails,
        // the data is not sent.
        return spiWrite(withAddress(proto::spi::kPageProgram, a), false) && spiWrite(data, true);
    }
    bool aaiFirst(std::uint32_t a, std::uint8_t b0, std::uint8_t b1) {
        Bytes cmd = withAddress(proto::spi::kAaiWordProgram, a);
        cmd.push_back(b0);
        cmd.push_back(b1);
        return spiWrite(cmd);
    }
    // Only the first word carries an address; the flash advances it by itself, so later words are
    // the opcode and two bytes.
    bool aaiNext(std::uint8_t b0, std::uint8_t b1) {
        return spiWrite({proto::spi::kAaiWordProgram, b0, b1});
    }
    // An empty result stands for a failed read, so compare the size or the whole content.
    Bytes read(std::uint32_t a, std::size_t n) {
        return spiRead(withAddress(proto::spi::kRead, a), n).value_or(Bytes{});
    }

  private:
    SimBackend& backend_;
    bool audio_;
    platform::DeviceHandle handle_ = 0;
};

// The model's own tests run on a free bus, so that virtual times are exact.
inline DeviceConfig audioConfig(std::string profile = "c2-256") {
    DeviceConfig c;
    c.flashProfile = std::move(profile);
    c.faults.busTime = {};
    return c;
}

inline DeviceConfig bootConfig(std::string profile = "c2-256") {
    // Starts from the audio configuration, so a boot device has the same free bus and differs only
    // in product id and mode.
    DeviceConfig c = audioConfig(std::move(profile));
    c.pid = 0x6000;
    c.mode = DeviceMode::Boot;
    return c;
}

}  // namespace norvane::sim::testing
