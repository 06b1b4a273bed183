#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include "Platform/Media/HEIFImage.h"
#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"

#include <algorithm>

namespace qm {

ScreenshotPrivacy::ScreenshotPrivacy(Preferences& preferences)
    : m_preferences(preferences)
    , m_value(preferences.boolValue(key, false))
{
}

ScreenshotPrivacy& ScreenshotPrivacy::shared(Preferences& preferences)
{
    static std::map<Preferences*, std::unique_ptr<ScreenshotPrivacy>> objects;
    auto& object = objects[&preferences];
    if (!object)
        object = std::make_unique<ScreenshotPrivacy>(preferences);
    return *object;
}

void ScreenshotPrivacy::setPrivateByDefault(bool value)
{
    if (value == m_value.get())
        return;
    m_preferences.setValue(key, value);
    m_value.set(value);
}

Subscription ScreenshotPrivacy::observe(std::function<void(bool)> changed)
{
    return m_value.subscribe([changed = std::move(changed)](const bool& value) { changed(value); });
}

ThumbnailStore::ThumbnailStore(ScreenshotPrivacy& privacy, Hooks hooks, Executor& background, MainQueue& queue)
    : m_privacy(privacy)
    , m_hooks(std::move(hooks))
    , m_background(background)
    , m_queue(queue)
{
    // Turning the default on removes the stored pictures of every VM without a setting of its own;
    // turning it off repeats that for the VMs that are private by their own setting.
    m_privacyChanges = m_privacy.observe([this](bool) {
        if (!m_hooks.items)
            return;
        for (auto& item : m_hooks.items())
            if (item && isPrivate(*item))
                dropSavedThumbnails(item);
    });
}

ThumbnailStore::~ThumbnailStore()
{
    *m_alive = false;
    for (auto& [vm, loop] : m_loops)
        loop.cancel();
}

bool ThumbnailStore::isPrivate(const VMItem& item) const
{
    return ThumbnailPolicy::isPrivate(item.config(), m_privacy.privateByDefault());
}

std::shared_ptr<const VMThumbnail> ThumbnailStore::thumbnail(const VMItem& item) const
{
    return shownThumbnail(item, m_privacy);
}

std::shared_ptr<const VMThumbnail> ThumbnailStore::shownThumbnail(const VMItem& item, const ScreenshotPrivacy& privacy)
{
    // A private VM's live picture stays on its item while it runs; it is only never shown.
    return ThumbnailPolicy::isPrivate(item.config(), privacy.privateByDefault()) ? nullptr : item.thumbnail();
}

void ThumbnailStore::update(const std::shared_ptr<VMItem>& item, bool active)
{
    auto vm = item->id();
    if (active) {
        if (isPrivate(*item))
            dropSavedThumbnails(item);
        // A private VM is still captured: its pictures stay in memory and are never shown or written.
        startLoop(item);
        return;
    }
    if (auto loop = m_loops.find(vm); loop != m_loops.end()) {
        loop->second.cancel();
        m_loops.erase(loop);
    }
    auto latest = m_latest.find(vm);
    if (latest == m_latest.end())
        return;
    auto image = std::move(latest->second);
    m_latest.erase(latest);
    if (isPrivate(*item))
        return;
    auto file = item->bundle().thumbnail();
    m_background.async([image = std::move(image), file] { writeThumbnail(image, file); });
}

void ThumbnailStore::startLoop(const std::shared_ptr<VMItem>& item)
{
    if (auto loop = m_loops.find(item->id()); loop != m_loops.end())
        loop->second.cancel();
    m_loops.erase(item->id());
    scheduleNext(item->id(), item);
}

void ThumbnailStore::scheduleNext(const UUID& vm, std::weak_ptr<VMItem> weakItem)
{
    // The pace is chosen again before every pause: fast while a library window shows the pictures.
    bool visible = m_hooks.isLibraryVisible && m_hooks.isLibraryVisible();
    auto interval = visible ? std::chrono::duration_cast<MainQueue::Clock::duration>(visibleInterval)
                            : std::chrono::duration_cast<MainQueue::Clock::duration>(hiddenInterval);
    std::weak_ptr<bool> alive = m_alive;
    auto loop = m_queue.asyncAfter(interval, [this, alive, vm, weakItem] {
        auto item = weakItem.lock();
        if (!alive.lock() || !item)
            return;
        capture(item);
        // The capture may have ended the loop (the VM stopped meanwhile).
        if (m_loops.count(vm))
            scheduleNext(vm, weakItem);
    });
    m_loops[vm] = loop;
}

void ThumbnailStore::refreshAll()
{
    if (!m_hooks.items)
        return;
    auto items = m_hooks.items();
    for (auto& [vm, loop] : m_loops) {
        auto found
            = std::find_if(items.begin(), items.end(), [&id = vm](auto& item) { return item && item->id() == id; });
        if (found == items.end())
            continue;
        std::weak_ptr<VMItem> weak = *found;
        std::weak_ptr<bool> alive = m_alive;
        m_queue.async([this, alive, weak] {
            auto item = weak.lock();
            if (alive.lock() && item)
                capture(item);
        });
    }
}

void ThumbnailStore::capture(const std::shared_ptr<VMItem>& item)
{
    auto state = item->runner()->state();
    if (state != VMState::running && state != VMState::paused)
        return;
    if (!m_hooks.displayImage)
        return;
    auto image = m_hooks.displayImage(*item);
    // A blank frame never replaces the previous picture.
    if (!image || image->width <= 0 || image->height <= 0 || isBlank(*image))
        return;
    auto picture = downscaled(*image);
    if (picture.width <= 0)
        return;
    auto thumbnail = std::make_shared<VMThumbnail>();
    thumbnail->width = picture.width;
    thumbnail->height = picture.height;
    thumbnail->rgba.assign(picture.pixels.begin(), picture.pixels.end());
    m_latest[item->id()] = std::move(picture);
    item->setLiveThumbnail(std::move(thumbnail));
}

void ThumbnailStore::applyPrivacy(const std::shared_ptr<VMItem>& item)
{
    if (isPrivate(*item))
        dropSavedThumbnails(item);
}

void ThumbnailStore::dropSavedThumbnails(const std::shared_ptr<VMItem>& item)
{
    auto bundle = item->bundle();
    std::weak_ptr<VMItem> weak = item;
    auto& queue = m_queue;
    m_background.async([bundle, weak, &queue] {
        if (ThumbnailPolicy::removeStoredThumbnails(bundle) < 1)
            return;
        // The item lets go of the deleted picture.
        queue.async([weak] {
            if (auto item = weak.lock())
                item->refresh();
        });
    });
}

bool ThumbnailStore::isBlank(const RGBAImage& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * size_t(image.height) * 4)
        return true;
    int lit = 0;
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            // Each of the 64 cells is the average of the pixels it covers, alpha premultiplied.
            int x0 = cx * image.width / 8, x1 = std::max(x0 + 1, (cx + 1) * image.width / 8);
            int y0 = cy * image.height / 8, y1 = std::max(y0 + 1, (cy + 1) * image.height / 8);
            x1 = std::min(x1, image.width);
            y1 = std::min(y1, image.height);
            uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
            // Large cells are sampled on a grid; a near-black cell stays near-black either way.
            int stepX = std::max(1, (x1 - x0) / 16), stepY = std::max(1, (y1 - y0) / 16);
            for (int y = y0; y < y1; y += stepY)
                for (int x = x0; x < x1; x += stepX) {
                    auto* p = image.pixel(x, y);
                    r += uint64_t(p[0]) * p[3] / 255;
                    g += uint64_t(p[1]) * p[3] / 255;
                    b += uint64_t(p[2]) * p[3] / 255;
                    a += p[3];
                    ++n;
                }
            if (n && a / n > 8 && (r + g + b) / n > 24)
                ++lit;
        }
    return lit == 0;
}

std::pair<int, int> ThumbnailStore::downscaledSize(int width, int height)
{
    if (width <= maxWidth)
        return { width, height };
    return { maxWidth, std::max(1, int(int64_t(height) * maxWidth / width)) };
}

RGBAImage ThumbnailStore::downscaled(const RGBAImage& image)
{
    auto [width, height] = downscaledSize(image.width, image.height);
    if (width == image.width && height == image.height)
        return image;
    RGBAImage result { width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4) };
    // Each output pixel is the average of the source area it covers.
    for (int y = 0; y < height; ++y) {
        int y0 = int(int64_t(y) * image.height / height);
        int y1 = std::max(y0 + 1, int(int64_t(y + 1) * image.height / height));
        for (int x = 0; x < width; ++x) {
            int x0 = int(int64_t(x) * image.width / width);
            int x1 = std::max(x0 + 1, int(int64_t(x + 1) * image.width / width));
            uint32_t sum[4] = {};
            uint32_t n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    auto* p = image.pixel(sx, sy);
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
                    ++n;
                }
            auto* out = result.pixel(x, y);
            for (int c = 0; c < 4; ++c)
                out[c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return result;
}

bool ThumbnailStore::writeThumbnail(const RGBAImage& image, const std::filesystem::path& file)
{
    if (!HEIFImage::canEncode())
        return false;
    try {
        HEIFImage::write(image, file, quality);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}
