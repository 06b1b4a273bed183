#include "Quillmoor/Library/QuickPreview.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "QuillmoorKit/Shelf/ShelfFacts.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmoor {

QuickPreview::QuickPreview(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QDialog(parent)
    , m_model(std::move(model))
    , m_item(std::move(item))
    , m_screen(new ScreenWidget(12, this))
    , m_name(new QLabel(this))
{
    setObjectName(QStringLiteral("quickPreview"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    m_screen->setMinimumSize(560, 350);
    m_screen->setMaximumWidth(960);
    column->addWidget(m_screen, 1);
    auto* row = new QHBoxLayout;
    m_name->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::headline));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1);
    auto* close = new tarnwell::TarnwellButton(QStringLiteral("Close"), tarnwell::TarnwellButton::Kind::quiet, this);
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    resize(752, 450 + 32 + 16);
    m_subscriptions.push_back(m_item->observe([this] { refresh(); }));
    m_subscriptions.push_back(m_item->runner()->observe([this] { refresh(); }));
    m_subscriptions.push_back(m_model->installs()->phases.subscribe([this](auto&) { refresh(); }));
    refresh();
}

QString QuickPreview::title() const
{
    return m_name->toolTip();
}

void QuickPreview::refresh()
{
    auto facts = qm::ShelfFacts::of(*m_model, *m_item);
    m_screen->show(m_item, qm::ShelfFacts::thumbnail(*m_model, *m_item),
        qm::VMPresenter::present(facts, m_model->now()), facts.glyph, false);
    auto name = QString::fromStdString(facts.name);
    m_name->setToolTip(name);
    m_name->setText(QFontMetrics(m_name->font()).elidedText(name, Qt::ElideRight, std::max(200, m_name->width())));
}

void QuickPreview::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}
