/*
 * Hands out vsock addresses as leases and takes each back when its lease is released, overwritten
 * or destroyed. acquire() picks a free address and records it in m_held, and Lease::release()
 * removes it through the set's private release(), both under m_lock. A lease keeps a plain pointer
 * to its set, so the set must outlive it.
 */
#include "QuillmoorKit/FrameworkEngine/GuestCIDs.h"

#include "Platform/Virtualization/VirtualizationError.h"

#include <utility>

namespace qm {

GuestCIDs::Lease::Lease(Lease&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_value(std::exchange(other.m_value, 0))
{
}

GuestCIDs::Lease& GuestCIDs::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_value = std::exchange(other.m_value, 0);
    }
    return *this;
}

void GuestCIDs::Lease::release()
{
    // Cleared before the call, so a second release does nothing and can't free an address that
    // another lease has taken since.
    if (auto owner = std::exchange(m_owner, nullptr))
        owner->release(m_value);
}

GuestCIDs::GuestCIDs(uint32_t first, uint32_t last)
    : m_first(first)
    , m_last(last)
    , m_random(std::random_device {}())
{
}

GuestCIDs& GuestCIDs::shared()
{
    static GuestCIDs cids;
    return cids;
}

GuestCIDs::Lease GuestCIDs::acquire()
{
    std::lock_guard lock(m_lock);
    uint64_t count = uint64_t(m_last) - m_first + 1;
    if (m_held.size() >= count)
        throw VirtualizationError::framework(VirtualizationError::Code::internalError,
            "The virtual machine couldn't start: no guest socket address is free.");
    // Random, so that a guest of another process that took the last one isn't met again; the
    // range dwarfs any number of guests, and a walk from a random place ends the search when not.
    std::uniform_int_distribution<uint32_t> pick(m_first, m_last);
    uint32_t cid = pick(m_random);
    for (int tries = 0; tries < 64 && m_held.count(cid); ++tries)
        cid = pick(m_random);
    // The check above left at least one address free, so this ends: from 3 to 10 with only 4 free,
    // a start at 10 goes to 3, then 4.
    while (m_held.count(cid))
        cid = cid == m_last ? m_first : cid + 1;
    m_held.insert(cid);
    return Lease(this, cid);
}

bool GuestCIDs::isHeld(uint32_t cid) const
{
    std::lock_guard lock(m_lock);
    return m_held.count(cid) > 0;
}

size_t GuestCIDs::heldCount() const
{
    std::lock_guard lock(m_lock);
    return m_held.size();
}

void GuestCIDs::release(uint32_t cid)
{
    std::lock_guard lock(m_lock);
    m_held.erase(cid);
}

}
