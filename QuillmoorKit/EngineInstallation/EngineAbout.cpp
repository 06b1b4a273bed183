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
        // The engine is the system's own QEMU packages: the package manager updates and removes
        // them, and the store follows them, so there is nothing to reinstall or remove here.
        if (status.installation) {
            about.status = "Installed from the system's QEMU " + status.installation->version
                + " packages. System updates keep it current.";
            about.licences = status.installation->root / "LICENSES" / "COPYING";
        } else {
            about.status = "Installed from the system's QEMU packages. System updates keep it current.";
        }
        about.managedBySystem = true;
        break;
    }
    return about;
}

}
