/*
 * Fills one table of function pointers per library family, opening the shared objects by soname
 * and looking up each listed name in them. A table is handed out only when every name was found.
 * Either outcome is kept for the life of the process, so a failed load is not tried again.
 */
#include "Platform/Media/MediaLibraries.h"

#include <dlfcn.h>
#include <initializer_list>
#include <memory>

#define QM_MEDIA_STRING(x) #x
// The version macro expands before it is turned into text: a major of 59 gives "libavutil.so.59".
#define QM_MEDIA_SONAME(name, major) "lib" name ".so." QM_MEDIA_STRING(major)

namespace qm::MediaLibraries {

namespace {

    // Never closed: the libraries stay loaded until the process ends.
    void* open(const char* soname)
    {
        // RTLD_NOW makes an unresolvable symbol fail here, as a null handle, instead of at some
        // later call.
        return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    }

    template <typename Function> bool find(std::initializer_list<void*> handles, const char* name, Function& function)
    {
        // Null handles are skipped because dlsym would take null as the program's own global
        // scope.
        for (void* handle : handles)
            if (void* found = handle ? ::dlsym(handle, name) : nullptr) {
                function = reinterpret_cast<Function>(found);
                return true;
            }
        return false;
    }

    std::unique_ptr<FFmpeg> loadFFmpeg()
    {
        // The numbers of the libraries these headers describe.
        auto handles = { open(QM_MEDIA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)),
            open(QM_MEDIA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR)),
            open(QM_MEDIA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)),
            open(QM_MEDIA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR)) };
        auto table = std::make_unique<FFmpeg>();
        bool complete = true;
// The lookup stands left of &&, so it runs for every name even after a miss.
#define QM_MEDIA_FIND(name) complete = find(handles, #name, table->name) && complete;
        QM_FFMPEG_FUNCTIONS(QM_MEDIA_FIND)
        if (!complete)
            return nullptr;
        table->av_log_set_level(AV_LOG_ERROR);
        return table;
    }

    std::unique_ptr<HEIF> loadHEIF()
    {
        static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "libheif's library is named for its major version");
        auto handles = { open("libheif.so.1") };
        auto table = std::make_unique<HEIF>();
        bool complete = true;
        QM_HEIF_FUNCTIONS(QM_MEDIA_FIND)
#undef QM_MEDIA_FIND
        return complete ? std::move(table) : nullptr;
    }

}

// Kept past the end of main(): a worker may still be decoding while static objects are destroyed.
const FFmpeg* ffmpeg()
{
    static const FFmpeg* const table = loadFFmpeg().release();
    return table;
}

const HEIF* heif()
{
    static const HEIF* const table = loadHEIF().release();
    return table;
}

}
