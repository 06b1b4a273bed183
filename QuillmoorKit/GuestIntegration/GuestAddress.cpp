/*
 * Finds a guest's IPv4 address by matching its MAC address against DHCP lease text or `arp -an`
 * output. Text is first split into views by `lines` and `words`, then each piece passes the strict
 * `isIPv4` and `parseMAC` checks before it becomes a lease or an entry. Lines that fail are
 * skipped, so one bad line doesn't spoil the rest. The `address` functions then pick one result:
 * the newest lease, or an ARP entry on a bridge. Nothing here does I/O or keeps state; callers
 * pass in the text, which must outlive the views returned by `lines` and `trimmed`.
 */
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"

#include "Platform/Core/Hex.h"

#include <array>
#include <charconv>

namespace qm::GuestAddress {

bool isIPv4Octet(std::string_view text)
{
    // The three-character limit also bounds `value` at 999, so the sum below can't overflow.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0'))
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool isIPv4(std::string_view text)
{
    int parts = 0;
    for (;;) {
        size_t dot = text.find('.');
        // The octet is checked before `parts` is counted. When no dot is left, `substr(0, npos)`
        // takes the whole rest. "1.2.3.4." fails because an empty fifth piece remains, "1.2.3.4.5"
        // because `parts` reaches 5.
        if (!isIPv4Octet(text.substr(0, dot)) || ++parts > 4)
            return false;
        if (dot == std::string_view::npos)
            return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

namespace {

    // The UTF-8 forms of the space separators other than the ASCII space.
    constexpr std::array<std::string_view, 17> wideSpaces
        = { "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
              "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\t" };

    // Gives the length in bytes, not characters, so that callers remove a multi-byte space whole:
    // 1 for " ", 3 for U+3000. Zero means no space and ends the callers' loops.
    size_t spaceAtStart(std::string_view text)
    {
        if (text.empty())
            return 0;
        if (text.front() == ' ' || text.front() == '\t')
            return 1;
        for (auto space : wideSpaces)
            if (text.starts_with(space))
                return space.size();
        return 0;
    }

    size_t spaceAtEnd(std::string_view text)
    {
        if (text.empty())
            return 0;
        if (text.back() == ' ' || text.back() == '\t')
            return 1;
        for (auto space : wideSpaces)
            if (text.ends_with(space))
                return space.size();
        return 0;
    }

    // The length of the newline at the start of `text`, 0 when there is none.
    size_t newlineAtStart(std::string_view text)
    {
        if (text.empty())
            return 0;
        switch (text.front()) {
        case '\n':
        case '\v':
        case '\f':
            return 1;
        case '\r':
            // CR LF counts as one newline of two bytes; a lone CR is a newline by itself.
            return text.size() > 1 && text[1] == '\n' ? 2 : 1;
        default:
            break;
        }
        for (std::string_view mark :
            { std::string_view("\u0085"), std::string_view("\u2028"), std::string_view("\u2029") })
            if (text.starts_with(mark))
                return mark.size();
        return 0;
    }

    // Splits at the ASCII space only, so a tab stays inside its word. Runs of spaces yield no
    // empty words, which keeps field positions stable in padded columns.
    std::vector<std::string_view> words(std::string_view line)
    {
        std::vector<std::string_view> result;
        size_t start = 0;
        while (start < line.size()) {
            size_t space = line.find(' ', start);
            if (space == std::string_view::npos)
                space = line.size();
            if (space > start)
                result.push_back(line.substr(start, space - start));
            start = space + 1;
        }
        return result;
    }

}

std::string_view trimmed(std::string_view text)
{
    // Each pass removes one space, and the loop ends at length 0, which empty text gives too; text
    // made up of spaces therefore ends as an empty view.
    while (size_t n = spaceAtStart(text))
        text.remove_prefix(n);
    while (size_t n = spaceAtEnd(text))
        text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        // Stepping byte by byte is fine in valid UTF-8, since a multi-byte mark can't match from
        // the middle of another character. For "a\r\n\nb", "a" is pushed at 1, `start` moves to 3
        // and then 4 without a push, and "b" is added after the loop.
        if (size_t n = newlineAtStart(text.substr(i))) {
            if (i > start)
                result.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    // The last line needs no newline at its end.
    if (text.size() > start)
        result.push_back(text.substr(start));
    return result;
}

std::optional<MACAddress> parseMAC(std::string_view text)
{
    text = trimmed(text);
    MACAddress result;
    for (;;) {
        size_t colon = text.find(':');
        auto piece = text.substr(0, colon);
        // The size test comes before the push, so a seventh piece is refused. An empty piece
        // covers "52::0" and a colon at the end.
        if (piece.empty() || piece.size() > 2 || result.bytes.size() == 6)
            return std::nullopt;
        int value = 0;
        for (char c : piece) {
            int digit = hexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            // Two hex digits at most give 255, so the cast to `uint8_t` loses nothing; a single
            // "a" becomes 0x0a.
            value = value * 16 + digit;
        }
        result.bytes.push_back(uint8_t(value));
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    // Too many pieces are refused in the loop; this catches too few.
    if (result.bytes.size() != 6)
        return std::nullopt;
    return result;
}

std::optional<std::string> firstIPv4(const std::vector<std::string>& addresses)
{
    for (const auto& entry : addresses) {
        std::string_view text = entry;
        for (;;) {
            // `trimmed` leaves newlines in place, so spaces and newlines are removed here
            // together, in whatever order they are mixed.
            if (size_t n = spaceAtStart(text); n || (n = newlineAtStart(text))) {
                text.remove_prefix(n);
                continue;
            }
            break;
        }
        for (;;) {
            size_t n = spaceAtEnd(text);
            // At the end CR and LF come off one at a time, so CR LF needs no case of its own.
            if (!n && !text.empty()
                && (text.back() == '\n' || text.back() == '\r' || text.back() == '\v' || text.back() == '\f'))
                n = 1;
            if (!n)
                for (std::string_view mark :
                    { std::string_view("\u0085"), std::string_view("\u2028"), std::string_view("\u2029") })
                    if (text.ends_with(mark))
                        n = mark.size();
            if (!n)
                break;
            text.remove_suffix(n);
        }
        if (isIPv4(text))
            return std::string(text);
    }
    return std::nullopt;
}

}

namespace qm {

namespace {

    // "1,<MAC>": hardware type 1 (Ethernet) and the address.
    std::optional<MACAddress> leaseHardwareAddress(std::string_view value)
    {
        size_t comma = value.find(',');
        // Another hardware type, or no comma, gives no address, which lets `leaseFrom` try the
        // identifier instead.
        if (comma == std::string_view::npos || value.substr(0, comma) != "1")
            return std::nullopt;
        return GuestAddress::parseMAC(value.substr(comma + 1));
    }

    std::optional<Date> leaseTime(std::string_view value)
    {
        // `std::from_chars` doesn't accept a "0x" prefix in base 16, so it is removed first.
        // "0x10" and "10" both give 16 seconds.
        if (value.size() > 1 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
            value.remove_prefix(2);
        uint64_t seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds, 16);
        // The whole value must be consumed; trailing text makes the time unreadable, not shorter.
        if (value.empty() || error != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        // Beyond what the clock can hold is as unreadable as text.
        if (seconds > uint64_t(std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count()))
            return std::nullopt;
        return Date(std::chrono::seconds(int64_t(seconds)));
    }

    struct Block {
        std::optional<std::string> ip, hw, identifier, lease, name;
    };

    // Only the IP address is required. An unreadable hardware address, time or name leaves that
    // field empty and keeps the lease.
    std::optional<DHCPLease> leaseFrom(const Block& block)
    {
        if (!block.ip || !GuestAddress::isIPv4(*block.ip))
            return std::nullopt;
        DHCPLease lease;
        lease.ipAddress = *block.ip;
        if (block.hw)
            lease.hardwareAddress = leaseHardwareAddress(*block.hw);
        if (!lease.hardwareAddress && block.identifier)
            lease.hardwareAddress = leaseHardwareAddress(*block.identifier);
        if (block.lease)
            lease.leaseTime = leaseTime(*block.lease);
        if (block.name && !block.name->empty())
            lease.name = block.name;
        return lease;
    }

}

std::vector<DHCPLease> DHCPLeases::parse(std::string_view text)
{
    std::vector<DHCPLease> leases;
    std::optional<Block> open;
    for (auto raw : GuestAddress::lines(text)) {
        auto line = GuestAddress::trimmed(raw);
        if (line == "{") {
            // A "{" inside an open block starts afresh and drops what was collected. A block still
            // open at the end of the text is dropped too, as leases are added only at "}".
            open.emplace();
        } else if (line == "}") {
            if (open)
                if (auto lease = leaseFrom(*open))
                    leases.push_back(std::move(*lease));
            open.reset();
        } else if (open) {
            // Splits at the first "=", so a value may contain more of them. A repeated key
            // overwrites the earlier value, and unknown keys are ignored.
            size_t equals = line.find('=');
            if (equals == std::string_view::npos)
                continue;
            auto key = GuestAddress::trimmed(line.substr(0, equals));
            std::string value(GuestAddress::trimmed(line.substr(equals + 1)));
            if (key == "ip_address")
                open->ip = value;
            else if (key == "hw_address")
                open->hw = value;
            else if (key == "identifier")
                open->identifier = value;
            else if (key == "lease")
                open->lease = value;
            else if (key == "name")
                open->name = value;
        }
    }
    return leases;
}

std::vector<DHCPLease> DHCPLeases::parseDnsmasq(std::string_view text)
{
    std::vector<DHCPLease> leases;
    for (auto line : GuestAddress::lines(text)) {
        auto fields = GuestAddress::words(line);
        if (fields.size() < 3 || !GuestAddress::isIPv4(fields[2]))
            continue; // also IPv6 leases and the "duid" line
        std::string_view expiry = fields[0];
        uint64_t seconds = 0;
        auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds, 10);
        // Parsing into an unsigned type refuses "-5", and a number too large for 64 bits sets
        // `error`. The last test keeps the conversion to `Date` within the clock's range.
        if (expiry.empty() || error != std::errc() || end != expiry.data() + expiry.size()
            || seconds > uint64_t(std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count()))
            continue;
        DHCPLease lease;
        lease.ipAddress = std::string(fields[2]);
        lease.hardwareAddress = GuestAddress::parseMAC(fields[1]);
        // A client identifier of type 1 carries the Ethernet address too.
        if (!lease.hardwareAddress && fields.size() > 4 && fields[4].starts_with("01:")) {
            // Skips "01:", so "01:52:54:0:a:b:c" leaves "52:54:0:a:b:c" for `parseMAC`.
            auto id = fields[4].substr(3);
            lease.hardwareAddress = GuestAddress::parseMAC(id);
        }
        // Zero must not become 1970, or a lease without end would look stale to the cutoff in
        // `address`.
        if (seconds != 0)
            lease.leaseTime = Date(std::chrono::seconds(int64_t(seconds)));
        if (fields.size() > 3 && fields[3] != "*")
            lease.name = std::string(fields[3]);
        leases.push_back(std::move(lease));
    }
    return leases;
}

std::vector<DHCPLease> DHCPLeases::parseAnyForm(std::string_view text)
{
    auto leases = parse(text);
    auto lines = parseDnsmasq(text);
    leases.insert(leases.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    return leases;
}

std::optional<std::string> DHCPLeases::address(
    const MACAddress& mac, const std::vector<DHCPLease>& leases, std::optional<Date> notBefore)
{
    const DHCPLease* best = nullptr;
    for (const auto& lease : leases) {
        // A lease without a hardware address compares unequal to every MAC address, so it is
        // skipped here.
        if (lease.hardwareAddress != mac)
            continue;
        if (notBefore && lease.leaseTime && *lease.leaseTime < *notBefore)
            continue;
        // `Date::min()` ranks a lease without a time below those with one. The strict ">" keeps
        // the earlier lease on a tie.
        auto time = lease.leaseTime.value_or(Date::min());
        if (!best || time > best->leaseTime.value_or(Date::min()))
            best = &lease;
    }
    if (!best)
        return std::nullopt;
    return best->ipAddress;
}

std::vector<ARPTable::Entry> ARPTable::parse(std::string_view text)
{
    std::vector<Entry> entries;
    for (auto line : GuestAddress::lines(text)) {
        auto parts = GuestAddress::words(line);
        size_t paren = 0;
        while (paren < parts.size()
            && !(parts[paren].size() >= 2 && parts[paren].front() == '(' && parts[paren].back() == ')'))
            ++paren;
        if (paren == parts.size())
            continue;
        size_t at = 0;
        while (at < parts.size() && parts[at] != "at")
            ++at;
        if (at != paren + 1 || at + 1 >= parts.size())
            continue;
        auto ip = parts[paren].substr(1, parts[paren].size() - 2);
        if (!GuestAddress::isIPv4(ip))
            continue;
        // An unresolved neighbour shows "(incomplete)" here, which doesn't parse, so it gives no
        // entry.
        auto mac = GuestAddress::parseMAC(parts[at + 1]);
        if (!mac)
            continue;
        Entry entry { std::string(ip), *mac, std::nullopt };
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i] == "on") {
                if (i + 1 < parts.size())
                    entry.interface = std::string(parts[i + 1]);
                break;
            }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> ARPTable::address(const MACAddress& mac, std::string_view text)
{
    std::optional<std::string> first;
    for (auto& entry : parse(text)) {
        if (entry.hardwareAddress != mac)
            continue;
        // A bridge entry returns at once, even after others were seen; "br" also covers names such
        // as "bridge100".
        if (entry.interface && (entry.interface->starts_with("br") || entry.interface->starts_with("virbr")))
            return entry.ipAddress;
        if (!first)
            first = entry.ipAddress;
    }
    return first;
}

}
