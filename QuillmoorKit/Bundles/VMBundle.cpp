/*
 * Handles a VM's package folder: it names the files inside, creates and measures the package,
 * reads and writes its documents and moves it to other folders. A bundle holds a standardized path
 * and asks the disk anew on each call. A move is a rename where that works; across volumes the
 * package is copied under a staging name, renamed to the target, and only then is the original set
 * aside and removed. If the original won't go, the move tries to take the copy back or to give it
 * another identity. The goneForGood pair tells a deleted package from one whose volume may just be
 * away.
 */
#include "QuillmoorKit/Bundles/VMBundle.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Bundles/VMMoveError.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // Indexed by the value of File, so the order here has to match the enumerators.
    constexpr std::array<std::string_view, 16> fileNames { "Config.json", "Disk.img", "AuxiliaryStorage",
        "HardwareModel", "MachineIdentifier", "NVRAM", "SavedState.vzvmsave", "SavedState.json", "Thumbnail.heic",
        "Snapshots", "QEMU.json", "Disk.qcow2", "NVRAM.fd", "TPM", "Unattend.iso", "Engine.log" };

    // Settings documents are small; anything this large is not one.
    constexpr size_t maximumDocumentBytes = size_t(64) << 20;

    bool itemExists(const fs::path& path)
    {
        // lstat looks at the item itself, so a link without a target counts as existing.
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0;
    }

    void removeQuietly(const fs::path& path)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // The flags decide about a missing file: with 0, as growDisk passes, it is an error and
    // nothing is created.
    void setLength(const fs::path& path, int64_t length, int openFlags)
    {
        FileDescriptor fd(::open(path.c_str(), openFlags | O_WRONLY | O_CLOEXEC, 0644));
        if (!fd.isOpen())
            throw FileError("open", path, errno);
        if (::ftruncate(fd.get(), off_t(length)) != 0)
            throw FileError("ftruncate", path, errno);
    }

    std::string folderNameWithoutExtension(const fs::path& url)
    {
        return url.stem().string();
    }

    // The names of the packages in a folder, without their extension; an unreadable folder has none.
    std::set<std::string> packageNames(const fs::path& folder)
    {
        std::set<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            auto name = it->path().filename().string();
            auto lower = Text::lowercased(name);
            // The ending is 10 characters with its dot: "Work.quillmoor" has 14 and gives "work".
            if (lower.size() >= 10 && lower.ends_with(".quillmoor"))
                names.insert(lower.substr(0, lower.size() - 10));
        }
        return names;
    }

}

std::string_view VMBundle::fileName(File file)
{
    return fileNames[size_t(file)];
}

// The name has to match exactly, upper and lower case included.
std::optional<VMBundle::File> VMBundle::file(std::string_view name)
{
    for (auto file : allFiles)
        if (fileName(file) == name)
            return file;
    return std::nullopt;
}

bool VMBundle::isFolder(File file)
{
    return file == File::snapshots || file == File::tpm;
}

namespace {

    // Absolute, with no empty, "." or ".." component and no trailing "/": standard as it is.
    bool isStandard(const std::string& text)
    {
        if (text.empty() || text[0] != '/')
            return false;
        if (text.size() == 1)
            return true;
        // The condition lets start equal the size, so a trailing slash is seen: "/a/" gives "a"
        // and then an empty component, which fails.
        for (size_t start = 1; start <= text.size();) {
            size_t end = std::min(text.find('/', start), text.size());
            std::string_view component(text.data() + start, end - start);
            if (component.empty() || component == "." || component == "..")
                return false;
            start = end + 1;
        }
        return true;
    }

}

bool VMBundle::goneForGood(const fs::path& path)
{
    // exists follows links. When it can't tell, the answer is no, since "gone" must rest on proof.
    std::error_code error;
    if (fs::exists(path, error) || error)
        return false;
    struct stat own {
    }, parent {};
    const auto folder = path.parent_path();
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode))
        return false;
    // The folder is the top of a volume that is mounted now, so what is missing there really is
    // missing.
    if (::stat(folder.parent_path().c_str(), &parent) == 0 && parent.st_dev != own.st_dev)
        return true;
    // An empty folder on its parent's volume may be the mount point of a volume that is away; only
    // other content shows that the folder itself is the place. is_empty also gives false on
    // failure, so the error is tested after it.
    return !fs::is_empty(folder, error) && !error;
}

namespace {
    // Whether a volume is mounted at `folder` now: the root folder, or one on another volume than
    // its parent's.
    bool isMountPoint(const fs::path& folder)
    {
        struct stat own {
        }, parent {};
        if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || ::stat((folder / "..").c_str(), &parent) != 0)
            return false;
        // The root folder is its own parent, so there both the device and the inode are equal.
        return own.st_dev != parent.st_dev || own.st_ino == parent.st_ino;
    }
}

bool VMBundle::goneForGood(const fs::path& path, const std::optional<fs::path>& volume)
{
    // The first test is enough when it says yes. A package that was alone in an ordinary folder
    // gets past it, and only the volume noted earlier can settle that case.
    if (goneForGood(path))
        return true;
    if (!volume)
        return false;
    std::error_code error;
    // Only ENOENT counts as missing. A link without a target is still an item, and a lack of
    // permission says nothing about the package.
    if (fs::exists(fs::symlink_status(path, error)) || error.value() != ENOENT)
        return false;
    // The package is missing, so only the part of its path that exists can be resolved.
    auto resolved = fs::weakly_canonical(path, error);
    if (error)
        return false;
    // Compared by component, not by text: a volume at /media/disk covers /media/disk/VMs but not
    // /media/disk2.
    auto [end, inside] = std::mismatch(volume->begin(), volume->end(), resolved.begin(), resolved.end());
    // Without the volume (away, its folder left empty or gone) the package may come back with it.
    return end == volume->end() && isMountPoint(*volume);
}

std::optional<fs::path> VMBundle::volumeOf(const fs::path& path)
{
    std::error_code error;
    auto here = fs::canonical(path, error);
    struct stat own { };
    if (error || ::stat(here.c_str(), &own) != 0)
        return std::nullopt;
    // Climbs until the parent lies on another device. With a volume mounted at /media/disk,
    // /media/disk/VMs/A.quillmoor gives /media/disk; when no device changes on the way up, the
    // result is the root folder. The path was made canonical first, so each parent is the real
    // one.
    while (here.has_relative_path()) {
        struct stat parent { };
        auto up = here.parent_path();
        if (::stat(up.c_str(), &parent) != 0)
            return std::nullopt;
        if (parent.st_dev != own.st_dev)
            return here;
        here = up;
    }
    return here;
}

fs::path VMBundle::standardized(const fs::path& path)
{
    // Most paths come standard already (from a listing or another bundle): splitting them into
    // components costs a library's scan more than reading its folder does.
    if (isStandard(path.native()))
        return path;
    // Works on the text alone: links aren't resolved, so a folder reached through a link keeps a
    // path of its own.
    auto normal = fs::absolute(path).lexically_normal();
    auto text = normal.string();
    // Normalizing keeps a trailing slash, and parent_path would then give the folder itself. The
    // size test spares the root "/".
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string VMBundle::standardizedText(const fs::path& path)
{
    return isStandard(path.native()) ? path.native() : standardized(path).native();
}

VMBundle::VMBundle(const fs::path& url)
    : m_url(std::make_shared<const fs::path>(standardized(url)))
{
}

bool VMBundle::hasBundleExtension(const fs::path& url)
{
    return hasBundleExtensionText(url.native());
}

bool VMBundle::hasBundleExtensionText(std::string_view text)
{
    // The extension as path::extension finds it: after the name's last dot, unless that dot begins
    // the name. Only ASCII letters have a lower case among "quillmoor"'s, so no case mapping is needed.
    const std::string_view name = text.substr(text.rfind('/') + 1);
    // Something has to stand before the dot: ".quillmoor" alone is 10 characters and is refused,
    // "a.quillmoor" is 11 and passes. Without a slash, rfind gives npos and adding 1 wraps to 0,
    // so the whole text is taken as the name.
    if (name.size() <= fileExtension.size() + 1 || name[name.size() - fileExtension.size() - 1] != '.')
        return false;
    return std::equal(
        fileExtension.begin(), fileExtension.end(), name.end() - fileExtension.size(), [](char expected, char found) {
            return expected == (found >= 'A' && found <= 'Z' ? found - 'A' + 'a' : found);
        });
}

namespace {

    // Where a Config.json is read from, when the caller has looked at it already.
    struct LookedConfig {
        // References into the caller's arguments, so this may not outlive the call it is made for.
        const struct stat& looked;
        int folder;
        const std::string& name;
    };

    std::string configBytes(const fs::path& path, const LookedConfig* looked)
    {
        try {
            return looked ? FileIO::read(looked->name, looked->looked, maximumDocumentBytes, looked->folder)
                          : FileIO::read(path, maximumDocumentBytes);
        } catch (const FileError&) {
            throw VMConfigError::unreadable("Config.json is missing");
        }
    }

    VMConfig loadedConfig(const fs::path& path, const LookedConfig* looked)
    {
        auto decoded = VMConfig::decode(configBytes(path, looked));
        if (!decoded.needsRewrite)
            return decoded.config;
        // The rewritten file is read back, so the result is what is now stored. Where writing or
        // reading back fails, as in a read-only folder, the settings decoded from the old file are
        // used. Writing goes by the path even when reading went through an open folder.
        try {
            decoded.config.write(path);
            return VMConfig::decode(FileIO::read(path, maximumDocumentBytes)).config;
        } catch (const std::exception&) {
            return decoded.config;
        }
    }

}

// Leaves the file as it is even when decoding asks for a rewrite; loadConfig would write it.
VMConfig VMBundle::readConfig() const
{
    return VMConfig::decode(configBytes(config(), nullptr)).config;
}

VMConfig VMBundle::loadConfig() const
{
    return loadedConfig(config(), nullptr);
}

VMConfig VMBundle::loadConfig(const struct stat& looked, int folder, const std::string& name) const
{
    const LookedConfig where { looked, folder, name };
    return loadedConfig(config(), &where);
}

VMBundle VMBundle::create(const VMConfig& config, const fs::path& url)
{
    VMBundle bundle(url);
    if (itemExists(bundle.url()))
        throw VMBundleError::alreadyExists(bundle.url().filename().string());
    // mkdir settles a race between two creators: the later one gets EEXIST and leaves before the
    // cleanup below, which therefore removes only a folder made by this call.
    if (::mkdir(bundle.url().c_str(), 0755) != 0) {
        if (errno == EEXIST)
            throw VMBundleError::alreadyExists(bundle.url().filename().string());
        throw FileError("mkdir", bundle.url(), errno);
    }
    try {
        NoRoomError::writeAtomically(bundle.config(), config.jsonData());
        createDiskImage(bundle.disk(), config.spec.diskGB);
        if (::mkdir(bundle.snapshots().c_str(), 0755) != 0)
            throw FileError("mkdir", bundle.snapshots(), errno);
    } catch (...) {
        removeQuietly(bundle.url());
        throw;
    }
    return bundle;
}

void VMBundle::createDiskImage(const fs::path& url, int64_t sizeGB)
{
    // The upper limit keeps the multiplication by bytesPerGB from overflowing.
    if (sizeGB < 0 || sizeGB > INT64_MAX / bytesPerGB)
        throw FileError("ftruncate", url, EINVAL);
    // Exclusive creation: an existing image, whoever made it, is never truncated.
    FileDescriptor fd(::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isOpen()) {
        if (errno == EEXIST)
            throw VMBundleError::alreadyExists(url.filename().string());
        throw FileError("open", url, errno);
    }
    if (::ftruncate(fd.get(), off_t(sizeGB * bytesPerGB)) != 0) {
        // Saved first, because closing and unlinking may change errno.
        int code = errno;
        fd.reset();
        ::unlink(url.c_str());
        throw FileError("ftruncate", url, code);
    }
}

void VMBundle::growDisk(int64_t gb) const
{
    if (gb < 0 || gb > INT64_MAX / bytesPerGB)
        throw FileError("ftruncate", disk(), EINVAL);
    int64_t length = gb * bytesPerGB;
    // An equal size passes and changes nothing. A missing disk counts as 0 here and then fails on
    // opening.
    if (length < diskSize().value_or(0))
        throw VMBundleError::cannotShrinkDisk();
    setLength(disk(), length, 0);
}

std::optional<int64_t> VMBundle::fileSize(File file) const
{
    struct stat info { };
    if (::stat(fileURL(file).c_str(), &info) != 0)
        return std::nullopt;
    return int64_t(info.st_size);
}

std::optional<int64_t> VMBundle::diskAllocatedSize() const
{
    struct stat info { };
    if (::stat(disk().c_str(), &info) != 0)
        return std::nullopt;
    return int64_t(info.st_blocks) * 512;
}

int64_t VMBundle::allocatedSize() const
{
    int64_t total = 0;
    // Counts allocated blocks whether or not a clone shares them, so on a volume that shares
    // blocks this can exceed SparseFile::allocatedSize.
    SparseFile::forEachAllocated(*m_url, [&](std::string_view, int64_t bytes) { total += bytes; });
    return total;
}

// Adds up the data of the regular files with holes left out, the unit in which copy progress
// counts. Folders closed to the user are passed over; another error ends the walk with the sum so
// far.
int64_t VMBundle::dataSize(const fs::path& folder)
{
    int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        struct stat info { };
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += SparseFile::dataSize(it->path());
    }
    return total;
}

bool VMBundle::hasSavedState() const
{
    return itemExists(savedState());
}

std::optional<SavedStateInfo> VMBundle::readSavedStateInfo() const
{
    // A missing or damaged document gives none instead of an error.
    try {
        return SavedStateInfo::fromJson(JsonCoding::parse(FileIO::read(savedStateInfo(), maximumDocumentBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void VMBundle::writeSavedStateInfo(const SavedStateInfo& info) const
{
    writeDocument(info.toJson(), File::savedStateInfo);
}

void VMBundle::discardSavedState() const
{
    // The state goes before its description: if removing it fails, the exception leaves the
    // description in place beside it.
    for (auto file : { File::savedState, File::savedStateInfo }) {
        auto path = fileURL(file);
        if (!itemExists(path))
            continue;
        std::error_code error;
        fs::remove_all(path, error);
        if (error)
            throw FileError("remove", path, error.value());
    }
}

void VMBundle::writeDocument(const Json& document, File file) const
{
    FileIO::writeAtomically(fileURL(file), VMConfig::makeEncoder().encode(document));
}

void VMBundle::writeConfig(const VMConfig& config) const
{
    config.write(this->config());
}

namespace {

    std::string reasonText(const std::exception& error)
    {
        return error.what();
    }

    // Gives the copy left behind by a failed move an identity of its own. False when that can't be
    // done: the copy would then pass for the original.
    bool separateIdentity(const VMBundle& copy)
    {
        try {
            auto config = withFreshIdentity(copy.readConfig());
            config.isTemplate = false;
            // The machine identifier and the saved state belong to the original's identity, so
            // they are removed before the new one is written.
            for (auto file :
                { VMBundle::File::machineIdentifier, VMBundle::File::savedState, VMBundle::File::savedStateInfo }) {
                std::error_code ignored;
                fs::remove_all(copy.fileURL(file), ignored);
            }
            writeCopyIdentity(copy, config);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

}

std::optional<VMBundle::MovePlan> VMBundle::planMove(const VMBundle& bundle, const fs::path& destinationFolder)
{
    auto destination = standardized(destinationFolder);
    if (destination == bundle.url().parent_path())
        return std::nullopt;
    // The added slash keeps /v/A.quillmoor2 from passing for a folder inside /v/A.quillmoor.
    auto inside = bundle.url().string() + "/";
    if (destination.string().starts_with(inside) || BundlePath::isInside(destination, bundle.url()))
        throw VMMoveError::insideItself();

    // The name is free at this moment but not reserved, so the move itself still has to refuse an
    // item that turns up later.
    auto name = VMLibrary::uniqueName(folderNameWithoutExtension(bundle.url()), packageNames(destination));
    auto target = destination / (name + "." + std::string(fileExtension));
    return MovePlan { target, BundleStaging::stagingURL(target, "moving-") };
}

VMBundle VMBundle::move(const VMBundle& bundle, const fs::path& destinationFolder, const CopyProgress& progress,
    const MoveOperation& moveItem)
{
    auto plan = planMove(bundle, destinationFolder);
    // No plan means that the package already lies in that folder, and it stays as it is.
    if (!plan)
        return bundle;
    return move(bundle, *plan, progress, moveItem, {});
}

VMBundle VMBundle::move(const VMBundle& bundle, const MovePlan& plan, const CopyProgress& progress,
    const MoveOperation& moveItem, const std::function<void(const fs::path&)>& beforeCommit)
{
    const auto& target = plan.target;
    // Never onto an item that appeared meanwhile: plain rename would replace an empty folder.
    try {
        FileSystem::renameNoReplace(bundle.url(), target);
        return VMBundle(target);
    } catch (const FileError& error) {
        if (error.code() == EEXIST)
            throw FileClonerError::posix("move", target.string(), EEXIST);
        // EXDEV, a rename across volumes, is the one failure that leads on to copying. The others
        // end the move with the original in its place.
        if (error.code() != EXDEV)
            throw FileClonerError::posix("move", bundle.url().string(), error.code());
    }

    const auto& staging = plan.staging;
    // The copy grows under the staging name and gets the target's name only once it is whole, so a
    // broken copy doesn't appear as a package there.
    if (::mkdir(staging.c_str(), 0755) != 0)
        throw FileError("mkdir", staging, errno);
    try {
        FileCloner cloner { .allowsCloning = false };
        int64_t total = 0;
        bool copied = false;
        cloner.copyTree(bundle.url(), staging, "", {}, total, progress, copied);
        // The copy is complete but not yet under its final name. If the callback throws, the
        // staging folder is removed and the original stays untouched.
        if (beforeCommit)
            beforeCommit(staging);
        moveItem(staging, target);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }

    // From here on the target holds a full copy. The original is renamed aside before it is
    // deleted, so it leaves its name in one step and a deletion that stops halfway doesn't leave
    // half a package there.
    auto sourceAside = BundleStaging::stagingURL(bundle.url(), "moving-");
    try {
        moveItem(bundle.url(), sourceAside);
        removeQuietly(sourceAside);
        return VMBundle(target);
    } catch (const std::exception& sourceError) {
        // The original would not go, so two packages now share one identity. Taking the copy back
        // the same way comes first, since that restores the state before the move.
        auto reason = reasonText(sourceError);
        auto copyAside = BundleStaging::stagingURL(target, "moving-");
        try {
            moveItem(target, copyAside);
            removeQuietly(copyAside);
            throw VMMoveError::originalNotRemoved(reason);
        } catch (const VMMoveError&) {
            // The exception thrown just above passes through here; without this clause the next
            // one would take it for a failed rename.
            throw;
        } catch (const std::exception&) {
        }
        // The copy can't be renamed aside either. With an identity of its own it may stay as a
        // second VM, and keptBoth names its place.
        VMBundle copy(target);
        if (separateIdentity(copy))
            throw VMMoveError::keptBoth(target);
        // The copy can't be told apart from the original, which is still whole: drop the copy.
        std::error_code error;
        fs::remove_all(target, error);
        if (!error)
            throw VMMoveError::originalNotRemoved(reason);
        throw VMMoveError::keptBoth(target);
    }
}

}
