/*
 * Makes the names a VM's host keys are kept under and looks for them in known_hosts text. A search
 * goes from the file to its lines, then to a line's comma-separated names, each compared as plain
 * text and as a hash. Nothing here writes the file.
 */
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Base64.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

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
        // The lengths have to agree as well, so a stored hash that isn't SHA-1's 20 bytes never
        // matches.
        return std::string_view(reinterpret_cast<const char*>(digest), length) == *hash;
    }

    // Takes the first field off the line and leaves the rest for the next call: "a,b ssh-ed25519
    // AAAA" gives "a,b", then "ssh-ed25519". A blank line gives an empty field.
    std::string_view nextField(std::string_view& line)
    {
        line = Text::trimmedWhere(line, Text::isBlank);
        size_t end = line.find_first_of(" \t\r\n");
        std::string_view field = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        return field;
    }

    // Expects the name in lower case already, as only the pattern is lowered here. Patterns are
    // compared literally, so a wildcard such as "*" matches no other name.
    bool namesHost(std::string_view line, std::string_view name)
    {
        std::string_view names = nextField(line);
        if (names.starts_with("@") || names.starts_with("#"))
            return false;
        // A name without a key is no key.
        if (nextField(line).empty())
            return false;
        while (!names.empty()) {
            size_t comma = names.find(',');
            std::string_view pattern = names.substr(0, comma);
            // The hashed form gets the pattern as written, since Base64 is case-sensitive. Its
            // alphabet has no comma, so the split can't cut a hash.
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

std::string newAlias(std::string_view vmID)
{
    // Random rather than counted: no count has to survive a restore, a copy or a throwaway run.
    unsigned char bytes[VMConfig::hostKeyTokenLength / 2];
    secureRandomBytes(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = alias(vmID) + "-";
    for (unsigned char byte : bytes) {
        // High half first: byte 0x3f adds "3", then "f". Two digits a byte is why the array has
        // half the token's length.
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

bool hasKey(std::string_view text, std::string_view name)
{
    std::string lowered = Text::lowercased(name);
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (namesHost(text.substr(0, end), lowered))
            return true;
        // A last line without a newline is still searched; then the whole rest is dropped, which
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return false;
}

bool fileHasKey(const std::filesystem::path& file, std::string_view name)
{
    try {
        return hasKey(FileIO::read(file, size_t(64) << 20), name);
    } catch (const Error&) {
        // Callers can't tell an unreadable file from one without the key.
        return false;
    }
}

}
