/*
 * Edits a VM's settings by changing a copy of its configuration and passing that to saveConfig().
 * addTag() and removeTag() only work out the new list; replaceTags() settles the colours and
 * decides whether there is anything to write. Icons also involve a picture file in the bundle and
 * the shared IconCache, so those edits change the file first, then save, then make the cache
 * forget the old picture.
 */
#include "QuillmoorKit/AppModel/TagsAndIcons.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/IconCache.h"

#include <map>
#include <set>

namespace qm::TagsAndIcons {

std::vector<TagSummary> allTags(const AppModel& model)
{
    std::vector<VMConfig> configs;
    for (auto& item : model.itemList())
        if (item->config())
            configs.push_back(*item->config());
    return Tags::summarize(configs);
}

void addTag(AppModel& model, const std::string& typed, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return;
    auto tags = item->config()->tags;
    // Typed tags go after the existing ones, so the spelling already there wins: "linux" added to
    // "Linux" leaves the list as it was.
    for (auto& tag : Tags::parse(typed))
        tags.push_back(tag);
    replaceTags(model, tags, item);
}

void removeTag(AppModel& model, const std::string& tag, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return;
    std::vector<std::string> kept;
    for (auto& existing : item->config()->tags)
        if (!Text::equalIgnoringCase(existing, tag))
            kept.push_back(existing);
    replaceTags(model, kept, item);
}

void replaceTags(AppModel& model, const std::vector<std::string>& tags, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return;
    // Keyed in lower case, so a new "work" finds the colour another VM stores for "Work".
    std::map<std::string, TagColor> libraryColors;
    for (auto& summary : allTags(model))
        if (summary.color)
            libraryColors[Text::lowercased(summary.name)] = *summary.color;
    // Tags the VM already had are skipped below and keep their own colour, or their lack of one.
    std::set<std::string> before;
    for (auto& tag : item->config()->tags)
        before.insert(Text::lowercased(tag));

    auto config = *item->config();
    setTags(config, tags);
    // Goes over the list as setTags() left it, so colours are stored under the spelling that was
    // kept.
    for (auto& tag : config.tags) {
        auto key = Text::lowercased(tag);
        if (before.contains(key))
            continue;
        if (auto color = libraryColors.find(key); color != libraryColors.end())
            qm::setTagColor(config, color->second, tag);
    }
    if (config != *item->config())
        item->saveConfig(config);
}

void setTagColor(AppModel& model, std::optional<TagColor> color, const std::string& tag)
{
    for (auto& item : model.itemList()) {
        if (!item->config() || !Tags::containsIgnoringCase(item->config()->tags, tag))
            continue;
        // Also covers clearing: a tag without a colour equals none, so that VM isn't written.
        if (colorForTag(*item->config(), tag) == color)
            continue;
        auto config = *item->config();
        qm::setTagColor(config, color, tag);
        item->saveConfig(config);
    }
}

void setNotes(AppModel&, const std::string& notes, const std::shared_ptr<VMItem>& item)
{
    if (!item->config() || item->config()->notes == notes)
        return;
    auto config = *item->config();
    config.notes = notes;
    item->saveConfig(config);
}

void setIcon(AppModel&, const std::optional<std::string>& symbol, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return;
    auto config = *item->config();
    config.appearance.icon = symbol ? std::optional(VMIcon::symbol(*symbol)) : std::nullopt;
    std::error_code ignored;
    // The error is dropped because there is often no picture to remove.
    std::filesystem::remove(VMIcon::imageURL(item->bundle().url()), ignored);
    item->saveConfig(config);
    IconCache::shared().forget(item->bundle().url());
}

bool setCustomIcon(AppModel& model, const std::filesystem::path& picture, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return false;
    auto image = ImageCodec::load(picture);
    if (!image)
        return false;
    auto png = iconPNGData(*image);
    if (png.empty())
        return false;
    try {
        // Written before the configuration refers to it, so a failed write leaves the settings as
        // they were.
        FileIO::writeAtomically(VMIcon::imageURL(item->bundle().url()), png);
    } catch (...) {
        model.presentErrorAlert("Couldn't Set the Icon", std::current_exception(), item.get());
        return false;
    }
    auto config = *item->config();
    // Has to be read before the assignment below, after which it would always be true.
    bool replacesImage = config.appearance.icon == VMIcon::image();
    config.appearance.icon = VMIcon::image();
    item->saveConfig(config);
    IconCache::shared().forget(item->bundle().url());
    // The configuration didn't change, so nothing else tells the views to draw the new picture.
    if (replacesImage)
        item->announceFileChange();
    return true;
}

std::string iconPNGData(const RGBAImage& image)
{
    if (image.width <= 0 || image.height <= 0)
        return {};
    // Scales to cover the square and crops the rest: 512 × 256 keeps its height and loses 128
    // columns on each side.
    return ImageCodec::encodePNG(ImageCodec::aspectFill(image, iconSide));
}

}
