#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {
class RecordingSink;
}

namespace quillmoor {

class RFBDisplayView;

// One running recording of a VM's display, taken from the guest's frame buffer whenever it
// changes, at most 60 times a second, into a QuickTime movie. The movie keeps the size it started
// with. Main thread only.
class ScreenRecorder : public QObject {
    Q_OBJECT
public:
    // Fails with qm::MovieError when the movie can't be begun. `onStreamError` is called (once) when
    // the display goes away while recording.
    static std::unique_ptr<ScreenRecorder> start(RFBDisplayView* view, const std::filesystem::path& url, bool sound,
        std::function<void(const std::string&)> onStreamError);
    ~ScreenRecorder() override;

    const std::filesystem::path& url() const { return m_url; }
    std::chrono::system_clock::time_point startedAt() const { return m_startedAt; }
    QSize videoSize() const { return m_videoSize; }
    qm::RecordingSink& sink() { return *m_sink; }
    // The first frame, at most 960 pixels a side: the movie's poster.
    const QImage& poster() const { return m_poster; }

    // Holds what brings the guest's sound into the sink until the recording finishes.
    void keepSoundTap(std::shared_ptr<void> tap) { m_soundTap = std::move(tap); }

    // Stops taking frames and finishes the movie; `done` comes on the main thread with true when a
    // whole movie was written (a failed one has been removed).
    void finish(std::function<void(bool)> done);

private:
    ScreenRecorder(RFBDisplayView* view, std::filesystem::path url);
    void frameChanged();
    void takeFrame();

    QPointer<RFBDisplayView> m_view;
    std::filesystem::path m_url;
    std::chrono::system_clock::time_point m_startedAt;
    QSize m_videoSize;
    std::unique_ptr<qm::RecordingSink> m_sink;
    // After the sink: it feeds the sink, so it goes first.
    std::shared_ptr<void> m_soundTap;
    std::function<void(const std::string&)> m_onStreamError;
    QTimer m_pace;
    std::optional<std::chrono::steady_clock::time_point> m_lastFrame;
    QImage m_poster;
    bool m_finishing = false;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_gone;
};

}
