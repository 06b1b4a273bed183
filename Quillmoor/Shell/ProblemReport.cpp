#include "Quillmoor/Shell/ProblemReport.h"

#include "Platform/Core/AppFolders.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Library/HostFacts.h"
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"
#include "QuillmoorKit/Runtime/KeepAwakeController.h"
#include "QuillmoorKit/Runtime/KeepAwakePolicy.h"
#include "QuillmoorKit/Shell/DiagnosticsReport.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <fstream>
#include <sys/utsname.h>

namespace quillmoor {

namespace {

    namespace TarnwellType = tarnwell::TarnwellType;

    std::string capitalised(std::string_view word)
    {
        std::string text(word);
        if (!text.empty())
            text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        return text;
    }

    // The report sits on the theme's raised surface inside a hairline.
    class ReportFrame : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            tarnwell::paintHairlineOutline(
                painter, this, 8, tarnwell::themeColor(this, tarnwell::ThemeToken::elevated));
        }
    };

}

std::string appVersionText()
{
    return QUILLMOOR_VERSION;
}

std::string hostSystemText()
{
    std::string name = "Linux";
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        name = line.substr(12);
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
    }
    utsname system {};
    if (::uname(&system) == 0)
        name += ", kernel " + std::string(system.release);
    return name;
}

std::string makeDiagnosticsText(const qm::AppModel& model)
{
    auto& volume = model.volume();
    auto facts = qm::HostFacts::current(volume.availableBytes);
    qm::DiagnosticsReport::Host host;
    host.appVersion = appVersionText();
    host.osVersion = hostSystemText();
    host.chip = facts.shortCPUName();
    host.cpuCount = facts.cpuCount;
    host.memoryBytes = facts.memoryBytes;
    host.freeBytes = facts.freeBytes;
    host.supportsCloning = volume.supportsCloning;
    auto& preferences = model.preferences();
    auto stored = preferences.value(qm::KeepAwakeController::preferenceKey);
    auto keepAwake = qm::KeepAwakeModes::fromPreference(
        stored && stored->is_string() ? std::optional(stored->get<std::string>()) : std::nullopt);
    // The engine is the system's QEMU: there when its emulator is installed.
    bool engine = !QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty();
    host.settings = {
        { "Keep the computer awake", std::string(qm::title(keepAwake)) },
        { "Don't keep VM screenshots",
            std::string(preferences.boolValue("privacy.privateScreenshots", false) ? "on" : "off") },
        { "Windows engine", std::string(engine ? "installed" : "not offered") },
    };

    std::vector<qm::DiagnosticsReport::Machine> machines;
    for (auto& item : model.itemList()) {
        if (!item->config())
            continue;
        auto& config = *item->config();
        qm::DiagnosticsReport::Machine machine { config,
            capitalised(qm::toString(item->runner() ? item->runner()->state() : qm::VMState::stopped)),
            item->hasSavedState(), int64_t(qm::SnapshotStore { item->bundle(), qm::FileCloner {} }.list().size()),
            std::nullopt };
        if (auto engineKind = qm::VMSupport::engine(config.guest(), config.spec.arch, facts.arch))
            machine.engine = qm::DiagnosticsReport::engineName(*engineKind);
        machines.push_back(std::move(machine));
    }
    return qm::DiagnosticsReport::render(
        host, machines, std::chrono::system_clock::now(), qm::AppFolders::home().string());
}

ProblemReportWindow::ProblemReportWindow(const QString& report, QWidget* parent)
    : QDialog(parent)
    , m_report(report)
{
    setWindowTitle(QStringLiteral("Report a Problem"));
    setFixedSize(size);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Report a Problem"), this);
    title->setFont(TarnwellType::font(TarnwellType::Style::headline));
    auto* promise = new QLabel(
        QStringLiteral("This is everything that's shared. VM names, notes, tags and file paths are left out."), this);
    promise->setFont(TarnwellType::font(TarnwellType::Style::callout));
    promise->setWordWrap(true);
    promise->setForegroundRole(QPalette::PlaceholderText);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(title);
    header->addWidget(promise);
    column->addLayout(header);

    auto* frame = new ReportFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    auto* text = new QPlainTextEdit(frame);
    text->setPlainText(report);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(TarnwellType::font(TarnwellType::Style::monoSmall));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The frame draws the surface; only the base is set, so the text colour still follows the look.
    auto palette = text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    text->setPalette(palette);
    text->viewport()->setAutoFillBackground(false);
    text->document()->setDocumentMargin(8);
    text->setAccessibleName(QStringLiteral("Diagnostics"));
    frameLayout->addWidget(text);
    column->addWidget(frame, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* copyButton
        = new tarnwell::TarnwellButton(QStringLiteral("Copy"), tarnwell::TarnwellButton::Kind::quiet, this);
    copyButton->setObjectName(QStringLiteral("copy"));
    copyButton->setToolTip(QStringLiteral("Copy the diagnostics to the clipboard"));
    connect(copyButton, &QAbstractButton::clicked, this, [this, copyButton] {
        copy(m_report);
        copyButton->setText(QStringLiteral("Copied"));
    });
    auto* cancel = new tarnwell::TarnwellButton(QStringLiteral("Cancel"), tarnwell::TarnwellButton::Kind::quiet, this);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    auto* email = new tarnwell::TarnwellButton(
        QStringLiteral("Copy and Email…"), tarnwell::TarnwellButton::Kind::prominent, this);
    email->setObjectName(QStringLiteral("email"));
    email->setToolTip(QStringLiteral("Copies the diagnostics, then opens an email to ")
        + QString::fromUtf8(qm::DiagnosticsReport::supportAddress));
    connect(email, &QAbstractButton::clicked, this, [this] {
        copy(m_report);
        accept();
        openMail();
    });
    buttons->addWidget(copyButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(email);
    column->addLayout(buttons);
}

void ProblemReportWindow::keyPressEvent(QKeyEvent* event)
{
    // Return is "Copy and Email…", also while the report has the focus; Escape cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* email = findChild<QAbstractButton*>(QStringLiteral("email")))
            email->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProblemReportWindow::copy(const QString& report)
{
    QGuiApplication::clipboard()->setText(report);
}

void ProblemReportWindow::openMail()
{
    auto link = qm::DiagnosticsReport::mailURL(appVersionText());
    // The desktop's opener starts whether or not anything takes mail links, and fails only later.
    bool handled = qm::DesktopHandlers::hasSchemeHandler(qm::DesktopHandlers::dataFolders(), "mailto");
    if (link && handled) {
        QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
        if (openURL ? openURL(url) : QDesktopServices::openUrl(url))
            return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("No Email App Is Set Up"),
        QStringLiteral("No Email App Is Set Up"), QMessageBox::Ok);
    box.setInformativeText(QStringLiteral("The diagnostics are on the clipboard. Paste them into an email to ")
        + QString::fromUtf8(qm::DiagnosticsReport::supportAddress) + QStringLiteral("."));
    box.exec();
}

}
