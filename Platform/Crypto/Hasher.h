#pragma once

#include "Platform/Crypto/CancellationError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One running SHA-2 digest over OpenSSL. Copies are independent states.
class Hasher {
public:
    enum class Algorithm { sha256, sha512 };

    explicit Hasher(Algorithm algorithm);
    Hasher(const Hasher& other);
    Hasher& operator=(const Hasher& other);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    Algorithm algorithm() const noexcept { return m_algorithm; }

    void update(const void* bytes, size_t count);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    void update(std::span<const uint8_t> bytes) { update(bytes.data(), bytes.size()); }

    // The digest bytes; the state is spent afterwards and must not be updated again.
    std::vector<uint8_t> finalize();
    std::string hexDigest() { return hex(finalize()); }

    static size_t digestSize(Algorithm algorithm) { return algorithm == Algorithm::sha256 ? 32 : 64; }
    static std::string hex(std::span<const uint8_t> bytes);

    // Streams a file through the digest in 4 MiB chunks. After each chunk, when the file's size is
    // known and above zero, progress gets min(done / size, 1); false ends the work with
    // CancellationError. Open and read failures are FileError. The file is closed on every path.
    static std::string hashFile(
        const std::filesystem::path& file, Algorithm algorithm, const ProgressFunction& progress = {});

    static constexpr size_t chunkSize = 0x400000;

private:
    struct State;
    Algorithm m_algorithm;
    std::unique_ptr<State> m_state;
};

}
