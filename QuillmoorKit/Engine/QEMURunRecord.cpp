/*
 * Turns run records into single-line JSON files, one per run, and back. `write` encodes a record
 * into a hidden temporary file and renames it into place; `loadAll` passes the finished files
 * through `decode` and skips those that fail. `write` and `remove` both derive the file name from
 * the record's id, so `decode` has to refuse an id that could lead out of the folder. Optional
 * fields are left out when unset, and `decode` reads a missing key as unset.
 */
#include "QuillmoorKit/Engine/QEMURunRecord.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // Records are a few hundred bytes; anything far larger is not one of ours.
    constexpr size_t maxRecordBytes = 1 << 20;

    int32_t readPID(const Json& value, std::string_view what)
    {
        int64_t pid = JsonRead::integer(value, what);
        // Checked before the cast, which would otherwise wrap silently: 4294967296 would become 0,
        // a different process id.
        if (pid < std::numeric_limits<int32_t>::min() || pid > std::numeric_limits<int32_t>::max())
            throw DecodingError(std::string(what) + " is out of range.");
        return static_cast<int32_t>(pid);
    }

    // Only "YYYY-MM-DDTHH:MM:SSZ": no fraction, no offset.
    Date readDate(const Json& value, std::string_view what)
    {
        std::string text = JsonRead::string(value, what);
        auto date = ISO8601::parse(text);
        // Narrows what the parser lets through: "2026-12-17T06:05:16Z" has 20 characters, with
        // ".5" it has 22, and an offset such as "+01:00" doesn't end in Z.
        if (!date || text.size() != 20 || text.back() != 'Z')
            throw DecodingError(std::string(what) + " is not a date.");
        return *date;
    }

    fs::path fileOf(const QEMURunRecord& record, const fs::path& folder)
    {
        return folder / (record.id + ".json");
    }

}

fs::path QEMURunRecord::defaultDirectory()
{
    return QEMUEngineInstallation::defaultRoot().parent_path() / "EngineRuns";
}

const std::string& QEMURunRecord::currentHostToken()
{
    // A function-local static is initialised once, even when several threads arrive together.
    // Being random, the token tells this instance from a later one that happens to get the same
    // process id.
    static const std::string token = UUID::random().text();
    return token;
}

std::string QEMURunRecord::encoded() const
{
    // Members in the record's own order, as the format has them.
    nlohmann::ordered_json json;
    json["id"] = id;
    json["bundlePath"] = bundlePath;
    json["hostPID"] = hostPID;
    if (hostExecutable)
        json["hostExecutable"] = *hostExecutable;
    if (hostToken)
        json["hostToken"] = *hostToken;
    // Set explicitly so that a run without children is stored as []. An untouched value would be
    // null, which `decode` refuses.
    json["children"] = nlohmann::ordered_json::array();
    for (const auto& child : children) {
        nlohmann::ordered_json item;
        item["pid"] = child.pid;
        item["executable"] = child.executable;
        if (child.startTime)
            item["startTime"] = *child.startTime;
        json["children"].push_back(std::move(item));
    }
    json["startedAt"] = ISO8601::format(startedAt);
    // Indent -1 keeps the text on one line. Linux paths may hold bytes that are not UTF-8; the
    // replace handler substitutes them, where the default would throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

QEMURunRecord QEMURunRecord::decode(std::string_view text)
{
    Json json;
    try {
        json = JsonCoding::parse(text, 8);
    } catch (const JsonError& e) {
        // Rethrown so that malformed JSON and a wrong structure reach the caller as the same type.
        throw DecodingError(e.text());
    }
    if (!json.is_object())
        throw DecodingError("A run record is not an object.");
    QEMURunRecord record;
    record.id = JsonRead::string(JsonRead::required(json, "id"), "id");
    // The id names the record's file: a plain name, never a path.
    if (record.id.empty() || record.id.starts_with(".") || record.id.find('/') != std::string::npos)
        throw DecodingError("id is not a run identifier.");
    record.bundlePath = JsonRead::string(JsonRead::required(json, "bundlePath"), "bundlePath");
    record.hostPID = readPID(JsonRead::required(json, "hostPID"), "hostPID");
    record.hostExecutable = JsonRead::optionalString(json, "hostExecutable");
    record.hostToken = JsonRead::optionalString(json, "hostToken");
    const Json& children = JsonRead::required(json, "children");
    if (!children.is_array())
        throw DecodingError("children is not a list.");
    for (const Json& item : children) {
        Child child;
        child.pid = readPID(JsonRead::required(item, "pid"), "pid");
        child.executable = JsonRead::string(JsonRead::required(item, "executable"), "executable");
        if (auto start = JsonRead::optionalInteger(item, "startTime")) {
            // Checked before the conversion to unsigned, which would turn -1 into the largest
            // 64-bit value.
            if (*start < 0)
                throw DecodingError("startTime is out of range.");
            child.startTime = static_cast<uint64_t>(*start);
        }
        record.children.push_back(std::move(child));
    }
    record.startedAt = readDate(JsonRead::required(json, "startedAt"), "startedAt");
    return record;
}

fs::path QEMURunRecord::write(const QEMURunRecord& record, const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FileError("mkdir", folder, error.value());
    // Atomic for readers, but not flushed to disk: after a power loss no engine process is left
    // to reap, so a lost record costs nothing, while a flush would delay every start.
    fs::path file = fileOf(record, folder);
    // In the same folder, because rename can't cross file systems. The ending .tmp keeps a
    // half-written file out of `loadAll`, which takes only names ending in .json.
    fs::path temporary = folder / ("." + record.id + ".json.tmp");
    std::string bytes = record.encoded();
    {
        // O_TRUNC clears what an interrupted write may have left under this name. 0600 limits
        // access to the owner, and O_CLOEXEC keeps the descriptor from programs started meanwhile.
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.isOpen())
            throw FileError("open", temporary, errno);
        // write may accept only part of the bytes, so the loop goes on from `done`; an
        // interruption by a signal is simply retried.
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so EIO stands in. The code is saved before the
                // removal, which could overwrite errno.
                int code = n < 0 ? errno : EIO;
                fs::remove(temporary, error);
                throw FileError("write", temporary, code);
            }
            done += size_t(n);
        }
    }
    // The inner scope has closed the file by now. rename replaces an existing record of the same
    // id in one step, so a reader finds the old or the new one, never a mixture.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int code = errno;
        fs::remove(temporary, error);
        throw FileError("rename", file, code);
    }
    return file;
}

void QEMURunRecord::remove(const QEMURunRecord& record, const fs::path& folder)
{
    std::error_code ignored;
    fs::remove(fileOf(record, folder), ignored);
}

std::vector<QEMURunRecord> QEMURunRecord::loadAll(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets the error and the loop never runs, which gives an empty list. If a
    // later step fails, the names gathered so far are still used.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.ends_with(".json"))
            names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    std::vector<QEMURunRecord> records;
    for (const auto& name : names) {
        // The try is inside the loop, so one unreadable file doesn't cost the others.
        try {
            records.push_back(decode(FileIO::read(folder / name, maxRecordBytes)));
        } catch (const Error&) {
            // Left in place: perhaps a newer version's, or being written.
        }
    }
    return records;
}

}
