#include "QuillmoorKit/Control/RemoteSummary.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

RemoteSummary RemoteSummary::make(const RemoteMachine& machine)
{
    RemoteSummary summary;
    summary.id = machine.id;
    summary.name = machine.name;
    summary.host = machine.host;
    if (!machine.user.empty())
        summary.user = machine.user;
    summary.port = machine.port;
    summary.sshAlias = machine.sshAlias;
    summary.identityFile = machine.identityFile;
    summary.provider = toString(machine.provider);
    summary.ssh = machine.sshTarget().displayCommand();
    return summary;
}

Json RemoteSummary::toJson() const
{
    Json object { { "kind", kind }, { "id", id.text() }, { "name", name }, { "host", host }, { "port", port },
        { "provider", provider }, { "ssh", ssh } };
    if (user)
        object["user"] = *user;
    if (sshAlias)
        object["sshAlias"] = *sshAlias;
    if (identityFile)
        object["identityFile"] = *identityFile;
    return object;
}

RemoteSummary RemoteSummary::fromJson(const Json& object)
{
    using namespace JsonRead;
    RemoteSummary summary;
    summary.kind = string(required(object, "kind"), "kind");
    summary.id = uuid(required(object, "id"), "id");
    summary.name = string(required(object, "name"), "name");
    summary.host = string(required(object, "host"), "host");
    summary.user = optionalString(object, "user");
    summary.port = integer(required(object, "port"), "port");
    summary.sshAlias = optionalString(object, "sshAlias");
    summary.identityFile = optionalString(object, "identityFile");
    summary.provider = string(required(object, "provider"), "provider");
    summary.ssh = string(required(object, "ssh"), "ssh");
    return summary;
}

}
