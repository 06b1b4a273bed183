#include "QuillmoorKit/VMWindow/CaptureThumbnailLayout.h"

#include <cmath>

namespace qm::CaptureThumbnailLayout {

std::pair<double, double> panelSize(int pixelWidth, int pixelHeight)
{
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return { longSide, longSide };
    double ratio = double(pixelWidth) / double(pixelHeight);
    if (ratio >= 1)
        return { longSide, std::round(longSide / ratio) };
    return { std::round(longSide * ratio), longSide };
}

Rect panelFrame(const Rect* visibleArea, std::pair<double, double> size)
{
    Rect area = visibleArea ? *visibleArea : Rect { 0, 0, 1440, 900 };
    return { area.x + area.width - size.first - margin, area.y + area.height - size.second - margin, size.first,
        size.second };
}

std::string announcement(bool isMovie)
{
    return isMovie ? "Recording saved" : "Screenshot saved";
}

std::string accessibilityLabel(bool isMovie, const std::string& fileName)
{
    return (isMovie ? "Recording " : "Screenshot ") + fileName;
}

}
