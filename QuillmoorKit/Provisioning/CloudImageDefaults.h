#pragma once

#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"

namespace qm::CloudImageDefaults {

// The image the new-VM assistant preselects: the catalogue's first; none when it has none.
inline const CloudImage* defaultImage(const CloudImageCatalog& catalog)
{
    return catalog.images.empty() ? nullptr : &catalog.images.front();
}

}
