#include "Platform/Media/MediaLibraries.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace qm::MediaLibraries {

void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}
