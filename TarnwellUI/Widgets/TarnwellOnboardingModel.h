#pragma once

#include "TarnwellUI/Tokens/SoftGlass.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace tarnwell {

class TarnwellOnboardingModel;

// One line of the welcome page. Lists key on the text: two lines with the same text are one item.
struct TarnwellOnboardingHighlight {
    QString systemImage;
    QString text;
    bool operator==(const TarnwellOnboardingHighlight&) const = default;
};

enum class TarnwellOnboardingPermissionState : std::uint8_t { granted, notYet, askedOnFirstUse };

// Only a permission that is not given yet and has something to do about it offers a button.
inline bool offersAction(TarnwellOnboardingPermissionState state, bool hasAction)
{
    return state == TarnwellOnboardingPermissionState::notYet && hasAction;
}

// One row of the permissions page; rows are the same row when their ids are.
struct TarnwellOnboardingPermission {
    using Action = std::function<void(TarnwellOnboardingModel&)>;

    QString id;
    QString title;
    QString detail;
    QString systemImage;
    TarnwellOnboardingPermissionState state = TarnwellOnboardingPermissionState::notYet;
    std::optional<QString> actionTitle;
    // Runs on the main thread; may ask the model to probe again.
    Action action;

    bool offersAction() const { return tarnwell::offersAction(state, actionTitle.has_value() && bool(action)); }
};

// Builds a fresh widget each time a page is shown; empty means none.
using TarnwellOnboardingViewFactory = std::function<QWidget*()>;

// What an application says about itself on the three pages.
struct TarnwellOnboardingContent {
    QString appName;
    QString tagline;
    std::vector<TarnwellOnboardingHighlight> highlights;
    QString permissionsIntro;
    std::optional<QString> tip;
    TarnwellOnboardingViewFactory finalPageAccessory;
    // Replaces the application's icon at the top of the welcome page.
    TarnwellOnboardingViewFactory illustration;
};

// Every paging rule: the bounds of the page, the direction of the last move, what a key means.
struct TarnwellOnboardingPager {
    enum class Direction : std::uint8_t { forward, backward };
    enum class Key : std::uint8_t { leftArrow, rightArrow, returnKey, escape };
    enum class Action : std::uint8_t { back, next, finish, dismiss, none };
    static constexpr std::array<Key, 4> allKeys { Key::leftArrow, Key::rightArrow, Key::returnKey, Key::escape };

    int pageCount = 1;
    int page = 0;
    Direction direction = Direction::forward;

    TarnwellOnboardingPager() = default;
    TarnwellOnboardingPager(int pageCount, int page);
    bool operator==(const TarnwellOnboardingPager&) const = default;

    static int clampedPage(int page, int pageCount);

    bool isFirstPage() const { return page == 0; }
    bool isLastPage() const { return page == pageCount - 1; }
    bool canGoBack() const { return page != 0; }
    bool canGoForward() const { return page != pageCount - 1; }
    // One-based, for the page indicator's spoken label.
    std::pair<int, int> position() const { return { page + 1, pageCount }; }

    bool next();
    bool back();
    void go(int target);

    Action action(Key key) const;
    // For a monitor that leaves Return to the window's default button and keeps out of text editing.
    Action monitorAction(Key key, bool suppressed) const;
};

// The page transition's distance and timing.
namespace TarnwellOnboardingMotion {
    inline constexpr double slideDistance = 24;
    // Where an incoming page starts, in points: from the right going forward, from the left going back.
    double insertionOffset(TarnwellOnboardingPager::Direction direction, bool reduceMotion);
    SoftMotionCurve curve(bool reduceMotion);
}

// The current page and the permission rows, probed again whenever the application becomes active.
// Main thread only.
class TarnwellOnboardingModel : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<std::vector<TarnwellOnboardingPermission>()>;
    static constexpr int pageCount = 3;

    // Probes once now and again each time the application becomes active.
    explicit TarnwellOnboardingModel(Probe probe, QObject* parent = nullptr);
    // Fixed rows that are never probed; the page is clamped to the three pages.
    TarnwellOnboardingModel(int page, std::vector<TarnwellOnboardingPermission> permissions, QObject* parent = nullptr);

    int page() const { return m_page; }
    // Not clamped: the pager reads an out-of-range page as the nearest valid one.
    void setPage(int page);
    const std::vector<TarnwellOnboardingPermission>& permissions() const { return m_permissions; }
    void setPermissions(std::vector<TarnwellOnboardingPermission> permissions);
    bool hasProbe() const { return bool(m_probe); }

    void refresh();
    // Probes once the main thread's current work is done.
    void refreshSoon();
    void appDidBecomeActive();

    // Hands a link to the desktop's default handler; text that is no URL is ignored.
    static void openURL(const QString& text);

Q_SIGNALS:
    void pageChanged();
    void permissionsChanged();

private:
    int m_page = 0;
    std::vector<TarnwellOnboardingPermission> m_permissions;
    Probe m_probe;
};

}
