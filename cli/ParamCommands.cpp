#include "cli/ParamCommands.h"

#include <cstdio>
#include <map>
#include <optional>

#include "params/ParameterLink.h"
#include "params/ParameterRecord.h"

namespace norvane::cli {
namespace {

using nlohmann::json;
using params::Exchange;
using params::ParameterRecord;

std::string recordText(const ParameterRecord& record) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", record[0], record[1], record[2],
                  record[3]);
    return text;
}

std::string wordsOf(const params::ParameterField& field) {
    std::string words;
    for (unsigned v = 0; v < field.valueCount(); ++v) {
        words += (words.empty() ? "" : "|") + std::string(field.words[v]);
    }
    return words;
}

// A byte typed as two hexadecimal digits (or one).
std::optional<std::uint8_t> parseByte(const std::string& text) {
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        const auto lower = static_cast<char>(c | 0x20);
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<unsigned>(c - '0');
        } else if (lower >= 'a' && lower <= 'f') {
            value = value * 16 + static_cast<unsigned>(lower - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

int exitOf(Exchange outcome) {
    return outcome == Exchange::Done ? kExitOk : kExitFailed;
}

int report(Reporter& out, std::string_view what, Exchange outcome) {
    const auto text = params::exchangeText(what, outcome);
    out.result()["exchange"] = outcome == Exchange::Done ? "done" : "failed";
    if (outcome == Exchange::Done) {
        out.line(text);
    } else {
        out.warn(text);
        out.result()["error"] = text;
    }
    return exitOf(outcome);
}

int refuse(Reporter& out, const std::string& why) {
    out.warn(why);
    out.result()["error"] = why;
    return kExitBadInput;
}

// A text typed on the command line as 8-bit codes, or the reason it has none.
std::optional<std::string> eightBit(Reporter& out, std::string_view label,
                                    const std::string& text) {
    auto converted = params::eightBitFromUtf8(text);
    if (!converted) {
        refuse(out, std::string(label) + " " + std::string(params::kNoEightBitCodeText) +
                        "; nothing was sent");
    }
    return converted;
}

class ParamCommands : public CommandGroup {
  public:
    void add(CLI::App& app) override {
        param_ = app.add_subcommand("param", "The device's user parameters (firmware mailbox)");
        param_->require_subcommand(1);
        get_ = param_->add_subcommand("get", "Read the parameter record: four bytes and fields");
        set_ = param_->add_subcommand(
            "set",
            "Write the parameter record: four hexadecimal bytes (param set A1 00 00 80), or "
            "named fields applied to the record read from the device first");
        set_->add_option("BYTES", bytes_, "Four bytes in hexadecimal, byte 0 first")
            ->expected(0, 4);
        for (const auto& field : params::parameterFields()) {
            set_->add_option("--" + std::string(field.name), fields_[std::string(field.name)],
                             wordsOf(field));
        }
        vid_ = param_->add_subcommand("vid", "Write the USB vendor ID text (four characters)");
        vid_->add_option("TEXT", text_, "Four characters, sent as they are, e.g. 2fc0")->required();
        pid_ = param_->add_subcommand("pid", "Write the USB product ID text (four characters)");
        pid_->add_option("TEXT", text_, "Four characters, sent as they are, e.g. 6012")->required();
        string_ = param_->add_subcommand(
            "string", "Write product string 1 (manufacturer), 2 (model) or 3 (serial number)");
        string_->add_option("N", which_, "1, 2 or 3")->required()->check(CLI::Range(1, 3));
        string_->add_option("TEXT", text_, "At most 31 characters")->required();
    }

    bool chosen() const override { return param_ != nullptr && param_->parsed(); }

    int run(CommandContext& context) override {
        Reporter& out = context.out;
        Session& session = context.session;
        // Refuse bad input before looking for a device.
        std::optional<ParameterRecord> typed;
        if (set_->parsed()) {
            auto check = checkSet(out, typed);
            if (check != kExitOk) {
                return check;
            }
        }
        std::optional<std::string> text;
        if (vid_->parsed() || pid_->parsed() || string_->parsed()) {
            text = eightBit(out,
                            vid_->parsed()   ? "VID"
                            : pid_->parsed() ? "PID"
                                             : "The string",
                            text_);
            if (!text) {
                return kExitBadInput;
            }
        }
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
        if (vid_->parsed() || pid_->parsed()) {
            const bool vid = vid_->parsed();
            const auto label = vid ? "VID" : "PID";
            const auto wire = params::idWireForm(label, *text);
            if (!wire) {
                return refuse(out, wire.error);
            }
            return report(out, label,
                          vid ? link.writeVid(*wire.value) : link.writePid(*wire.value));
        }
        const auto packet = params::parameterStringPacket(*text);
        if (!packet) {
            return refuse(out, packet.error);
        }
        out.result()["chunks"] = params::stringChunks(*packet.value).size();
        return report(out, "String " + std::to_string(which_),
                      link.writeString(which_, *packet.value));
    }

  private:
    int checkSet(Reporter& out, std::optional<ParameterRecord>& typed) {
        const bool named = std::any_of(fields_.begin(), fields_.end(),
                                       [](const auto& f) { return !f.second.empty(); });
        if (!bytes_.empty() && named) {
            return refuse(out, "Give either four bytes or named fields, not both");
        }
        if (bytes_.empty() && !named) {
            return refuse(out, "Give four bytes (param set A1 00 00 80) or named fields");
        }
        for (const auto& [name, word] : fields_) {
            if (!word.empty() && !params::fieldValueOf(*params::findField(name), word)) {
                return refuse(out, "--" + name + " takes " + wordsOf(*params::findField(name)) +
                                       ", not " + word);
            }
        }
        if (!bytes_.empty()) {
            if (bytes_.size() != 4) {
                return refuse(out, "The record takes exactly four bytes");
            }
            ParameterRecord record{};
            for (std::size_t i = 0; i < 4; ++i) {
                const auto byte = parseByte(bytes_[i]);
                if (!byte) {
                    return refuse(out, "'" + bytes_[i] + "' is not a hexadecimal byte");
                }
                record[i] = *byte;
            }
            typed = record;
        }
        return kExitOk;
    }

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
        const auto outcome = link.readRecord(record);
        if (outcome != Exchange::Done) {
            return report(out, "Read back", outcome);
        }
        show(out, record);
        return kExitOk;
    }

    int set(params::ParameterLink& link, Reporter& out, std::optional<ParameterRecord> typed) {
        ParameterRecord record{};
        if (typed) {
            record = *typed;
        } else {
            const auto read = link.readRecord(record);
            if (read != Exchange::Done) {
                return report(out, "Read back", read);
            }
            for (const auto& [name, word] : fields_) {
                if (!word.empty()) {
                    const auto* field = params::findField(name);
                    params::setFieldValue(record, *field, *params::fieldValueOf(*field, word));
                }
            }
        }
        const auto outcome = link.writeRecord(record);
        const int code = report(out, "Set " + recordText(record), outcome);
        if (outcome == Exchange::Done) {
            show(out, record);
        }
        return code;
    }

    CLI::App* param_ = nullptr;
    CLI::App* get_ = nullptr;
    CLI::App* set_ = nullptr;
    CLI::App* vid_ = nullptr;
    CLI::App* pid_ = nullptr;
    CLI::App* string_ = nullptr;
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
