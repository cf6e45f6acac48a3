// SPDX-License-Identifier: MIT
#include "eng/StreamStatus.h"

#include "device/Protocol.h"

namespace norvane::eng {

namespace {
// Reads the chip's three stream status bytes and turns them into label texts. readStreamStatus
// fetches the bytes, decodeStreamStatus maps them to a view with the PCM or the DSD table, and
// streamStatusText words a read that failed. Both tables have 16 entries, so the four-bit rate
// index stays in range.
constexpr const char* kBlank = "        ";
}  // namespace

RateLabels makePcmRateLabels() {
    return {" 44.1KHz", "   48KHz", " 88.2KHz", "   96KHz", "176.4KHz", "  192KHz",
            "352.8KHz", "  384KHz", "705.6KHz", "  768KHz", kBlank,     kBlank,
            kBlank,     kBlank,     kBlank,     kBlank};
}

// Index 9 (binary 1001) gives " DSD 128", index 1 gives " DoP 128"; an index with bit 2 set is
// blank.
RateLabels makeDsdRateLabels() {
    return {" DoP  64", " DoP 128", " DoP 256", " DoP 512", kBlank, kBlank, kBlank, kBlank,
            " DSD  64", " DSD 128", " DSD 256", " DSD 512", kBlank, kBlank, kBlank, kBlank};
}

StreamStatusView decodeStreamStatus(const StreamStatusBytes& bytes, const StatusWords& words,
                                    const RateLabels& pcm, const RateLabels& dsd) {
    StreamStatusView view;
    if (!bytes.connected()) {
        view.connect = words.usbDisconnected;
        // Mute, format and rate stay unset and disabled, so their old texts remain, greyed out.
        return view;
    }
    view.connect = words.usbConnected;
    view.muteEnabled = true;
    if (bytes.muted()) {
        view.mute = words.mute;
        // While muted, format and rate are not decoded, and their labels stay disabled.
        return view;
    }
    view.mute = words.playing;
    view.detailsEnabled = true;
    if (bytes.dsd()) {
        view.format = words.dsd;
        view.rate = dsd[bytes.rateIndex()];
    } else {
        view.format = words.pcm;
        // A rate byte of 0x13 is masked to index 3, which is "   96KHz" here.
        view.rate = pcm[bytes.rateIndex()];
    }
    return view;
}

DeviceResult readStreamStatus(DeviceAccess device, StreamStatusBytes& bytes) {
    namespace reg = protocol::reg;
    return hold::runDeviceAction(device.usb(), device.guard, "reading the stream status", [&] {
        StreamStatusBytes read;
        bool ok = device.chip.selectBank(0);
        // The call stands left of `&& ok` so that it runs even after an earlier failure; the other
        // way round, the short circuit would skip it.
        ok = device.chip.readRegister(reg::kStreamStatus0, read.streamRate) && ok;
        ok = device.chip.readRegister(reg::kStreamStatus1, read.reserved) && ok;
        ok = device.chip.readRegister(reg::kStreamStatus2, read.streamStatus) && ok;
        if (!ok) {
            return DeviceOutcome::TransferFailed;
        }
        bytes = read;
        return DeviceOutcome::Done;
    });
}

std::string streamStatusText(const DeviceResult& result) {
    switch (result.outcome) {
        case DeviceOutcome::Done:
            return {};
        case DeviceOutcome::NoDevice:
        case DeviceOutcome::Busy:
            return result.cause();
        case DeviceOutcome::NotAcknowledged:
        case DeviceOutcome::TimedOut:
        case DeviceOutcome::TransferFailed:
        case DeviceOutcome::Failed:
            break;
    }
    return "Update failed: " + result.cause();
}

}  // namespace norvane::eng
