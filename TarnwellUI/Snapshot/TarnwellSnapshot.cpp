#include "TarnwellUI/Snapshot/TarnwellSnapshot.h"

#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tarnwell::TarnwellSnapshot {

std::optional<std::filesystem::path> folder(const qm::Preferences& defaults)
{
    auto value = defaults.value(folderKey);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::filesystem::path(value->get<std::string>());
}

std::optional<QStringList> only(const qm::Preferences& defaults)
{
    auto value = defaults.value(onlyKey);
    if (!value || !value->is_string())
        return std::nullopt;
    QStringList entries;
    for (auto& piece : QString::fromStdString(value->get<std::string>()).split(','))
        if (auto trimmed = piece.trimmed(); !trimmed.isEmpty())
            entries << trimmed;
    return entries;
}

bool shouldRender(const QString& name, const std::optional<QStringList>& only)
{
    if (!only || only->isEmpty())
        return true;
    QString shortened = name;
    if (shortened.endsWith(QLatin1String("-light")))
        shortened.chop(6);
    if (shortened.endsWith(QLatin1String("-dark")))
        shortened.chop(5);
    for (auto& entry : *only) {
        if (entry.endsWith('*') ? shortened.startsWith(entry.left(entry.size() - 1)) : shortened == entry)
            return true;
    }
    return false;
}

namespace {

    void spin(double seconds)
    {
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Scroll bars are left out of the picture, in the scroll areas the view has made so far.
    void hideScrollBars(QWidget* window)
    {
        static const QString hidden = QStringLiteral("QScrollBar { height: 0px; }");
        for (auto* area : window->findChildren<QScrollArea*>()) {
            if (area->horizontalScrollBar()->styleSheet() != hidden)
                area->horizontalScrollBar()->setStyleSheet(hidden);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
    }

    // The window's picture once it has stopped changing: the same in three grabs a tenth of a
    // second apart, or whatever it shows after `settleSeconds`. Most views are drawn at once; a few
    // animate in or fill in from a worker, and the run would otherwise wait the longest of those
    // for every view. The first grab is taken as soon as the events the window posted on showing
    // have been handled, not a tenth later: a view drawn at once is done two tenths after it shows.
    QImage settledGrab(QWidget* window, double settleSeconds)
    {
        constexpr double step = 0.1;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        hideScrollBars(window);
        QImage image = window->grab().toImage();
        int unchanged = 0;
        for (double waited = 0; waited < settleSeconds + step && unchanged < 2; waited += step) {
            spin(step);
            hideScrollBars(window);
            QImage next = window->grab().toImage();
            unchanged = next == image ? unchanged + 1 : 0;
            image = std::move(next);
        }
        return image;
    }

}

bool capture(const ViewFactory& makeView, const std::filesystem::path& file, bool dark, const QString& title, int width,
    int height, double settleSeconds, const std::optional<QStringList>& filter)
{
    QString name = QString::fromStdString(file.stem().string());
    if (!shouldRender(name, filter))
        return false;

    // The window that holds the view while it renders; it never takes input.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowTitle(title);
    auto theme = currentTheme();
    applyLook(window.get(), theme, dark, accentOf(nullptr));
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = makeView();
    view->setParent(window.get());
    layout->addWidget(view);
    window->setFixedSize(width, height);
    window->move(40, 40);
    window->show();

    QImage image = settledGrab(window.get(), settleSeconds);
    if (std::getenv(debugVariable))
        std::fprintf(stderr, "snapshot %s: active=%s windowserver=false\n", file.filename().c_str(),
            QApplication::activeWindow() == window.get() ? "true" : "false");
    window->close();
    if (image.isNull())
        return false;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return false;
    return image.save(QString::fromStdString(file.string()), "PNG");
}

void render(const ViewFactory& makeView, const QString& name, const std::filesystem::path& folder, const QString& title,
    int width, int height, const std::optional<QStringList>& filter)
{
    capture(makeView, folder / (name + "-light.png").toStdString(), false, title, width, height, 0.6, filter);
    capture(makeView, folder / (name + "-dark.png").toStdString(), true, title, width, height, 0.6, filter);
}

bool renderTheme(const ViewFactory& makeView, const QString& name, const std::string& themeID,
    const std::filesystem::path& folder, int width, int height, const QString& title, const TarnwellThemeStore& store,
    const std::optional<QStringList>& filter)
{
    auto& theme = TarnwellTheme::named(themeID);
    setCurrentTheme(theme);
    bool written
        = capture(makeView, folder / (name + ".png").toStdString(), !theme.light, title, width, height, 0.6, filter);
    setCurrentTheme(TarnwellTheme::named(store.themeID()));
    return written;
}

namespace {

    int brightness(QRgb colour)
    {
        return (qRed(colour) * 299 + qGreen(colour) * 587 + qBlue(colour) * 114) / 1000;
    }

    // The colour most of the area shows, its channels rounded so that dithering doesn't split it.
    // Counted in a table of every rounded colour (five bits a channel): a hash map's lookups took
    // most of the check's time in the sanitized build.
    QRgb mainColour(const QImage& rgb, const QRect& area)
    {
        std::vector<int> counts(1 << 15);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                QRgb pixel = line[x];
                ++counts[size_t((qRed(pixel) >> 3) << 10 | (qGreen(pixel) >> 3) << 5 | qBlue(pixel) >> 3)];
            }
        }
        auto index = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
        return qRgb((index >> 10) << 3, ((index >> 5) & 31) << 3, (index & 31) << 3);
    }

    // Pixels of the area that stand out from its main colour.
    long contentPixels(const QImage& rgb, const QRect& area)
    {
        QRgb main = mainColour(rgb, area);
        long count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                QRgb pixel = line[x] & 0xf8f8f8;
                count += std::abs(qRed(pixel) - qRed(main)) + std::abs(qGreen(pixel) - qGreen(main))
                        + std::abs(qBlue(pixel) - qBlue(main))
                    > 48;
            }
        }
        return count;
    }

    // Rows of the area crossed by a line of legible text: many sharp steps in brightness, as glyph
    // strokes make and a picture's edges, bars and gradients don't.
    int textRows(const QImage& rgb, const QRect& area)
    {
        int rows = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            int steps = 0;
            for (int x = area.left() + 1; x <= area.right(); ++x)
                steps += std::abs(brightness(line[x]) - brightness(line[x - 1])) > 60;
            rows += steps >= 8;
        }
        return rows;
    }

}

std::optional<QString> problemWith(const QImage& image, int width, int height, bool showsText)
{
    if (image.isNull())
        return QStringLiteral("no image");
    double ratio = image.devicePixelRatio();
    QSize expected(int(width * ratio), int(height * ratio));
    if (image.size() != expected)
        return QStringLiteral("%1×%2 instead of %3×%4")
            .arg(image.width())
            .arg(image.height())
            .arg(expected.width())
            .arg(expected.height());
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QRgb first = rgb.pixel(0, 0);
    bool uniform = true;
    for (int y = 0; uniform && y < rgb.height(); ++y) {
        auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; uniform && x < rgb.width(); ++x)
            uniform = line[x] == first;
    }
    if (uniform)
        return QStringLiteral("blank: every pixel is the same colour");
    // A window that drew only its menu bar or its frame still has pixels of more than one colour;
    // what a person looks at is the middle.
    int w = rgb.width(), h = rgb.height();
    QRect central(w / 8, h / 8, w - 2 * (w / 8), h - 2 * (h / 8));
    if (contentPixels(rgb, central) * 2000 < long(central.width()) * central.height())
        return QStringLiteral("nothing shows in the window's central area");
    if (showsText && textRows(rgb, QRect(0, h / 10, w, h - h / 10)) < 4)
        return QStringLiteral("no legible text below the window's top edge");
    return std::nullopt;
}

}
