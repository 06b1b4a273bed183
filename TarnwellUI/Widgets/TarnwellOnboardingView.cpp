/*
 * Builds the pages of an onboarding flow and keeps their surrounding shell in step with a model.
 * Page 0 is the welcome page, page 1 the permissions and any other index the closing page. The
 * shell reads and sets the page number through callbacks on the model and gets its widgets from a
 * page factory. In return, the model's page and permission signals update the shell's continue
 * button, while the permissions page listens to the model itself and rebuilds its card.
 */
#include "TarnwellUI/Widgets/TarnwellOnboardingView.h"

#include "TarnwellUI/Theme/TarnwellOnboardingTheme.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingShell.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwell {

namespace {

    // Looks the theme up at the moment of the call, which is why the texts below are given the
    // function itself and not a colour.
    QColor secondaryInk(const QWidget* widget)
    {
        return TarnwellOnboardingThemeKey::value(widget).secondaryText.resolve(widget);
    }

    // The permission rows on a rounded card, its outline drawn inside the edge.
    class PermissionCard : public QWidget {
    public:
        explicit PermissionCard(QWidget* parent)
            : QWidget(parent)
        {
            auto* column = new QVBoxLayout(this);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            auto theme = TarnwellOnboardingThemeKey::value(this);
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // A pen is centred on its path, so half its width would fall outside the widget and be
            // clipped. With a hairline of 1 and a card 100 wide, the path runs from 0.5 to 99.5
            // and the stroke covers 0 to 100. The radius shrinks by the same inset so that the
            // outer edge of the stroke keeps the theme's radius.
            double inset = theme.hairline / 2;
            QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
            painter.setBrush(theme.cardFill.resolve(this));
            painter.setPen(QPen(theme.cardBorder.resolve(this), theme.hairline));
            painter.drawRoundedRect(shape, theme.cardRadius - inset, theme.cardRadius - inset);
        }
    };

    // The light bulb before the tip, in the theme's tip colour.
    class TipBulb : public QWidget {
    public:
        explicit TipBulb(QWidget* parent)
            : QWidget(parent)
        {
            setFixedSize(14, 14);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            paintSymbol(painter, QStringLiteral("lightbulb"), QRectF(rect()),
                TarnwellOnboardingThemeKey::value(this).tipIcon.resolve(this), 1.3);
        }
    };

    // Follows the model's rows while it is on screen.
    class PermissionsPage : public QWidget {
    public:
        // The page keeps a reference to the model, which must outlive it, but reads the content
        // only during construction. It starts without a parent, so the caller has to take
        // ownership.
        PermissionsPage(TarnwellOnboardingModel& model, const TarnwellOnboardingContent& content)
            : m_model(model)
        {
            auto* column = new QVBoxLayout(this);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(14);
            auto* title = new OnboardingText(tr("Permissions"), systemFont(20, QFont::DemiBold), {}, this);
            column->addWidget(title);
            column->addWidget(new OnboardingText(content.permissionsIntro, systemFont(13), secondaryInk, this));
            m_card = new PermissionCard(this);
            column->addWidget(m_card);
            if (content.tip) {
                auto* tip = new QWidget(this);
                auto* row = new QHBoxLayout(tip);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(8);
                row->addWidget(new TipBulb(tip), 0, Qt::AlignTop);
                auto* text = new OnboardingText(*content.tip, systemFont(12), secondaryInk, tip);
                tip->setAccessibleName(*content.tip);
                row->addWidget(text, 1);
                column->addWidget(tip);
            }
            column->addStretch(1);
            fillCard();
            // The card is filled once by hand before this, as the signal reports only later
            // changes. Passing the page as context ends the connection when the page is destroyed.
            connect(&model, &TarnwellOnboardingModel::permissionsChanged, this, [this] { fillCard(); });
        }

    private:
        // Rebuilds the card from scratch on each change instead of matching old rows to new ones.
        void fillCard()
        {
            // The cast is unchecked and relies on PermissionCard installing a QVBoxLayout.
            auto* column = static_cast<QVBoxLayout*>(m_card->layout());
            while (auto* item = column->takeAt(0)) {
                if (auto* widget = item->widget()) {
                    // deleteLater leaves the widget alive until control returns to the event loop,
                    // so it is hidden at once to keep old rows from showing among the new ones.
                    // The delay also keeps a row valid if the change was set off from its own
                    // handler.
                    widget->hide();
                    widget->deleteLater();
                }
                // takeAt hands over the layout item, and deleting that does not delete the widget
                // it held.
                delete item;
            }
            QSet<QString> shown;
            for (auto& permission : m_model.permissions()) {
                if (shown.contains(permission.id))
                    continue;
                // A separator goes before each row but the first, and repeated ids are skipped
                // before this point. Ids a, b, a give row a, a separator and row b.
                if (!shown.isEmpty())
                    column->addWidget(new OnboardingSeparator(m_card));
                shown.insert(permission.id);
                column->addWidget(new PermissionRow(permission, m_model, m_card));
            }
            // Without rows the card would still paint its outline, so it is hidden until a later
            // change brings some.
            m_card->setVisible(!shown.isEmpty());
        }

        TarnwellOnboardingModel& m_model;
        PermissionCard* m_card = nullptr;
    };

}

int TarnwellOnboardingView::pendingCount(const std::vector<TarnwellOnboardingPermission>& permissions)
{
    return int(std::count_if(permissions.begin(), permissions.end(), [](auto& p) { return p.offersAction(); }));
}

// False only on the permissions page while some permission still offers an action. With two such
// permissions, page 1 gives false and page 0 gives true.
bool TarnwellOnboardingView::continueIsPrimary(int page, const std::vector<TarnwellOnboardingPermission>& permissions)
{
    return !(page == 1 && pendingCount(permissions) >= 1);
}

TarnwellOnboardingView::TarnwellOnboardingView(
    TarnwellOnboardingModel& model, TarnwellOnboardingContent content, std::function<void()> finish, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_content(std::move(content))
{
    setFixedSize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callbacks refer to the model itself, so it must outlive the shell. The texts come from
    // m_content because the content parameter has already been moved from.
    m_shell = new TarnwellOnboardingShell(
        { [&model] { return model.page(); }, [&model](int p) { model.setPage(p); } },
        TarnwellOnboardingModel::pageCount, tr("Start Using %1").arg(m_content.appName),
        continueIsPrimary(model.page(), model.permissions()), std::move(finish), {},
        [this](int page) { return makePage(page); }, this);
    layout->addWidget(m_shell);
    // Both inputs of continueIsPrimary have a signal, so either change recomputes it. When the
    // last pending permission on page 1 stops offering an action, the flag turns true without a
    // page change. It is set before the refresh so that the refresh can use the new value.
    auto follow = [this] {
        m_shell->setContinueIsPrimary(continueIsPrimary(m_model.page(), m_model.permissions()));
        m_shell->refresh();
    };
    connect(&model, &TarnwellOnboardingModel::pageChanged, this, follow);
    connect(&model, &TarnwellOnboardingModel::permissionsChanged, this, follow);
}

// Each call builds a new widget without a parent, which the caller must take over.
QWidget* TarnwellOnboardingView::makePage(int page)
{
    if (page == 1)
        return new PermissionsPage(m_model, m_content);
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (page != 0) {
        // The closing page: the application's accessory in the middle, nothing else.
        column->addStretch(1);
        // An unset factory and one that returns null both leave the page blank.
        if (m_content.finalPageAccessory) {
            if (auto* accessory = m_content.finalPageAccessory()) {
                column->addSpacing(16);
                column->addWidget(accessory, 0, Qt::AlignHCenter);
            }
        }
        column->addStretch(1);
        return view;
    }

    // The application's icon stands in both when no illustration factory is set and when it
    // returns null.
    QWidget* picture = m_content.illustration ? m_content.illustration() : nullptr;
    if (!picture) {
        auto* icon = new QLabel(view);
        icon->setFixedSize(96, 96);
        // The pixmap is requested for the screen's pixel ratio: at a ratio of 2, 96 logical pixels
        // call for 192 real ones. Scaled contents then fill the label even if the icon has only
        // smaller images.
        icon->setPixmap(QApplication::windowIcon().pixmap(QSize(96, 96), view->devicePixelRatioF()));
        icon->setScaledContents(true);
        picture = icon;
    }
    picture->setAccessibleName(QString());
    // Adding the picture to the layout also makes the page its parent, so a supplied illustration
    // is destroyed with the page.
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* title
        = new OnboardingText(tr("Welcome to %1").arg(m_content.appName), systemFont(26, QFont::DemiBold), {}, view);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* tagline = new OnboardingText(m_content.tagline, systemFont(15), secondaryInk, view);
    tagline->setAlignment(Qt::AlignHCenter);
    column->addWidget(tagline);

    if (!m_content.highlights.empty()) {
        auto* lines = new QWidget(view);
        lines->setMaximumWidth(440);
        lines->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* rows = new QVBoxLayout(lines);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(12);
        bool tiled = TarnwellOnboardingThemeKey::value(view).iconTile.has_value();
        QSet<QString> shown;
        for (auto& highlight : m_content.highlights) {
            // Highlights are told apart by text alone, so of two with the same text the first
            // one's image is kept.
            if (shown.contains(highlight.text))
                continue;
            shown.insert(highlight.text);
            auto* line = new QWidget(lines);
            line->setAccessibleName(highlight.text);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(12);
            auto* icon
                = new OnboardingIcon(highlight.systemImage, TarnwellType::font(TarnwellType::Style::title3), 28, line);
            // On a tile the icon centres on the text; bare, it sits on the first line.
            row->addWidget(icon, 0, tiled ? Qt::AlignVCenter : Qt::AlignTop);
            auto* text = new OnboardingText(highlight.text, systemFont(13), {}, line);
            if (tiled) {
                text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            } else {
                // The first line level with the bare symbol, however many lines follow it.
                int lineHeight = QFontMetrics(text->font()).height();
                // Half the height difference goes above the text. An icon hint of 28 and a line
                // height of 16 give a top margin of 6, and a line taller than the icon gives 0
                // instead of a negative margin.
                text->setContentsMargins(0, std::max(0, (icon->sizeHint().height() - lineHeight) / 2), 0, 0);
                text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
            row->addWidget(text, 1);
            rows->addWidget(line);
        }
        column->addSpacing(10);
        // Centred by stretches, not by alignment: an aligned item would not wrap its lines.
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        // The large stretch factor gives the lines nearly all the width until they reach their
        // maximum of 440. In a row 500 wide, the remaining 60 is split into about 30 on each side.
        centred->addWidget(lines, 100);
        centred->addStretch(1);
        column->addLayout(centred);
    }
    column->addStretch(1);
    return view;
}

}
