#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace qm {
class Preferences;
}

namespace tarnwell {

class TarnwellThemeStore;

// Renders views off screen, in the light and the dark appearance or in one theme, to PNG files:
// the kit's documentation tool. The folder and a filter of names come from the defaults store.
namespace TarnwellSnapshot {
    inline constexpr const char* folderKey = "TarnwellSnapshots";
    inline constexpr const char* activeKey = "TarnwellSnapshotsActive";
    inline constexpr const char* onlyKey = "TarnwellSnapshotsOnly";
    inline constexpr const char* debugVariable = "TARNWELL_SNAPSHOT_DEBUG";

    using ViewFactory = std::function<QWidget*()>;

    std::optional<std::filesystem::path> folder(const qm::Preferences& defaults);
    std::optional<QStringList> only(const qm::Preferences& defaults);
    // Whether a snapshot name passes the filter: "-light" then "-dark" are dropped first, and an
    // entry ending in "*" matches by prefix.
    bool shouldRender(const QString& name, const std::optional<QStringList>& only);

    // One rendering into `file`; false when the name is filtered out or nothing could be written.
    bool capture(const ViewFactory& makeView, const std::filesystem::path& file, bool dark, const QString& title,
        int width, int height, double settleSeconds, const std::optional<QStringList>& only = std::nullopt);
    // "{name}-light.png" and "{name}-dark.png".
    void render(const ViewFactory& makeView, const QString& name, const std::filesystem::path& folder,
        const QString& title, int width, int height, const std::optional<QStringList>& only = std::nullopt);
    // "{name}.png" in one theme; the store's own theme is current again afterwards.
    bool renderTheme(const ViewFactory& makeView, const QString& name, const std::string& themeID,
        const std::filesystem::path& folder, int width, int height, const QString& title,
        const TarnwellThemeStore& store, const std::optional<QStringList>& only = std::nullopt);

    // Why an image is not a usable snapshot of a view of this size, or nothing when it is: it must
    // show something in its central area and, unless it is a picture only, legible text below the
    // top edge where a menu bar or title sits.
    std::optional<QString> problemWith(const QImage& image, int width, int height, bool showsText = true);
}

}
