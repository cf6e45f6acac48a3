// SPDX-License-Identifier: MIT
#include "cli/EngineeringCommands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/Numbers.h"
#include "device/I2cMaster.h"
#include "eng/HidKeys.h"
#include "eng/I2cTransaction.h"
#include "eng/RegisterGrid.h"
#include "eng/StreamStatus.h"
#include "platform/HexText.h"

namespace norvane::cli {
namespace {

using nlohmann::json;
using Values = std::array<std::optional<std::uint8_t>, 256>;

// The pause between a write and its read-back, as the pages' keys use.
constexpr std::uint32_t kReadBackPauseMs = 1;

// Reports a bad argument on both channels, the "error" field of the result and a warning. Its
// callers reach it before takeDevice, so nothing has been sent to the chip by then.
int usageError(Reporter& out, const std::exception& e) {
    out.result()["error"] = e.what();
    out.warn(std::string("error: ") + e.what());
    return kExitBadInput;
}

// For an operation whose transfers worked but whose outcome is wrong, such as a read-back that
// differs. Failed transfers go through reportResult instead.
int failure(Reporter& out, const std::string& text) {
    out.result()["error"] = text;
    out.warn("error: " + text);
    return kExitFailed;
}

// kExitOk with the device found and taken for this program, else the exit code (said).
int takeDevice(Session& session, Reporter& out) {
    // Finding comes before claiming, and the two failures keep separate exit codes: a script can
    // tell a missing device (kExitNoDevice) from one that could not be claimed (kExitFailed).
    // claimDevice answers with the reason as text, and an empty text means the claim succeeded.
    if (!session.findDevice()) {
        out.warn("No device is available (" + session.backendName() + ")");
        out.result()["error"] = "no device";
        return kExitNoDevice;
    }
    if (const std::string held = session.claimDevice(); !held.empty()) {
        out.warn("error: " + held);
        out.result()["error"] = held;
        return kExitFailed;
    }
    return kExitOk;
}

// Pairs the chip with the session's guard for the eng calls. The commands build it only after
// takeDevice has succeeded; keep that order in a new command.
eng::DeviceAccess contextOf(Session& session) {
    return {session.chip(), session.guard()};
}

// Parses the arguments with `parse` (std::invalid_argument for a malformed one: a usage
// error, nothing sent), finds the device (exit 3 without one), then runs `act`.
int withArgumentsAndDevice(Session& session, Reporter& out, const std::function<void()>& parse,
                           const std::function<int()>& act) {
    // Parsing runs first, so a mistyped number is reported even with no device attached. Only
    // std::invalid_argument is turned into a usage error, so a parser has to throw that type.
    // `act` runs outside the try block: an exception from it passes on to the caller and is not
    // mistaken for bad input.
    try {
        parse();
    } catch (const std::invalid_argument& e) {
        return usageError(out, e);
    }
    if (const int code = takeDevice(session, out); code != kExitOk) {
        return code;
    }
    return act();
}

// Reads one register of the grid's space and prints it; says why when it cannot be read.
int readOneRegister(Reporter& out, eng::RegisterGrid& grid, std::uint8_t reg,
                    std::string_view command) {
    // The register goes into the result before the read, so a failed read still names it, with
    // null as its value. The grid's entry is used only after readOne has succeeded.
    out.result()["register"] = reg;
    if (const auto result = grid.readOne(reg); !result.ok()) {
        out.result()["value"] = nullptr;
        return reportResult(out, command, result);
    }
    out.result()["value"] = grid.entry(reg);
    out.line(hexByte(grid.entry(reg)));
    return kExitOk;
}

using eng::BankRegisterSpace;

// No text gives no bank, which is different from bank 0. The upper limit of 15 also means the cast
// to one byte loses nothing.
std::optional<std::uint8_t> parseBank(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(parseNumber(*text, 15, "the bank"));
}

// A null in the result says that no bank was asked for, so the registers belong to whichever one
// the chip had selected.
json bankJson(std::optional<std::uint8_t> bank) {
    return bank ? json(*bank) : json(nullptr);
}

// The position in the list is the register number, so an unread register has to hold its place as
// null; leaving it out would shift the ones after it.
json valuesJson(const Values& values) {
    json list = json::array();
    for (const auto& v : values) {
        list.push_back(v ? json(*v) : json(nullptr));
    }
    return list;
}

// Reads all 256 registers of `space` (stopping at the first when it fails, as the grid does).
eng::GridRead dumpSpace(Session& session, eng::RegisterSpace& space, Values& values) {
    // The caller passes `values` with all entries unset. The callback fills in a register only
    // when its read succeeded, so failed registers and those never reached both stay unset. The
    // register page's rules apply to I2C dumps too, whereas the single I2C reads and writes use
    // kI2cPageRules.
    eng::RegisterGrid grid(contextOf(session), space, eng::kRegisterPageRules);
    return grid.readAll(
        eng::kGridSide, eng::kGridSide, [] { return true; },
        [&](std::uint8_t reg, bool ok) {
            if (ok) {
                values[reg] = grid.entry(reg);
            }
        });
}

void printGrid(Reporter& out, const Values& values) {
    for (const auto& line : formatRegisterGrid(values)) {
        out.line(line);
    }
}

// Checks the count before any byte is parsed, so six bytes after --cmd are refused whatever they
// contain. The message spells out the limit as 5, as do the option help texts; a change to
// kMaxTransactionBytes has to be carried over to them.
std::vector<std::uint8_t> parseBytes(const std::vector<std::string>& texts, const char* what) {
    if (texts.empty() || texts.size() > eng::kMaxTransactionBytes) {
        throw std::invalid_argument(std::string(what) + " takes 1 to 5 bytes");
    }
    std::vector<std::uint8_t> bytes;
    for (const auto& t : texts) {
        bytes.push_back(parseByte(t, std::string("a byte of ") + what));
    }
    return bytes;
}

// Starting from json::array() makes an empty list come out as [] and not as null.
json bytesJson(const std::vector<std::uint8_t>& bytes) {
    json list = json::array();
    for (auto b : bytes) {
        list.push_back(b);
    }
    return list;
}

// The separator goes in front of each byte except the first, so the text has no space at either
// end.
std::string bytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (auto b : bytes) {
        text += (text.empty() ? "" : " ") + hexByte(b);
    }
    return text;
}

// Strips spaces only, not tabs. For "  48K " the first other character is at 2 and the last at 4,
// so substr(2, 3) gives "48K". The test for npos covers a text of nothing but spaces, where substr
// would throw.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> formatRegisterGrid(const Values& values) {
    std::vector<std::string> lines;
    // Three blanks match the width of a row label such as "20:", which puts the column heads above
    // their values.
    std::string head = "   ";
    for (int c = 0; c < eng::kGridSide; ++c) {
        head += " " + platform::hex2(static_cast<std::uint8_t>(c));
    }
    lines.push_back(head);
    for (int r = 0; r < eng::kGridSide; ++r) {
        std::string line = platform::hex2(static_cast<std::uint8_t>(r * eng::kGridSide)) + ":";
        for (int c = 0; c < eng::kGridSide; ++c) {
            // Row and column combine into the register number: row 2, column 5 is 2 * 16 + 5 = 37,
            // register 0x25, in the row labelled "20:". An unset value prints as " XX", as wide as
            // a real one, so the columns stay aligned.
            const auto& v = values[static_cast<std::size_t>(r * eng::kGridSide + c)];
            line += v ? " " + platform::hex2(*v) : std::string(" XX");
        }
        lines.push_back(line);
    }
    return lines;
}

// Partial results count here: the grid and the list are put out even when some reads failed, and
// the exit code then comes from the read's own result.
int regDump(Session& session, Reporter& out, const std::optional<std::string>& bankText) {
    std::optional<std::uint8_t> bank;
    return withArgumentsAndDevice(
        session, out, [&] { bank = parseBank(bankText); },
        [&]() -> int {
            BankRegisterSpace space(session.chip(), bank);
            // The empty braces leave all 256 entries unset, which is what later shows as XX in the
            // grid and null in the list.
            Values values{};
            const auto read = dumpSpace(session, space, values);
            out.result()["bank"] = bankJson(bank);
            out.result()["registers"] = valuesJson(values);
            printGrid(out, values);
            // the registers that could not be read are XX, the last one's cause is said
            return reportResult(out, "reg dump", read.result);
        });
}

// The parse step fills `reg` and `bank` through references and the action reads them afterwards.
// Both lambdas run before withArgumentsAndDevice returns, so referring to these locals is sound.
int regGet(Session& session, Reporter& out, const std::string& regText,
           const std::optional<std::string>& bankText) {
    std::optional<std::uint8_t> bank;
    std::uint8_t reg = 0;
    return withArgumentsAndDevice(
        session, out,
        [&] {
            reg = parseByte(regText, "the register");
            bank = parseBank(bankText);
        },
        [&]() -> int {
            BankRegisterSpace space(session.chip(), bank);
            eng::RegisterGrid grid(contextOf(session), space, eng::kRegisterPageRules);
            // Recorded ahead of the read, so the result names the bank even when the register
            // cannot be read.
            out.result()["bank"] = bankJson(bank);
            return readOneRegister(out, grid, reg, "reg get");
        });
}

// Writes, pauses, reads back; exit 1 when a transfer failed or the value did not stay.
int writeWithReadBack(Reporter& out, eng::RegisterGrid& grid, std::uint8_t reg, std::uint8_t value,
                      std::string_view command) {
    const eng::WriteResult r = grid.writeAndReadBack(reg, value, kReadBackPauseMs);
    out.result()["register"] = reg;
    out.result()["written"] = value;
    // Null when the read-back itself failed, so that a leftover byte is not taken for the
    // register's content.
    out.result()["readBack"] = r.readBackOk ? json(r.readBack) : json(nullptr);
    // The transfer is judged before the value, because comparing makes sense only with a byte that
    // was really read.
    if (!r.outcome.ok()) {
        return reportResult(out, command, r.outcome);
    }
    out.line(hexByte(r.readBack));
    // The value read is printed before this test, so the user sees it in both cases. Writing 0x5A
    // and reading 0x1A is a failure here although both transfers worked; a register with read-only
    // or self-clearing bits can therefore end with exit 1.
    if (r.readBack != value) {
        return failure(out, "register " + hexByte(reg) + " reads back " + hexByte(r.readBack) +
                                ", not " + hexByte(value));
    }
    return kExitOk;
}

// All three texts are parsed before the device is touched, so a bad value or bank cannot leave a
// half-done write behind.
int regSet(Session& session, Reporter& out, const std::string& regText,
           const std::string& valueText, const std::optional<std::string>& bankText) {
    std::optional<std::uint8_t> bank;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    return withArgumentsAndDevice(
        session, out,
        [&] {
            reg = parseByte(regText, "the register");
            value = parseByte(valueText, "the value");
            bank = parseBank(bankText);
        },
        [&]() -> int {
            BankRegisterSpace space(session.chip(), bank);
            eng::RegisterGrid grid(contextOf(session), space, eng::kRegisterPageRules);
            out.result()["bank"] = bankJson(bank);
            return writeWithReadBack(out, grid, reg, value, "reg set");
        });
}

// Works like regDump with a slave's registers in place of a bank: the same dumpSpace fills the
// values, and only the register space handed to it differs.
int i2cDump(Session& session, Reporter& out, const std::string& addressText) {
    std::uint8_t address = 0;
    return withArgumentsAndDevice(
        session, out, [&] { address = parseI2cAddress(addressText); },
        [&]() -> int {
            I2cMaster master(session.chip());
            eng::I2cRegisterSpace space(master, address);
            Values values{};
            const auto read = dumpSpace(session, space, values);
            out.result()["address"] = address;
            out.result()["registers"] = valuesJson(values);
            // Register 0 can speak for the whole dump because reading stops there when it fails. A
            // failure further on still prints the grid, with XX for the gaps. The result already
            // holds its list by now, all null in the first case.
            if (!values[0] && !read.result.ok()) {
                return reportResult(out, "i2c dump", read.result);  // nothing was read: no grid
            }
            printGrid(out, values);
            return reportResult(out, "i2c dump", read.result);
        });
}

// Differs from regGet in the register space and the page rules; the read and its report are shared
// through readOneRegister.
int i2cGet(Session& session, Reporter& out, const std::string& addressText,
           const std::string& regText) {
    std::uint8_t address = 0;
    std::uint8_t reg = 0;
    return withArgumentsAndDevice(
        session, out,
        [&] {
            address = parseI2cAddress(addressText);
            reg = parseByte(regText, "the register");
        },
        [&]() -> int {
            I2cMaster master(session.chip());
            eng::I2cRegisterSpace space(master, address);
            eng::RegisterGrid grid(contextOf(session), space, eng::kI2cPageRules);
            out.result()["address"] = address;
            return readOneRegister(out, grid, reg, "i2c get");
        });
}

// Shares writeWithReadBack with regSet, so the same exit codes apply: a value that reads back
// differently fails just as a broken transfer does.
int i2cSet(Session& session, Reporter& out, const std::string& addressText,
           const std::string& regText, const std::string& valueText) {
    std::uint8_t address = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    return withArgumentsAndDevice(
        session, out,
        [&] {
            address = parseI2cAddress(addressText);
            reg = parseByte(regText, "the register");
            value = parseByte(valueText, "the value");
        },
        [&]() -> int {
            I2cMaster master(session.chip());
            eng::I2cRegisterSpace space(master, address);
            eng::RegisterGrid grid(contextOf(session), space, eng::kI2cPageRules);
            out.result()["address"] = address;
            return writeWithReadBack(out, grid, reg, value, "i2c set");
        });
}

int i2cTransfer(Session& session, Reporter& out, const std::string& addressText,
                const std::vector<std::string>& commandTexts,
                const std::vector<std::string>& dataTexts, const std::string& readCount) {
    std::uint8_t address = 0;
    std::vector<std::uint8_t> command;
    std::vector<std::uint8_t> data;
    std::size_t count = 0;
    return withArgumentsAndDevice(
        session, out,
        [&] {
            address = parseI2cAddress(addressText);
            command = parseBytes(commandTexts, "--cmd");
            // The two tests are equal when both options are given or both are missing, and either
            // case is refused. Exactly one may be present, which lets the code below choose the
            // direction from readCount alone.
            if (readCount.empty() == dataTexts.empty()) {
                throw std::invalid_argument("give either --write D1 [..D5] or --read N");
            }
            if (readCount.empty()) {
                data = parseBytes(dataTexts, "--write");
            } else {
                // The lower limit of 1 refuses a read of no bytes.
                count = parseNumber(readCount, 1, eng::kMaxTransactionBytes, "--read");
            }
        },
        [&]() -> int {
            out.result()["address"] = address;
            out.result()["command"] = bytesJson(command);
            eng::DeviceResult outcome;
            // Repeats the choice made while parsing, so `data` is filled for a write and `count`
            // for a read.
            if (readCount.empty()) {
                outcome = eng::writeCommandData(contextOf(session), address, command, data);
                // Lists the bytes that were asked for, whether or not the slave took them; the
                // outcome reported at the end tells which.
                out.result()["written"] = bytesJson(data);
            } else {
                // The vector's size is what tells readCommandData how many bytes to fetch, so it
                // is set to `count` beforehand. Its zeros reach neither the result nor the output
                // unless the read succeeded.
                std::vector<std::uint8_t> read(count, 0);
                outcome = eng::readCommandData(contextOf(session), address, command, read);
                if (outcome.ok()) {
                    out.result()["read"] = bytesJson(read);
                    out.line(bytesText(read));
                }
            }
            return reportResult(out, "i2c xfer", outcome);
        });
}

// There are no arguments to parse, so it calls takeDevice directly. One read supplies the three
// raw bytes, and the texts are decoded from that same set.
int showStatus(Session& session, Reporter& out) {
    if (const int code = takeDevice(session, out); code != kExitOk) {
        return code;
    }
    eng::StreamStatusBytes bytes;
    if (const auto outcome = eng::readStreamStatus(contextOf(session), bytes); !outcome.ok()) {
        return reportResult(out, "status", outcome);
    }
    const eng::StatusWords words;
    const auto view =
        eng::decodeStreamStatus(bytes, words, eng::makePcmRateLabels(), eng::makeDsdRateLabels());
    auto& r = out.result();
    // The undecoded bytes go into the result as well, so a script can check them without relying
    // on the wording of the decoded texts.
    r["bytes"] = {{"A4", bytes.streamRate}, {"A5", bytes.reserved}, {"A6", bytes.streamStatus}};
    r["connected"] = bytes.connected();
    r["connection"] = view.connect;
    out.line(view.connect);
    // A part the decoder leaves out is missing from the result, not null, so a reader has to test
    // for the key. Format and rate appear only together.
    if (view.mute) {
        r["muted"] = bytes.muted();
        r["mute"] = *view.mute;
        out.line(*view.mute);
    }
    if (view.format && view.rate) {
        r["format"] = *view.format;
        r["rate"] = trimmed(*view.rate);
        r["rateIndex"] = bytes.rateIndex();
        out.line("Input Format: " + *view.format);
        out.line("Input Freq: " + trimmed(*view.rate));
    }
    return kExitOk;
}

int sendHid(Session& session, Reporter& out, const std::string& keyName) {
    const auto key = eng::hidKeyNamed(keyName);
    // The lookup comes before takeDevice, so a wrong name is a usage error even without a device.
    // The command line has its own check; this one serves direct callers. The name is passed
    // through echo because it is text as typed.
    if (!key) {
        return usageError(out, std::invalid_argument("unknown HID key " + echo(keyName) +
                                                     " (prev, vol-, play, vol+, next)"));
    }
    if (const int code = takeDevice(session, out); code != kExitOk) {
        return code;
    }
    const auto outcome = eng::sendHidKey(contextOf(session), key->code);
    out.result()["key"] = std::string(key->name);
    out.result()["code"] = key->code;
    // Set before the outcome is tested, so the result holds the key, its code and false when the
    // chip did not acknowledge.
    out.result()["acknowledged"] = outcome.ok();
    if (!outcome.ok()) {
        return reportResult(out, "hid " + std::string(key->name), outcome);
    }
    out.line(std::string(key->caption) + ": acknowledged");
    return kExitOk;
}

namespace {

constexpr const char* kNumberHelp = "decimal or 0x hexadecimal";
// The 8-bit form is the 7-bit slave address shifted left by one, with the read/write bit at the
// bottom: slave 0x10 is written as 0x20, and setting bit 0 for reading gives 0x21.
constexpr const char* kAddressHelp =
    "I2C slave address in the 8-bit write form the window shows (0x20; its read phase uses "
    "0x21)";

// `add` has to run before the other two methods, since it sets the pointers they follow. Parsing
// then writes the typed texts into the members, `chosen` tells whether this group was named, and
// `run` hands the texts on unparsed.
class RegisterCommands final : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        reg_ = app.add_subcommand("reg", "Chip registers, bank by bank (the Register page)");
        reg_->require_subcommand(1);
        dump_ = reg_->add_subcommand("dump", "The 256 registers of a bank as a 16x16 grid");
        get_ = reg_->add_subcommand("get", "Read one register");
        set_ = reg_->add_subcommand(
            "set", "Write one register, wait 1 ms and read it back (exit 1 when it differs)");
        get_->add_option("REG", register_, std::string("Register, ") + kNumberHelp)->required();
        set_->add_option("REG", register_, std::string("Register, ") + kNumberHelp)->required();
        // Positional arguments are filled in the order they are added, so VALUE has to come after
        // REG.
        set_->add_option("VALUE", value_, std::string("Value, ") + kNumberHelp)->required();
        for (auto* sub : {dump_, get_, set_}) {
            // Each subcommand gets its own --bank option, all writing to the one bank_. The
            // options are kept so that `run` can ask which of them was used.
            bankOptions_.push_back(
                sub->add_option("--bank", bank_,
                                "Select this bank (0..15) first; without it the bank the chip "
                                "has selected"));
        }
    }
    bool chosen() const override { return reg_->parsed(); }
    int run(CommandContext& c) override {
        // Asks whether the option was given, not whether bank_ is empty. An empty text after
        // --bank thus reaches parseBank and is refused, where a test for emptiness would quietly
        // use the selected bank.
        const bool bankGiven = std::any_of(bankOptions_.begin(), bankOptions_.end(),
                                           [](const CLI::Option* o) { return o->count() > 0; });
        const auto bank = bankGiven ? std::optional<std::string>(bank_) : std::nullopt;
        if (dump_->parsed()) {
            return regDump(c.session, c.out, bank);
        }
        if (get_->parsed()) {
            return regGet(c.session, c.out, register_, bank);
        }
        // Needs no test of its own: require_subcommand(1) leaves `set` as the only one possible
        // here. A fourth subcommand would need a branch above this line.
        return regSet(c.session, c.out, register_, value_, bank);
    }

  private:
    CLI::App* reg_ = nullptr;
    CLI::App* dump_ = nullptr;
    CLI::App* get_ = nullptr;
    CLI::App* set_ = nullptr;
    std::string register_;
    std::string value_;
    std::string bank_;
    std::vector<CLI::Option*> bankOptions_;
};

class I2cCommands final : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        i2c_ = app.add_subcommand(
            "i2c", std::string("I2C slaves on the board (the I2C Access page and the special "
                               "transactions). Addresses: ") +
                       kAddressHelp);
        i2c_->require_subcommand(1);
        dump_ = i2c_->add_subcommand("dump", "The 256 registers of a slave as a 16x16 grid");
        // Here the address is optional and falls back to the initial value of address_, which
        // capture_default_str copies into the help text.
        dump_->add_option("--addr", address_, kAddressHelp)->capture_default_str();
        get_ = i2c_->add_subcommand("get", "Read one register of a slave");
        set_ = i2c_->add_subcommand("set",
                                    "Write one register of a slave, wait 1 ms and read it back");
        xfer_ = i2c_->add_subcommand(
            "xfer",
            "One transaction: a command of 1 to 5 bytes, then 1 to 5 data bytes "
            "written (--write) or read (--read N)");
        // These three require the address, so the default never stands in for a forgotten one. It
        // is added before REG and VALUE and is therefore the first positional argument.
        for (auto* sub : {get_, set_, xfer_}) {
            sub->add_option("A", address_, kAddressHelp)->required();
        }
        get_->add_option("REG", register_, std::string("Register, ") + kNumberHelp)->required();
        set_->add_option("REG", register_, std::string("Register, ") + kNumberHelp)->required();
        set_->add_option("VALUE", value_, std::string("Value, ") + kNumberHelp)->required();
        xfer_->add_option("--cmd", command_, "Command bytes (1 to 5)")->required();
        auto* write = xfer_->add_option("--write", data_, "Data bytes to write (1 to 5)");
        auto* read = xfer_->add_option("--read", readCount_, "Number of bytes to read (1 to 5)");
        // Refuses --write together with --read while parsing. Giving neither gets past this and is
        // caught in i2cTransfer.
        write->excludes(read);
    }
    bool chosen() const override { return i2c_->parsed(); }
    int run(CommandContext& c) override {
        if (dump_->parsed()) {
            return i2cDump(c.session, c.out, address_);
        }
        if (get_->parsed()) {
            return i2cGet(c.session, c.out, address_, register_);
        }
        if (set_->parsed()) {
            return i2cSet(c.session, c.out, address_, register_, value_);
        }
        // Reached only for `xfer`, as the other three have returned and one subcommand is
        // required.
        return i2cTransfer(c.session, c.out, address_, command_, data_, readCount_);
    }

  private:
    CLI::App* i2c_ = nullptr;
    CLI::App* dump_ = nullptr;
    CLI::App* get_ = nullptr;
    CLI::App* set_ = nullptr;
    CLI::App* xfer_ = nullptr;
    std::string address_ = "0x20";
    std::string register_;
    std::string value_;
    std::vector<std::string> command_;
    std::vector<std::string> data_;
    // Kept as text because empty means that --read was not given, the sign i2cTransfer goes by.
    std::string readCount_;
};

class StatusCommand final : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        status_ = app.add_subcommand(
            "status",
            "The audio stream's state as the Information page shows it: connection, "
            "mute, format and rate");
    }
    bool chosen() const override { return status_->parsed(); }
    int run(CommandContext& c) override { return showStatus(c.session, c.out); }

  private:
    CLI::App* status_ = nullptr;
};

class HidCommand final : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        hid_ = app.add_subcommand(
            "hid", "Make the chip send one HID media key (exit 1 when it does not acknowledge)");
        // The accepted names are listed here and looked up again by eng::hidKeyNamed. A new key
        // has to be added to this list too, or parsing rejects it before sendHid runs.
        hid_->add_option("KEY", key_, "prev, vol-, play, vol+ or next")
            ->required()
            ->check(CLI::IsMember({"prev", "vol-", "play", "vol+", "next"}));
    }
    bool chosen() const override { return hid_->parsed(); }
    int run(CommandContext& c) override { return sendHid(c.session, c.out, key_); }

  private:
    CLI::App* hid_ = nullptr;
    std::string key_;
};

}  // namespace

// The group classes are local to this file, so these four functions are the way to obtain them.
// The returned object has to outlive the parsing and the run, because the options registered by
// `add` write into its members.
std::unique_ptr<CommandGroup> makeRegisterCommands() {
    return std::make_unique<RegisterCommands>();
}
std::unique_ptr<CommandGroup> makeI2cCommands() {
    return std::make_unique<I2cCommands>();
}
std::unique_ptr<CommandGroup> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}
std::unique_ptr<CommandGroup> makeHidCommand() {
    return std::make_unique<HidCommand>();
}

}  // namespace norvane::cli
