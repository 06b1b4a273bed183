/*
 * Keeps the guest screen as four bytes per pixel behind one mutex and hands changes to a mirror.
 * Writes and rectangle moves alter the pixels and note the changed area under the same lock, and a
 * copy then transfers only those areas and empties the list. A resize replaces the pixels and
 * raises the generation number, which makes the next copy transfer the whole frame. Since a copy
 * consumes the list, the pending rectangles describe the changes for one mirror.
 */
#include "QuillmoorKit/Engine/RFBFramebuffer.h"

#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

// Large blocks of incoming pixels bypass the cache: a full frame is larger than the cache anyway,
// and streaming stores save reading every destination line before it is overwritten.
static void copyLarge(uint8_t* target, const uint8_t* source, size_t n)
{
#if defined(__SSE2__)
    if (n >= 65536) {
        // Streaming stores need a 16-byte aligned target, so the bytes up to the next boundary go
        // first: an address ending in 4 gives 12 bytes, an aligned one gives 0. The source may
        // stay unaligned because it is read with unaligned loads.
        size_t head = (16 - (reinterpret_cast<uintptr_t>(target) & 15)) & 15;
        std::memcpy(target, source, head);
        size_t i = head;
        for (; i + 64 <= n; i += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + i + 48), d);
        }
        // Streaming stores are weakly ordered. The fence puts them before later stores, such as
        // the one that releases the caller's mutex, so the next lock holder sees the pixels.
        _mm_sfence();
        std::memcpy(target + i, source + i, n - i);
        return;
    }
#endif
    std::memcpy(target, source, n);
}

// The 4-byte block keeps the base address non-null while the mirror is still 0 x 0.
RFBFrameMirror::RFBFrameMirror()
    : m_base(static_cast<uint8_t*>(std::malloc(4)))
    , m_capacity(4)
{
    if (!m_base)
        throw std::bad_alloc();
}

uint32_t RFBFrameMirror::pixel(int x, int y) const
{
    // The caller keeps x and y inside the mirror. With a width of 8, pixel (2, 1) starts at byte
    // (8 + 2) * 4 = 40.
    const uint8_t* p = m_base.get() + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

void RFBFrameMirror::resize(int width, int height, int generation)
{
    // The minimum of 4 avoids malloc(0), which may return null and would look like a failed
    // allocation.
    size_t needed = std::max<size_t>(size_t(width) * size_t(height) * 4, 4);
    if (needed != m_capacity) {
        // Freeing first means the old and new blocks never exist together. The old pixels are
        // lost, so the caller has to refill the whole mirror.
        m_base.reset();
        // If malloc fails, a capacity of 0 matches no later request, so the next resize allocates
        // again.
        m_capacity = 0;
        m_base.reset(static_cast<uint8_t*>(std::malloc(needed)));
        if (!m_base)
            throw std::bad_alloc();
        m_capacity = needed;
    }
    m_width = width;
    m_height = height;
    m_generation = generation;
}

RFBFramebuffer::RFBFramebuffer(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_pixels(size_t(width) * size_t(height) * 4)
{
}

// Each getter takes the lock by itself, so a resize can fall between width() and height(). A
// snapshot reads both sides and the pixels under one lock.
int RFBFramebuffer::width() const
{
    std::lock_guard lock(m_lock);
    return m_width;
}

int RFBFramebuffer::height() const
{
    std::lock_guard lock(m_lock);
    return m_height;
}

int RFBFramebuffer::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

void RFBFramebuffer::resize(int width, int height)
{
    // Allocating the zeroed buffer before locking keeps the wait short for other threads and
    // leaves the frame unchanged if it throws. After the swap this local holds the old pixels,
    // which are freed once the lock is released.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    std::lock_guard lock(m_lock);
    m_width = width;
    m_height = height;
    m_pixels.swap(pixels);
    m_dirty.clear();
    m_needsFullCopy = true;
    // Tells a mirror apart even when the new size equals the old one.
    ++m_generation;
}

void RFBFramebuffer::markDirty(int x, int y, int width, int height)
{
    std::lock_guard lock(m_lock);
    markDirtyLocked(x, y, width, height);
}

// The caller must already hold m_lock. The mutex is not recursive, so write and copyRect would
// deadlock if they called markDirty instead.
void RFBFramebuffer::markDirtyLocked(int x, int y, int width, int height)
{
    RFB::Rect rect = RFB::Rect { x, y, width, height }.clamped(m_width, m_height);
    // A pending full copy covers every change, so nothing is listed until it is done.
    if (rect.isEmpty() || m_needsFullCopy)
        return;
    m_dirty.push_back(rect);
    if (m_dirty.size() > 32) {
        // Many small changes cost at most one copy of their bounding box.
        RFB::Rect all;
        for (const auto& r : m_dirty)
            all = all.unionWith(r);
        m_dirty.assign(1, all);
    }
}

void RFBFramebuffer::write(int x, int y, int cols, int rows, const uint8_t* source, size_t stride)
{
    std::lock_guard lock(m_lock);
    if (x < 0 || y < 0 || cols <= 0 || rows <= 0 || x + cols > m_width || y + rows > m_height)
        return;
    size_t frameStride = size_t(m_width) * 4;
    size_t rowBytes = size_t(cols) * 4;
    uint8_t* target = m_pixels.data() + size_t(y) * frameStride + size_t(x) * 4;
    // Full-width rows without padding form one contiguous block. With any other stride, a single
    // copy would carry padding into the frame and shift the rows.
    if (rowBytes == frameStride && stride == frameStride) {
        copyLarge(target, source, rowBytes * size_t(rows));
    } else {
        for (int r = 0; r < rows; ++r)
            std::memcpy(target + size_t(r) * frameStride, source + size_t(r) * stride, rowBytes);
    }
    markDirtyLocked(x, y, cols, rows);
}

void RFBFramebuffer::copyRect(int sourceX, int sourceY, int x, int y, int width, int height)
{
    std::lock_guard lock(m_lock);
    if (width <= 0 || height <= 0 || sourceX < 0 || sourceY < 0 || x < 0 || y < 0)
        return;
    // The sums are made in 64 bits so that large coordinates cannot overflow int and pass the
    // check.
    if (int64_t(sourceX) + width > m_width || int64_t(x) + width > m_width || int64_t(sourceY) + height > m_height
        || int64_t(y) + height > m_height)
        return;
    size_t stride = size_t(m_width) * 4;
    size_t rowBytes = size_t(width) * 4;
    auto moveRow = [&](int r) {
        // With equal source and target rows, the two column ranges can overlap within a row, which
        // memcpy does not allow.
        std::memmove(m_pixels.data() + size_t(y + r) * stride + size_t(x) * 4,
            m_pixels.data() + size_t(sourceY + r) * stride + size_t(sourceX) * 4, rowBytes);
    };
    // Bottom-up when the source lies above the target, so no row is overwritten before it moved.
    if (sourceY < y) {
        // Moving 6 rows from row 1 to row 3 starts with 6 to 8. Going top-down, row 1 would land
        // on row 3 before row 3 had moved to row 5.
        for (int r = height - 1; r >= 0; --r)
            moveRow(r);
    } else {
        for (int r = 0; r < height; ++r)
            moveRow(r);
    }
    markDirtyLocked(x, y, width, height);
}

std::vector<RFB::Rect> RFBFramebuffer::copy(RFBFrameMirror& mirror)
{
    std::lock_guard lock(m_lock);
    bool full = m_needsFullCopy || mirror.generation() != m_generation || mirror.width() != m_width
        || mirror.height() != m_height;
    std::vector<RFB::Rect> rects;
    if (full) {
        // This may leave the mirror's memory uninitialised, so the whole frame has to follow.
        mirror.resize(m_width, m_height, m_generation);
        rects.push_back({ 0, 0, m_width, m_height });
    } else {
        rects.swap(m_dirty);
    }
    m_dirty.clear();
    m_needsFullCopy = false;
    // The mirror has already taken the empty size and generation here, so the next copy is not
    // full again.
    if (m_width == 0 || m_height == 0)
        return {};
    size_t stride = size_t(m_width) * 4;
    std::vector<RFB::Rect> copied;
    for (const auto& rect : rects) {
        if (rect.width <= 0 || rect.height <= 0)
            continue;
        size_t rowBytes = size_t(rect.width) * 4;
        for (int r = 0; r < rect.height; ++r) {
            // One offset serves both buffers because the mirror now has the frame's width, and so
            // its stride.
            size_t offset = size_t(rect.y + r) * stride + size_t(rect.x) * 4;
            std::memcpy(mirror.baseAddress() + offset, m_pixels.data() + offset, rowBytes);
        }
        copied.push_back(rect);
    }
    return copied;
}

RFBFramebuffer::Snapshot RFBFramebuffer::snapshot() const
{
    std::lock_guard lock(m_lock);
    return { m_width, m_height, m_pixels };
}

uint32_t RFBFramebuffer::pixel(int x, int y) const
{
    std::lock_guard lock(m_lock);
    const uint8_t* p = m_pixels.data() + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

std::vector<RFB::Rect> RFBFramebuffer::dirtyRects() const
{
    std::lock_guard lock(m_lock);
    return m_dirty;
}

bool RFBFramebuffer::needsFullCopy() const
{
    std::lock_guard lock(m_lock);
    return m_needsFullCopy;
}

}
