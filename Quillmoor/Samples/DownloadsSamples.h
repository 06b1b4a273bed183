#pragma once

class QWidget;

namespace quillmoor::DownloadsSamples {

enum class Contents { empty, downloading, finished };

// The Downloads pane over a sample library: with nothing in it; with a download of known and one
// of unknown size under way; or with cached images, an unfinished download and an image's menu open.
QWidget* pane(Contents contents);

}
