#pragma once

#include "Platform/Imaging/RGBAImage.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;

// Tags, notes and icons of the library's VMs: short edits of Config.json (and "Icon.png") made on
// the main queue. An item whose settings couldn't be read is left alone.
namespace TagsAndIcons {

    inline constexpr int iconSide = 256;

    // One summary per tag across the library's readable settings.
    std::vector<TagSummary> allTags(const AppModel& model);
    // Adds the comma-separated tags typed by the person; a tag the VM has in any case stays as written.
    void addTag(AppModel& model, const std::string& typed, const std::shared_ptr<VMItem>& item);
    void removeTag(AppModel& model, const std::string& tag, const std::shared_ptr<VMItem>& item);
    // The common step: new tags take the colour the library already shows for them.
    void replaceTags(AppModel& model, const std::vector<std::string>& tags, const std::shared_ptr<VMItem>& item);
    // On every VM that has the tag; none clears it.
    void setTagColor(AppModel& model, std::optional<TagColor> color, const std::string& tag);
    void setNotes(AppModel& model, const std::string& notes, const std::shared_ptr<VMItem>& item);
    // A built-in symbol, or the default icon for none; a custom picture is removed.
    void setIcon(AppModel& model, const std::optional<std::string>& symbol, const std::shared_ptr<VMItem>& item);
    // A picture file as the VM's icon. False when it can't be used (silently) or written (with an alert).
    bool setCustomIcon(AppModel& model, const std::filesystem::path& picture, const std::shared_ptr<VMItem>& item);

    // The icon file's bytes: the picture covering 256 × 256 pixels, as PNG; empty when it has no pixels.
    std::string iconPNGData(const RGBAImage& image);

}

}
