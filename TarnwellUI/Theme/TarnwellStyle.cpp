/*
 * Turns a theme, an appearance and an accent into what Qt draws with: a palette, a proxy over
 * Fusion, and colours looked up from a widget. applyLook writes the look onto a window as
 * properties and a palette, and the lookups read it back at paint time from the widget, its
 * ancestors or its window, then fall back to the application or the current theme. Translucent
 * tokens are flattened over the window colour before their contrast is measured, because the
 * contrast formula ignores alpha. The property names and the order of the two accent shades are
 * the contract between writer and readers.
 */
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tarnwell {

namespace {

    // Blends a colour over a base by its alpha and gives an opaque result: black at half alpha
    // over white becomes mid grey. The base's own alpha is ignored, so it should be opaque.
    QColor opaqueOver(const QColor& color, const QColor& base)
    {
        double a = color.alphaF();
        return QColor::fromRgbF(float(color.redF() * a + base.redF() * (1 - a)),
            float(color.greenF() * a + base.greenF() * (1 - a)), float(color.blueF() * a + base.blueF() * (1 - a)));
    }

    double linear(double channel)
    {
        // Undoes the sRGB transfer curve, as luminance has to be summed from linear light.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    }

    double luminance(const QColor& color)
    {
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    }

    QColor mixed(const QColor& from, const QColor& to, double amount)
    {
        // An amount of 0 gives `from` and 1 gives `to`; alpha is dropped.
        auto mix = [amount](float a, float b) { return float(a + (b - a) * amount); };
        return QColor::fromRgbF(
            mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()));
    }

}

double contrastRatio(const QColor& a, const QColor& b)
{
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. Black and
    // white give 1.05 / 0.05 = 21, two equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

    // The words on a selection: white, or the theme's dark ink where that reads better, as on the
    // pale accents of the dark themes (white on Nord's reads at 2:1).
    QColor inkOn(const QColor& fill, const QColor& darkInk)
    {
        const QColor white(Qt::white);
        // The ink has to read strictly better; a tie stays white.
        return contrastRatio(darkInk, fill) > contrastRatio(white, fill) ? darkInk : white;
    }

}

QColor linkColor(const TarnwellTheme& theme, bool dark, const TarnwellAccent& accent)
{
    auto& palette = theme.palette(dark);
    QColor window = paletteColor(ThemeToken::background, palette);
    QColor text = opaqueOver(paletteColor(ThemeToken::text, palette), window);
    // The accent shade is only the fallback, for a palette without an accent of its own.
    QColor shade = opaqueOver(paletteColor(ThemeToken::accent, palette, dark ? accent.light : accent.dark), window);
    constexpr double readable = 4.5;
    QColor link = shade;
    // Each step mixes from the original shade, not the last result, so step 3 is 30% text and step
    // 10 is the text colour itself. The first step that reads ends the loop; if none does, the
    // text colour is returned.
    for (int step = 1; step <= 10 && contrastRatio(link, window) < readable; ++step)
        link = mixed(shade, text, 0.1 * step);
    return link;
}

QColor linkColor(const QWidget* widget)
{
    return linkColor(themeOf(widget), isDark(widget), accentOf(widget));
}

namespace {

    class TarnwellProxyStyle : public QProxyStyle {
    public:
        // QProxyStyle takes ownership of the Fusion style it is given.
        TarnwellProxyStyle()
            : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
        {
            setObjectName(QLatin1String(styleName));
        }

        using QProxyStyle::polish;
        // The using line above keeps the overloads for palettes and the application visible, which
        // this override would otherwise hide.
        void polish(QWidget* widget) override
        {
            // A label never guesses that its text is markup: a server's banner, a feed or a guest
            // could then draw headings, images and links in a window. Its maker asks for rich text.
            // Tooltips are shown by a label of Qt's that is polished here too, so a VM's name as a
            // tooltip stays its characters; none of ours asks for rich text.
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
            QProxyStyle::polish(widget);
        }

        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
            QStyleHintReturn* returned) const override
        {
            // The hint also comes without a widget, and then there is nothing to climb from.
            if (hint == SH_ScrollBar_Transient && widget) {
                // Asked of the bar itself, which its scroll area holds in a container.
                auto* at = widget;
                // The nearest scroll area decides, so one nested in an overlay area keeps Fusion's
                // answer unless it is marked itself.
                while (at && !qobject_cast<const QAbstractScrollArea*>(at))
                    at = at->parentWidget();
                if (at && at->property(overlayScrollBarsProperty).toBool())
                    return 1;
            }
            return QProxyStyle::styleHint(hint, option, widget, returned);
        }

        void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
            const QWidget* widget) const override
        {
            const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton
                || element == PE_IndicatorItemViewItemCheck;
            // Lightness is read from the option's palette, not the theme, so a widget with its own
            // palette is judged by what it really draws on.
            if (!indicator || option->palette.color(QPalette::Window).lightnessF() >= 0.5)
                return QProxyStyle::drawPrimitive(element, option, painter, widget);
            // Fusion edges a box with a darker shade of the window and fills it with the base: on a
            // dark window both vanish into black. A raised fill and an edge from the text colour
            // keep the box readable, ticked or not.
            const QColor window = option->palette.color(QPalette::Window);
            const QColor text = option->palette.color(QPalette::Text);
            // 45% window and 55% text: a window channel of 0.1 and a text channel of 0.9 give
            // 0.54, well clear of the window.
            const QColor edge = QColor::fromRgbF(float(window.redF() * 0.45 + text.redF() * 0.55),
                float(window.greenF() * 0.45 + text.greenF() * 0.55),
                float(window.blueF() * 0.45 + text.blueF() * 0.55));
            // The option is const and belongs to the caller, so the colours change in a copy. It
            // is taken by value in its concrete type, because a plain QStyleOption copy would lose
            // the fields of a button or an item.
            auto draw = [&](auto copy) {
                // Fusion draws its edge as the window colour darkened by 140%.
                copy.palette.setColor(QPalette::Window, edge.lighter(140));
                copy.palette.setColor(QPalette::Base, window.lighter(150));
                QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            };
            if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
                draw(*button);
            else if (auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                draw(*item);
            else
                draw(*option);
        }
    };

}

void useOverlayScrollBars(QAbstractScrollArea* area)
{
    // Set before the events go out, since the bars ask for the style hint while handling them.
    area->setProperty(overlayScrollBarsProperty, true);
    // The bars made with the area read the hint again.
    for (auto* bar : { area->verticalScrollBar(), area->horizontalScrollBar() }) {
        // sendEvent delivers before it returns, so an event on the stack will do.
        QEvent restyle(QEvent::StyleChange);
        QCoreApplication::sendEvent(bar, &restyle);
    }
}

QStyle* makeStyle()
{
    // Each call makes a new style, which the caller owns until it hands it on, as to
    // QApplication::setStyle.
    return new TarnwellProxyStyle;
}

QPalette buildPalette(const TarnwellTheme& theme, bool dark, const TarnwellAccent& appAccent)
{
    auto& palette = theme.palette(dark);
    // Leaves out the fallback, which is passed just for the accent below.
    auto color = [&](ThemeToken token) { return paletteColor(token, palette); };
    QColor window = color(ThemeToken::background);
    QColor base = color(ThemeToken::elevated);
    QColor surface = color(ThemeToken::surface);
    QColor text = opaqueOver(color(ThemeToken::text), window);
    QColor secondary = opaqueOver(color(ThemeToken::textSecondary), window);
    QColor tertiary = opaqueOver(color(ThemeToken::textTertiary), window);
    QColor separator = opaqueOver(color(ThemeToken::separator), window);
    // The deep shade is the fallback in both appearances, the same as in tintOf; links take the
    // pale one on dark windows instead.
    QColor accent = paletteColor(ThemeToken::accent, palette, appAccent.dark);

    QPalette result;
    // Every role is set for all three groups. Disabled differs in its text, which turns tertiary,
    // and in its selection, which takes the separator colour.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        bool disabled = group == QPalette::Disabled;
        result.setColor(group, QPalette::Window, window);
        result.setColor(group, QPalette::WindowText, disabled ? tertiary : text);
        result.setColor(group, QPalette::Base, base);
        result.setColor(group, QPalette::AlternateBase, surface);
        result.setColor(group, QPalette::Text, disabled ? tertiary : text);
        result.setColor(group, QPalette::Button, dark ? window.lighter(118) : surface);
        result.setColor(group, QPalette::ButtonText, disabled ? tertiary : text);
        result.setColor(group, QPalette::BrightText, Qt::white);
        result.setColor(group, QPalette::Light, dark ? window.lighter(135) : QColor(Qt::white));
        result.setColor(group, QPalette::Midlight, dark ? window.lighter(120) : window.darker(104));
        result.setColor(group, QPalette::Mid, separator);
        // Flattened so that bevels come out opaque: black at alpha 60 over a white window gives
        // 195 in each channel.
        result.setColor(group, QPalette::Dark, opaqueOver(dark ? QColor(0, 0, 0, 140) : QColor(0, 0, 0, 60), window));
        result.setColor(group, QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 80));
        result.setColor(group, QPalette::Highlight, disabled ? separator : accent);
        // Asks the palette whether it is dark rather than the `dark` argument, as the ink has to
        // come from the colours in use: the window of a dark palette, the text of a light one.
        result.setColor(group, QPalette::HighlightedText, inkOn(accent, palette.isDark ? window : text));
        result.setColor(group, QPalette::Link, linkColor(theme, dark, appAccent));
        // The same colour as an unvisited link, so following one changes nothing on screen.
        result.setColor(group, QPalette::LinkVisited, linkColor(theme, dark, appAccent));
        result.setColor(group, QPalette::ToolTipBase, base);
        result.setColor(group, QPalette::ToolTipText, text);
        result.setColor(group, QPalette::PlaceholderText, tertiary);
    }
    // Secondary text has no role of its own in Qt; widgets that need it ask for the token.
    Q_UNUSED(secondary);
    return result;
}

void applyLook(QWidget* window, const TarnwellTheme& theme, bool dark, const TarnwellAccent& accent)
{
    window->setProperty(themeIDProperty, QString::fromStdString(theme.id));
    // Light first, then dark: accentOf reads the pair by position.
    window->setProperty(accentProperty, QVariant::fromValue(QList<QColor> { accent.light, accent.dark }));
    window->setProperty(ownLookProperty, true);
    // The appearance has no property here. isDark finds it again from the lightness of this
    // palette's window colour, which child widgets inherit.
    window->setPalette(buildPalette(theme, dark, accent));
    window->update();
}

bool hasOwnLook(const QWidget* window)
{
    return window && window->property(ownLookProperty).toBool();
}

bool isDark(const QWidget* widget)
{
    if (!widget)
        return false;
    // The nearest ancestor with the property wins. Validity is tested before the value, because a
    // property set to false forces the light appearance, while an absent one leaves the choice to
    // the palette.
    for (auto* w = widget; w; w = w->parentWidget())
        if (auto forced = w->property(forcedDarkProperty); forced.isValid())
            return forced.toBool();
    return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

const TarnwellTheme& themeOf(const QWidget* widget)
{
    if (widget) {
        // Read from the top-level window, so an id set on a widget further in has no effect,
        // unlike an accent.
        auto id = widget->window()->property(themeIDProperty);
        if (id.isValid())
            return TarnwellTheme::named(id.toString().toStdString());
    }
    // The result is a reference and needs an object that outlives the call, one for each thread.
    // The next call that gets here overwrites it, so a caller that needs the theme for longer
    // should copy it.
    static thread_local TarnwellTheme current = currentTheme();
    current = currentTheme();
    return current;
}

QColor themeColor(const QWidget* widget, ThemeToken token)
{
    return paletteColor(token, themeOf(widget).palette(isDark(widget)));
}

void paintHairlineOutline(QPainter& painter, const QWidget* widget, double radius, const QColor& fill)
{
    // Half a pixel in, a pen 1 wide lies wholly inside the widget; on the edge itself its outer
    // half would be cut off.
    auto outline = roundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The default argument is an invalid colour, which means an outline without a fill.
    if (fill.isValid())
        painter.fillPath(outline, fill);
    painter.setPen(QPen(themeColor(widget, ThemeToken::separator), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

QColor themeColor(const QWidget* widget, ThemeToken token, const QColor& fallback)
{
    return paletteColor(token, themeOf(widget).palette(isDark(widget)), fallback);
}

TarnwellAccent accentOf(const QWidget* widget)
{
    // The nearest widget with a pair wins. An absent property converts to an empty list, so the
    // size check passes over it.
    for (auto* w = widget; w; w = w->parentWidget()) {
        auto colors = w->property(accentProperty).value<QList<QColor>>();
        if (colors.size() == 2)
            return { colors[0], colors[1] };
    }
    // Without a widget (a window still being made) the application's accent holds too.
    auto app = qApp ? qApp->property(accentProperty).value<QList<QColor>>() : QList<QColor> {};
    if (app.size() == 2)
        return { app[0], app[1] };
    // Reached when neither a widget nor the application carries a pair.
    return TarnwellAccent::violet();
}

QColor tintOf(const QWidget* widget)
{
    // The deep shade goes in as the fallback whatever the appearance, matching the Highlight
    // colour of buildPalette.
    return paletteColor(ThemeToken::accent, themeOf(widget).palette(isDark(widget)), accentOf(widget).dark);
}

QColor inkOnAccent(const QWidget* widget, const QColor& fill)
{
    const QColor white(Qt::white);
    // White is kept as soon as it reaches 3:1, even where the ink reads better: with white at 3.2
    // and ink at 6 the words stay white, while inkOn would choose the ink.
    if (contrastRatio(white, fill) >= 3.0)
        return white;
    auto& palette = themeOf(widget).palette(isDark(widget));
    QColor window = paletteColor(ThemeToken::background, palette);
    QColor ink = palette.isDark ? window : opaqueOver(paletteColor(ThemeToken::text, palette), window);
    // Below 3:1 the ink still has to beat white, so a theme whose ink is no better on this fill
    // keeps white.
    return contrastRatio(ink, fill) > contrastRatio(white, fill) ? ink : white;
}

}
