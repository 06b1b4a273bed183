/*
 * Keeps at most one current focus ring for the whole application and moves it along with the
 * keyboard focus. useFocusRing() enrols a control by storing its corner radius as a dynamic
 * property, and the first call also connects focusMoved() to the application's focus changes.
 * focusMoved() retires the old ring and makes a new one if wantsRing() agrees. The ring is a
 * sibling of its control and watches the control's events to stay around it.
 */
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace tarnwell {

namespace {

    // Having this property is what marks a control as enrolled; a negative value asks for a
    // capsule's ring.
    constexpr const char* radiusProperty = "tarnwellFocusRingRadius";
    // How far the ring reaches outside the control: two points of gap, so that it stands apart from
    // the control's own border, and the 2-point line.
    constexpr int reach = 4;

    class FocusRing : public QWidget {
    public:
        // The control's parent becomes the ring's parent too, so both geometries use the same
        // coordinates and the ring can reach outside the control.
        explicit FocusRing(QWidget* control)
            : QWidget(control->parentWidget())
            , m_control(control)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setAttribute(Qt::WA_NoSystemBackground);
            setFocusPolicy(Qt::NoFocus);
            control->installEventFilter(this);
            follow();
            show();
        }

        const QWidget* control() const { return m_control; }

        // Hidden for good: a ring the focus has left waits for its deletion, and the control's
        // moves and shows meanwhile must not bring it back.
        void retire()
        {
            m_retired = true;
            hide();
        }

        void follow()
        {
            if (!m_control || m_retired)
                return;
            // A control at (10, 10) of 100 by 30 gets a ring at (6, 6) of 108 by 38.
            setGeometry(m_control->geometry().adjusted(-reach, -reach, reach, reach));
            setVisible(m_control->isVisible());
            raise();
            update();
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == m_control) {
                switch (event->type()) {
                case QEvent::Move:
                case QEvent::Resize:
                case QEvent::Show:
                case QEvent::Hide:
                // A control that is raised could cover the ring, so follow() raises the ring
                // again.
                case QEvent::ZOrderChange:
                    follow();
                    break;
                // The ring still belongs to the old parent, where the control's position no longer
                // means anything.
                case QEvent::ParentChange:
                    retire();
                    deleteLater();
                    break;
                default:
                    break;
                }
            }
            // The ring only watches: the control still receives each event.
            return false;
        }

        void paintEvent(QPaintEvent*) override
        {
            if (!m_control)
                return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            double radius = m_control->property(radiusProperty).toDouble();
            if (radius < 0)
                radius = m_control->height() / 2.0;
            // Adding the reach keeps the corners concentric: a radius of 8 becomes 12, and a
            // capsule 30 high gets 15 + 4 = 19, half of the ring's own 38.
            strokeInside(painter, QRectF(rect()), radius + reach, focusRingColor(m_control), 2);
        }

    private:
        // The parent owns the ring, so the control may be destroyed first; the pointer then turns
        // null and follow() and paintEvent do nothing.
        QPointer<QWidget> m_control;
        bool m_retired = false;
    };

    // The pointer clears itself when a parent takes its ring down with it.
    QPointer<FocusRing>& current()
    {
        static QPointer<FocusRing> ring;
        return ring;
    }

    // A control without a parent gets no ring, since the ring would have no widget to live in. The
    // window attribute is set by Qt once focus has moved by keyboard.
    bool wantsRing(const QWidget* widget)
    {
        return widget && widget->property(radiusProperty).isValid() && widget->parentWidget()
            && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    }

    void focusMoved(QWidget*, QWidget* now)
    {
        auto& ring = current();
        if (ring && ring->control() == now)
            return;
        // Hidden at once: the deletion waits for the event loop.
        if (ring) {
            ring->retire();
            ring->deleteLater();
        }
        ring = wantsRing(now) ? new FocusRing(now) : nullptr;
    }

}

QColor focusRingColor(const QWidget* control)
{
    if (isDark(control))
        return themeColor(control, ThemeToken::text);
    QColor ring = tintOf(control);
    ring.setAlphaF(0.5f);
    return ring;
}

void useFocusRing(QWidget* control, double cornerRadius)
{
    static bool following = false;
    // Before the application object exists nothing is connected and the flag stays false, so a
    // later call can still connect.
    if (!following && qApp) {
        following = true;
        QObject::connect(qApp, &QApplication::focusChanged, qApp, &focusMoved);
    }
    control->setProperty(radiusProperty, cornerRadius);
    if (control->focusPolicy() == Qt::NoFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    // A control that already has the focus causes no focus change, so its ring is asked for
    // directly.
    if (control->hasFocus())
        focusMoved(nullptr, control);
}

void useCapsuleFocusRing(QWidget* control)
{
    useFocusRing(control, -1);
}

QWidget* focusRingAround(const QWidget* control)
{
    auto& ring = current();
    return ring && ring->control() == control && ring->isVisible() ? ring.data() : nullptr;
}

}
