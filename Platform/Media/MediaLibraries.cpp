#include "Platform/Media/MediaLibraries.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
// Debian's x265 3.5 keeps a few of its own buffers after its encoder is closed; they are not ours
// to free, and the leak checker would fail every run that encodes HEVC.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
#endif

namespace qm::MediaLibraries {

void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}
