#pragma once

#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellTheme.h"

#include <QObject>
#include <optional>
#include <string>

namespace qm {
class Preferences;
}

namespace tarnwell {

enum class TarnwellAppearanceMode { system, light, dark };
inline constexpr TarnwellAppearanceMode allAppearanceModes[]
    = { TarnwellAppearanceMode::system, TarnwellAppearanceMode::light, TarnwellAppearanceMode::dark };
std::string toString(TarnwellAppearanceMode mode);
std::optional<TarnwellAppearanceMode> appearanceModeFromString(const std::string& raw);
QString title(TarnwellAppearanceMode mode);

enum class ForcedAppearance { light, dark };

// The user's theme and appearance mode: persisted, and made live for the whole application.
class TarnwellThemeStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* themeKey = "tarnwell.theme";
    static constexpr const char* appearanceKey = "tarnwell.appearance";

    // Reads the stored choice and publishes its theme as the current one; changes no window.
    explicit TarnwellThemeStore(qm::Preferences& defaults, QObject* parent = nullptr);
    static TarnwellThemeStore& shared();

    const std::string& themeID() const { return m_themeID; }
    TarnwellAppearanceMode mode() const { return m_mode; }
    const TarnwellTheme& theme() const { return TarnwellTheme::named(m_themeID); }

    // Each setter stores and applies only a real change.
    void setThemeID(const std::string& id);
    void setMode(TarnwellAppearanceMode mode);

    // The appearance the application is forced into; none follows the desktop.
    std::optional<ForcedAppearance> appearanceName() const;
    // Whether windows draw dark now: the forced appearance, else the desktop's.
    bool isDark() const;
    // Makes the choice live: the current-theme record, the application palette, every window redrawn.
    void apply();

    // The accent that tints controls where the theme has none.
    void setAppAccent(const TarnwellAccent& accent);
    const TarnwellAccent& appAccent() const { return m_appAccent; }

signals:
    void changed();

private:
    qm::Preferences& m_defaults;
    std::string m_themeID;
    TarnwellAppearanceMode m_mode;
    TarnwellAccent m_appAccent = TarnwellAccent::violet();
};

// Whether the desktop prefers dark: read from the platform's own palette at first use.
bool desktopPrefersDark();

}
