#include "QuillmoorKit/VMWindow/InputPreferences.h"

#include "Platform/Core/AppFolders.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"

namespace qm::AppPreferences {

namespace {
    std::optional<std::string> storedText(const Preferences& store, const char* key)
    {
        auto value = store.value(key);
        if (!value || !value->is_string())
            return std::nullopt;
        return value->get<std::string>();
    }
}

KeyboardCaptureMode captureMode(const Preferences& store)
{
    auto text = storedText(store, KeyboardCaptureModes::preferenceKey);
    return text ? KeyboardCaptureModes::fromRawValue(*text).value_or(KeyboardCaptureModes::defaultValue)
                : KeyboardCaptureModes::defaultValue;
}

ReleaseShortcut releaseShortcut(const Preferences& store)
{
    auto text = storedText(store, ReleaseShortcuts::preferenceKey);
    return text ? ReleaseShortcuts::fromRawValue(*text).value_or(ReleaseShortcuts::defaultValue)
                : ReleaseShortcuts::defaultValue;
}

PointerOptions inputOptions(const Preferences& store)
{
    return { store.boolValue(ignoresFirstClickKey, false), store.boolValue(invertsScrollingKey, false),
        store.boolValue(controlClickIsRightClickKey, false) };
}

std::filesystem::path desktopFolder(const std::optional<std::filesystem::path>& reportedDesktop)
{
    if (reportedDesktop && !reportedDesktop->empty())
        return *reportedDesktop;
    return AppFolders::pictures();
}

std::filesystem::path captureFolder(
    const Preferences& store, const std::optional<std::filesystem::path>& reportedDesktop)
{
    return CaptureDestination::folder(
        storedText(store, captureFolderKey), desktopFolder(reportedDesktop), [](const std::filesystem::path& path) {
            std::error_code error;
            return std::filesystem::is_directory(path, error);
        });
}

std::filesystem::path recordingFolder(const Preferences& store, const std::filesystem::path& videos)
{
    return CaptureDestination::folder(
        storedText(store, captureFolderKey), videos, [](const std::filesystem::path& path) {
            std::error_code error;
            return std::filesystem::is_directory(path, error);
        });
}

bool captureFolderIsDesktop(const Preferences& store, const std::optional<std::filesystem::path>& reportedDesktop)
{
    if (!reportedDesktop || reportedDesktop->empty())
        return false;
    return VMBundle::standardized(captureFolder(store, reportedDesktop)) == VMBundle::standardized(*reportedDesktop);
}

}
