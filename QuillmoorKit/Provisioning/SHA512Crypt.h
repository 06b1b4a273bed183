#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::SHA512Crypt {

inline constexpr int64_t defaultRounds = 5000;
inline constexpr int64_t minimumRounds = 1000;
inline constexpr int64_t maximumRounds = 999999999;
inline constexpr size_t saltLength = 16;
// The salt characters and the digits of the hash's base-64 form.
inline constexpr std::string_view alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// 16 characters drawn uniformly from the alphabet with the kernel's secure random source.
std::string makeSalt();

// "$6$[rounds=N$]salt$hash" in the SHA-crypt scheme. The salt loses every newline, "$" and ":"
// and keeps its first 16 bytes; rounds are held to 1000...999999999 and written only when not 5000.
std::string hash(std::string_view password, std::string_view salt, int64_t rounds = defaultRounds);

int64_t clampedRounds(int64_t rounds);

}
