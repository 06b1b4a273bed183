#include "Quillmoor/Archives/ArchiveImportSheetView.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace quillmoor;

TEST(ArchiveImportSheetView, FollowsTheImportEntryAndOnlyAsksTheRunToStop)
{
    tarnwell::testApplication();
    qm::MainQueue queue;
    qm::VMActivity activity(queue);
    QWidget window;
    window.show();
    ArchiveImportSheetView sheet(activity, &window);
    EXPECT_FALSE(sheet.isVisible());

    auto flag = activity.beginImport("Importing \u201C" + std::string(200, 'x') + "\u201D\u2026");
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.isIndeterminate());
    EXPECT_EQ(sheet.percentText(), "0%");
    EXPECT_TRUE(sheet.titleText().contains(QChar(0x2026))) << "a long title is cut in the middle";
    EXPECT_TRUE(sheet.titleText().endsWith(QString::fromUtf8("\u201D\u2026")));

    activity.setImportFraction(0.999);
    EXPECT_FALSE(sheet.isIndeterminate());
    EXPECT_EQ(sheet.percentText(), "99%");

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    EXPECT_TRUE(flag->isCancelled());
    EXPECT_TRUE(sheet.isVisible()) << "up until the run ends";

    activity.endImport();
    EXPECT_FALSE(sheet.isVisible());
}
