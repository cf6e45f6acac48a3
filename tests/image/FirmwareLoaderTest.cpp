// SPDX-License-Identifier: MIT
#include "image/FirmwareLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/Echo.h"
#include "tests/image/TempDir.h"

namespace norvane {
namespace {

// Checks the loading layer above the file readers: loadFirmwareFile picks a reader from the file
// name, fills the image, and records the path in FirmwareFiles, while its result carries outcome,
// checksum, message and warnings. The fixture's image and files persist across calls within a
// test, so the tests can show what a later load keeps or replaces. reloadProgramFile is the
// careful variant, which leaves image and path alone when it fails. The rest covers the remembered
// file list, the kinds of file that are refused, and the fixed texts shown to the user.
class FirmwareLoader : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::unique_ptr<FlashImage> image = std::make_unique<FlashImage>();
    FirmwareFiles files;
};

TEST_F(FirmwareLoader, FileTypeRuleChoosesTheReader) {
    // Same bytes under different names: as hex records they give one byte 0x5A, as binary
    // the 14 characters of the record.
    const std::string content = ":01005A005A4B\n";
    struct Case {
        const char* name;
        LoadOutcome outcome;
        std::uint32_t length;
    };
    // The hex length is the record's address plus its one byte, 0x5A + 1 = 0x5B. For an unknown
    // type the length stays at the 1234 set before the call.
    const Case cases[] = {
        {"fw.H00", LoadOutcome::Loaded, 0x5B},      {"fw.hex", LoadOutcome::Loaded, 0x5B},
        {"fw.bin", LoadOutcome::Loaded, 14},        {"fw.BIN", LoadOutcome::Loaded, 14},
        {"fw.txt", LoadOutcome::UnknownType, 1234}, {"fw", LoadOutcome::UnknownType, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Known content and length before each case, so that an untouched image can be told from
        // one that was loaded or erased.
        fillImage(*image, 0x00);
        image->imageLength = 1234;
        const auto result = loadFirmwareFile(*image, files, dir.write(c.name, content));

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.loaded, c.outcome == LoadOutcome::Loaded);
        EXPECT_EQ(image->imageLength, c.length);
        // Set for the unknown type as well: the flag does not say that an image was loaded,
        // result.loaded does.
        EXPECT_TRUE(files.fileLoaded);
        if (c.outcome == LoadOutcome::Loaded) {
            EXPECT_EQ(result.checksum, imageChecksum(*image));
            EXPECT_EQ(result.checksumText, checksumText(result.checksum));
            EXPECT_TRUE(result.message.empty());
        } else {
            EXPECT_EQ(image->bytes[0], 0x00);  // untouched
            EXPECT_EQ(result.checksum, 0);
            EXPECT_EQ(result.checksumText, "Checksum : 0x0000");
            EXPECT_NE(result.message.find(c.name), std::string::npos) << result.message;
        }
    }
    // The list compares whole paths with their case, so fw.bin and fw.BIN are two entries, and
    // files of unknown type are listed too.
    EXPECT_EQ(files.fileList.size(), 6u);
}

TEST_F(FirmwareLoader, ChecksumTextOfLoadedHexFile) {
    // 0x5A at offset 0x5A, 0x5A bytes of 0xFF before it: 0x5A * 0xFF + 0x5A = 0x5A00.
    const auto result = loadFirmwareFile(*image, files, dir.write("fw.hex", ":01005A005A4B\n"));
    // The file has no end-of-file record; that does not stop the load.
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.checksum, 0x5A00);
    EXPECT_EQ(result.checksumText, "Checksum : 0x5A00");
}

TEST_F(FirmwareLoader, EmptyPathChangesNothingButFileLoaded) {
    ASSERT_TRUE(loadFirmwareFile(*image, files, dir.write("a.bin", "abc")).loaded);
    ASSERT_TRUE(files.fileLoaded);

    const auto result = loadFirmwareFile(*image, files, "");
    EXPECT_EQ(result.outcome, LoadOutcome::EmptyPath);
    EXPECT_FALSE(result.loaded);
    // Differs from the unknown and unreadable cases, which give the text for checksum 0x0000; here
    // there is no text at all.
    EXPECT_TRUE(result.checksumText.empty());
    // The flag was true after the first load, so an empty path actively clears it.
    EXPECT_FALSE(files.fileLoaded);
    EXPECT_EQ(files.fileList, std::vector<std::string>{dir.path("a.bin")});
    EXPECT_EQ(files.comboText, dir.path("a.bin"));
    EXPECT_EQ(image->imageLength, 3u);
    EXPECT_EQ(image->bytes[0], 'a');
}

TEST_F(FirmwareLoader, UnreadableFileIsRememberedAndErasesImage) {
    ASSERT_TRUE(loadFirmwareFile(*image, files, dir.write("a.bin", "abcd")).loaded);
    const std::string missing = dir.path("missing.hex");
    const auto result = loadFirmwareFile(*image, files, missing);

    EXPECT_EQ(result.outcome, LoadOutcome::Unreadable);
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.checksumText, "Checksum : 0x0000");
    EXPECT_EQ(result.message,  // the path shown escaped, as every file name
              "cannot open " + platform::echo(missing, platform::kEchoFieldCharacters) +
                  ": No such file or directory");
    // The path counts as given although nothing could be read, and it enters the list as well.
    EXPECT_TRUE(files.fileLoaded);
    EXPECT_EQ(files.fileList.back(), missing);
    // The length of the earlier file survives while its bytes are erased, so the length alone does
    // not show that the image holds data.
    EXPECT_EQ(image->imageLength, 4u);
    EXPECT_EQ(image->bytes[0], 0xFF);
}

// A reload that does not load keeps the image and the path the update panel names; one that
// loads replaces both.
TEST_F(FirmwareLoader, AFailedReloadKeepsTheImageAndItsPath) {
    ASSERT_TRUE(loadFirmwareFile(*image, files, dir.write("a.bin", "abcd")).loaded);
    // A copy, because files.firmwarePath is the very value that a wrong reload would change.
    const std::string loaded = files.firmwarePath;
    struct Case {
        const char* what;
        std::string path;
        LoadOutcome outcome;
    };
    const Case cases[] = {
        {"missing", dir.path("missing.bin"), LoadOutcome::Unreadable},
        {"unknown type", dir.write("notes.txt", "xyz"), LoadOutcome::UnknownType},
        {"empty path", "", LoadOutcome::EmptyPath},
    };
    // The image is not reset between cases, so each failure also starts from what the earlier ones
    // left. loadFirmwareFile would erase the image for the missing file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = reloadProgramFile(*image, files, c.path);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.loaded);
        EXPECT_EQ(files.firmwarePath, loaded);
        EXPECT_EQ(image->imageLength, 4u);
        EXPECT_EQ(image->bytes[0], 'a');
        EXPECT_EQ(image->bytes[3], 'd');
    }

    const std::string other = dir.write("b.bin", "xy");
    const auto result = reloadProgramFile(*image, files, other);
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(files.firmwarePath, other);
    EXPECT_EQ(image->imageLength, 2u);
    EXPECT_EQ(image->bytes[0], 'x');
    // This offset held 'c' from a.bin.
    EXPECT_EQ(image->bytes[2], 0xFF);  // nothing of the old image is left past the new one
}

TEST_F(FirmwareLoader, FileListKeepsFirstLoadOrderAndIsCaseSensitive) {
    const std::string a = dir.write("a.bin", "1");
    const std::string b = dir.write("b.bin", "2");
    const std::string upperA = dir.path("A.bin");  // not on disk: still remembered

    // The second a and the second b add no entry and do not move the old one, but comboText
    // follows the path of each call.
    for (const auto& path : {a, b, a, upperA, b}) {
        loadFirmwareFile(*image, files, path);
        EXPECT_EQ(files.comboText, path);
    }
    EXPECT_EQ(files.fileList, (std::vector<std::string>{a, b, upperA}));
    // The load of b at the end fills the image again after the attempt on upperA.
    EXPECT_EQ(image->bytes[0], '2');
}

TEST_F(FirmwareLoader, RememberFirmwarePathAppendsOnlyNewPaths) {
    // Plain strings: rememberFirmwarePath is tested here without files on disk.
    files.fileList = {"C:\\fw\\one.hex", "C:\\fw\\two.hex"};
    files.firmwarePath = "C:\\fw\\two.hex";
    rememberFirmwarePath(files);
    EXPECT_EQ(files.fileList.size(), 2u);
    EXPECT_EQ(files.comboText, "C:\\fw\\two.hex");

    // Differs from the second entry only in the case of the directory, which is enough for a new
    // entry.
    files.firmwarePath = "C:\\FW\\two.hex";
    rememberFirmwarePath(files);
    EXPECT_EQ(files.fileList,
              (std::vector<std::string>{"C:\\fw\\one.hex", "C:\\fw\\two.hex", "C:\\FW\\two.hex"}));
}

TEST_F(FirmwareLoader, WarningsReachTheCaller) {
    // The first record stores 00 00 at offsets 0 and 1, and no later data covers them, which gives
    // the first and third warnings. The second record ends in 4C where its bytes need 4B, which
    // gives the one between.
    const auto result = loadFirmwareFile(
        *image, files, dir.write("fw.hex", ":020000040000FA\n:01005A005A4C\n:00000001FF\n"));
    ASSERT_TRUE(result.loaded);
    ASSERT_EQ(result.warnings.size(), 3u);
    EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::NotAsMeant);
    EXPECT_EQ(result.warnings[1].kind, LoadWarningKind::ChecksumMismatch);
    EXPECT_EQ(result.warnings[2].kind, LoadWarningKind::ExtendedAddress);
}

TEST_F(FirmwareLoader, ATypeTakenByTheRuleAloneIsSaid) {
    struct Case {
        const char* name;
        std::uint32_t length;  // 1 as hex records, 26 as a binary
        const char* said;      // in the warning; nullptr: no warning
    };
    // In fw.hex.bak the third character from the end is the b of bak, and in t.hpp it is the h, so
    // both load by the rule although their extensions are not the usual ones. The last three names
    // have a usual extension in differing case and must stay silent.
    const Case cases[] = {
        {"fw.hex.bak", 26, "read as a binary file because the third character from the end"},
        {"t.hpp", 1, "read as hex records because the third character from the end"},
        {"fw.HEX", 1, nullptr},
        {"fw.h00", 1, nullptr},
        {"fw.Bin", 26, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            loadFirmwareFile(*image, files, dir.write(c.name, ":01000000AA55\n:00000001FF\n"));
        ASSERT_TRUE(result.loaded);
        EXPECT_EQ(image->imageLength, c.length);
        if (c.said == nullptr) {
            EXPECT_TRUE(result.warnings.empty());
            continue;
        }
        // The TypeByRule warning is expected in first place, ahead of those a reader may add.
        ASSERT_FALSE(result.warnings.empty());
        EXPECT_EQ(result.warnings[0].kind, LoadWarningKind::TypeByRule);
        EXPECT_NE(result.warnings[0].text.find(c.name), std::string::npos);
        EXPECT_NE(result.warnings[0].text.find(c.said), std::string::npos)
            << result.warnings[0].text;
    }
    // The refusal has to explain the same rule, so that the user can see why the name did not fit.
    const auto unknown = loadFirmwareFile(*image, files, dir.write("fw.txt", "x"));
    EXPECT_NE(unknown.message.find("third character from the end"), std::string::npos)
        << unknown.message;
}

#ifndef _WIN32  // symbolic links, fifos and /dev/zero: POSIX file systems
TEST_F(FirmwareLoader, OnlyRegularFilesAreOpened) {
    namespace fs = std::filesystem;
    const std::string target = dir.write("real.bin", "abc");
    fs::create_symlink(target, dir.path("link.bin"));
    fs::create_directory(dir.path("folder.bin"));
    ASSERT_EQ(::mkfifo(dir.path("pipe.hex").c_str(), 0600), 0);  // no writer: open would block
    fs::create_symlink("/dev/zero", dir.path("zero.bin"));       // reading never ends

    struct Case {
        const char* name;
        const char* error;  // nullptr: loads
    };
    // These names all pass the file type rule, so a refusal comes from what the path leads to. A
    // symbolic link is judged by its target: link.bin loads, zero.bin does not.
    const Case cases[] = {
        {"link.bin", nullptr},
        {"folder.bin", ": not a regular file (a directory)"},
        {"pipe.hex", ": not a regular file (a fifo)"},
        {"zero.bin", ": not a regular file (a character device)"},
        {"gone.bin", ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = loadFirmwareFile(*image, files, dir.path(c.name));
        if (c.error == nullptr) {
            ASSERT_TRUE(result.loaded) << result.message;
            EXPECT_EQ(image->imageLength, 3u);
            continue;
        }
        EXPECT_FALSE(result.loaded);
        // The path is compared as it stands, which holds while the temporary path has nothing in
        // it that platform::echo would alter.
        EXPECT_EQ(result.message, "cannot open " + dir.path(c.name) + c.error);
    }
}
#endif

TEST(FileStatusText, ReadyTextNamesTheFile) {
    // Only the part after the last separator is shown, for both kinds of slash. The words "Hex
    // file" stay the same for a .bin, and the uneven spaces are part of the text.
    EXPECT_EQ(fileStatusText(true, "C:\\fw\\new\\UAC22.hex"),
              "Update Hex file   UAC22.hex    is Ready!");
    EXPECT_EQ(fileStatusText(true, "/home/u/fw/UAC22.bin"),
              "Update Hex file   UAC22.bin    is Ready!");
    // Without a ready file the path is ignored.
    EXPECT_EQ(fileStatusText(false, "/home/u/fw/UAC22.bin"), "No Updated File !");
}

TEST(LoaderTexts, AreExact) {
    // The four trailing spaces belong to the text.
    EXPECT_EQ(kProgramFileNotReady, "Program File Not Ready !!    ");
    EXPECT_EQ(kDialogCaption, "Dialog");
}

}  // namespace
}  // namespace norvane
