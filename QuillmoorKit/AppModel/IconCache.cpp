/*
 * Keeps decoded icons by bundle path, each with the modification date its file had when it was
 * read. A look compares dates first and decodes only on a mismatch.
 */
#include "QuillmoorKit/AppModel/IconCache.h"

#include "QuillmoorKit/Configuration/VMAppearance.h"

#include <sys/stat.h>

namespace qm {

namespace {

    std::optional<Date> modificationDate(const std::filesystem::path& file)
    {
        struct stat info { };
        if (::stat(file.c_str(), &info) != 0)
            return std::nullopt;
        return Date(std::chrono::duration_cast<Date::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }

}

IconCache& IconCache::shared()
{
    static IconCache cache;
    return cache;
}

std::shared_ptr<const RGBAImage> IconCache::image(const std::filesystem::path& bundle)
{
    auto file = VMIcon::imageURL(bundle);
    auto modified = modificationDate(file);
    auto key = bundle.string();
    // Two absent dates are equal as well, so a bundle known to have no icon is also answered from
    // here.
    if (auto found = m_images.find(key); found != m_images.end() && found->second.modified == modified)
        return found->second.image;
    std::shared_ptr<const RGBAImage> image;
    if (modified)
        if (auto decoded = ImageCodec::load(file))
            image = std::make_shared<const RGBAImage>(std::move(*decoded));
    // A missing or undecodable file is stored too, so it isn't tried again until its date changes.
    m_images[key] = { modified, image };
    return image;
}

void IconCache::forget(const std::filesystem::path& bundle)
{
    m_images.erase(bundle.string());
}

}
