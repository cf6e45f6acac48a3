// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/Sha256.h"

namespace norvane::history {
namespace {

// Checks SHA-256 hashing three ways: whole messages against known digests, the same message fed in
// pieces, and a file on disk. The one-shot sha256Hex is compared with fixed strings first, then
// serves as the reference for the incremental and file tests. Bytes reach the hasher through a
// view that owns nothing, so the string behind it must outlive the call.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
    std::string message;
    std::string digest;
};

// The standard's test vectors.
TEST(Sha256Test, MatchesTheStandardTestVectors) {
    // The 56-byte message needs a second block: with the 0x80 byte and 8-byte length it comes to
    // 65 bytes, one over 64.
    const std::vector<Vector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(sha256Hex(bytesOf(v.message)), v.digest) << v.message.size() << " bytes";
    }
}

// Fed in pieces of every size that straddle the 64-byte blocks, the digest is the same as
// of the whole message at once.
TEST(Sha256Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 1000; ++i) {
        // The values repeat only every 256 bytes, so neighbouring 64-byte blocks differ and
        // swapping them would change the input.
        message += static_cast<char>(i * 7 + 1);
    }
    const auto whole = sha256Hex(bytesOf(message));
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece) {
            // substr shortens the last piece: with pieces of 3, the one at 999 holds 1 byte. The
            // temporary string lives until add returns.
            hash.add(bytesOf(message.substr(at, piece)));
        }
        EXPECT_EQ(digestHex(hash.finish()), whole) << "pieces of " << piece;
    }
}

TEST(Sha256Test, AFilesDigestIsThatOfItsBytesAndNoneWhenItCannotBeRead) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("norvane-sha-" + std::to_string(static_cast<long>(std::rand())) + ".bin");
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31 + i / 7);
    }
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the file is read back.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(fileSha256(path.string()), sha256Hex(bytesOf(bytes)));
    std::filesystem::remove(path);
    EXPECT_EQ(fileSha256(path.string()), "");
}

}  // namespace
}  // namespace norvane::history
