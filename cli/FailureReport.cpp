// SPDX-License-Identifier: MIT
#include "cli/FailureReport.h"

#include "history/History.h"

namespace norvane::cli {

// Turns failures on the device into a warning line, JSON fields and an exit code. The JSON form
// comes from the history's own record builder, so a result and a history entry describe a failure
// alike. resultExit() only decides wording and code, while reportResult() also writes them out.
nlohmann::json failureJson(std::string_view command, const hold::OperationFailure& failure) {
    return history::failureRecord(command, failure);
}

void reportFailure(Reporter& out, std::string_view command, const hold::OperationFailure& failure) {
    out.result()["failure"] = failureJson(command, failure);
    out.warn(std::string(command) + ": " + failure.text());
}

ResultExit resultExit(std::string_view command, const hold::DeviceResult& result) {
    if (result.ok()) {
        return {};
    }
    const int code = result.outcome == hold::DeviceOutcome::NoDevice ? kExitNoDevice : kExitFailed;
    return {std::string(command) + ": " + result.text(), code};
}

int reportResult(Reporter& out, std::string_view command, const hold::DeviceResult& result) {
    const ResultExit said = resultExit(command, result);
    if (said.code == kExitOk) {
        return kExitOk;
    }
    out.result()["error"] = said.message;
    // A failed result may carry no details; "error" is then written without a "failure" object.
    if (result.failure) {
        out.result()["failure"] = failureJson(command, *result.failure);
    }
    out.warn(said.message);
    return said.code;
}

hold::OperationFailure channelFailure(const NorvaneUsb& usb, std::uint64_t failuresBefore,
                                      std::string action, std::string detail) {
    hold::OperationFailure failure;
    failure.action = std::move(action);
    failure.detail = std::move(detail);
    // An unchanged count means the last failure predates this step, so its cause must not be
    // blamed here.
    if (usb.lastFailure() && usb.failureCount() != failuresBefore) {
        failure.cause = usb.lastFailure()->cause;
    }
    return failure;
}

}  // namespace norvane::cli
