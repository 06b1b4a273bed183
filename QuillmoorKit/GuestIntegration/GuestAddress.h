#pragma once

#include <string_view>

namespace qm::GuestAddress {

// One part of a dotted IPv4 address: one to three ASCII digits, 0 to 255, no leading zero ("0" itself is fine).
bool isIPv4Octet(std::string_view text);
// Exactly four octets separated by "."; nothing is trimmed.
bool isIPv4(std::string_view text);

}
