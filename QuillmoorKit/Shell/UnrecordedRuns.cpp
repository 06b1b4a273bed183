#include "QuillmoorKit/Shell/UnrecordedRuns.h"

#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <algorithm>

namespace qm::UnrecordedRuns {

namespace {

    constexpr size_t kept = 10;

    std::string quoted(const std::string& name)
    {
        return "\u201C" + VMFormat::isolated(name) + "\u201D";
    }

    std::string names(const std::vector<Run>& runs)
    {
        std::string text;
        for (size_t i = 0; i < runs.size(); ++i)
            text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + quoted(runs[i].name);
        return text;
    }

    std::string settingsFiles(const std::vector<Run>& runs)
    {
        std::string text;
        for (size_t i = 0; i < runs.size(); ++i)
            text += std::string(i == 0             ? ""
                            : i + 1 == runs.size() ? " and "
                                                   : ", ")
                + "\u201C" + runs[i].package + "/Config.json\u201D";
        return text;
    }

    bool anyBooted(const std::vector<Run>& runs)
    {
        return std::any_of(runs.begin(), runs.end(), [](const Run& run) { return run.booted; });
    }

    // What the VMs are taken for without what their runs told.
    std::string consequence(const std::vector<Run>& runs, bool future)
    {
        bool one = runs.size() == 1;
        std::string text = (one ? quoted(runs[0].name) : std::string("They")) + " "
            + (future     ? "will count"
                    : one ? "counts"
                          : "count")
            + " as not run since before " + (one ? "it" : "them");
        if (anyBooted(runs))
            text += std::string(", and ") + (one ? "its guest as one" : "their guests as ones")
                + " that never booted: a new network card would give " + (one ? "it its" : "them their")
                + " first boot again, with new host keys";
        return text + ".";
    }

}

std::vector<Run> find(const LibraryModel& library)
{
    std::vector<Run> runs;
    for (auto& item : library.items()) {
        if (!item->hasRunFactsKeptNowhere())
            continue;
        item->saveRunFactsAgain();
        if (!item->hasRunFactsKeptNowhere() || !item->config())
            continue;
        bool booted = item->config()->hasBootedSeed();
        try {
            booted = booted && !item->bundle().readConfig().hasBootedSeed();
        } catch (const std::exception&) {
        }
        runs.push_back({ item->name(), item->bundle().url().string(), item->saveError().value_or(""), booted });
    }
    return runs;
}

Alert quitAlert(const std::vector<Run>& runs)
{
    bool one = runs.size() == 1;
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = one ? "The Run of " + quoted(runs[0].name) + " Isn't Recorded"
                            : std::to_string(runs.size()) + " Runs Aren't Recorded";
    alert.informativeText = "Neither " + settingsFiles(runs) + " nor Quillmoor's own folder \u201C"
        + RunFactsRecord::defaultURL().parent_path().string() + "\u201D can be written now, so what "
        + (one ? "this run of " : "the last runs of ") + names(runs) + " told would be lost. If you quit now, "
        + consequence(runs, true)
        + "\n\nTo keep it, make those folders writable for you, then quit again. The VM's inspector says what keeps "
          "each from being written.";
    alert.buttons = { { quitAnyway, true }, { dontQuit, false } };
    alert.cancelButton = 1;
    return alert;
}

void keepForNextLaunch(Preferences& preferences, const std::vector<Run>& runs)
{
    if (runs.empty())
        return;
    auto list = Json::array();
    for (size_t i = runs.size() > kept ? runs.size() - kept : 0; i < runs.size(); ++i)
        list.push_back({ { "name", runs[i].name }, { "path", runs[i].package }, { "booted", runs[i].booted } });
    preferences.setValue(key, list);
    preferences.flush();
}

VMProblem notice(const std::vector<Run>& runs)
{
    bool one = runs.size() == 1;
    std::string title = one ? "The Last Run of " + quoted(runs[0].name) + " Wasn't Recorded"
                            : std::to_string(runs.size()) + " Runs Weren't Recorded";
    std::string message = "When Quillmoor last quit, neither " + settingsFiles(runs)
        + " nor its own folder could be written, so what " + (one ? "the last run of " : "the last runs of ")
        + names(runs) + " told was lost. " + consequence(runs, false);
    if (anyBooted(runs))
        message += std::string(" Before you give ") + (one ? "it" : "them")
            + " a new network card, make those folders writable for you and start " + (one ? "it" : "each")
            + " once, so that Quillmoor sees again that " + (one ? "its guest has" : "their guests have") + " booted.";
    return VMProblem(title, message);
}

std::optional<VMProblem> takeNotice(Preferences& preferences)
{
    auto value = preferences.value(key);
    if (!value)
        return std::nullopt;
    preferences.remove(key);
    preferences.flush();
    std::vector<Run> runs;
    if (value->is_array())
        for (auto& entry : *value)
            if (entry.is_object() && entry.value("name", Json()).is_string() && entry.value("path", Json()).is_string())
                runs.push_back({ entry["name"].get<std::string>(), entry["path"].get<std::string>(), "",
                    entry.value("booted", Json(false)).is_boolean() && entry["booted"].get<bool>() });
    if (runs.empty())
        return std::nullopt;
    return notice(runs);
}

}
