// SPDX-License-Identifier: MIT
#include "sim/Simulation.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/Echo.h"
#include "platform/HexText.h"

namespace norvane::sim {
namespace {

// Turns simulation settings into devices plugged on a simulated bus, and fault texts such as
// "2:fail-transfer=500" into fields of a device's Faults. plugSimulatedDevices checks the
// settings, plugs one device per number with the configuration from deviceConfigFor, sets the
// faults and hands over the plug plan last. Checking and applying a fault run through the same
// splitter and the same table, so a text that passes checkFaults is read the same way when it is
// applied. Bad input is reported by throwing std::invalid_argument.
bool allOf(std::string_view text, bool (*accept)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}
bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// A positive count written in decimal or with 0x: no sign, no blanks, nothing after it.
std::uint64_t parseCount(const std::string& fault, const std::string& text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? std::string_view(text).substr(2) : text;
    // The digits are checked first because std::stoull alone would accept a sign, leading blanks
    // or trailing text. A bare "0x" leaves no digits and is refused.
    if (hex ? allOf(digits, platform::isHexDigit) : allOf(digits, isDecimalDigit)) {
        try {
            const auto n = std::stoull(std::string(digits), nullptr, hex ? 16 : 10);
            // Zero, like a number too large for stoull, falls through to the throw at the end, so
            // both get the same message.
            if (n > 0) {
                return n;
            }
        } catch (const std::out_of_range&) {
        }
    }
    throw std::invalid_argument("fault " + fault + " needs a positive count, e.g. " + fault +
                                "=100, not \"" + platform::echo(text) + "\"");
}

struct FaultRow {
    const char* name;
    bool takesCount;
    void (*apply)(Faults&, std::uint64_t);
};

// The count reaches only the functions whose takesCount is true; the others are called with 0 and
// ignore it.
const FaultRow kFaults[] = {
    {"fail-transfer", true, [](Faults& f, std::uint64_t n) { f.failTransferAt = n; }},
    {"unplug-after", true, [](Faults& f, std::uint64_t n) { f.unplugAfterTransfers = n; }},
    {"flash-busy", false, [](Faults& f, std::uint64_t) { f.flashStuckBusy = true; }},
    {"mailbox-silent", false, [](Faults& f, std::uint64_t) { f.mailboxSilent = true; }},
    {"spi-never-ready", false, [](Faults& f, std::uint64_t) { f.spiNeverReady = true; }},
    {"i2c-nack", false, [](Faults& f, std::uint64_t) { f.i2cNeverAck = true; }},
};

void applyFaultText(std::string_view text, Faults& faults) {
    const std::string fault(text);
    // Without '=' eq is npos, so substr gives the whole text as the name.
    const auto eq = fault.find('=');
    const std::string name = fault.substr(0, eq);
    for (const auto& row : kFaults) {
        if (name != row.name) {
            continue;
        }
        if (!row.takesCount) {
            // An '=' with nothing after it is refused too: "flash-busy=" fails like
            // "flash-busy=1".
            if (eq != std::string::npos) {
                throw std::invalid_argument("fault " + name + " takes no value");
            }
            row.apply(faults, 0);
            return;
        }
        // A missing count is passed on as empty text, so "fail-transfer" and "fail-transfer=" end
        // in the same error from parseCount.
        row.apply(faults, parseCount(name, eq == std::string::npos ? "" : fault.substr(eq + 1)));
        return;
    }
    throw std::invalid_argument("unknown fault " + platform::echo(name));
}

// "K:fault" -> K and "fault"; a fault without a device number -> 0.
std::pair<int, std::string_view> splitDeviceNumber(std::string_view fault) {
    // The returned view points into the caller's text, which must outlive it.
    const auto colon = fault.find(':');
    if (colon == std::string_view::npos) {
        return {0, fault};
    }
    const std::string number(fault.substr(0, colon));
    try {
        std::size_t used = 0;
        const int n = std::stoi(number, &used, 10);
        // stoi stops at the first character it cannot read, so the used length must cover the
        // whole number: "2x:flash-busy" is refused. So is 0, which is the result that stands for
        // every device.
        if (used == number.size() && n > 0) {
            return {n, fault.substr(colon + 1)};
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(
        "a fault for one device starts with its number, e.g. "
        "2:fail-transfer=500, not " +
        platform::echo(fault));
}

}  // namespace

DeviceConfig deviceConfigFor(const SimulationSettings& settings, int number) {
    auto config = demoDeviceConfig(settings.flashProfile, settings.mode);
    // In boot mode the product id from demoDeviceConfig stays, whatever settings.pid holds.
    if (settings.mode == DeviceMode::Audio) {
        config.pid = settings.pid;
    }
    config.vid = settings.vid;
    config.eepromPresent = settings.eeprom;
    config.faults.busTime = settings.busTime;
    config.firmwareMajor = settings.firmwareMajor;
    config.firmwareMinor = settings.firmwareMinor;
    if (settings.streamStatus) {
        config.streamStatus = *settings.streamStatus;
    }
    // A non-empty list replaces the slaves from demoDeviceConfig instead of adding to them.
    if (!settings.i2cSlaves.empty()) {
        config.i2cSlaves.clear();
        for (const auto address : settings.i2cSlaves) {
            I2cSlaveConfig slave;
            slave.address = address;
            config.i2cSlaves.push_back(slave);
        }
    }
    char serial[16];
    // Padded to seven digits: device 1 becomes SIM0000001.
    std::snprintf(serial, sizeof serial, "SIM%07d", number);
    config.serialNumber = serial;
    return config;
}

std::vector<SimDevice*> plugSimulatedDevices(SimBackend& backend,
                                             const SimulationSettings& settings) {
    if (settings.devices < 1 || settings.devices > 64) {
        throw std::invalid_argument("the simulated bus holds 1 to 64 devices, not " +
                                    std::to_string(settings.devices));
    }
    // Checked before anything is plugged, so a typing error changes nothing.
    checkFaults(settings.faults, settings.devices);
    std::vector<SimDevice*> devices;
    for (int n = 1; n <= settings.devices; ++n) {
        devices.push_back(&backend.plug(deviceConfigFor(settings, n)));  // throws for a bad profile
    }
    // Faults are applied in list order and a later one overwrites the same field:
    // "fail-transfer=5" followed by "2:fail-transfer=9" leaves device 2 at 9 and the others at 5.
    for (const auto& fault : settings.faults) {
        const auto [number, rest] = splitDeviceNumber(fault);
        for (int n = 1; n <= settings.devices; ++n) {
            if (number == 0 || number == n) {
                applyFault(*devices[static_cast<std::size_t>(n) - 1], rest);
            }
        }
    }
    if (!settings.plugPlan.empty()) {
        backend.setPlugPlan(settings.plugPlan);
    }
    return devices;
}

void applyFault(SimDevice& device, std::string_view fault) {
    applyFaultText(fault, device.faults());
}

void checkFaults(const std::vector<std::string>& faults, int devices) {
    for (const auto& fault : faults) {
        const auto [number, rest] = splitDeviceNumber(fault);
        if (number > devices) {
            throw std::invalid_argument("fault " + fault + " names device " +
                                        std::to_string(number) + " of " + std::to_string(devices));
        }
        // Applying to a throwaway Faults runs the real parser without touching a device.
        Faults scratch;
        applyFaultText(rest, scratch);
    }
}

}  // namespace norvane::sim
