#include "QuillmoorKit/Engine/QEMULaunchPlan.h"

namespace qm {

QEMULaunchPlan QEMULaunchPlan::viaLauncher(const std::filesystem::path& launcher, pid_t parent) const
{
    QEMULaunchPlan plan { launcher, { std::to_string(parent) } };
    if (keepsGroups)
        plan.arguments.push_back("--keep-groups");
    plan.arguments.insert(plan.arguments.end(), { "--", executable.string() });
    plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
    return plan;
}

std::vector<std::string> QEMULaunchPlan::commandLine() const
{
    std::vector<std::string> words { executable.string() };
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}
