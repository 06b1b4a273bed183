/*
 * Two settings sections, one for app updates and one for the optional engine. Each builds its
 * rows, connects its buttons to the updater or the store, subscribes to it and then calls
 * refresh(), which reads the current state afresh and sets the widgets from it. Button handlers
 * pass the request on rather than work out the new look themselves. The subscriptions come after
 * the widgets are built, since a notification leads straight to refresh().
 */
#include "Quillmoor/Shell/AdvancedSettingsSections.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/EngineInstallation/EngineAbout.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

}

UpdatesSettingsSection::UpdatesSettingsSection(std::shared_ptr<qm::TarnwellUpdater> updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(std::move(updater))
    , m_automatic(new QCheckBox(QString::fromUtf8(qm::UpdatesSettings::automaticChecks), this))
    , m_checkNow(settingsButton(QString::fromUtf8(qm::UpdatesSettings::checkNow), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(this, QString::fromUtf8(qm::UpdatesSettings::title));
    column->addWidget(section);
    // The section makes its own form layout, and the rows below are added to that one, so it must
    // be there by now.
    auto* form = section->findChild<QFormLayout*>();
    form->addRow(m_automatic);
    m_lastChecked
        = new KitLabel(QString(), int(tarnwell::TarnwellType::Style::subheadline), KitLabel::Tone::secondary, section);
    // As wide as the form's labels, so a longer or shorter date doesn't shift the button beside
    // it.
    m_lastChecked->setFixedWidth(SettingsSection::labelWidth);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_checkNow);
    form->addRow(m_lastChecked, row);
    m_note = section->addFooter(QString::fromUtf8(qm::UpdatesSettings::unavailable));
    m_note->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::subheadline));

    connect(
        m_automatic, &QCheckBox::toggled, this, [this](bool on) { m_updater->setAutomaticallyChecksForUpdates(on); });
    connect(m_checkNow, &QAbstractButton::clicked, this, [this] { m_updater->checkForUpdates(); });
    // Takes any value type, so one handler fits observables of different kinds. The value is
    // ignored because refresh() reads them all again.
    auto changed = [this](const auto&) { refresh(); };
    m_subscriptions.push_back(m_updater->canCheckForUpdates.subscribe(changed));
    m_subscriptions.push_back(m_updater->lastUpdateCheckDate.subscribe(changed));
    m_subscriptions.push_back(m_updater->isRunning.subscribe(changed));
    m_subscriptions.push_back(m_updater->disabledReason.subscribe(changed));
    m_subscriptions.push_back(m_updater->willChange.subscribe(changed));
    // Gives the controls their first state without waiting for a change.
    refresh();
}

void UpdatesSettingsSection::refresh()
{
    auto& updater = *m_updater;
    {
        // Without the blocker, setChecked() would emit toggled and write the value just read back
        // to the updater.
        QSignalBlocker quiet(m_automatic);
        m_automatic->setChecked(updater.automaticallyChecksForUpdates());
    }
    // The checkbox follows whether the updater is running, while Check Now has its own condition
    // below.
    m_automatic->setEnabled(updater.isRunning.get());
    // The date in the abbreviated style, the time in the short one: "Dec 18, 2026, 12:05".
    QString date;
    auto last = updater.lastUpdateCheckDate.get();
    if (last) {
        // Qt takes whole seconds since the epoch, so fractions are cut off; the result is shown in
        // local time.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(last->time_since_epoch());
        auto when = QDateTime::fromSecsSinceEpoch(seconds.count());
        QLocale locale;
        // The order of the date's parts is fixed by the pattern, while the month's name and the
        // form of the time follow the user's locale.
        date = locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
            + locale.toString(when.time(), QLocale::ShortFormat);
    }
    // With no check yet, both the optional and the date text are empty, and lastCheckedText()
    // chooses the wording.
    m_lastChecked->setText(text(qm::UpdatesSettings::lastCheckedText(last, date.toStdString())));
    m_checkNow->setEnabled(updater.canCheckForUpdates.get());
    auto reason = updater.disabledReason.get();
    m_note->setVisible(reason.has_value());
    m_note->setToolTip(reason ? text(*reason) : QString());
}

// Holds the store by reference, so the store must outlive this widget.
EngineAboutSection::EngineAboutSection(qm::EngineStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_label(new TwoLineLabel(QString::fromUtf8(qm::EngineAbout::title), this))
    , m_install(settingsButton(QString(), this))
    , m_remove(settingsButton(QStringLiteral("Remove"), this))
    , m_licences(settingsButton(QStringLiteral("Licenses…"), this))
{
    // Set before any click can use it, and public so that a caller can replace it.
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

    connect(m_install, &QAbstractButton::clicked, this, [this] {
        // Clears the message of an earlier failed removal, which would otherwise keep covering the
        // store's status. The store knows nothing of m_problem, so refresh() is called here
        // directly.
        m_problem.reset();
        m_store.install();
        refresh();
    });
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        m_problem.reset();
        try {
            m_store.remove();
        } catch (const std::exception& error) {
            // A failure is kept as text for refresh() to show, and doesn't leave the click handler
            // as an exception.
            m_problem = QStringLiteral("Couldn't remove the engine: ") + QString::fromUtf8(error.what());
        }
        refresh();
    });
    connect(m_licences, &QAbstractButton::clicked, this, [this] {
        // Asks for the status at the click, so it opens the licence file of the engine as it
        // stands now. Nothing happens without a file or a handler.
        if (auto file = qm::EngineAbout::of(m_store.status()).licences; file && openFile)
            openFile(*file);
    });
    // Packages may have come or gone since the store last looked; where they provide an engine
    // and none is set up yet, it is set up now rather than offered.
    m_store.refreshFeed(false);
    m_store.setUpIfNeeded();
    // Subscribed after the two calls above; the refresh() that follows picks up whatever they have
    // changed by then.
    m_subscription = m_store.subscribe([this](const auto&) { refresh(); });
    refresh();
}

void EngineAboutSection::refresh()
{
    auto about = qm::EngineAbout::of(m_store.status());
    // Hides or shows the whole section, rows included.
    setVisible(about.shown);
    bool problem = m_problem || about.statusIsProblem;
    // A failed removal takes the place of the store's status and is shown in the problem colour.
    // Without a problem, an unset colour is passed.
    m_label->setDetail(m_problem ? *m_problem : text(about.status),
        problem ? ShelfPainting::toneColor(qm::VMStatus::Tone::problem, tarnwell::isDark(this)) : QColor());
    // Reinstall wins over a title from the store. With neither, the button reads "Set Up Now" but
    // is disabled by the next line, even if it is shown.
    m_install->setText(
        about.canReinstall ? QStringLiteral("Reinstall") : text(about.installTitle.value_or("Set Up Now")));
    m_install->setEnabled(about.installTitle || about.canReinstall);
    m_install->setVisible(about.showsInstall);
    m_remove->setVisible(about.canRemove);
    m_licences->setEnabled(about.licences.has_value());
}

}
