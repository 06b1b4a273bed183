#include "Quillmoor/NewVM/OtherSourceStep.h"

#include "Quillmoor/NewVM/LinkPopover.h"
#include "Quillmoor/Prompts/FileDialogFolders.h"
#include "QuillmoorKit/Configuration/VMAppearance.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>

namespace quillmoor {

using namespace tarnwell;

namespace {

    bool isIntel(const qm::NewVMModel& model)
    {
        return model.draft().host.arch == qm::CPUArch::x86_64;
    }

    // The radio mark of a choice row.
    class RadioMark : public QLabel {
    public:
        explicit RadioMark(QWidget* parent)
            : QLabel(parent)
        {
            setFixedSize(18, 18);
        }
        void setOn(bool on)
        {
            m_on = on;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            paintSymbol(painter, m_on ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                QRectF(rect()), m_on ? tintOf(this) : themeColor(this, ThemeToken::textSecondary), 1.4);
        }

    private:
        bool m_on = false;
    };

}

OtherSourceStep::Row OtherSourceStep::makeRow(const QString& title)
{
    auto* card = new ChoiceCard(ChoiceCard::Kind::row, this);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* mark = new RadioMark(card);
    line->addWidget(mark);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* name = new AssistantLabel(title, TarnwellType::Style::body, AssistantLabel::Tone::primary, card);
    auto font = name->font();
    font.setWeight(QFont::Medium);
    name->setFont(font);
    words->addWidget(name);
    auto* detail = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::secondary, card);
    words->addWidget(detail);
    line->addLayout(words, 1);
    card->contentLayout()->addLayout(line);
    card->setAccessibleName(title);
    return { card, mark, detail };
}

OtherSourceStep::OtherSourceStep(qm::NewVMModel& model, QWidget* parent)
    : NewVMStepView(parent)
    , m_model(model)
{
    setAcceptDrops(true);
    auto* page = makeScrollingPage();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addWidget(new AssistantLabel(QStringLiteral("Where is the installer?"), TarnwellType::Style::headline));
    column->addSpacing(4);
    m_file = makeRow(QStringLiteral("Choose a File\u2026"));
    m_link = makeRow(QStringLiteral("Download from a Link\u2026"));
    column->addWidget(m_file.card);
    column->addWidget(m_link.card);
    m_warning = new AssistantLabel(isIntel(model)
            ? QStringLiteral("This looks like an installer for another kind of processor. Quillmoor runs x86-64 "
                             "(amd64) systems.")
            : QStringLiteral("This looks like an installer for another kind of processor. Quillmoor runs arm64 "
                             "(aarch64) systems."),
        TarnwellType::Style::callout, AssistantLabel::Tone::warning, page);
    m_warning->setWordWrap(true);
    m_warning->setContentsMargins(32, 0, 0, 0);
    column->addWidget(m_warning);
    column->addSpacing(8);
    auto* note = new AssistantLabel(isIntel(model)
            ? QStringLiteral("Any x86-64 system that starts from UEFI, such as FreeBSD or OpenBSD. Use the Console if "
                             "the screen stays dark.")
            : QStringLiteral("Any arm64 system that starts from UEFI, such as FreeBSD or OpenBSD. Use the Console if "
                             "the screen stays dark."),
        TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, page);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);

    connect(m_file.card, &QAbstractButton::clicked, this, &OtherSourceStep::chooseFile);
    connect(m_link.card, &QAbstractButton::clicked, this, [this] {
        if (!m_popover) {
            m_popover = new LinkPopover(
                QStringLiteral("Installer link"),
                isIntel(m_model) ? QStringLiteral("Enter an https link to an x86-64 ISO.")
                                 : QStringLiteral("Enter an https link to an arm64 ISO."),
                [this](const QString& typed) { return m_model.useOtherLink(typed.toStdString()); }, this);
            if (isIntel(m_model))
                m_popover->field()->setPlaceholderText(QStringLiteral("https://\u2026/installer-amd64.iso"));
        }
        m_popover->showUnder(m_link.card);
    });
    refresh();
}

void OtherSourceStep::refresh()
{
    const auto& source = m_model.otherSource();
    using Choice = qm::OtherGuestSource::Choice;
    bool intel = isIntel(m_model);
    m_file.card->setSelected(source.choice == Choice::file);
    static_cast<RadioMark*>(m_file.mark)->setOn(source.choice == Choice::file);
    m_file.detail->showText(source.file
            ? QString::fromStdString(std::filesystem::path(*source.file).filename().string())
            : intel ? QStringLiteral("An x86-64 ISO or .img, or drop it here")
                    : QStringLiteral("An arm64 ISO or .img, or drop it here"));
    m_file.card->setToolTip(source.file ? QString::fromStdString(*source.file) : QString());
    m_link.card->setSelected(source.choice == Choice::url);
    static_cast<RadioMark*>(m_link.mark)->setOn(source.choice == Choice::url);
    m_link.detail->showText(source.url ? QString::fromStdString(*source.url)
            : intel                    ? QStringLiteral("An https link to an x86-64 ISO")
                                       : QStringLiteral("An https link to an arm64 ISO"));
    m_link.card->setToolTip(source.url ? QString::fromStdString(*source.url) : QString());
    auto name = source.fileName();
    m_warning->setVisible(name && qm::OtherGuest::looksForeign(*name, m_model.draft().host.arch));
}

void OtherSourceStep::chooseFile()
{
    auto file = FileDialogFolders::openFile(this,
        isIntel(m_model) ? QStringLiteral("Choose an x86-64 Installer") : QStringLiteral("Choose an arm64 Installer"),
        QStringLiteral("Installers (*.iso *.img);;Disk images (*.iso *.img *.raw *.qcow2)"));
    if (!file.isEmpty())
        m_model.useOtherFile(file.toStdString());
}

bool OtherSourceStep::handleDrop(const QList<QUrl>& urls)
{
    for (const auto& url : urls) {
        if (!url.isLocalFile())
            continue;
        auto extension = QFileInfo(url.toLocalFile()).suffix().toLower().toStdString();
        const auto& allowed = qm::OtherGuest::installerExtensions();
        if (std::find(allowed.begin(), allowed.end(), extension) != allowed.end()) {
            m_model.useOtherFile(url.toLocalFile().toStdString());
            return true;
        }
    }
    return false;
}

void OtherSourceStep::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        m_dropTargeted = true;
        update();
        event->acceptProposedAction();
    }
}

void OtherSourceStep::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropTargeted = false;
    update();
}

void OtherSourceStep::dropEvent(QDropEvent* event)
{
    m_dropTargeted = false;
    update();
    if (handleDrop(event->mimeData()->urls()))
        event->acceptProposedAction();
}

void OtherSourceStep::paintEvent(QPaintEvent* event)
{
    NewVMStepView::paintEvent(event);
    if (!m_dropTargeted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    strokeInside(painter, QRectF(rect()).adjusted(8, 8, -8, -8), 12, tintOf(this), 2);
}

OtherIconButton::OtherIconButton(qm::NewVMModel& model, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
{
    setFixedSize(28, 28);
    setToolTip(QStringLiteral("Choose an Icon"));
    setAccessibleName(QStringLiteral("Icon"));
    // It paints itself: the kit's ring shows the focus, Space opens the icons.
    useFocusRing(this, 0.28 * 28);
    connect(this, &QAbstractButton::clicked, this, &OtherIconButton::pick);
}

void OtherIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(QRectF(rect()), 0.28 * width()), slateColor(this));
    paintSymbol(painter, QString::fromStdString(m_model.draft().otherSymbol), QRectF(rect()).adjusted(7, 7, -7, -7),
        Qt::white, 1.6);
}

void OtherIconButton::pick()
{
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAutoFillBackground(true);
    auto* grid = new QGridLayout(popup);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const auto& name : qm::VMIcon::symbolChoices()) {
        auto* cell = new ChoiceCard(ChoiceCard::Kind::row, popup);
        cell->setFixedSize(32, 32);
        cell->contentLayout()->setContentsMargins(2, 2, 2, 2);
        cell->contentLayout()->addWidget(new SymbolTile(QString::fromStdString(name), QColor(), 28, cell));
        cell->setSelected(name == m_model.draft().otherSymbol);
        cell->setAccessibleName(QString::fromStdString(name).replace('.', ' '));
        connect(cell, &QAbstractButton::clicked, popup, [this, popup, name] {
            m_model.modifyDraft([&](qm::NewVMDraft& draft) { draft.otherSymbol = name; });
            update();
            popup->close();
        });
        grid->addWidget(cell, index / 6, index % 6);
        ++index;
    }
    popup->adjustSize();
    popup->move(mapToGlobal(QPoint(0, height() + 4)));
    popup->show();
}

}
