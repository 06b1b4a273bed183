#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Base64.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Text/Text.h"

#include <cerrno>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qm::GuestHostKeys {

namespace {

    // ssh's hashed form "|1|salt|hash", the hash an HMAC-SHA1 of the name keyed with the salt.
    bool hashedNameMatches(std::string_view pattern, std::string_view name)
    {
        static constexpr std::string_view magic = "|1|";
        if (!pattern.starts_with(magic))
            return false;
        pattern.remove_prefix(magic.size());
        size_t bar = pattern.find('|');
        if (bar == std::string_view::npos)
            return false;
        auto salt = Base64::decode(pattern.substr(0, bar));
        auto hash = Base64::decode(pattern.substr(bar + 1));
        if (!salt || !hash)
            return false;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!HMAC(EVP_sha1(), salt->data(), int(salt->size()), reinterpret_cast<const unsigned char*>(name.data()),
                name.size(), digest, &length))
            return false;
        return std::string_view(reinterpret_cast<const char*>(digest), length) == *hash;
    }

    std::string_view nextField(std::string_view& line)
    {
        line = Text::trimmedWhere(line, Text::isBlank);
        size_t end = line.find_first_of(" \t\r\n");
        std::string_view field = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        return field;
    }

    // A line naming the host among its comma-separated names; a marker such as "@revoked" first.
    bool namesHost(std::string_view line, std::string_view name)
    {
        std::string_view names = nextField(line);
        if (names.starts_with("@"))
            names = nextField(line);
        if (names.starts_with("#"))
            return false;
        while (!names.empty()) {
            size_t comma = names.find(',');
            std::string_view pattern = names.substr(0, comma);
            if (Text::lowercased(pattern) == name || hashedNameMatches(pattern, name))
                return true;
            names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        }
        return false;
    }

}

std::filesystem::path defaultURL()
{
    return AppFolders::applicationSupport() / "Quillmoor" / "KnownHosts";
}

std::string alias(std::string_view vmID)
{
    return Text::lowercased(vmID);
}

std::optional<std::string> withoutEntries(std::string_view text, std::string_view vmID)
{
    std::string name = alias(vmID);
    std::string kept;
    bool dropped = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        if (namesHost(line, name))
            dropped = true;
        else
            kept += line;
    }
    if (!dropped)
        return std::nullopt;
    return kept;
}

void forget(std::string_view vmID, const std::filesystem::path& file)
{
    // Two forgettings at once (a deletion beside a restore) would each write back the other's VM.
    static std::mutex rewriting;
    std::lock_guard guard(rewriting);
    std::string text;
    try {
        text = FileIO::read(file, size_t(64) << 20);
    } catch (const FileError& error) {
        if (error.code() == ENOENT)
            return;
        throw;
    }
    // ssh keeps the file private; so does the copy that replaces it.
    if (auto kept = withoutEntries(text, vmID))
        FileIO::writeAtomically(file, *kept, 0600);
}

void forgetLogging(std::string_view vmID, const std::filesystem::path& file, const char* category)
{
    try {
        forget(vmID, file);
    } catch (const std::exception& error) {
        appLogger(category).error("the host key of %.*s stays known: %s", int(vmID.size()), vmID.data(), error.what());
    }
}

}
