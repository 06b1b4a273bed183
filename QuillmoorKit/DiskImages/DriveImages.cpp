/*
 * Identifies disk image files, turns them into drive entries for a VM, and checks the text a user
 * types for network and physical disks. Adding an image starts with inspect, whose format decides
 * whether the file is referenced in place, converted, copied or refused. Files made in the bundle
 * go through one path: create the drives folder, pick a free name, then write the file and return
 * a DriveConfig that stores only the name. Failures while handling files are thrown as
 * DriveImageError or FileError, while the two input checks return a message, or nothing when the
 * text is acceptable. No state is kept between calls, so name and in-use checks reflect the moment
 * they run.
 */
#include "QuillmoorKit/DiskImages/DriveImages.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DiskImageFormat.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

std::string toString(DriveImageFormat format)
{
    // There is no default case, so compilers can warn when a new enumerator is left out. The
    // return after the switch is reached only by a value outside the enumerators.
    switch (format) {
    case DriveImageFormat::raw:
        return "raw";
    case DriveImageFormat::iso:
        return "iso";
    case DriveImageFormat::qcow2:
        return "qcow2";
    case DriveImageFormat::udif:
        return "udif";
    }
    return "";
}

std::optional<DriveImageFormat> driveImageFormatFromString(const std::string& text)
{
    // Searches through toString so the two directions can't disagree. A new format must be added
    // to this list as well, or its text will not be recognised. Matching is exact, so "RAW" gives
    // nothing.
    for (auto format :
        { DriveImageFormat::raw, DriveImageFormat::iso, DriveImageFormat::qcow2, DriveImageFormat::udif })
        if (toString(format) == text)
            return format;
    return std::nullopt;
}

DriveImageError DriveImageError::unreadable(std::string name)
{
    // The text is built before the name is moved into the result, since the moved-from string
    // could no longer be quoted.
    auto text = "\u201C" + name + "\u201D can't be opened.";
    return { DriveImageErrorKind::unreadable, std::move(name), 0, 0, std::move(text) };
}

DriveImageError DriveImageError::compressedDMG(std::string name)
{
    // For "Tools.dmg" the stem is "Tools", so the suggested command writes "Tools.img" beside the
    // original name.
    auto stem = fs::path(name).stem().string();
    auto text = "\u201C" + name
        + "\u201D is a compressed disk image, which VMs can't read. Make a raw copy in a terminal: "
        + "qemu-img convert -O raw \"" + name + "\" \"" + stem + ".img\"";
    return { DriveImageErrorKind::compressedDMG, std::move(name), 0, 0, std::move(text) };
}

DriveImageError DriveImageError::sizeOutOfRange(int64_t min, int64_t max)
{
    // This kind carries the limits and an empty name. The other factories here do the reverse and
    // leave both limits at 0.
    return { DriveImageErrorKind::sizeOutOfRange, "", min, max,
        "Choose a size from " + std::to_string(min) + " to " + std::to_string(max) + " GB." };
}

DriveImageError DriveImageError::alreadyInUse(std::string name)
{
    auto text = "\u201C" + name + "\u201D is already attached to this VM.";
    return { DriveImageErrorKind::alreadyInUse, std::move(name), 0, 0, std::move(text) };
}

namespace {

    std::string lowered(std::string text)
    {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes above 0x7F would be where char is signed.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    }

    // The extension without its dot.
    std::string extensionOf(const fs::path& path)
    {
        auto extension = path.extension().string();
        // substr(1) on an empty string would throw, so a name without an extension is returned as
        // it is.
        return extension.empty() ? extension : extension.substr(1);
    }

    // Absolute and standardised, without a trailing separator; links are kept.
    std::string standardizedPath(const fs::path& path)
    {
        // Works on the text alone: "/a/b/../c/" becomes "/a/c/" here and "/a/c" after the loop.
        // The size test below keeps the root "/" from becoming empty.
        auto text = fs::absolute(path).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    }

    fs::path makeDrivesFolder(const fs::path& bundle)
    {
        auto folder = DriveConfig::drivesFolder(bundle);
        std::error_code error;
        // An existing folder is not an error for create_directories, so the error code is tested
        // and not the returned bool, which is false in that case.
        fs::create_directories(folder, error);
        if (error)
            throw FileError("mkdir", folder, error.value());
        return folder;
    }

    // A new file of the given length that takes no space until written.
    void createSparseFile(const fs::path& path, int64_t length)
    {
        // O_EXCL makes the open fail if the name has appeared since it was chosen, so an existing
        // file is never truncated or reused.
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!file.isOpen())
            throw FileError("open", path, errno);
        if (::ftruncate(file.get(), off_t(length)) != 0) {
            // errno is saved first because closing and unlinking may overwrite it. The file is
            // then removed so a failed attempt doesn't leave an empty disk holding the name.
            int code = errno;
            file.reset();
            ::unlink(path.c_str());
            throw FileError("ftruncate", path, code);
        }
    }

    // Makes a base usable as a single file name: "/" and ":" become "-", and white space is
    // trimmed at both ends. " a/b " gives "a-b", and a base that ends up empty gives "Disk".
    std::string cleanBase(std::string base)
    {
        std::replace(base.begin(), base.end(), '/', '-');
        std::replace(base.begin(), base.end(), ':', '-');
        auto space = [](unsigned char c) { return std::isspace(c) != 0; };
        while (!base.empty() && space(base.front()))
            base.erase(base.begin());
        while (!base.empty() && space(base.back()))
            base.pop_back();
        return base.empty() ? "Disk" : base;
    }

    // Tries "Disk.img", then "Disk 2.img", "Disk 3.img" and so on until taken answers false. The
    // number goes before the extension, and the loop has no upper limit, so taken must answer
    // false at some point.
    std::string freeName(
        const std::string& rawBase, const std::string& extension, const std::function<bool(const std::string&)>& taken)
    {
        auto base = cleanBase(rawBase);
        auto candidate = base + "." + extension;
        for (int n = 2; taken(candidate); ++n)
            candidate = base + " " + std::to_string(n) + "." + extension;
        return candidate;
    }

    // Just enough of RFC 3986 for the NBD check: scheme, host, port and query items.
    struct URLParts {
        std::string scheme;
        std::optional<std::string> host;
        // Unset both when no port is given and when nothing follows the colon. The range is not
        // checked here.
        std::optional<int64_t> port;
        std::optional<std::string> query;
    };

    std::optional<URLParts> parseURL(const std::string& text)
    {
        for (unsigned char c : text) {
            // Spaces, control characters and these delimiters must be percent-encoded in a URL, so
            // a raw one rejects the whole text.
            if (c <= 0x20 || c == 0x7F || std::strchr("\"<>\\^`{|}", c))
                return std::nullopt;
        }
        size_t colon = 0;
        while (colon < text.size() && text[colon] != ':') {
            unsigned char c = text[colon];
            // A scheme starts with a letter, and digits, "+", "." and "-" may follow. This is what
            // lets "nbd+unix" through.
            bool allowed = std::isalpha(c) || (colon > 0 && (std::isdigit(c) || c == '+' || c == '.' || c == '-'));
            if (!allowed)
                return std::nullopt;
            ++colon;
        }
        if (colon == 0 || colon == text.size())
            return std::nullopt;
        URLParts parts;
        parts.scheme = lowered(text.substr(0, colon));
        std::string rest = text.substr(colon + 1);
        // The fragment is cut before the query is looked for, so a "?" after "#" is not taken as
        // the start of a query.
        if (auto hash = rest.find('#'); hash != std::string::npos)
            rest.resize(hash);
        if (auto question = rest.find('?'); question != std::string::npos) {
            parts.query = rest.substr(question + 1);
            rest.resize(question);
        }
        if (rest.rfind("//", 0) == 0) {
            auto authority
                = rest.substr(2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
            // User information ends at the last "@" and is dropped, so a colon inside it can't be
            // mistaken for the one before the port.
            if (auto at = authority.rfind('@'); at != std::string::npos)
                authority = authority.substr(at + 1);
            std::string host = authority;
            std::string port;
            // A bracketed IPv6 address contains colons of its own, so the port is looked for only
            // after "]". "[::1]:10809" gives host "[::1]", brackets included, and port 10809.
            if (!authority.empty() && authority.front() == '[') {
                auto close = authority.find(']');
                if (close == std::string::npos)
                    return std::nullopt;
                host = authority.substr(0, close + 1);
                auto after = authority.substr(close + 1);
                if (!after.empty()) {
                    if (after.front() != ':')
                        return std::nullopt;
                    port = after.substr(1);
                }
            } else if (auto colon = authority.find(':'); colon != std::string::npos) {
                host = authority.substr(0, colon);
                port = authority.substr(colon + 1);
            }
            parts.host = host;
            if (!port.empty()) {
                // Eighteen digits always fit in an int64_t, so std::stoll below can't overflow.
                // Such a port still parses here and is turned down later by the range check.
                if (port.size() > 18
                    || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
                    return std::nullopt;
                parts.port = std::stoll(port);
            }
        }
        return parts;
    }

    // Turns "%2Ftmp" into "/tmp" and leaves "+" as it is. A "%" without two hex digits after it
    // fails the whole text instead of being copied.
    std::optional<std::string> percentDecode(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            if (i + 2 >= text.size() || !std::isxdigit((unsigned char)text[i + 1])
                || !std::isxdigit((unsigned char)text[i + 2]))
                return std::nullopt;
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        return out;
    }

    // Splits a Linux whole-disk or partition name into (disk, partition suffix); none for other names.
    std::optional<std::pair<std::string, std::string>> splitDiskName(const std::string& name)
    {
        // Returns the index after the run of digits starting at the given place. Getting the same
        // index back means that there were no digits.
        auto digitsFrom = [&](size_t at) {
            size_t end = at;
            while (end < name.size() && std::isdigit((unsigned char)name[end]))
                ++end;
            return end;
        };
        auto split = [&](size_t diskEnd) { return std::make_pair(name.substr(0, diskEnd), name.substr(diskEnd)); };
        // sdX, vdX, xvdX, hdX: letters name the disk, digits the partition.
        for (std::string_view prefix : { "sd", "vd", "xvd", "hd" }) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            size_t end = prefix.size();
            while (end < name.size() && name[end] >= 'a' && name[end] <= 'z')
                ++end;
            // At least one letter must follow the prefix, and only digits may come after the
            // letters. "sda1" splits into "sda" and "1", while "sd1" and "sda-x" are refused.
            if (end == prefix.size() || digitsFrom(end) != name.size())
                return std::nullopt;
            return split(end);
        }
        // nvmeXnY and mmcblkN: "p" and digits name the partition.
        size_t end = 0;
        if (name.rfind("nvme", 0) == 0) {
            end = digitsFrom(4);
            // Both numbers are required, the one after "nvme" and the one after "n". In
            // "nvme0n1p2" the disk ends at index 7, giving "nvme0n1" and "p2".
            if (end == 4 || end >= name.size() || name[end] != 'n' || digitsFrom(end + 1) == end + 1)
                return std::nullopt;
            end = digitsFrom(end + 1);
        } else if (name.rfind("mmcblk", 0) == 0) {
            end = digitsFrom(6);
            if (end == 6)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        // Nothing after the disk name means the whole disk, returned with an empty suffix that
        // callers test for.
        if (end == name.size())
            return split(end);
        if (name[end] != 'p' || digitsFrom(end + 1) != name.size())
            return std::nullopt;
        return split(end);
    }

}

namespace DriveImages {

    // Content decides before the name does: the QCOW2 magic, the UDIF trailer and the optical disc
    // signatures are tried in turn, and the extension counts only if none of them match. Only
    // failing to open the file throws. Later read failures just make a test not match, so the
    // answer falls back towards raw.
    DriveImageInfo inspect(const fs::path& path)
    {
        FileDescriptor file;
        try {
            file = openForReading(path);
        } catch (const FileError&) {
            throw DriveImageError::unreadable(path.filename().string());
        }
        // Stays 0 if the size can't be measured, which also skips the trailer and signature tests
        // below.
        uint64_t fileSize = 0;
        try {
            fileSize = measureFileSize(file, path);
        } catch (const FileError&) {
        }
        auto readOrNothing = [&](uint64_t offset, size_t count) {
            try {
                return readAvailable(file, offset, count, path);
            } catch (const FileError&) {
                return std::vector<uint8_t>();
            }
        };
        auto head = readOrNothing(0, QCOW2Header::headerBytes);
        // Starts as raw with the file's own length, capped so the conversion to a signed number
        // can't turn negative.
        DriveImageInfo info { DriveImageFormat::raw, int64_t(std::min<uint64_t>(fileSize, INT64_MAX)) };
        if (DiskImageFormats::hasQCOW2Magic(head)) {
            info.format = DriveImageFormat::qcow2;
            // A damaged header doesn't change the format, as the magic has already matched. The
            // size is then reported as 0 rather than as the length of the container file.
            try {
                info.logicalSize = int64_t(std::min<uint64_t>(QCOW2Header::parse(head).virtualSize, INT64_MAX));
            } catch (const Error&) {
                info.logicalSize = 0;
            }
            return info;
        }
        auto equals = [](const std::vector<uint8_t>& bytes, std::string_view text) {
            // Lengths are compared first, so a short or failed read never matches.
            return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
        };
        // A UDIF image keeps its "koly" block in the last 512 bytes. The size test comes first
        // because the unsigned subtraction would wrap for a smaller file.
        if (fileSize >= 512 && equals(readOrNothing(fileSize - 512, 4), "koly")) {
            info.format = DriveImageFormat::udif;
            return info;
        }
        // The signature takes the five bytes from 32769 to 32773, so a file needs at least 32774
        // bytes to hold one.
        if (fileSize >= 32774) {
            auto signature = readOrNothing(32769, 5);
            for (auto known : { "CD001", "BEA01", "NSR02", "NSR03" }) {
                if (equals(signature, known)) {
                    info.format = DriveImageFormat::iso;
                    return info;
                }
            }
        }
        if (lowered(extensionOf(path)) == "iso")
            info.format = DriveImageFormat::iso;
        return info;
    }

    // Numbering starts at 2: with no disks in the list the name is "Disk 2", and with two it is
    // "Disk 4". CD drives don't count. The name may still be taken, so createBlankDrive passes it
    // through freeFileName.
    std::string suggestedDiskName(const std::vector<DriveConfig>& drives)
    {
        auto disks = std::count_if(
            drives.begin(), drives.end(), [](const DriveConfig& drive) { return drive.kind == DriveKind::disk; });
        return "Disk " + std::to_string(disks + 2);
    }

    std::string freeFileName(const std::string& base, const std::string& extension, const fs::path& folder,
        const std::function<bool(const fs::path&)>& exists)
    {
        return freeName(base, extension, [&](const std::string& candidate) {
            if (exists)
                return exists(folder / candidate);
            std::error_code error;
            // symlink_status looks at the link itself, so a dangling link counts as taken too.
            return fs::exists(fs::symlink_status(folder / candidate, error));
        });
    }

    std::string freeFileName(const std::string& base, const std::string& extension, const std::set<std::string>& taken)
    {
        return freeName(base, extension,
            [&](const std::string& candidate) { return taken.contains(fs::path(candidate).filename().string()); });
    }

    DriveConfig createBlankDrive(
        const fs::path& bundle, int64_t sizeGB, const std::vector<DriveConfig>& drives, DriveInterface interface)
    {
        // Checked before anything is created, so a refused size leaves no folder or file behind.
        // It also bounds the multiplication below.
        if (sizeGB < minimumSizeGB || sizeGB > maximumSizeGB)
            throw DriveImageError::sizeOutOfRange(minimumSizeGB, maximumSizeGB);
        auto folder = makeDrivesFolder(bundle);
        auto name = freeFileName(suggestedDiskName(drives), "img", folder);
        // Sizes are decimal gigabytes, so 64 GB gives a file of 64,000,000,000 bytes.
        createSparseFile(folder / name, sizeGB * 1'000'000'000);
        return DriveConfig(UUID::random(), DriveKind::disk, DriveSource::bundle, name, false, interface);
    }

    // Only a raw image obeys copyIntoBundle. An ISO is referenced in place as a read-only USB CD
    // drive, a QCOW2 image is converted into the bundle, and a UDIF image is refused. An image
    // already attached by path is turned down before any of this work starts.
    DriveConfig addImageFile(const fs::path& image, const fs::path& bundle, const std::vector<DriveConfig>& drives,
        bool copyIntoBundle, const FileCloner& cloner, const ProgressFunction& progress)
    {
        auto info = inspect(image);
        auto path = standardizedPath(image);
        auto fileName = image.filename().string();
        for (const auto& drive : drives) {
            // Compares with the same standardised form that is stored as the reference below, so
            // "/a/./x.img" matches "/a/x.img". Links are not resolved, so two paths to one file
            // count as different.
            if (drive.source == DriveSource::external && drive.reference == path)
                throw DriveImageError::alreadyInUse(fileName);
        }
        auto base = image.stem().string();
        switch (info.format) {
        case DriveImageFormat::iso:
            return DriveConfig(
                UUID::random(), DriveKind::cdrom, DriveSource::external, path, true, DriveInterface::usb);
        case DriveImageFormat::udif:
            throw DriveImageError::compressedDMG(fileName);
        case DriveImageFormat::qcow2: {
            auto folder = makeDrivesFolder(bundle);
            auto name = freeFileName(base, "img", folder);
            DiskImageConverter::convertQCOW2(image, folder / name, 0, progress);
            return DriveConfig(
                UUID::random(), DriveKind::disk, DriveSource::bundle, name, false, DriveInterface::virtio);
        }
        case DriveImageFormat::raw:
            break;
        }
        if (!copyIntoBundle)
            return DriveConfig(
                UUID::random(), DriveKind::disk, DriveSource::external, path, false, DriveInterface::virtio);
        auto folder = makeDrivesFolder(bundle);
        auto extension = lowered(extensionOf(image));
        auto name = freeFileName(base, extension.empty() ? "img" : extension, folder);
        // In the copy's own unit, data without holes: against the logical size a sparse image's
        // bar would stop short and jump at the end.
        double total = double(std::max<int64_t>(SparseFile::dataSize(image), 1));
        cloner.cloneItem(
            image, folder / name, [&](int64_t copied) { return progress ? progress(double(copied) / total) : true; });
        // Ends the bar at 1.0 whatever the last report was. The copy is complete by now, so the
        // answer is ignored.
        if (progress)
            progress(1.0);
        return DriveConfig(UUID::random(), DriveKind::disk, DriveSource::bundle, name, false, DriveInterface::virtio);
    }

    // Does nothing for files outside the bundle, even when deletion is requested. A file that has
    // already gone is not an error, so removing a drive twice is harmless.
    void removeDriveFile(const DriveConfig& drive, const fs::path& bundle, bool deleteFile)
    {
        if (!deleteFile || drive.source != DriveSource::bundle)
            return;
        auto file = drive.fileURL(bundle);
        if (!file)
            return;
        std::error_code error;
        // The link itself is examined and later removed, not its target, so a dangling link in the
        // bundle can be deleted as well.
        if (!fs::exists(fs::symlink_status(*file, error)))
            return;
        if (::remove(file->c_str()) != 0)
            throw FileError("remove", *file, errno);
    }

    // A drive whose source is neither external nor bundle is never reported. The exists callback
    // is called without a check, so it must be set here, unlike in freeFileName.
    std::vector<DriveConfig> missingDrives(const std::vector<DriveConfig>& drives, const fs::path& bundle,
        const std::function<bool(const fs::path&)>& exists)
    {
        std::vector<DriveConfig> missing;
        auto folder = DriveConfig::drivesFolder(bundle);
        for (const auto& drive : drives) {
            bool gone = false;
            if (drive.source == DriveSource::external) {
                gone = !exists(drive.reference);
            } else if (drive.source == DriveSource::bundle) {
                // The name tests run first and short-circuit, so exists is not asked about a
                // reference that fails them. Such a drive is listed as missing even if a file is
                // there.
                gone = !BundlePath::isSafeFileName(drive.reference)
                    || !BundlePath::isInside(folder / drive.reference, folder) || !exists(folder / drive.reference);
            }
            if (gone)
                missing.push_back(drive);
        }
        return missing;
    }

    std::optional<std::string> nbdURLProblem(const std::string& raw)
    {
        auto text = std::string(Text::trimmed(raw, Text::spacesAndTabs));
        auto url = parseURL(text);
        if (!url || url->scheme.empty())
            return "Enter a URL like nbd://server:10809/export.";
        const auto& scheme = url->scheme;
        bool network = scheme == "nbd" || scheme == "nbds" || scheme == "nbd+tcp" || scheme == "nbds+tcp";
        bool socket = scheme == "nbd+unix" || scheme == "nbds+unix";
        if (!network && !socket)
            return "Use an nbd:// or nbds:// URL.";
        if (network) {
            if (!url->host || url->host->empty())
                return "Add the server\u2019s name or address.";
            // A missing port is accepted. Only a port that was given is held to the range.
            if (url->port && (*url->port < 1 || *url->port > 65535))
                return "Use a port from 1 to 65535.";
            return std::nullopt;
        }
        // One message serves every failure of the socket form: no query, no socket item, bad
        // encoding, or a path that isn't absolute.
        const std::string socketProblem = "Add the socket path, like ?socket=/tmp/nbd.sock.";
        if (!url->query)
            return socketProblem;
        std::stringstream items(*url->query);
        std::string item;
        while (std::getline(items, item, '&')) {
            auto equals = item.find('=');
            // Names are decoded before the comparison, so an encoded spelling of "socket" is
            // recognised too. With no "=" the whole item is the name.
            auto name = percentDecode(item.substr(0, equals));
            if (!name)
                return socketProblem;
            if (*name != "socket")
                continue;
            if (equals == std::string::npos)
                return socketProblem;
            // The first socket item decides the result, and later ones are not looked at.
            // "socket=%2Ftmp%2Fnbd.sock" decodes to "/tmp/nbd.sock" and passes.
            auto value = percentDecode(item.substr(equals + 1));
            if (!value || value->empty() || value->front() != '/')
                return socketProblem;
            return std::nullopt;
        }
        return socketProblem;
    }

    // Collects bare device names such as "sda2" or "dm-0" from mounts, swap areas and sysfs
    // holders. Sources that can't be read add nothing and raise no error.
    std::set<std::string> hostDisksInUse()
    {
        std::set<std::string> names;
        auto addDevice = [&](const std::string& source) {
            if (source.rfind("/dev/", 0) != 0)
                return;
            std::error_code error;
            // Resolves links such as those under /dev/mapper to the kernel's device name. If that
            // fails, the last part of the given path is used instead.
            auto real = fs::canonical(source, error);
            names.insert((error ? fs::path(source) : real).filename().string());
        };
        std::ifstream mounts("/proc/self/mounts");
        std::string line;
        // The device is the first field of a mount line. Entries such as "proc" or "tmpfs" are
        // dropped by the /dev/ test, as is the header line of /proc/swaps below.
        while (std::getline(mounts, line))
            addDevice(line.substr(0, line.find(' ')));
        std::ifstream swaps("/proc/swaps");
        while (std::getline(swaps, line))
            addDevice(line.substr(0, line.find_first_of(" \t")));
        // Disks and partitions held by device-mapper (LVM, encryption) or RAID are in use too.
        std::error_code error;
        for (const auto& disk : fs::directory_iterator("/sys/block", error)) {
            auto holders = [](const fs::path& device) {
                std::error_code ignored;
                return fs::exists(device / "holders", ignored) && !fs::is_empty(device / "holders", ignored);
            };
            if (holders(disk.path()))
                names.insert(disk.path().filename().string());
            std::error_code inner;
            for (const auto& entry : fs::directory_iterator(disk.path(), inner)) {
                std::error_code ignored;
                // sysfs gives a "partition" file only to partition folders, which separates them
                // from other entries such as "queue".
                if (fs::exists(entry.path() / "partition", ignored) && holders(entry.path()))
                    names.insert(entry.path().filename().string());
            }
        }
        return names;
    }

    std::optional<std::string> physicalDiskProblem(const std::string& text, const std::set<std::string>& inUse)
    {
        // This test must come before the split is dereferenced below, as that relies on a
        // recognised name. "/dev/mapper/x" is refused here.
        if (text.rfind("/dev/", 0) != 0 || !splitDiskName(text.substr(5)))
            return "Enter a disk like /dev/sdb. See its name with lsblk.";
        auto [disk, partition] = *splitDiskName(text.substr(5));
        if (!partition.empty())
            return "Use the whole disk (like /dev/sdb), not a partition.";
        // The host's own disk: it, or any of its partitions, is mounted, swapped on or held.
        for (const auto& name : inUse) {
            auto split = splitDiskName(name);
            // An entry blocks its whole disk: "nvme0n1p2" in the set splits to "nvme0n1" and so
            // rules out /dev/nvme0n1. Names that don't split, such as "dm-0", can only match
            // directly.
            if (name == disk || (split && split->first == disk))
                return "That's one of this computer's own disks. Choose an external disk.";
        }
        return std::nullopt;
    }

    std::optional<std::string> physicalDiskProblem(const std::string& text)
    {
        // Takes a new snapshot of the host on each call, while the overload above accepts a given
        // set and touches no system files.
        return physicalDiskProblem(text, hostDisksInUse());
    }

}

}
