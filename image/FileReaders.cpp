#include "image/FileReaders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace norvane {

namespace {

constexpr std::size_t kBinaryBlockSize = 256;

// A record stores at most 255 bytes from address 0xFFFF on.
static_assert(kFlashImageSize >= 0xFFFF + 255);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string openError() {
    return std::string("cannot open file: ") + std::strerror(errno);
}
std::string readError() {
    return std::string("cannot read file: ") + std::strerror(errno);
}

// Lines on which records of one kind were found.
struct LineList {
    std::uint64_t count = 0;
    std::vector<std::uint32_t> lines;

    void add(std::uint32_t line) {
        ++count;
        if (lines.size() < kMaxListedLines) {
            lines.push_back(line);
        }
    }
};

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string linesText(const LineList& list) {
    std::string text = list.count == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < list.lines.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(list.lines[i]);
    }
    if (list.count > list.lines.size()) {
        text += " and " + std::to_string(list.count - list.lines.size()) + " more";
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
    explicit TextInput(std::FILE* f) : f_(f) {}

    int get() {
        int c = std::getc(f_);
        if (c == '\r') {
            const int next = std::getc(f_);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, f_);
            }
        }
        if (c == '\n') {
            ++line_;
        }
        return c;
    }

    std::uint32_t line() const { return line_; }

  private:
    std::FILE* f_;
    std::uint32_t line_ = 1;
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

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
        clean = clean && isHexDigit(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return {hexValue(std::string_view(chars, n), k), clean && n == k};
}

struct HexFindings {
    std::uint32_t highestEnd = 0;
    LineList badChecksum;
    LineList malformed;
    LineList extendedAddress;
    LineList startAddress;
    std::uint32_t stoppedAtLine = 0;  // 0: the scan reached the end of the file
};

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

    std::uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t value = field(2);
        image.bytes[address + i] = static_cast<std::uint8_t>(value);
        sum += value;
    }
    sum += field(2);

    if (!clean) {
        found.malformed.add(line);
    } else if ((sum & 0xFF) != 0) {
        found.badChecksum.add(line);
    }
    if (type == 0x02 || type == 0x04) {
        found.extendedAddress.add(line);
    } else if (type == 0x03 || type == 0x05) {
        found.startAddress.add(line);
    }
}

std::vector<LoadWarning> hexWarnings(const HexFindings& found, std::uint32_t imageLength) {
    auto records = [](const LineList& list) {
        return plural(list.count, "record", "records") + " (" + linesText(list) + ")";
    };
    std::vector<LoadWarning> warnings;
    addWarning(
        warnings, LoadWarningKind::ChecksumMismatch, found.badChecksum,
        "checksum mismatch in " + records(found.badChecksum) + "; their bytes were loaded as read");
    addWarning(warnings, LoadWarningKind::MalformedRecord, found.malformed,
               "cut short or non-hex characters in " + records(found.malformed) +
                   "; missing and invalid digits were read as 0");
    addWarning(warnings, LoadWarningKind::ExtendedAddress, found.extendedAddress,
               "extended address (type 02/04) " + records(found.extendedAddress) +
                   " stored as data; the addresses they set are not applied, so the image "
                   "will not be what the file means");
    addWarning(warnings, LoadWarningKind::StartAddress, found.startAddress,
               "start address (type 03/05) " + records(found.startAddress) +
                   " stored as data at the offset in their address field");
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

}  // namespace

ReadResult readBinaryImage(FlashImage& image, const std::string& path) {
    fillImage(image, 0xFF);
    ReadResult result;
    const FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        result.error = openError();
        return result;
    }

    std::uint32_t length = 0;
    while (length < kFlashImageSize) {
        const std::size_t want = std::min(kBinaryBlockSize, kFlashImageSize - length);
        const std::size_t got = std::fread(&image.bytes[length], 1, want, file.get());
        if (got == 0) {
            break;
        }
        length += static_cast<std::uint32_t>(got);
    }
    std::uint64_t dropped = 0;
    if (length == kFlashImageSize) {
        char rest[4096];
        std::size_t got;
        while ((got = std::fread(rest, 1, sizeof rest, file.get())) > 0) {
            dropped += got;
        }
    }
    if (std::ferror(file.get())) {
        result.error = readError();
        fillImage(image, 0xFF);
        return result;
    }

    image.imageLength = length;
    result.opened = true;
    result.checksum = imageChecksum(image);
    if (dropped > 0) {
        result.warnings.push_back({LoadWarningKind::BinaryTruncated,
                                   "the file holds " + std::to_string(kFlashImageSize + dropped) +
                                       " bytes, more than the image's " +
                                       std::to_string(kFlashImageSize) + ": its last " +
                                       std::to_string(dropped) + " bytes were dropped",
                                   dropped,
                                   {}});
    }
    if (length == 0) {
        result.warnings.push_back(emptyImageWarning());
    }
    return result;
}

ReadResult readHexImage(FlashImage& image, const std::string& path) {
    fillImage(image, 0xFF);
    ReadResult result;
    // Opened as binary on every platform; TextInput does the line-end folding itself.
    const FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        result.error = openError();
        return result;
    }

    TextInput in(file.get());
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
    if (std::ferror(file.get())) {
        result.error = readError();
        fillImage(image, 0xFF);
        return result;
    }

    image.imageLength = found.highestEnd;
    result.opened = true;
    result.checksum = imageChecksum(image);
    result.warnings = hexWarnings(found, image.imageLength);
    return result;
}

}  // namespace norvane
