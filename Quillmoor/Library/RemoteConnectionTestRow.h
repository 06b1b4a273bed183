#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <QWidget>
#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace quillmoor {

// Draws a connection report: a coloured dot per line, then the tip, indented.
class RemoteConnectionReportView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteConnectionReportView(const qm::ConnectionReport& report, QWidget* parent = nullptr);
};

// "Test Connection", its progress and the machine's last report.
class RemoteConnectionTestRow : public QWidget {
    Q_OBJECT
public:
    explicit RemoteConnectionTestRow(std::shared_ptr<qm::RemoteConnectionTests> tests, QWidget* parent = nullptr);
    // The machine the button tests and whose report shows; `onReport` gets each finished report.
    // Without one, a system the test detects is stored on the machine while the user never chose one.
    void setMachine(const qm::RemoteMachine& machine, qm::RemoteConnectionTests::ReportHandler onReport = {});
    void refresh();
    QAbstractButton* button() const { return m_button; }

private:
    void run();

    std::shared_ptr<qm::RemoteConnectionTests> m_tests;
    qm::RemoteMachine m_machine;
    qm::RemoteConnectionTests::ReportHandler m_onReport;
    std::optional<qm::ConnectionReport> m_shown;
    bool m_shownRunning = false;
    QAbstractButton* m_button = nullptr;
    QWidget* m_progress = nullptr;
    QVBoxLayout* m_reportHolder = nullptr;
    qm::Subscription m_subscription;
};

}
