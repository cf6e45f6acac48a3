// SPDX-License-Identifier: MIT
#pragma once

// The I2C bus behind the simulated chip's I2C master, with register-file slaves and a log
// of every bus event.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane::sim {

// One slave: 256 registers with an auto-incrementing register pointer. A write sets the
// pointer with its first byte and writes the following bytes from there; a read (after a
// repeated START with address|1) returns bytes from the pointer on.
struct I2cSlaveConfig {
    std::uint8_t address = 0x20;  // 8-bit write form (bit 0 clear)
    // Acknowledges its address only from the Nth address attempt since the last STOP on
    // (1 = at once). A busy slave that "acknowledges on the third attempt" is 3.
    std::uint32_t ackOnAttempt = 1;
    bool neverAck = false;  // present on the bus but never acknowledges
    std::array<std::uint8_t, 256> registers{};
};

struct I2cEvent {
    enum class Kind { Start, Stop, Write, Read };
    Kind kind = Kind::Start;
    bool repeated = false;  // Start: a repeated START (the bus was held)
    std::uint8_t byte = 0;  // Write: byte sent by the master; Read: byte received
    bool ack = false;       // Write: the slave acknowledged; Read: the master acknowledged

    friend bool operator==(const I2cEvent&, const I2cEvent&) = default;
};

// Compact text of a log, for assertions and diagnostics: "S W20+ W05+ Sr W21+ R00+ R01- P"
// (S = START, Sr = repeated START, P = STOP, Wxx/Rxx = byte written/read, + ACK, - NACK).
std::string formatI2cLog(const std::vector<I2cEvent>& log);

class I2cBus {
  public:
    I2cBus() = default;
    explicit I2cBus(const std::vector<I2cSlaveConfig>& slaves);

    // Adds a slave (replacing one at the same address).
    I2cSlaveConfig& addSlave(const I2cSlaveConfig& config);
    void removeSlave(std::uint8_t address);
    // nullptr when no slave has that address (bit 0 ignored).
    I2cSlaveConfig* slave(std::uint8_t address);

    // --- master side ---
    void start();
    void stop();
    // Sends one byte; returns whether it was acknowledged.
    bool write(std::uint8_t byte);
    // Receives one byte; `ack` is the master's acknowledge after it.
    std::uint8_t read(bool ack);
    bool held() const { return held_; }
    // Back to idle (power cycle); slaves keep their registers, the log stays.
    void reset();

    // Fault: no slave acknowledges anything.
    void setAllNack(bool on) { allNack_ = on; }

    const std::vector<I2cEvent>& log() const { return log_; }
    void clearLog() { log_.clear(); }

  private:
    struct Slave {
        I2cSlaveConfig config;
        std::uint8_t pointer = 0;
    };
    Slave* find(std::uint8_t address);

    std::vector<std::unique_ptr<Slave>> slaves_;
    bool held_ = false;
    bool expectAddress_ = false;
    std::uint32_t attemptsSinceStop_ = 0;
    Slave* active_ = nullptr;  // the addressed slave, when it acknowledged
    bool reading_ = false;
    bool firstByte_ = false;  // the next written byte sets the register pointer
    bool allNack_ = false;
    std::vector<I2cEvent> log_;
};

}  // namespace norvane::sim
