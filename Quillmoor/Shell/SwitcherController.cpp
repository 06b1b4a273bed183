#include "Quillmoor/Shell/SwitcherController.h"

#include "Quillmoor/Shell/DesktopCompositor.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

namespace quillmoor {

SwitcherPanel::SwitcherPanel(bool translucent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_view(new SwitcherView(this))
    , m_translucent(translucent)
{
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setProperty(tarnwell::SoftGlassPanel::opaqueWindowProperty, true);
    setAccessibleName(QStringLiteral("VM Switcher"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
}

bool SwitcherPanel::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        Q_EMIT resignedKey();
    return QWidget::event(event);
}

void SwitcherPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_translucent)
        return;
    // The panel's own rounded shape, without the shadow round it that only a compositor shows.
    QRectF panel = QRectF(rect()).adjusted(
        SwitcherView::margin, SwitcherView::margin, -SwitcherView::margin, -SwitcherView::margin);
    QPainterPath shape;
    shape.addRoundedRect(panel, SwitcherView::panelRadius, SwitcherView::panelRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

SwitcherController::SwitcherController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

SwitcherController::~SwitcherController()
{
    delete m_panel.data();
}

void SwitcherController::makePanel()
{
    // A compositor can come or go while the application runs.
    bool translucent = desktopComposites();
    if (m_panel && m_panel->isTranslucent() != translucent && !m_panel->isVisible())
        delete m_panel.data();
    if (m_panel)
        return;
    m_panel = new SwitcherPanel(translucent);
    m_panel->resize(SwitcherView::panelSize(0));
    m_panel->view()->setWellSource(m_deps.well);
    connect(m_panel->view(), &SwitcherView::chosen, this, [this](int index) { activate(index); });
    connect(m_panel->view(), &SwitcherView::dismissed, this, [this] { hide(); });
    connect(m_panel->view(), &SwitcherView::choseNothing, this, [this] {
        hide();
        if (m_deps.showLibrary)
            m_deps.showLibrary();
    });
    connect(m_panel->view(), &SwitcherView::selectionMoved, this,
        [this](std::optional<size_t> selection) { m_selection = selection; });
    connect(m_panel, &SwitcherPanel::resignedKey, this, [this] { hide(); });
}

bool SwitcherController::isShown() const
{
    return m_panel && m_panel->isVisible();
}

std::optional<size_t> SwitcherController::selection() const
{
    return m_selection;
}

void SwitcherController::setSelection(std::optional<size_t> selection)
{
    m_selection = selection;
    if (m_panel)
        m_panel->view()->setSelection(selection);
}

void SwitcherController::reload(const std::optional<qm::UUID>& keep)
{
    m_entries
        = qm::SwitcherList::entries(m_deps.candidates ? m_deps.candidates() : std::vector<qm::SwitcherCandidate> {});
    m_selection = qm::SwitcherList::keptSelection(m_entries, keep, m_selection);
}

void SwitcherController::show()
{
    makePanel();
    if (!m_panel)
        return;
    m_selection.reset();
    reload(std::nullopt);
    if (m_deps.restartThumbnails)
        m_deps.restartThumbnails();
    m_selection = qm::SwitcherList::initialSelection(
        m_entries, m_deps.keyWindowVM ? m_deps.keyWindowVM() : std::optional<qm::UUID>());
    m_panel->view()->setEntries(m_entries, m_selection);
    place();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_panel->view()->setFocus();
}

void SwitcherController::place()
{
    QSize size = SwitcherView::panelSize(m_entries.size());
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        m_panel->resize(size);
        return;
    }
    QRect area = screen->availableGeometry();
    // Centred across, a tenth of the screen above the middle.
    QPoint origin(
        area.center().x() - size.width() / 2, area.center().y() - size.height() / 2 - int(0.1 * area.height()));
    m_panel->setGeometry(QRect(origin, size));
}

void SwitcherController::hotKeyPressed()
{
    if (!isShown()) {
        show();
        return;
    }
    auto current = m_selection ? std::optional<long>(long(*m_selection)) : std::nullopt;
    setSelection(qm::SwitcherList::wrappedIndex(current, 1, long(m_entries.size())));
}

void SwitcherController::refresh()
{
    if (!isShown())
        return;
    std::optional<qm::UUID> selected;
    if (m_selection && *m_selection < m_entries.size())
        selected = m_entries[*m_selection].id;
    reload(selected);
    m_panel->view()->setEntries(m_entries, m_selection);
    QSize size = SwitcherView::panelSize(m_entries.size());
    if (size != m_panel->size()) {
        QRect frame(QPoint(), size);
        frame.moveCenter(m_panel->geometry().center());
        m_panel->setGeometry(frame);
    }
}

void SwitcherController::activate(int index)
{
    if (index < 0 || size_t(index) >= m_entries.size())
        return;
    qm::SwitcherEntry entry = m_entries[size_t(index)];
    if (m_deps.exists && !m_deps.exists(entry.id))
        return;
    hide();
    if (m_deps.choose)
        m_deps.choose(entry);
}

void SwitcherController::hide()
{
    if (m_panel)
        m_panel->hide();
}

}
