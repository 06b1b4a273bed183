#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include "Platform/Core/FileIO.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qm {

namespace {

    std::string_view trimmedLine(std::string_view line)
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        return line;
    }

    // Exec's words as the desktop entry rules quote them, field codes (%f, %U, ...) dropped.
    std::optional<std::vector<std::string>> execWords(std::string_view exec)
    {
        std::vector<std::string> words;
        std::string word;
        bool inWord = false, quoted = false;
        for (size_t i = 0; i < exec.size(); ++i) {
            char c = exec[i];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                } else if (c == '\\' && i + 1 < exec.size()) {
                    word += exec[++i];
                } else {
                    word += c;
                }
            } else if (c == '"') {
                quoted = inWord = true;
            } else if (c == ' ' || c == '\t') {
                if (inWord)
                    words.push_back(std::exchange(word, {}));
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (quoted)
            return std::nullopt;
        if (inWord)
            words.push_back(word);
        std::erase_if(words, [](const std::string& w) { return w.size() == 2 && w[0] == '%'; });
        if (words.empty())
            return std::nullopt;
        return words;
    }

    // Names as a person sorts them: "kitty" before "Terminal".
    std::string foldedName(const TerminalApp& terminal)
    {
        std::string name = terminal.displayName;
        std::transform(
            name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
        return name;
    }

    bool listHas(std::string_view list, std::string_view item)
    {
        while (!list.empty()) {
            size_t end = list.find(';');
            if (list.substr(0, end) == item)
                return true;
            list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        }
        return false;
    }

}

TerminalApp TerminalApps::fallback()
{
    return { fallbackID, "Default Terminal", { fallbackID } };
}

std::map<std::string, std::string> TerminalApps::desktopEntryKeys(std::string_view text)
{
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimmedLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        size_t equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos)
            continue;
        std::string key(trimmedLine(line.substr(0, equals)));
        if (key.find('[') == std::string::npos)
            keys.emplace(key, trimmedLine(line.substr(equals + 1)));
    }
    return keys;
}

std::optional<TerminalApp> TerminalApps::fromDesktopEntry(std::string_view id, std::string_view text)
{
    auto keys = TerminalApps::desktopEntryKeys(text);
    auto value = [&keys](const char* key) { return keys.contains(key) ? keys[key] : std::string(); };
    if (value("Type") != "Application" || value("NoDisplay") == "true" || value("Hidden") == "true"
        || !listHas(value("Categories"), "TerminalEmulator") || value("Name").empty())
        return std::nullopt;
    auto program = execWords(value("Exec"));
    if (!program)
        return std::nullopt;
    return TerminalApp { std::string(id), value("Name"), std::move(*program) };
}

std::vector<std::filesystem::path> TerminalApps::applicationFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome == '/')
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (home && *home == '/')
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        size_t end = dirs.find(':');
        std::string_view dir = dirs.substr(0, end);
        if (dir.starts_with("/"))
            folders.emplace_back(std::filesystem::path(dir) / "applications");
        dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    }
    return folders;
}

std::vector<TerminalApp> TerminalApps::installed(
    const std::vector<std::filesystem::path>& folders, const ProgramCheck& runs)
{
    std::map<std::string, std::optional<TerminalApp>> byID;
    for (const auto& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::string id = entry.path().filename().string();
            if (entry.path().extension() != ".desktop" || byID.contains(id))
                continue;
            // A hidden or broken entry still hides the same id further down the list.
            std::optional<std::string> text;
            try {
                text = FileIO::read(entry.path(), size_t(1) << 20);
            } catch (const std::exception&) {
            }
            byID[id] = text ? fromDesktopEntry(id, *text) : std::nullopt;
        }
    }
    std::vector<TerminalApp> terminals;
    for (auto& [id, terminal] : byID) {
        if (terminal && runs(terminal->program.front()))
            terminals.push_back(std::move(*terminal));
    }
    std::stable_sort(terminals.begin(), terminals.end(),
        [](const TerminalApp& a, const TerminalApp& b) { return foldedName(a) < foldedName(b); });
    if (runs(fallbackID))
        terminals.push_back(fallback());
    return terminals;
}

TerminalApp TerminalApps::chosen(const std::vector<TerminalApp>& installed, const std::optional<std::string>& storedID)
{
    auto found = std::find_if(installed.begin(), installed.end(),
        [&storedID](const TerminalApp& terminal) { return storedID && terminal.id == *storedID; });
    return found != installed.end() ? *found : fallback();
}

std::vector<std::string> TerminalApps::launchArguments(
    const TerminalApp& terminal, const std::vector<std::string>& program)
{
    // How each terminal takes a command with its arguments; "-e" for the rest (xterm, konsole and
    // Debian's x-terminal-emulator rule).
    static const std::map<std::string, std::vector<std::string>> separators {
        { "gnome-terminal", { "--" } },
        { "kgx", { "--" } },
        { "ptyxis", { "--" } },
        { "xfce4-terminal", { "-x" } },
        { "terminator", { "-x" } },
        { "mate-terminal", { "-x" } },
        { "kitty", {} },
        { "foot", {} },
        { "wezterm", { "start", "--" } },
    };
    std::vector<std::string> words = terminal.program;
    std::string name = std::filesystem::path(words.front()).filename().string();
    auto found = separators.find(name);
    const std::vector<std::string> dashE { "-e" };
    const auto& separator = found != separators.end() ? found->second : dashE;
    words.insert(words.end(), separator.begin(), separator.end());
    words.insert(words.end(), program.begin(), program.end());
    return words;
}

}
