/*
 * Checks the framebuffer and its mirror without a server or a window. The tests change a small
 * frame, copy it into a mirror, and compare the returned rectangles, the generation, the capacity
 * or the pixels with values worked out by hand. Copies empty the list of changes, so the order of
 * calls within a test matters.
 */
#include "QuillmoorKit/Engine/RFBFramebuffer.h"

#include <gtest/gtest.h>

using namespace qm;

namespace qm::RFB {
// GoogleTest finds this through the namespace of Rect and prints readable coordinates when a
// comparison fails.
void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "(" << r.x << "," << r.y << "," << r.width << "," << r.height << ")";
}
}

namespace {

// Fills the frame with a pattern in which every pixel differs.
void paint(RFBFramebuffer& frame, uint8_t seed)
{
    int w = frame.width(), h = frame.height();
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    // The first byte of pixel p is 41 * p + seed modulo 256, so the pattern repeats after 256
    // pixels. The frames painted here have 32 and 240.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / 4 * 13 + seed);
    frame.write(0, 0, w, h, pixels.data(), size_t(w) * 4);
}

}

TEST(RFBRect, Helpers)
{
    using RFB::Rect;
    EXPECT_TRUE((Rect { 0, 0, 0, 5 }).isEmpty());
    // A negative side gives an area of 0, not -15.
    EXPECT_EQ((Rect { 1, 1, -3, 5 }).area(), 0);
    EXPECT_EQ((Rect { 1, 1, 3, 5 }).area(), 15);
    EXPECT_EQ((Rect { 0, 0, 2, 2 }).unionWith({ 5, 5, 1, 1 }), (Rect { 0, 0, 6, 6 }));
    EXPECT_EQ((Rect { 0, 0, 0, 0 }).unionWith({ 5, 5, 1, 1 }), (Rect { 5, 5, 1, 1 }));
    // The part left of and above the origin is cut off: -10 + 20 leaves 10 on each axis.
    EXPECT_EQ((Rect { -10, -10, 20, 20 }).clamped(100, 100), (Rect { 0, 0, 10, 10 }));
    EXPECT_TRUE((Rect { 200, 5, 10, 10 }).clamped(100, 100).isEmpty());
}

TEST(RFBFramebuffer, FirstCopyIsFullAndLaterCopiesOnlyChanges)
{
    RFBFramebuffer frame(8, 4);
    RFBFrameMirror mirror;
    EXPECT_EQ(mirror.capacity(), 4u);
    EXPECT_EQ(frame.copy(mirror), (std::vector<RFB::Rect> { { 0, 0, 8, 4 } }));
    EXPECT_EQ(mirror.generation(), 0);
    EXPECT_TRUE(frame.copy(mirror).empty());

    paint(frame, 1);
    // Takes the full-frame rectangle that paint marked off the list, so the next copy shows only
    // the small write.
    frame.copy(mirror);
    std::vector<uint8_t> row(3 * 4, 0xAB);
    frame.write(2, 1, 3, 1, row.data(), row.size());
    EXPECT_EQ(frame.copy(mirror), (std::vector<RFB::Rect> { { 2, 1, 3, 1 } }));
    auto snapshot = frame.snapshot();
    EXPECT_EQ(std::vector<uint8_t>(mirror.baseAddress(), mirror.baseAddress() + mirror.byteCount()), snapshot.pixels);
    EXPECT_EQ(mirror.pixel(2, 1), 0xABABABu);
    EXPECT_EQ(frame.pixel(2, 1), 0xABABABu);
}

TEST(RFBFramebuffer, ResizeMakesTheNextCopyFull)
{
    RFBFramebuffer frame(4, 4);
    RFBFrameMirror mirror;
    frame.copy(mirror);
    frame.resize(6, 2);
    // Ignored, because the resize has already made a full copy due.
    frame.markDirty(0, 0, 1, 1);
    EXPECT_TRUE(frame.dirtyRects().empty());
    EXPECT_EQ(frame.copy(mirror), (std::vector<RFB::Rect> { { 0, 0, 6, 2 } }));
    EXPECT_EQ(mirror.generation(), 1);
    // 6 * 2 * 4 bytes, down from 64 for the 4 x 4 frame.
    EXPECT_EQ(mirror.capacity(), 48u);

    frame.resize(0, 0);
    EXPECT_TRUE(frame.copy(mirror).empty());
    EXPECT_EQ(mirror.generation(), 2);
    EXPECT_EQ(mirror.width(), 0);
    EXPECT_EQ(mirror.capacity(), 4u);
}

TEST(RFBFramebuffer, DirtyListMergesAt33)
{
    RFBFramebuffer frame(100, 100);
    RFBFrameMirror mirror;
    // Without this first copy a full one would still be pending and markDirty would record
    // nothing.
    frame.copy(mirror);
    for (int i = 0; i < 32; ++i)
        frame.markDirty(i, i, 1, 1);
    EXPECT_EQ(frame.dirtyRects().size(), 32u);
    frame.markDirty(50, 60, 2, 2);
    // The 33rd entry triggers the merge. The box starts at the first pixel (0, 0) and ends at 50 +
    // 2 and 60 + 2.
    EXPECT_EQ(frame.dirtyRects(), (std::vector<RFB::Rect> { { 0, 0, 52, 62 } }));
    frame.markDirty(-10, -10, 20, 20);
    frame.markDirty(500, 500, 5, 5);
    // After a merge the list grows again: the first rectangle is clamped to 10 x 10, and the
    // second lies outside and is dropped.
    EXPECT_EQ(frame.dirtyRects(), (std::vector<RFB::Rect> { { 0, 0, 52, 62 }, { 0, 0, 10, 10 } }));
}

TEST(RFBFramebuffer, OverlappingCopyRectMatchesACopyThroughASecondBuffer)
{
    // The cases move down and right, up and left, then right and left within the same rows, so
    // both row orders and the overlap inside a row are exercised.
    struct Case {
        int sx, sy, x, y, w, h;
    } cases[] = { { 2, 1, 4, 3, 10, 6 }, { 4, 3, 2, 1, 10, 6 }, { 0, 5, 3, 5, 12, 2 }, { 3, 5, 0, 5, 12, 2 } };
    for (const auto& c : cases) {
        RFBFramebuffer frame(20, 12);
        paint(frame, 3);
        auto before = frame.snapshot();
        std::vector<uint8_t> block;
        for (int r = 0; r < c.h; ++r) {
            auto start = before.pixels.begin() + ((c.sy + r) * 20 + c.sx) * 4;
            block.insert(block.end(), start, start + c.w * 4);
        }
        frame.copyRect(c.sx, c.sy, c.x, c.y, c.w, c.h);
        RFBFramebuffer expected(20, 12);
        paint(expected, 3);
        expected.write(c.x, c.y, c.w, c.h, block.data(), size_t(c.w) * 4);
        EXPECT_EQ(frame.snapshot().pixels, expected.snapshot().pixels);
    }
    // A source or target outside the frame is ignored.
    RFBFramebuffer frame(20, 12);
    paint(frame, 5);
    auto before = frame.snapshot().pixels;
    // The source would end at column 21 of 20, and the next call's target at row 13 of 12.
    frame.copyRect(15, 0, 0, 0, 6, 2);
    frame.copyRect(0, 0, 0, 11, 2, 2);
    EXPECT_EQ(frame.snapshot().pixels, before);
}

TEST(RFBFramebuffer, Limits)
{
    EXPECT_TRUE(RFBFramebuffer::fits(8192, 8192));
    // Both accepted sizes hold exactly 67108864 pixels, the limit. 16384 x 8192 keeps to the side
    // limit but has twice as many.
    EXPECT_TRUE(RFBFramebuffer::fits(16384, 4096));
    EXPECT_FALSE(RFBFramebuffer::fits(16385, 1));
    EXPECT_FALSE(RFBFramebuffer::fits(16384, 8192));
    EXPECT_FALSE(RFBFramebuffer::fits(65535, 65535));
}
