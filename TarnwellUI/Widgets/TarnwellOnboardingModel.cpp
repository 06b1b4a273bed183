/*
 * Bounds the paging of the onboarding pages, gives keys their meaning on each page and keeps the
 * state the pages are drawn from. The pager only answers which action a key stands for; its caller
 * carries the action out. The model takes its permission rows as a whole from its probe, at
 * construction, on request and when the application becomes active. Its setters announce a change
 * by signal, after which a listener reads the new value back from the model.
 */
#include "TarnwellUI/Widgets/TarnwellOnboardingModel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace tarnwell {

using Pager = TarnwellOnboardingPager;

// pageCount is declared before page, so page is clamped against the count already raised to 1: a
// count of 0 with page 7 gives one page at index 0.
TarnwellOnboardingPager::TarnwellOnboardingPager(int count, int page)
    : pageCount(std::max(count, 1))
    , page(std::min(std::max(page, 0), pageCount - 1))
{
}

int TarnwellOnboardingPager::clampedPage(int page, int pageCount)
{
    return std::min(std::max(page, 0), std::max(pageCount - 1, 0));
}

bool TarnwellOnboardingPager::next()
{
    if (isLastPage())
        return false;
    ++page;
    direction = Direction::forward;
    return true;
}

bool TarnwellOnboardingPager::back()
{
    if (isFirstPage())
        return false;
    --page;
    direction = Direction::backward;
    return true;
}

void TarnwellOnboardingPager::go(int target)
{
    int clamped = clampedPage(target, std::max(pageCount, 1));
    if (clamped == page)
        return;
    // The direction compares with the old page, so it has to be set before page is overwritten.
    direction = clamped < page ? Direction::backward : Direction::forward;
    page = clamped;
}

Pager::Action TarnwellOnboardingPager::action(Key key) const
{
    switch (key) {
    case Key::leftArrow:
        return isFirstPage() ? Action::none : Action::back;
    case Key::rightArrow:
        return isLastPage() ? Action::none : Action::next;
    case Key::returnKey:
        return isLastPage() ? Action::finish : Action::next;
    case Key::escape:
        return Action::dismiss;
    }
    return Action::none;
}

Pager::Action TarnwellOnboardingPager::monitorAction(Key key, bool suppressed) const
{
    if (suppressed || key == Key::returnKey)
        return Action::none;
    return action(key);
}

double TarnwellOnboardingMotion::insertionOffset(Pager::Direction direction, bool reduceMotion)
{
    if (reduceMotion)
        return 0;
    return direction == Pager::Direction::forward ? slideDistance : -slideDistance;
}

SoftMotionCurve TarnwellOnboardingMotion::curve(bool reduceMotion)
{
    if (reduceMotion)
        return { SoftMotionCurve::Kind::easeInOut, {}, 0.15 };
    return { SoftMotionCurve::Kind::spring, { 0.3, 0.85 }, 0 };
}

TarnwellOnboardingModel::TarnwellOnboardingModel(Probe probe, QObject* parent)
    : QObject(parent)
    , m_probe(std::move(probe))
{
    // The rows are filled without a signal, as nothing can be connected to the model yet.
    if (m_probe)
        m_permissions = m_probe();
    // The application's state follows its windows' activation on desktops that report no state.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                appDidBecomeActive();
        });
}

TarnwellOnboardingModel::TarnwellOnboardingModel(
    int page, std::vector<TarnwellOnboardingPermission> permissions, QObject* parent)
    : QObject(parent)
    , m_page(std::min(std::max(page, 0), pageCount - 1))
    , m_permissions(std::move(permissions))
{
}

void TarnwellOnboardingModel::setPage(int page)
{
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void TarnwellOnboardingModel::setPermissions(std::vector<TarnwellOnboardingPermission> permissions)
{
    m_permissions = std::move(permissions);
    Q_EMIT permissionsChanged();
}

void TarnwellOnboardingModel::refresh()
{
    if (m_probe)
        setPermissions(m_probe());
}

void TarnwellOnboardingModel::refreshSoon()
{
    // With the model as context the pending call is dropped if the model is destroyed first. The
    // delay also lets a row's action return before setPermissions replaces the rows that hold such
    // actions.
    QTimer::singleShot(0, this, [this] {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        refresh();
    });
}

void TarnwellOnboardingModel::appDidBecomeActive()
{
    refresh();
}

void TarnwellOnboardingModel::openURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    // Strict parsing rejects text with spaces; a relative reference such as settings/privacy
    // parses, and is turned away for having no scheme.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    QDesktopServices::openUrl(url);
}

}
