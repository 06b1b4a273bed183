#include "Quillmoor/VMSettings/SharedFoldersEditor.h"

#include "Quillmoor/Library/CopyButton.h"
#include "Quillmoor/Prompts/OpenPanelDialog.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"
#include "QuillmoorKit/AppModel/CopyableCommand.h"
#include "QuillmoorKit/Configuration/SharedFolderList.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using EditorText::qs;
namespace Editing = qm::SharedFoldersEditing;
namespace fs = std::filesystem;

namespace {

    QFont typeFont(tarnwell::TarnwellType::Style style)
    {
        return tarnwell::TarnwellType::font(style);
    }

    // Elides in the middle to whatever width the label gets; secondary ones keep the theme's
    // secondary colour through appearance changes.
    class ElidedLabel : public QLabel {
    public:
        ElidedLabel(const QString& text, bool secondary, QWidget* parent)
            : QLabel(parent)
            , m_full(text)
            , m_secondary(secondary)
        {
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setMinimumWidth(40);
            QLabel::setText(text);
            recolor();
        }
        const QString& fullText() const { return m_full; }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
        }
        void changeEvent(QEvent* event) override
        {
            QLabel::changeEvent(event);
            if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
                recolor();
        }
        void showEvent(QShowEvent* event) override
        {
            QLabel::showEvent(event);
            recolor();
        }

    private:
        void recolor()
        {
            if (!m_secondary)
                return;
            auto color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
            if (palette().color(QPalette::WindowText) == color)
                return;
            QPalette secondary = palette();
            secondary.setColor(QPalette::WindowText, color);
            setPalette(secondary);
        }

        QString m_full;
        bool m_secondary;
    };

}

SharedFolderRow::SharedFolderRow(std::shared_ptr<qm::VMItem> item, const qm::SharedFolder& folder, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_id(folder.id)
    , m_path(folder.path)
{
    setFont(typeFont(tarnwell::TarnwellType::Style::callout));
    tarnwell::softHover(this, tarnwell::SoftHoverEffect::fill(8), true);
    auto problem = Editing::problem(folder);
    m_problem = problem.has_value();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(8);
    auto* glyph = new EditorGlyph(
        m_problem ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("folder"), 16, this);
    glyph->setSymbol(glyph->symbol(), m_problem ? EditorGlyph::Tint::warning : EditorGlyph::Tint::folder);
    row->addWidget(glyph);
    auto* texts = new QWidget(this);
    texts->setToolTip(qs(folder.path));
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new ElidedLabel(qs(folder.displayName()), false, texts));
    auto detail = problem ? *problem : Editing::abbreviatedPath(folder.path, QDir::homePath().toStdString());
    m_detail = new ElidedLabel(qs(detail), true, texts);
    m_detail->setFont(
        typeFont(problem ? tarnwell::TarnwellType::Style::footnote : tarnwell::TarnwellType::Style::monoSmall));
    column->addWidget(m_detail);
    row->addWidget(texts, 1);
    row->addSpacing(4);
    m_readOnly = new QCheckBox(QStringLiteral("Read only"), this);
    m_readOnly->setChecked(folder.readOnly);
    m_readOnly->setFont(typeFont(tarnwell::TarnwellType::Style::footnote));
    auto id = m_id;
    std::weak_ptr<qm::VMItem> weak = m_item;
    connect(m_readOnly, &QCheckBox::clicked, this, [weak, id](bool on) {
        if (auto alive = weak.lock())
            Editing::updateSharedFolders(*alive, Editing::settingReadOnly(on, id));
    });
    row->addWidget(m_readOnly);
    m_stop = new GlyphButton(QStringLiteral("minus.circle.fill"), QStringLiteral("Stop Sharing"), this);
    m_stop->setAccessibleName(qs(Editing::stopSharingLabel(folder)));
    m_stop->setRestingOpacity(0.5);
    connect(m_stop, &QToolButton::clicked, this, [weak, id] {
        if (auto alive = weak.lock())
            Editing::updateSharedFolders(*alive, Editing::removing(id));
    });
    row->addWidget(m_stop);
    setAccessibleName(qs(Editing::accessibilityLabel(folder)));
    auto actions = Editing::accessibilityActions(folder);
    auto* flip = new QAction(qs(actions[0]), this);
    bool readOnly = folder.readOnly;
    connect(flip, &QAction::triggered, this, [weak, id, readOnly] {
        if (auto alive = weak.lock())
            Editing::updateSharedFolders(*alive, Editing::settingReadOnly(!readOnly, id));
    });
    addAction(flip);
}

QString SharedFolderRow::detailText() const
{
    return static_cast<ElidedLabel*>(m_detail)->fullText();
}

void SharedFolderRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_stop->setHovered(true);
}

void SharedFolderRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_stop->setHovered(false);
}

void SharedFolderRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    auto* reveal = menu.addAction(QStringLiteral("Show in Files"));
    reveal->setEnabled(!m_problem);
    auto path = m_path;
    connect(reveal, &QAction::triggered, this, [path] { CaptureThumbnailPanel::revealHook()(path); });
    connect(menu.addAction(QStringLiteral("Stop Sharing")), &QAction::triggered, m_stop, &QToolButton::click);
    menu.exec(event->globalPos());
}

SharedFoldersEditor::SharedFoldersEditor(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("folderBox"));
    m_box->setAccessibleName(QStringLiteral("Shared folders"));
    m_box->setAcceptDrops(true);
    m_box->installEventFilter(this);
    auto* boxColumn = new QVBoxLayout(m_box);
    boxColumn->setContentsMargins(4, 2, 4, 2);
    boxColumn->setSpacing(0);
    m_empty = EditorText::note(QString::fromUtf8(Editing::emptyText), m_box);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(44);
    m_empty->setFont(typeFont(tarnwell::TarnwellType::Style::callout));
    boxColumn->addWidget(m_empty);
    m_rowsHolder = new QWidget(m_box);
    m_rows = new QVBoxLayout(m_rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    boxColumn->addWidget(m_rowsHolder);
    column->addWidget(m_box);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    auto* add = new tarnwell::SoftCapsuleButton(QStringLiteral("Add Folder\u2026"),
        tarnwell::SoftCapsuleButton::Prominence::secondary, tarnwell::SoftCapsuleButton::Size::small, std::nullopt,
        this);
    connect(add, &QAbstractButton::clicked, this, &SharedFoldersEditor::chooseFolders);
    footer->addWidget(add);
    m_note = EditorText::note(QString::fromUtf8(Editing::nextStartNote), this);
    m_note->setWordWrap(false);
    m_note->setToolTip(QString::fromUtf8(Editing::nextStartToolTip));
    footer->addWidget(m_note);
    footer->addStretch(1);
    column->addLayout(footer);

    auto later = [this] { QMetaObject::invokeMethod(this, &SharedFoldersEditor::refresh, Qt::QueuedConnection); };
    m_itemSubscription = m_item->observe(later);
    m_runnerSubscription = m_item->runner()->observe(later);
    refresh();
}

QList<SharedFolderRow*> SharedFoldersEditor::rows() const
{
    QList<SharedFolderRow*> rows;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = qobject_cast<SharedFolderRow*>(m_rows->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

void SharedFoldersEditor::refresh()
{
    while (auto* entry = m_rows->takeAt(0)) {
        if (auto* widget = entry->widget())
            widget->deleteLater();
        delete entry;
    }
    std::vector<qm::SharedFolder> folders;
    if (m_item->config())
        folders = m_item->config()->sharedFolders;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) {
            m_rows->addWidget(new EditorDivider(m_rowsHolder));
        }
        m_rows->addWidget(new SharedFolderRow(m_item, folders[i], m_rowsHolder));
    }
    m_empty->setVisible(folders.empty());
    m_note->setVisible(Editing::showsNextStartNote(*m_item));
}

bool SharedFoldersEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_box) {
        switch (event->type()) {
        case QEvent::Paint: {
            QPainter painter(m_box);
            painter.setRenderHint(QPainter::Antialiasing);
            auto fill = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
            fill.setAlphaF(0.05 * 0.35 * 4);
            QRectF bounds = QRectF(m_box->rect()).adjusted(1, 1, -1, -1);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(bounds, 12, 12);
            if (m_dropTargeted) {
                painter.setPen(QPen(tarnwell::themeColor(this, tarnwell::ThemeToken::accent), 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 11, 11);
            }
            return false;
        }
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragLeave:
            dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SharedFoldersEditor::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_box->update();
}

void SharedFoldersEditor::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void SharedFoldersEditor::dragLeaveEvent(QDragLeaveEvent*)
{
    setDropTargeted(false);
}

void SharedFoldersEditor::dropEvent(QDropEvent* event)
{
    setDropTargeted(false);
    std::vector<fs::path> paths;
    for (const auto& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toStdString());
    Editing::shareFolders(*m_item, paths);
    event->acceptProposedAction();
}

std::function<std::vector<fs::path>(QWidget*, const QString&)>& SharedFoldersEditor::folderChooser()
{
    static std::function<std::vector<fs::path>(QWidget*, const QString&)> chooser
        = [](QWidget* window, const QString& message) {
              qm::OpenPanelRequest request;
              request.title = message.toStdString();
              request.prompt = "Share";
              request.canChooseFiles = false;
              request.canChooseFolders = true;
              request.allowsMultipleSelection = true;
              OpenPanelDialog dialog(std::move(request), window);
              if (dialog.exec() != QDialog::Accepted)
                  return std::vector<fs::path>();
              return dialog.chosen();
          };
    return chooser;
}

void SharedFoldersEditor::chooseFolders()
{
    auto chosen = folderChooser()(window(), qs(Editing::chooserMessage(*m_item)));
    if (!chosen.empty())
        Editing::shareFolders(*m_item, chosen);
}

namespace {

    // A command broken only at its spaces: the text's own line breaking would split a path at
    // its slashes. The label keeps the command whole as its text; copying goes through the copy
    // button.
    class CommandText : public QLabel {
    public:
        explicit CommandText(const QString& command, QWidget* parent)
            : QLabel(command, parent)
        {
            setObjectName(QStringLiteral("command"));
            setFont(typeFont(tarnwell::TarnwellType::Style::monoSmall));
            setTextFormat(Qt::PlainText);
            setWordWrap(false);
            QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
            setMinimumWidth(60);
        }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override { return int(lines(width).size()) * fontMetrics().lineSpacing(); }
        QSize sizeHint() const override { return { fontMetrics().horizontalAdvance(text()), heightForWidth(width()) }; }
        QSize minimumSizeHint() const override { return { 60, fontMetrics().lineSpacing() }; }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            if (height() != heightForWidth(width()))
                updateGeometry();
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(font());
            const int step = fontMetrics().lineSpacing();
            const auto shown = lines(width());
            int y = std::max(0, (height() - int(shown.size()) * step) / 2);
            for (const auto& line : shown) {
                painter.drawText(QRect(0, y, width(), step), int(Qt::AlignLeft | Qt::AlignVCenter), line);
                y += step;
            }
        }

    private:
        QStringList lines(int room) const
        {
            const auto metrics = fontMetrics();
            QStringList lines;
            QString line;
            for (const auto& word : text().split(QLatin1Char(' '))) {
                auto longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (line.isEmpty() || metrics.horizontalAdvance(longer) <= room) {
                    line = longer;
                    continue;
                }
                lines << line;
                line = word;
            }
            lines << line;
            return lines;
        }
    };

}

CopyableCommandView::CopyableCommandView(const qm::CopyableCommand& command, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qm::CopyableCommand::rowSpacing);
    if (command.title)
        column->addWidget(EditorText::note(qs(*command.title), this));
    m_block = new QWidget(this);
    auto* row = new QHBoxLayout(m_block);
    int pad = qm::CopyableCommand::padding;
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(qm::CopyableCommand::buttonSpacing);
    row->addWidget(new CommandText(qs(command.command), m_block), 1);
    m_copy = new CopyButton(qs(command.command), QString::fromUtf8(qm::CopyableCommand::copyLabel), m_block);
    row->addWidget(m_copy, 0, Qt::AlignTop);
    column->addWidget(m_block);
}

void CopyableCommandView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto fill = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
    fill.setAlphaF(0.08 * qm::CopyableCommand::fillOpacity * 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(
        QRectF(m_block->geometry()), qm::CopyableCommand::cornerRadius, qm::CopyableCommand::cornerRadius);
}

SharedFoldersGuestHint::SharedFoldersGuestHint(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    switch (Editing::guestHint(*item)) {
    case Editing::GuestHint::none:
        return;
    case Editing::GuestHint::macOS:
        column->addWidget(EditorText::note(QString::fromUtf8(Editing::macOSHint), this));
        return;
    case Editing::GuestHint::linux:
        break;
    }
    m_disclosure = new QToolButton(this);
    m_disclosure->setText(QStringLiteral("Mount in Linux"));
    m_disclosure->setFont(typeFont(tarnwell::TarnwellType::Style::callout));
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    connect(m_disclosure, &QToolButton::clicked, this, [this] { setShowsMountCommands(m_commands->isHidden()); });
    column->addWidget(m_disclosure);
    m_commands = new QWidget(this);
    auto* commands = new QVBoxLayout(m_commands);
    commands->setContentsMargins(0, 4, 0, 0);
    commands->setSpacing(8);
    commands->addWidget(
        new CopyableCommandView({ qm::SharedFolderInstructions::mountCommand, std::string("Mount now") }, m_commands));
    commands->addWidget(new CopyableCommandView(
        { qm::SharedFolderInstructions::persistentMountCommand(), std::string("Mount at every start") }, m_commands));
    commands->addWidget(EditorText::note(QStringLiteral("Each folder appears under %1.")
                                             .arg(QLatin1String(qm::SharedFolderInstructions::linuxMountPoint)),
        m_commands));
    m_commands->hide();
    column->addWidget(m_commands);
}

void SharedFoldersGuestHint::setShowsMountCommands(bool shows)
{
    if (!m_disclosure)
        return;
    m_disclosure->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    m_commands->setVisible(shows);
}

}
