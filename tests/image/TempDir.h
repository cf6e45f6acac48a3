// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::test {

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
  public:
    // The name joins a clock reading, a random number and a counter. The counter is static and
    // atomic, so two objects in one process get different names even if they are built on
    // different threads at the same clock tick.
    TempDir() {
        static std::atomic<unsigned> serial{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("norvane-image-" + std::to_string(stamp) + "-" +
                 std::to_string(std::random_device{}()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal instead of throwing. A
        // destructor is noexcept by default, so a throw here would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Only joins the name to the directory and creates nothing. An absolute name would replace the
    // directory.
    std::string path(std::string_view name) const { return (path_ / name).string(); }
    std::string dir() const { return path_.string(); }

    // Binary mode keeps the bytes unchanged, and a file of the same name is overwritten. The
    // stream closes on return, so the caller can read the file at once.
    std::string write(std::string_view name, std::string_view content) const {
        const std::string p = path(name);
        std::ofstream out(p, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::string write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        return write(name,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

  private:
    std::filesystem::path path_;
};

}  // namespace norvane::test
