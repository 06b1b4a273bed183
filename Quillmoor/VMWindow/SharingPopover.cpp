/*
 * Builds the Sharing popover's content and ties its switches to the VM's config. A row's
 * constructor lays out title, detail line and switch; the network and clipboard rows then fill in
 * the current state and listen for changes. A flipped switch goes to the network controller or
 * into a saved config, and the detail line is written again. Colours are set apart from the
 * layout, once at the end of construction and again at each palette change.
 */
#include "Quillmoor/VMWindow/SharingPopover.h"

#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    QLabel* heading(const QString& text)
    {
        auto* label = new QLabel(text);
        label->setFont(TarnwellType::font(TarnwellType::Style::headline));
        // Lets a screen reader tell the title from ordinary text.
        label->setAccessibleDescription(QStringLiteral("heading"));
        return label;
    }

    QLabel* footnote(const QString& text)
    {
        auto* label = new QLabel(text);
        label->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        return label;
    }

    // A hairline in the theme's separator colour (set with the other colours).
    QFrame* divider()
    {
        auto* line = new QFrame;
        // The colouring code finds the lines by this name.
        line->setObjectName(QStringLiteral("divider"));
        line->setFixedHeight(1);
        // Makes the frame paint its palette's Window colour, which is the whole visible line.
        line->setAutoFillBackground(true);
        return line;
    }

}

// Leaves the detail line empty and the switch off; each subclass sets both before it connects the
// switch.
SharingSwitchRow::SharingSwitchRow(std::shared_ptr<qm::VMItem> item, const QString& title, const QString& switchName,
    const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    // The name is a stem: "network" gives "networkRow" and "networkDetail".
    setObjectName(name + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(heading(title));
    m_detail = footnote(QString());
    m_detail->setObjectName(name + QStringLiteral("Detail"));
    texts->addWidget(m_detail);
    // The texts take all spare width, which pushes the switch to the trailing end.
    layout->addLayout(texts, 1);
    m_toggle = new QCheckBox;
    // The switch has no text of its own, so assistive tools need this name.
    m_toggle->setAccessibleName(switchName);
    layout->addWidget(m_toggle, 0, Qt::AlignTop);
}

NetworkConnectionRow::NetworkConnectionRow(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : SharingSwitchRow(std::move(item), QStringLiteral("Network"), QStringLiteral("Network connected"),
        QStringLiteral("network"), parent)
{
    // Runs before the connection, so showing the state isn't taken for a click.
    refresh();
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool connected) {
        qm::NetworkConnectionController::shared().setConnected(
            connected, qm::NetworkConnectionController::itemFor(m_item));
        // Reads the config again, so the row shows the state that is stored and not merely what
        // was clicked.
        refresh();
    });
}

void NetworkConnectionRow::refresh()
{
    auto& config = m_item->config();
    // A VM without a config counts as connected, with an empty detail line.
    bool connected = !config || !config->networkDisconnected();
    // Without the blocker, setChecked could emit toggled and call the controller again from inside
    // a refresh.
    QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(connected);
    m_detail->setText(connected ? QString::fromStdString(config ? config->networkSummary() : std::string())
                                : QStringLiteral("Unplugged. The VM keeps running."));
}

ClipboardSharingRow::ClipboardSharingRow(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : SharingSwitchRow(std::move(item), QStringLiteral("Clipboard"), QStringLiteral("Share Clipboard"),
        QStringLiteral("clipboard"), parent)
{
    bool on = m_item->config() && m_item->config()->clipboardSharing;
    m_detail->setText(VMWindowDeviceItems::clipboardDetail(*m_item, on));
    // Set before the connection, so opening the popover saves nothing.
    m_toggle->setChecked(on);
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool value) {
        // A copy is taken at the moment of the click, so other settings changed since the popover
        // opened are kept when the whole config is saved.
        std::optional<qm::VMConfig> config = m_item->config();
        if (!config)
            return;
        config->clipboardSharing = value;
        m_item->saveConfig(*config);
        m_detail->setText(VMWindowDeviceItems::clipboardDetail(*m_item, value));
    });
}

SharedFoldersPopoverContent::SharedFoldersPopoverContent(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QFrame(parent)
    , m_item(std::move(item))
{
    setObjectName(QStringLiteral("sharingContent"));
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto& config = m_item->config();
    // With no config the engine is unknown and the row is shown. Each optional row brings its own
    // divider, so leaving a row out leaves no stray line.
    if (!config || qm::VMRunEngines::forConfig(*config) != qm::VMRunEngine::qemu) {
        // Made without a parent; the layout hands it to this frame, which then owns it.
        m_network = new NetworkConnectionRow(m_item);
        column->addWidget(m_network);
        column->addWidget(divider());
    }
    if (!config || config->guest() == qm::GuestOS::macOS || config->guest() == qm::GuestOS::linux) {
        m_clipboard = new ClipboardSharingRow(m_item);
        column->addWidget(m_clipboard);
        column->addWidget(divider());
    }
    column->addWidget(heading(QStringLiteral("Shared Folders")));
    m_editor = new SharedFoldersEditor(m_item);
    column->addWidget(m_editor);
    column->addWidget(new SharedFoldersGuestHint(m_item));
    // Room the popover doesn't need (it takes its content's height) stays below the content.
    column->addStretch(1);
    // Comes last, because it looks for lines and rows that must already be in place.
    applyColors();
}

void SharedFoldersPopoverContent::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The new palettes go to child widgets, so setting them doesn't bring this event back to the
    // frame.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void SharedFoldersPopoverContent::applyColors()
{
    for (auto* line : findChildren<QFrame*>(QStringLiteral("divider"))) {
        // Starting from the widget's own palette changes one colour and keeps the others.
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, themeColor(this, ThemeToken::separator));
        line->setPalette(palette);
    }
    // The list names the base type, because the two pointers have different types; a row that was
    // left out is null.
    for (auto* row : std::initializer_list<SharingSwitchRow*> { m_network, m_clipboard }) {
        if (!row)
            continue;
        QPalette palette = row->detail()->palette();
        palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
        row->detail()->setPalette(palette);
    }
}

}
