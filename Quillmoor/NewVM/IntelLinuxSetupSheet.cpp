/*
 * Collects the settings for an x86-64 Linux VM and builds its bundle on a worker thread. The
 * widgets write into `m_setup`, and refresh() derives the labels, the enabled state and the status
 * line from it, `m_creating`, `m_error` and the engine store. create() works on copies and returns
 * to the main thread to report the result. Store changes also lead to refresh(), so Create can
 * become available while the sheet is open.
 */
#include "Quillmoor/NewVM/IntelLinuxSetupSheet.h"

#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/Prompts/FileDialogFolders.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>
#include <thread>

namespace quillmoor {

using namespace tarnwell;

IntelLinuxSetupSheet::IntelLinuxSetupSheet(qm::HostInfo host,
    std::function<std::filesystem::path(const std::string&)> bundleURL,
    std::function<void(const std::filesystem::path&)> onCreated, qm::EngineStore& store, QWidget* parent)
    : QDialog(parent)
    , m_host(host)
    , m_bundleURL(std::move(bundleURL))
    , m_onCreated(std::move(onCreated))
    , m_store(store)
{
    setWindowTitle(QStringLiteral("New x86-64 Linux VM"));
    setModal(true);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_form = new QWidget(this);
    auto* formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(20, 20, 20, 16);
    formColumn->setSpacing(8);
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight);
    auto label = [](const QString& title) {
        return new AssistantLabel(title, TarnwellType::Style::body, AssistantLabel::Tone::secondary);
    };
    auto* isoRow = new QHBoxLayout;
    isoRow->setSpacing(8);
    m_iso = new AssistantLabel(QString(), TarnwellType::Style::body, AssistantLabel::Tone::secondary, m_form);
    auto* choose = new SoftCapsuleButton(
        QStringLiteral("Choose\u2026"), SoftCapsuleButton::Prominence::secondary, SoftCapsuleButton::Size::small);
    isoRow->addWidget(m_iso, 1);
    isoRow->addWidget(choose);
    form->addRow(label(QStringLiteral("Installer")), isoRow);
    auto* note = new AssistantLabel(QStringLiteral("An x86-64 (amd64) installer. It runs in the engine, with "
                                                   "hardware acceleration where this computer offers it."),
        TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, m_form);
    note->setWordWrap(true);
    form->addRow(QString(), note);
    m_name = new QLineEdit(QString::fromStdString(m_setup.name), m_form);
    form->addRow(label(QStringLiteral("Name")), m_name);
    // The range has to be set before the value: a new QSpinBox goes from 0 to 99, so a value of
    // 128 would be cut to 99. The signals are connected later, so filling the boxes doesn't write
    // to `m_setup`.
    auto spin = [&](int64_t value, int64_t low, int64_t high, int step, const QString& suffix) {
        auto* box = new QSpinBox(m_form);
        box->setRange(int(low), int(high));
        box->setSingleStep(step);
        box->setValue(int(value));
        box->setSuffix(suffix);
        box->setFixedWidth(110);
        return box;
    };
    m_cpus = spin(m_setup.cpuCount, 1, qm::IntelLinuxSetup::maxCPUs(host), 1, QString());
    m_memory = spin(m_setup.memoryGB, 1, qm::IntelLinuxSetup::maxMemoryGB(host), 1, QStringLiteral(" GB"));
    // The arrows move in steps of 8, from 16 to 24 to 32, while typing can give any whole number
    // in the range.
    m_disk = spin(m_setup.diskGB, 16, 2048, 8, QStringLiteral(" GB"));
    form->addRow(label(QStringLiteral("Processors")), m_cpus);
    form->addRow(label(QStringLiteral("Memory")), m_memory);
    form->addRow(label(QStringLiteral("Disk")), m_disk);
    formColumn->addLayout(form);
    column->addWidget(m_form);
    column->addWidget(sheetDivider(this));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    bar->setSpacing(8);
    m_status = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::error, this);
    m_status->setWordWrap(true);
    m_cancel = new SoftCapsuleButton(
        QStringLiteral("Cancel"), SoftCapsuleButton::Prominence::secondary, SoftCapsuleButton::Size::regular);
    m_create = new SoftCapsuleButton(QStringLiteral("Create"), SoftCapsuleButton::Prominence::accent,
        SoftCapsuleButton::Size::regular, QStringLiteral("\u21A9"));
    bar->addWidget(m_status, 1);
    bar->addSpacing(8);
    bar->addWidget(m_cancel);
    bar->addWidget(m_create);
    column->addLayout(bar);

    connect(choose, &QAbstractButton::clicked, this, [this] {
        auto file = FileDialogFolders::openFile(this, QStringLiteral("Choose an x86-64 Linux Installer"),
            QStringLiteral("Installer ISO (*.iso);;Disk images (*.iso *.img)"));
        if (!file.isEmpty())
            setISO(file.toStdString());
    });
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_create, &QAbstractButton::clicked, this, &IntelLinuxSetupSheet::create);
    // textEdited fires for the user's typing only, not for text set by code.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_setup.name = typed.toStdString();
        refresh();
    });
    // Pairs each box with the field it writes. The pointers lead into `m_setup`, a member of the
    // sheet, so they stay valid as long as the connections, which end with the sheet. The three
    // fields must share one type for this list to compile.
    for (auto [box, field] :
        { std::pair { m_cpus, &m_setup.cpuCount }, { m_memory, &m_setup.memoryGB }, { m_disk, &m_setup.diskGB } })
        connect(box, &QSpinBox::valueChanged, this, [this, field = field](int value) {
            *field = value;
            refresh();
        });
    // The system's packages are the engine: it is set up here rather than asked for.
    m_store.setUpNow();
    // The callback captures the bare `this`, so the subscription is held as a member and belongs
    // to the sheet's lifetime. The refresh() below shows whatever state setUpNow() has already
    // reached.
    m_watching = m_store.subscribe([this](const auto&) { refresh(); });
    refresh();
}

void IntelLinuxSetupSheet::setISO(const std::string& path)
{
    m_setup.iso = path;
    refresh();
}

// Decides both whether the button is enabled and whether create() goes ahead, so the two can't
// disagree. A running creation rules out a second one.
bool IntelLinuxSetupSheet::canCreate() const
{
    return !m_creating && m_setup.canCreate(m_host, m_store.installation());
}

void IntelLinuxSetupSheet::create()
{
    // One copy of the installation is taken here and handed to the worker, so later changes in the
    // store don't affect a creation under way.
    auto engine = m_store.installation();
    // create() is public and can be called while the button is disabled, so the conditions are
    // checked here too.
    if (!canCreate() || !engine)
        return;
    // The error of an earlier attempt stays on display until this point. It is cleared and
    // `m_creating` set before refresh(), which then locks the form and shows the progress text.
    m_error.reset();
    m_creating = true;
    refresh();
    std::filesystem::path bundle;
    try {
        // The bundle path is worked out on the calling thread, before the worker starts. If that
        // throws, `m_creating` has to be taken back, or the sheet would stay locked.
        bundle = m_bundleURL(m_setup.trimmedName());
    } catch (const std::exception& error) {
        m_creating = false;
        m_error = error.what();
        return refresh();
    }
    QPointer<IntelLinuxSetupSheet> sheet(this);
    // The worker uses only its copies of the setup, path and engine, and never reads the sheet's
    // members. It is detached, so nothing waits for it and it may outlast the sheet.
    std::thread([sheet, setup = m_setup, bundle, engine = *engine] {
        std::optional<std::string> failure;
        // An exception leaving a thread's function would end the program, so the failure is
        // carried back as text.
        try {
            setup.create(bundle, engine);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Posted to the application object, which lives on the main thread and doesn't go away
        // with the sheet. The QPointer is tested there, where widgets are destroyed. If the sheet
        // is gone, neither outcome is reported and `onCreated` isn't called.
        QMetaObject::invokeMethod(qApp, [sheet, bundle, failure] {
            if (!sheet)
                return;
            sheet->m_creating = false;
            if (failure) {
                sheet->m_error = failure;
                return sheet->refresh();
            }
            // The callback gets the bundle before accept() closes the sheet.
            if (sheet->m_onCreated)
                sheet->m_onCreated(bundle);
            sheet->accept();
        });
    }).detach();
}

// Only displays state and never writes to `m_setup` or the input fields, so the edit handlers can
// call it without setting off another change.
void IntelLinuxSetupSheet::refresh()
{
    // Shows the file name alone: /isos/debian.iso appears as debian.iso, with the full path in the
    // tooltip.
    m_iso->showText(m_setup.iso ? QString::fromStdString(std::filesystem::path(*m_setup.iso).filename().string())
                                : QStringLiteral("No disc image chosen"));
    m_iso->setTone(m_setup.iso ? AssistantLabel::Tone::primary : AssistantLabel::Tone::secondary);
    m_iso->setToolTip(m_setup.iso ? QString::fromStdString(*m_setup.iso) : QString());
    // Disabling the container disables every field in it and the Choose button.
    m_form->setEnabled(!m_creating);
    m_cancel->setEnabled(!m_creating);
    m_create->setEnabled(canCreate());
    // Say what stops Create rather than leave it silently disabled.
    QString status;
    AssistantLabel::Tone tone = AssistantLabel::Tone::error;
    // The first match wins: a running creation, then the last error, then an engine that is absent
    // or incomplete for x86-64, and last the problems of the setup.
    if (m_creating) {
        status = QStringLiteral("Creating\u2026");
        tone = AssistantLabel::Tone::secondary;
    } else if (m_error) {
        status = QString::fromStdString(*m_error);
    } else if (!m_store.installation()
        || !qm::QEMUEngineInstallation::isComplete(qm::CPUArch::x86_64, *m_store.installation())) {
        // Where it couldn't be set up, the store says why and what to install.
        const auto& engine = m_store.status();
        using Kind = qm::EngineStore::Status::Kind;
        if (engine.kind == Kind::failed)
            status = QStringLiteral("Couldn't set up the Quillmoor Engine: ") + QString::fromStdString(engine.message);
        else if (engine.kind == Kind::unavailable && !engine.message.empty())
            status = QString::fromStdString(engine.message);
        else if (m_store.installation())
            status = QString::fromUtf8(qm::x86PackagesNote);
        else
            status = QStringLiteral("Setting up the Quillmoor Engine\u2026");
        tone = engine.kind == Kind::installing ? AssistantLabel::Tone::secondary : AssistantLabel::Tone::error;
    } else if (auto problems = m_setup.problems(m_host); !problems.empty() && m_setup.iso) {
        // Only the first problem is shown, and only once a disc image is chosen; until then the
        // installer row already says that it is missing.
        status = QString::fromStdString(problems.front());
    }
    m_status->setTone(tone);
    m_status->showText(status);
    m_status->setToolTip(status);
}

}
