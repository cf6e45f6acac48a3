// SPDX-License-Identifier: MIT
#include "history/History.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "device/KnownDevices.h"
#include "platform/DeviceIo.h"
#include "platform/Echo.h"
#include "platform/HexText.h"

namespace norvane::history {
namespace {

using nlohmann::json;

// Gives empty text for a missing key and for a value that is not a string, so callers can probe
// records of unknown origin without an exception, and treat "absent" and "of the wrong type"
// alike.
std::string stringField(const json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A path as messages name it: escaped and bounded (platform::echo).
std::string shown(const std::filesystem::path& file) {
    return platform::echo(file.string(), platform::kEchoFieldCharacters);
}

// What is at `file` when it is not what a history can be; empty for a regular file (through
// a link too) and for nothing at all.
std::string notRegularKind(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // The error_code overload keeps a failed lookup from throwing. status() follows links, so a
    // link is judged by its target, and a link whose target is gone counts as not_found.
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    switch (status.type()) {
        case fs::file_type::regular:
        case fs::file_type::not_found:
            return {};
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a fifo";
        case fs::file_type::character:
        case fs::file_type::block:
            return "a device";
        case fs::file_type::socket:
            return "a socket";
        default:
            if (ec) {
                return {};  // said by the open that follows, with its reason
            }
            return "not a file";
    }
}

#ifdef _WIN32
std::string lastErrorText() {
    return "system error " + std::to_string(GetLastError());
}

// Returns empty text on success, otherwise only the reason; appendRecord puts the file's name in
// front. The line must already carry its newline, since the next writer looks at the file's last
// byte to tell whether the line before it was finished.
std::string appendLine(const std::filesystem::path& file, const std::string& line) {
    // written at the end found under the lock (every writer takes it), and truncated there
    // again when the write falls short: the handle needs write access for that
    HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_WRITE | GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "cannot open it: " + lastErrorText();
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return "it is not a regular file";
    }
    // The offset inside the structure is zero and the length is the largest that can be given, so
    // the lock covers the whole file, including bytes not yet written. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits for another writer to finish.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        // The error text is taken before CloseHandle, which may set a last error of its own.
        const auto error = lastErrorText();
        CloseHandle(handle);
        return "cannot lock it: " + error;
    }
    std::string text = line;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        const auto error = lastErrorText();
        OVERLAPPED unlockNow{};
        UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &unlockNow);
        CloseHandle(handle);
        return "cannot read its size: " + error;
    }
    if (size.QuadPart > 0) {
        // The offset of the last byte is split into two 32-bit halves. For a size of 4294967297
        // the last byte is at 4294967296, which gives Offset 0 and OffsetHigh 1.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        // Starts as a newline so that a failed or empty read adds nothing; only a last byte really
        // seen to be something else gets a newline put before the record.
        char last = '\n';
        DWORD got = 0;
        if (ReadFile(handle, &last, 1, &got, &at) && got == 1 && last != '\n') {
            text.insert(text.begin(), '\n');
        }
    }
    std::string error;
    DWORD written = 0;
    // Reading the last byte moved the file position, so it is set to the end measured under the
    // lock. The same size is the point to cut back to if the write fails.
    if (!SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
        error = "cannot find its end: " + lastErrorText();
    } else if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr) ||
               written != text.size()) {
        error = "cannot write it: " + lastErrorText();
    } else if (!FlushFileBuffers(handle)) {
        error = "cannot flush it to the disk: " + lastErrorText();
    }
    if (!error.empty()) {
        // whole or nothing: a record cut short is cut off again
        if (!SetFilePointerEx(handle, size, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
            error += "; a part of the record may be left in it";
        }
    }
    OVERLAPPED unlock{};
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &unlock);
    CloseHandle(handle);
    return error;
}
#else
// The same contract as the Windows variant: empty text on success, else a reason without the
// file's name. The order matters: open, check the kind, lock, measure the end, write, flush, and
// on failure cut back before the close gives up the lock.
std::string appendLine(const std::filesystem::path& file, const std::string& line) {
    // not blocking on a fifo that took the file's place since it was checked
    const int fd =
        ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        return std::string("cannot open it: ") + std::strerror(errno);
    }
    struct stat st {};
    // The open descriptor is checked, not the path, so the answer holds for the very file that
    // will be written, even if the path has been given to something else since historyFileRefusal
    // looked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "it is not a regular file";
    }
    int rc = 0;
    do {
        // flock waits for other writers, and a signal may end the wait early with EINTR; that is
        // no failure, so the wait begins again.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The text is made before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return "cannot lock it: " + error;
    }
    std::string text = line;
    // Measured only once the lock is held, so no other writer that takes the lock can move the end
    // afterwards. It serves twice: to find the last byte, and as the length to restore when the
    // append fails.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return "cannot find its end: " + error;
    }
    // The newline is the harmless default: an empty file or a failed pread leaves it in place, and
    // nothing is put before the record.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
        text.insert(text.begin(), '\n');  // end a line torn by an earlier crash
    }
    std::string error;
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from what is done. With 300 bytes
    // to write and 120 taken, the next call offers the remaining 180. A signal before any byte
    // went out is retried, and a result of zero ends the loop as an error instead of spinning.
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("cannot write it: ") + std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Success is reported only after the data was flushed, so a started record survives a power
    // cut during the update it announces. After a failed write there is nothing whole to flush,
    // and the first error is kept.
    if (error.empty() && ::fsync(fd) != 0) {
        error = std::string("cannot flush it to the disk: ") + std::strerror(errno);
    }
    if (!error.empty()) {
        // Whole or nothing: a record cut short (a full disk) would be a torn line that every
        // reader skips with a warning; cut the file back to where it ended, under the lock.
        int cut = 0;
        do {
            cut = ::ftruncate(fd, size);
        } while (cut != 0 && errno == EINTR);
        // The cut must reach the disk too, but only if bytes were written in the first place.
        // EINVAL is let pass because it means that the file cannot be synced at all, not that the
        // cut failed.
        if (cut != 0 || (done > 0 && ::fsync(fd) != 0 && errno != EINVAL)) {
            error +=
                std::string("; a part of the record may be left in it: ") + std::strerror(errno);
        }
    }
    ::close(fd);  // releases the lock
    return error;
}
#endif

// The time a record was written, "" when it has none.
std::string timeOf(const json& record) {
    return stringField(record, "time");
}

// Quotes only when a comma, a quote or a line break makes it necessary, and doubles each inner
// quote. The text a"b,c becomes "a""b,c", while plain text is returned unchanged.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// One update as display text, filled by rowOf and laid out by historyTable. An empty member means
// the value is not known; the table chooses the mark shown for it.
struct Row {
    std::string time, serial, port, result, versionBefore, versionAfter, file, duration;
};

// An update without a finish record yields empty text, so callers need not test for it before they
// dereference.
std::string finishedText(const UpdateEntry& update, const char* key) {
    return update.finished ? stringField(*update.finished, key) : std::string();
}

Row rowOf(const UpdateEntry& update) {
    Row row;
    row.time = update.text("time");
    row.serial = update.serial();
    // A serial that was only inferred is used when none was recorded, and is marked so that nobody
    // takes it for one read from the device.
    if (row.serial.empty() && !update.inferredSerial().empty()) {
        row.serial = update.inferredSerial() + " (inferred)";
    }
    row.port = update.text("port");
    row.result = resultText(update);
    row.versionBefore = update.text("versionBefore");
    row.versionAfter = finishedText(update, "versionAfter");
    row.file = update.text("file");
    if (update.finished) {
        // The json() default makes a missing duration null, which the number test then refuses
        // along with any other type. A value of 1234 is shown as "1.234 s", always with three
        // decimals.
        const auto ms = update.finished->value("durationMs", json());
        if (ms.is_number()) {
            std::ostringstream text;
            text.setf(std::ios::fixed);
            text.precision(3);
            text << ms.get<double>() / 1000.0 << " s";
            row.duration = text.str();
        }
    }
    return row;
}

}  // namespace

std::optional<std::filesystem::path> defaultHistoryPath() {
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
        return std::filesystem::path(local) / "Norvane" / "history.jsonl";
    }
    return std::nullopt;
#else
    // A relative path is ignored, and so is an empty value, which is not absolute; otherwise the
    // history would depend on the folder the program was started in. Both cases go on to HOME, and
    // with neither set there is no default.
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state != nullptr && std::filesystem::path(state).is_absolute()) {
        return std::filesystem::path(state) / "norvane" / "history.jsonl";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "state" / "norvane" / "history.jsonl";
    }
    return std::nullopt;
#endif
}

// Fixed-width, zero-padded fields from year down to millisecond make the order of the texts the
// order of the times for four-digit years. pairUpdates and selectUpdates compare these texts
// directly, so a change of format here would break their sorting and filtering.
std::string utcTimeText(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(ms);
    const auto milli = (ms.time_since_epoch() % std::chrono::seconds(1)).count();
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[128];  // room for any int the format could meet
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milli < 0 ? milli + 1000 : milli));
    return text;
}

// Accepts only a time with seconds, although validSince also allows a bare date or minutes. The
// length test comes first so that reading text[10] is in range, and once validSince has passed,
// the conversions below meet nothing but digits.
std::optional<std::chrono::system_clock::time_point> parseUtcTime(const std::string& text) {
    // validSince holds the shape and the calendar; a record's time is given to the second
    if (text.size() < 19 || text[10] != 'T' || !validSince(text)) {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        return std::stoi(text.substr(at, digits));
    };
    using namespace std::chrono;
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    sys_time<milliseconds> when =
        sys_days(date) + hours(number(11, 2)) + minutes(number(14, 2)) + seconds(number(17, 2));
    if (text.size() > 20 && text[19] == '.') {
        std::string fraction = text.substr(20);
        if (fraction.ends_with('Z')) {
            fraction.pop_back();
        }
        // Padding and cutting to three digits gives milliseconds whatever the length: "5" becomes
        // "500", and "123456" becomes "123", cut and not rounded.
        fraction = (fraction + "00").substr(0, 3);  // to the millisecond
        when += milliseconds(std::stoi(fraction));
    }
    return time_point_cast<system_clock::duration>(when);
}

std::string hostName() {
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
    // The buffer is zeroed and one byte is held back from gethostname, so the text is terminated
    // even if a long name was cut. A failure gives an empty name instead of an error, as the host
    // is only information.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
#endif
}

std::string newRecordId() {
    // Shared by all calls in the process and atomic, so records made at the same time on different
    // threads still get different counts.
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    const std::uint64_t random = (std::uint64_t{device()} << 32) ^ device();
    const auto now =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Random bits, clock and counter are combined so that the id does not rest on one source
    // alone: should random_device repeat itself, time and count still vary it. The arithmetic is
    // unsigned, so overflow simply wraps.
    std::uint64_t id = random ^ (now * 0x9E3779B97F4A7C15ULL) ^ (++counter << 48);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, taking the lowest four bits each time, so the text reads as an
    // ordinary hexadecimal number and keeps its leading zeros, at 16 digits exactly.
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[id & 0xF];
        id >>= 4;
    }
    return text;
}

// The address and cause keys are present even when null, so a reader can tell "not known" from a
// key it has never heard of. The free-form detail is added only when there is no cause to name.
json failureRecord(std::string_view command, const hold::OperationFailure& failure) {
    json j = {{"text", std::string(command) + ": " + failure.text()},
              {"step", failure.step},
              {"action", failure.action},
              {"address", nullptr},
              {"cause", nullptr}};
    if (failure.address) {
        j["address"] = *failure.address;
    }
    if (failure.cause) {
        j["cause"] = std::string(platform::failureText(*failure.cause));
    } else {
        j["detail"] = failure.detail;
    }
    return j;
}

// Empty text means the file may be used, which includes one that does not exist yet. It looks
// without opening or creating anything, so it can be asked before an update starts.
std::string historyFileRefusal(const std::filesystem::path& file) {
    if (file.empty()) {
        return "the update history needs a file name (--history \"\" names none)";
    }
    const std::string kind = notRegularKind(file);
    if (kind.empty()) {
        return {};
    }
    return "the update history " + shown(file) + " is " + kind +
           ", not a regular file (give another with --history FILE, or --no-history)";
}

std::string appendRecord(const std::filesystem::path& file, const json& record) {
    std::string error;
    try {
        if (const std::string refusal = historyFileRefusal(file); !refusal.empty()) {
            return "cannot write " + refusal;
        }
        // create_directories reports no error for a folder that is already there, so ec is set
        // only when the folder really cannot be had.
        std::error_code ec;
        if (file.has_parent_path()) {
            std::filesystem::create_directories(file.parent_path(), ec);
            if (ec) {
                return "cannot write the update history " + shown(file) +
                       ": cannot make its folder: " + ec.message();
            }
        }
        // Without indentation, dump escapes line breaks inside texts, so a record stays on one
        // line, which readHistory depends on. The replace handler substitutes invalid UTF-8, where
        // the default would throw and lose the record.
        error =
            appendLine(file, record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    } catch (const std::exception& e) {
        // Exceptions, such as those from paths or memory, become the same kind of text as other
        // failures, so the caller has only the returned string to check.
        error = e.what();
    }
    return error.empty() ? error : "cannot write the update history " + shown(file) + ": " + error;
}

// JSON text must be UTF-8, but file names and device strings may hold any bytes. Valid text is
// stored as it is; other text is stored escaped for people to read, with the exact bytes in
// hexadecimal under the key with "Bytes" added. textField is the reverse.
void setTextField(json& record, const std::string& key, const std::string& text) {
    if (platform::isUtf8(text)) {
        record[key] = text;
        // Removes the bytes of an earlier value. If they stayed, textField would prefer them and
        // return the old text.
        record.erase(key + "Bytes");
        return;
    }
    // No length limit here, unlike in messages: the record keeps the whole text.
    record[key] = platform::echo(text, std::string::npos);
    record[key + "Bytes"] =
        platform::hexBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The exact bytes win over the readable form. A "Bytes" value of "ff41" gives the two bytes 0xFF
// and 'A'. An odd length or a bad digit drops the hexadecimal form altogether and falls back to
// the plain field, never to half a text.
std::string textField(const json& record, const std::string& key) {
    const std::string hex = stringField(record, (key + "Bytes").c_str());
    if (!hex.empty() && hex.size() % 2 == 0) {
        std::string bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const auto value = platform::readHexDigits(std::string_view(hex).substr(i, 2), 2);
            if (!value) {
                bytes.clear();
                break;
            }
            bytes.push_back(static_cast<char>(*value));
        }
        if (!bytes.empty()) {
            return bytes;
        }
    }
    return stringField(record, key.c_str());
}

HistoryRead readHistory(const std::filesystem::path& file) {
    HistoryRead read;
    std::error_code ec;
    // symlink_status does not follow links, so only a path with nothing at it counts as a history
    // not begun, which is empty and no error. A link to nothing passes this test and is reported
    // below when the open fails.
    const auto status = std::filesystem::symlink_status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return read;
    }
    if (const std::string kind = notRegularKind(file); !kind.empty()) {
        read.error = "cannot read the update history " + shown(file) + ": it is " + kind +
                     ", not a regular file";
        return read;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        read.error = "cannot read the update history " + shown(file) +
                     (std::filesystem::exists(file, ec) ? ": it cannot be opened"
                                                        : ": it is a link to nothing");
        return read;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is read in binary, so a line ended by CR LF keeps its CR; it is dropped here,
        // which also makes a line with nothing but a CR count as blank.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // With exceptions turned off, a broken line gives a discarded value. One torn line thus
        // costs a warning and not the rest of the history. Blank lines were counted before being
        // skipped, so the number in the warning matches what an editor shows.
        auto record = json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() || stringField(record, "id").empty() ||
            (stringField(record, "kind") != kStartedKind &&
             stringField(record, "kind") != kFinishedKind)) {
            read.warnings.push_back("update history " + shown(file) + " line " +
                                    std::to_string(number) +
                                    ": not a whole record (a write cut short?), skipped");
            continue;
        }
        read.records.push_back(std::move(record));
    }
    return read;
}

// Joins the files in the order given. Records found in more than one of them are kept here;
// pairUpdates removes the repeats.
HistoryRead readHistories(const std::vector<std::filesystem::path>& files) {
    HistoryRead all;
    for (const auto& file : files) {
        std::error_code ec;
        // A file named for reading must exist, whereas readHistory takes a missing one as an empty
        // history. The test is made here because its result could not tell the two apart.
        if (std::filesystem::symlink_status(file, ec).type() ==
            std::filesystem::file_type::not_found) {
            all.error = "cannot read the update history " + shown(file) + ": there is no such file";
        } else {
            auto read = readHistory(file);
            all.error = std::move(read.error);
            std::move(read.records.begin(), read.records.end(), std::back_inserter(all.records));
            std::move(read.warnings.begin(), read.warnings.end(), std::back_inserter(all.warnings));
        }
        // All or nothing for the records: the first unreadable file ends the reading and clears
        // what was gathered, so a partial history is not taken for the whole. Warnings collected
        // so far stay.
        if (!all.error.empty()) {
            all.records.clear();
            return all;
        }
    }
    return all;
}

std::string UpdateEntry::text(const char* key) const {
    return textField(started, key);
}

// The serial read after the update is preferred, because the update may have changed it; without
// one, the serial from the start record is used. An inferred serial is not mixed in, so callers
// must ask for that separately.
std::string UpdateEntry::serial() const {
    if (finished) {
        const auto after = textField(*finished, "serialAfter");
        if (!after.empty()) {
            return after;
        }
    }
    return text("serial");
}

std::string UpdateEntry::inferredSerial() const {
    return text("serialInferred");
}

// Joins start and finish records by id and returns the updates newest first, the order that
// selectUpdates, interruptedUpdateOf and lastSerialOnPort rely on. A finish record with no start
// record before it is dropped.
std::vector<UpdateEntry> pairUpdates(const std::vector<json>& records) {
    std::vector<UpdateEntry> updates;
    // Runs parallel to updates: ids[i] belongs to updates[i]. This holds only until the sort
    // below, after which ids must not be used.
    std::vector<std::string> ids;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& record : records) {
        const auto id = stringField(record, "id");
        // The kind is part of the key because a start and its finish share one id. Records without
        // an id cannot be recognised as repeats and are let through.
        if (!id.empty() && !seen.emplace(id, stringField(record, "kind")).second) {
            continue;  // the same record again
        }
        if (stringField(record, "kind") == kStartedKind) {
            updates.push_back({record, std::nullopt});
            ids.push_back(id);
            continue;
        }
        // Searches from the latest start backwards, since a finish usually follows its own start
        // closely. The index is tested before it is decreased, so the unsigned counter stops at
        // zero without wrapping.
        for (std::size_t i = ids.size(); i-- > 0;) {
            if (ids[i] == id && !updates[i].finished) {
                updates[i].finished = record;
                break;
            }
        }
    }
    // Compares the time texts, largest first; a record without a time has an empty text and goes
    // to the end. The sort must be stable, because the pass below needs equal times still in file
    // order.
    std::stable_sort(updates.begin(), updates.end(), [](const auto& a, const auto& b) {
        return timeOf(a.started) > timeOf(b.started);
    });
    // file order among equal times: the later line first
    for (auto begin = updates.begin(); begin != updates.end();) {
        auto end = std::find_if(begin, updates.end(), [&](const auto& u) {
            return timeOf(u.started) != timeOf(begin->started);
        });
        // Each run of equal times is turned round. Lines A and B with one time and a later C come
        // out of the sort as C, A, B, and end as C, B, A.
        std::reverse(begin, end);
        begin = end;
    }
    return updates;
}

bool validSince(const std::string& since) {
    // YYYY-MM-DD[THH:MM[:SS[.m..]]][Z]
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    std::string text = since;
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
    }
    const auto dot = text.find('.');
    if (dot != std::string::npos) {
        // A fraction is allowed only directly after full seconds, so the dot must stand at index
        // 19, with at least one digit behind it. This refuses "2026-01-02T03:04.5" and a time that
        // ends in a bare dot.
        if (dot != kShape.size() || dot + 1 == text.size() ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return false;
        }
        text.resize(dot);
    }
    // The three lengths are a date, a time to the minute and a time to the second. Fixing them
    // here also keeps the index into kShape below in range.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                         : text[i] == kShape[i];
        if (!ok) {
            return false;
        }
    }
    // on the calendar, not only of its shape: 2026-02-30 and T25:00 are no time
    const auto number = [&](std::size_t at, std::size_t digits) {
        return std::stoi(text.substr(at, digits));
    };
    // The shape check has passed, so these positions hold digits and stoi can neither throw nor
    // overflow.
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first, because it is used as an index into kDays in the same condition.
    // February gets its extra day in leap years only: 2000 and 2024 have one, 1900 does not.
    if (month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    if (text.size() >= 16 && (number(11, 2) > 23 || number(14, 2) > 59)) {
        return false;
    }
    // A leap second written as 60 is refused. Shorter texts have no seconds to check.
    return text.size() < 19 || number(17, 2) <= 59;
}

std::vector<UpdateEntry> selectUpdates(const std::vector<UpdateEntry>& updates,
                                       const HistoryQuery& query) {
    // Compared as text below. A bare date such as "2026-01-02" is a prefix of each time on that
    // day and sorts before them, so the whole day is included. With the Z left on, "03:04:05Z"
    // would sort after "03:04:05.123Z" and wrongly leave that record out.
    std::string since = query.since;
    if (!since.empty() && since.back() == 'Z') {
        since.pop_back();  // so a time of the same second, with milliseconds, still counts
    }
    std::vector<UpdateEntry> chosen;
    for (const auto& update : updates) {
        // Counted after the other conditions, so the limit means the newest N that match, not the
        // matches among the newest N. A limit of zero chooses nothing.
        if (query.last && chosen.size() >= *query.last) {
            break;
        }
        if (!query.device.empty() &&
            !selectorNamesDevice(query.device, update.text("port"), update.text("path"))) {
            continue;
        }
        // Matches the serial from before the update as well as the current one, so a device whose
        // serial was changed is found under both.
        if (!query.serial.empty() && update.serial() != query.serial &&
            update.text("serial") != query.serial) {
            continue;
        }
        if (!since.empty() && update.text("time") < since) {
            continue;
        }
        chosen.push_back(update);
    }
    return chosen;
}

std::optional<UpdateEntry> interruptedUpdateOf(const std::vector<UpdateEntry>& updates,
                                               const std::string& port,
                                               const std::optional<std::string>& serial) {
    if (port.empty()) {
        return std::nullopt;  // a device whose port is unknown cannot be known again
    }
    for (const auto& update : updates) {  // newest first: the first match is the latest
        if (update.text("port") != port) {
            continue;
        }
        const auto recorded = update.serial();
        // Only two known serials that differ show that another device used this port. If either is
        // missing the port alone decides, since a device stopped in mid-update may be unable to
        // tell its serial.
        if (serial && !serial->empty() && !recorded.empty() && recorded != *serial) {
            continue;
        }
        // The latest matching update settles the question: if it ran to its end, an older
        // interrupted one no longer matters and the search stops.
        if (update.interrupted()) {
            return update;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string interruptedNotice(const UpdateEntry& update) {
    std::string when = update.text("time");
    // Turns "2026-01-02T03:04:05.123Z" into "2026-01-02 03:04:05 UTC". The length test keeps
    // substr in range; a shorter time is shown as recorded.
    if (when.size() >= 19) {
        when = when.substr(0, 10) + " " + when.substr(11, 8) + " UTC";
    }
    const auto file = update.text("file");
    return "The last firmware update of this device was interrupted (" + platform::echo(when) +
           (file.empty() ? std::string()
                         : ", " + platform::echo(file, platform::kEchoFieldCharacters)) +
           "). Updating it again restores it.";
}

std::optional<std::string> lastSerialOnPort(const std::vector<UpdateEntry>& updates,
                                            const std::string& port) {
    if (port.empty()) {
        return std::nullopt;
    }
    for (const auto& update : updates) {  // newest first
        // Updates on the port with no recorded serial are passed over, so an older one may answer.
        // Inferred serials do not count, which keeps one guess from becoming the ground for the
        // next.
        if (update.text("port") == port && !update.serial().empty()) {
            return update.serial();
        }
    }
    return std::nullopt;
}

std::string resultText(const UpdateEntry& update) {
    // Must come first: the lines below dereference the finish record, which an interrupted update
    // does not have.
    if (update.interrupted()) {
        return std::string(kResultInterrupted);
    }
    const auto recorded = update.finished->value("result", json());
    if (recorded.is_string()) {
        return recorded.get<std::string>();
    }
    // layout 1: success or not
    return std::string(update.finished->value("success", false) ? kResultPassed : kResultFailed);
}

std::string historyTable(const std::vector<UpdateEntry>& updates) {
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"TIME", "SERIAL", "PORT", "RESULT", "VERSION", "FILE", "DURATION"});
    for (const auto& update : updates) {
        const Row row = rowOf(update);
        const std::string version = (row.versionBefore.empty() ? "?" : row.versionBefore) + " -> " +
                                    (row.versionAfter.empty() ? "?" : row.versionAfter);
        // An empty cell gets a dash so that the columns can still be told apart. Recorded text
        // goes through echo, so control characters in a file name cannot upset the terminal or the
        // layout.
        const auto field = [](const std::string& text) {
            return text.empty() ? std::string("-")
                                : platform::echo(text, platform::kEchoFieldCharacters);
        };
        cells.push_back({field(row.time), field(row.serial), field(row.port), row.result,
                         platform::echo(version, platform::kEchoFieldCharacters), field(row.file),
                         field(row.duration)});
    }
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            out += line[i];
            // The last column gets no padding, so lines do not end in spaces. Others are filled to
            // the widest cell plus two: a cell of 4 in a column 6 wide is followed by 4 spaces.
            if (i + 1 < line.size()) {
                out += std::string(widths[i] - line[i].size() + 2, ' ');
            }
        }
        text += out + "\n";
    }
    return text;
}

std::string historyCsv(const std::vector<UpdateEntry>& updates) {
    // every field of both records, one column each (a record of layout 1 leaves empty what it
    // lacks); text fields with their exact bytes
    static constexpr const char* kHeader =
        "id,host,station_id,operator,tool_version,start_time,end_time,port,path,serial,"
        "serial_inferred,serial_before,serial_after,mode_before,version_before,version_after,"
        "mode_after,file,sha256,image_checksum_value,image_checksum,image_length,jedec_id,result,"
        "firmware_state,failure_text,failure_step,failure_action,failure_address,failure_cause,"
        "failure_detail,protection_confirmed,isp_mode_left,warnings,duration_ms\r\n";
    // a number or a truth value as JSON writes it, a text as it is; "" for null or none
    const auto plain = [](const json& record, const char* key) {
        const auto it = record.find(key);
        if (it == record.end() || it->is_null()) {
            return std::string();
        }
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    std::string text = kHeader;
    for (const auto& update : updates) {
        // An empty object stands in for a missing finish record or failure, so every lookup below
        // finds nothing and gives an empty column, with no special case per field.
        const json none = json::object();
        const json& end = update.finished ? *update.finished : none;
        const auto failureIt = end.find("failure");
        // A failure that is null or of another type is treated as none, so the lookups are made on
        // an object in either case.
        const json& failure = failureIt != end.end() && failureIt->is_object() ? *failureIt : none;
        std::string address;
        if (const auto at = failure.find("address"); at != failure.end() && at->is_number()) {
            address = "0x" + platform::hex6(at->get<std::uint32_t>());
        }
        std::string warnings;
        if (const auto list = end.find("warnings"); list != end.end() && list->is_array()) {
            for (const auto& warning : *list) {
                if (warning.is_string()) {
                    warnings += (warnings.empty() ? "" : "; ") + warning.get<std::string>();
                }
            }
        }
        // The three serial columns depend on each other: serial holds the recorded or else the
        // inferred one, and serial_inferred says which. With no serial at all the flag is empty,
        // not "false".
        std::string serial = update.serial();
        const bool inferred = serial.empty() && !update.inferredSerial().empty();
        if (inferred) {
            serial = update.inferredSerial();
        }
        // The order must match the names in kHeader one for one; nothing checks this, so a column
        // added to one must be added at the same place in the other. Texts stored by setTextField
        // are read with text or textField to get their exact bytes back.
        const std::vector<std::string> fields = {
            update.text("id"),
            update.text("host"),
            update.text("stationId"),
            update.text("operator"),
            update.text("toolVersion"),
            update.text("time"),
            plain(end, "time"),
            update.text("port"),
            update.text("path"),
            serial,
            serial.empty() ? std::string() : (inferred ? "true" : "false"),
            update.text("serial"),
            textField(end, "serialAfter"),
            update.text("modeBefore"),
            update.text("versionBefore"),
            plain(end, "versionAfter"),
            plain(end, "modeAfter"),
            update.text("file"),
            update.text("fileSha256"),
            plain(update.started, "imageChecksumValue"),
            update.text("imageChecksum"),
            plain(update.started, "imageLength"),
            update.text("jedecId"),
            resultText(update),
            plain(end, "firmwareState"),
            plain(failure, "text"),
            plain(failure, "step"),
            plain(failure, "action"),
            address,
            plain(failure, "cause"),
            plain(failure, "detail"),
            plain(end, "protectionConfirmed"),
            plain(end, "ispModeLeft"),
            warnings,
            plain(end, "durationMs")};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            text += csvField(fields[i]);
            text += i + 1 < fields.size() ? "," : "\r\n";
        }
    }
    return text;
}

json historyJson(const std::vector<UpdateEntry>& updates) {
    json array = json::array();
    for (const auto& update : updates) {
        // A copy, so the caller's updates stay as they are. The start record's fields form the
        // item itself, including any "Bytes" companions.
        json item = update.started;
        // The item now stands for the whole update, so the kind of its first record would mislead.
        item.erase("kind");
        item["result"] = resultText(update);
        // An explicit null marks an update that has no finish record, so the key is there for each
        // item and a reader need not test for it.
        item["finished"] = update.finished ? *update.finished : json(nullptr);
        array.push_back(std::move(item));
    }
    return array;
}

}  // namespace norvane::history
