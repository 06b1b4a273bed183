#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "Platform/Imaging/RGBAImage.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

// The application-wide default of screenshot privacy, kept under "privacy.privateScreenshots".
class ScreenshotPrivacy {
public:
    static constexpr const char* key = "privacy.privateScreenshots";

    explicit ScreenshotPrivacy(Preferences& preferences);
    // The one object of a preferences store (the user's by default), made on first use.
    static ScreenshotPrivacy& shared(Preferences& preferences = Preferences::standard());
    bool privateByDefault() const { return m_value.get(); }
    // A new value is stored and told to observers; the value it already has changes nothing.
    void setPrivateByDefault(bool value);
    [[nodiscard]] Subscription observe(std::function<void(bool)> changed);

private:
    Preferences& m_preferences;
    Observable<bool> m_value;
};

// Pictures of running VMs' screens: captured every few seconds while a VM runs, kept in memory and
// on its item, and written into its package as Thumbnail.heic when it stops. Private VMs' pictures
// are never shown or written, and their stored ones are deleted. Main queue only.
class ThumbnailStore {
public:
    static constexpr auto visibleInterval = std::chrono::seconds(5);
    static constexpr auto hiddenInterval = std::chrono::seconds(30);
    static constexpr int maxWidth = 960;
    static constexpr double quality = 0.7;

    struct Hooks {
        // The VM's display as it is now, when it has a window that is open and at least partly
        // visible; none otherwise.
        std::function<std::optional<RGBAImage>(const VMItem&)> displayImage;
        // Whether a library window is visible.
        std::function<bool()> isLibraryVisible;
        // The library's items, in order, and an item by its identifier.
        std::function<std::vector<std::shared_ptr<VMItem>>()> items;
    };

    // `background` runs file writes and deletions off the main queue.
    ThumbnailStore(ScreenshotPrivacy& privacy, Hooks hooks, Executor& background, MainQueue& queue = MainQueue::shared());
    ~ThumbnailStore();
    ThumbnailStore(const ThumbnailStore&) = delete;
    ThumbnailStore& operator=(const ThumbnailStore&) = delete;

    // Called on every change of a VM's activity.
    void update(const std::shared_ptr<VMItem>& item, bool active);
    // The picture to show for the VM: none while its screenshots are private.
    std::shared_ptr<const VMThumbnail> thumbnail(const VMItem& item) const;
    // The same for any view that shows VM pictures (the library, the switcher).
    static std::shared_ptr<const VMThumbnail> shownThumbnail(const VMItem& item, const ScreenshotPrivacy& privacy);
    // One capture of every VM that has a loop now (a library window came into view).
    void refreshAll();
    // One capture now: before a suspend, a snapshot or a restore, and from the loops.
    void capture(const std::shared_ptr<VMItem>& item);
    // After the VM's own setting changed: deletes its stored pictures when it is now private.
    void applyPrivacy(const std::shared_ptr<VMItem>& item);
    bool isPrivate(const VMItem& item) const;
    bool hasLoop(const UUID& vm) const { return m_loops.count(vm) != 0; }
    const std::map<UUID, RGBAImage>& latest() const { return m_latest; }

    // A picture with nothing on it: no pixel of an 8 × 8 reduction is both opaque and brighter
    // than near-black.
    static bool isBlank(const RGBAImage& image);
    // At most `maxWidth` wide, the height following (at least 1).
    static RGBAImage downscaled(const RGBAImage& image);
    static std::pair<int, int> downscaledSize(int width, int height);
    // Writes the picture as HEIC whole or not at all: a failure keeps the earlier file. Nothing is
    // written where no HEVC encoder is present. True when the file was replaced.
    static bool writeThumbnail(const RGBAImage& image, const std::filesystem::path& file);

private:
    void startLoop(const std::shared_ptr<VMItem>& item);
    void scheduleNext(const UUID& vm, std::weak_ptr<VMItem> item);
    void dropSavedThumbnails(const std::shared_ptr<VMItem>& item);

    ScreenshotPrivacy& m_privacy;
    Hooks m_hooks;
    Executor& m_background;
    MainQueue& m_queue;
    std::map<UUID, WorkItem> m_loops;
    std::map<UUID, RGBAImage> m_latest;
    Subscription m_privacyChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
