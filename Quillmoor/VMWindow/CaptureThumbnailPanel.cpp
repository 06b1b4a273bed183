/*
 * Shows a freshly captured file as a small always-on-top preview and turns clicks, drags and its
 * two buttons into actions on that file. show() dismisses the old preview, then sizes, places and
 * displays a new one and remembers it in the one pointer that current() and dismiss() read. A
 * single-shot timer ends the preview unless hoverChanged() stops it. Press, move and release share
 * m_pressed, which decides whether a gesture becomes a drag or a click.
 */
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"

#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "QuillmoorKit/VMWindow/CaptureThumbnailLayout.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDrag>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // A QPointer turns null by itself when its widget is destroyed, so current() can't hand out a
    // deleted panel.
    QPointer<CaptureThumbnailPanel>& currentPanel()
    {
        static QPointer<CaptureThumbnailPanel> panel;
        return panel;
    }

    // A 22-point round button with a small bold glyph on a translucent disc.
    class CircleButton : public QToolButton {
    public:
        CircleButton(const QString& symbol, const QString& tip, QWidget* parent)
            : QToolButton(parent)
            , m_symbol(symbol)
        {
            setFixedSize(22, 22);
            setToolTip(tip);
            setAccessibleName(tip);
            setCursor(Qt::ArrowCursor);
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 40, 44, underMouse() ? 220 : 180));
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            tarnwell::paintSymbol(painter, m_symbol, QRectF(6, 6, 10, 10), Qt::white, 2.0);
        }

    private:
        QString m_symbol;
    };

}

// Returned by reference, so assigning to it replaces the action for the whole process; whoever
// does so for a while has to put the old one back. The default is built on the first call.
std::function<void(const std::filesystem::path&)>& CaptureThumbnailPanel::revealHook()
{
    static std::function<void(const std::filesystem::path&)> hook
        = [](const std::filesystem::path& path) { revealInFileManager(path); };
    return hook;
}

std::function<void(const std::filesystem::path&)>& CaptureThumbnailPanel::openHook()
{
    static std::function<void(const std::filesystem::path&)> hook = [](const std::filesystem::path& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path.string())));
    };
    return hook;
}

CaptureThumbnailPanel* CaptureThumbnailPanel::current()
{
    return currentPanel().data();
}

// Does nothing without a preview. The pointer is cleared first, so current() is already null on
// return although the widget still exists. Callers include the panel's own button handlers and
// mouseReleaseEvent(), so deleting it at once would destroy an object whose code is still running;
// deleteLater() waits for the event loop.
void CaptureThumbnailPanel::dismiss()
{
    if (auto* panel = currentPanel().data()) {
        currentPanel() = nullptr;
        panel->m_dismissTimer.stop();
        panel->hide();
        panel->deleteLater();
    }
}

CaptureThumbnailPanel* CaptureThumbnailPanel::show(
    const std::filesystem::path& url, const QImage& image, bool isMovie, QScreen* screen)
{
    dismiss();
    auto size = qm::CaptureThumbnailLayout::panelSize(image.width(), image.height());
    QSize panelSize(int(size.first), int(size.second));
    auto* panel = new CaptureThumbnailPanel(url, image, isMovie, panelSize);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    qm::CaptureThumbnailLayout::Rect area;
    qm::CaptureThumbnailLayout::Rect* known = nullptr;
    // Even the primary screen can be missing; panelFrame() then gets null instead of an area.
    if (screen) {
        // The available area leaves out desktop panels and docks. Its x and y matter when the
        // screen doesn't start at the desktop's origin.
        auto geometry = screen->availableGeometry();
        area = { double(geometry.x()), double(geometry.y()), double(geometry.width()), double(geometry.height()) };
        known = &area;
    }
    auto frame = qm::CaptureThumbnailLayout::panelFrame(known, size);
    panel->setGeometry(int(frame.x), int(frame.y), panelSize.width(), panelSize.height());
    // Qualified because the static show() hides the inherited one by name.
    panel->QWidget::show();
    panel->raise();
    currentPanel() = panel;
    panel->scheduleDismiss();
    return panel;
}

// The picture is kept at twice the panel's size, enough detail for a display scale of 2: a 220 by
// 138 panel keeps at least 440 by 276 pixels. One side may run over, because the scaling fills
// that box and keeps the aspect.
CaptureThumbnailPanel::CaptureThumbnailPanel(
    const std::filesystem::path& url, const QImage& image, bool isMovie, QSize size)
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_url(url)
    , m_image(image.scaled(size * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation))
    , m_isMovie(isMovie)
{
    // Together with WindowDoesNotAcceptFocus this lets the preview appear without taking the
    // keyboard from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(size);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(qs(url.filename().string()));
    setAccessibleName(qs(qm::CaptureThumbnailLayout::accessibilityLabel(isMovie, url.filename().string())));
    setWindowTitle(qs(qm::CaptureThumbnailLayout::announcement(isMovie)));

    m_reveal = new CircleButton(QStringLiteral("folder"), QStringLiteral("Show in Files"), this);
    m_close = new CircleButton(QStringLiteral("xmark"), QStringLiteral("Close"), this);
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        revealHook()(m_url);
        dismiss();
    });
    connect(m_close, &QToolButton::clicked, this, [] { dismiss(); });
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(m_reveal);
    row->addWidget(m_close);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addLayout(row);
    column->addStretch(1);
    m_reveal->hide();
    m_close->hide();

    m_dismissTimer.setSingleShot(true);
    connect(&m_dismissTimer, &QTimer::timeout, this, [] { dismiss(); });
}

// Starting a running timer restarts it, so the full wait counts from the latest call. The timer
// takes milliseconds, hence the factor.
void CaptureThumbnailPanel::scheduleDismiss()
{
    m_dismissTimer.start(qm::CaptureThumbnailLayout::dismissSeconds * 1000);
}

void CaptureThumbnailPanel::hoverChanged(bool hovering)
{
    m_hovering = hovering;
    m_reveal->setVisible(hovering);
    m_close->setVisible(hovering);
    // While the pointer rests on it the preview stays; leaving starts a fresh wait.
    if (hovering)
        m_dismissTimer.stop();
    else
        scheduleDismiss();
    update();
}

void CaptureThumbnailPanel::enterEvent(QEnterEvent*)
{
    hoverChanged(true);
}

void CaptureThumbnailPanel::leaveEvent(QEvent*)
{
    hoverChanged(false);
}

void CaptureThumbnailPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 8, 8);
    painter.setClipPath(rounded);
    // The picture fills the preview, its aspect kept.
    QSizeF fitted = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // Centred on the box, so whatever hangs over is cut equally on opposite sides by the clip.
    QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
        fitted.height());
    painter.fillRect(box, Qt::black);
    painter.drawImage(target, m_image);
    if (m_isMovie) {
        QRectF play(box.center().x() - 16, box.center().y() - 16, 32, 32);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 115));
        painter.drawEllipse(play);
        painter.setBrush(Qt::white);
        QPainterPath triangle;
        // The triangle spans 12 to 24 across the 32-point circle, which looks off to the right but
        // puts its centroid in the middle: (12 + 12 + 24) / 3 = 16.
        triangle.moveTo(play.left() + 12, play.top() + 9);
        triangle.lineTo(play.left() + 24, play.center().y());
        triangle.lineTo(play.left() + 12, play.bottom() - 9);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(play.adjusted(1, 1, -1, -1));
    }
    // The border is drawn unclipped, or the clip's edge would cut away the outer half of its line.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 153), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
}

void CaptureThumbnailPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_pressedAt = event->position().toPoint();
}

// Movement below the system's drag distance still counts as part of a click. manhattanLength()
// adds both axes, so with a distance of 10 a move of 6 across and 4 down starts a drag.
void CaptureThumbnailPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec(), which runs until the drop: a release seen afterwards must not also
    // open the file.
    m_pressed = false;
    // Dragging carries the file itself.
    auto* data = new QMimeData;
    data->setUrls({ QUrl::fromLocalFile(qs(m_url.string())) });
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(m_image.scaled(size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    drag->exec(Qt::CopyAction);
}

// A click acts on release, and only while the press is still armed; a drag has cleared m_pressed
// by then.
void CaptureThumbnailPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    openHook()(m_url);
    dismiss();
}

}
