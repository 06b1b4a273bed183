#include "Quillmoor/Shell/ProblemReport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace quillmoor;

TEST(ProblemReportWindow, CopyPutsTheExactReportOnTheClipboardAndSaysSo)
{
    tarnwell::testApplication();
    QString report = QStringLiteral("Quillmoor 0.1.0\nNo VMs.\n");
    ProblemReportWindow window(report);
    EXPECT_EQ(window.findChild<QPlainTextEdit*>()->toPlainText(), report);
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>()->isReadOnly());
    auto* copy = window.findChild<QAbstractButton*>(QStringLiteral("copy"));
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copy->click();
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);
}

TEST(ProblemReport, HostLinesNameTheSystemAndTheVersion)
{
    EXPECT_FALSE(appVersionText().empty());
    EXPECT_NE(hostSystemText().find(", kernel "), std::string::npos);
}
