#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <libheif/heif.h>

// FFmpeg's and libheif's libraries are loaded on their first use, not with the program: with the
// codec libraries they bring they are a hundred of its shared libraries, which every start of the
// program would map and relocate for the few who record a movie or read a thumbnail.
namespace qm::MediaLibraries {

// clang-format off
#define QM_FFMPEG_FUNCTIONS(F)         \
    F(av_audio_fifo_alloc)             \
    F(av_audio_fifo_free)              \
    F(av_audio_fifo_read)              \
    F(av_audio_fifo_size)              \
    F(av_audio_fifo_write)             \
    F(av_channel_layout_copy)          \
    F(av_channel_layout_default)       \
    F(av_frame_alloc)                  \
    F(av_frame_free)                   \
    F(av_frame_get_buffer)             \
    F(av_frame_make_writable)          \
    F(av_interleaved_write_frame)      \
    F(av_log_set_level)                \
    F(av_opt_set)                      \
    F(av_packet_alloc)                 \
    F(av_packet_free)                  \
    F(av_packet_rescale_ts)            \
    F(av_rescale)                      \
    F(av_strerror)                     \
    F(av_write_trailer)                \
    F(avcodec_alloc_context3)          \
    F(avcodec_find_encoder)            \
    F(avcodec_find_encoder_by_name)    \
    F(avcodec_free_context)            \
    F(avcodec_open2)                   \
    F(avcodec_parameters_from_context) \
    F(avcodec_receive_packet)          \
    F(avcodec_send_frame)              \
    F(avformat_alloc_output_context2)  \
    F(avformat_free_context)           \
    F(avformat_new_stream)             \
    F(avformat_write_header)           \
    F(avio_closep)                     \
    F(avio_open)                       \
    F(sws_freeContext)                 \
    F(sws_getContext)                  \
    F(sws_scale)

#define QM_HEIF_FUNCTIONS(F)                      \
    F(heif_check_filetype)                        \
    F(heif_context_alloc)                         \
    F(heif_context_encode_image)                  \
    F(heif_context_free)                          \
    F(heif_context_get_encoder_descriptors)       \
    F(heif_context_get_encoder_for_format)        \
    F(heif_context_get_primary_image_handle)      \
    F(heif_context_read_from_memory_without_copy) \
    F(heif_context_set_maximum_image_size_limit)  \
    F(heif_context_write)                         \
    F(heif_decode_image)                          \
    F(heif_encoder_release)                       \
    F(heif_encoder_set_logging_level)             \
    F(heif_encoder_set_lossy_quality)             \
    F(heif_image_add_plane)                       \
    F(heif_image_create)                          \
    F(heif_image_get_height)                      \
    F(heif_image_get_plane)                       \
    F(heif_image_get_plane_readonly)              \
    F(heif_image_get_width)                       \
    F(heif_image_handle_get_height)               \
    F(heif_image_handle_get_width)                \
    F(heif_image_handle_release)                  \
    F(heif_image_release)
// clang-format on

#define QM_MEDIA_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

struct FFmpeg {
    QM_FFMPEG_FUNCTIONS(QM_MEDIA_FUNCTION_POINTER)
};

struct HEIF {
    QM_HEIF_FUNCTIONS(QM_MEDIA_FUNCTION_POINTER)
};

#undef QM_MEDIA_FUNCTION_POINTER

// The libraries' functions, loaded once per process on first use, their logging held to errors;
// null when a library or one of its functions is missing.
const FFmpeg* ffmpeg();
const HEIF* heif();

}
