// SPDX-License-Identifier: MIT
// The simulated drivers decode and validate every record as a driver would: a malformed
// record or a wrong code fails the call and is counted, and never reaches the chip.

#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;

// One call to a simulated driver: the control code, the record and the size of the output buffer.
// The tweak spoils a copy of the record or of the buffer just before the call, so that a case can
// start from a valid record and change one detail.
struct IoCase {
    const char* name;
    std::uint32_t code;
    Bytes record;
    std::size_t outputSize;
    std::function<void(Bytes& record, Bytes& output)> tweak = nullptr;
};

// GoogleTest builds a new fixture for each test, so the backend's counters start from zero every
// time.
class RecordTest : public ::testing::Test {
  protected:
    // One well-formed call, then the case; returns the call's result.
    platform::IoResult run(SimDevice& dev, const IoCase& c) {
        // Each case gets its own handle and closes it again, so cases in one loop share only the
        // device and the backend's counters.
        auto h = backend.open(dev.interfacePath());
        EXPECT_TRUE(h);
        // The case is const, so the tweak works on this copy. The output buffer starts as zeros,
        // which matters for audio records because their payload is compared with it.
        Bytes rec = c.record;
        Bytes out(c.outputSize, 0);
        if (c.tweak) {
            c.tweak(rec, out);
        }
        const auto result = backend.ioControl(*h, c.code, rec, out);
        backend.close(*h);
        return result;
    }

    platform::VirtualClock clock;
    SimBackend backend{clock};
};

// A register read of 0xAE through the ISP driver.
IoCase ispRead(const char* name, std::function<void(Bytes&, Bytes&)> tweak,
               std::uint32_t code = proto::kIoctlIspRead) {
    // The record's length field stays at its default 0 while the output buffer holds one byte. The
    // list of malformed records shows that a 1 in that field is refused.
    return {name, code, ispRecord(0xC3, 0x91, 0, 0xAE), 1, std::move(tweak)};
}

TEST_F(RecordTest, WellFormedIspRecordsPass) {
    auto& dev = backend.plug(bootConfig());
    Host host(backend, dev);
    EXPECT_TRUE(host.writeReg(0x40, 0x5A));
    EXPECT_EQ(host.readReg(0x40), 0x5A);
    EXPECT_EQ(backend.malformedRecords(), 0u);
    // One write and one read: two accepted calls make two transfers.
    EXPECT_EQ(backend.transfers(), 2u);
}

TEST_F(RecordTest, IspProbeGetsTheDeviceDescriptor) {
    auto cfg = bootConfig();
    cfg.vid = 0x0ea0;
    auto& dev = backend.plug(cfg);
    Host host(backend, dev);
    Bytes out(18, 0);
    // This is the standard USB request for the device descriptor: request 0x06 with value 0x0100.
    // Unlike the vendor requests, it carries its length, 18, in the record as well.
    const Bytes rec = ispRecord(0x80, 0x06, 0x0100, 0x0001, 18);
    ASSERT_TRUE(backend.ioControl(host.handle(), proto::kIoctlIspRead, rec, out));
    EXPECT_EQ(out[0], 18);
    EXPECT_EQ(out[1], 1);
    // Vendor and product ids stand low byte first in bytes 8 to 11: 0x0EA0 gives A0 0E, and the
    // 0x6000 of bootConfig gives 00 60.
    EXPECT_EQ(out[8], 0xA0);
    EXPECT_EQ(out[9], 0x0E);
    EXPECT_EQ(out[10], 0x00);
    EXPECT_EQ(out[11], 0x60);
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

TEST_F(RecordTest, MalformedIspRecordsFailAndCount) {
    // Each entry departs from a valid call in the detail its name gives. The last two show that
    // the probe is accepted only with a buffer of 18 bytes and index 1.
    const std::vector<IoCase> cases = {
        ispRead("audio code on an ISP handle", nullptr, proto::kIoctlKsProperty),
        ispRead("unknown code", nullptr, 0x00222000),
        ispRead("write code for a read", nullptr, proto::kIoctlIspWrite),
        {"read code for a write", proto::kIoctlIspRead, ispRecord(0x43, 0x90, 0, 0x40), 1},
        ispRead("record of 23 bytes", [](Bytes& r, Bytes&) { r.pop_back(); }),
        ispRead("record of 25 bytes", [](Bytes& r, Bytes&) { r.push_back(0); }),
        ispRead("byte 0 set", [](Bytes& r, Bytes&) { r[0] = 1; }),
        ispRead("byte 3 set", [](Bytes& r, Bytes&) { r[3] = 1; }),
        ispRead("byte 12 set", [](Bytes& r, Bytes&) { r[12] = 1; }),
        ispRead("byte 23 set", [](Bytes& r, Bytes&) { r[23] = 1; }),
        ispRead("length field 1", [](Bytes& r, Bytes&) { r[10] = 1; }),
        ispRead("length field 18 outside the probe", [](Bytes& r, Bytes&) { r[10] = 18; }),
        {"probe with a 17-byte buffer", proto::kIoctlIspRead,
         ispRecord(0x80, 0x06, 0x0100, 0x0001, 18), 17},
        {"probe with another index", proto::kIoctlIspRead,
         ispRecord(0x80, 0x06, 0x0100, 0x0000, 18), 18},
    };
    auto& dev = backend.plug(bootConfig());
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(dev, c);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.failure(), platform::IoFailure::MalformedRecord);
        // The counter must rise by exactly one per case; a refusal that is not counted, or is
        // counted twice, fails at the case that caused it.
        EXPECT_EQ(backend.malformedRecords(), ++expected);
        EXPECT_FALSE(backend.lastMalformed().empty());
    }
    // Refused records count neither as transfers nor as requests stalled by the chip, so they were
    // stopped before it.
    EXPECT_EQ(backend.transfers(), 0u);
    EXPECT_EQ(dev.chip().stalledRequests(), 0u);
}

// A register read of 0xAE through the audio driver.
IoCase ksRead(const char* name, std::function<void(Bytes&, Bytes&)> tweak,
              std::uint32_t code = proto::kIoctlKsProperty) {
    // The payload is a single zero and the output buffer is a single zero byte, so length, buffer
    // size and contents agree until a tweak changes one of them.
    return {name, code, ksRecord(true, 0x91, 0, 0xAE, {0}), 1, std::move(tweak)};
}

TEST_F(RecordTest, WellFormedAudioRecordsPass) {
    auto& dev = backend.plug(audioConfig());
    auto h = backend.open(dev.interfacePath());
    ASSERT_TRUE(h);
    Bytes none;
    // The probe is the bare 24-byte header and goes with an empty output buffer.
    EXPECT_TRUE(backend.ioControl(*h, proto::kIoctlKsProperty, ksProbe(), none));

    // length 0 -> 48 bytes (ISP entry), 1 -> 48 bytes, 4 -> 51 bytes
    const auto k = defaultIspKeys();
    // The ISP entry request has no data, yet its record is as long as the one for a single byte.
    // The three sizes checked here fit 47 plus the length, with 48 as the least.
    const Bytes enter = ksRecord(false, 0x84, k.enterValue, k.enterIndex, {});
    EXPECT_EQ(enter.size(), 48u);
    EXPECT_TRUE(backend.ioControl(*h, proto::kIoctlKsProperty, enter, none));
    Bytes one{0x12};
    const Bytes write = ksRecord(false, 0x90, 0, 0x40, one);
    EXPECT_EQ(write.size(), 48u);
    // The byte travels twice, in the record and in the buffer, and the two must be equal.
    EXPECT_TRUE(backend.ioControl(*h, proto::kIoctlKsProperty, write, one));
    Bytes addr = {0x03, 0x00, 0x00, 0x00};
    // The value 4 is the number of bytes to be read and happens to equal the length of the
    // command, which is opcode 0x03 with a three-byte address.
    const Bytes readStart = ksRecord(false, 0x81, 4, 1, addr);
    EXPECT_EQ(readStart.size(), 51u);
    EXPECT_TRUE(backend.ioControl(*h, proto::kIoctlKsProperty, readStart, addr));
    Bytes back{0};
    EXPECT_TRUE(
        backend.ioControl(*h, proto::kIoctlKsProperty, ksRecord(true, 0x91, 0, 0x40, back), back));
    // Reading 0x12 back shows that the SET record above really changed the register.
    EXPECT_EQ(back[0], 0x12);
    backend.close(*h);
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

TEST_F(RecordTest, MalformedAudioRecordsFailAndCount) {
    // The property set GUID fills bytes 0 to 15, the id starts at byte 16 and the flags at byte
    // 20. The fixed fields follow from byte 24, the length is at byte 36 and the payload starts at
    // byte 40. With one byte of payload, byte 41 is the first byte of padding.
    const std::vector<IoCase> cases = {
        ksRead("ISP read code on an audio handle", nullptr, proto::kIoctlIspRead),
        ksRead("ISP write code on an audio handle", nullptr, proto::kIoctlIspWrite),
        ksRead("unknown code", nullptr, 0x002F0007),
        ksRead("other property set", [](Bytes& r, Bytes&) { r[15] ^= 1; }),
        ksRead("property id 6", [](Bytes& r, Bytes&) { r[16] = 6; }),
        ksRead("flags 0", [](Bytes& r, Bytes&) { r[20] = 0; }),
        ksRead("flags 3", [](Bytes& r, Bytes&) { r[20] = 3; }),
        ksRead("flags set-support on a transfer",
               [](Bytes& r, Bytes&) {
                   // The flags are stored low byte first, so 0 in byte 20 and 1 in byte 21 make
                   // 0x100, the value that belongs to the probe.
                   r[20] = 0;
                   r[21] = 1;
               }),
        ksRead("byte 24 not 0x20", [](Bytes& r, Bytes&) { r[24] = 0x21; }),
        ksRead("byte 30 set", [](Bytes& r, Bytes&) { r[30] = 1; }),
        ksRead("byte 35 set", [](Bytes& r, Bytes&) { r[35] = 1; }),
        ksRead("length 2 in a record for 1", [](Bytes& r, Bytes&) { r[36] = 2; }),
        ksRead("record one byte short", [](Bytes& r, Bytes&) { r.pop_back(); }),
        ksRead("record one byte long", [](Bytes& r, Bytes&) { r.push_back(0); }),
        ksRead("padding not zero", [](Bytes& r, Bytes&) { r.back() = 1; }),
        ksRead("first padding byte not zero", [](Bytes& r, Bytes&) { r[41] = 1; }),
        ksRead("output larger than length", [](Bytes&, Bytes& o) { o.push_back(0); }),
        ksRead("output smaller than length", [](Bytes&, Bytes& o) { o.clear(); }),
        ksRead("payload differs from the buffer", [](Bytes& r, Bytes&) { r[40] = 7; }),
        {"header only", proto::kIoctlKsProperty, ksHeader(7, 1, 40), 0},
        {"probe with id 1", proto::kIoctlKsProperty, ksHeader(1, 0x100, 24), 0},
        {"probe with GET flags", proto::kIoctlKsProperty, ksHeader(0, 1, 24), 0},
        {"probe with an output buffer", proto::kIoctlKsProperty, ksProbe(), 1},
        {"record of 23 bytes", proto::kIoctlKsProperty, ksHeader(0, 0x100, 23), 0},
        {"SET payload differs from the buffer", proto::kIoctlKsProperty,
         ksRecord(false, 0x90, 0, 0x40, {0x11}), 1},
    };
    auto& dev = backend.plug(audioConfig());
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(dev, c);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.failure(), platform::IoFailure::MalformedRecord);
        EXPECT_EQ(backend.malformedRecords(), ++expected);
    }
    EXPECT_EQ(backend.transfers(), 0u);
    // The last case tried to write 0x11 to register 0x40 with a zero in the buffer. The register
    // still holds 0, so the refused SET had no effect.
    EXPECT_EQ(dev.chip().peekRegister(0, 0x40), 0);
}

TEST_F(RecordTest, CallsOnDeadHandlesFailWithoutCountingAsMalformed) {
    auto& dev = backend.plug(bootConfig());
    Bytes out(1, 0);
    // The record itself is well formed, so only the handle can make the calls below fail.
    const Bytes rec = ispRecord(0xC3, 0x91, 0, 0);
    EXPECT_EQ(backend.ioControl(0x1234, proto::kIoctlIspRead, rec, out).failure(),
              platform::IoFailure::NotOpen);
    auto h = backend.open(dev.interfacePath());
    backend.close(*h);
    EXPECT_EQ(backend.ioControl(*h, proto::kIoctlIspRead, rec, out).failure(),
              platform::IoFailure::NotOpen);
    // One call used a handle that was not opened, the other a handle already closed; both count
    // here and not as malformed records.
    EXPECT_EQ(backend.badHandleCalls(), 2u);
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

}  // namespace
}  // namespace norvane::sim
