#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>

namespace qm {

// The vsock addresses (context IDs) this process's guests hold. Each run holds one until it ends,
// so two machines of the application never get the same one. A guest of another process may still
// hold an address; the emulator refuses it then, and the run asks for another.
class GuestCIDs {
public:
    // 0, 1 and 2 are the hypervisor's, the loopback's and the host's; 0xFFFFFFFF means any.
    static constexpr uint32_t firstGuest = 3;
    static constexpr uint32_t lastGuest = 0xFFFFFFFE;

    // One held address, given back when dropped. An empty lease holds none.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        explicit operator bool() const { return m_owner != nullptr; }
        uint32_t value() const { return m_value; }
        void release();

    private:
        friend class GuestCIDs;
        Lease(GuestCIDs* owner, uint32_t value)
            : m_owner(owner)
            , m_value(value)
        {
        }

        GuestCIDs* m_owner = nullptr;
        uint32_t m_value = 0;
    };

    // Addresses from `first` to `last`, both included; the whole valid range unless a test narrows it.
    explicit GuestCIDs(uint32_t first = firstGuest, uint32_t last = lastGuest);
    GuestCIDs(const GuestCIDs&) = delete;
    GuestCIDs& operator=(const GuestCIDs&) = delete;

    // The process's addresses.
    static GuestCIDs& shared();

    // A random address no lease of this set holds. Fails with VirtualizationError when all are held.
    Lease acquire();
    bool isHeld(uint32_t cid) const;
    size_t heldCount() const;

private:
    void release(uint32_t cid);

    const uint32_t m_first;
    const uint32_t m_last;
    mutable std::mutex m_lock;
    std::set<uint32_t> m_held;
    std::mt19937 m_random;
};

}
