/*
 * Records pictures and optional sound into a QuickTime movie through FFmpeg. Creating a writer
 * opens the encoders and then the file, and writes the header; startSession fixes the time that
 * becomes zero, and until then pictures and sound are refused. Pictures are scaled into one reused
 * frame, sound is gathered into blocks of the encoder's size, and both go through the same encode
 * and drain steps into the file. Finishing flushes the encoders and writes the trailer. A failed
 * write is remembered on the way and reported only at the end.
 */
#include "Platform/Media/MovieWriter.h"

#include "Platform/Media/MediaLibraries.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qm {

namespace {

    // Ticks of the video's time base per second: 100 per frame at 60 frames per second.
    constexpr int videoTimeScale = 6000;

    // Called only once the libraries have been found.
    const MediaLibraries::FFmpeg& av()
    {
        return *MediaLibraries::ffmpeg();
    }

    std::string describe(int code)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av().av_strerror(code, text, sizeof text);
        return text;
    }

    const AVCodec* encoderFor(VideoCodec codec)
    {
        // The named encoders come first because the preset and tune set in openVideo are their
        // options. Without them, FFmpeg's default encoder for the codec is taken.
        if (codec == VideoCodec::hevc) {
            if (auto* x265 = av().avcodec_find_encoder_by_name("libx265"))
                return x265;
            return av().avcodec_find_encoder(AV_CODEC_ID_HEVC);
        }
        if (auto* x264 = av().avcodec_find_encoder_by_name("libx264"))
            return x264;
        return av().avcodec_find_encoder(AV_CODEC_ID_H264);
    }

}

// Owns every FFmpeg object of one recording. create fills it step by step and may throw between
// any two steps, so the destructor has to cope with members that are still null.
struct MovieWriter::State {
    std::filesystem::path url;
    MovieSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0, scalerHeight = 0;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVPacket* packet = nullptr;
    VideoCodec codec = VideoCodec::hevc;
    int64_t bitRate = 0;
    // The caller's time, in nanoseconds, that counts as zero in the movie.
    std::optional<int64_t> start;
    // Tick of the last picture the encoder took; -1 lets a first picture at tick 0 pass the test
    // for rising times.
    int64_t lastPts = -1;
    // True once `picture` holds an encoded image that finish can repeat.
    bool pictureHeld = false;
    // Position of the next sound frame, counted in samples from the start; empty until the first
    // block arrives.
    std::optional<int64_t> nextAudioPts;
    // Never cleared once set, so one lost packet makes finish return false.
    bool failed = false;
    // Set once the file has been closed; appending, finishing and cancelling then do nothing.
    bool closed = false;

    ~State()
    {
        // The I/O context hangs off `format`, so it has to be closed before `format` is freed. It
        // is null if the file was never opened.
        if (format && format->pb && !closed)
            av().avio_closep(&format->pb);
        av().avcodec_free_context(&video);
        av().avcodec_free_context(&audio);
        av().sws_freeContext(scaler);
        av().av_frame_free(&picture);
        av().av_frame_free(&sound);
        if (fifo)
            av().av_audio_fifo_free(fifo);
        av().av_packet_free(&packet);
        av().avformat_free_context(format);
    }

    // Everything the encoder has ready goes into the file.
    void drain(AVCodecContext* context, AVStream* stream)
    {
        while (true) {
            int result = av().avcodec_receive_packet(context, packet);
            // EAGAIN means that the encoder wants more input, EOF that a flush has handed out its
            // last packet. Neither is a failure.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0) {
                failed = true;
                return;
            }
            // The muxer may pick another time base for the stream when the header is written, so
            // the encoder's ticks are converted for each packet.
            av().av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The write takes over the packet's data and leaves the packet blank for the next
            // round. A failed write doesn't end the loop, so the encoder is still emptied.
            if (av().av_interleaved_write_frame(format, packet) < 0)
                failed = true;
        }
    }

    // A null frame starts the flush. True means that the encoder took the frame, not that its
    // packets reached the file; that is what `failed` records.
    bool encode(AVCodecContext* context, AVStream* stream, AVFrame* frame)
    {
        int result = av().avcodec_send_frame(context, frame);
        if (result < 0 && result != AVERROR_EOF) {
            // A refused picture or sound frame is only reported to the caller, but a refused flush
            // would lose what the encoder still holds, so it fails the movie.
            if (frame == nullptr)
                failed = true;
            return false;
        }
        drain(context, stream);
        return true;
    }

    // Needs `start` to be set. av_rescale avoids overflow in the product and rounds to the nearest
    // tick: 16,666,667 ns at a scale of 6000 gives 100.
    int64_t ticks(int64_t time, int64_t scale) const { return av().av_rescale(time - *start, scale, 1'000'000'000); }

    bool openVideo(VideoCodec wanted)
    {
        auto* encoder = encoderFor(wanted);
        if (!encoder)
            return false;
        auto* context = av().avcodec_alloc_context3(encoder);
        context->width = settings.width;
        context->height = settings.height;
        // 4:2:0 stores colour at half the width and height, which is why create insists on even
        // sizes.
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = { 1, videoTimeScale };
        context->framerate = { settings.frameRate, 1 };
        context->gop_size = settings.keyFrameInterval;
        // Without B-frames, packets leave the encoder in the order the pictures are shown.
        context->max_b_frames = 0;
        context->bit_rate = settings.bitRate ? settings.bitRate(wanted) : 0;
        // QuickTime keeps the codec's parameter sets in the file's header rather than in the
        // stream, and the encoder has to know this before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Real time: the fastest settings and no frames held back for later ones.
        av().av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        // The results of these calls are ignored: an encoder without such an option goes on with
        // its own defaults.
        av().av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        if (wanted == VideoCodec::hevc)
            av().av_opt_set(context->priv_data, "x265-params", "log-level=error", 0);
        if (av().avcodec_open2(context, encoder, nullptr) < 0) {
            // Nothing in State has changed yet, so create can go on to try the other codec.
            av().avcodec_free_context(&context);
            return false;
        }
        video = context;
        codec = wanted;
        // Read back after opening, so it is the rate held by the encoder's context.
        bitRate = context->bit_rate;
        return true;
    }

    bool openAudio()
    {
        auto* encoder = av().avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder)
            return false;
        auto* context = av().avcodec_alloc_context3(encoder);
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = settings.sampleRate;
        av().av_channel_layout_default(&context->ch_layout, settings.channels);
        context->bit_rate = settings.audioBitRate;
        // One tick per sample, so sound timestamps are plain sample counts.
        context->time_base = { 1, settings.sampleRate };
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (av().avcodec_open2(context, encoder, nullptr) < 0) {
            av().avcodec_free_context(&context);
            return false;
        }
        audio = context;
        return true;
    }
};

MovieWriter::MovieWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here because deleting the State needs its full definition.
MovieWriter::~MovieWriter() = default;

bool MovieWriter::hasEncoder(VideoCodec codec)
{
    // The libraries are checked first because encoderFor uses the table without testing it. True
    // means that an encoder exists, not that it will open at every size.
    return MediaLibraries::ffmpeg() && encoderFor(codec) != nullptr;
}

std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& url, const MovieSettings& settings)
{
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2
        || settings.frameRate < 1)
        throw MovieError("The movie's size must be even and at least 2 × 2 pixels.");
    if (!MediaLibraries::ffmpeg())
        throw MovieError("The movie couldn't be made: FFmpeg's libraries aren't installed.");
    auto state = std::make_unique<State>();
    state->url = url;
    state->settings = settings;
    if (av().avformat_alloc_output_context2(&state->format, nullptr, "mov", url.c_str()) < 0 || !state->format)
        throw MovieError("The movie couldn't be made.");
    // HEVC where its encoder works at this size, else H.264 with its own bit rate.
    if (!state->openVideo(VideoCodec::hevc) && !state->openVideo(VideoCodec::h264))
        throw MovieError("No video encoder is available.");
    state->videoStream = av().avformat_new_stream(state->format, nullptr);
    av().avcodec_parameters_from_context(state->videoStream->codecpar, state->video);
    state->videoStream->time_base = state->video->time_base;
    // Has to follow the copying of the parameters, which would overwrite the tag. `hvc1` declares
    // that the parameter sets are in the sample description, the form Apple's players expect.
    if (state->codec == VideoCodec::hevc)
        state->videoStream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    // Sound the encoder refuses is left out; the movie is made without it.
    if (settings.sound && state->openAudio()) {
        state->audioStream = av().avformat_new_stream(state->format, nullptr);
        av().avcodec_parameters_from_context(state->audioStream->codecpar, state->audio);
        state->audioStream->time_base = state->audio->time_base;
        // frame_size is known only once the encoder is open; for AAC it is usually 1024 samples.
        // The FIFO grows by itself if more is written.
        state->fifo = av().av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, state->audio->frame_size * 2);
        state->sound = av().av_frame_alloc();
        state->sound->format = AV_SAMPLE_FMT_FLTP;
        av().av_channel_layout_copy(&state->sound->ch_layout, &state->audio->ch_layout);
        state->sound->sample_rate = settings.sampleRate;
        state->sound->nb_samples = state->audio->frame_size;
        // The buffer's size comes from the format, channel layout and sample count, so all three
        // are set before this call.
        if (av().av_frame_get_buffer(state->sound, 0) < 0)
            throw MovieError("The movie couldn't be made.");
    }
    state->packet = av().av_packet_alloc();
    state->picture = av().av_frame_alloc();
    state->picture->format = AV_PIX_FMT_YUV420P;
    state->picture->width = settings.width;
    state->picture->height = settings.height;
    if (av().av_frame_get_buffer(state->picture, 0) < 0)
        throw MovieError("The movie couldn't be made.");
    // Opening creates or empties the file, so it comes after the encoders: when none is available,
    // a file already at this path is left alone.
    int opened = av().avio_open(&state->format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0)
        throw MovieError("The movie file couldn't be created: " + describe(opened) + ".");
    // All streams have to be in place by now, as the header fixes their number and parameters.
    int header = av().avformat_write_header(state->format, nullptr);
    if (header < 0) {
        av().avio_closep(&state->format->pb);
        state->closed = true;
        throw MovieError("The movie couldn't be started: " + describe(header) + ".");
    }
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(state)));
}

VideoCodec MovieWriter::codec() const
{
    return m_state->codec;
}

bool MovieWriter::hasSound() const
{
    // Also false when sound was asked for but its encoder couldn't be opened.
    return m_state->audio != nullptr;
}

int64_t MovieWriter::bitRate() const
{
    return m_state->bitRate;
}

void MovieWriter::startSession(int64_t time)
{
    // Only the first call counts; moving zero later would break the order of timestamps already
    // written.
    if (!m_state->start)
        m_state->start = time;
}

bool MovieWriter::sessionStarted() const
{
    return m_state->start.has_value();
}

bool MovieWriter::appendVideo(const uint8_t* pixels, size_t bytesPerRow, int width, int height, int64_t time)
{
    auto& s = *m_state;
    if (!s.start || s.closed || width <= 0 || height <= 0 || time < *s.start)
        return false;
    int64_t pts = s.ticks(time, videoTimeScale);
    // Times that round to the same tick count as equal: at 6000 ticks a second, pictures less than
    // about 0.17 ms apart can collide.
    if (pts <= s.lastPts)
        return false;
    // A new source size gets a new scaler; the movie keeps the size it started with.
    if (!s.scaler || s.scalerWidth != width || s.scalerHeight != height) {
        av().sws_freeContext(s.scaler);
        s.scaler = av().sws_getContext(width, height, AV_PIX_FMT_BGR0, s.settings.width, s.settings.height,
            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        s.scalerWidth = width;
        s.scalerHeight = height;
        // With the scaler null, the next picture tries to make one again.
        if (!s.scaler)
            return false;
    }
    // The encoder may still hold a reference to the last picture's buffer. This gives the frame a
    // buffer of its own in that case, so that scaling doesn't overwrite pixels still in use.
    if (av().av_frame_make_writable(s.picture) < 0)
        return false;
    const uint8_t* planes[1] = { pixels };
    const int strides[1] = { int(bytesPerRow) };
    av().sws_scale(s.scaler, planes, strides, 0, height, s.picture->data, s.picture->linesize);
    s.picture->pts = pts;
    // In video ticks: 200 at 30 frames per second, 100 at 60.
    s.picture->pkt_duration = videoTimeScale / s.settings.frameRate;
    if (!s.encode(s.video, s.videoStream, s.picture))
        return false;
    // Moved on only after the encoder took the picture, so a refused time can be offered again.
    s.lastPts = pts;
    s.pictureHeld = true;
    return true;
}

bool MovieWriter::appendAudio(const float* samples, int frames, int64_t time)
{
    auto& s = *m_state;
    if (!s.audio || !s.start || s.closed || frames <= 0 || time < *s.start)
        return false;
    // Only the first block's time places the sound; later blocks follow on by sample count. A
    // first block 10 ms after the start, at 48000 Hz, begins at 480.
    if (!s.nextAudioPts)
        s.nextAudioPts = s.ticks(time, s.settings.sampleRate);
    int channels = s.settings.channels;
    std::vector<std::vector<float>> planar(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    std::vector<void*> planes;
    for (int c = 0; c < channels; ++c) {
        // The input is interleaved but the encoder wants one plane per channel: in stereo, frame 3
        // of the second channel is at index 3 * 2 + 1 = 7.
        for (int i = 0; i < frames; ++i)
            planar[size_t(c)][size_t(i)] = samples[size_t(i) * size_t(channels) + size_t(c)];
        planes.push_back(planar[size_t(c)].data());
    }
    if (av().av_audio_fifo_write(s.fifo, planes.data(), frames) < frames)
        return false;
    // Blocks rarely match the encoder's size. With 1024 samples a frame and blocks of 480, the
    // third block brings 1440: one frame is encoded and 416 samples wait.
    while (av().av_audio_fifo_size(s.fifo) >= s.audio->frame_size) {
        if (av().av_frame_make_writable(s.sound) < 0)
            return false;
        s.sound->nb_samples = s.audio->frame_size;
        av().av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.sound->data), s.audio->frame_size);
        s.sound->pts = *s.nextAudioPts;
        *s.nextAudioPts += s.audio->frame_size;
        s.encode(s.audio, s.audioStream, s.sound);
    }
    return true;
}

bool MovieWriter::finish(int64_t endTime)
{
    auto& s = *m_state;
    if (s.closed)
        return false;
    if (s.start) {
        // A screen that stood still at the end still counts: its last picture lasts until the stop.
        int64_t endPts = s.ticks(endTime, videoTimeScale);
        // Sending the same image again at the stop stretches the one before it. With the last
        // picture at tick 5800 and a stop at 3 s, it is repeated at 18000. A stop no later than
        // the last picture adds nothing.
        if (s.pictureHeld && endPts > s.lastPts && av().av_frame_make_writable(s.picture) >= 0) {
            s.picture->pts = endPts;
            if (s.encode(s.video, s.videoStream, s.picture))
                s.lastPts = endPts;
        }
        // Fewer samples than a full frame are left here, since appendAudio takes out the full
        // ones. The encoder accepts a short frame only as its last, so nothing but the flush may
        // follow.
        if (s.audio && av().av_audio_fifo_size(s.fifo) > 0 && av().av_frame_make_writable(s.sound) >= 0) {
            int left = av().av_audio_fifo_size(s.fifo);
            s.sound->nb_samples = left;
            av().av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.sound->data), left);
            s.sound->pts = s.nextAudioPts.value_or(0);
            s.encode(s.audio, s.audioStream, s.sound);
        }
    }
    // Both encoders are flushed before the trailer, because the trailer writes the index of all
    // packets and none can be added after it.
    s.encode(s.video, s.videoStream, nullptr);
    if (s.audio)
        s.encode(s.audio, s.audioStream, nullptr);
    if (av().av_write_trailer(s.format) < 0)
        s.failed = true;
    // Writes are buffered, so an error may show up in the I/O context without any call above
    // having returned it.
    if (s.format->pb && s.format->pb->error < 0)
        s.failed = true;
    // Closing writes out what is still buffered, so a full disk may only be noticed here.
    if (av().avio_closep(&s.format->pb) < 0)
        s.failed = true;
    s.closed = true;
    return !s.failed;
}

void MovieWriter::cancel()
{
    auto& s = *m_state;
    if (s.closed)
        return;
    // No trailer is written, so the file stays where it is without the index a player needs. The
    // encoders are freed later, with the State.
    av().avio_closep(&s.format->pb);
    s.closed = true;
}

}
