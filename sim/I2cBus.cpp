// SPDX-License-Identifier: MIT
#include "sim/I2cBus.h"

#include "platform/HexText.h"

namespace norvane::sim {

// Models an I2C bus as a small state machine driven by the master's calls. A START makes the next
// written byte an address; later bytes go to or come from the registers of the slave that
// acknowledged it, until a STOP, a new START or a NACKed read. Master calls are logged whether or
// not a slave answers, and the log can be turned into text. active_ points into slaves_, so it
// must be cleared when its slave goes.
std::string formatI2cLog(const std::vector<I2cEvent>& log) {
    std::string out;
    for (const auto& e : log) {
        if (!out.empty()) {
            out += ' ';
        }
        switch (e.kind) {
            case I2cEvent::Kind::Start:
                out += e.repeated ? "Sr" : "S";
                break;
            case I2cEvent::Kind::Stop:
                out += "P";
                break;
            case I2cEvent::Kind::Write:
            case I2cEvent::Kind::Read:
                out += e.kind == I2cEvent::Kind::Write ? 'W' : 'R';
                out += platform::hex2(e.byte);
                out += e.ack ? '+' : '-';
                break;
        }
    }
    return out;
}

I2cBus::I2cBus(const std::vector<I2cSlaveConfig>& slaves) {
    for (const auto& s : slaves) {
        addSlave(s);
    }
}

I2cBus::Slave* I2cBus::find(std::uint8_t address) {
    for (auto& s : slaves_) {
        // Bit 0 of an address byte is the read flag, so 0x20 and 0x21 find the same slave.
        if ((s->config.address & 0xFE) == (address & 0xFE)) {
            return s.get();
        }
    }
    return nullptr;
}

I2cSlaveConfig& I2cBus::addSlave(const I2cSlaveConfig& config) {
    // Removing first keeps one slave per address. Slaves are held by pointer, so the returned
    // reference survives later additions and ends only when this slave is removed or replaced.
    removeSlave(config.address);
    slaves_.push_back(std::make_unique<Slave>(Slave{config, 0}));
    slaves_.back()->config.address &= 0xFE;
    return slaves_.back()->config;
}

void I2cBus::removeSlave(std::uint8_t address) {
    for (auto it = slaves_.begin(); it != slaves_.end(); ++it) {
        if (((*it)->config.address & 0xFE) == (address & 0xFE)) {
            // Without this, the next byte of a running transfer would go through a dangling
            // pointer.
            if (active_ == it->get()) {
                active_ = nullptr;
            }
            slaves_.erase(it);
            return;
        }
    }
}

I2cSlaveConfig* I2cBus::slave(std::uint8_t address) {
    Slave* s = find(address);
    return s ? &s->config : nullptr;
}

void I2cBus::start() {
    // held_ is read before it is set, so a START on a held bus is logged as repeated. The attempt
    // count is kept, which lets a master poll a busy slave with repeated STARTs.
    log_.push_back({I2cEvent::Kind::Start, held_, 0, false});
    held_ = true;
    expectAddress_ = true;
    active_ = nullptr;
    reading_ = false;
}

void I2cBus::stop() {
    log_.push_back({I2cEvent::Kind::Stop, false, 0, false});
    held_ = false;
    expectAddress_ = false;
    active_ = nullptr;
    reading_ = false;
    attemptsSinceStop_ = 0;
}

bool I2cBus::write(std::uint8_t byte) {
    bool ack = false;
    if (!held_) {
        // no START: nobody listens
    } else if (expectAddress_) {
        expectAddress_ = false;
        // Counts address bytes for any slave, answered or not. With ackOnAttempt 3 the log reads
        // "S W20- Sr W20- Sr W20+".
        ++attemptsSinceStop_;
        Slave* s = find(byte);
        ack = s && !allNack_ && !s->config.neverAck && attemptsSinceStop_ >= s->config.ackOnAttempt;
        if (ack) {
            active_ = s;
            reading_ = (byte & 1) != 0;
            // Only a write transfer sets the pointer; a read goes on from where the last access
            // left it.
            firstByte_ = !reading_;
        }
    } else if (active_ && !reading_ && !allNack_) {
        ack = true;
        if (firstByte_) {
            active_->pointer = byte;
            firstByte_ = false;
        } else {
            // The pointer is 8 bits wide, so after register 0xFF it wraps to 0 and stays within
            // the 256 registers.
            active_->config.registers[active_->pointer++] = byte;
        }
    }
    log_.push_back({I2cEvent::Kind::Write, false, byte, ack});
    return ack;
}

std::uint8_t I2cBus::read(bool ack) {
    std::uint8_t byte = 0xFF;  // an undriven bus reads high
    if (held_ && active_ && reading_) {
        byte = active_->config.registers[active_->pointer++];
        if (!ack) {
            // after the master's NACK the slave releases the bus until the next START
            reading_ = false;
            active_ = nullptr;
        }
    }
    log_.push_back({I2cEvent::Kind::Read, false, byte, ack});
    return byte;
}

// Unlike stop(), this logs nothing. The slaves' register pointers are kept as well.
void I2cBus::reset() {
    held_ = false;
    expectAddress_ = false;
    active_ = nullptr;
    reading_ = false;
    attemptsSinceStop_ = 0;
}

}  // namespace norvane::sim
