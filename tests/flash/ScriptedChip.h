// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "platform/Clock.h"
#include "tests/device/TransferLog.h"
#include "tests/support/RecordingDeviceIo.h"

namespace norvane::test {

// A recording backend with just enough of a flash behind it for byte-exact tests: status
// reads answer from a script, reads come from `memory`, page programs and the chip erase
// change it. Status reads also show the write enable latch (bit 1), set by write enable and
// cleared by write disable, a status write, an erase or a page program, as a flash has it.
// Everything sent stays in io.calls().
class ScriptedChip {
  public:
    static constexpr std::size_t kMemorySize = 262144;

    RecordingDeviceIo io;
    NorvaneUsb usb{io};
    platform::VirtualClock clock;
    ChipCommands chip{usb, clock};
    std::optional<ChannelLease> channel;

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kMemorySize, 0xFF);
    JedecId id{0xEF, 0x40, 0x13};
    // Status bytes returned by the next reads of the status register; `idleStatus` after.
    std::deque<std::uint8_t> statuses;
    std::uint8_t idleStatus = 0x00;
    bool neverReady = false;
    // Request 0x83 answers "not ready" this often after each page program's data transfer.
    int notReadyAfterProgram = 0;
    // The block-protect and other writable bits of the status register, as the last status
    // write (0x01) left them; status reads report them beside the scripted busy bit. The
    // next `statusWritesIgnored` status writes change nothing (a flash that ignored them).
    std::uint8_t statusBits = 0x00;
    int statusWritesIgnored = 0;
    // The next `writeEnablesIgnored` write enables do not latch (a flash that ignored them).
    int writeEnablesIgnored = 0;
    // Any transfer for which this answers true fails without reaching the flash.
    std::function<bool(const Transfer&)> failTransfer;
    // Flash reads (0x81 with instruction 0x03) whose start transfer fails: address, attempt
    // number at that address (from 0) -> fail.
    std::function<bool(std::uint32_t address, int attempt)> failRead;
    // Changes what a flash read returns: address, attempt number, bytes.
    std::function<void(std::uint32_t address, int attempt, std::span<std::uint8_t>)> alterRead;

    ScriptedChip() {
        io.setResponder(
            [this](const IoCall& call, std::span<std::uint8_t> out) { return answer(call, out); });
        channel.emplace(usb);
    }

    std::vector<Transfer> sent() const { return decodeAll(io.calls()); }
    void clear() { io.clearCalls(); }
    // The write enable latch as a flash has it after power-up: clear.
    void dropWriteEnable() { writeEnableLatch_ = false; }
    int statusReads() const { return statusReads_; }
    int readAttempts(std::uint32_t address) const {
        const auto it = attempts_.find(address);
        return it == attempts_.end() ? 0 : it->second;
    }
    const std::vector<std::uint32_t>& readAddresses() const { return readAddresses_; }

  private:
    bool answer(const IoCall& call, std::span<std::uint8_t> out) {
        const Transfer t = decodeIsp(call);
        if (failTransfer && failTransfer(t)) {
            return false;
        }
        switch (t.request) {
            case 0x81:
                return startRead(t);
            case 0x82:
                fillRead(out);
                return true;
            case 0x83:
                if (!out.empty()) {
                    out[0] = neverReady || notReadyLeft_ > 0 ? 0 : 1;
                    notReadyLeft_ = std::max(0, notReadyLeft_ - 1);
                }
                return true;
            case 0x80:
                write(t);
                return true;
            default:
                return true;
        }
    }

    bool startRead(const Transfer& t) {
        instruction_ = t.data.empty() ? 0 : t.data[0];
        if (instruction_ == 0x05) {
            ++statusReads_;
        }
        if (instruction_ == 0x03 && t.data.size() == 4) {
            readAddress_ = static_cast<std::uint32_t>(t.data[1] << 16 | t.data[2] << 8 | t.data[3]);
            const int attempt = attempts_[readAddress_]++;
            readAddresses_.push_back(readAddress_);
            readAttempt_ = attempt;
            if (failRead && failRead(readAddress_, attempt)) {
                return false;
            }
        }
        return true;
    }

    void fillRead(std::span<std::uint8_t> out) {
        switch (instruction_) {
            case 0x9F:
                std::copy_n(id.begin(), std::min<std::size_t>(3, out.size()), out.begin());
                break;
            case 0x05: {
                std::uint8_t s = idleStatus;
                if (!statuses.empty()) {
                    s = statuses.front();
                    statuses.pop_front();
                }
                if (!out.empty()) {
                    out[0] =
                        static_cast<std::uint8_t>(s | statusBits | (writeEnableLatch_ ? kWel : 0));
                }
                break;
            }
            case 0x03:
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const std::size_t a = readAddress_ + i;
                    out[i] = a < memory.size() ? memory[a] : 0xFF;
                }
                if (alterRead) {
                    alterRead(readAddress_, readAttempt_, out);
                }
                break;
            default:
                break;
        }
    }

    void write(const Transfer& t) {
        if (t.data.empty()) {
            return;
        }
        if (t.index == 0 && t.data[0] == 0x02 && t.data.size() == 4) {
            programAddress_ =
                static_cast<std::uint32_t>(t.data[1] << 16 | t.data[2] << 8 | t.data[3]);
            programPending_ = true;
            return;
        }
        if (programPending_) {
            programPending_ = false;
            writeEnableLatch_ = false;
            notReadyLeft_ = notReadyAfterProgram;
            for (std::size_t i = 0; i < t.data.size(); ++i) {
                memory[(programAddress_ + i) % memory.size()] &= t.data[i];
            }
            return;
        }
        if (t.data[0] == 0x06 && t.data.size() == 1) {
            if (writeEnablesIgnored > 0) {
                --writeEnablesIgnored;
            } else {
                writeEnableLatch_ = true;
            }
        } else if (t.data[0] == 0x04 || t.data[0] == 0xC7 || t.data[0] == 0x20 ||
                   t.data[0] == 0x01) {
            writeEnableLatch_ = false;
        }
        if (t.data[0] == 0x01 && t.data.size() == 2) {
            if (statusWritesIgnored > 0) {
                --statusWritesIgnored;
            } else {
                statusBits = t.data[1] & 0xFC;  // busy and write-enable are read-only
            }
        } else if (t.data[0] == 0xC7) {
            std::fill(memory.begin(), memory.end(), 0xFF);
        } else if (t.data[0] == 0xAD && t.data.size() == 6) {
            aaiAddress_ = static_cast<std::uint32_t>(t.data[1] << 16 | t.data[2] << 8 | t.data[3]);
            aaiWord(t.data[4], t.data[5]);
        } else if (t.data[0] == 0xAD && t.data.size() == 3) {
            aaiWord(t.data[1], t.data[2]);
        }
    }

    void aaiWord(std::uint8_t a, std::uint8_t b) {
        memory[aaiAddress_ % memory.size()] &= a;
        memory[(aaiAddress_ + 1) % memory.size()] &= b;
        aaiAddress_ += 2;
    }

    static constexpr std::uint8_t kWel = 0x02;
    bool writeEnableLatch_ = false;
    std::uint8_t instruction_ = 0;
    std::uint32_t readAddress_ = 0;
    int readAttempt_ = 0;
    std::vector<std::uint32_t> readAddresses_;
    std::map<std::uint32_t, int> attempts_;
    int statusReads_ = 0;
    int notReadyLeft_ = 0;
    bool programPending_ = false;
    std::uint32_t programAddress_ = 0;
    std::uint32_t aaiAddress_ = 0;
};

}  // namespace norvane::test
