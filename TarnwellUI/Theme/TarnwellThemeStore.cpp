#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace tarnwell {

std::string toString(TarnwellAppearanceMode mode)
{
    switch (mode) {
    case TarnwellAppearanceMode::system:
        return "system";
    case TarnwellAppearanceMode::light:
        return "light";
    case TarnwellAppearanceMode::dark:
        return "dark";
    }
    return "system";
}

std::optional<TarnwellAppearanceMode> appearanceModeFromString(const std::string& raw)
{
    for (auto mode : allAppearanceModes)
        if (toString(mode) == raw)
            return mode;
    return std::nullopt;
}

QString title(TarnwellAppearanceMode mode)
{
    switch (mode) {
    case TarnwellAppearanceMode::system:
        return QStringLiteral("System");
    case TarnwellAppearanceMode::light:
        return QStringLiteral("Light");
    case TarnwellAppearanceMode::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

TarnwellThemeStore::TarnwellThemeStore(qm::Preferences& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_themeID(defaults.stringValue(themeKey, "system"))
    , m_mode(appearanceModeFromString(defaults.stringValue(appearanceKey, "system"))
                 .value_or(TarnwellAppearanceMode::system))
{
    setCurrentTheme(theme());
}

TarnwellThemeStore& TarnwellThemeStore::shared()
{
    static TarnwellThemeStore* store = new TarnwellThemeStore(qm::Preferences::standard());
    return *store;
}

void TarnwellThemeStore::setThemeID(const std::string& id)
{
    if (id == m_themeID)
        return;
    m_themeID = id;
    Q_EMIT changed();
    m_defaults.setValue(themeKey, id);
    apply();
}

void TarnwellThemeStore::setMode(TarnwellAppearanceMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT changed();
    m_defaults.setValue(appearanceKey, toString(mode));
    apply();
}

std::optional<ForcedAppearance> TarnwellThemeStore::appearanceName() const
{
    auto& current = theme();
    if (!current.light)
        return ForcedAppearance::dark;
    if (!current.dark)
        return ForcedAppearance::light;
    switch (m_mode) {
    case TarnwellAppearanceMode::system:
        return std::nullopt;
    case TarnwellAppearanceMode::light:
        return ForcedAppearance::light;
    case TarnwellAppearanceMode::dark:
        return ForcedAppearance::dark;
    }
    return std::nullopt;
}

bool TarnwellThemeStore::isDark() const
{
    auto forced = appearanceName();
    return forced ? *forced == ForcedAppearance::dark : desktopPrefersDark();
}

void TarnwellThemeStore::apply()
{
    auto& current = theme();
    setCurrentTheme(current);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    desktopPrefersDark(); // read the desktop's palette before ours replaces it
    if (QApplication::style()->objectName() != QLatin1String(styleName))
        QApplication::setStyle(makeStyle());
    QApplication::setPalette(buildPalette(current, isDark(), m_appAccent));
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!hasOwnLook(window))
            window->setProperty(themeIDProperty, QString::fromStdString(current.id));
        window->update();
    }
}

void TarnwellThemeStore::setAppAccent(const TarnwellAccent& accent)
{
    m_appAccent = accent;
    if (auto* app = QCoreApplication::instance())
        app->setProperty(accentProperty, QVariant::fromValue(QList<QColor> { accent.light, accent.dark }));
}

bool desktopPrefersDark()
{
    // The platform's palette before ours replaces it; until an application exists, light.
    static std::optional<bool> dark;
    if (!dark) {
        if (!QCoreApplication::instance())
            return false;
        dark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    }
    return *dark;
}

}
