// update_soak: whole updates on the simulated chip with random faults and images.
//   update_soak [--runs N] [--seed S]     N runs with seeds S, S+1, ...
//   update_soak --replay S                the one run of seed S
// Exit code 0 when no invariant was violated, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/soak/UpdateSoak.h"

int main(int argc, char** argv) {
    std::uint64_t runs = 1000;
    std::uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const auto value = std::strtoull(argv[i + 1], nullptr, 0);
        if (option == "--runs") {
            runs = value;
        } else if (option == "--seed") {
            seed = value;
        } else if (option == "--replay") {
            seed = value;
            runs = 1;
        } else {
            std::fprintf(stderr, "usage: update_soak [--runs N] [--seed S] | --replay S\n");
            return 2;
        }
    }
    const auto report = norvane::soak::runUpdateSoak(seed, runs);
    for (const auto& line : report.violationLines) {
        std::printf("VIOLATION %s\n", line.c_str());
    }
    std::printf(
        "update soak, seeds %llu..%llu: %llu runs, %llu faults injected, %llu successes, "
        "%llu failures, %llu violations\n",
        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed + runs - 1),
        static_cast<unsigned long long>(report.runs),
        static_cast<unsigned long long>(report.faultsInjected),
        static_cast<unsigned long long>(report.successes),
        static_cast<unsigned long long>(report.failures),
        static_cast<unsigned long long>(report.violations));
    return report.violations == 0 ? 0 : 1;
}
