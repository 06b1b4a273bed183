#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Imaging/RGBAImage.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// The decoded custom icons of the library's bundles, so that tiles don't read "Icon.png" on every
// redraw: a file is decoded again only when its modification date changed. Main queue only.
class IconCache {
public:
    static IconCache& shared();

    // The bundle's "Icon.png", or none when it has none or it doesn't decode.
    std::shared_ptr<const RGBAImage> image(const std::filesystem::path& bundle);
    // Forgets a bundle, so the next look reads its file again.
    void forget(const std::filesystem::path& bundle);
    bool holds(const std::filesystem::path& bundle) const { return m_images.contains(bundle.string()); }

private:
    struct Entry {
        std::optional<Date> modified;
        std::shared_ptr<const RGBAImage> image;
    };
    std::map<std::string, Entry> m_images;
};

}
