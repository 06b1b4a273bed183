#include "QuillmoorKit/Control/ControlResponse.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

ControlResponse ControlResponse::failure(std::string error)
{
    ControlResponse response;
    response.ok = false;
    response.error = std::move(error);
    return response;
}

ControlResponse ControlResponse::success(std::string message, std::optional<VMSummary> vm)
{
    ControlResponse response;
    response.ok = true;
    response.message = std::move(message);
    response.vm = std::move(vm);
    return response;
}

Json ControlResponse::toJson() const
{
    Json object = Json::object();
    object["ok"] = ok;
    if (error)
        object["error"] = *error;
    if (message)
        object["message"] = *message;
    if (vms) {
        Json list = Json::array();
        for (const VMSummary& summary : *vms)
            list.push_back(summary.toJson());
        object["vms"] = std::move(list);
    }
    if (vm)
        object["vm"] = vm->toJson();
    if (snapshots) {
        Json list = Json::array();
        for (const SnapshotSummary& snapshot : *snapshots)
            list.push_back(snapshot.toJson());
        object["snapshots"] = std::move(list);
    }
    if (ip)
        object["ip"] = *ip;
    if (sshHost)
        object["sshHost"] = *sshHost;
    if (sshPort)
        object["sshPort"] = *sshPort;
    if (sshHostKeyAlias)
        object["sshHostKeyAlias"] = *sshHostKeyAlias;
    return object;
}

template <typename T> static std::optional<std::vector<T>> optionalList(const Json& object, std::string_view key)
{
    const Json* value = JsonRead::member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_array())
        throw DecodingError("Expected an array for " + std::string(key) + ".");
    std::vector<T> list;
    list.reserve(value->size());
    for (const Json& element : *value)
        list.push_back(T::fromJson(element));
    return list;
}

ControlResponse ControlResponse::fromJson(const Json& object)
{
    ControlResponse response;
    response.ok = JsonRead::boolean(JsonRead::required(object, "ok"), "ok");
    response.error = JsonRead::optionalString(object, "error");
    response.message = JsonRead::optionalString(object, "message");
    response.vms = optionalList<VMSummary>(object, "vms");
    if (const Json* vm = JsonRead::member(object, "vm"); vm && !vm->is_null())
        response.vm = VMSummary::fromJson(*vm);
    response.snapshots = optionalList<SnapshotSummary>(object, "snapshots");
    response.ip = JsonRead::optionalString(object, "ip");
    response.sshHost = JsonRead::optionalString(object, "sshHost");
    response.sshPort = JsonRead::optionalInteger(object, "sshPort");
    response.sshHostKeyAlias = JsonRead::optionalString(object, "sshHostKeyAlias");
    return response;
}

}
