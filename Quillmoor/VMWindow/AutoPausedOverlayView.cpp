/*
 * Dims the paused guest's screen, shows a symbol with two lines of text, and calls the resume
 * callback when pressed. A mouse click and the accessible press action both end in `press()`, so
 * they can't drift apart. The symbol and labels let mouse events through, which leaves the overlay
 * as the single target, and assistive technology likewise meets it as one button.
 */
#include "Quillmoor/VMWindow/AutoPausedOverlayView.h"

#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    QLabel* text(const char* words, TarnwellType::Style style, const QColor& color, const char* name)
    {
        auto* label = new QLabel(QString::fromUtf8(words));
        label->setObjectName(QString::fromUtf8(name));
        label->setFont(TarnwellType::font(style));
        // The color is set in the label's own palette, so the text stays light on the dark overlay
        // when the application uses a light scheme.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        label->setAlignment(Qt::AlignHCenter);
        // The overlay takes the click wherever it lands.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }

    // One element for assistive technology: a button whose press resumes, as a click does.
    class OverlayAccessible final : public QAccessibleWidget {
    public:
        explicit OverlayAccessible(AutoPausedOverlayView* overlay)
            : QAccessibleWidget(overlay, QAccessible::Button)
        {
        }
        QStringList actionNames() const override { return { pressAction() }; }
        void doAction(const QString& name) override
        {
            if (name == pressAction())
                static_cast<AutoPausedOverlayView*>(widget())->press();
        }
    };

    QAccessibleInterface* overlayAccessible(const QString& key, QObject* object)
    {
        // Qt offers installed factories the class name of the object. Returning null for other
        // names leaves those objects to the remaining factories.
        if (key == QLatin1String(AutoPausedOverlayView::staticMetaObject.className()))
            return new OverlayAccessible(static_cast<AutoPausedOverlayView*>(object));
        return nullptr;
    }

}

AutoPausedOverlayView::AutoPausedOverlayView(std::function<void()> resume, QWidget* parent)
    : QWidget(parent)
    , m_resume(std::move(resume))
{
    // A function-local static, so the factory is installed once, when the first overlay is made,
    // however many follow.
    static const bool accessibleInstalled = (QAccessible::installFactory(overlayAccessible), true);
    (void)accessibleInstalled;
    setObjectName(QStringLiteral("autoPausedOverlay"));
    setCursor(Qt::PointingHandCursor);
    // Title and prompt are read as one name. The two-argument `arg` fills both places in one pass,
    // so a percent sign in the title can't be taken for a placeholder.
    setAccessibleName(QStringLiteral("%1, %2").arg(
        QString::fromUtf8(qm::AutoPausedOverlay::title), QString::fromUtf8(qm::AutoPausedOverlay::prompt)));
    const QColor secondary(255, 255, 255, 160);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    // This stretch and the equal one at the end keep the content centered vertically. The layout
    // gives the widgets added between them to the overlay as their parent.
    column->addStretch(1);
    auto* symbol = new SymbolView(QString::fromUtf8(qm::AutoPausedOverlay::symbol), 28, secondary, 2);
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(text(qm::AutoPausedOverlay::title, TarnwellType::Style::title3, Qt::white, "autoPausedTitle"));
    column->addWidget(text(qm::AutoPausedOverlay::prompt, TarnwellType::Style::callout, secondary, "autoPausedPrompt"));
    column->addStretch(1);
}

void AutoPausedOverlayView::paintEvent(QPaintEvent*)
{
    // The thin material over the guest, drawn dark whatever the application's scheme.
    QPainter(this).fillRect(rect(), QColor(18, 18, 22, 170));
}

void AutoPausedOverlayView::mousePressEvent(QMouseEvent* event)
{
    // Any other button clears the flag, so a right press during a left press cancels the click.
    // Accepting the event keeps it from passing on to the parent widget.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AutoPausedOverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only if the left button went down here and is released inside the bounds.
    // Dragging off the overlay before letting go therefore cancels it.
    bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Comes last, when the flag and the event are already dealt with, so nothing here touches the
    // overlay after the resume callback has run.
    if (tapped)
        press();
}

void AutoPausedOverlayView::press()
{
    if (m_resume)
        m_resume();
}

}
