/*
 * Converts the recorded device set of a VM to and from JSON. Absent and false are kept apart for
 * the USB controller but merged on writing for the two Linux devices.
 */
#include "QuillmoorKit/Configuration/SavedDeviceLayout.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

SavedDeviceLayout SavedDeviceLayout::fromJson(const Json& json)
{
    using namespace JsonRead;
    SavedDeviceLayout layout;
    // required and boolean both get the key, so the same name must stand in each call.
    layout.clipboardSharing = boolean(required(json, "clipboardSharing"), "clipboardSharing");
    layout.serialConsole = boolean(required(json, "serialConsole"), "serialConsole");
    layout.sharedFolderDevice = boolean(required(json, "sharedFolderDevice"), "sharedFolderDevice");
    layout.usbController = optionalBool(json, "usbController");
    layout.linuxAgentSocket = optionalBool(json, "linuxAgentSocket");
    layout.linuxToolsDisc = optionalBool(json, "linuxToolsDisc");
    if (const Json* disc = member(json, "installerDisc"); disc && !disc->is_null())
        layout.installerDisc = AttachedMedia::fromJson(*disc);
    return layout;
}

Json SavedDeviceLayout::toJson() const
{
    Json json { { "clipboardSharing", clipboardSharing }, { "serialConsole", serialConsole },
        { "sharedFolderDevice", sharedFolderDevice } };
    // Tests whether a value is set, not whether it is true: a known false is written and reads
    // back as false.
    if (usbController)
        json["usbController"] = *usbController;
    // Recorded only as present; an explicit false reads the same as absent.
    if (linuxAgentSocket.value_or(false))
        json["linuxAgentSocket"] = true;
    // A false held here comes back as none, which == treats as different from false.
    if (linuxToolsDisc.value_or(false))
        json["linuxToolsDisc"] = true;
    if (installerDisc)
        json["installerDisc"] = installerDisc->toJson();
    return json;
}

}
