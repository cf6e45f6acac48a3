// SPDX-License-Identifier: MIT
#include "image/FileReaders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Echo.h"
#include "platform/HexText.h"

namespace norvane {

namespace {

constexpr std::size_t kBinaryBlockSize = 256;

// A record stores at most 255 bytes from address 0xFFFF on.
static_assert(kFlashImageSize >= 0xFFFF + 255);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The path as a message repeats it: escaped and bounded (platform::echo).
std::string openError(const std::string& path, const std::string& reason) {
    return "cannot open " + platform::echo(path, platform::kEchoFieldCharacters) + ": " + reason;
}
std::string readError(const std::string& path) {
    return "cannot read " + platform::echo(path, platform::kEchoFieldCharacters) + ": " +
           std::strerror(errno);
}

struct OpenedFile {
    FilePtr file;
    std::optional<std::uint64_t> size;  // from the file system, when it keeps one
    std::string error;
};

#ifdef _WIN32
OpenedFile openRegularFile(const std::string& path) {
    namespace fs = std::filesystem;
    OpenedFile opened;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        opened.error = openError(path, fs::is_directory(status) ? "not a regular file (a directory)"
                                                                : "not a regular file");
        return opened;
    }
    opened.file.reset(std::fopen(path.c_str(), "rb"));
    if (!opened.file) {
        opened.error = openError(path, std::strerror(errno));
        return opened;
    }
    const auto size = fs::file_size(path, ec);
    if (!ec) {
        opened.size = size;
    }
    return opened;
}
#else
const char* fileKindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a fifo";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a plain file";
}

std::string notRegular(const std::string& path, mode_t mode) {
    return openError(path, std::string("not a regular file (") + fileKindOf(mode) + ")");
}

// Refuses what is not a regular file before opening it, so a fifo without a writer or a
// device never gets the chance to block; opens without blocking and checks again, in case
// the path changed in between.
OpenedFile openRegularFile(const std::string& path) {
    OpenedFile opened;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        opened.error = openError(path, std::strerror(errno));
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.error = notRegular(path, st.st_mode);
        return opened;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = openError(path, std::strerror(errno));
        return opened;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        opened.error = notRegular(path, st.st_mode);
        ::close(fd);
        return opened;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    opened.file.reset(::fdopen(fd, "rb"));
    if (!opened.file) {
        opened.error = openError(path, std::strerror(errno));
        ::close(fd);
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(st.st_size);
    return opened;
}
#endif

// Lines on which records of one kind were found; a line holding several such records is
// listed once.
struct LineList {
    std::uint64_t count = 0;      // records
    std::uint64_t lineCount = 0;  // distinct lines
    std::vector<std::uint32_t> lines;

    void add(std::uint32_t line) {
        ++count;
        if (lineCount > 0 && lastLine_ == line) {
            return;
        }
        lastLine_ = line;
        ++lineCount;
        if (lines.size() < kMaxListedLines) {
            lines.push_back(line);
        }
    }

  private:
    std::uint32_t lastLine_ = 0;
};

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string linesText(const LineList& list) {
    std::string text = list.lineCount == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(list.lines[i]);
    }
    if (list.lineCount > list.lines.size()) {
        text += " and " + std::to_string(list.lineCount - list.lines.size()) + " more";
    }
    return text;
}

void addWarning(std::vector<LoadWarning>& warnings, LoadWarningKind kind, const LineList& list,
                std::string text) {
    if (list.count > 0) {
        warnings.push_back({kind, std::move(text), list.count, list.lines});
    }
}

LoadWarning emptyImageWarning() {
    return {LoadWarningKind::EmptyImage,
            "the file holds no data: the image is empty (length 0)",
            0,
            {}};
}

// Character input as a text stream reads it: a CR LF pair reads as one line end. Counts
// lines for the warnings.
class TextInput {
  public:
    explicit TextInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    int get() {
        int c = next();
        if (c == '\r' && at_ < bytes_.size() && bytes_[at_] == '\n') {
            c = next();
        }
        if (c == '\n') {
            ++line_;
        }
        return c;
    }

    std::uint32_t line() const { return line_; }

  private:
    int next() { return at_ < bytes_.size() ? bytes_[at_++] : EOF; }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
};

struct Field {
    std::uint32_t value;
    bool clean;  // k hex digits, nothing cut short
};

// At most k characters of the current line: a line end stops the field early and counts as
// one of its characters, the end of the file stops it too. Missing characters count as 0.
Field readField(TextInput& in, std::size_t k) {
    char chars[4];
    std::size_t n = 0;
    bool clean = true;
    while (n < k) {
        const int c = in.get();
        if (c == EOF) {
            break;
        }
        chars[n++] = static_cast<char>(c);
        clean = clean && platform::isHexDigit(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return {platform::hexValue(std::string_view(chars, n), k), clean && n == k};
}

// The image the records mean under the usual rules: type 02 and 04 records set the base
// address of the data records after them, and only data records (type 00) hold image bytes.
struct MeantImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFlashImageSize, 0xFF);
    std::uint64_t end = 0;
    std::uint64_t base = 0;
    std::optional<std::uint64_t> firstOutside;  // lowest address of data beyond the image

    void store(std::uint64_t address, std::uint8_t value) {
        if (address < bytes.size()) {
            bytes[address] = value;
        } else if (!firstOutside || address < *firstOutside) {
            firstOutside = address;
        }
        end = std::max(end, address + 1);
    }
};

struct HexFindings {
    std::uint32_t highestEnd = 0;
    LineList badChecksum;
    LineList malformed;
    LineList extendedAddress;
    LineList startAddress;
    LineList otherType;
    std::uint32_t stoppedAtLine = 0;  // 0: the scan reached the end of the file
    std::uint32_t records = 0;
    std::uint32_t lastType = 0;        // of the last record read
    std::uint32_t lastRecordLine = 0;  // where it began
    MeantImage meant;
};

constexpr std::uint32_t kDataRecord = 0x00;
constexpr std::uint32_t kEndOfFileRecord = 0x01;
constexpr std::uint32_t kExtendedSegmentRecord = 0x02;
constexpr std::uint32_t kExtendedLinearRecord = 0x04;

// Reads one record after its ':' and stores its data bytes from its address on.
void readRecord(TextInput& in, FlashImage& image, HexFindings& found) {
    const std::uint32_t line = in.line();
    bool clean = true;
    auto field = [&](std::size_t k) {
        const Field f = readField(in, k);
        clean = clean && f.clean;
        return f.value;
    };

    const std::uint32_t count = field(2);
    const std::uint32_t address = field(4);
    found.highestEnd = std::max(found.highestEnd, address + count);
    const std::uint32_t type = field(2);
    ++found.records;
    found.lastType = type;
    found.lastRecordLine = line;

    std::uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
    std::uint32_t firstTwo = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint8_t>(field(2));
        image.bytes[address + i] = value;
        if (type == kDataRecord) {
            found.meant.store(found.meant.base + address + i, value);
        }
        if (i < 2) {
            firstTwo = (firstTwo << 8) | value;
        }
        sum += value;
    }
    sum += field(2);

    if (!clean) {
        found.malformed.add(line);
    } else if ((sum & 0xFF) != 0) {
        found.badChecksum.add(line);
    }
    if (type == kExtendedSegmentRecord || type == kExtendedLinearRecord) {
        found.extendedAddress.add(line);
        if (count == 2) {
            found.meant.base = type == kExtendedSegmentRecord ? std::uint64_t{firstTwo} << 4
                                                              : std::uint64_t{firstTwo} << 16;
        }
    } else if (type == 0x03 || type == 0x05) {
        found.startAddress.add(line);
    } else if (type != kDataRecord && count > 0) {
        found.otherType.add(line);
    }
}

// The first offset at which the loaded image differs from the meant one, if any.
std::optional<std::uint64_t> firstDifference(const FlashImage& image, std::uint32_t imageLength,
                                             const MeantImage& meant) {
    if (meant.firstOutside) {
        return meant.firstOutside;
    }
    const std::uint64_t end = std::max<std::uint64_t>(imageLength, meant.end);
    for (std::uint64_t i = 0; i < end; ++i) {
        if (image.bytes[i] != meant.bytes[i]) {
            return i;
        }
    }
    // Past both ends both read 0xFF, which is what the erased flash holds there too: a
    // length that differs only by such bytes gives the same flash.
    return std::nullopt;
}

std::string offsetText(std::uint64_t value) {
    return platform::hexNumber(value, 6);
}

// A file of records whose last one is not an end-of-file record, read to its end (a scan that
// a 0xFF byte stopped says so itself): it may have been cut short at a line end.
std::optional<LoadWarning> endRecordWarning(const HexFindings& found, bool splitPart) {
    if (found.records == 0 || found.stoppedAtLine != 0 || found.lastType == kEndOfFileRecord) {
        return std::nullopt;
    }
    const std::string missing = "no end-of-file record after the last record (line " +
                                std::to_string(found.lastRecordLine) + ")";
    if (splitPart) {
        return LoadWarning{LoadWarningKind::PartWithoutEndRecord,
                           missing +
                               ": a .h00 file may be the first part of a file split in parts, "
                               "and then the image holds this part only",
                           1,
                           {found.lastRecordLine}};
    }
    return LoadWarning{LoadWarningKind::NoEndRecord,
                       missing +
                           ": the file did not arrive whole (cut short?); the image holds "
                           "only the records before its end",
                       1,
                       {found.lastRecordLine}};
}

std::vector<LoadWarning> hexWarnings(const HexFindings& found, const FlashImage& image,
                                     bool splitPart) {
    const std::uint32_t imageLength = image.imageLength;
    auto records = [](const LineList& list) {
        return plural(list.count, "record", "records") + " (" + linesText(list) + ")";
    };
    std::vector<LoadWarning> warnings;
    // first: whatever else is said, the file is not all there
    if (auto missing = endRecordWarning(found, splitPart)) {
        warnings.push_back(std::move(*missing));
    }
    const auto difference = firstDifference(image, imageLength, found.meant);
    if (difference) {
        const std::string where = found.meant.firstOutside
                                      ? "the file holds data at " + offsetText(*difference) +
                                            ", beyond the image's " +
                                            std::to_string(kFlashImageSize) + " bytes"
                                      : "they differ from offset " + offsetText(*difference) +
                                            " on (loaded length " + std::to_string(imageLength) +
                                            ", meant " + std::to_string(found.meant.end) + ")";
        warnings.push_back({LoadWarningKind::NotAsMeant,
                            "the image is not what the file means with its record addresses "
                            "applied: " +
                                where,
                            0,
                            {}});
    }
    addWarning(
        warnings, LoadWarningKind::ChecksumMismatch, found.badChecksum,
        "checksum mismatch in " + records(found.badChecksum) + "; their bytes were loaded as read");
    addWarning(warnings, LoadWarningKind::MalformedRecord, found.malformed,
               "cut short or non-hex characters in " + records(found.malformed) +
                   "; missing and invalid digits were read as 0");
    if (difference) {
        addWarning(warnings, LoadWarningKind::ExtendedAddress, found.extendedAddress,
                   "extended address (type 02/04) " + records(found.extendedAddress) +
                       " stored as data; the addresses they set are not applied, so the image "
                       "will not be what the file means");
        addWarning(warnings, LoadWarningKind::StartAddress, found.startAddress,
                   "start address (type 03/05) " + records(found.startAddress) +
                       " stored as data at the offset in their address field");
        addWarning(warnings, LoadWarningKind::OtherRecordType, found.otherType,
                   "end-of-file or unknown type " + records(found.otherType) +
                       " holding data; their bytes were stored as data");
    }
    if (found.stoppedAtLine != 0) {
        warnings.push_back({LoadWarningKind::ScanStopped,
                            "a 0xFF byte on line " + std::to_string(found.stoppedAtLine) +
                                " ended the scan; the rest of the file was not loaded",
                            0,
                            {found.stoppedAtLine}});
    }
    if (imageLength == 0) {
        warnings.push_back(emptyImageWarning());
    }
    return warnings;
}

// The binary image from its first bytes; `dropped` more bytes of the file were not handed
// over (moreThanProbe: the reading stopped kBinaryOverrunProbe bytes past the image).
ReadResult binaryFromBytes(FlashImage& image, std::span<const std::uint8_t> bytes,
                           std::uint64_t dropped, bool moreThanProbe) {
    fillImage(image, 0xFF);
    ReadResult result;
    const std::size_t length = std::min(bytes.size(), kFlashImageSize);
    std::copy_n(bytes.begin(), length, image.bytes.begin());
    dropped += bytes.size() - length;

    image.imageLength = static_cast<std::uint32_t>(length);
    result.opened = true;
    result.checksum = imageChecksum(image);
    if (dropped > 0) {
        const std::string total = moreThanProbe
                                      ? "more than " + std::to_string(kFlashImageSize + dropped)
                                      : std::to_string(kFlashImageSize + dropped);
        const std::string lost = moreThanProbe ? "everything after its first " +
                                                     std::to_string(kFlashImageSize) + " bytes"
                                               : "its last " + std::to_string(dropped) + " bytes";
        result.warnings.push_back({LoadWarningKind::BinaryTruncated,
                                   "the file holds " + total + " bytes, more than the image's " +
                                       std::to_string(kFlashImageSize) + ": " + lost +
                                       " were dropped",
                                   dropped,
                                   {}});
    }
    if (length == 0) {
        result.warnings.push_back(emptyImageWarning());
    }
    return result;
}

}  // namespace

ReadResult readBinaryBytes(FlashImage& image, std::span<const std::uint8_t> bytes) {
    return binaryFromBytes(image, bytes, 0, false);
}

ReadResult readBinaryImage(FlashImage& image, const std::string& path) {
    fillImage(image, 0xFF);
    ReadResult result;
    OpenedFile opened = openRegularFile(path);
    if (!opened.file) {
        result.error = std::move(opened.error);
        return result;
    }
    std::FILE* file = opened.file.get();

    std::vector<std::uint8_t> bytes(kFlashImageSize);
    std::size_t length = 0;
    while (length < kFlashImageSize) {
        const std::size_t want = std::min(kBinaryBlockSize, kFlashImageSize - length);
        const std::size_t got = std::fread(&bytes[length], 1, want, file);
        if (got == 0) {
            break;
        }
        length += got;
    }
    bytes.resize(length);
    std::uint64_t dropped = 0;
    bool moreThanProbe = false;
    if (length == kFlashImageSize) {
        if (opened.size && *opened.size > length) {
            dropped = *opened.size - length;
        } else if (!opened.size || *opened.size < length) {
            // the file system's size is missing or wrong (a file still growing, a kernel
            // file): look a bounded way past the image instead of reading to an end that
            // may never come
            char rest[4096];
            std::size_t got;
            while (dropped < kBinaryOverrunProbe &&
                   (got = std::fread(rest, 1, std::min(sizeof rest, kBinaryOverrunProbe - dropped),
                                     file)) > 0) {
                dropped += got;
            }
            moreThanProbe = dropped == kBinaryOverrunProbe;
        }
    }
    if (std::ferror(file)) {
        result.error = readError(path);
        return result;
    }
    return binaryFromBytes(image, bytes, dropped, moreThanProbe);
}

const LoadWarning* notWholeWarning(std::span<const LoadWarning> warnings) {
    const auto found = std::find_if(warnings.begin(), warnings.end(),
                                    [](const LoadWarning& w) { return fileNotWhole(w.kind); });
    return found == warnings.end() ? nullptr : &*found;
}

bool mayBeSplitPart(std::string_view path) {
    if (path.size() < 4) {
        return false;
    }
    const std::string_view ending = path.substr(path.size() - 4);
    return ending[0] == '.' && (ending[1] == 'h' || ending[1] == 'H') && ending[2] == '0' &&
           ending[3] == '0';
}

ReadResult readHexBytes(FlashImage& image, std::span<const std::uint8_t> bytes, bool splitPart) {
    fillImage(image, 0xFF);
    ReadResult result;
    TextInput in(bytes);
    HexFindings found;
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == 0xFF) {
            const std::uint32_t line = in.line();
            if (in.get() != EOF) {
                found.stoppedAtLine = line;
            }
            break;
        }
        if (c == ':') {
            readRecord(in, image, found);
        }
    }

    image.imageLength = found.highestEnd;
    result.opened = true;
    result.checksum = imageChecksum(image);
    result.warnings = hexWarnings(found, image, splitPart);
    return result;
}

ReadResult readHexImage(FlashImage& image, const std::string& path) {
    fillImage(image, 0xFF);
    ReadResult result;
    // Opened as binary on every platform; TextInput does the line-end folding itself.
    OpenedFile opened = openRegularFile(path);
    if (!opened.file) {
        result.error = std::move(opened.error);
        return result;
    }
    std::FILE* file = opened.file.get();

    // Read whole, but never more than kMaxHexFileSize: a file that keeps growing must not
    // fill the memory.
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    std::size_t got;
    while (bytes.size() <= kMaxHexFileSize &&
           (got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    if (std::ferror(file)) {
        result.error = readError(path);
        return result;
    }
    if (bytes.size() > kMaxHexFileSize) {
        result.error = "cannot read " + platform::echo(path, platform::kEchoFieldCharacters) +
                       ": larger than " + std::to_string(kMaxHexFileSize / (1024 * 1024)) +
                       " MiB, too large for a hex file";
        return result;
    }
    return readHexBytes(image, bytes, mayBeSplitPart(path));
}

}  // namespace norvane
