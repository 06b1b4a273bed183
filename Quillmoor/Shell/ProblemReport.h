#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <string>

namespace qm {
class AppModel;
}

namespace quillmoor {

// The application's version, with its build when it has one.
std::string appVersionText();
// This host's operating system and kernel, as the report's second line shows them.
std::string hostSystemText();
// The report of this host, three settings and the library's VMs, with private data left out.
std::string makeDiagnosticsText(const qm::AppModel& model);

// Shows the report exactly as it will be shared, and copies it, or copies it and opens a mail to
// support with the report on the clipboard.
class ProblemReportWindow : public QDialog {
public:
    static constexpr QSize size { 520, 460 };
    explicit ProblemReportWindow(const QString& report, QWidget* parent = nullptr);
    const QString& report() const { return m_report; }

    static void copy(const QString& report);
    // The mail link opened by the desktop's mail application, else an alert that says where to send it.
    static void openMail();
    // Hands a link to the desktop; QDesktopServices when unset. Tests replace it.
    static inline std::function<bool(const QUrl&)> openURL;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_report;
};

}
