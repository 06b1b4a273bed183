#include "QuillmoorKit/Control/ControlRequest.h"

namespace qm {

ControlRequest ControlRequest::make(ControlCommand command, std::optional<std::string> vm, bool force, bool headless,
    bool disposable, std::optional<std::string> argument, std::optional<VMSettingsChangeSet> settings,
    std::optional<VMRemovalMode> removal, bool keepInstaller)
{
    return ControlRequest { currentVersion, command, std::move(vm), force, headless, disposable, std::move(argument),
        std::move(settings), removal, keepInstaller };
}

Json ControlRequest::toJson() const
{
    Json object = Json::object();
    object["version"] = version;
    object["command"] = std::string(toString(command));
    if (vm)
        object["vm"] = *vm;
    object["force"] = force;
    object["headless"] = headless;
    object["disposable"] = disposable;
    if (argument)
        object["argument"] = *argument;
    if (settings)
        object["settings"] = settings->toJson();
    if (removal)
        object["removal"] = std::string(toString(*removal));
    if (keepInstaller)
        object["keepInstaller"] = true;
    return object;
}

ControlRequest ControlRequest::fromJson(const Json& object)
{
    if (!object.is_object())
        throw DecodingError("The request isn't an object.");
    ControlRequest request;
    request.version = JsonRead::optionalInteger(object, "version").value_or(1);
    request.command = JsonRead::enumeration<ControlCommand>(JsonRead::required(object, "command"), "command");
    request.vm = JsonRead::optionalString(object, "vm");
    request.force = JsonRead::optionalBool(object, "force").value_or(false);
    request.headless = JsonRead::optionalBool(object, "headless").value_or(false);
    request.disposable = JsonRead::optionalBool(object, "disposable").value_or(false);
    request.argument = JsonRead::optionalString(object, "argument");
    if (const Json* settings = JsonRead::member(object, "settings"); settings && !settings->is_null())
        request.settings = VMSettingsChangeSet::fromJson(*settings);
    if (auto removal = JsonRead::optionalString(object, "removal")) {
        auto mode = fromString<VMRemovalMode>(*removal);
        if (!mode)
            throw DecodingError("Unknown removal mode.");
        request.removal = mode;
    }
    request.keepInstaller = JsonRead::optionalBool(object, "keepInstaller").value_or(false);
    return request;
}

}
