#include "Quillmoor/Library/RemoteMachineEditorView.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Text/Text.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemotePainting.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/RemoteMachines/IdentityFileCheck.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "QuillmoorKit/RemoteMachines/SSHConfig.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace quillmoor {

using tarnwell::TarnwellType::Style;

namespace {

    QString editorQString(const std::string& text)
    {
        return QString::fromStdString(text);
    }

    std::string editorStdString(const QString& text)
    {
        return text.toStdString();
    }

    constexpr int editorSheetWidth = 480;

    void editorSetText(QLineEdit* field, const std::string& text)
    {
        if (field->text() != editorQString(text))
            field->setText(editorQString(text));
    }

    void editorShowLine(ProblemNote* note, const std::optional<qm::RemoteMachineEditor::Line>& line)
    {
        note->setVisible(line.has_value());
        if (!line)
            return;
        note->setProblem(line->isProblem);
        note->setText(editorQString(line->text));
    }

    ProblemNote* editorLineNote(QWidget* parent)
    {
        auto* note = new ProblemNote({}, parent);
        note->setWordWrap(true);
        note->hide();
        return note;
    }

    // A field above its note, 2 points apart.
    QWidget* editorStacked(QWidget* field, QWidget* note, QWidget* parent)
    {
        auto* holder = new QWidget(parent);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(field);
        layout->addWidget(note);
        return holder;
    }

    // "Title  [field]", as a row of a grouped form.
    QWidget* editorTitled(const QString& title, QWidget* field, QWidget* parent, int titleWidth = 112)
    {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = new QLabel(title, row);
        label->setFixedWidth(titleWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setContentsMargins(0, 4, 0, 0);
        layout->addWidget(label);
        layout->addWidget(field, 1);
        return row;
    }

    // A segment of the System picker: the chosen one filled with the accent, which the style's own
    // checked look barely shows in dark.
    class EditorSegment : public QPushButton {
    public:
        using QPushButton::QPushButton;

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            if (!isChecked()) {
                QPushButton::paintEvent(event);
                return;
            }
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(QPalette::Highlight));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
            painter.setPen(palette().color(QPalette::HighlightedText));
            painter.drawText(rect(), Qt::AlignCenter, text());
        }
    };

    QLineEdit* editorTextField(const QString& name, const QString& placeholder, QWidget* parent)
    {
        auto* field = new QLineEdit(parent);
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(name);
        return field;
    }

    QWidget* editorPortField(QLineEdit*& field, ProblemNote*& note, const QString& name, QWidget* parent)
    {
        field = editorTextField(name, {}, parent);
        field->setMaximumWidth(220);
        note = editorLineNote(parent);
        return editorStacked(field, note, parent);
    }

    // The kit's buttons, as the rest of the application draws them.
    tarnwell::TarnwellButton* editorButton(const QString& title, QWidget* parent, bool prominent = false)
    {
        return new tarnwell::TarnwellButton(title,
            prominent ? tarnwell::TarnwellButton::Kind::prominent : tarnwell::TarnwellButton::Kind::quiet, parent);
    }

    tarnwell::TarnwellButton* editorSmallButton(const QString& title, QWidget* parent)
    {
        auto* button = editorButton(title, parent);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        button->setFont(font);
        return button;
    }

    // Return presses the sheet's prominent button, as a dialog's default button takes it.
    bool pressesDefault(QKeyEvent* event, QAbstractButton* button)
    {
        bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!isReturn || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button)
            return false;
        if (button->isVisible() && button->isEnabled())
            button->click();
        return true;
    }

    // The system's reason as a sentence of its own, as the platform's error descriptions are.
    std::string keyErrorDescription(const std::error_code& error)
    {
        std::string text = error.message();
        if (!text.empty() && text.back() != '.')
            text += '.';
        return text;
    }

    std::string editorLoginName()
    {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
            return entry->pw_name;
        return {};
    }

    // "~/x" for a path under the home folder.
    std::string editorAbbreviatingHome(const std::string& path, const std::string& home)
    {
        if (!home.empty() && path.starts_with(home + "/"))
            return "~" + path.substr(home.size());
        return path;
    }

}

RemoteEditorEnvironment RemoteEditorEnvironment::standard(std::shared_ptr<RemoteMachines> machines)
{
    RemoteEditorEnvironment environment;
    environment.machines = std::move(machines);
    environment.tests = qm::RemoteConnectionTests::shared();
    environment.home = editorStdString(QDir::homePath());
    environment.loginName = editorLoginName();
    environment.chooseFile = [](QWidget* parent, const QString& folder) -> std::optional<std::string> {
        QFileDialog dialog(parent, QStringLiteral("Choose the private key to use with ssh -i (not the .pub file)."));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDirectory(folder);
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return editorStdString(dialog.selectedFiles().front());
    };
    return environment;
}

// MARK: - Import list

struct RemoteConfigImportView::Loaded {
    std::vector<qm::SSHConfigHost> hosts;
};

RemoteConfigImportView::RemoteConfigImportView(const RemoteEditorEnvironment& environment, std::function<void()> onBack,
    std::function<void()> onDone, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_onBack(std::move(onBack))
    , m_onDone(std::move(onDone))
    , m_hosts(std::make_shared<Loaded>())
{
    setObjectName(QStringLiteral("importList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(EditorText::headline(QStringLiteral("Import from ~/.ssh/config"), this));

    m_area = new QStackedWidget(this);
    m_area->setMinimumHeight(160);
    auto* loading = new QWidget(m_area);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 8);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_area->addWidget(loading);

    auto* scroll = new QScrollArea(m_area);
    scroll->setObjectName(QStringLiteral("importHosts"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setMaximumHeight(280);
    tarnwell::scrollsPastControls(scroll);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(8, 6, 8, 6);
    m_rows->setSpacing(6);
    scroll->setWidget(list);
    m_area->addWidget(scroll);

    auto* empty = new QWidget(m_area);
    empty->setObjectName(QStringLiteral("noHosts"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto* emptyTitle = EditorText::headline(QStringLiteral("No Hosts"), empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    auto* emptyText = EditorText::note(QStringLiteral("~/.ssh/config has no Host entries without wildcards."), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();
    m_area->addWidget(empty);
    layout->addWidget(m_area, 1);

    auto* note = EditorText::note(
        QStringLiteral("Quillmoor connects with “ssh <host>”, so your keys, ProxyJump and other options apply."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* back = editorButton(QStringLiteral("Back"), this);
    connect(back, &QAbstractButton::clicked, this, [this] { m_onBack(); });
    buttons->addWidget(back);
    buttons->addStretch();
    auto* cancel = editorButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("importCancel"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_onDone(); });
    buttons->addWidget(cancel);
    m_import = editorButton(QStringLiteral("Import"), this, true);
    m_import->setObjectName(QStringLiteral("importChosen"));
    m_import->setEnabled(false);
    connect(m_import, &QAbstractButton::clicked, this, [this] { importChosen(); });
    buttons->addWidget(m_import);
    layout->addLayout(buttons);

    // The file reads happen off the main queue; a result for a closed list is dropped.
    std::weak_ptr<bool> alive = m_alive;
    std::filesystem::path home = m_environment.home;
    qm::ThreadPool::shared(qm::TaskPriority::userInitiated).async([alive, home, this] {
        auto hosts = qm::SSHConfigFile { home }.hosts();
        qm::MainQueue::shared().async([alive, hosts = std::move(hosts), this] {
            if (alive.expired())
                return;
            m_hosts->hosts = hosts;
            m_loaded = true;
            showHosts();
        });
    });
    if (m_environment.machines)
        m_shelf = m_environment.machines->observeMachines([this](const auto&) { refreshRows(); });
}

RemoteConfigImportView::~RemoteConfigImportView() = default;

void RemoteConfigImportView::showHosts()
{
    m_area->setCurrentIndex(m_hosts->hosts.empty() ? 2 : 1);
    refreshRows();
}

void RemoteConfigImportView::refreshRows()
{
    if (!m_loaded)
        return;
    std::set<std::string> shelfAliases;
    if (m_environment.machines)
        for (const auto& machine : m_environment.machines->machines())
            if (machine.sshAlias)
                shelfAliases.insert(qm::Text::lowercased(*machine.sshAlias));
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& host : m_hosts->hosts) {
        bool onShelf = shelfAliases.contains(qm::Text::lowercased(host.alias));
        auto* row = new QWidget;
        row->setObjectName(editorQString("host:" + host.alias));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto* box = new QCheckBox(row);
        box->setChecked(onShelf || m_chosen.contains(host.alias));
        box->setEnabled(!onShelf);
        box->setAccessibleName(editorQString(host.alias));
        rowLayout->addWidget(box, 0, Qt::AlignTop);
        auto* labels = new QVBoxLayout;
        labels->setSpacing(2);
        auto* alias = new QLabel(row);
        alias->setToolTip(editorQString(host.alias));
        alias->setText(alias->fontMetrics().elidedText(editorQString(host.alias), Qt::ElideRight, 380));
        labels->addWidget(alias);
        auto* summary = new SecondaryNote({}, row);
        summary->setObjectName(QStringLiteral("summary"));
        QString summaryText = onShelf ? QStringLiteral("Already on the shelf") : editorQString(host.summary());
        summary->setText(summary->fontMetrics().elidedText(summaryText, Qt::ElideMiddle, 380));
        summary->setToolTip(editorQString(host.summary()));
        labels->addWidget(summary);
        rowLayout->addLayout(labels, 1);
        connect(box, &QCheckBox::toggled, this, [this, alias = host.alias](bool on) {
            if (on)
                m_chosen.insert(alias);
            else
                m_chosen.erase(alias);
            m_import->setEnabled(!m_chosen.empty());
            m_import->setText(m_chosen.empty() ? QStringLiteral("Import")
                                               : QStringLiteral("Import %1").arg(qsizetype(m_chosen.size())));
        });
        m_rows->addWidget(row);
    }
    m_rows->addStretch();
}

void RemoteConfigImportView::importChosen()
{
    std::vector<qm::SSHConfigHost> chosen;
    for (const auto& host : m_hosts->hosts)
        if (m_chosen.contains(host.alias))
            chosen.push_back(host);
    if (m_environment.machines) {
        auto now = std::chrono::time_point_cast<qm::Date::duration>(std::chrono::system_clock::now());
        m_environment.machines->addAll(
            qm::RemoteMachineList::imported(chosen, m_environment.machines->machines(), now));
    }
    m_onDone();
}

// MARK: - Editor

RemoteMachineEditorView::RemoteMachineEditorView(std::optional<qm::RemoteMachine> editing, bool startsWithImport,
    RemoteEditorEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_editor(std::move(editing), startsWithImport)
{
    setObjectName(QStringLiteral("remoteMachineEditor"));
    if (!m_environment.tests)
        m_environment.tests = qm::RemoteConnectionTests::shared();
    setFixedWidth(editorSheetWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    auto* formPage = new QWidget(m_pages);
    auto* pageLayout = new QVBoxLayout(formPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    m_scroll = new QScrollArea(formPage);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tarnwell::scrollsPastControls(m_scroll);
    auto* form = new QWidget(m_scroll);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 20, 20, 12);
    formLayout->setSpacing(12);
    buildForm(formLayout);
    formLayout->addStretch();
    m_scroll->setWidget(form);
    pageLayout->addWidget(m_scroll);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 20);
    buttons->setSpacing(8);
    if (m_editor.isNew()) {
        m_importButton = editorButton(QStringLiteral("Import from ~/.ssh/config…"), formPage);
        m_importButton->setObjectName(QStringLiteral("importFromConfig"));
        bool exists = qm::SSHConfigFile { m_environment.home }.exists();
        m_importButton->setEnabled(exists);
        m_importButton->setToolTip(
            exists ? QStringLiteral("Pick hosts from your SSH config") : QStringLiteral("There is no ~/.ssh/config"));
        connect(m_importButton, &QAbstractButton::clicked, this, [this] { setImporting(true); });
        buttons->addWidget(m_importButton);
    }
    buttons->addStretch();
    auto* cancel = editorButton(QStringLiteral("Cancel"), formPage);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel, &QAbstractButton::clicked, this, [this] { this->cancel(); });
    buttons->addWidget(cancel);
    m_saveButton = editorButton(m_editor.isNew() ? QStringLiteral("Add") : QStringLiteral("Save"), formPage, true);
    m_saveButton->setObjectName(QStringLiteral("save"));
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_saveButton);
    pageLayout->addLayout(buttons);
    m_pages->addWidget(formPage);

    m_testsChanged = m_environment.tests->observe([this] { changed(); });
    refresh();
    refreshSymbols();
    setImporting(m_editor.importing);
}

void RemoteMachineEditorView::buildForm(QVBoxLayout* form)
{
    auto section = [this, form] {
        auto* card = new tarnwell::TarnwellCard(false, 12, this);
        card->contentLayout()->setSpacing(8);
        form->addWidget(card);
        return card;
    };

    // The pasted ssh command.
    auto* commandCard = section();
    auto* commandRow = new QHBoxLayout;
    commandRow->setSpacing(8);
    m_command = editorTextField(QStringLiteral("SSH Command"),
        QStringLiteral("Paste e.g. ssh -i ~/.ssh/key -L 8080:localhost:8080 ubuntu@203.0.113.10"), commandCard);
    m_command->setFont(tarnwell::TarnwellType::font(Style::mono));
    m_command->installEventFilter(this);
    connect(m_command, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.commandText = editorStdString(text);
        changed();
    });
    commandRow->addWidget(m_command, 1);
    m_fillIn = editorButton(QStringLiteral("Fill In"), commandCard);
    m_fillIn->setObjectName(QStringLiteral("fillIn"));
    connect(m_fillIn, &QAbstractButton::clicked, this, [this] {
        m_editor.fillIn();
        changed();
    });
    commandRow->addWidget(m_fillIn);
    commandCard->contentLayout()->addLayout(commandRow);
    m_commandNote = editorLineNote(commandCard);
    m_commandNote->setObjectName(QStringLiteral("commandNote"));
    commandCard->contentLayout()->addWidget(m_commandNote);

    // Name, address and login.
    auto* address = section();
    m_name = editorTextField(QStringLiteral("Name"), {}, address);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.draft.name = editorStdString(text);
        changed();
    });
    address->contentLayout()->addWidget(editorTitled(QStringLiteral("Name"), m_name, address));
    m_host = editorTextField(QStringLiteral("Host"), QStringLiteral("server.example.com or 192.0.2.10"), address);
    m_host->installEventFilter(this);
    connect(m_host, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.draft.host = editorStdString(text);
        m_editor.hostChanged();
        changed();
    });
    m_hostLine = editorLineNote(address);
    m_hostLine->setObjectName(QStringLiteral("hostLine"));
    address->contentLayout()->addWidget(
        editorTitled(QStringLiteral("Host"), editorStacked(m_host, m_hostLine, address), address));
    m_user = editorTextField(QStringLiteral("User"), {}, address);
    connect(m_user, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.draft.user = editorStdString(text);
        changed();
    });
    m_userLine = editorLineNote(address);
    m_userLine->setObjectName(QStringLiteral("userLine"));
    address->contentLayout()->addWidget(
        editorTitled(QStringLiteral("User"), editorStacked(m_user, m_userLine, address), address));
    QWidget* port = editorPortField(m_port, m_portLine, QStringLiteral("Port"), address);
    m_portLine->setObjectName(QStringLiteral("portLine"));
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.portText = editorStdString(text);
        changed();
    });
    address->contentLayout()->addWidget(editorTitled(QStringLiteral("Port"), port, address));
    m_googleHint = new QWidget(address);
    auto* hintLayout = new QHBoxLayout(m_googleHint);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(8);
    hintLayout->addWidget(EditorText::note(QStringLiteral("gcloud's key isn't used by ssh on its own."), m_googleHint));
    hintLayout->addStretch();
    auto* useKey = editorSmallButton(QStringLiteral("Use ~/.ssh/google_compute_engine"), m_googleHint);
    connect(useKey, &QAbstractButton::clicked, this, [this] {
        m_editor.useGoogleCloudKey(m_environment.loginName);
        changed();
    });
    hintLayout->addWidget(useKey);
    address->contentLayout()->addWidget(m_googleHint);

    // System and provider.
    auto* system = section();
    auto* systems = new QWidget(system);
    auto* systemsLayout = new QHBoxLayout(systems);
    systemsLayout->setContentsMargins(0, 0, 0, 0);
    systemsLayout->setSpacing(0);
    m_system = new QButtonGroup(this);
    int index = 0;
    for (qm::RemoteOS os : qm::allRemoteOSes) {
        auto* button = new EditorSegment(editorQString(qm::title(os)), systems);
        button->setCheckable(true);
        button->setAutoDefault(false);

        // Equal segments that share the row whatever their titles need.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        m_system->addButton(button, index++);
        systemsLayout->addWidget(button);
    }
    connect(m_system, &QButtonGroup::idClicked, this, [this](int id) {
        m_editor.chooseOS(qm::allRemoteOSes[id]);
        changed();
    });
    system->contentLayout()->addWidget(editorTitled(QStringLiteral("System"), systems, system));
    m_provider = new QComboBox(system);
    m_provider->setObjectName(QStringLiteral("Provider"));
    for (qm::RemoteProvider provider : qm::allRemoteProviders)
        m_provider->addItem(editorQString(qm::title(provider)));
    connect(m_provider, &QComboBox::activated, this, [this](int chosen) {
        m_editor.chooseProvider(qm::allRemoteProviders[chosen]);
        changed();
    });
    system->contentLayout()->addWidget(editorTitled(QStringLiteral("Provider"), m_provider, system));

    m_windowsBlock = new QWidget(system);
    {
        auto* layout = new QVBoxLayout(m_windowsBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        QWidget* field = editorPortField(m_rdpPort, m_rdpLine, QStringLiteral("Remote Desktop Port"), m_windowsBlock);
        connect(m_rdpPort, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_editor.rdpPortText = editorStdString(text);
            changed();
        });
        layout->addWidget(editorTitled(QStringLiteral("Remote Desktop Port"), field, m_windowsBlock));
        auto* note = EditorText::note(QStringLiteral("For SSH, turn on Windows' OpenSSH Server: Settings ▸ System ▸ "
                                                     "Optional features ▸ OpenSSH Server."),
            m_windowsBlock);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    system->contentLayout()->addWidget(m_windowsBlock);
    m_macBlock = new QWidget(system);
    {
        auto* layout = new QVBoxLayout(m_macBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        QWidget* field = editorPortField(m_macVNCPort, m_macVNCLine, QStringLiteral("Screen Sharing Port"), m_macBlock);
        connect(m_macVNCPort, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_editor.vncPortText = editorStdString(text);
            changed();
        });
        layout->addWidget(editorTitled(QStringLiteral("Screen Sharing Port"), field, m_macBlock));
        auto* note = EditorText::note(
            QStringLiteral("Turn on Remote Login (SSH) and Screen Sharing in System Settings ▸ General ▸ Sharing."),
            m_macBlock);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    system->contentLayout()->addWidget(m_macBlock);
    m_vncToggle = new QCheckBox(QStringLiteral("Screen Sharing (VNC)"), system);
    m_vncToggle->setObjectName(QStringLiteral("vncToggle"));
    connect(m_vncToggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_refreshing)
            return;
        m_editor.vncOn = on;
        changed();
    });
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(120, 0, 0, 0);
    toggleRow->addWidget(m_vncToggle);
    system->contentLayout()->addLayout(toggleRow);
    m_linuxVNCBlock = new QWidget(system);
    {
        auto* layout = new QVBoxLayout(m_linuxVNCBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        QWidget* field = editorPortField(m_linuxVNCPort, m_linuxVNCLine, QStringLiteral("VNC Port"), m_linuxVNCBlock);
        connect(m_linuxVNCPort, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_editor.vncPortText = editorStdString(text);
            changed();
        });
        layout->addWidget(editorTitled(QStringLiteral("VNC Port"), field, m_linuxVNCBlock));
        auto* note = EditorText::note(
            QStringLiteral(
                "For cloud servers, Open via SSH Tunnel is safer than opening the VNC port to the internet."),
            m_linuxVNCBlock);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    system->contentLayout()->addWidget(m_linuxVNCBlock);

    // The connection test.
    auto* test = section();
    m_testRow = new RemoteConnectionTestRow(m_environment.tests, test);
    test->contentLayout()->addWidget(m_testRow);

    // More options.
    auto* more = section();
    m_moreHeader = new QToolButton(more);
    m_moreHeader->setObjectName(QStringLiteral("moreOptions"));
    m_moreHeader->setText(QStringLiteral("More Options"));
    m_moreHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_moreHeader->setAutoRaise(true);
    connect(m_moreHeader, &QToolButton::clicked, this, [this] {
        m_editor.showsMore = !m_editor.showsMore;
        changed();
    });
    more->contentLayout()->addWidget(m_moreHeader);
    m_more = buildMoreOptions();
    more->contentLayout()->addWidget(m_more);
}

QWidget* RemoteMachineEditorView::buildMoreOptions()
{
    auto* more = new QWidget(this);
    auto* layout = new QVBoxLayout(more);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    auto* identityRow = new QWidget(more);
    auto* identityLayout = new QHBoxLayout(identityRow);
    identityLayout->setContentsMargins(0, 0, 0, 0);
    identityLayout->setSpacing(8);
    m_identity
        = editorTextField(QStringLiteral("Identity File"), QStringLiteral("Optional, e.g. ~/.ssh/id_ed25519"), more);
    connect(m_identity, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.draft.identityFile = text.isEmpty() ? std::nullopt : std::optional(editorStdString(text));
        changed();
    });
    identityLayout->addWidget(m_identity, 1);
    auto* choose = editorButton(QStringLiteral("Choose…"), identityRow);
    connect(choose, &QAbstractButton::clicked, this, [this] {
        if (!m_environment.chooseFile)
            return;
        auto folder = editorQString((std::filesystem::path(m_environment.home) / ".ssh").string());
        if (auto path = m_environment.chooseFile(this, folder)) {
            m_editor.draft.identityFile = editorAbbreviatingHome(*path, m_environment.home);
            m_editor.showsMore = true;
            changed();
        }
    });
    identityLayout->addWidget(choose);
    layout->addWidget(editorTitled(QStringLiteral("Identity File"), identityRow, more));

    m_keyRow = new QWidget(more);
    auto* keyLayout = new QHBoxLayout(m_keyRow);
    keyLayout->setContentsMargins(120, 0, 0, 0);
    keyLayout->setSpacing(8);
    m_keyNote = editorLineNote(m_keyRow);
    m_keyNote->setObjectName(QStringLiteral("keyNote"));
    keyLayout->addWidget(m_keyNote, 1);
    m_makePrivate = editorSmallButton(QStringLiteral("Make Private"), m_keyRow);
    m_makePrivate->setObjectName(QStringLiteral("makePrivate"));
    connect(m_makePrivate, &QAbstractButton::clicked, this, [this] {
        std::string path(qm::Text::trimmed(m_editor.draft.identityFile.value_or(""), " \t"));
        std::error_code error;
        std::filesystem::permissions(qm::SSHTarget::expandingTilde(path, m_environment.home),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, error);
        if (error) {
            auto present = m_environment.machines ? m_environment.machines->hooks().presentProblem : nullptr;
            if (present)
                present(qm::VMProblem("Couldn't Change the Key's Permissions",
                    keyErrorDescription(error)
                        + " Run: " + qm::IdentityFileCheck::fixCommand(path, m_environment.home)));
            return;
        }
        ++m_editor.keyCheck;
        changed();
    });
    keyLayout->addWidget(m_makePrivate, 0, Qt::AlignTop);
    layout->addWidget(m_keyRow);

    m_aliasBlock = new QWidget(more);
    {
        auto* block = new QVBoxLayout(m_aliasBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(2);
        m_alias = editorTextField(
            QStringLiteral("SSH Config Host"), QStringLiteral("Host name in ~/.ssh/config"), m_aliasBlock);
        connect(m_alias, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_editor.draft.sshAlias = editorStdString(text);
            changed();
        });
        m_aliasLine = editorLineNote(m_aliasBlock);
        block->addWidget(editorTitled(
            QStringLiteral("SSH Config Host"), editorStacked(m_alias, m_aliasLine, m_aliasBlock), m_aliasBlock));
        m_aliasNote = editorLineNote(m_aliasBlock);
        m_aliasNote->setObjectName(QStringLiteral("aliasNote"));
        m_aliasNote->setProblem(false);
        m_aliasNote->show();
        block->addWidget(m_aliasNote);
    }
    layout->addWidget(m_aliasBlock);

    m_jumpBlock = new QWidget(more);
    {
        m_jump = editorTextField(
            QStringLiteral("Jump Host"), QStringLiteral("Optional, ssh -J, e.g. ann@bastion.example.com"), m_jumpBlock);
        connect(m_jump, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_editor.draft.jumpHost = text.isEmpty() ? std::nullopt : std::optional(editorStdString(text));
            changed();
        });
        m_jumpLine = editorLineNote(m_jumpBlock);
        auto* block = new QVBoxLayout(m_jumpBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->addWidget(
            editorTitled(QStringLiteral("Jump Host"), editorStacked(m_jump, m_jumpLine, m_jumpBlock), m_jumpBlock));
    }
    layout->addWidget(m_jumpBlock);

    auto* forwards = new QWidget(more);
    auto* forwardsLayout = new QVBoxLayout(forwards);
    forwardsLayout->setContentsMargins(0, 0, 0, 0);
    forwardsLayout->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Port Forwards"), forwards));
    header->addStretch();
    auto* add = editorSmallButton(QStringLiteral("Add Forward"), forwards);
    add->setObjectName(QStringLiteral("addForward"));
    add->setIconSize(QSize(10, 10));
    add->setToolTip(QStringLiteral("Forward a port on this computer to the server (ssh -L)"));
    connect(add, &QAbstractButton::clicked, this, [this] {
        m_editor.addForwardRow();
        changed();
    });
    header->addWidget(add);
    forwardsLayout->addLayout(header);
    m_forwardRows = new QVBoxLayout;
    m_forwardRows->setSpacing(6);
    forwardsLayout->addLayout(m_forwardRows);
    m_forwardsNote = editorLineNote(forwards);
    m_forwardsNote->setObjectName(QStringLiteral("forwardsNote"));
    forwardsLayout->addWidget(m_forwardsNote);
    layout->addWidget(forwards);

    m_tags = editorTextField(QStringLiteral("Tags"), QStringLiteral("Comma-separated"), more);
    connect(m_tags, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.tagsText = editorStdString(text);
        changed();
    });
    layout->addWidget(editorTitled(QStringLiteral("Tags"), m_tags, more));
    m_notes = new QPlainTextEdit(more);
    m_notes->setObjectName(QStringLiteral("Notes"));
    m_notes->setPlaceholderText(QStringLiteral("Optional"));
    int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(2 * line + 12);
    m_notes->setMaximumHeight(5 * line + 12);
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_refreshing)
            return;
        m_editor.draft.notes = editorStdString(m_notes->toPlainText());
        changed();
    });
    layout->addWidget(editorTitled(QStringLiteral("Notes"), m_notes, more));
    return more;
}

void RemoteMachineEditorView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshSymbols();
}

void RemoteMachineEditorView::refreshSymbols()
{
    // Drawn in the current appearance's ink, and again when it changes.
    if (m_provider) {
        for (size_t i = 0; i < std::size(qm::allRemoteProviders); ++i)
            m_provider->setItemIcon(
                int(i), RemotePainting::symbolIcon(qm::allRemoteProviders[i], palette().color(QPalette::Text)));
    }
    if (auto* add = findChild<QAbstractButton*>(QStringLiteral("addForward")))
        add->setIcon(toolbarSymbolIcon(QStringLiteral("plus"), palette().color(QPalette::ButtonText)));
    auto arrow = toolbarSymbolIcon(
        QStringLiteral("arrow.right"), tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary));
    for (auto* label : findChildren<QLabel*>(QStringLiteral("forwardArrow")))
        label->setPixmap(arrow.pixmap(QSize(12, 12), devicePixelRatioF()));
}

void RemoteMachineEditorView::rebuildForwardRows()
{
    std::vector<qm::UUID> ids;
    for (const auto& row : m_editor.forwardRows)
        ids.push_back(row.id);
    if (ids == m_shownRows) {
        // Rows edit in place; only texts the editor changed itself need showing.
        for (int i = 0; i < m_forwardRows->count(); ++i) {
            QWidget* row = m_forwardRows->itemAt(i)->widget();
            const auto& forward = m_editor.forwardRows[size_t(i)];
            editorSetText(row->findChild<QLineEdit*>(QStringLiteral("Local Port")), forward.local);
            editorSetText(row->findChild<QLineEdit*>(QStringLiteral("Remote Host")), forward.host);
            editorSetText(row->findChild<QLineEdit*>(QStringLiteral("Remote Port")), forward.remote);
        }
        return;
    }
    m_shownRows = ids;
    while (QLayoutItem* item = m_forwardRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& forward : m_editor.forwardRows) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        qm::UUID id = forward.id;
        auto index = [this, id]() -> std::optional<size_t> {
            for (size_t i = 0; i < m_editor.forwardRows.size(); ++i)
                if (m_editor.forwardRows[i].id == id)
                    return i;
            return std::nullopt;
        };
        auto* local = editorTextField(QStringLiteral("Local Port"), QStringLiteral("Local"), row);
        local->setFixedWidth(64);
        local->setText(editorQString(forward.local));
        connect(local, &QLineEdit::textEdited, this, [this, index](const QString& text) {
            if (auto i = index()) {
                std::string old = m_editor.forwardRows[*i].local;
                m_editor.followLocalPort(*i, old, editorStdString(text));
                changed();
            }
        });
        layout->addWidget(local);
        auto* arrow = new QLabel(row);
        arrow->setObjectName(QStringLiteral("forwardArrow"));
        arrow->setAccessibleName(QStringLiteral("to"));
        layout->addWidget(arrow);
        auto* host = editorTextField(QStringLiteral("Remote Host"), QStringLiteral("localhost"), row);
        host->setText(editorQString(forward.host));
        connect(host, &QLineEdit::textEdited, this, [this, index](const QString& text) {
            if (auto i = index()) {
                m_editor.forwardRows[*i].host = editorStdString(text);
                changed();
            }
        });
        layout->addWidget(host, 1);
        layout->addWidget(new QLabel(QStringLiteral(":"), row));
        auto* remote = editorTextField(QStringLiteral("Remote Port"), QStringLiteral("Port"), row);
        remote->setFixedWidth(64);
        remote->setText(editorQString(forward.remote));
        connect(remote, &QLineEdit::textEdited, this, [this, index](const QString& text) {
            if (auto i = index()) {
                m_editor.forwardRows[*i].remote = editorStdString(text);
                changed();
            }
        });
        layout->addWidget(remote);
        auto* remove = new GlyphButton(QStringLiteral("minus.circle"), QStringLiteral("Remove this forward"), row);
        remove->setAccessibleName(QStringLiteral("Remove forward"));
        connect(remove, &QToolButton::clicked, this, [this, id] {
            m_editor.removeForwardRow(id);
            changed();
        });
        layout->addWidget(remove);
        m_forwardRows->addWidget(row);
    }
    refreshSymbols();
}

void RemoteConfigImportView::keyPressEvent(QKeyEvent* event)
{
    if (!pressesDefault(event, m_import))
        QWidget::keyPressEvent(event);
}

void RemoteMachineEditorView::keyPressEvent(QKeyEvent* event)
{
    if (m_pages->currentIndex() != 0 || !pressesDefault(event, m_saveButton))
        QWidget::keyPressEvent(event);
}

bool RemoteMachineEditorView::eventFilter(QObject* watched, QEvent* event)
{
    bool isReturn = event->type() == QEvent::KeyPress
        && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return
            || static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
    if (watched == m_command && isReturn) {
        m_editor.commandText = editorStdString(m_command->text());
        m_editor.fillIn();
        changed();
        return true;
    }
    if (watched == m_host && (isReturn || event->type() == QEvent::FocusOut)) {
        m_editor.expandAddress();
        changed();
        return isReturn;
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteMachineEditorView::changed()
{
    if (!m_refreshing)
        refresh();
}

void RemoteMachineEditorView::refresh()
{
    m_refreshing = true;
    const qm::RemoteMachineEditor& editor = m_editor;
    const qm::RemoteMachine& draft = editor.draft;
    qm::RemoteMachine built = editor.builtMachine();
    qm::RemoteMachine::Problems problems = built.problems();
    auto problem = [&problems](qm::RemoteMachine::Field field) -> std::optional<qm::RemoteMachineEditor::Line> {
        if (auto found = problems.find(field); found != problems.end())
            return qm::RemoteMachineEditor::Line { found->second, true };
        return std::nullopt;
    };

    editorSetText(m_command, editor.commandText);
    m_fillIn->setEnabled(!qm::Text::trimmed(editor.commandText).empty());
    editorShowLine(m_commandNote, editor.commandNoteLine());

    editorSetText(m_name, draft.name);
    m_name->setPlaceholderText(built.host.empty() ? QStringLiteral("My Server") : editorQString(built.host));
    editorSetText(m_host, draft.host);
    editorShowLine(m_hostLine, editor.hostLine());
    editorSetText(m_user, draft.user);
    m_user->setPlaceholderText(editorQString(editor.userPrompt(m_environment.loginName)));
    editorShowLine(m_userLine, editor.userLine());
    editorSetText(m_port, editor.portText);
    editorShowLine(m_portLine, problem(qm::RemoteMachine::Field::port));
    m_googleHint->setVisible(editor.showsGoogleCloudHint(m_environment.home));

    for (size_t i = 0; i < std::size(qm::allRemoteOSes); ++i)
        m_system->button(int(i))->setChecked(qm::allRemoteOSes[i] == draft.os);
    for (size_t i = 0; i < std::size(qm::allRemoteProviders); ++i)
        if (qm::allRemoteProviders[i] == draft.provider)
            m_provider->setCurrentIndex(int(i));
    m_windowsBlock->setVisible(draft.os == qm::RemoteOS::windows);
    m_macBlock->setVisible(draft.os == qm::RemoteOS::macOS);
    m_vncToggle->setVisible(draft.os == qm::RemoteOS::linux);
    m_vncToggle->setChecked(editor.vncOn);
    m_linuxVNCBlock->setVisible(draft.os == qm::RemoteOS::linux && editor.vncOn);
    editorSetText(m_rdpPort, editor.rdpPortText);
    editorShowLine(m_rdpLine, problem(qm::RemoteMachine::Field::rdpPort));
    editorSetText(m_macVNCPort, editor.vncPortText);
    editorSetText(m_linuxVNCPort, editor.vncPortText);
    editorShowLine(m_macVNCLine, problem(qm::RemoteMachine::Field::vncPort));
    editorShowLine(m_linuxVNCLine, problem(qm::RemoteMachine::Field::vncPort));

    // A test may outlive the sheet.
    m_testRow->setMachine(built, [view = QPointer(this)](const qm::ConnectionReport& report) {
        if (!view)
            return;
        view->m_editor.applyDetectedOS(report.detectedOS);
        view->changed();
    });

    m_moreHeader->setProperty("expanded", editor.showsMore);
    m_moreHeader->setArrowType(editor.showsMore ? Qt::DownArrow : Qt::RightArrow);
    m_more->setVisible(editor.showsMore);
    editorSetText(m_identity, draft.identityFile.value_or(""));
    // The key note: a problem of the path, what ssh would say of the file, or what we keep of it.
    m_makePrivate->hide();
    std::string keyPath(qm::Text::trimmed(draft.identityFile.value_or(""), " \t"));
    std::optional<qm::IdentityFileCheck::Problem> keyProblem;
    if (!problem(qm::RemoteMachine::Field::identityFile) && !keyPath.empty())
        keyProblem = qm::IdentityFileCheck::check(keyPath, m_environment.home);
    if (auto line = problem(qm::RemoteMachine::Field::identityFile)) {
        editorShowLine(m_keyNote, line);
    } else if (keyProblem) {
        editorShowLine(m_keyNote, qm::RemoteMachineEditor::Line { keyProblem->message(), true });
        if (keyProblem->kind == qm::IdentityFileCheck::Problem::Kind::tooOpen) {
            m_makePrivate->setToolTip(editorQString(qm::IdentityFileCheck::fixCommand(keyPath, m_environment.home)));
            m_makePrivate->show();
        }
    } else if (draft.identityFile) {
        editorShowLine(m_keyNote,
            qm::RemoteMachineEditor::Line {
                "Only the path is saved. Quillmoor never reads or copies the key.", false });
    } else {
        editorShowLine(m_keyNote, std::nullopt);
    }
    m_keyRow->setVisible(m_keyNote->isVisibleTo(m_keyRow) || m_makePrivate->isVisibleTo(m_keyRow));

    m_aliasBlock->setVisible(draft.sshAlias.has_value());
    m_jumpBlock->setVisible(!draft.sshAlias.has_value());
    editorSetText(m_alias, draft.sshAlias.value_or(""));
    editorShowLine(m_aliasLine, problem(qm::RemoteMachine::Field::sshAlias));
    m_aliasNote->setText(editorQString("Connects with “ssh " + draft.sshAlias.value_or("")
        + "”, so your ~/.ssh/config options apply. Clear it to use the fields above."));
    editorSetText(m_jump, draft.jumpHost.value_or(""));
    editorShowLine(m_jumpLine, problem(qm::RemoteMachine::Field::jumpHost));
    rebuildForwardRows();
    editorShowLine(m_forwardsNote, editor.forwardsNote());
    editorSetText(m_tags, editor.tagsText);
    if (m_notes->toPlainText() != editorQString(draft.notes))
        m_notes->setPlainText(editorQString(draft.notes));

    bool usable = built.isUsable();
    m_saveButton->setEnabled(usable);
    m_saveButton->setToolTip(editorQString(editor.saveTooltip()));

    qm::RemoteMachineEditor::HeightInputs inputs;
    std::error_code error;
    inputs.googleKeyExists = std::filesystem::exists(
        qm::SSHTarget::expandingTilde(qm::IdentityFileCheck::googleCloudKeyPath, m_environment.home), error);
    // Room for a report of two lines and a tip is kept from the start, and the sheet never
    // shrinks while it is open: Test Connection and the edits leave its buttons where they are.
    inputs.testRunning = false;
    inputs.reportLines = reservedReportLines;
    inputs.reportHasTip = true;
    if (auto report = m_environment.tests->report(built.id))
        inputs.reportLines = std::max(reservedReportLines, report->lines.size());
    m_formHeight = std::max(m_formHeight, int(editor.formHeight(inputs)));
    m_scroll->setFixedHeight(m_formHeight);
    m_refreshing = false;
}

void RemoteMachineEditorView::setImporting(bool importing)
{
    m_editor.importing = importing && m_editor.isNew();
    if (m_import) {
        m_pages->removeWidget(m_import);
        m_import->deleteLater();
    }
    if (m_editor.importing) {
        // Made afresh each time, so the configuration is read anew with nothing ticked.
        m_import = new RemoteConfigImportView(
            m_environment, [this] { setImporting(false); },
            [this] {
                if (m_environment.dismiss)
                    m_environment.dismiss();
            },
            m_pages);
        m_pages->addWidget(m_import);
        m_pages->setCurrentWidget(m_import);
    } else {
        m_pages->setCurrentIndex(0);
    }
}

void RemoteMachineEditorView::save()
{
    if (m_environment.machines)
        m_environment.machines->addOrUpdate(m_editor.builtMachine());
    if (m_environment.dismiss)
        m_environment.dismiss();
}

void RemoteMachineEditorView::cancel()
{
    if (m_editor.isNew())
        m_environment.tests->forget(m_editor.draft.id);
    if (m_environment.dismiss)
        m_environment.dismiss();
}

// MARK: - Sheet

RemoteMachineSheet::RemoteMachineSheet(QWidget* window, std::shared_ptr<RemoteMachines> machines)
    : QObject(window)
    , m_window(window)
    , m_machines(std::move(machines))
{
    m_subscription = m_machines->editorRequest.subscribe([this](const auto&) { present(); });
    present();
}

void RemoteMachineSheet::present()
{
    const std::optional<RemoteEditorRequest>& request = m_machines->editorRequest.get();
    if (request && m_shownID == request->id && m_dialog)
        return;
    if (m_dialog) {
        QPointer<QDialog> old = m_dialog;
        m_dialog = nullptr;
        m_shownID.reset();
        old->close();
        old->deleteLater();
    }
    if (!request)
        return;
    m_shownID = request->id;
    auto* dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("remoteMachineSheet"));
    dialog->setWindowTitle(
        request->editing ? QStringLiteral("Edit Remote Machine") : QStringLiteral("New Remote Machine"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    RemoteEditorEnvironment environment = RemoteEditorEnvironment::standard(m_machines);
    QPointer<QDialog> guarded = dialog;
    environment.dismiss = [guarded] {
        if (guarded)
            guarded->accept();
    };
    auto* editor = new RemoteMachineEditorView(request->editing, request->startsWithImport, environment, dialog);
    layout->addWidget(editor);
    qm::UUID id = request->id;
    // Every way of closing the sheet clears the request that opened it.
    connect(dialog, &QDialog::finished, this, [this, id] {
        if (m_shownID == id) {
            m_shownID.reset();
            m_dialog = nullptr;
        }
        const auto& current = m_machines->editorRequest.get();
        if (current && current->id == id)
            m_machines->editorRequest.set(std::nullopt);
    });
    m_dialog = dialog;
    dialog->show();
}

}
