#include "Quillmoor/NewVM/WindowsFlowSheet.h"

#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/Prompts/FileDialogFolders.h"
#include "QuillmoorKit/Engine/VirtIODriverDisc.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <tuple>

namespace quillmoor {

using namespace tarnwell;
using Kind = qm::EngineStore::Status::Kind;

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

    QString fileName(const std::optional<std::string>& path, const QString& none)
    {
        return path && !path->empty() ? text(std::filesystem::path(*path).filename().string()) : none;
    }

}

WindowsFlowSheet::WindowsFlowSheet(qm::WindowsVMSetup setup, qm::HostInfo host,
    std::function<std::filesystem::path(const std::string&)> bundleURL,
    std::function<void(const std::filesystem::path&)> onCreated, qm::EngineStore& store, QWidget* parent)
    : QDialog(parent)
    , m_setup(std::move(setup))
    , m_host(host)
    , m_bundleURL(std::move(bundleURL))
    , m_onCreated(std::move(onCreated))
    , m_store(store)
{
    setWindowTitle(QStringLiteral("New Windows VM"));
    setModal(true);
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(new AssistantLabel(QStringLiteral("New Windows VM"), TarnwellType::Style::title3));

    using P = SoftCapsuleButton::Prominence;
    using S = SoftCapsuleButton::Size;
    auto* engineRow = new QHBoxLayout;
    m_engine = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::secondary, this);
    m_engine->setObjectName(QStringLiteral("engine"));
    m_engine->setWordWrap(true);
    m_install = new SoftCapsuleButton(QStringLiteral("Try Again"), P::secondary, S::small);
    engineRow->addWidget(m_engine, 1);
    engineRow->addWidget(m_install, 0, Qt::AlignTop);
    column->addLayout(engineRow);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight);
    auto fileRow = [&](AssistantLabel*& shown, const QString& chooseTitle, std::function<void()> choose) {
        auto* row = new QHBoxLayout;
        shown = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::primary, this);
        auto* button = new SoftCapsuleButton(chooseTitle, P::secondary, S::small);
        row->addWidget(shown, 1);
        row->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, choose);
        return row;
    };
    form->addRow(
        new AssistantLabel(QStringLiteral("Disc image"), TarnwellType::Style::body, AssistantLabel::Tone::secondary),
        fileRow(m_installer, QStringLiteral("Choose\u2026"), [this] {
            auto file = FileDialogFolders::openFile(
                this, QStringLiteral("Choose a Windows 11 Disc Image"), QStringLiteral("Disc image (*.iso)"));
            if (!file.isEmpty())
                setInstaller(file.toStdString());
        }));
    form->addRow(
        new AssistantLabel(QStringLiteral("Drivers"), TarnwellType::Style::body, AssistantLabel::Tone::secondary),
        fileRow(m_drivers, QStringLiteral("Choose\u2026"), [this] {
            auto file = FileDialogFolders::openFile(
                this, QStringLiteral("Choose the VirtIO Driver Disc"), QStringLiteral("Disc image (*.iso)"));
            if (!file.isEmpty())
                setDrivers(file.toStdString());
        }));
    auto* driversNote = new AssistantLabel(
        QStringLiteral("Optional: the VirtIO driver disc (%1, from %2) makes disks and "
                       "networking faster.")
            .arg(QString::fromUtf8(qm::VirtIODriverDisc::sizeText), QStringLiteral("fedorapeople.org")),
        TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, this);
    driversNote->setWordWrap(true);
    form->addRow(QString(), driversNote);
    m_name = new QLineEdit(text(m_setup.name), this);
    form->addRow(
        new AssistantLabel(QStringLiteral("Name"), TarnwellType::Style::body, AssistantLabel::Tone::secondary), m_name);
    m_user = new QLineEdit(text(m_setup.userName), this);
    form->addRow(
        new AssistantLabel(QStringLiteral("User"), TarnwellType::Style::body, AssistantLabel::Tone::secondary), m_user);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    form->addRow(
        new AssistantLabel(QStringLiteral("Password"), TarnwellType::Style::body, AssistantLabel::Tone::secondary),
        m_password);
    auto spin = [&](int64_t value, int low, int high, int step, const QString& suffix) {
        auto* box = new QSpinBox(this);
        box->setRange(low, high);
        box->setSingleStep(step);
        box->setValue(int(value));
        box->setSuffix(suffix);
        return box;
    };
    m_cores = spin(m_setup.cpuCount, 1, int(std::max<int64_t>(m_host.cpuCount, 1)), 1, QString());
    m_memory
        = spin(m_setup.memoryMB / 1024, 4, int(std::max<int64_t>(m_host.memoryMB / 1024, 4)), 1, QStringLiteral(" GB"));
    m_disk = spin(m_setup.diskGB, 64, 2048, 8, QStringLiteral(" GB"));
    auto* sizes = new QHBoxLayout;
    sizes->setSpacing(8);
    // Each box says what it sizes, to the eye and to a screen reader.
    for (auto [box, unit, name] :
        { std::tuple { m_cores, "cores", "Cores" }, { m_memory, "memory", "Memory" }, { m_disk, "disk", "Disk" } }) {
        if (box != m_cores)
            sizes->addSpacing(8);
        box->setAccessibleName(QString::fromUtf8(name));
        sizes->addWidget(box);
        auto* label = new AssistantLabel(
            QString::fromUtf8(unit), TarnwellType::Style::callout, AssistantLabel::Tone::secondary, this);
        label->setBuddy(box);
        sizes->addWidget(label);
    }
    sizes->addStretch(1);
    form->addRow(
        new AssistantLabel(QStringLiteral("Size"), TarnwellType::Style::body, AssistantLabel::Tone::secondary), sizes);
    column->addLayout(form);

    m_problem = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::error, this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    column->addWidget(m_problem);
    column->addStretch(1);
    auto* footer = new QHBoxLayout;
    auto* cancel = new SoftCapsuleButton(QStringLiteral("Cancel"), P::secondary, S::regular);
    m_create = new SoftCapsuleButton(QStringLiteral("Create"), P::accent, S::regular, QStringLiteral("\u21A9"));
    footer->addWidget(cancel);
    footer->addStretch(1);
    footer->addWidget(m_create);
    column->addLayout(footer);

    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_create, &QAbstractButton::clicked, this, &WindowsFlowSheet::create);
    connect(m_install, &QAbstractButton::clicked, this, [this] { m_store.setUpNow(); });
    auto edited = [this] {
        m_setup.name = m_name->text().toStdString();
        m_setup.userName = m_user->text().toStdString();
        m_setup.password = m_password->text().toStdString();
        m_setup.cpuCount = m_cores->value();
        m_setup.memoryMB = int64_t(m_memory->value()) * 1024;
        m_setup.diskGB = m_disk->value();
        m_error.reset();
        m_touched = true;
        refresh();
    };
    for (auto* field : { m_name, m_user, m_password })
        connect(field, &QLineEdit::textEdited, this, edited);
    for (auto* box : { m_cores, m_memory, m_disk })
        connect(box, &QSpinBox::valueChanged, this, edited);
    // The system's packages are the engine: it is set up here rather than asked for.
    m_store.setUpNow();
    m_watching = m_store.subscribe([this](const auto&) { refresh(); });
    refresh();
}

void WindowsFlowSheet::setInstaller(const std::string& path)
{
    m_setup.installer = path;
    m_touched = true;
    refresh();
}

void WindowsFlowSheet::setDrivers(const std::string& path)
{
    m_setup.drivers = path;
    m_touched = true;
    refresh();
}

bool WindowsFlowSheet::canCreate() const
{
    return m_store.installation() && m_setup.problems(m_host).empty();
}

void WindowsFlowSheet::create()
{
    m_touched = true;
    auto engine = m_store.installation();
    if (!engine || !canCreate()) {
        refresh();
        return;
    }
    try {
        auto bundle = m_bundleURL(m_setup.name);
        m_setup.create(bundle, *engine);
        m_password->clear();
        m_setup.password.clear();
        if (m_onCreated)
            m_onCreated(bundle);
        accept();
    } catch (const std::exception& error) {
        m_error = error.what();
        refresh();
    }
}

void WindowsFlowSheet::refresh()
{
    const auto& status = m_store.status();
    QString engine;
    switch (status.kind) {
    case Kind::installed:
        engine = QStringLiteral("Windows runs in the Quillmoor Engine, which is installed.");
        break;
    case Kind::installing:
    case Kind::downloading:
    case Kind::notInstalled:
        engine = QStringLiteral("Setting up the Quillmoor Engine from this system's QEMU packages\u2026");
        break;
    case Kind::failed:
        engine = QStringLiteral("The engine couldn't be set up: ") + text(status.message);
        break;
    case Kind::unavailable:
        engine = status.message.empty()
            ? QStringLiteral("Windows runs in the Quillmoor Engine, which needs this system's QEMU packages.")
            : text(status.message);
        break;
    }
    m_engine->showText(engine);
    m_install->setVisible(status.kind == Kind::failed);
    m_installer->showText(fileName(m_setup.installer, QStringLiteral("None chosen")));
    m_drivers->showText(fileName(m_setup.drivers, QStringLiteral("None")));
    auto problems = m_setup.problems(m_host);
    // A fresh sheet is incomplete by design: what is missing shows once the person has begun, the
    // password too once it is all that keeps Create greyed.
    QString problem = m_error ? text(*m_error) : problems.empty() || !m_touched ? QString() : text(problems.front());
    m_problem->showText(problem);
    m_create->setEnabled(canCreate());
}

}
