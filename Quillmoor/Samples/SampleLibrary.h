#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace qm::testing {
struct ScriptedPrompter;
}

namespace quillmoor {

// A library of VM packages in a temporary folder, over the simulated engine, for the screenshot
// run and the view tests: a running VM, a suspended one, a stopped Windows VM, one downloading its
// installer, one paused, and one whose configuration is damaged. The model's queue is drained on
// Qt's event loop while the library lives.
class SampleLibrary : public QObject {
    Q_OBJECT
public:
    enum class Contents { sample, empty, many };

    explicit SampleLibrary(Contents contents, int count = 0);
    // Over packages already in `library`, which stays when the sample goes.
    explicit SampleLibrary(const std::filesystem::path& library);
    // Writes `count` packages ("VM 1" …, every third a Windows VM) into `library`.
    static void writeMany(const std::filesystem::path& library, int count);
    ~SampleLibrary() override;

    const std::shared_ptr<qm::AppModel>& model() const;
    qm::Preferences& preferences();
    // Answers the model's questions and panels.
    qm::testing::ScriptedPrompter& prompter();
    std::filesystem::path folder() const;
    std::shared_ptr<qm::VMItem> named(const std::string& name) const;
    // Runs the model's queue until the condition holds (a minute at most), or without one until
    // the model is idle (a few seconds at most).
    bool settle(const std::function<bool()>& condition = {});

    struct State;

private:
    void open(const std::filesystem::path& library, bool sample);

    std::unique_ptr<State> m_state;
    QTimer m_pump;
};

// Writes a desktop-like picture as a VM's last screen.
void writeSampleThumbnail(const std::filesystem::path& file, int hue);

}
