#include "Quillmoor/Shell/AdvancedSettingsSections.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/EngineInstallation/EngineAbout.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

}

UpdatesSettingsSection::UpdatesSettingsSection(const qm::UpdaterState& updater, QWidget* parent)
    : QWidget(parent)
    , m_automatic(new QCheckBox(QString::fromUtf8(qm::UpdatesSettings::automaticChecks), this))
    , m_checkNow(new QPushButton(QString::fromUtf8(qm::UpdatesSettings::checkNow), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(this, QString::fromUtf8(qm::UpdatesSettings::title));
    column->addWidget(section);
    // Nothing here can act without an updater; the toggle reads off.
    m_automatic->setChecked(updater.isRunning && updater.automaticallyChecks);
    m_automatic->setEnabled(updater.isRunning);
    auto* form = section->findChild<QFormLayout*>();
    form->addRow(m_automatic);

    QString date;
    if (updater.lastUpdateCheckDate) {
        auto seconds
            = std::chrono::duration_cast<std::chrono::seconds>(updater.lastUpdateCheckDate->time_since_epoch());
        date = QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds.count()), QLocale::ShortFormat);
    }
    m_lastChecked
        = new KitLabel(text(qm::UpdatesSettings::lastCheckedText(updater.lastUpdateCheckDate, date.toStdString())),
            int(tarnwell::TarnwellType::Style::subheadline), KitLabel::Tone::secondary, section);
    m_lastChecked->setFixedWidth(SettingsSection::labelWidth);
    m_checkNow->setEnabled(updater.canCheckForUpdates);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_checkNow);
    form->addRow(m_lastChecked, row);

    m_note = section->addFooter(QString::fromUtf8(qm::UpdatesSettings::unavailable));
    m_note->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::subheadline));
    m_note->setVisible(updater.disabledReason.has_value());
    if (updater.disabledReason)
        m_note->setToolTip(text(*updater.disabledReason));
}

EngineAboutSection::EngineAboutSection(qm::EngineStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_label(new TwoLineLabel(QString::fromUtf8(qm::EngineAbout::title), this))
    , m_install(new QPushButton(this))
    , m_remove(new QPushButton(QStringLiteral("Remove"), this))
    , m_licences(new QPushButton(QStringLiteral("Licenses…"), this))
{
    openFile = [](const std::filesystem::path& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_label->detail()->setMinimumWidth(TwoLineLabel::detailWidth);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_install);
    buttons->addWidget(m_remove);
    form->addRow(m_label, buttons);
    auto* source = new TwoLineLabel(QStringLiteral("Licenses and source"), this);
    source->setDetail(QString::fromUtf8(qm::EngineAbout::sourceNote));
    source->detail()->setMinimumWidth(TwoLineLabel::detailWidth);
    auto* licences = new QHBoxLayout;
    licences->addStretch(1);
    licences->addWidget(m_licences);
    form->addRow(source, licences);

    connect(m_install, &QPushButton::clicked, this, [this] {
        m_problem.reset();
        m_store.install();
        refresh();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        m_problem.reset();
        try {
            m_store.remove();
        } catch (const std::exception& error) {
            m_problem = QStringLiteral("Couldn't remove the engine: ") + QString::fromUtf8(error.what());
        }
        refresh();
    });
    connect(m_licences, &QPushButton::clicked, this, [this] {
        if (auto file = qm::EngineAbout::of(m_store.status()).licences; file && openFile)
            openFile(*file);
    });
    // Packages may have come or gone since the store last looked.
    m_store.refreshFeed(false);
    m_subscription = m_store.subscribe([this](const auto&) { refresh(); });
    refresh();
}

void EngineAboutSection::refresh()
{
    auto about = qm::EngineAbout::of(m_store.status());
    setVisible(about.shown);
    bool problem = m_problem || about.statusIsProblem;
    m_label->setDetail(m_problem ? *m_problem : text(about.status),
        problem ? ShelfPainting::toneColor(qm::VMStatus::Tone::problem, tarnwell::isDark(this)) : QColor());
    m_install->setText(about.canReinstall ? QStringLiteral("Reinstall") : text(about.installTitle.value_or("Install")));
    m_install->setEnabled(about.installTitle || about.canReinstall);
    m_remove->setVisible(about.canRemove);
    m_licences->setEnabled(about.licences.has_value());
}

}
