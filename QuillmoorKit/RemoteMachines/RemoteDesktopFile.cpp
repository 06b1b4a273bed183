/*
 * Turns a machine into the text and the name of its connection file, and builds the store links.
 * The text is made of single-line settings, so a value must not bring a line break of its own: a
 * bad host or port yields no file, while a bad user only loses its line. The name, by contrast,
 * falls back to a fixed stem when nothing usable is left.
 */
#include "QuillmoorKit/RemoteMachines/RemoteDesktopFile.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <unicode/uchar.h>

namespace qm::RemoteDesktopFile {

namespace {

    constexpr std::string_view storeHost = "apps.apple.com";
    constexpr std::string_view storePath = "/app/id1295203466";

    // Beyond CR and LF, this covers the characters Unicode also treats as line ends: next line
    // (0x85), line separator and paragraph separator.
    bool breaksRDPLine(char32_t c)
    {
        return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
    }

    // Format characters are invisible but can change how a name looks, as the right-to-left
    // override U+202E does.
    bool isControlOrFormat(char32_t c)
    {
        int8_t category = u_charType(static_cast<UChar32>(c));
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    }

    // The user when it can stand on one line of the file.
    std::optional<std::string> usableUser(std::string_view user)
    {
        // Only spaces and tabs are trimmed, so a user ending in a newline is refused rather than
        // repaired.
        std::string_view trimmedUser = Text::trimmed(user, Text::spacesAndTabs);
        auto scalars = UnicodeText::scalars(trimmedUser);
        if (trimmedUser.empty() || !scalars)
            return std::nullopt;
        for (char32_t c : *scalars) {
            if (breaksRDPLine(c))
                return std::nullopt;
        }
        return std::string(trimmedUser);
    }

}

std::optional<std::string> text(const RemoteMachine& machine)
{
    const std::string& host = machine.host;
    if (!SSHTarget::isValidHost(host) || machine.rdpPort < 1 || machine.rdpPort > 65535)
        return std::nullopt;
    // The zone stays in the brackets; only the address before it decides.
    std::string_view withoutZone = host;
    // "fe80::1%en0" is cut to "fe80::1" for the IPv6 check. Leading percent signs are skipped
    // first; the npos check matters because substr would throw for a host of nothing else.
    size_t start = withoutZone.find_first_not_of('%');
    withoutZone = start == std::string_view::npos ? withoutZone : withoutZone.substr(start);
    withoutZone = withoutZone.substr(0, withoutZone.find('%'));
    // The brackets keep the address's own colons apart from the one before the port:
    // "[fe80::1%en0]:3390".
    std::string address = SSHTarget::isValidIPv6(withoutZone) ? "[" + host + "]" : host;
    if (machine.rdpPort != RemoteMachine::defaultRDPPort)
        address += ":" + std::to_string(machine.rdpPort);

    std::string file = "full address:s:" + address + "\r\n";
    file += "prompt for credentials:i:1\r\n";
    if (auto user = usableUser(machine.user))
        file += "username:s:" + *user + "\r\n";
    return file;
}

std::string fileName(const RemoteMachine& machine)
{
    std::u32string scalars = UnicodeText::scalars(UnicodeText::repairedUTF8(machine.name)).value_or(U"");
    for (char32_t& c : scalars) {
        // Replaced, not removed: "Lab/PC" becomes "Lab-PC", and no separator is left that could
        // lead out of the target folder.
        if (c == U'/' || c == U':' || c == U'\\' || isControlOrFormat(c))
            c = U'-';
    }
    std::string name = UnicodeText::utf8(scalars);
    std::string_view stem = Text::trimmedWhere(name, Text::isBlank);
    // A leading dot would make the file hidden; "..." ends up empty and takes the fallback.
    while (stem.starts_with('.'))
        stem.remove_prefix(1);
    if (stem.empty())
        stem = fallbackStem;
    // The extension is added after the cut, so a long name can't lose it.
    return Text::truncatedToGraphemes(stem, maximumStemLength) + ".rdp";
}

const std::string& appStoreURL()
{
    static const std::string url = "macappstore://" + std::string(storeHost) + std::string(storePath);
    return url;
}

const std::string& appStoreWebURL()
{
    static const std::string url = "https://" + std::string(storeHost) + std::string(storePath);
    return url;
}

}
