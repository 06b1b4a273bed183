/*
 * Lets the wheel scroll a marked page even when the pointer is over one of its controls.
 * scrollsPastControls marks the area with a dynamic property and installs one shared filter; for
 * each wheel event the filter walks up from the widget hit and redirects the event if it meets an
 * unfocused control and then a marked area.
 */
#include "TarnwellUI/Widgets/ScrolledPage.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace tarnwell {

namespace {

    constexpr const char* scrollsPastControlsProperty = "tarnwell.scrollsPastControls";

    // One filter for the whole application: wheel events reach the control under the pointer
    // before any of its ancestors, so only a filter ahead of the control can turn them away.
    class PageWheel : public QObject {
    public:
        static void install()
        {
            // The application owns the filter. QPointer turns null when it is destroyed, so a
            // later application gets a new one.
            static QPointer<PageWheel> shared;
            if (!shared && qApp) {
                shared = new PageWheel(qApp);
                qApp->installEventFilter(shared);
            }
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Wheel || !watched->isWidgetType())
                return false;
            QWidget* control = nullptr;
            for (auto* widget = static_cast<QWidget*>(watched); widget; widget = widget->parentWidget()) {
                // The innermost control decides. Scroll bars are sliders too and must be left out:
                // the event resent below passes this filter again.
                if (!control
                    && (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
                        || (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget)))) {
                    if (widget->hasFocus())
                        return false;
                    control = widget;
                }
                auto* area = qobject_cast<QScrollArea*>(widget);
                if (control && area && area->property(scrollsPastControlsProperty).toBool()) {
                    QCoreApplication::sendEvent(area->verticalScrollBar(), event);
                    return true;
                }
            }
            return false;
        }

    private:
        using QObject::QObject;
    };

}

void scrollsPastControls(QScrollArea* area)
{
    area->setProperty(scrollsPastControlsProperty, true);
    PageWheel::install();
}

}
