#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <string>

class QLabel;

namespace tarnwell {

class SoftSegmented;
class TarnwellThemeStore;
struct TarnwellTheme;

// A theme's preview: its background, two text bars, a surface and the accent.
class ThemeSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ThemeSwatch(const TarnwellTheme& theme, QWidget* parent = nullptr);
    const std::string& themeID() const { return m_themeID; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return QSize(120, 58 + 6 + 16); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string m_themeID;
    bool m_selected = false;
};

// The "Appearance" section of a settings form: the appearance mode and a grid of theme swatches,
// both bound to a theme store.
class TarnwellAppearanceSettings : public QWidget {
    Q_OBJECT
public:
    explicit TarnwellAppearanceSettings(TarnwellThemeStore& store, QWidget* parent = nullptr);
    SoftSegmented* modePicker() const { return m_picker; }
    QList<ThemeSwatch*> swatches() const { return m_swatches; }
    QString footer() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    TarnwellThemeStore& m_store;
    SoftSegmented* m_picker;
    QWidget* m_grid;
    QLabel* m_footer;
    QList<ThemeSwatch*> m_swatches;
};

}
