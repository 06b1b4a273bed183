#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

namespace qm {

namespace {

    bool isActive(const VMItem& item)
    {
        auto state = item.runner()->state();
        return state != VMState::stopped && state != VMState::error;
    }

    std::optional<std::string> configuredPath(const VMItem& item)
    {
        auto& config = item.config();
        if (!config || !config->installerMedia)
            return std::nullopt;
        return config->installerMedia->path;
    }

    Task<> alignOnceRunning(
        std::weak_ptr<VMItem> weak, int64_t hostMajorVersion, std::function<void(const VMProblem&)> failed)
    {
        using namespace std::chrono_literals;
        for (int reads = 0;; ++reads) {
            auto item = weak.lock();
            if (!item)
                co_return;
            auto state = item->runner()->state();
            if (state == VMState::running)
                break;
            if (state == VMState::stopped || state == VMState::error || reads == 120)
                co_return;
            item.reset();
            co_await sleepFor(500ms);
        }
        if (auto item = weak.lock())
            RemovableMedia::applyConfiguredDisc(item, hostMajorVersion, std::move(failed));
    }

}

const std::vector<std::string>& RemovableMedia::discExtensions()
{
    static const std::vector<std::string> extensions { "iso", "cdr", "img", "dmg" };
    return extensions;
}

RemovableMediaStatus RemovableMedia::currentStatus(const VMItem& item)
{
    return RemovableMediaStatus::make(
        configuredPath(item), LiveDiscs::discPath(*item.runner(), item.id()), isActive(item));
}

std::string RemovableMedia::panelMessage(const VMItem& item)
{
    if (!item.config() || item.config()->guest() == GuestOS::linux)
        return "Choose an arm64 disc image.";
    return "Choose a disc image.";
}

std::string RemovableMedia::toolTip(const VMItem& item)
{
    auto status = currentStatus(item);
    std::string text = "CD/DVD · " + status.displayName();
    if (auto note = status.pendingNote())
        text += " · " + *note;
    return text;
}

RemovableMedia::Menu RemovableMedia::menu(
    const VMItem* item, const Preferences& preferences, const std::function<bool(const std::string&)>& exists)
{
    Menu menu;
    if (!item) {
        menu.exists = false;
        return menu;
    }
    auto configured = configuredPath(*item);
    menu.discTitle = configured ? std::filesystem::path(*configured).filename().string() : "Empty";
    menu.discPath = configured;
    auto status = currentStatus(*item);
    if (status.kind == RemovableMediaStatus::Kind::pending)
        menu.note = status.pendingNote();
    menu.recent = RecentDiscs::capped(recentDiscs(preferences)).available(configured, exists);
    menu.canEject = configured.has_value();
    return menu;
}

std::string RemovableMedia::standardizedPath(const std::filesystem::path& path)
{
    auto normal = std::filesystem::absolute(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::vector<std::string> RemovableMedia::recentDiscs(const Preferences& preferences)
{
    std::vector<std::string> paths;
    if (auto stored = preferences.value(RecentDiscs::defaultsKey); stored && stored->is_array())
        for (auto& entry : *stored)
            if (entry.is_string())
                paths.push_back(entry.get<std::string>());
    return paths;
}

void RemovableMedia::rememberRecentDisc(Preferences& preferences, const std::string& path)
{
    auto recent = RecentDiscs::capped(recentDiscs(preferences)).adding(path);
    Json list = Json::array();
    for (auto& entry : recent.paths)
        list.push_back(entry);
    preferences.setValue(RecentDiscs::defaultsKey, list);
}

std::optional<VMProblem> RemovableMedia::changeDisc(VMItem& item, const std::optional<std::filesystem::path>& disc,
    Preferences& preferences, const std::function<void(VMItem&)>& applyLive)
{
    if (!item.config())
        return std::nullopt;
    auto config = *item.config();
    if (VMRunEngines::forConfig(config) == VMRunEngine::qemu)
        return std::nullopt;
    std::optional<std::string> path;
    if (disc)
        path = standardizedPath(*disc);
    auto current = configuredPath(item);
    if (!path) {
        if (!current)
            return std::nullopt;
        config.installerMedia.reset();
    } else {
        if (current && *current == *path)
            return std::nullopt;
        config.installerMedia = AttachedMedia { *path, true };
    }
    item.saveConfig(config);
    if (auto error = item.saveError())
        return VMProblem(changeFailedTitle, *error);
    if (path)
        rememberRecentDisc(preferences, *path);
    if (applyLive)
        applyLive(item);
    return std::nullopt;
}

VMProblem RemovableMedia::liveChangeProblem(const std::string& vmName, bool inserting, std::exception_ptr error)
{
    std::optional<std::string> detail;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        detail = thrown.what();
    } catch (...) {
    }
    return VMProblem(inserting ? "Couldn't Insert the Disc" : "Couldn't Eject the Disc",
        "The change takes effect the next time \u201C" + vmName + "\u201D starts.", VMProblem::Recovery::none(),
        std::move(detail));
}

void RemovableMedia::applyConfiguredDisc(
    const std::shared_ptr<VMItem>& item, int64_t hostMajorVersion, std::function<void(const VMProblem&)> failed)
{
    if (!item || !LiveDiscs::canHotPlug(*item->runner(), item->config(), hostMajorVersion))
        return;
    auto wanted = configuredPath(*item);
    if (wanted == LiveDiscs::discPath(*item->runner(), item->id()))
        return;
    std::weak_ptr<VMItem> weak = item;
    auto fail = [weak, inserting = wanted.has_value(), failed = std::move(failed)](std::exception_ptr error) {
        if (auto item = weak.lock(); item && failed)
            failed(liveChangeProblem(item->name(), inserting, error));
    };
    // Out first, whatever is in: the machine holds one installer disc at a time.
    LiveDiscs::eject(
        *item->runner(), hostMajorVersion, [weak, wanted, hostMajorVersion, fail](std::exception_ptr error) {
            auto item = weak.lock();
            if (!item)
                return;
            if (error)
                return fail(error);
            LiveDiscs::Record::shared().record(std::nullopt, item->id());
            if (!wanted)
                return;
            LiveDiscs::insert(
                *wanted, *item->runner(), hostMajorVersion, [weak, wanted, fail](std::exception_ptr error) {
                    auto item = weak.lock();
                    if (!item)
                        return;
                    if (error)
                        return fail(error);
                    LiveDiscs::Record::shared().record(wanted, item->id());
                });
        });
}

void RemovableMedia::runStateChanged(const std::shared_ptr<VMItem>& item, bool active, MainQueue& queue,
    int64_t hostMajorVersion, std::function<void(const VMProblem&)> failed)
{
    LiveDiscs::Record::shared().forget(item->id());
    if (!active || !configuredPath(*item))
        return;
    alignOnceRunning(item, hostMajorVersion, std::move(failed)).start(queue);
}

}
