#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/ProblemReport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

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

// xdg-open starts even when nothing takes mail links: the fallback shows unless the desktop has a
// mail application.
TEST(ProblemReportWindow, CopyAndEmailOpensMailOnlyWhereAnApplicationTakesIt)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    auto data = folder.path() / "data";
    std::filesystem::create_directories(data / "applications");
    auto setEnvironment = [](const char* name, const std::string& value) {
        const char* before = std::getenv(name);
        std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
        return kept;
    };
    auto home = setEnvironment("XDG_DATA_HOME", data.string());
    auto dirs = setEnvironment("XDG_DATA_DIRS", (folder.path() / "none").string());
    std::vector<QUrl> opened;
    ProblemReportWindow::openURL = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    QStringList alerts;
    auto emailOnce = [&] {
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    alerts << box->text();
                    box->accept();
                }
        });
        closer.start();
        ProblemReportWindow window(QStringLiteral("Quillmoor 0.1.0\n"));
        window.show();
        window.findChild<QAbstractButton*>(QStringLiteral("email"))->click();
    };

    emailOnce();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(alerts, QStringList { QStringLiteral("No Email App Is Set Up") });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillmoor 0.1.0\n"));

    std::ofstream(data / "applications" / "mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mail\nExec=mail %u\nMimeType=x-scheme-handler/mailto;\n";
    alerts.clear();
    emailOnce();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(alerts.isEmpty());

    ProblemReportWindow::openURL = nullptr;
    for (auto [name, value] : { std::pair("XDG_DATA_HOME", home), std::pair("XDG_DATA_DIRS", dirs) }) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}
