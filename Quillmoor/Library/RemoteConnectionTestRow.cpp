#include "Quillmoor/Library/RemoteConnectionTestRow.h"

#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quillmoor {

using tarnwell::TarnwellType::Style;

namespace {

    QColor reportToneColor(qm::ConnectionReport::Tone tone, const QWidget* widget)
    {
        bool dark = AppColors::isDarkAppearance(widget);
        switch (tone) {
        case qm::ConnectionReport::Tone::success:
            return AppColors::lightDarkColor(dark, QColor(48, 209, 88), QColor(40, 167, 69));
        case qm::ConnectionReport::Tone::warning:
            return EditorText::warningOrange(widget);
        case qm::ConnectionReport::Tone::failure:
            return EditorText::problemRed(widget);
        }
        return {};
    }

    class ReportToneDot : public QWidget {
    public:
        ReportToneDot(qm::ConnectionReport::Tone tone, QWidget* parent)
            : QWidget(parent)
            , m_tone(tone)
        {
            setFixedSize(6, 6);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(reportToneColor(m_tone, this));
            painter.drawEllipse(rect());
        }

    private:
        qm::ConnectionReport::Tone m_tone;
    };

    QLabel* reportWrappingText(const QString& text, Style style, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(tarnwell::TarnwellType::font(style));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }

}

RemoteConnectionReportView::RemoteConnectionReportView(const qm::ConnectionReport& report, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("connectionReport"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QStringList spoken;
    for (const auto& line : report.lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* text = reportWrappingText(QString::fromStdString(line.text), Style::callout, this);
        // The dot's bottom edge sits 1 point below the text's first baseline.
        int baseline = QFontMetrics(text->font()).ascent();
        auto* dotColumn = new QVBoxLayout;
        dotColumn->setContentsMargins(0, std::max(0, baseline + 1 - 6), 0, 0);
        dotColumn->addWidget(new ReportToneDot(line.tone, this));
        dotColumn->addStretch();
        row->addLayout(dotColumn);
        row->addWidget(text, 1);
        layout->addLayout(row);
        spoken << QString::fromStdString(line.text);
    }
    if (report.tip) {
        auto* tip = new SecondaryNote(QString::fromStdString(*report.tip), this);
        tip->setObjectName(QStringLiteral("connectionTip"));
        tip->setWordWrap(true);
        tip->setTextInteractionFlags(Qt::TextSelectableByMouse);
        tip->setContentsMargins(12, 0, 0, 0);
        layout->addWidget(tip);
        spoken << QString::fromStdString(*report.tip);
    }
    setAccessibleName(spoken.join(QLatin1Char(' ')));
}

RemoteConnectionTestRow::RemoteConnectionTestRow(std::shared_ptr<qm::RemoteConnectionTests> tests, QWidget* parent)
    : QWidget(parent)
    , m_tests(std::move(tests))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_button
        = new tarnwell::TarnwellButton(QStringLiteral("Test Connection"), tarnwell::TarnwellButton::Kind::quiet, this);
    m_button->setObjectName(QStringLiteral("testConnection"));
    m_button->setToolTip(
        QStringLiteral("Looks up the host, checks the ports are open and reads the SSH greeting. Doesn't log in."));
    top->addWidget(m_button);
    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("testing"));
    auto* progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto* spinner = new QProgressBar(m_progress);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    progressLayout->addWidget(spinner);
    auto* testing = new SecondaryNote(QStringLiteral("Testing…"), m_progress);
    testing->setFont(tarnwell::TarnwellType::font(Style::callout));
    progressLayout->addWidget(testing);
    top->addWidget(m_progress);
    top->addStretch();
    layout->addLayout(top);
    m_reportHolder = new QVBoxLayout;
    m_reportHolder->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_reportHolder);
    m_progress->hide();

    connect(m_button, &QAbstractButton::clicked, this, &RemoteConnectionTestRow::run);
    m_subscription = m_tests->observe([this] { refresh(); });
}

void RemoteConnectionTestRow::setMachine(
    const qm::RemoteMachine& machine, qm::RemoteConnectionTests::ReportHandler onReport)
{
    m_machine = machine;
    m_onReport = std::move(onReport);
    refresh();
}

void RemoteConnectionTestRow::run()
{
    if (m_onReport) {
        m_tests->run(m_machine, m_onReport);
        return;
    }
    m_tests->run(m_machine, [machine = m_machine](const qm::ConnectionReport& report) {
        auto machines = RemoteMachines::shared();
        qm::RemoteConnectionTests::adoptDetectedOS(
            machine, report, [machines](const qm::UUID& id) { return machines->machineWithID(id); },
            [machines](const qm::RemoteMachine& changed) { machines->update(changed); });
    });
}

void RemoteConnectionTestRow::refresh()
{
    bool running = m_tests->isRunning(m_machine.id);
    m_button->setEnabled(!running && !(m_machine.host.empty() && !m_machine.goesThroughProxy()));
    m_progress->setVisible(running);
    std::optional<qm::ConnectionReport> report = running ? std::nullopt : m_tests->report(m_machine.id);
    if (report == m_shown && running == m_shownRunning && (m_reportHolder->count() > 0) == report.has_value())
        return;
    m_shown = report;
    m_shownRunning = running;
    while (QLayoutItem* item = m_reportHolder->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (report)
        m_reportHolder->addWidget(new RemoteConnectionReportView(*report, this));
}

}
