#include "Quillmoor/NewVM/MacSourceStep.h"

#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

MacSourceStep::MacSourceStep(qm::NewVMModel& model, QWidget* parent)
    : NewVMStepView(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addWidget(new ToneLabel(QStringLiteral("Restore Image"), TarnwellType::Style::headline));
    m_latest = new ToneLabel(QString(), TarnwellType::Style::callout, ToneLabel::Tone::secondary, this);
    m_latest->setWordWrap(true);
    column->addWidget(m_latest);
    column->addStretch(1);
    refresh();
}

void MacSourceStep::refresh()
{
    const auto& latest = m_model.latest();
    m_latest->showText(latest.kind == qm::NewVMModel::LatestState::Kind::failed
            ? QString::fromStdString(latest.message)
            : QStringLiteral("Checking with Apple\u2026"));
}

}
