#pragma once

#include "TarnwellUI/Widgets/TarnwellOnboardingModel.h"

#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractAnimation;
class QAbstractButton;
class QHBoxLayout;

namespace tarnwell {

// A symbol in the theme's icon colour, centred in a square, on a rounded tile when the theme has one.
class OnboardingIcon : public QWidget {
    Q_OBJECT
public:
    OnboardingIcon(const QString& systemImage, const QFont& font, double size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_systemImage;
    QFont m_font;
    int m_size;
};

// The theme's separator as a bar of its hairline, else the desktop's divider.
class OnboardingSeparator : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSeparator(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Plain text in a colour the theme gives, looked up again whenever the palette changes.
class OnboardingText : public QLabel {
    Q_OBJECT
public:
    using Ink = std::function<QColor(const QWidget*)>;
    // An empty `ink` keeps the surrounding text colour.
    OnboardingText(const QString& text, const QFont& font, Ink ink = {}, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void recolor();
    Ink m_ink;
};

// One dot per page; the current one in the theme's current-dot colour.
class OnboardingPageDots : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPageDots(QWidget* parent = nullptr);
    void setPager(const TarnwellOnboardingPager& pager);
    QSize sizeHint() const override;
    int dotCount() const { return m_pager.pageCount; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TarnwellOnboardingPager m_pager;
};

// A page index that belongs to the shell's caller.
struct TarnwellOnboardingPageBinding {
    std::function<int()> get;
    std::function<void(int)> set;
};

// The frame of an onboarding window: one page at a time, sliding between pages, page dots, Back and
// Continue (the finish button on the last page), the arrow keys and Escape.
class TarnwellOnboardingShell : public QWidget {
    Q_OBJECT
public:
    using Pager = TarnwellOnboardingPager;
    using PageBuilder = std::function<QWidget*(int page)>;
    static constexpr int pageInset = 40, pageTopInset = 28;

    // An empty `dismiss` means that dismissing finishes.
    TarnwellOnboardingShell(TarnwellOnboardingPageBinding page, int pageCount, QString finishTitle,
        bool continueIsPrimary, std::function<void()> finish, std::function<void()> dismiss, PageBuilder content,
        QWidget* parent = nullptr);

    // Built afresh from the bound page: an out-of-range page reads as the nearest valid one.
    Pager pager() const { return Pager(m_pageCount, m_page.get()); }
    Pager::Direction direction() const { return m_direction; }
    void perform(Pager::Action action);
    void setContinueIsPrimary(bool primary);
    // Shows the bound page again after the caller changed it.
    void refresh();

    // The push button, passed with its prominence through the theme's button styler.
    QWidget* styledButton(const QString& title, bool prominent, std::function<void()> action);
    static QEasingCurve easing(const SoftMotionCurve& curve);

    QWidget* currentPage() const { return m_current; }
    QAbstractButton* backButton() const { return m_back; }
    // The finish button on the last page, else Continue; Return presses it.
    QAbstractButton* defaultButton() const { return m_default; }
    QAbstractButton* keyButton(Pager::Key key) const;
    OnboardingPageDots* dots() const { return m_dots; }
    // The page transition while it runs.
    QAbstractAnimation* transition() const { return m_transition; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPage(bool animate);
    void endTransition();
    void rebuildButtons();
    QRect pageRect() const;

    TarnwellOnboardingPageBinding m_page;
    int m_pageCount;
    QString m_finishTitle;
    bool m_continueIsPrimary;
    std::function<void()> m_finish;
    std::function<void()> m_dismiss;
    PageBuilder m_content;
    Pager::Direction m_direction = Pager::Direction::forward;

    QWidget* m_pageArea = nullptr;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_outgoing;
    int m_shownPage = -1;
    QPointer<QAbstractAnimation> m_transition;
    OnboardingPageDots* m_dots = nullptr;
    QHBoxLayout* m_bar = nullptr;
    QPointer<QWidget> m_buttons;
    QPointer<QAbstractButton> m_back;
    QPointer<QAbstractButton> m_default;
    QAbstractButton* m_keys[3] {};
};

}
