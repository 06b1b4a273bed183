#include "QuillmoorKit/Provisioning/SHA512Crypt.h"

#include "Platform/Core/UUID.h"
#include "Platform/Crypto/SHA512Hasher.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qm::SHA512Crypt {

std::string makeSalt()
{
    std::string salt;
    while (salt.size() < saltLength) {
        std::array<uint8_t, 32> draws {};
        secureRandomBytes(draws.data(), draws.size());
        for (uint8_t draw : draws) {
            // 256 is a multiple of 64, so every byte maps evenly; the mask keeps that explicit.
            if (salt.size() < saltLength)
                salt.push_back(alphabet[draw & 63]);
        }
    }
    return salt;
}

int64_t clampedRounds(int64_t rounds)
{
    return std::clamp(rounds, minimumRounds, maximumRounds);
}

using Bytes = std::vector<uint8_t>;

static Bytes digestOf(std::initializer_list<std::string_view> parts)
{
    SHA512Hasher hasher;
    for (auto part : parts)
        hasher.update(part);
    return hasher.finalize();
}

static std::string_view view(const Bytes& bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// `block` repeated and cut to `length` bytes.
static std::string repeated(const Bytes& block, size_t length)
{
    std::string out;
    out.reserve(length);
    while (out.size() < length)
        out.append(view(block).substr(0, std::min(block.size(), length - out.size())));
    return out;
}

std::string hash(std::string_view password, std::string_view rawSalt, int64_t requestedRounds)
{
    std::string salt;
    for (char c : rawSalt)
        if (c != '\n' && c != '$' && c != ':')
            salt.push_back(c);
    if (salt.size() > saltLength)
        salt.resize(saltLength);
    int64_t rounds = clampedRounds(requestedRounds);

    Bytes b = digestOf({ password, salt, password });

    SHA512Hasher a;
    a.update(password);
    a.update(salt);
    a.update(repeated(b, password.size()));
    for (size_t length = password.size(); length > 0; length >>= 1) {
        if (length & 1)
            a.update(view(b));
        else
            a.update(password);
    }
    Bytes digestA = a.finalize();

    SHA512Hasher dp;
    for (size_t i = 0; i < password.size(); ++i)
        dp.update(password);
    std::string p = repeated(dp.finalize(), password.size());

    SHA512Hasher ds;
    for (size_t i = 0; i < 16u + digestA[0]; ++i)
        ds.update(salt);
    std::string s = repeated(ds.finalize(), salt.size());

    Bytes c = digestA;
    for (int64_t i = 0; i < rounds; ++i) {
        SHA512Hasher round;
        if (i & 1)
            round.update(p);
        else
            round.update(view(c));
        if (i % 3 != 0)
            round.update(s);
        if (i % 7 != 0)
            round.update(p);
        if (i & 1)
            round.update(view(c));
        else
            round.update(p);
        c = round.finalize();
    }

    static constexpr std::array<std::array<int, 3>, 21> groups { {
        { 0, 21, 42 },
        { 22, 43, 1 },
        { 44, 2, 23 },
        { 3, 24, 45 },
        { 25, 46, 4 },
        { 47, 5, 26 },
        { 6, 27, 48 },
        { 28, 49, 7 },
        { 50, 8, 29 },
        { 9, 30, 51 },
        { 31, 52, 10 },
        { 53, 11, 32 },
        { 12, 33, 54 },
        { 34, 55, 13 },
        { 56, 14, 35 },
        { 15, 36, 57 },
        { 37, 58, 16 },
        { 59, 17, 38 },
        { 18, 39, 60 },
        { 40, 61, 19 },
        { 62, 20, 41 },
    } };
    std::string encoded;
    auto emit = [&](uint32_t value, int count) {
        for (int k = 0; k < count; ++k, value >>= 6)
            encoded.push_back(alphabet[value & 63]);
    };
    for (const auto& group : groups)
        emit(uint32_t(c[size_t(group[0])]) << 16 | uint32_t(c[size_t(group[1])]) << 8 | c[size_t(group[2])], 4);
    emit(c[63], 2);

    std::string text = "$6$";
    if (rounds != defaultRounds)
        text += "rounds=" + std::to_string(rounds) + "$";
    text += UnicodeText::repairedUTF8(salt);
    text += "$";
    text += encoded;
    return text;
}

}
