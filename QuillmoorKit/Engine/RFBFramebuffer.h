#pragma once

#include "QuillmoorKit/Engine/RFB.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

// The drawing side's copy of the guest screen, in plain memory that a painter can draw from
// directly. Used on the main thread only.
class RFBFrameMirror {
public:
    RFBFrameMirror();
    RFBFrameMirror(const RFBFrameMirror&) = delete;
    RFBFrameMirror& operator=(const RFBFrameMirror&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int generation() const { return m_generation; }
    size_t capacity() const { return m_capacity; }
    uint8_t* baseAddress() { return m_base.get(); }
    const uint8_t* baseAddress() const { return m_base.get(); }
    size_t bytesPerRow() const { return size_t(m_width) * 4; }
    size_t byteCount() const { return bytesPerRow() * size_t(m_height); }
    // The first three bytes of the pixel as one 24-bit number, the first byte highest.
    uint32_t pixel(int x, int y) const;

    // Reallocates (without clearing) only when the byte size changes.
    void resize(int width, int height, int generation);

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uint8_t, Free> m_base;
    size_t m_capacity = 0;
    int m_generation = -1;
};

// The RFB client's pixel store: the guest screen with a lock and the rectangles changed since
// the last copy into a mirror.
class RFBFramebuffer {
public:
    // The largest screen kept: bounds every allocation a server can ask for.
    static constexpr int maxSide = 16384;
    static constexpr int64_t maxPixels = int64_t(8192) * 8192;
    static bool fits(int width, int height)
    {
        return width >= 0 && height >= 0 && width <= maxSide && height <= maxSide
            && int64_t(width) * height <= maxPixels;
    }

    explicit RFBFramebuffer(int width = 0, int height = 0);
    RFBFramebuffer(const RFBFramebuffer&) = delete;
    RFBFramebuffer& operator=(const RFBFramebuffer&) = delete;

    int width() const;
    int height() const;
    int generation() const;
    size_t bytesPerRow() const { return size_t(width()) * 4; }

    // Clears the frame to the new size. The size must fit (see `fits`).
    void resize(int width, int height);

    // Writes `rows` rows of `cols` pixels from `source` (rows `stride` bytes apart) at (x, y)
    // and marks them changed. The rectangle must lie inside the frame.
    void write(int x, int y, int cols, int rows, const uint8_t* source, size_t stride);

    // Moves a rectangle within the frame, overlap-safe; ignored unless source and target fit.
    void copyRect(int sourceX, int sourceY, int x, int y, int width, int height);

    // Notes a changed rectangle (clamped to the frame) for the next copy.
    void markDirty(int x, int y, int width, int height);

    // Brings the mirror up to date and returns the rectangles copied.
    std::vector<RFB::Rect> copy(RFBFrameMirror& mirror);

    struct Snapshot {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
    };
    Snapshot snapshot() const;
    uint32_t pixel(int x, int y) const;

    // For tests: the changed rectangles waiting for the next copy, and whether it will be full.
    std::vector<RFB::Rect> dirtyRects() const;
    bool needsFullCopy() const;

private:
    void markDirtyLocked(int x, int y, int width, int height);

    mutable std::mutex m_lock;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_pixels;
    std::vector<RFB::Rect> m_dirty;
    bool m_needsFullCopy = true;
    int m_generation = 0;
};

}
