// SPDX-License-Identifier: MIT
#include "cli/ParamCommands.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "cli/Echo.h"
#include "cli/FailureReport.h"
#include "cli/NumberOption.h"
#include "cli/Numbers.h"
#include "params/ParameterLink.h"
#include "params/ParameterRecord.h"
#include "platform/HexText.h"

namespace norvane::cli {
namespace {

using hold::DeviceResult;
using nlohmann::json;
using params::ParameterRecord;

std::string recordText(const ParameterRecord& record) {
    return platform::hexBytes(record, " ");
}

// Joins the field's words in value order, with a bar before each but the first; the option help
// and the refusal in checkSet both show this list.
std::string wordsOf(const params::ParameterField& field) {
    std::string words;
    for (unsigned v = 0; v < field.valueCount(); ++v) {
        words += (words.empty() ? "" : "|") + std::string(field.words[v]);
    }
    return words;
}

// "what: done" for an exchange that went through; else why not, and the exit code.
int report(Reporter& out, std::string_view command, std::string_view what,
           const DeviceResult& result) {
    out.result()["exchange"] = result.ok() ? "done" : "failed";
    if (result.ok()) {
        out.line(params::exchangeText(what, result));
    }
    return reportResult(out, command, result);
}

// Puts the same reason in the warning and in the JSON result, and returns the exit code so that a
// check can end with a single return statement.
int refuse(Reporter& out, const std::string& why) {
    out.warn(why);
    out.result()["error"] = why;
    return kExitBadInput;
}

// A text typed on the command line as 8-bit codes, or the reason it has none.
std::optional<std::string> eightBit(Reporter& out, std::string_view label,
                                    const std::string& text) {
    // The code returned by refuse is dropped here, so a caller that gets nothing back must return
    // kExitBadInput itself, without reporting a second time.
    auto converted = params::eightBitFromUtf8(text);
    if (!converted) {
        refuse(out, std::string(label) + " " + std::string(params::kNoEightBitCodeText) +
                        "; nothing was sent");
    }
    return converted;
}

constexpr const char* kIdTextHelp =
    "Exactly four hexadecimal digits without 0x, sent as the four characters they are (the "
    "form the window's page shows; the one exception to the command line's number rule)";

// CLI11 fills the members while parsing, then run works in three stages: check what was typed,
// find the device, do one command's exchange. The checks pass their converted input on through
// optionals, so the exchange stage never parses the text of an ID or a string again.
class ParamCommands : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        param_ = app.add_subcommand("param", "The device's user parameters (firmware mailbox)");
        param_->require_subcommand(1);
        get_ = param_->add_subcommand("get", "Read the parameter record: four bytes and fields");
        set_ = param_->add_subcommand(
            "set",
            "Write the parameter record: four bytes (param set 0xA1 0x00 0x00 0x80), or "
            "named fields applied to the record read from the device first");
        // Zero values must be allowed because named fields can be given instead. One to three
        // bytes also get past the parser, and checkSet refuses them.
        set_->add_option("BYTES", bytes_,
                         "Four bytes, byte 0 first, each decimal or 0x hexadecimal")
            ->expected(0, 4);
        // Indexing the map creates an empty entry for every field, and the option keeps a
        // reference to it. Map entries do not move when others are added, so the references stay
        // valid; an entry still empty after parsing means the option was not given.
        for (const auto& field : params::parameterFields()) {
            set_->add_option("--" + std::string(field.name), fields_[std::string(field.name)],
                             wordsOf(field));
        }
        vid_ = param_->add_subcommand(
            "vid", "Write the USB vendor ID text: four hexadecimal digits without 0x");
        // The vid, pid and string commands all bind text_. They cannot overwrite each other, since
        // param requires exactly one subcommand per run.
        vid_->add_option("TEXT", text_, kIdTextHelp + std::string(", e.g. 2fc0"))->required();
        pid_ = param_->add_subcommand(
            "pid", "Write the USB product ID text: four hexadecimal digits without 0x");
        pid_->add_option("TEXT", text_, kIdTextHelp + std::string(", e.g. 6012"))->required();
        string_ = param_->add_subcommand(
            "string", "Write product string 1 (manufacturer), 2 (model) or 3 (serial number)");
        string_->add_option("N", which_, "1, 2 or 3")->required()->transform(numberIn(1, 3));
        string_->add_option("TEXT", text_, "At most 31 characters")->required();
    }

    // The pointer is null until add has run, so asking earlier gives false.
    bool chosen() const override { return param_ != nullptr && param_->parsed(); }

    int run(CommandContext& context) override {
        Reporter& out = context.out;
        Session& session = context.session;
        // Everything typed is checked before the device is looked for: a refusal sends
        // nothing, not even the search.
        std::optional<ParameterRecord> typed;
        // Filled only by the check of the matching subcommand; later code relies on that when it
        // dereferences them.
        std::optional<params::IdWireForm> id;
        std::optional<std::vector<std::uint8_t>> packet;
        if (set_->parsed()) {
            if (const int check = checkSet(out, typed); check != kExitOk) {
                return check;
            }
        } else if (vid_->parsed() || pid_->parsed()) {
            if (const int check = checkId(out, id); check != kExitOk) {
                return check;
            }
        } else if (string_->parsed()) {
            if (const int check = checkString(out, packet); check != kExitOk) {
                return check;
            }
        }
        // The general code for a missing device is the starting value, and requireReportedDevice
        // can replace it through the pointer.
        int noDevice = kExitNoDevice;
        if (!requireReportedDevice(session, out, &noDevice)) {
            return noDevice;
        }
        params::ParameterLink link(session.chip(), session.guard());
        if (get_->parsed()) {
            return get(link, out);
        }
        if (set_->parsed()) {
            return set(link, out, typed);
        }
        // Only checkId sets id, and it runs just for vid and pid, so not being vid means pid here.
        if (id) {
            const bool vid = vid_->parsed();
            return report(out, vid ? "param vid" : "param pid", vid ? "VID" : "PID",
                          vid ? link.writeVid(*id) : link.writePid(*id));
        }
        // Only the string command is left at this point, and checkString has filled packet or run
        // would have returned. The chunk count goes into the result before the exchange, so it is
        // there for a failed write too.
        out.result()["chunks"] = params::stringChunks(*packet).size();
        return report(out, "param string", "String " + std::to_string(which_),
                      link.writeString(which_, *packet));
    }

  private:
    int checkSet(Reporter& out, std::optional<ParameterRecord>& typed) {
        // A field given as an empty text counts as not given, here and in the loops below.
        const bool named = std::any_of(fields_.begin(), fields_.end(),
                                       [](const auto& f) { return !f.second.empty(); });
        if (!bytes_.empty() && named) {
            return refuse(out, "Give either four bytes or named fields, not both");
        }
        if (bytes_.empty() && !named) {
            return refuse(out, "Give four bytes (param set 0xA1 0x00 0x00 0x80) or named fields");
        }
        // The keys were taken from the field table in add, which is why the result of findField is
        // dereferenced untested. Checking every word now also lets set convert them later without
        // a test.
        for (const auto& [name, word] : fields_) {
            if (!word.empty() && !params::fieldValueOf(*params::findField(name), word)) {
                return refuse(out, "--" + name + " takes " + wordsOf(*params::findField(name)) +
                                       ", not " + echo(word));
            }
        }
        if (!bytes_.empty()) {
            if (bytes_.size() != 4) {
                return refuse(out, "The record takes exactly four bytes");
            }
            // Filled locally and handed to typed only when all four bytes have parsed, so a
            // refusal at byte 2 leaves no half-read record behind. The number in the message
            // counts from 0, as the option's help does.
            ParameterRecord record{};
            try {
                for (std::size_t i = 0; i < 4; ++i) {
                    record[i] = parseByte(bytes_[i], "byte " + std::to_string(i));
                }
            } catch (const std::invalid_argument& e) {
                return refuse(out, std::string(e.what()) + "; nothing was sent");
            }
            typed = record;
        }
        // With named fields typed stays empty, which tells set to read the record from the device
        // first.
        return kExitOk;
    }

    // The VID or PID text: exactly four hexadecimal digits, sent as the characters they are
    // (the form the window's page shows, and the one exception to the number rule).
    int checkId(Reporter& out, std::optional<params::IdWireForm>& id) {
        const std::string label = vid_->parsed() ? "VID" : "PID";
        // all_of is true for an empty text, so the length test below is what refuses that. 0x2fc0
        // fails on both counts: it has six characters, and x is not a hexadecimal digit.
        const bool hexDigits = std::all_of(text_.begin(), text_.end(), platform::isHexDigit);
        if (text_.size() != params::kIdTextLength || !hexDigits) {
            return refuse(out, label +
                                   " takes exactly four hexadecimal digits without 0x, as "
                                   "the window shows it (2fc0), not \"" +
                                   echo(text_) + "\"; nothing was sent");
        }
        // The wire form can still be refused after the digits have passed, with a reason of its
        // own that is reported unchanged.
        const auto wire = params::idWireForm(label, text_);
        if (!wire) {
            return refuse(out, wire.error);
        }
        id = *wire.value;
        return kExitOk;
    }

    // Two steps can refuse the text: the conversion to 8-bit codes, which has already reported its
    // reason, and the building of the packet, whose error is reported here.
    int checkString(Reporter& out, std::optional<std::vector<std::uint8_t>>& packet) {
        const auto text = eightBit(out, "The string", text_);
        if (!text) {
            return kExitBadInput;
        }
        auto built = params::parameterStringPacket(*text);
        if (!built) {
            return refuse(out, built.error);
        }
        packet = std::move(*built.value);
        return kExitOk;
    }

    // Prints the record and stores the same facts in the JSON result. Each field's value serves as
    // the index into its list of words, and the EEPROM line is derived from the record as well.
    static void show(Reporter& out, const ParameterRecord& record) {
        json fields = json::object();
        out.line("Record: " + recordText(record));
        for (const auto& field : params::parameterFields()) {
            const auto word = std::string(field.words[params::fieldValue(record, field)]);
            fields[std::string(field.name)] = word;
            out.line("  " + std::string(field.name) + ": " + word);
        }
        const bool eeprom = params::eepromPresent(record);
        out.line("  " +
                 std::string(eeprom ? params::kEepromExistsText : params::kEepromMissingText));
        out.result()["record"] = recordText(record);
        out.result()["fields"] = fields;
        out.result()["eeprom"] = eeprom;
    }

    int get(params::ParameterLink& link, Reporter& out) {
        ParameterRecord record = params::kStartParameters;
        // The record is shown only after a good read, so the starting values are never presented
        // as the device's own.
        if (const auto outcome = link.readRecord(record); !outcome.ok()) {
            return report(out, "param get", "Read back", outcome);
        }
        show(out, record);
        return kExitOk;
    }

    // Four typed bytes replace the whole record without a read. Named fields are laid over the
    // record just read, so the fields not named keep the device's values; if that read fails,
    // nothing is written.
    int set(params::ParameterLink& link, Reporter& out, std::optional<ParameterRecord> typed) {
        ParameterRecord record{};
        if (typed) {
            record = *typed;
        } else {
            if (const auto read = link.readRecord(record); !read.ok()) {
                return report(out, "param set", "Read back", read);
            }
            for (const auto& [name, word] : fields_) {
                if (!word.empty()) {
                    const auto* field = params::findField(name);
                    // The inner dereference relies on checkSet having accepted this same word for
                    // this same field.
                    params::setFieldValue(record, *field, *params::fieldValueOf(*field, word));
                }
            }
        }
        const auto outcome = link.writeRecord(record);
        const int code = report(out, "param set", "Set " + recordText(record), outcome);
        // What is shown is the record that was sent; it is not read back from the device. After a
        // failed write only the failure is reported.
        if (outcome.ok()) {
            show(out, record);
        }
        return code;
    }

    // The subcommands belong to the CLI11 app; these are plain pointers for asking which one was
    // parsed.
    CLI::App* param_ = nullptr;
    CLI::App* get_ = nullptr;
    CLI::App* set_ = nullptr;
    CLI::App* vid_ = nullptr;
    CLI::App* pid_ = nullptr;
    CLI::App* string_ = nullptr;
    // The options write into these members by reference, so this object has to stay in place and
    // alive until parsing is over.
    std::vector<std::string> bytes_;
    std::map<std::string, std::string> fields_;
    std::string text_;
    int which_ = 1;
};

}  // namespace

std::unique_ptr<CommandGroup> makeParamCommands() {
    return std::make_unique<ParamCommands>();
}

}  // namespace norvane::cli
