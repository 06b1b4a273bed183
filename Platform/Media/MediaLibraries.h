#pragma once

namespace qm::MediaLibraries {

// Once per process before the first use of FFmpeg or libheif: their logging is held to errors.
void prepare();

}
