/*
 * Shows one clickable link as rich text that opens outside the application. The link's colour is
 * written into the markup, so render() has to build the text again whenever the palette or the
 * parent changes, and before the label is shown.
 */
#include "TarnwellUI/Widgets/TarnwellLinkLabel.h"

#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QEvent>

namespace tarnwell {

TarnwellLinkLabel::TarnwellLinkLabel(const QString& url, const QString& title, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setLink(url, title);
}

void TarnwellLinkLabel::setLink(const QString& url, const QString& title)
{
    m_url = url;
    m_title = title;
    render();
}

void TarnwellLinkLabel::render()
{
    // Both strings are escaped, so a quote in the address can't end the attribute and a "<" in the
    // title shows as text.
    setText(QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%3</a>")
                .arg(m_url.toHtmlEscaped(), linkColor(this).name(QColor::HexRgb), m_title.toHtmlEscaped()));
}

void TarnwellLinkLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        render();
}

void TarnwellLinkLabel::showEvent(QShowEvent* event)
{
    render();
    QLabel::showEvent(event);
}

}
