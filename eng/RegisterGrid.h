// SPDX-License-Identifier: MIT
#pragma once

// The register grid behind the register page, the I2C access page and the command line's
// `reg` and `i2c` subcommands: 256 shadow values of one register space (the chip's selected
// bank, or one I2C slave), read one by one or all in order, set from a key or from the bit
// boxes with a read-back after a pause. Each operation is one device action (guard held,
// channel open). A read that fails keeps the shadow entry as it was.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/I2cMaster.h"
#include "eng/DeviceAction.h"

namespace norvane::eng {

inline constexpr int kGridSide = 16;
inline constexpr int kRegisterCount = 256;

// Register of a data cell: column c and row r count the fixed header as 0.
constexpr std::uint8_t registerOfCell(int col, int row) {
    return static_cast<std::uint8_t>((row - 1) * kGridSide + (col - 1));
}
// Register of any cell, or nothing for a header cell (row 0 or column 0) or a cell outside
// the 16 x 16 data cells: a header cell never stands for a register.
constexpr std::optional<std::uint8_t> registerAtCell(int col, int row) {
    if (col < 1 || row < 1 || col > kGridSide || row > kGridSide) {
        return std::nullopt;
    }
    return registerOfCell(col, row);
}
// What a bit box click says while no register is current: it sent nothing.
inline constexpr const char* kNoRegisterChosenText =
    "Select a register in the grid first; nothing was sent";

constexpr int columnOfRegister(std::uint8_t reg) {
    return reg % kGridSide + 1;
}
constexpr int rowOfRegister(std::uint8_t reg) {
    return reg / kGridSide + 1;
}

// One register space, reached on an open channel.
class RegisterSpace {
  public:
    virtual ~RegisterSpace() = default;
    // Runs once at the start of every action, before its first register access. False when
    // its transfers failed: the accesses would then reach the wrong registers.
    [[nodiscard]] virtual bool prepare() { return true; }
    virtual bool read(std::uint8_t reg, std::uint8_t& out) = 0;
    virtual bool write(std::uint8_t reg, std::uint8_t value) = 0;
    // Where the registers are, for failure texts ("of the I2C slave at 0x20"); empty for the
    // chip's own.
    virtual std::string where() const { return {}; }
    // Why an access failed when none of its transfers did.
    virtual DeviceOutcome failureWithoutTransferError() const {
        return DeviceOutcome::TransferFailed;
    }
};

// The chip's registers, in whatever bank is selected.
class ChipRegisterSpace final : public RegisterSpace {
  public:
    explicit ChipRegisterSpace(ChipCommands& chip) : chip_(chip) {}
    bool read(std::uint8_t reg, std::uint8_t& out) override;
    bool write(std::uint8_t reg, std::uint8_t value) override;

  private:
    ChipCommands& chip_;
};

// The chip's registers in a given bank, selected again at the start of every action, or, when
// no bank is given, in whatever bank is selected (the command line's `reg --bank`).
class BankRegisterSpace final : public RegisterSpace {
  public:
    BankRegisterSpace(ChipCommands& chip, std::optional<std::uint8_t> bank)
        : chip_(chip), bank_(bank) {}
    [[nodiscard]] bool prepare() override { return !bank_ || chip_.selectBank(*bank_); }
    bool read(std::uint8_t reg, std::uint8_t& out) override;
    bool write(std::uint8_t reg, std::uint8_t value) override;

  private:
    ChipCommands& chip_;
    std::optional<std::uint8_t> bank_;
};

// The register page's space: the chip's registers in the bank the user chose, that is the
// bank last written to the bank-select register 0x00 through this space (bank 0 until then).
// Every action selects that bank again first: other actions (the device monitor's version
// read, the I2C pages, the parameter exchanges) select other banks in between, and the page
// would otherwise read and write bank 0's registers (the mailbox at 0x90 among them).
class ChosenBankRegisterSpace final : public RegisterSpace {
  public:
    explicit ChosenBankRegisterSpace(ChipCommands& chip) : chip_(chip) {}
    [[nodiscard]] bool prepare() override { return chip_.selectBank(bank_); }
    bool read(std::uint8_t reg, std::uint8_t& out) override;
    // A write of register 0x00 that went through makes its value the chosen bank.
    bool write(std::uint8_t reg, std::uint8_t value) override;
    std::uint8_t chosenBank() const { return bank_; }

  private:
    ChipCommands& chip_;
    std::uint8_t bank_ = 0;
};

// The registers of the I2C slave at `address` (8-bit write form, read at every access so a
// shared address takes effect at once), one count-1 transaction each. Every action sets the
// master up first: other actions (the device monitor's version read) select bank 0 in
// between, and the transactions would then drive bank 0's registers.
class I2cRegisterSpace final : public RegisterSpace {
  public:
    I2cRegisterSpace(I2cMaster& master, const std::uint8_t& address)
        : master_(master), address_(address) {}
    [[nodiscard]] bool prepare() override { return master_.i2cInit(); }
    bool read(std::uint8_t reg, std::uint8_t& out) override;
    bool write(std::uint8_t reg, std::uint8_t value) override;
    std::string where() const override;
    // a slave that did not acknowledge its address
    DeviceOutcome failureWithoutTransferError() const override {
        return DeviceOutcome::NotAcknowledged;
    }

  private:
    I2cMaster& master_;
    const std::uint8_t& address_;
};

// Where the two grid pages differ.
struct GridRules {
    // Insert and Delete start from the cell's text (I2C) instead of the shadow entry.
    bool stepFromCellText = false;
    std::uint32_t keyPauseMs = 1;  // between a key's write and its read-back
    std::uint32_t bitPauseMs = 3;  // between the bit boxes' write and their read-back
};
inline constexpr GridRules kRegisterPageRules{false, 1, 3};
inline constexpr GridRules kI2cPageRules{true, 1, 30};

enum class GridKey { Enter, Insert, Delete, Other };

// What a read of many registers did.
struct GridRead {
    DeviceResult result;
    int failed = 0;  // registers that could not be read
    // The space's set-up before the first register failed: nothing was read.
    bool notSetUp = false;
    // The first register could not be read, so the read stopped there: nothing answers (an
    // absent I2C slave, a lost device), and each of the other registers would cost a round of
    // failed transfers.
    bool noAnswer = false;
    // The registers whose value this read brought in; the shadow keeps an older value for
    // every other one.
    std::bitset<256> answered;

    // Whether the read left registers it was to read without a value of its own (some failed,
    // or it stopped at the first or could not be set up), as opposed to a read that was
    // stopped on request.
    bool leftUnread() const { return notSetUp || noAnswer || failed > 0; }
};

// Shown in a grid cell, or a dump, for a register the last read did not bring in.
inline constexpr const char* kNotReadCellText = "XX";

// Said, after the page's name, when a read could not even select its bank or set the I2C
// master up: it read nothing.
inline constexpr const char* kNotSetUpText =
    "the read could not be set up (bank select or I2C set-up failed); nothing was read";
// Said, after the page's name, when a read stopped at its first register.
inline constexpr const char* kNoAnswerText =
    "register 0x00 could not be read, so the read stopped there: nothing answers";

struct WriteResult {
    DeviceResult outcome;
    bool sent = false;  // false: the key changed nothing on the device
    std::uint8_t written = 0;
    // What the register read back (the shadow entry afterwards).
    std::uint8_t readBack = 0;
    bool readBackOk = false;
};

class RegisterGrid {
  public:
    using Shadow = std::array<std::uint8_t, kRegisterCount>;

    RegisterGrid(DeviceAccess device, RegisterSpace& space, GridRules rules)
        : device_(device), space_(space), rules_(rules) {}

    const Shadow& shadow() const { return shadow_; }
    std::uint8_t entry(std::uint8_t reg) const { return shadow_[reg]; }
    const GridRules& rules() const { return rules_; }

    // One register into its shadow entry.
    DeviceResult readOne(std::uint8_t reg);

    // Reads rows x columns registers in order from 0 (register i * 16 + j), each into its
    // shadow entry. Before each register keepGoing() decides whether the read goes on; after
    // each, shown(register, ok) draws it and may process pending messages. When the first
    // register cannot be read the read stops there (noAnswer). Failed when any register could
    // not be read.
    [[nodiscard]] GridRead readAll(int rows, int columns, const std::function<bool()>& keepGoing,
                                   const std::function<void(std::uint8_t reg, bool ok)>& shown);

    // Whether `key` reads the cell's text (which the caller converts before calling key()).
    bool keyReadsCellText(GridKey key) const;
    // Enter sets the entry to the cell's value; Insert and Delete step it (from the cell's
    // value when the rules say so), not past 0xFF or 0x00. A set or stepped entry is written,
    // and read back after the key pause. At a limit nothing is sent.
    WriteResult key(std::uint8_t reg, GridKey key, std::optional<std::uint8_t> cellValue);

    // The bit boxes: writes `value` and reads it back after the bit pause.
    WriteResult writeBits(std::uint8_t reg, std::uint8_t value);

    // Writes `value` and reads it back after `pauseMs` (the command line's set).
    WriteResult writeAndReadBack(std::uint8_t reg, std::uint8_t value, std::uint32_t pauseMs);

  private:
    DeviceAccess device_;
    RegisterSpace& space_;
    GridRules rules_;
    Shadow shadow_{};
};

}  // namespace norvane::eng
