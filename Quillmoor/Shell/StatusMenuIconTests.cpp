#include "Quillmoor/Shell/StatusMenuController.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // The tray icon reads on a light panel and a dark one: it holds dark ink and a light outline,
    // whichever look the application has, since the panel's colour is the desktop's.
    TEST(StatusMenuIcon, ReadsOnLightAndDarkPanels)
    {
        tarnwell::testApplication();
        auto before = QApplication::palette();
        QPalette dark = before;
        dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
        dark.setColor(QPalette::WindowText, Qt::white);
        QPalette light = before;
        light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        light.setColor(QPalette::WindowText, Qt::black);
        for (int active : { 0, 2 })
            for (bool pending : { false, true })
                for (int size : { 16, 22, 48 }) {
                    SCOPED_TRACE(testing::Message() << active << " running, update " << pending << ", " << size);
                    std::vector<QImage> drawn;
                    for (const auto& palette : { light, dark }) {
                        QApplication::setPalette(palette);
                        drawn.push_back(StatusMenuController::packageIcon(active, pending)
                                            .pixmap(size, size)
                                            .toImage()
                                            .convertToFormat(QImage::Format_ARGB32));
                    }
                    QApplication::setPalette(before);
                    EXPECT_EQ(drawn[0], drawn[1]) << "follows the application's look";
                    int inked = 0, outlined = 0;
                    for (int y = 0; y < drawn[0].height(); ++y)
                        for (int x = 0; x < drawn[0].width(); ++x) {
                            QColor pixel = drawn[0].pixelColor(x, y);
                            if (pixel.alpha() < 200)
                                continue;
                            inked += pixel.lightness() < 80;
                            outlined += pixel.lightness() > 200;
                        }
                    EXPECT_GE(inked, size / 4);
                    EXPECT_GE(outlined, size / 2);
                }
    }

}
}
