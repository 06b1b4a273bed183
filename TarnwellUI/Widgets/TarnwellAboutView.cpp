/*
 * Builds a fixed-width panel of stacked labels once, in the constructor, and afterwards renews
 * only colours and the link markup that holds them. Fonts and layout are settled at construction,
 * while recolor() supplies the themed inks and the link texts, which carry their colour inside
 * their markup. It therefore runs before the panel's height is measured, and again from
 * changeEvent() when the palette or the parent changes.
 */
#include "TarnwellUI/Widgets/TarnwellAboutView.h"

#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

    // The text is taken as plain, so a name holding "<" shows as typed. Word wrap gives the label
    // a height that depends on its width, which the panel's final height relies on.
    QLabel* centred(const QString& text, TarnwellType::Style style, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(TarnwellType::font(style));
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    void tint(QLabel* label, const QColor& color)
    {
        auto palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }

}

// A missing version counts as 1.0, and the build is compared with that result: version 2.3 with
// build 231 gives "Version 2.3 (231)", while a build of 2.3 gives "Version 2.3". Filling both
// placeholders in one arg call keeps a percent sign inside the version from being read as a
// placeholder.
QString TarnwellAboutView::versionLine(const TarnwellBundleInfo& info)
{
    auto version = QString::fromStdString(info.shortVersion.value_or("1.0"));
    if (info.build && QString::fromStdString(*info.build) != version)
        return QStringLiteral("Version %1 (%2)").arg(version, QString::fromStdString(*info.build));
    return QStringLiteral("Version ") + version;
}

TarnwellAboutView::TarnwellAboutView(const QString& appName, const QString& descriptor, const TarnwellBundleInfo& info,
    const QIcon& icon, const std::optional<QString>& siteRoot, QWidget* parent)
    : QWidget(parent)
{
    // Two insets of 28 leave 340 - 56 = 284 points for the texts to wrap in.
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(10);

    auto* iconLabel = new QLabel(this);
    // The pixmap is asked for at the screen's pixel ratio, 192 pixels a side at a ratio of 2. An
    // icon may supply a smaller one, which the scaled contents stretch to the fixed square.
    iconLabel->setPixmap(icon.pixmap(QSize(96, 96), devicePixelRatioF()));
    iconLabel->setFixedSize(96, 96);
    iconLabel->setScaledContents(true);
    column->addWidget(iconLabel, 0, Qt::AlignHCenter);

    auto* name = centred(appName, TarnwellType::Style::title, this);
    auto nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setAccessibleName(appName);
    column->addWidget(name);

    m_descriptor = centred(descriptor, TarnwellType::Style::body, this);
    column->addWidget(m_descriptor);

    m_version = centred(versionLine(info), TarnwellType::Style::footnote, this);
    auto mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TarnwellType::font(TarnwellType::Style::footnote).pointSizeF());
    m_version->setFont(mono);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_version);

    column->addSpacing(4);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    m_divider = divider;
    column->addWidget(divider);
    column->addSpacing(4);

    auto* suite = centred(QString::fromUtf8(suiteLine), TarnwellType::Style::callout, this);
    auto suiteFont = suite->font();
    suiteFont.setWeight(QFont::Medium);
    suite->setFont(suiteFont);
    column->addWidget(suite);

    if (siteRoot) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addStretch(1);
        auto website = TarnwellHelpLinks::website(*siteRoot);
        for (auto& link : TarnwellHelpLinks::build(TarnwellApp::appID, appName, *siteRoot)) {
            if (link.url == website)
                continue;
            auto* label = new QLabel(this);
            label->setFont(TarnwellType::font(TarnwellType::Style::footnote));
            label->setTextFormat(Qt::RichText);
            label->setOpenExternalLinks(true);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
            label->setAccessibleName(link.shortTitle);
            m_links.push_back(label);
            // Entries go into both vectors together, since recolor() pairs label i with target i
            // and only then gives the label its text.
            m_linkTargets.emplace_back(link.url.toString(), link.shortTitle);
            row->addWidget(label);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    if (info.copyright) {
        m_copyright = centred(QString::fromStdString(*info.copyright), TarnwellType::Style::caption, this);
        column->addWidget(m_copyright);
    }
    // Any link labels are still empty here; measuring before this call would miss the height of
    // their text.
    recolor();
    // Long texts wrap inside the width; the height follows them.
    setFixedHeight(heightForWidth(panelWidth));
}

void TarnwellAboutView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        recolor();
}

void TarnwellAboutView::recolor()
{
    auto secondary = themeColor(this, ThemeToken::textSecondary);
    for (auto* label : { m_descriptor, m_version })
        tint(label, secondary);
    {
        auto palette = m_divider->palette();
        palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::separator));
        m_divider->setPalette(palette);
    }
    // Rich text drops a colour's transparency: lay the secondary ink over the window first.
    auto window = palette().color(QPalette::Window);
    // Each channel is ink times alpha plus window times the rest: black at alpha 0.5 over white
    // gives 0 * 0.5 + 1 * 0.5 = 0.5, a mid grey.
    double alpha = secondary.alphaF();
    QColor linkInk = QColor::fromRgbF(secondary.redF() * alpha + window.redF() * (1 - alpha),
        secondary.greenF() * alpha + window.greenF() * (1 - alpha),
        secondary.blueF() * alpha + window.blueF() * (1 - alpha));
    if (m_copyright)
        tint(m_copyright, themeColor(this, ThemeToken::textTertiary));
    // Rich-text links take their colour when the text is set: write it again on every change.
    for (size_t i = 0; i < m_links.size(); ++i)
        m_links[i]->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                                .arg(m_linkTargets[i].first.toHtmlEscaped(), linkInk.name(QColor::HexRgb),
                                    m_linkTargets[i].second.toHtmlEscaped()));
}

}
