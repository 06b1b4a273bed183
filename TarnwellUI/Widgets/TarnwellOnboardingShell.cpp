/*
 * Frames the onboarding pages: it builds the page for the bound index, slides it in over the old
 * one and keeps dots, buttons and keys in step. Clicks and keys end in perform, which writes the
 * caller's page index and then calls refresh; refresh reads the index back through a fresh pager,
 * so the shell keeps no page number of its own to move. The bar's buttons are rebuilt on each
 * refresh, while a page is built only when the index shown differs. The small widgets look their
 * colours up in the theme as they paint or when their palette changes.
 */
#include "TarnwellUI/Widgets/TarnwellOnboardingShell.h"

#include "TarnwellUI/Theme/TarnwellOnboardingTheme.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace tarnwell {

using Pager = TarnwellOnboardingPager;

OnboardingIcon::OnboardingIcon(const QString& systemImage, const QFont& font, double size, QWidget* parent)
    : QWidget(parent)
    , m_systemImage(systemImage)
    , m_font(font)
    , m_size(int(std::lround(size)))
{
    // The rounded size serves the fixed size, the size hint and the painted frame alike, so the
    // tile fills the widget exactly.
    setFixedSize(m_size, m_size);
}

void OnboardingIcon::paintEvent(QPaintEvent*)
{
    auto theme = TarnwellOnboardingThemeKey::value(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame(0, 0, m_size, m_size);
    if (theme.iconTile) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.iconTile->resolve(this));
        painter.drawRoundedRect(frame, theme.iconTileRadius, theme.iconTileRadius);
    }
    // The symbol is as tall as a line of its font, and never larger than the frame.
    double glyph = std::min<double>(QFontInfo(m_font).pixelSize() * 1.15, m_size * (theme.iconTile ? 0.62 : 1.0));
    QRectF box(0, 0, glyph, glyph);
    box.moveCenter(frame.center());
    // The stroke grows with the symbol: a glyph 20 high gets the weight as it stands, one 10 high
    // gets half. In a frame of 24 with a tile, the glyph is at most 24 * 0.62 = 14.88 high,
    // however large the font.
    double weight = m_font.weight() >= QFont::DemiBold ? 1.9 : 1.5;
    paintSymbol(painter, m_systemImage, box, theme.iconColor(this), weight * glyph / 20);
}

OnboardingSeparator::OnboardingSeparator(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QSize OnboardingSeparator::sizeHint() const
{
    auto theme = TarnwellOnboardingThemeKey::value(this);
    // A hairline of 0.5 still takes one whole pixel of layout height, while paintEvent fills just
    // the 0.5.
    return QSize(1, theme.separator ? std::max(1, int(std::ceil(theme.hairline))) : 1);
}

void OnboardingSeparator::paintEvent(QPaintEvent*)
{
    auto theme = TarnwellOnboardingThemeKey::value(this);
    QPainter painter(this);
    if (theme.separator)
        painter.fillRect(QRectF(0, 0, width(), theme.hairline), theme.separator->resolve(this));
    else
        painter.fillRect(QRectF(0, 0, width(), 1), themeColor(this, ThemeToken::separator));
}

OnboardingText::OnboardingText(const QString& text, const QFont& font, Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_ink(std::move(ink))
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void OnboardingText::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The ink is asked about this widget, so a new parent can change its answer just as a new
    // palette can.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        recolor();
}

void OnboardingText::showEvent(QShowEvent* event)
{
    // The constructor leaves the colour alone because the label may not be in its window yet; this
    // lookup comes before the first paint.
    recolor();
    QLabel::showEvent(event);
}

void OnboardingText::recolor()
{
    if (!m_ink)
        return;
    auto color = m_ink(this);
    // Writing the palette announces a palette change: only write a real change.
    if (palette().color(QPalette::WindowText) == color)
        return;
    // Only the text role changes in the copy. Setting it leads back here through changeEvent,
    // where the comparison above finds the colour equal and ends the loop.
    auto ink = palette();
    ink.setColor(QPalette::WindowText, color);
    setPalette(ink);
}

OnboardingPageDots::OnboardingPageDots(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // One page until the shell sets the real pager, so the size hint and the accessible name are
    // valid from the start.
    setPager(Pager(1, 0));
}

void OnboardingPageDots::setPager(const Pager& pager)
{
    m_pager = pager;
    auto [page, count] = pager.position();
    setAccessibleName(tr("Page %1 of %2").arg(page).arg(count));
    updateGeometry();
    update();
}

QSize OnboardingPageDots::sizeHint() const
{
    // Each dot is 7 wide with a gap of 7, so three pages need 21 + 14 = 35. The painting below
    // steps by the same 14 from dot to dot; change both together.
    return QSize(m_pager.pageCount * 7 + (m_pager.pageCount - 1) * 7, 7);
}

void OnboardingPageDots::paintEvent(QPaintEvent*)
{
    auto theme = TarnwellOnboardingThemeKey::value(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    double top = (height() - 7) / 2.0;
    for (int i = 0; i < m_pager.pageCount; ++i) {
        painter.setBrush(i == m_pager.page ? theme.currentDotColor(this) : theme.otherDot.resolve(this));
        painter.drawEllipse(QRectF(i * 14, top, 7, 7));
    }
}

namespace {

    // The page spring over its settling time; easing curves take a plain function.
    double pageSpring(qreal progress)
    {
        // The end is pinned to exactly 1, so the page lands on its target whatever the spring
        // gives at its settling time. Earlier values may pass 1.
        if (progress >= 1)
            return 1;
        auto spring = TarnwellOnboardingMotion::curve(false).spring;
        return spring.progress(progress * spring.settleDuration());
    }

    // The order is the index into m_keys, for the constructor, keyButton and refresh. Return is
    // absent because it presses the bar's default button instead, so keyButton gives null for it.
    constexpr Pager::Key keyButtonKeys[3] = { Pager::Key::leftArrow, Pager::Key::rightArrow, Pager::Key::escape };

}

QEasingCurve TarnwellOnboardingShell::easing(const SoftMotionCurve& curve)
{
    switch (curve.kind) {
    case SoftMotionCurve::Kind::spring: {
        QEasingCurve easing;
        easing.setCustomType(pageSpring);
        return easing;
    }
    case SoftMotionCurve::Kind::easeOut:
        return QEasingCurve(QEasingCurve::OutCubic);
    case SoftMotionCurve::Kind::easeInOut: {
        QEasingCurve easing(QEasingCurve::BezierSpline);
        // The last point closes the curve at (1, 1). The control points mirror each other, so half
        // the time gives half the way.
        easing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return easing;
    }
    }
    return {};
}

TarnwellOnboardingShell::TarnwellOnboardingShell(TarnwellOnboardingPageBinding page, int pageCount, QString finishTitle,
    bool continueIsPrimary, std::function<void()> finish, std::function<void()> dismiss, PageBuilder content,
    QWidget* parent)
    : QWidget(parent)
    , m_page(std::move(page))
    , m_pageCount(std::max(pageCount, 1))
    , m_finishTitle(std::move(finishTitle))
    , m_continueIsPrimary(continueIsPrimary)
    , m_finish(std::move(finish))
    , m_dismiss(std::move(dismiss))
    , m_content(std::move(content))
{
    // Keys first, so that they lie behind everything the column draws.
    auto* keys = new QWidget(this);
    keys->setFixedSize(0, 0);
    keys->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(keys);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(0, 0);
        auto key = keyButtonKeys[i];
        // A button's own shortcut clicks it a moment later; the page must move with the key.
        auto* shortcut = new QShortcut(QKeySequence(key == Pager::Key::leftArrow ? Qt::Key_Left
                                               : key == Pager::Key::rightArrow   ? Qt::Key_Right
                                                                                 : Qt::Key_Escape),
            button);
        // The button stands between key and action so that disabling it in refresh also silences
        // its shortcut, and an arrow with nowhere to go does nothing.
        connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
        // The pager is read at the press, not captured, so the key means what it means on the page
        // shown then.
        connect(button, &QAbstractButton::clicked, this, [this, key] { perform(pager().action(key)); });
        m_keys[i] = button;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The pages live in a frame inset from the window's edges that clips them, so a sliding page
    // never draws into the margins or over the navigation bar.
    auto* inset = new QWidget(this);
    inset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(pageInset, pageTopInset, pageInset, 0);
    m_pageArea = new QWidget(inset);
    m_pageArea->setObjectName(QStringLiteral("onboardingPageArea"));
    m_pageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The pages have no layout here, because a layout would fight the animation over their
    // position. The filter gives them the area's size instead.
    m_pageArea->installEventFilter(this);
    insetLayout->addWidget(m_pageArea);
    column->addWidget(inset, 1);
    column->addWidget(new OnboardingSeparator(this));
    auto* bar = new QWidget(this);
    m_bar = new QHBoxLayout(bar);
    m_bar->setContentsMargins(20, 14, 20, 14);
    m_bar->setSpacing(10);
    m_dots = new OnboardingPageDots(bar);
    m_bar->addWidget(m_dots, 0, Qt::AlignVCenter);
    m_bar->addStretch(1);
    column->addWidget(bar);

    // Return belongs to the bar's default button.
    for (auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        // Both the main Return key and the keypad's Enter are bound. The default button is looked
        // up at the press, since rebuildButtons replaces it.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_default)
                m_default->click();
        });
    }
    // refresh uses the key buttons, the dots, the bar and the page area, so it has to come last.
    // With no current page yet, the first page appears without a transition.
    refresh();
}

QAbstractButton* TarnwellOnboardingShell::keyButton(Pager::Key key) const
{
    for (int i = 0; i < 3; ++i)
        if (keyButtonKeys[i] == key)
            return m_keys[i];
    return nullptr;
}

void TarnwellOnboardingShell::perform(Pager::Action action)
{
    // The target starts from the clamped page: with three pages and a bound index of 7, going back
    // writes 1, not 6.
    auto current = pager();
    int target = current.page;
    switch (action) {
    case Pager::Action::back:
        if (current.isFirstPage())
            return;
        target = current.page - 1;
        m_direction = Pager::Direction::backward;
        break;
    case Pager::Action::next:
        if (current.isLastPage())
            return;
        target = current.page + 1;
        m_direction = Pager::Direction::forward;
        break;
    case Pager::Action::finish:
        if (m_finish)
            m_finish();
        return;
    case Pager::Action::dismiss:
        if (m_dismiss)
            m_dismiss();
        else if (m_finish)
            m_finish();
        return;
    case Pager::Action::none:
        return;
    }
    // The direction is already set, as the transition started by refresh reads it. If the setter
    // itself leads to a refresh, the second one finds the page already shown and starts no new
    // transition.
    m_page.set(target);
    refresh();
}

void TarnwellOnboardingShell::setContinueIsPrimary(bool primary)
{
    if (primary == m_continueIsPrimary)
        return;
    m_continueIsPrimary = primary;
    rebuildButtons();
}

void TarnwellOnboardingShell::refresh()
{
    auto current = pager();
    m_dots->setPager(current);
    // A key without an action on this page is disabled: on the first of three pages that is the
    // left arrow, on the last the right one.
    for (int i = 0; i < 3; ++i)
        m_keys[i]->setEnabled(current.action(keyButtonKeys[i]) != Pager::Action::none);
    rebuildButtons();
    showPage(m_current != nullptr);
}

QWidget* TarnwellOnboardingShell::styledButton(const QString& title, bool prominent, std::function<void()> action)
{
    auto* button = new TarnwellButton(title, prominent ? TarnwellButton::Kind::prominent : TarnwellButton::Kind::quiet);
    button->setMinimumHeight(30);
    connect(button, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    // The styler may return another widget than the button it is given, so callers must not assume
    // that the result is a button.
    return TarnwellOnboardingThemeKey::value(this).styleButton(button, prominent);
}

void TarnwellOnboardingShell::rebuildButtons()
{
    // A button may be rebuilding the bar from its own click: the old row goes once that returns.
    if (m_buttons) {
        // Hidden and out of the layout at once, the old row never shows beside the new one while
        // it waits to be deleted.
        m_buttons->hide();
        m_bar->removeWidget(m_buttons);
        m_buttons->deleteLater();
    }
    auto current = pager();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The old Back button may live on until its row is deleted, so the pointer is cleared by hand
    // for a first page without one.
    m_back = nullptr;
    if (current.page > 0) {
        auto* back = styledButton(tr("Back"), false, [this] { perform(Pager::Action::back); });
        // A styled button can be the returned widget itself or a child of it. If it is the widget
        // itself, that one wins over any button found inside.
        m_back = back->findChild<QAbstractButton*>();
        if (auto* own = qobject_cast<QAbstractButton*>(back))
            m_back = own;
        layout->addWidget(back);
    }
    QWidget* primary = current.isLastPage()
        ? styledButton(m_finishTitle, true, [this] { perform(Pager::Action::finish); })
        : styledButton(tr("Continue"), m_continueIsPrimary, [this] { perform(Pager::Action::next); });
    m_default = qobject_cast<QAbstractButton*>(primary);
    if (!m_default)
        m_default = primary->findChild<QAbstractButton*>();
    layout->addWidget(primary);
    m_bar->addWidget(row, 0, Qt::AlignVCenter);
    m_buttons = row;
}

QRect TarnwellOnboardingShell::pageRect() const
{
    // These are the area's own coordinates, which its child pages use too, so the top left is (0,
    // 0) and the insets are not added again.
    return m_pageArea->rect();
}

bool TarnwellOnboardingShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pageArea && event->type() == QEvent::Resize) {
        for (auto* page : { m_current.data(), m_outgoing.data() })
            if (page)
                page->setGeometry(pageRect());
    }
    return QWidget::eventFilter(watched, event);
}

void TarnwellOnboardingShell::endTransition()
{
    // The animation stops first, or it could still move the page after its geometry is put back.
    // Each part is checked for null, so the method also serves when nothing is running.
    if (m_transition)
        m_transition->stop();
    if (m_outgoing) {
        m_outgoing->hide();
        m_outgoing->deleteLater();
    }
    if (m_current) {
        // Setting no effect deletes the old one, and the page is then drawn directly again.
        m_current->setGraphicsEffect(nullptr);
        m_current->setGeometry(pageRect());
    }
}

void TarnwellOnboardingShell::showPage(bool animate)
{
    int page = pager().page;
    // A refresh that only changed the bar keeps the page, with whatever focus or scrolling it has.
    if (m_current && page == m_shownPage)
        return;
    // A move during a running transition finishes that one at once, so at most one page is on its
    // way out.
    endTransition();
    auto* incoming = m_content ? m_content(page) : nullptr;
    // An empty builder or a null result still needs a widget to show, so a blank page stands in.
    if (!incoming)
        incoming = new QWidget;
    incoming->setParent(m_pageArea);
    incoming->setGeometry(pageRect());
    // setParent hides a widget, so the page has to be shown after it, and it already has its place
    // by then.
    incoming->show();
    m_outgoing = m_current;
    m_current = incoming;
    m_shownPage = page;
    if (!m_outgoing)
        return;
    if (!animate) {
        endTransition();
        return;
    }
    bool reduce = reduceMotion();
    auto curve = TarnwellOnboardingMotion::curve(reduce);
    // Seconds become whole milliseconds: the reduced curve's 0.15 gives 150.
    int duration = int(std::lround(curve.totalDuration() * 1000));
    auto easing = TarnwellOnboardingShell::easing(curve);
    auto* group = new QParallelAnimationGroup(this);
    auto fade = [&](QWidget* widget, double from, double to) {
        auto* effect = new SoftMotionEffect(widget);
        effect->setOpacity(from);
        // The widget takes ownership of the effect; endTransition removes it from the page that
        // stays.
        widget->setGraphicsEffect(effect);
        auto* animation = new QPropertyAnimation(effect, "opacity", group);
        animation->setDuration(duration);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setEasingCurve(easing);
        group->addAnimation(animation);
    };
    fade(incoming, 0, 1);
    fade(m_outgoing, 1, 0);
    // Only the incoming page moves; under reduced motion the change is a plain cross-fade.
    double offset = TarnwellOnboardingMotion::insertionOffset(m_direction, reduce);
    if (offset != 0) {
        auto* slide = new QPropertyAnimation(incoming, "pos", group);
        slide->setDuration(duration);
        slide->setStartValue(pageRect().topLeft() + QPoint(int(offset), 0));
        slide->setEndValue(pageRect().topLeft());
        slide->setEasingCurve(easing);
        group->addAnimation(slide);
        // The page is put at its start now, so it cannot be painted at its final place before the
        // first step. Going forward that is 24 to the right, going back 24 to the left.
        incoming->move(slide->startValue().toPoint());
    }
    connect(group, &QAbstractAnimation::finished, this, [this] {
        // The effect may not go while the animation that drove it is still on the stack.
        QTimer::singleShot(0, this, [this] {
            // If another transition has begun in the meantime, m_transition points to it and its
            // pages must keep their effects.
            if (!m_transition)
                endTransition();
        });
    });
    m_transition = group;
    // The group deletes itself once stopped, which clears m_transition and makes transition() null
    // again.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void TarnwellOnboardingShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), TarnwellOnboardingThemeKey::value(this).backgroundColor(this));
}

}
