// SPDX-License-Identifier: MIT
// update_soak: flash sequences on the simulated chip with random faults and images.
//   update_soak [--sequence update|auto|cli|all] [--runs N] [--seed S]
//       N runs with seeds S, S+1, ...; with "all" (the default) each run draws its sequence
//   update_soak [--sequence ...] --replay S     the one run of seed S
// Exit code 0 when no invariant was violated, 1 otherwise, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tests/soak/Soak.h"

namespace {

constexpr const char* kUsage =
    "usage: update_soak [--sequence update|auto|cli|all] [--runs N] [--seed S] | --replay S\n";

bool parseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvane::soak;
    std::uint64_t runs = 1000;
    std::uint64_t seed = 1;
    std::optional<Sequence> only;  // none: each run draws its sequence
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string value = argv[i + 1];
        std::uint64_t number = 0;
        if (option == "--sequence") {
            only = sequenceNamed(value);
            if (!only && value != "all") {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if ((option == "--runs" || option == "--seed" || option == "--replay") &&
                   parseNumber(value.c_str(), number)) {
            if (option == "--runs") {
                runs = number;
            } else {
                seed = number;
                if (option == "--replay") {
                    runs = 1;
                }
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    std::map<Sequence, SoakReport> reports;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const auto s = seed + i;
        const Sequence sequence = only ? *only : drawSequence(s);
        auto& report = reports[sequence];
        const auto before = report.violationLines.size();
        runOne(sequence, s, report);
        for (auto k = before; k < report.violationLines.size(); ++k) {
            std::printf("VIOLATION %s\n", report.violationLines[k].c_str());
            std::fflush(stdout);
        }
    }
    std::uint64_t violations = 0;
    for (const auto& [sequence, report] : reports) {
        std::printf(
            "%s soak, seeds %llu..%llu: %llu runs, %llu faults injected, %llu successes, "
            "%llu failures, %llu violations\n",
            std::string(sequenceName(sequence)).c_str(), static_cast<unsigned long long>(seed),
            static_cast<unsigned long long>(seed + runs - 1),
            static_cast<unsigned long long>(report.runs),
            static_cast<unsigned long long>(report.faultsInjected),
            static_cast<unsigned long long>(report.successes),
            static_cast<unsigned long long>(report.failures),
            static_cast<unsigned long long>(report.violations));
        violations += report.violations;
    }
    return violations == 0 ? 0 : 1;
}
