#include "Quillmoor/NewVM/LinuxSourceStep.h"

#include "Quillmoor/NewVM/LinkPopover.h"
#include "Quillmoor/Prompts/FileDialogFolders.h"
#include "QuillmoorKit/Provisioning/URLText.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>
#include <map>

namespace quillmoor {

using namespace tarnwell;
using qm::NewVMModel;
using Kind = NewVMModel::LinuxChoice::Kind;

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

    QColor tintOf(const qm::LinuxDistribution* distribution)
    {
        return distribution ? QColor(text(distribution->tint)) : QColor();
    }

    QString sizeText(std::optional<int64_t> bytes)
    {
        return bytes && *bytes > 0 ? text(qm::VMFormat::bytes(*bytes)) : QString();
    }

    QComboBox* releaseMenu(QWidget* parent)
    {
        auto* menu = new QComboBox(parent);
        menu->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return menu;
    }

    void fill(QComboBox* menu, const QStringList& items, const QString& current)
    {
        QSignalBlocker quiet(menu);
        if (menu->count() != items.size()) {
            menu->clear();
            menu->addItems(items);
        }
        menu->setCurrentText(current);
    }

    // A card's summary: every card in a row keeps the same height, so the longest summary the
    // catalogues hold (three lines at the card's width) sets it.
    QLabel* summaryLines(const QString& value, QWidget* parent)
    {
        auto* label = new AssistantLabel(value, TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFixedHeight(label->fontMetrics().lineSpacing() * 3 + 1);
        label->setToolTip(value);
        return label;
    }

}

QuickLinuxGallery::QuickLinuxGallery(NewVMModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);
    auto images = model.galleryImages();
    if (images.empty())
        return;
    column->addWidget(new TarnwellSectionHeader(QStringLiteral("Ready to Run")));
    column->addWidget(new AssistantLabel(
        QStringLiteral("A ready-made cloud image with your account on it. No installer to click through."),
        TarnwellType::Style::footnote, AssistantLabel::Tone::secondary));

    // One card per distribution; its images are its releases.
    std::vector<std::pair<std::string, std::vector<const qm::CloudImage*>>> byDistribution;
    for (const auto* image : images) {
        auto found = std::find_if(byDistribution.begin(), byDistribution.end(),
            [&](const auto& entry) { return entry.first == image->distributionID; });
        if (found == byDistribution.end())
            byDistribution.push_back({ image->distributionID, { image } });
        else
            found->second.push_back(image);
    }
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int columns = 3, index = 0;
    for (const auto& [distributionID, releases] : byDistribution) {
        const auto* first = releases.front();
        const auto* distribution = model.catalog().distribution(distributionID);
        auto* card = new ChoiceCard(ChoiceCard::Kind::card, this);
        auto* content = card->contentLayout();
        content->setSpacing(6);
        auto* head = new QHBoxLayout;
        head->setSpacing(10);
        auto* tile = new SymbolTile(QString(), tintOf(distribution), 32, card);
        tile->setMonogram(distribution ? text(distribution->monogram) : text(first->name.substr(0, 1)));
        head->addWidget(tile);
        head->addWidget(
            new AssistantLabel(text(first->name), TarnwellType::Style::headline, AssistantLabel::Tone::primary, card));
        head->addStretch(1);
        content->addLayout(head);
        content->addWidget(summaryLines(text(first->summary), card));
        auto* foot = new QHBoxLayout;
        QComboBox* menu = nullptr;
        if (releases.size() > 1) {
            menu = releaseMenu(card);
            QStringList versions;
            for (const auto* image : releases)
                versions << text(image->shortVersion);
            fill(menu, versions, versions.front());
            connect(menu, &QComboBox::currentIndexChanged, this, [this, releases = releases](int at) {
                if (at >= 0 && size_t(at) < releases.size())
                    m_model.chooseCloudImage(releases[size_t(at)]->id, std::nullopt);
            });
            foot->addWidget(menu);
        } else {
            foot->addWidget(new AssistantLabel(
                text(first->shortVersion), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, card));
        }
        foot->addStretch(1);
        foot->addWidget(new AssistantLabel(
            sizeText(first->sizeBytes), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, card));
        content->addLayout(foot);
        card->setAccessibleName(text(first->title()));
        card->setAccessibleDescription(text(first->summary));
        connect(card, &QAbstractButton::clicked, this, [this, id = first->id, menu, releases = releases] {
            auto at = menu ? std::max(0, menu->currentIndex()) : 0;
            m_model.chooseCloudImage(at < int(releases.size()) ? releases[size_t(at)]->id : id, std::nullopt);
        });
        grid->addWidget(card, index / columns, index % columns);
        m_entries.push_back({ card, first->id, std::nullopt, distributionID });
        ++index;
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    column->addLayout(grid);

    auto recipes = model.galleryRecipes();
    if (!recipes.empty()) {
        auto* rows = new QGridLayout;
        rows->setHorizontalSpacing(12);
        rows->setVerticalSpacing(4);
        int at = 0;
        for (const auto& recipe : recipes) {
            auto* row = new ChoiceCard(ChoiceCard::Kind::row, this);
            auto* line = new QHBoxLayout;
            line->setSpacing(10);
            line->addWidget(new SymbolTile(text(recipe.symbol), QColor(), 28, row));
            auto* words = new QVBoxLayout;
            words->setSpacing(0);
            words->addWidget(new AssistantLabel(
                text(recipe.name), TarnwellType::Style::callout, AssistantLabel::Tone::primary, row));
            auto* summary = new AssistantLabel(
                text(recipe.summary), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, row);
            summary->setWordWrap(true);
            words->addWidget(summary);
            line->addLayout(words, 1);
            row->contentLayout()->setContentsMargins(8, 8, 8, 8);
            row->contentLayout()->addLayout(line);
            row->setAccessibleName(text(recipe.name));
            connect(row, &QAbstractButton::clicked, this,
                [this, image = recipe.imageID, id = recipe.id] { m_model.chooseCloudImage(image, id); });
            rows->addWidget(row, at / columns, at % columns);
            m_entries.push_back({ row, recipe.imageID, recipe.id, {} });
            ++at;
        }
        for (int c = 0; c < columns; ++c)
            rows->setColumnStretch(c, 1);
        column->addLayout(rows);
    }
    refresh();
}

std::vector<ChoiceCard*> QuickLinuxGallery::cards() const
{
    std::vector<ChoiceCard*> list;
    for (const auto& entry : m_entries)
        list.push_back(entry.card);
    return list;
}

void QuickLinuxGallery::refresh()
{
    const auto* image = m_model.quickLinuxImage();
    const auto& recipe = m_model.quickLinux().recipeID;
    for (auto& entry : m_entries) {
        bool selected = image
            && (entry.recipeID ? entry.recipeID == recipe && image->id == entry.imageID
                               : !recipe && image->distributionID == entry.distributionID);
        entry.card->setSelected(selected);
    }
}

LinuxSourceStep::LinuxSourceStep(NewVMModel& model, QWidget* parent)
    : NewVMStepView(parent)
    , m_model(model)
{
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    tarnwell::scrollsPastControls(scroll);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(8);
    m_gallery = new QuickLinuxGallery(model, page);
    stack->addWidget(m_gallery);

    auto distributions = model.distributions();
    if (!distributions.empty())
        stack->addWidget(new TarnwellSectionHeader(QStringLiteral("Installers")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // As many columns of at least 196 points as the sheet's width holds.
    int columns = std::max(1, (680 - 48 + 12) / (196 + 12));
    int index = 0;
    for (const auto* distribution : distributions) {
        auto* card = new ChoiceCard(ChoiceCard::Kind::card, page);
        auto* content = card->contentLayout();
        content->setSpacing(6);
        auto* head = new QHBoxLayout;
        head->setSpacing(10);
        auto* tile = new SymbolTile(QString(), QColor(text(distribution->tint)), 32, card);
        tile->setMonogram(text(distribution->monogram));
        head->addWidget(tile);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        names->addWidget(new AssistantLabel(
            text(distribution->name), TarnwellType::Style::headline, AssistantLabel::Tone::primary, card));
        names->addWidget(new AssistantLabel(
            text(distribution->edition), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, card));
        head->addLayout(names, 1);
        content->addLayout(head);
        content->addWidget(summaryLines(text(distribution->summary), card));
        auto* foot = new QHBoxLayout;
        auto releases = distribution->releasesFor(model.draft().host.arch);
        QComboBox* menu = nullptr;
        auto* version
            = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, card);
        if (releases.size() > 1) {
            menu = releaseMenu(card);
            menu->setAccessibleName(text(distribution->name) + QStringLiteral(" Version"));
            connect(menu, &QComboBox::textActivated, this,
                [this, distribution](const QString& chosen) { choose(*distribution, chosen.toStdString()); });
            foot->addWidget(menu);
            version->hide();
        } else {
            foot->addWidget(version);
        }
        foot->addStretch(1);
        auto* size
            = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, card);
        foot->addWidget(size);
        content->addLayout(foot);
        card->setAccessibleDescription(text(distribution->summary));
        connect(card, &QAbstractButton::clicked, this, [this, distribution] {
            auto release = m_model.selectedRelease(*distribution);
            choose(*distribution, release ? release->version : std::string());
        });
        grid->addWidget(card, index / columns, index % columns);
        m_distros.push_back({ distribution, card, menu, version, size });
        ++index;
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    stack->addLayout(grid);
    if (distributions.empty() && model.galleryImages().empty())
        stack->addWidget(
            new AssistantLabel(QStringLiteral("No Linux distributions are listed. Choose an ISO file or a link below."),
                TarnwellType::Style::callout, AssistantLabel::Tone::secondary, page));
    stack->addStretch(1);
    scroll->setWidget(page);
    column->addWidget(scroll, 1);

    column->addWidget(sheetDivider(this));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 12, 24, 12);
    bar->setSpacing(12);
    using P = SoftCapsuleButton::Prominence;
    using S = SoftCapsuleButton::Size;
    auto* file = new SoftCapsuleButton(QStringLiteral("Other ISO File\u2026"), P::secondary, S::small);
    auto* link = new SoftCapsuleButton(QStringLiteral("From URL\u2026"), P::secondary, S::small);
    m_linkButton = link;
    bar->addWidget(file);
    bar->addWidget(link);
    bar->addStretch(1);
    m_chosenMark = new AssistantLabel(
        QStringLiteral("\u2714"), TarnwellType::Style::callout, AssistantLabel::Tone::primary, this);
    m_chosen = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::primary, this);
    m_chosen->setMaximumWidth(300);
    bar->addWidget(m_chosenMark);
    bar->addWidget(m_chosen);
    column->addLayout(bar);
    // The scroll area would take the arrows for scrolling before they reached the step.
    for (auto* card : cards())
        card->installEventFilter(this);
    connect(file, &QAbstractButton::clicked, this, &LinuxSourceStep::chooseISOFile);
    connect(link, &QAbstractButton::clicked, this, [this] {
        if (!m_link) {
            m_link = new LinkPopover(
                QStringLiteral("Installer ISO link"),
                m_model.draft().host.arch == qm::CPUArch::x86_64
                    ? QStringLiteral("Enter an https link to an x86-64 ISO.")
                    : QStringLiteral("Enter an https link to an arm64 ISO."),
                [this](const QString& typed) { return submitLink(typed); }, this);
            if (m_model.draft().host.arch == qm::CPUArch::x86_64)
                m_link->findChild<QLineEdit*>()->setPlaceholderText(
                    QStringLiteral("https://\u2026/installer-amd64.iso"));
        }
        m_link->showUnder(m_linkButton);
    });
    refresh();
}

void LinuxSourceStep::choose(const qm::LinuxDistribution& distribution, const std::string& release)
{
    m_model.setLinuxChoice(NewVMModel::LinuxChoice::catalogRelease(distribution.id, release));
    m_model.applyLinuxChoice();
}

void LinuxSourceStep::refresh()
{
    m_gallery->refresh();
    const auto& choice = m_model.linuxChoice();
    for (auto& d : m_distros) {
        auto release = m_model.selectedRelease(*d.distribution);
        auto version = release ? text(release->version) : QString();
        d.card->setSelected(choice && choice->kind == Kind::catalog && choice->distribution == d.distribution->id);
        d.card->setAccessibleName(text(d.distribution->name + " " + d.distribution->edition) + ", " + version);
        if (d.releases) {
            QStringList versions;
            for (const auto& r : d.distribution->releasesFor(m_model.draft().host.arch))
                versions << text(r.version);
            fill(d.releases, versions, version);
        }
        d.version->showText(version);
        d.size->showText(release ? sizeText(release->sizeBytes) : QString());
    }
    QString chosen, tip;
    if (choice && choice->kind == Kind::isoFile && m_model.isoFile()) {
        chosen = text(std::filesystem::path(*m_model.isoFile()).filename().string());
        tip = text(*m_model.isoFile());
    } else if (choice && choice->kind == Kind::isoURL && m_model.isoURL()) {
        chosen = text(qm::URLText::lastPathComponent(*m_model.isoURL()));
        tip = text(*m_model.isoURL());
    }
    m_chosen->showText(m_chosen->fontMetrics().elidedText(chosen, Qt::ElideMiddle, 300));
    m_chosen->setToolTip(tip);
    m_chosen->setVisible(!chosen.isEmpty());
    m_chosenMark->setVisible(!chosen.isEmpty());
}

std::vector<ChoiceCard*> LinuxSourceStep::cards() const
{
    auto list = m_gallery->cards();
    for (const auto& d : m_distros)
        list.push_back(d.card);
    return list;
}

void LinuxSourceStep::moveSelection(int delta)
{
    auto all = cards();
    if (all.empty())
        return;
    auto at = [&](QWidget* card) { return int(std::find(all.begin(), all.end(), card) - all.begin()); };
    auto* focused = qobject_cast<ChoiceCard*>(focusWidget());
    int position = focused ? at(focused) : int(all.size());
    if (position == int(all.size()))
        for (auto* card : all)
            if (card->isSelected())
                position = at(card);
    int target = position == int(all.size()) ? 0 : std::clamp(position + delta, 0, int(all.size()) - 1);
    auto* card = all[size_t(target)];
    auto distro = std::find_if(m_distros.begin(), m_distros.end(), [&](const Distro& d) { return d.card == card; });
    if (distro != m_distros.end()) {
        auto releases = distro->distribution->releasesFor(m_model.draft().host.arch);
        choose(*distro->distribution, releases.empty() ? std::string() : releases.front().version);
    } else {
        card->click();
    }
    if (focused && card != focused)
        card->setFocus(Qt::OtherFocusReason);
    m_scroll->ensureWidgetVisible(card, 0, 12);
}

bool LinuxSourceStep::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<ChoiceCard*>(watched)) {
        auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            moveSelection(key == Qt::Key_Left ? -1 : 1);
            return true;
        }
    }
    return NewVMStepView::eventFilter(watched, event);
}

void LinuxSourceStep::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        moveSelection(event->key() == Qt::Key_Left ? -1 : 1);
        return event->accept();
    }
    NewVMStepView::keyPressEvent(event);
}

void LinuxSourceStep::chooseISOFile()
{
    auto file = FileDialogFolders::openFile(this,
        m_model.draft().host.arch == qm::CPUArch::x86_64 ? QStringLiteral("Choose an x86-64 Linux Installer ISO")
                                                         : QStringLiteral("Choose an arm64 Linux Installer ISO"),
        QStringLiteral("Installer ISO (*.iso);;Disk images (*.iso *.img)"));
    if (file.isEmpty())
        return;
    m_model.setISOFile(file.toStdString());
    m_model.setLinuxChoice(NewVMModel::LinuxChoice::of(Kind::isoFile));
    m_model.applyLinuxChoice();
}

bool LinuxSourceStep::submitLink(const QString& typed)
{
    return m_model.useISOAddress(typed.toStdString());
}

}
