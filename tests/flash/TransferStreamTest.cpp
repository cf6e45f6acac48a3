// SPDX-License-Identifier: MIT
// What the update and the Auto sequence send the flash while they program, on the simulated
// chip: where a verify follows, each chunk gets the device's own stream (one wait for the
// flash, the write enable, the program) and the verify finds a page that did not take;
// where none follows, each chunk's status is read back before it is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "flash/AutoSequence.h"
#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "platform/TracingDeviceIo.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"

namespace norvane::flash {
namespace {

// One transfer of the ISP driver path, named by what it does to the flash.
std::string nameOf(const platform::IoTrace& t) {
    if (t.input.size() != protocol::kIspRecordSize) {
        return "other";
    }
    const std::uint8_t request = t.input[5];
    const std::uint16_t index = static_cast<std::uint16_t>(t.input[8] | (t.input[9] << 8));
    const auto& data = t.output;
    const std::uint8_t first = data.empty() ? 0 : data[0];
    switch (request) {
        case 0x81:
            return first == 0x05 ? "status read" : first == 0x03 ? "flash read" : "read other";
        case 0x82:
            return "read data";
        case 0x83:
            return "ready?";
        case 0x80:
            if (index == 0) {
                return first == 0x02 && data.size() == 4 ? "page program" : "spi continues";
            }
            if (data.size() == 1 && first == 0x06) {
                return "write enable";
            }
            if (data.size() == 1 && first == 0x04) {
                return "write disable";
            }
            if (first == 0xAD && data.size() == 6) {
                return "AAI first word";
            }
            if (first == 0xAD && data.size() == 3) {
                return "AAI word";
            }
            if (first == 0x01 && data.size() == 2) {
                return "status write";
            }
            return "data " + std::to_string(data.size());
        default:
            return "register";
    }
}

// One simulated device in boot mode behind a tap that names every transfer.
struct StreamWorld {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device;
    std::vector<std::string> sent;
    platform::TracingDeviceIo tap{
        backend, [this](const platform::IoTrace& t) { sent.push_back(nameOf(t)); }};
    NorvaneUsb usb{tap};
    ChipCommands chip{usb, clock};
    test::RecordingView view;
    FlashState state;
    SequenceFlags flags;
    hold::DeviceGuard guard;
    std::unique_ptr<FlashImage> image;
    AccessRange range;

    StreamWorld(const std::string& profile, std::uint32_t length)
        : device(backend.plug(config(profile))), image(test::variedImage(length)) {
        usb.setAccessPath(AccessPath::IspDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        EXPECT_TRUE(usb.findDevice());
        sent.clear();
    }

    static sim::DeviceConfig config(const std::string& profile) {
        sim::DeviceConfig c;
        c.mode = sim::DeviceMode::Boot;
        c.flashProfile = profile;
        return c;
    }

    sim::SpiFlash& flash() { return device.chip().flash(); }

    // The update, answered OK.
    void update() {
        UpdateSequence sequence(chip, view, state, flags, guard, *image);
        EXPECT_EQ(sequence.onStartClicked(), UpdateSequence::ClickResult::Updated);
        failure = sequence.failure();
    }
    void runAuto(const AutoOptions& options) {
        AutoSequence sequence(chip, view, state, flags, guard, *image, range,
                              {.deviceFound = [this] { return usb.isFound(); },
                               .fileReady = [] { return true; },
                               .reloadFile = [] { return true; },
                               .message = [](std::string_view, std::string_view) {},
                               .setCaption = [](std::string_view) {}});
        EXPECT_EQ(sequence.onAutoClicked(options), AutoSequence::ClickResult::Ran);
        failure = sequence.failure();
    }

    // The program's transfers: from the blank check's last flash read to the verify's first.
    std::vector<std::string> programming() const {
        const auto head = std::find_if(sent.begin(), sent.end(), [](const auto& s) {
            return s == "page program" || s == "AAI first word";
        });
        auto from = head;
        while (from != sent.begin() && *from != "flash read") {
            --from;
        }
        return {from, std::find(head, sent.end(), "flash read")};
    }

    // The transfers from the end of the `n`th chunk written (its data, or the write disable
    // that ends its AAI words) up to the end of the next one, a status read's three transfers
    // as one "status", and the reads of one wait for the flash (busy, then ready) as one.
    std::vector<std::string> chunkAfter(std::size_t n) const {
        std::vector<std::string> stream;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] == "status read" && i + 2 < sent.size() && sent[i + 1] == "ready?" &&
                sent[i + 2] == "read data") {
                if (stream.empty() || stream.back() != "status") {
                    stream.emplace_back("status");
                }
                i += 2;
            } else {
                stream.push_back(sent[i]);
            }
        }
        std::vector<std::size_t> ends;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            const bool pageData = stream[i].starts_with("data ") && stream[i - 1] == "page program";
            const bool aaiEnd = stream[i] == "write disable" && stream[i - 1] == "AAI word";
            if (pageData || aaiEnd) {
                ends.push_back(i);
            }
        }
        if (ends.size() < n + 2) {
            ADD_FAILURE() << "only " << ends.size() << " chunks written";
            return {};
        }
        return {stream.begin() + static_cast<std::ptrdiff_t>(ends[n]) + 1,
                stream.begin() + static_cast<std::ptrdiff_t>(ends[n + 1]) + 1};
    }

    std::optional<hold::OperationFailure> failure;
};

AutoOptions autoOptions(bool verify) {
    AutoOptions o;
    o.reloadFile = false;
    o.verify = verify;
    return o;
}

// After the previous page's ready poll: the wait for the flash (status reads until it is
// ready), the write enable, the page program's head and data; with the check, the status read
// back between the write enable and the head.
std::vector<std::string> pageChunk(bool statusCheck, const std::string& data) {
    std::vector<std::string> chunk = {"ready?", "status", "write enable"};
    if (statusCheck) {
        chunk.emplace_back("status");
    }
    chunk.insert(chunk.end(), {"page program", data});
    return chunk;
}

// The AAI method waits for the flash once before all chunks: each is the write enable, the
// words and the write disable that ends them; with the check, the status read back after the
// write enable.
std::vector<std::string> aaiChunk(bool statusCheck) {
    std::vector<std::string> chunk = {"write enable"};
    if (statusCheck) {
        chunk.emplace_back("status");
    }
    chunk.emplace_back("AAI first word");
    chunk.insert(chunk.end(), 127, "AAI word");
    chunk.emplace_back("write disable");
    return chunk;
}

// Each chunk is the stream of the device's protocol where a verify follows; the status read
// back after each write enable is there only where none follows.
TEST(TransferStream, EachChunkIsTheDevicesOwnStreamWhereAVerifyFollows) {
    const struct {
        const char* name;
        std::string profile;
        bool isAuto;
        bool verify;
        std::vector<std::string> chunk;
        std::size_t chunks;  // written for 5000 bytes
    } cases[] = {
        {"update, 256-byte pages", "c2-256", false, true, pageChunk(false, "data 256"), 20},
        {"update, 32-byte pages", "c2-32", false, true, pageChunk(false, "data 32"), 157},
        {"update, AAI words", "bf-aai", false, true, aaiChunk(false), 20},
        {"Auto with Verify", "c2-256", true, true, pageChunk(false, "data 256"), 20},
        {"Auto with Verify, AAI words", "bf-aai", true, true, aaiChunk(false), 20},
        {"Auto without Verify", "c2-256", true, false, pageChunk(true, "data 256"), 20},
        {"Auto without Verify, AAI words", "bf-aai", true, false, aaiChunk(true), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWorld w(c.profile, 5000);
        if (c.isAuto) {
            w.runAuto(autoOptions(c.verify));
        } else {
            w.update();
        }
        ASSERT_FALSE(w.flags.updateFailed) << (w.failure ? w.failure->text() : "");
        EXPECT_TRUE(std::equal(w.image->bytes.begin(), w.image->bytes.begin() + 5000,
                               w.flash().contents().begin()));
        EXPECT_EQ(w.chunkAfter(0), c.chunk);
        EXPECT_EQ(w.chunkAfter(9), c.chunk);
        // every chunk: a status read right after its write enable only without a verify
        const auto program = w.programming();
        std::size_t heads = 0;
        std::size_t checks = 0;
        for (std::size_t i = 0; i + 1 < program.size(); ++i) {
            heads += program[i] == "page program" || program[i] == "AAI first word";
            checks += program[i] == "write enable" && program[i + 1] == "status read";
        }
        EXPECT_EQ(heads, c.chunks);
        EXPECT_EQ(checks, c.verify ? 0 : c.chunks);
    }
}

// A page that did not take fails the verify. The status is then read once: a write-protected
// flash is named as such, otherwise the failure names the first address that differs.
TEST(TransferStream, APageThatDidNotTakeFailsTheVerifyWithItsReason) {
    const struct {
        const char* name;
        std::string profile;
        bool isAuto;
        std::function<void(StreamWorld&)> arrange;
        std::string detail;  // empty: the first differing address is named
    } cases[] = {
        {"update, a worn page", "c2-256", false,
         [](StreamWorld& w) { w.device.faults().pageNotTaken = 0x0300; }, ""},
        {"update, a worn page of 32 bytes", "c2-32", false,
         [](StreamWorld& w) { w.device.faults().pageNotTaken = 0x0320; }, ""},
        {"update, AAI words into a worn page", "bf-aai", false,
         [](StreamWorld& w) { w.device.faults().pageNotTaken = 0x0300; }, ""},
        {"update, a flash protected after the erase", "c2-256", false,
         [](StreamWorld& w) {
             w.view.onText = [&w](Place place, std::string_view text) {
                 if (place == Place::statusLine && text == kStartProgrammingText) {
                     w.flash().setStatus(0x1C);
                 }
             };
         },
         // the write enable before each page stays latched: the flash ignored the programs
         "the flash is write-protected (status 0x1E)"},
        {"Auto without erase on a protected flash", "c2-256", true,
         [](StreamWorld& w) { w.flash().setStatus(0x1C); },
         "the flash is write-protected (status 0x1E)"},
        {"Auto, AAI words without erase on a protected flash", "bf-aai", true,
         [](StreamWorld& w) { w.flash().setStatus(0x3C); },
         "the flash is write-protected (status 0x3C)"},
        {"Auto, a worn page", "ef-256", true,
         [](StreamWorld& w) { w.device.faults().pageNotTaken = 0x0300; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWorld w(c.profile, 5000);
        c.arrange(w);
        if (c.isAuto) {
            AutoOptions options = autoOptions(true);
            const bool protectedFlash = !c.detail.empty();
            options.erase = !protectedFlash;  // a protected flash would refuse the erase
            options.blank = !protectedFlash;
            w.runAuto(options);
        } else {
            w.update();
        }
        ASSERT_TRUE(w.flags.updateFailed);
        ASSERT_TRUE(w.failure);
        // the first byte the flash does not hold: erased flash (0xFF) where the image has data
        const auto contents = w.flash().contents();
        std::uint32_t differs = 0;
        while (differs < 5000 && contents[differs] == w.image->bytes[differs]) {
            ++differs;
        }
        ASSERT_LT(differs, 5000u);
        const std::string detail =
            c.detail.empty() ? std::string("the flash differs from the image") : c.detail;
        EXPECT_EQ(w.failure->text(), "verify: comparing 0x" + hex6(differs) + ": " + detail);
        if (!c.detail.empty()) {
            EXPECT_EQ(w.view.lastText(Place::stepText),
                      "Verifying Fail at 0x" + hex6(differs) + ": " + c.detail);
        }
        // one status read after the verify's last flash read, before the closing steps (the
        // update's protection waits for a ready flash first: one more read)
        const auto lastRead = std::find(w.sent.rbegin(), w.sent.rend(), "flash read");
        ASSERT_NE(lastRead, w.sent.rend());
        const auto closing = std::find(lastRead.base(), w.sent.end(), "write enable");
        EXPECT_EQ(std::count(lastRead.base(), closing, "status read"), c.isAuto ? 1 : 2);
    }
}

// Without a verify to follow, a chunk the flash will not take still fails at once.
TEST(TransferStream, WithoutAVerifyAProtectedFlashFailsTheProgramAtItsFirstChunk) {
    StreamWorld w("c2-256", 5000);
    w.flash().setStatus(0x1C);
    AutoOptions options = autoOptions(false);
    options.erase = false;
    options.blank = false;
    w.runAuto(options);
    ASSERT_TRUE(w.failure);
    EXPECT_EQ(w.failure->text(),
              "program: programming 0x000000: the flash is write-protected (status 0x1E)");
    EXPECT_EQ(std::count(w.sent.begin(), w.sent.end(), "page program"), 0);
}

}  // namespace
}  // namespace norvane::flash
