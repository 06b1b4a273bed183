#include "QuillmoorKit/Shell/TroubleshootingGuide.h"

#include "QuillmoorKit/Rules/VMErrorExplainer.h"

#include <cctype>

namespace qm {

namespace QuillmoorHelpLinks {

    std::string guide(const Preferences& preferences)
    {
        std::string base = preferences.stringValue(guideBaseKey, defaultGuideBase);
        if (base.rfind("https://", 0) != 0 || base.size() <= 8)
            base = defaultGuideBase;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base + "/quillmoor/guide";
    }

    const std::string& guide()
    {
        static const std::string address = guide(Preferences::standard());
        return address;
    }

    std::string guideURL(const std::string& guide, const std::optional<std::string>& anchor)
    {
        if (!anchor || anchor->empty())
            return guide;
        // An anchor that can't stand in an address leaves the guide's own address.
        for (unsigned char c : *anchor)
            if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'))
                return guide;
        return guide + "#" + *anchor;
    }

    std::string guideURL(const std::optional<std::string>& anchor)
    {
        return guideURL(guide(), anchor);
    }

}

namespace TroubleshootingGuide {

    std::optional<std::string> Entry::guideURL() const
    {
        if (!guideAnchor)
            return std::nullopt;
        return QuillmoorHelpLinks::guideURL(guideAnchor);
    }

    const std::vector<Entry>& entries()
    {
        using R = VMProblem::Recovery;
        static const std::vector<Entry> table = [] {
            // Only what can happen on this system: macOS guests, Apple's catalogue and restore images
            // don't exist here.
            return std::vector<Entry> {
                { "settings",
                    VMProblem("These Settings Won't Work",
                        "This computer can't run the VM with its current settings. Lower its cores or memory.",
                        R::none()),
                    "Open VM Settings (Ctrl+Alt+,) ▸ Hardware and lower the cores or memory. If the VM was copied from "
                    "another computer, it may ask for more than this one has.",
                    "troubleshooting" },
                { "disk-full",
                    VMProblem(
                        "Disk Full", "The disk holding your VMs is full. Free some space, then try again.", R::retry()),
                    "Delete images you no longer need in Downloads, delete old snapshots in Storage, or move the "
                    "library to a bigger disk in Settings ▸ General.",
                    "disk-space" },
                { "disk",
                    VMProblem("The Disk Can't Be Opened", "Disk.img is damaged or in use by another app.", R::none()),
                    "Quit apps that may have the disk open, such as disk utilities or a backup in progress, then "
                    "start the VM again. If it still fails, restore a snapshot.",
                    "troubleshooting" },
                { "suspend",
                    VMProblem("Couldn't Suspend", "The VM's state couldn't be saved. It is still running.", R::retry()),
                    "Suspending writes the VM's memory to disk, so it needs about that much free space. Free some "
                    "space and try again, or shut the VM down instead.",
                    "disk-space" },
                { "resume",
                    VMProblem("Couldn't Resume Saved State",
                        "The suspended state couldn't be restored. Try again, or discard it and start fresh. "
                        "Starting fresh loses whatever was open in the VM when it was suspended.",
                        R::discardSavedState()),
                    "Choose Machine ▸ Discard Saved State…, then start the VM. It starts fresh, so unsaved work in "
                    "it is lost.",
                    "troubleshooting" },
                { "download",
                    VMProblem("Download Interrupted",
                        "Check your internet connection. The download picks up where it stopped.", R::retry()),
                    "If your connection works, a VPN or firewall may be blocking the download. You can pause or "
                    "resume downloads in Downloads.",
                    "troubleshooting" },
                { "not-supported",
                    VMProblem("Not Supported on This Computer", "This computer or its Linux version can't do that.",
                        R::none()),
                    "Some features need hardware support or a newer system on this computer. Update the system, "
                    "or turn the feature off in VM Settings.",
                    "troubleshooting" },
                { "kvm",
                    VMProblem("VMs Run Slowly", "Your account can't use KVM, so VMs run emulated, many times slower.",
                        R::none()),
                    "KVM (/dev/kvm) is for the members of the “kvm” group. Run “sudo usermod -aG kvm $USER” in a "
                    "terminal, then log out and log in again. The VM's details say when this is what slows it.",
                    "troubleshooting" },
            };
        }();
        return table;
    }

}

}
