/*
 * Shows one card per guest system and keeps the cards in step with the model. The constructor
 * builds the cards from `faces` and stores them in `m_cards`. Clicks and arrow keys write the
 * highlight to the model, and refresh() reads it back to set each card's state and texts. A double
 * click goes further and makes the choice itself.
 */
#include "Quillmoor/NewVM/GuestStep.h"

#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using qm::GuestOS;

namespace {

    // A guest's symbol in the slate colour.
    class GuestSymbol : public QWidget {
    public:
        GuestSymbol(QString symbol, QWidget* parent)
            : QWidget(parent)
            , m_symbol(std::move(symbol))
        {
            setFixedHeight(44);
            setMinimumWidth(44);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // Centres a 40 by 40 box horizontally, with 2 pixels left above and below in the fixed
            // height of 44. At a width of 100 it spans x from 30 to 70.
            QRectF box(width() / 2.0 - 20, 2, 40, 40);
            paintSymbol(painter, m_symbol, box, slateColor(this), 2.0);
        }

    private:
        QString m_symbol;
    };

    struct GuestFace {
        GuestOS guest;
        const char* symbol;
        const char* title;
    };
    // This order is both the left-to-right order of the cards and the order the arrow keys walk.
    // `m_cards` is a map sorted by enum value, so it can't stand in for it.
    constexpr GuestFace faces[] { { GuestOS::macOS, "apple.logo", "macOS" }, { GuestOS::linux, "terminal", "Linux" },
        { GuestOS::windows, "pc", "Windows" }, { GuestOS::other, "cpu", "Other" } };

}

GuestStep::GuestStep(qm::NewVMModel& model, QWidget* parent)
    : NewVMStepView(parent)
    , m_model(model)
{
    // Lets the step itself take the focus, so the arrow keys work before a card has it.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    for (const auto& face : faces) {
        // A guest this computer can never run isn't offered: macOS needs a Mac.
        if (face.guest == GuestOS::macOS && !m_model.canChoose(face.guest))
            continue;
        auto* card = new ChoiceCard(ChoiceCard::Kind::card, this);
        card->setMinimumHeight(196);
        card->setAccessibleName(QString::fromUtf8(face.title));
        auto* content = card->contentLayout();
        content->setContentsMargins(12, 20, 12, 20);
        content->setSpacing(12);
        content->addWidget(new GuestSymbol(QString::fromUtf8(face.symbol), card));
        auto* title = new AssistantLabel(QString::fromUtf8(face.title), TarnwellType::Style::title3);
        title->setAlignment(Qt::AlignHCenter);
        content->addWidget(title);
        auto* subtitle = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::secondary);
        subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        subtitle->setWordWrap(true);
        content->addWidget(subtitle);
        content->addStretch(1);
        row->addWidget(card, 1);
        auto guest = face.guest;
        // Availability is asked again at the click, as it may have changed since refresh() last
        // enabled the card.
        connect(card, &QAbstractButton::clicked, this, [this, guest] {
            if (m_model.canChoose(guest))
                m_model.setHighlightedGuest(guest);
        });
        connect(card, &ChoiceCard::doubleClicked, this, [this, guest] {
            if (m_model.canChoose(guest)) {
                m_model.setHighlightedGuest(guest);
                m_model.chooseGuest(guest);
            }
        });
        m_cards[guest] = { card, subtitle };
    }
    column->addLayout(row);
    column->addStretch(1);
    if (qm::EngineStore::shared().status().kind == qm::EngineStore::Status::Kind::unavailable)
        qm::EngineStore::shared().refreshFeed(true);
    // The subtitles were created empty and get their first text here.
    refresh();
}

QString GuestStep::subtitle(GuestOS guest) const
{
    switch (guest) {
    case GuestOS::macOS:
        return QStringLiteral("From Apple's restore images");
    case GuestOS::linux:
        return QStringLiteral("Ubuntu, Fedora, Debian and more");
    case GuestOS::windows:
        return QString::fromStdString(qm::WindowsGuestAvailabilityText::subtitle(
            m_model.draft().host.arch == qm::CPUArch::x86_64, m_model.windowsAvailability()));
    case GuestOS::other:
        return m_model.draft().host.arch == qm::CPUArch::x86_64
            ? QStringLiteral("x86-64 UEFI systems such as FreeBSD and OpenBSD")
            : QStringLiteral("ARM64 UEFI systems such as FreeBSD and OpenBSD");
    }
    return {};
}

void GuestStep::refresh()
{
    for (auto& [guest, card] : m_cards) {
        bool available = m_model.canChoose(guest);
        card.card->setEnabled(available);
        // A highlighted guest that can't be chosen is drawn unselected, while the model keeps its
        // highlight.
        card.card->setSelected(available && m_model.highlightedGuest() == guest);
        auto text = subtitle(guest);
        card.subtitle->showText(text);
        card.card->setAccessibleDescription(text);
        // Only a disabled card gets a tooltip, which repeats its subtitle.
        card.card->setToolTip(available ? QString() : text);
    }
}

// Steps through the choosable guests only, without wrapping. With macOS, Linux and Windows
// choosable and Linux highlighted, +1 gives index 2, Windows; another +1 is clamped to 2 and still
// returns true.
bool GuestStep::moveHighlight(int delta)
{
    std::vector<GuestOS> choosable;
    for (const auto& face : faces)
        if (m_model.canChoose(face.guest))
            choosable.push_back(face.guest);
    // Without this return the clamp below would get an upper bound of -1, under its lower bound of
    // 0, which is undefined.
    if (choosable.empty())
        return false;
    auto found = std::find(choosable.begin(), choosable.end(), m_model.highlightedGuest());
    // A highlight outside the list counts as position 0, so Right then lands on the second entry
    // and Left on the first.
    int position = found == choosable.end() ? 0 : int(found - choosable.begin());
    int target = std::clamp(position + delta, 0, int(choosable.size()) - 1);
    m_model.setHighlightedGuest(choosable[size_t(target)]);
    return true;
}

void GuestStep::keyPressEvent(QKeyEvent* event)
{
    // A press at either end is still consumed; the base class gets the arrows only when no guest
    // can be chosen.
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
        && moveHighlight(event->key() == Qt::Key_Left ? -1 : 1)) {
        // The focus goes along when a card had it.
        if (qobject_cast<ChoiceCard*>(focusWidget()))
            if (auto* highlighted = card(m_model.highlightedGuest()))
                highlighted->setFocus(Qt::OtherFocusReason);
        return event->accept();
    }
    NewVMStepView::keyPressEvent(event);
}

}
