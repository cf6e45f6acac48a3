// SPDX-License-Identifier: MIT
#include "sim/SimChip.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "device/Protocol.h"
#include "platform/HexText.h"

namespace norvane::sim {

namespace proto = protocol;
namespace reg = protocol::reg;

namespace {

// The ROM looks for a firmware at the start of the flash: an erased start holds none.
constexpr std::size_t kFirmwareStartBytes = 256;

constexpr std::uint8_t kParameterCommand = 0x10;
constexpr std::uint8_t kHidCommand = 0x30;
constexpr std::uint8_t kHidDone = 0x31;
constexpr std::size_t kMailboxDataRegs = 8;  // 0x93..0x9A

// Parameter sub-commands; bit 0 set = the data comes back.
constexpr std::uint8_t kSubVidText = 0x08;
constexpr std::uint8_t kSubPidText = 0x0A;
constexpr std::uint8_t kSubString1 = 0x10;
constexpr std::uint8_t kSubString2 = 0x14;
constexpr std::uint8_t kSubString3 = 0x18;
constexpr std::uint8_t kSubRecord = 0x20;

constexpr std::uint8_t kEepromPresent = 0x80;  // record byte 3 bit 7

// Throws std::invalid_argument for a name that findFlashProfile doesn't know. The constructor
// calls it in its initializer list, so a chip with an unknown profile is never built.
const FlashProfile& profileFor(const DeviceConfig& config) {
    const FlashProfile* p = findFlashProfile(config.flashProfile);
    if (!p) {
        throw std::invalid_argument("unknown flash profile: " + config.flashProfile);
    }
    return *p;
}

// Takes the profile by value, so a device's own timing changes its copy and not the profile other
// devices look up.
FlashProfile withTiming(FlashProfile p, const DeviceConfig& config) {
    if (config.flashTiming) {
        p.timing = *config.flashTiming;
    }
    return p;
}

// Builds a 32-byte string packet: a length byte, the characters, then zeros. "ABC" becomes 3, 'A',
// 'B', 'C' and 28 zeros. Longer text is cut to 31 characters, which is what fits behind the length
// byte.
std::array<std::uint8_t, 32> packet(const std::string& text) {
    std::array<std::uint8_t, 32> p{};
    const std::size_t n = std::min<std::size_t>(text.size(), 31);
    p[0] = static_cast<std::uint8_t>(n);
    std::copy_n(text.begin(), n, p.begin() + 1);
    return p;
}

// Four lower-case hex digits without a terminator: 0x2fc6 becomes '2', 'f', 'c', '6'. The text
// buffer also has to hold the zero that snprintf appends.
std::array<std::uint8_t, 4> hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
            static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

ParameterStore initialStore(const DeviceConfig& config) {
    ParameterStore st;
    st.record = config.parameters;
    // Bit 7 is cleared first and then set from the configuration, so whatever the configured
    // record says there doesn't count.
    st.record[3] = static_cast<std::uint8_t>((st.record[3] & ~kEepromPresent) |
                                             (config.eepromPresent ? kEepromPresent : 0));
    st.vidText = hex4(config.vid);
    st.pidText = hex4(config.pid);
    st.strings = {packet(config.manufacturer), packet(config.product), packet(config.serialNumber)};
    return st;
}

using platform::hexByte;

}  // namespace

// Throws std::out_of_range for an index without a string; a negative one turns into a huge
// unsigned value and is refused the same way. The length byte is capped at 31 because
// setParameterStore takes packets unchecked, and a larger length would run past the packet.
std::string ParameterStore::text(int which) const {
    const auto& p = strings.at(static_cast<std::size_t>(which));
    const std::size_t n = std::min<std::size_t>(p[0], 31);
    return std::string(p.begin() + 1, p.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

SimChip::SimChip(platform::Clock& clock, const DeviceConfig& config, Faults& faults)
    : clock_(clock),
      config_(config),
      faults_(faults),
      identity_(config.identity()),
      flash_(clock, withTiming(profileFor(config), config)),
      i2c_(config.i2cSlaves) {
    // The store has to be filled here because resetRegisters leaves it alone; powerCycle decides
    // separately whether its contents survive.
    store_ = initialStore(config);
    readBuffer_.fill(0xFF);
    resetRegisters();
}

// Puts registers and controller state back to power-on values, for the constructor and powerCycle.
// It takes no lock itself. With no firmware running, the version and stream status registers stay
// 0.
void SimChip::resetRegisters() {
    for (auto& b : regs_) {
        b.fill(0);
    }
    bank_ = 0;
    isp_ = false;
    if (firmwareRunning()) {
        // A version found behind the header tag in the flash wins over the configured one, so
        // after an update and a restart the chip reports what was written.
        const auto version =
            versionInFlash().value_or(std::pair{config_.firmwareMajor, config_.firmwareMinor});
        regs_[0][reg::kFirmwareMajor] = version.first;
        regs_[0][reg::kFirmwareMinor] = version.second;
        regs_[0][reg::kStreamStatus0] = config_.streamStatus[0];
        regs_[0][reg::kStreamStatus1] = config_.streamStatus[1];
        regs_[0][reg::kStreamStatus2] = config_.streamStatus[2];
    }
    spiNotReadyLeft_ = 0;
    i2cDone_ = i2cNack_ = i2cTxArmed_ = false;
    i2cAckNext_ = true;
    i2cNotDoneLeft_ = 0;
    mailboxPending_ = false;
}

// Settles first whether the firmware survived, then what the chip enumerates as, and then resets
// the parts. The given identity is a wish: without intact firmware the chip comes up in boot mode
// whatever was asked for.
void SimChip::powerCycle(const UsbIdentity& identity) {
    std::lock_guard lock(mutex_);
    // Must come before resetRegisters, which clears isp_. ISP mode alone does no harm; the
    // firmware is lost if the array was also written since entry. Entry at 10 writes and a cut at
    // 12 breaks it, a cut still at 10 doesn't.
    if (isp_ && flash_.arrayWrites() != writesAtIspEntry_) {
        firmwareIntact_ = false;  // power went away half-way through an update
    }
    identity_ = identity;
    // This power cycle already does what a due restart would, so the request is dropped; otherwise
    // the device would leave the bus a second time.
    restartDue_ = false;
    if (!firmwareIntact_) {
        identity_ = {.vid = config_.vid, .pid = kBootModePid, .mode = DeviceMode::Boot};
    }
    resetRegisters();
    flash_.powerUp();
    i2c_.reset();
    if (!config_.eepromPresent) {
        store_ = initialStore(config_);  // without an EEPROM the firmware forgets
    }
}

// Reads and clears the request in one step under the lock, so each finished update is reported to
// one caller, once.
bool SimChip::takeRestart() {
    std::lock_guard lock(mutex_);
    return std::exchange(restartDue_, false);
}

// Expects the header tag at the very start of the flash, followed by the major and the minor byte.
// The size check covers those two bytes as well as the tag. Takes no lock; the caller provides it.
std::optional<std::pair<std::uint8_t, std::uint8_t>> SimChip::versionInFlash() const {
    const auto& bytes = flash_.contents();
    const std::size_t tag = kFirmwareHeaderTag.size();
    if (bytes.size() < tag + 2 ||
        !std::equal(kFirmwareHeaderTag.begin(), kFirmwareHeaderTag.end(), bytes.begin())) {
        return std::nullopt;
    }
    return std::pair{bytes[tag], bytes[tag + 1]};
}

UsbIdentity SimChip::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

bool SimChip::firmwareIntact() const {
    std::lock_guard lock(mutex_);
    return firmwareIntact_;
}

// Overrides the chip's own verdict until the next ISP exit after a write, or a power cut during an
// update, sets it again.
void SimChip::setFirmwareIntact(bool intact) {
    std::lock_guard lock(mutex_);
    firmwareIntact_ = intact;
}

// Foretells what powerCycle would decide if power went away now, by the same test, without
// changing anything.
bool SimChip::firmwareSurvivesPowerCut() const {
    std::lock_guard lock(mutex_);
    return firmwareIntact_ && !(isp_ && flash_.arrayWrites() != writesAtIspEntry_);
}

// The journal is called with false when an update has begun to change the flash, and with the
// outcome when ISP mode is left after a write. It runs inside controlRequest while mutex_ is held.
void SimChip::setFirmwareJournal(std::function<void(bool intact)> journal) {
    std::lock_guard lock(mutex_);
    journal_ = std::move(journal);
}

void SimChip::slowFlashDown(platform::Clock::Duration duration) {
    std::lock_guard lock(mutex_);
    flash_.slowDown(duration);
}

// Counts and records a refusal. It returns false so that a handler can refuse a request with a
// single return statement.
bool SimChip::stall(std::string reason) {
    ++stalls_;
    lastStall_ = std::move(reason);
    return false;
}

// Entry point for control transfers; false means the request stalled. The lock is held throughout,
// and the private helpers rely on it instead of locking themselves.
bool SimChip::controlRequest(const ControlSetup& s, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // The firmware catches up with the clock before the request is looked at, so a poll made after
    // the mailbox delay already sees the answer.
    runFirmware();
    // The switches are handed to the flash and the I2C bus again on each request, so one that was
    // flipped between two requests works from the next one on.
    flash_.setStuckBusy(faults_.flashStuckBusy);
    flash_.setPageNotTaken(faults_.pageNotTaken);
    i2c_.setAllNack(faults_.i2cNeverAck);
    // Bits 5 and 6 of the request type tell the kind of request; both zero means a standard USB
    // request.
    if ((s.requestType & 0x60) == 0x00) {
        return standardRequest(s, data);
    }
    const bool ok = vendorRequest(s, data);
    const std::uint64_t writes = flash_.arrayWrites();
    // Leaving ISP mode clears isp_, so this block can't overwrite the outcome that the exit has
    // just reported. writesJournalled_ keeps repeated reads from reporting the same state again.
    if (isp_ && writes != writesAtIspEntry_ && writes != writesJournalled_) {
        const bool readsArray = flash_.lastInstruction() == protocol::spi::kRead;
        // Example with entry at 10 writes: the write that makes 11 reports at once, the one that
        // makes 12 stays quiet. The first array read after it reports again and stores 12, and
        // further reads are quiet until the count moves on.
        if (!journalledBroken_ || readsArray) {
            journalledBroken_ = true;
            // the first write may still be running: the flash it leaves is kept at the turn
            if (readsArray) {
                writesJournalled_ = writes;
            }
            if (journal_) {
                journal_(false);
            }
        }
    }
    return ok;
}

bool SimChip::standardRequest(const ControlSetup& s, std::span<std::uint8_t> data) {
    constexpr std::uint8_t kGetDescriptor = 0x06;
    // Answers one standard request, GET_DESCRIPTOR for the device descriptor: type 1 in the high
    // byte of value, index 0 in the low one. Other standard requests stall.
    if (s.requestType != 0x80 || s.request != kGetDescriptor || s.value != 0x0100) {
        return stall("unsupported standard request " + hexByte(s.request));
    }
    const std::array<std::uint8_t, 18> descriptor = {
        18,
        0x01,  // bLength, DEVICE
        0x00,
        0x02,  // USB 2.0
        0x00,
        0x00,
        0x00,
        64,  // bMaxPacketSize0
        static_cast<std::uint8_t>(identity_.vid),
        static_cast<std::uint8_t>(identity_.vid >> 8),
        static_cast<std::uint8_t>(identity_.pid),
        static_cast<std::uint8_t>(identity_.pid >> 8),
        config_.firmwareMinor,
        config_.firmwareMajor,  // bcdDevice
        1,
        2,
        3,  // string indexes
        1,  // one configuration
    };
    // A host may ask for fewer bytes than the descriptor has and gets its beginning; bytes of a
    // longer buffer beyond the 18 are left untouched.
    const std::size_t n = std::min(data.size(), descriptor.size());
    std::copy_n(descriptor.begin(), n, data.begin());
    return true;
}

// Each case checks direction, value, index and length before it changes anything, so a stalled
// request leaves the chip's state as it was, apart from the stall count and reason.
bool SimChip::vendorRequest(const ControlSetup& s, std::span<std::uint8_t> data) {
    const bool out = s.requestType == proto::kVendorOut;
    const bool in = s.requestType == proto::kVendorIn;
    const std::string name = "request " + hexByte(s.request);
    const bool spiRequest = s.request >= proto::kSpiWrite && s.request <= proto::kSpiReady;
    if (spiRequest && !isp_ && !config_.allowSpiOutsideIsp) {
        return stall(name + ": SPI pass-through outside ISP mode");
    }

    switch (s.request) {
        case proto::kSpiWrite: {
            // Index 1 ends the SPI transaction after the last byte. Index 0 leaves the flash
            // selected, so the bytes of the next request can continue the same instruction.
            if (!out || s.value != 0 || s.index > 1) {
                return stall(name + ": bad setup");
            }
            flash_.select();
            for (std::uint8_t b : data) {
                flash_.exchange(b);
            }
            if (s.index == 1) {
                flash_.deselect();
            }
            spiStarted();
            return true;
        }
        case proto::kSpiReadStart: {
            // Sends either a lone instruction byte or four bytes, room for an instruction and a
            // three-byte address. The value is the number of bytes to fetch and may not exceed the
            // buffer.
            if (!out || s.index != 1 || (data.size() != 1 && data.size() != 4) ||
                s.value > readBuffer_.size()) {
                return stall(name + ": bad setup");
            }
            flash_.select();
            for (std::uint8_t b : data) {
                flash_.exchange(b);
            }
            // The bytes are clocked out of the flash now and kept; kSpiReadData hands them over
            // later. Buffer bytes beyond the count keep what an earlier read left there.
            for (std::size_t i = 0; i < s.value; ++i) {
                readBuffer_[i] = flash_.exchange(0xFF);
            }
            flash_.deselect();
            spiStarted();
            return true;
        }
        case proto::kSpiReadData:
            if (!in || s.value != 0 || s.index != 0 || data.size() > readBuffer_.size()) {
                return stall(name + ": bad setup");
            }
            // Copying doesn't use the buffer up: asking again without a new read returns the same
            // bytes.
            std::copy_n(readBuffer_.begin(), data.size(), data.begin());
            return true;
        case proto::kSpiReady:
            if (!in || s.value != 0 || s.index != 0 || data.size() != 1) {
                return stall(name + ": bad setup");
            }
            // The permanent fault comes before the countdown. With spiNotReadyPolls at 2, the
            // first two polls after an SPI operation answer 0 and the third answers 1.
            if (faults_.spiNeverReady) {
                data[0] = 0;
            } else if (spiNotReadyLeft_ > 0) {
                --spiNotReadyLeft_;
                data[0] = 0;
            } else {
                data[0] = 1;
            }
            return true;
        case proto::kIspEnter:
            if (!out || !data.empty()) {
                return stall(name + ": bad setup");
            }
            if (s.value != config_.ispKeys.enterValue || s.index != config_.ispKeys.enterIndex) {
                return stall(name + ": wrong ISP entry key");
            }
            isp_ = true;
            // Remembers the write count as the baseline; the exit, powerCycle and the journal
            // compare with it to tell whether this session changed the flash.
            writesAtIspEntry_ = flash_.arrayWrites();
            writesJournalled_ = writesAtIspEntry_;
            journalledBroken_ = false;
            return true;
        case proto::kIspLeave:
            if (!out || !data.empty()) {
                return stall(name + ": bad setup");
            }
            if (s.value != config_.ispKeys.exitValue || s.index != config_.ispKeys.exitIndex) {
                return stall(name + ": wrong ISP exit key");
            }
            isp_ = false;
            // A session that wrote nothing leaves firmwareIntact_ as it was and asks for no
            // restart.
            if (flash_.arrayWrites() != writesAtIspEntry_) {
                // The session that wrote the flash ended with the exit: the ROM starts the
                // firmware if the flash begins with one, and finds none in an erased start.
                firmwareIntact_ = !flash_.erasedAt(0, kFirmwareStartBytes);
                if (journal_) {
                    journal_(firmwareIntact_);
                }
                restartDue_ = true;
            }
            // Closes a transaction that a last kSpiWrite with index 0 may have left open.
            flash_.deselect();
            return true;
        case proto::kRegisterWrite:
            // The index carries an 8-bit register number within the currently selected bank, and
            // one byte moves per request.
            if (!out || s.value != 0 || s.index > 0xFF || data.size() != 1) {
                return stall(name + ": bad setup");
            }
            writeRegister(static_cast<std::uint8_t>(s.index), data[0]);
            return true;
        case proto::kRegisterRead:
            if (!in || s.value != 0 || s.index > 0xFF || data.size() != 1) {
                return stall(name + ": bad setup");
            }
            data[0] = readRegister(static_cast<std::uint8_t>(s.index));
            return true;
        default:
            return stall("unknown " + name);
    }
}

// Reloads the countdown at each SPI write or read start, so unused not-ready polls of the previous
// operation don't add up.
void SimChip::spiStarted() {
    spiNotReadyLeft_ = faults_.spiNotReadyPolls;
}

// --- registers ---

void SimChip::writeRegister(std::uint8_t r, std::uint8_t value) {
    // The bank select register is reachable from each bank; otherwise the host couldn't find its
    // way back.
    if (r == reg::kBankSelect) {
        bank_ = value & 0x0F;  // four bank bits; higher bits are dropped
        return;
    }
    if (bank_ == 0) {
        switch (r) {
            case reg::kStreamStatus0:
            case reg::kStreamStatus1:
            case reg::kStreamStatus2:
            case reg::kFirmwareMajor:
            case reg::kFirmwareMinor:
                return;  // firmware-owned, read-only for the host
            case reg::kMailboxCommand:
                // Writing the command starts the delay, and writing 0 withdraws a pending one. The
                // other mailbox registers are not captured here: runFirmware reads them when the
                // command is carried out.
                regs_[0][r] = value;
                mailboxPending_ = value != 0;
                mailboxDue_ = clock_.now() + config_.mailboxDelay;
                return;
            default:
                break;
        }
    }
    // Kept as a record in the order of writing; the value is still stored below as usual.
    if (bank_ == proto::kIspBank) {
        ispSetupWrites_.push_back({bank_, r, value});
    }
    if (bank_ == proto::kI2cBank && r >= reg::kI2cControl && r <= reg::kI2cCommand) {
        i2cWrite(r, value);
        return;
    }
    regs_[bank_][r] = value;
}

std::uint8_t SimChip::readRegister(std::uint8_t r) {
    if (r == reg::kBankSelect) {
        return bank_;
    }
    // Fixed registers win over stored values and over the I2C status. A write to one is still
    // stored, but reads here don't show it.
    for (const FixedRegister& fixed : config_.fixedRegisters) {
        if (fixed.bank == bank_ && fixed.reg == r) {
            return fixed.value;
        }
    }
    // Reading the control register yields the status, not the control value last written, and may
    // use up one not-done poll.
    if (bank_ == proto::kI2cBank && r == reg::kI2cControl) {
        return i2cStatus();
    }
    return regs_[bank_][r];
}

// --- I2C master (bank 14) ---

void SimChip::i2cWrite(std::uint8_t r, std::uint8_t value) {
    auto& b = regs_[proto::kI2cBank];
    switch (r) {
        case reg::kI2cControl:
            b[r] = value;
            switch (value) {
                case proto::i2c::kCtlStart:
                    i2c_.start();
                    break;
                case proto::i2c::kCtlStop:
                    i2c_.stop();
                    break;
                // ACK or NACK is only noted here. It is the answer given to bytes received from
                // now on, so the host has to choose it before the receive command.
                case proto::i2c::kCtlAck:
                    i2cAckNext_ = true;
                    break;
                case proto::i2c::kCtlNack:
                    i2cAckNext_ = false;
                    break;
                default:
                    break;
            }
            return;
        case reg::kI2cTxData:
            b[r] = value;
            // Without a transmit command before it, the byte is stored but doesn't reach the bus.
            // Each command arms the master for one byte.
            if (i2cTxArmed_) {
                // The transmit command (0x14 = 0x01) arms the master; writing the byte
                // sends it.
                i2cTxArmed_ = false;
                finishI2cByte(!i2c_.write(value));
            }
            return;
        case reg::kI2cRxData:
            return;  // read-only
        case reg::kI2cCommand:
            b[r] = value;
            if (value == proto::i2c::kCmdTransmit) {
                i2cTxArmed_ = true;
                // Clears the done flag of the previous byte, so a host that polls for it can't
                // take the old one for the new.
                i2cDone_ = false;
            } else if (value == proto::i2c::kCmdReceive) {
                i2cTxArmed_ = false;
                // The byte is read from the slave at once and waits in the receive register; the
                // done flag is what may be delayed by the fault switches.
                b[reg::kI2cRxData] = i2c_.read(i2cAckNext_);
                finishI2cByte(false);
            }
            return;
        default:
            b[r] = value;  // 0x11 set-up
            return;
    }
}

void SimChip::finishI2cByte(bool nack) {
    i2cDone_ = true;
    i2cNack_ = nack;
    i2cNotDoneLeft_ = faults_.i2cNotDonePolls;
}

// The fault switches hold back the done bit, not the NACK bit. With i2cNotDonePolls at 3, the
// status shows done on the fourth read after a byte.
std::uint8_t SimChip::i2cStatus() {
    bool done = i2cDone_;
    if (faults_.i2cDoneNeverSet) {
        done = false;
    } else if (done && i2cNotDoneLeft_ > 0) {
        --i2cNotDoneLeft_;
        done = false;
    }
    return static_cast<std::uint8_t>((done ? proto::i2c::kStatusDone : 0) |
                                     (i2cNack_ ? proto::i2c::kStatusNack : 0));
}

// --- firmware ---

void SimChip::runFirmware() {
    if (!mailboxPending_ || clock_.now() < mailboxDue_) {
        return;
    }
    // The command also stays pending, so it is carried out on a later request if the firmware
    // answers by then.
    if (!firmwareRunning() || faults_.mailboxSilent) {
        return;  // nobody answers; the command stays in the register
    }
    mailboxPending_ = false;
    auto& b0 = regs_[0];
    MailboxEvent e;
    e.command = b0[reg::kMailboxCommand];
    e.subCommand = b0[reg::kMailboxSubCommand];
    e.argument = b0[reg::kMailboxArgument];
    std::copy_n(b0.begin() + reg::kMailboxData, kMailboxDataRegs, e.data.begin());
    // HID commands go to hidKeys_ and are answered with their own done value; they don't appear in
    // the mailbox log.
    if (e.command == kHidCommand) {
        hidKeys_.push_back(e.subCommand);
        b0[reg::kMailboxCommand] = kHidDone;
        return;
    }
    if (e.command == kParameterCommand) {
        executeParameterCommand(e);
        e.answered = true;
        b0[reg::kMailboxCommand] = reg::kMailboxDone;
    }
    // A command other than these two is logged too, but its register keeps the value, so a waiting
    // host sees no completion.
    mailboxLog_.push_back(e);
}

void SimChip::executeParameterCommand(MailboxEvent& e) {
    auto* data = regs_[0].data() + reg::kMailboxData;
    // Bit 0 is the direction and the rest selects the item: 0x21 reads the record and 0x20 writes
    // it.
    const bool read = (e.subCommand & 1) != 0;
    const std::uint8_t sub = e.subCommand & 0xFE;
    switch (sub) {
        case kSubRecord:
            if (read) {
                std::copy_n(store_.record.begin(), 4, data);
            } else {
                std::copy_n(data, 4, store_.record.begin());
                // bit 7 of byte 3 belongs to the chip: it tells whether an EEPROM is fitted
                store_.record[3] =
                    static_cast<std::uint8_t>((store_.record[3] & ~kEepromPresent) |
                                              (config_.eepromPresent ? kEepromPresent : 0));
            }
            return;
        case kSubVidText:
        case kSubPidText: {
            auto& t = sub == kSubVidText ? store_.vidText : store_.pidText;
            if (read) {
                std::copy_n(t.begin(), 4, data);
            } else {
                std::copy_n(data, 4, t.begin());
            }
            return;
        }
        case kSubString1:
        case kSubString2:
        case kSubString3: {
            // The sub-commands are 4 apart: 0x14 gives (0x14 - 0x10) / 4 = 1, the second string.
            auto& p = store_.strings[(sub - kSubString1) / 4];
            if (e.argument > 3) {
                return;  // chunks 0..3 only
            }
            const std::size_t offset = 8u * e.argument;
            if (read) {
                // Reads come from the stored packet, so a string that is still arriving in chunks
                // isn't visible yet.
                std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(offset), 8, data);
            } else {
                takeStringChunk(static_cast<std::size_t>(sub - kSubString1) / 4, e.argument, data);
            }
            return;
        }
        default:
            return;  // unknown sub-command: completed without effect
    }
}

// Gathers chunks in a pending packet and replaces the stored string only when all it needs have
// arrived; an abandoned transfer leaves the old string in place. The caller guarantees chunk 0 to
// 3, which keeps the copy within 32 bytes.
void SimChip::takeStringChunk(std::size_t which, std::uint8_t chunk, const std::uint8_t* data) {
    // A chunk is up to 8 bytes of the packet from 8 x chunk number; the firmware moves all
    // eight registers, the packet's length byte tells what counts. Chunk 0 starts a packet.
    auto& pending = pendingStrings_[which];
    if (chunk == 0) {
        pending = PendingString{};
    }
    std::copy_n(data, 8, pending.packet.begin() + static_cast<std::ptrdiff_t>(8u * chunk));
    // One bit per chunk, so repeating a chunk is harmless and those after chunk 0 may come in any
    // order. Chunks sent before chunk 0 are lost, as it resets the packet.
    pending.chunksReceived = static_cast<std::uint8_t>(pending.chunksReceived | (1u << chunk));
    if ((pending.chunksReceived & 1u) == 0) {
        return;  // no length byte yet
    }
    const std::size_t length = pending.packet[0];
    if (length > 31) {
        ++rejectedStringPackets_;  // more than four chunks carry: the firmware refuses it
        pending = PendingString{};
        return;
    }
    // The length byte counts too, rounded up to whole chunks. Length 7 needs (7 + 1 + 7) / 8 = 1
    // chunk; length 8 needs 16 / 8 = 2, which makes the mask 0b11.
    const std::size_t chunksNeeded = (length + 1 + 7) / 8;
    const auto needed = static_cast<std::uint8_t>((1u << chunksNeeded) - 1);
    if ((pending.chunksReceived & needed) != needed) {
        return;
    }
    auto& kept = store_.strings[which];
    // Cleared first so that a shorter string leaves no tail of the longer one before it.
    kept.fill(0);
    std::copy_n(pending.packet.begin(), length + 1, kept.begin());
    pending = PendingString{};
}

// --- state accessors ---

bool SimChip::ispMode() const {
    std::lock_guard lock(mutex_);
    return isp_;
}

std::uint8_t SimChip::selectedBank() const {
    std::lock_guard lock(mutex_);
    return bank_;
}

// Shows the stored byte itself: fixed registers and the I2C status are bypassed, no poll is used
// up, and a due mailbox command isn't run first. Throws std::out_of_range for a bank that doesn't
// exist.
std::uint8_t SimChip::peekRegister(std::uint8_t bank, std::uint8_t r) const {
    std::lock_guard lock(mutex_);
    if (r == reg::kBankSelect) {
        return bank_;
    }
    return regs_.at(bank)[r];
}

// Writes past the rules for the host: firmware-owned registers can be changed, and poking the
// mailbox command or an I2C register starts nothing.
void SimChip::pokeRegister(std::uint8_t bank, std::uint8_t r, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (r == reg::kBankSelect) {
        bank_ = value & 0x0F;
        return;
    }
    regs_.at(bank)[r] = value;
}

// Changes the registers at once and the configuration for later resets. After a reset, a version
// found in the flash takes precedence again.
void SimChip::setFirmwareVersion(std::uint8_t major, std::uint8_t minor) {
    std::lock_guard lock(mutex_);
    config_.firmwareMajor = major;
    config_.firmwareMinor = minor;
    if (firmwareRunning()) {
        regs_[0][reg::kFirmwareMajor] = major;
        regs_[0][reg::kFirmwareMinor] = minor;
    }
}

// Kept in the configuration as well, so the values come back when firmware runs after a reset.
void SimChip::setStreamStatus(std::array<std::uint8_t, 3> v) {
    std::lock_guard lock(mutex_);
    config_.streamStatus = v;
    if (firmwareRunning()) {
        regs_[0][reg::kStreamStatus0] = v[0];
        regs_[0][reg::kStreamStatus1] = v[1];
        regs_[0][reg::kStreamStatus2] = v[2];
    }
}

ParameterStore SimChip::parameterStore() const {
    std::lock_guard lock(mutex_);
    return store_;
}

// Replaces the store as given. Without an EEPROM the next power cycle goes back to the configured
// values.
void SimChip::setParameterStore(const ParameterStore& store) {
    std::lock_guard lock(mutex_);
    store_ = store;
}

std::uint32_t SimChip::rejectedStringPackets() const {
    std::lock_guard lock(mutex_);
    return rejectedStringPackets_;
}

// Returns a copy, so the caller can go through it while other threads drive the chip. A command
// appears once the firmware has taken it, not when it is written.
std::vector<MailboxEvent> SimChip::mailboxLog() const {
    std::lock_guard lock(mutex_);
    return mailboxLog_;
}

std::vector<std::uint8_t> SimChip::hidKeys() const {
    std::lock_guard lock(mutex_);
    return hidKeys_;
}

std::vector<RegisterWrite> SimChip::ispSetupWrites() const {
    std::lock_guard lock(mutex_);
    return ispSetupWrites_;
}

std::uint64_t SimChip::stalledRequests() const {
    std::lock_guard lock(mutex_);
    return stalls_;
}

std::string SimChip::lastStall() const {
    std::lock_guard lock(mutex_);
    return lastStall_;
}

}  // namespace norvane::sim
