#include "QuillmoorKit/EngineInstallation/EngineAbout.h"

#include <string_view>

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
        // Made from packages already installed, so nothing is downloaded: it is set up when needed.
        about.status = "Not set up yet. Quillmoor sets it up from the system's QEMU packages when a VM needs it.";
        about.installTitle = "Set Up Now";
        break;
    case Kind::downloading:
    case Kind::installing:
        about.status = "Setting up…";
        break;
    case Kind::failed:
        about.status = "Couldn't set up the engine: " + status.message;
        about.statusIsProblem = true;
        if (status.canRetry)
            about.installTitle = "Try Again";
        else
            about.showsInstall = false;
        break;
    case Kind::installed:
        // The engine is the system's own QEMU packages: the package manager updates and removes
        // them, and the store follows them, so there is nothing to reinstall or remove here.
        if (status.installation) {
            // QEMU's own version ("7.2"), not the package's "1:7.2+dfsg-7+deb12u18", which would
            // wrap the line.
            std::string_view version = status.installation->version;
            if (auto colon = version.find(':'); colon != std::string_view::npos)
                version.remove_prefix(colon + 1);
            version = version.substr(0, version.find_first_of("+-~"));
            about.status = "Installed from the system's QEMU " + std::string(version)
                + " packages. System updates keep it current.";
            about.licences = status.installation->root / "LICENSES" / "COPYING";
        } else {
            about.status = "Installed from the system's QEMU packages. System updates keep it current.";
        }
        about.managedBySystem = true;
        about.showsInstall = false;
        break;
    }
    return about;
}

}
