#include "Quillmoor/Shell/SettingsWindow.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // A path shown in one line, cut in the middle when it doesn't fit; the full path in its tooltip.
    class PathLabel : public QLabel {
    public:
        explicit PathLabel(QWidget* parent)
            : QLabel(parent)
        {
            setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
            setMinimumWidth(80);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }
        void setPath(const QString& shown, const QString& full)
        {
            m_shown = shown;
            setToolTip(full);
            refit();
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            refit();
        }

    private:
        void refit() { setText(fontMetrics().elidedText(m_shown, Qt::ElideMiddle, width())); }
        QString m_shown;
    };

    QString abbreviated(const std::filesystem::path& path)
    {
        auto text = QString::fromStdString(path.string());
        auto home = QString::fromStdString(qm::AppFolders::home().string());
        if (!home.isEmpty() && home != "/" && (text == home || text.startsWith(home + "/")))
            return "~" + text.mid(home.size());
        return text;
    }

    std::filesystem::path libraryFolder(const qm::Preferences& store)
    {
        auto stored = store.stringValue("library.path", "");
        if (!stored.empty())
            return stored;
        return qm::AppFolders::quillmoorSupport() / "Library";
    }

}

SettingsWindow::SettingsWindow(qm::Preferences& store, tarnwell::TarnwellThemeStore& themes, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_themes(themes)
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(makeGeneral(), QStringLiteral("General"));
    m_tabs->addTab(makeAdvanced(), QStringLiteral("Advanced"));
    m_tabs->setCurrentIndex(0);
    setFixedWidth(520);
}

QWidget* SettingsWindow::makeGeneral()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(18);
    column->addWidget(new tarnwell::TarnwellAppearanceSettings(m_themes, page));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    auto* libraryRow = new QHBoxLayout;
    libraryRow->setSpacing(8);
    auto* path = new PathLabel(page);
    auto folder = libraryFolder(m_store);
    path->setPath(abbreviated(folder), QString::fromStdString(folder.string()));
    auto* change = new QPushButton(QStringLiteral("Change…"), page);
    connect(change, &QPushButton::clicked, this, [this, path] {
        QFileDialog dialog(this, QString(), QString::fromStdString(libraryFolder(m_store).string()));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Use Folder"));
        dialog.setWindowTitle(QStringLiteral("Choose where new VMs are kept. Existing VMs stay where they are."));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        std::filesystem::path chosen = dialog.selectedFiles().front().toStdString();
        m_store.setValue("library.path", chosen.lexically_normal().string());
        path->setPath(abbreviated(chosen), QString::fromStdString(chosen.string()));
    });
    libraryRow->addWidget(path, 1);
    libraryRow->addWidget(change);
    form->addRow(QStringLiteral("Library folder"), libraryRow);

    auto* close = new QComboBox(page);
    const std::pair<qm::WindowCloseAction, const char*> actions[] = { { qm::WindowCloseAction::ask, "Ask" },
        { qm::WindowCloseAction::suspend, "Suspend" }, { qm::WindowCloseAction::shutDown, "Shut Down" },
        { qm::WindowCloseAction::keepRunning, "Keep Running in Background" } };
    for (auto& [action, title] : actions)
        close->addItem(QString::fromUtf8(title), int(action));
    close->setCurrentIndex(close->findData(int(qm::AppPreferences::windowCloseAction(m_store))));
    connect(close, &QComboBox::currentIndexChanged, this, [this, close](int index) {
        qm::AppPreferences::setWindowCloseAction(m_store, qm::WindowCloseAction(close->itemData(index).toInt()));
    });
    form->addRow(QStringLiteral("When a running VM's window closes"), close);

    auto* tint = new QCheckBox(QStringLiteral("Show tag color around VM windows"), page);
    tint->setChecked(m_store.boolValue("vmWindow.tintsBorderWithTagColor", false));
    connect(
        tint, &QCheckBox::toggled, this, [this](bool on) { m_store.setValue("vmWindow.tintsBorderWithTagColor", on); });
    form->addRow(QString(), tint);
    column->addLayout(form);
    column->addWidget(new MenuBarSettingsSection(m_store, page));
    column->addWidget(new SwitcherSettingsSection(m_store, page));
    column->addStretch(1);
    page->setMinimumHeight(560);
    return page;
}

QWidget* SettingsWindow::makeAdvanced()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(18);
    column->addWidget(new CommandLineSettingsSection(m_store, page));
    column->addStretch(1);
    page->setMinimumHeight(480);
    return page;
}

}
