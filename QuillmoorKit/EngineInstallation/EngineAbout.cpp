#include "QuillmoorKit/EngineInstallation/EngineAbout.h"

namespace qm {

EngineAbout EngineAbout::of(const EngineStore::Status& status)
{
    using Kind = EngineStore::Status::Kind;
    EngineAbout about;
    switch (status.kind) {
    case Kind::unavailable:
        about.shown = false;
        break;
    case Kind::notInstalled:
        about.status = "Not installed. Windows VMs need it.";
        about.installTitle = "Install";
        break;
    case Kind::downloading:
    case Kind::installing:
        about.status = "Installing…";
        break;
    case Kind::failed:
        about.status = "Couldn't install the engine: " + status.message;
        about.statusIsProblem = true;
        about.installTitle = "Try Again";
        break;
    case Kind::installed:
        if (status.installation) {
            about.status = "Installed, QEMU " + status.installation->version + ".";
            about.licences = status.installation->root / "LICENSES" / "COPYING";
        } else {
            about.status = "Installed.";
        }
        about.canReinstall = true;
        about.canRemove = true;
        break;
    }
    return about;
}

}
