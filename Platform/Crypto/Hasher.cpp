#include "Platform/Crypto/Hasher.h"

#include "Platform/Core/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

struct Hasher::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

static const EVP_MD* digestType(Hasher::Algorithm algorithm)
{
    return algorithm == Hasher::Algorithm::sha256 ? EVP_sha256() : EVP_sha512();
}

static EVP_MD_CTX* newContext()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        throw std::bad_alloc();
    return context;
}

Hasher::Hasher(Algorithm algorithm)
    : m_algorithm(algorithm)
    , m_state(std::make_unique<State>())
{
    m_state->context = newContext();
    if (EVP_DigestInit_ex(m_state->context, digestType(algorithm), nullptr) != 1)
        throw std::runtime_error("SHA-2 digest is unavailable in libcrypto.");
}

Hasher::Hasher(const Hasher& other)
    : m_algorithm(other.m_algorithm)
    , m_state(std::make_unique<State>())
{
    m_state->context = newContext();
    if (EVP_MD_CTX_copy_ex(m_state->context, other.m_state->context) != 1)
        throw std::runtime_error("Copying a digest state failed.");
}

Hasher& Hasher::operator=(const Hasher& other)
{
    if (this != &other) {
        Hasher copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(const void* bytes, size_t count)
{
    if (count > 0)
        EVP_DigestUpdate(m_state->context, bytes, count);
}

std::vector<uint8_t> Hasher::finalize()
{
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest.data(), &length);
    digest.resize(length);
    return digest;
}

std::string Hasher::hex(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string Hasher::hashFile(const std::filesystem::path& file, Algorithm algorithm, const ProgressFunction& progress)
{
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.isOpen())
        throw FileError("open", file, errno);
    ::posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    double size = 0;
    struct stat status { };
    if (::fstat(descriptor.get(), &status) == 0 && status.st_size > 0)
        size = double(status.st_size);

    Hasher hasher(algorithm);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkSize]);
    if (!buffer)
        throw std::bad_alloc();
    double total = 0;
    for (;;) {
        // Fill the whole chunk so progress comes once per 4 MiB whatever the kernel hands back per read.
        size_t filled = 0;
        while (filled < chunkSize) {
            ssize_t got = ::read(descriptor.get(), buffer.get() + filled, chunkSize - filled);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError("read", file, errno);
            }
            if (got == 0)
                break;
            filled += size_t(got);
        }
        if (filled == 0)
            break;
        hasher.update(buffer.get(), filled);
        total += double(filled);
        if (progress && size > 0 && !progress(std::min(total / size, 1.0)))
            throw CancellationError();
    }
    return hasher.hexDigest();
}

}
