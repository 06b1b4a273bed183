/*
 * Turns changes of the display view into timed samples for the movie sink. A change either takes a
 * frame at once or arms a timer that takes it when the frame interval is over. Each frame is
 * copied whole and stamped with the steady clock, so the movie's timing follows the real gaps
 * between changes. Finishing first cuts off every source of frames and then closes the sink.
 */
#include "Quillmoor/VMWindow/ScreenRecorder.h"

#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"
#include "QuillmoorKit/VMWindow/RecordingSink.h"

#include <QApplication>
#include <cstring>

namespace quillmoor {

namespace {

    // Whole microseconds: at 60 frames a second this is 16,666.
    constexpr auto frameInterval = std::chrono::microseconds(1'000'000 / qm::RecordingSink::frameRate);

    int64_t nanoseconds(std::chrono::steady_clock::time_point time)
    {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
    }

}

ScreenRecorder::ScreenRecorder(RFBDisplayView* view, std::filesystem::path url)
    : m_view(view)
    , m_url(std::move(url))
    , m_startedAt(std::chrono::system_clock::now())
{
    // Each arming gives one late frame; the next change decides whether to arm it again.
    m_pace.setSingleShot(true);
    connect(&m_pace, &QTimer::timeout, this, &ScreenRecorder::takeFrame);
}

ScreenRecorder::~ScreenRecorder() = default;

std::unique_ptr<ScreenRecorder> ScreenRecorder::start(RFBDisplayView* view, const std::filesystem::path& url,
    bool sound, std::function<void(const std::string&)> onStreamError)
{
    // The constructor is private, so make_unique can't reach it.
    std::unique_ptr<ScreenRecorder> recorder(new ScreenRecorder(view, url));
    // The movie has the frame buffer's own size, fitted into 8192 pixels and made even; a later
    // change of the guest's size is scaled into it.
    QSize source = view->frameSize().isEmpty() ? view->size() * view->devicePixelRatioF() : view->frameSize();
    // Before the first guest frame the size comes from the view, in device pixels.
    auto size = qm::CaptureGeometry::evenVideoSize(8192, source.width(), source.height(), 1);
    recorder->m_videoSize = QSize(size.first, size.second);
    recorder->m_sink = std::make_unique<qm::RecordingSink>(url, size.first, size.second, sound);
    recorder->m_onStreamError = std::move(onStreamError);
    auto* self = recorder.get();
    recorder->m_sink->onError = [self](const std::string& error) {
        if (self->m_onStreamError)
            self->m_onStreamError(error);
    };
    recorder->m_frames = connect(view, &RFBDisplayView::frameChanged, self, &ScreenRecorder::frameChanged);
    recorder->m_gone = connect(view, &QObject::destroyed, self, [self] {
        if (!self->m_finishing)
            self->m_sink->streamStopped("The VM's display went away.");
    });
    // What the display shows now is the first frame.
    self->takeFrame();
    // Set again once the sink is open and the first frame has been tried, so the setup time isn't
    // counted.
    recorder->m_startedAt = std::chrono::system_clock::now();
    return recorder;
}

void ScreenRecorder::frameChanged()
{
    // A change during the wait needs nothing: the timer will take the newest picture.
    if (m_finishing || m_pace.isActive())
        return;
    auto now = std::chrono::steady_clock::now();
    // A change 5 ms after the last frame leaves 11.666 ms, cut to an 11 ms wait.
    if (m_lastFrame && now - *m_lastFrame < frameInterval) {
        m_pace.start(
            int(std::chrono::duration_cast<std::chrono::milliseconds>(*m_lastFrame + frameInterval - now).count()));
        return;
    }
    takeFrame();
}

void ScreenRecorder::takeFrame()
{
    // The view pointer turns null by itself when the view is destroyed.
    if (m_finishing || !m_view)
        return;
    auto image = m_view->currentImage();
    if (image.isNull())
        return;
    auto now = std::chrono::steady_clock::now();
    m_lastFrame = now;
    // Made once, from the first frame; 1920 by 1200 becomes 960 by 600.
    if (m_poster.isNull())
        m_poster = image.width() > 960 || image.height() > 960
            ? image.scaled(960, 960, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
    qm::VideoSample sample;
    sample.width = image.width();
    sample.height = image.height();
    sample.bytesPerRow = size_t(image.bytesPerLine());
    sample.time = nanoseconds(now);
    // The row length includes any padding, so one copy takes the whole picture and the sample owns
    // its pixels.
    sample.pixels.resize(sample.bytesPerRow * size_t(sample.height));
    std::memcpy(sample.pixels.data(), image.constBits(), sample.pixels.size());
    m_sink->appendVideo(std::move(sample));
}

void ScreenRecorder::finish(std::function<void(bool)> done)
{
    // Set first, so late signals and timer calls find the recording closed.
    m_finishing = true;
    m_soundTap.reset();
    m_pace.stop();
    disconnect(m_frames);
    disconnect(m_gone);
    QPointer<ScreenRecorder> self = this;
    // The answer comes on the sink's queue; everything it holds is let go on the main thread,
    // because the last hold on this recorder ends the sink's queue, which can't end itself.
    m_sink->finish([self, done = std::move(done)](bool written) mutable {
        // Moving `done` on, not copying it, leaves no hold on the sink's queue.
        QMetaObject::invokeMethod(
            qApp, [done = std::move(done), written] { done(written); }, Qt::QueuedConnection);
    });
}

}
