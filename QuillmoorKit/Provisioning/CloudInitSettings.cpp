/*
 * Gathers what a Linux guest's first boot needs into one value, checks it and folds recipes into
 * it. Nothing here runs the check by itself, so callers have to ask for it. Recipes change the
 * settings in place and have to be applied before the settings are used.
 */
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"

#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"

#include <algorithm>

namespace qm {

CloudInitSettings CloudInitSettings::make(const CloudImage& image, const UUID& vmID, std::string_view vmName,
    std::string username, std::string fullName, std::optional<std::string> passwordHash,
    std::vector<std::string> sshKeys, std::optional<std::string> timezone, bool installDesktop, bool rosetta)
{
    // The MAC address, extra groups and agent payload aren't set here; they stay empty until
    // filled in later.
    CloudInitSettings settings;
    settings.instanceID = CloudInitSeed::instanceID(vmID);
    settings.hostname = LinuxAccount::hostname(vmName);
    settings.username = std::move(username);
    settings.fullName = std::move(fullName);
    settings.passwordHash = std::move(passwordHash);
    settings.sshKeys = std::move(sshKeys);
    settings.timezone = std::move(timezone);
    settings.adminGroup = image.adminGroup;
    settings.packages = image.guestPackages;
    settings.installDesktop = installDesktop;
    settings.desktopPackages = image.desktopPackages;
    settings.rosetta = rosetta;
    settings.writesNetworkConfig = image.writesNetworkConfig;
    settings.loginShell = image.effectiveLoginShell();
    settings.initSystem = image.effectiveInitSystem();
    settings.packageManager = image.effectivePackageManager();
    settings.displayManager = image.displayManager;
    return settings;
}

std::vector<std::string> CloudInitSettings::problems() const
{
    std::vector<std::string> out;
    if (auto problem = LinuxAccount::userNameProblem(username))
        out.push_back(*problem);
    // One way in is enough: an ssh key without a password passes. This doesn't depend on the user
    // name check, so both problems can come back together.
    if (!passwordHash && sshKeys.empty())
        out.push_back("Add a password so you can log in.");
    return out;
}

void CloudRecipes::apply(const CloudRecipe& recipe, CloudInitSettings& settings)
{
    auto holds = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    if (recipe.desktop) {
        settings.installDesktop = true;
        // Replaces the image's list, so the last desktop recipe applied wins; settings.packages
        // stays as it was.
        settings.desktopPackages = recipe.packages;
    } else {
        auto before = settings.packages;
        for (const auto& package : recipe.packages)
            if (!holds(before, package))
                settings.packages.push_back(package);
    }
    // Runs for desktop recipes too. The check reads the growing list, so a group named twice is
    // added once.
    for (const auto& group : recipe.userGroups.value_or(std::vector<std::string>()))
        if (!holds(settings.extraGroups, group))
            settings.extraGroups.push_back(group);
}

}
