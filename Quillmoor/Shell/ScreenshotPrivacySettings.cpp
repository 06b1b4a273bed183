#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"

#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace quillmoor {

// A switch with its title and a wrapped second line in the footnote style under it, the second
// line lined up with the title's text.
QCheckBox* addTitledToggle(QWidget* owner, const QString& title, const QString& detail)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* toggle = new QCheckBox(title, owner);
    column->addWidget(toggle);
    auto* note = new SecondaryNote(detail, owner);
    int indent = owner->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle)
        + owner->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, toggle);
    note->setContentsMargins(indent, 0, 0, 0);
    toggle->setAccessibleDescription(detail);
    column->addWidget(note);
    return toggle;
}

SecondaryNote::SecondaryNote(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
    setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::footnote));
    recolor();
}

void SecondaryNote::setTint(const QColor& color)
{
    m_tint = color;
    recolor();
}

void SecondaryNote::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ParentChange)
        recolor();
}

void SecondaryNote::recolor()
{
    if (m_recoloring)
        return;
    m_recoloring = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText,
        m_tint.isValid() ? m_tint : tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary));
    setPalette(palette);
    m_recoloring = false;
}

ScreenshotPrivacySettingsSection::ScreenshotPrivacySettingsSection(qm::ScreenshotPrivacy& privacy, QWidget* parent)
    : QWidget(parent)
    , m_privacy(privacy)
{
    setObjectName(QStringLiteral("screenshotPrivacySection"));
    m_toggle = addTitledToggle(this, QStringLiteral("Don't keep VM screenshots"),
        QStringLiteral("The shelf and switcher show an icon instead. Each VM can change this in its settings."));
    m_toggle->setChecked(m_privacy.privateByDefault());
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { m_privacy.setPrivateByDefault(on); });
    m_changes = m_privacy.observe([this](bool value) {
        if (m_toggle->isChecked() != value)
            m_toggle->setChecked(value);
    });
}

VMScreenshotPrivacyToggle::VMScreenshotPrivacyToggle(qm::ScreenshotPrivacy& privacy, std::function<qm::VMConfig()> read,
    std::function<void(const qm::VMConfig&)> write, QWidget* parent)
    : QWidget(parent)
    , m_privacy(privacy)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    m_toggle = addTitledToggle(this, QStringLiteral("Private"),
        QStringLiteral("Don't keep screenshots of this VM on the shelf, in snapshots or in archives."));
    reload();
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        auto config = m_read();
        config.setPrivateScreenshots(qm::ThumbnailPolicy::override(on, m_privacy.privateByDefault()));
        m_write(config);
    });
    m_changes = m_privacy.observe([this](bool) { reload(); });
}

void VMScreenshotPrivacyToggle::reload()
{
    auto config = m_read();
    bool shown = qm::ThumbnailPolicy::isPrivate(config, m_privacy.privateByDefault());
    if (m_toggle->isChecked() != shown) {
        QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(shown);
    }
}

}
