/*
 * Words a disk-full failure for the user: the file that didn't fit, its size in whole disk blocks
 * and the room left. One function builds the clause, and the two toStart forms turn it, or a
 * shorter text where no size is known, into a problem that offers a retry.
 */
#include "QuillmoorKit/Runtime/NoRoomProblem.h"

#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace qm::NoRoomProblem {

namespace {

    std::optional<int64_t> freeAt(const std::filesystem::path& folder)
    {
        std::error_code unknown;
        auto room = std::filesystem::space(folder, unknown);
        // Where the disk can't be asked, the room is unknown and the sentence leaves it out
        // instead of saying zero.
        return unknown ? std::nullopt : std::optional<int64_t>(int64_t(room.available));
    }

    // A file takes whole blocks of its disk: a few bytes need one.
    int64_t taken(int64_t bytes, const std::filesystem::path& folder)
    {
        struct statvfs volume { };
        // Without a usable block size the plain byte count stands, which also keeps the division
        // below from a zero divisor.
        if (::statvfs(folder.c_str(), &volume) != 0 || volume.f_frsize == 0)
            return bytes;
        auto block = int64_t(volume.f_frsize);
        // With blocks of 4096, 5000 bytes become 8192. Zero bytes would round to 0, so the maximum
        // raises them to one block.
        return std::max<int64_t>(block, (bytes + block - 1) / block * block);
    }

    std::string held(const std::filesystem::path& folder)
    {
        auto free = freeAt(folder);
        return free ? ", and the disk holding that folder has " + VMFormat::bytes(*free) + " free" : std::string();
    }

}

std::string clause(const NoRoomError& error, const std::filesystem::path& measured)
{
    auto package = error.path().parent_path();
    VMBundle bundle(package);
    std::string what = "\u201C" + error.path().filename().string() + "\u201D";
    if (error.path() == bundle.config())
        what = "its settings file " + what;
    else if (error.path() == CloudInitSeed::discURL(package))
        what = "its cloud-init disc " + what;
    else if (error.path() == bundle.machineIdentifier())
        what = "its machine identifier " + what;
    else if (error.path() == bundle.nvram())
        what = "its firmware's variables " + what;
    auto size = VMFormat::bytes(taken(error.bytes(), measured));
    return "there isn't room for " + what + " (" + size + ") in \u201C" + package.string() + "\u201D" + held(measured)
        + ". Free at least " + size + " there";
}

VMProblem toStart(const NoRoomError& error)
{
    auto text = clause(error, error.path().parent_path());
    // The clause starts with "there", so replacing its first byte makes it a sentence.
    text[0] = 'T';
    return VMProblem("Disk Full", text + ", then start it again.", VMProblem::Recovery::retry(), error.text());
}

VMProblem toStart(const FileError& error)
{
    auto folder = error.path().parent_path();
    return VMProblem("Disk Full",
        "There isn't room for what the start writes in \u201C" + folder.string() + "\u201D" + held(folder)
            + ". Free some space there, then start it again.",
        VMProblem::Recovery::retry(), error.text());
}

}
