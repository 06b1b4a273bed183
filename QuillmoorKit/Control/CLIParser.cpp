/*
 * Turns the words of a command line into one CLIInvocation, or throws a CLIUsageError that names
 * the verb whose usage fits. parse() picks a parser by the first word and passes it the rest. Most
 * parsers run scanOptions(), which splits options from positionals, then consume the positionals
 * from the front: takeVM() first, then a name or path, and rejectExtraArguments() last to refuse
 * what is left. ssh and set walk their words themselves because their options take values or end
 * differently. Nothing here contacts a VM or changes any state; the result is plain data.
 */
#include "QuillmoorKit/Control/CLIParser.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Control/CLIValue.h"
#include "QuillmoorKit/Control/ExactValue.h"

#include <algorithm>
#include <charconv>

namespace qm {

// Maps a raw status back to the enum: 69 gives unavailable, 2 gives nullopt. A new exit code has
// to be added to this list as well, or it is reported as unknown.
std::optional<CLIExitCode> cliExitCode(int32_t value)
{
    for (CLIExitCode code : { CLIExitCode::success, CLIExitCode::failure, CLIExitCode::usage, CLIExitCode::unavailable,
             CLIExitCode::unanswered }) {
        if (int32_t(code) == value)
            return code;
    }
    return std::nullopt;
}

namespace CLIParser {

    namespace {
        // The options shared by the verbs that go through scanOptions(). parseSet() handles --json
        // on its own and does not use this set.
        const std::set<std::string> formatOptions { "--json", "--format" };

        std::string curly(std::string_view text)
        {
            return "“" + std::string(text) + "”";
        }

        // Takes the set by value, so the shared formatOptions is copied and not extended.
        std::set<std::string> with(std::set<std::string> options, std::initializer_list<std::string> more)
        {
            options.insert(more);
            return options;
        }

        CLIInvocation request(ControlRequest request, CLIOutputFormat format)
        {
            return CLIInvocation { CLIInvocation::Request { std::move(request), format } };
        }

        // A decimal integer with an optional sign and nothing else.
        std::optional<int64_t> integer(std::string_view text)
        {
            // from_chars accepts a minus sign but no plus, so one leading plus is dropped here:
            // "+4" gives 4.
            if (!text.empty() && text.front() == '+')
                text.remove_prefix(1);
            if (text.empty() || text.front() == '+')
                return std::nullopt;
            int64_t value = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Both checks are needed. "4x" parses as 4 but stops at the x, and a number too large
            // for 64 bits sets the error.
            if (error != std::errc() || end != text.data() + text.size())
                return std::nullopt;
            return value;
        }

        // Serves the verbs of the form "verb VM [options]". With takesNewName a second positional
        // becomes the request's argument, so "clone dev copy" yields VM "dev" and argument "copy".
        CLIInvocation vmCommand(const std::vector<std::string>& words, ControlCommand command, const std::string& topic,
            const std::set<std::string>& allowed, bool takesNewName = false)
        {
            ScannedArguments scanned = scanOptions(words, topic, allowed);
            ControlRequest built = ControlRequest::make(command, takeVM(scanned));
            // The new name is optional. It must be removed here, or the check below would reject
            // it as extra.
            if (takesNewName && !scanned.positionals.empty()) {
                built.argument = scanned.positionals.front();
                scanned.positionals.erase(scanned.positionals.begin());
            }
            rejectExtraArguments(topic, scanned.positionals);
            // These can be read for every verb, because scanOptions() has already refused any flag
            // the verb doesn't allow. "pause dev --force" throws before getting here.
            built.headless = scanned.flags.contains("--headless");
            built.disposable = scanned.flags.contains("--disposable");
            built.force = scanned.flags.contains("--force") || scanned.flags.contains("-f");
            return request(std::move(built), scanned.format);
        }
    }

    // Splits words into positionals, flags and output format in one pass, so options may stand
    // before, between or after positionals. Names outside `allowed` throw, and `topic` is kept in
    // the result so that takeVM() can name the right verb.
    ScannedArguments scanOptions(
        const std::vector<std::string>& words, const std::string& topic, const std::set<std::string>& allowed)
    {
        ScannedArguments scanned;
        scanned.topic = topic;
        bool optionsEnded = false;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            // Tested before anything else, so after the first "--" even a second "--" or a word
            // like "-x" is a positional. That is how a VM whose name starts with a dash can be
            // given.
            if (optionsEnded) {
                scanned.positionals.push_back(word);
                continue;
            }
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            // A lone "-" counts as a positional, not as an option.
            if (!word.starts_with("-") || word == "-") {
                scanned.positionals.push_back(word);
                continue;
            }
            std::string name = word;
            std::optional<std::string> value;
            // Only long options split at "=", and at the first one: "--format=json" becomes name
            // "--format" and value "json". A short word such as "-f=1" stays whole and is looked
            // up under that full name.
            if (size_t equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
            }
            // Checked before any value is read, so an option the verb doesn't know never swallows
            // the following word.
            if (!allowed.contains(name))
                throw CLIUsageError("Unknown option " + curly(name) + ".", topic);
            if (name == "--json") {
                scanned.format = CLIOutputFormat::json;
            } else if (name == "--format") {
                if (!value) {
                    if (i + 1 >= words.size())
                        throw CLIUsageError("“--format” needs json or text.", topic);
                    // Takes the next word whatever it looks like, and the increment keeps the loop
                    // from reading it again. "--format --json" therefore fails with "--json" as an
                    // unknown format.
                    value = words[++i];
                }
                // The format is matched without regard to case. When several format options are
                // given the last one wins, so "--json --format text" ends as text.
                std::string lower = Text::lowercased(*value);
                if (lower == "json")
                    scanned.format = CLIOutputFormat::json;
                else if (lower == "text")
                    scanned.format = CLIOutputFormat::text;
                else
                    throw CLIUsageError("Unknown format " + curly(*value) + ". Use json or text.", topic);
            } else {
                // The flags are a set, so repeating one changes nothing.
                scanned.flags.insert(name);
            }
        }
        return scanned;
    }

    // Removes the first positional and returns it trimmed of spaces and tabs. It changes
    // `scanned`, so it has to run before a caller reads a name or path from the front. A missing
    // name and one made only of blanks give the same error.
    std::string takeVM(ScannedArguments& scanned)
    {
        if (scanned.positionals.empty())
            throw CLIUsageError("Name the VM.", scanned.topic);
        std::string name = std::string(Text::trimmed(scanned.positionals.front(), Text::spacesAndTabs));
        scanned.positionals.erase(scanned.positionals.begin());
        if (name.empty())
            throw CLIUsageError("Name the VM.", scanned.topic);
        return name;
    }

    // Call this last, when the positionals a verb understands have been removed. Only the first
    // leftover is reported.
    void rejectExtraArguments(const std::string& topic, const std::vector<std::string>& positionals)
    {
        if (!positionals.empty())
            throw CLIUsageError("Unexpected argument " + curly(positionals.front()) + ".", topic);
    }

    // Verbs are matched exactly and with case. Aliases such as "ls" or "rm" lead to the same
    // parser as the main word, and errors then carry the main word as their topic, because that is
    // what the help is looked up by.
    CLIInvocation parse(const std::vector<std::string>& arguments)
    {
        // No words at all is a request for the general help, not a mistake.
        if (arguments.empty())
            return CLIInvocation { CLIInvocation::Help {} };
        const std::string& verb = arguments.front();
        std::vector<std::string> rest(arguments.begin() + 1, arguments.end());

        if (verb == "-h" || verb == "--help" || verb == "help") {
            CLIInvocation::Help help;
            // Only the first word after help is used, and it isn't checked here.
            if (!rest.empty())
                help.topic = rest.front();
            return CLIInvocation { help };
        }
        if (verb == "-v" || verb == "--version" || verb == "version")
            return CLIInvocation { CLIInvocation::Version {} };
        if (verb == "list" || verb == "ls") {
            ScannedArguments scanned = scanOptions(rest, "list", formatOptions);
            rejectExtraArguments("list", scanned.positionals);
            return request(ControlRequest::make(ControlCommand::list), scanned.format);
        }
        if (verb == "start")
            return vmCommand(
                rest, ControlCommand::start, "start", with(formatOptions, { "--headless", "--disposable" }));
        if (verb == "stop")
            return vmCommand(rest, ControlCommand::stop, "stop", with(formatOptions, { "--force", "-f" }));
        // Verbs that need nothing beyond a VM and the format options. Each word doubles as its own
        // help topic, so an alias added here would become the topic too.
        static const std::pair<const char*, ControlCommand> simple[] = {
            { "suspend", ControlCommand::suspend },
            { "pause", ControlCommand::pause },
            { "resume", ControlCommand::resume },
            { "open", ControlCommand::open },
            { "ip", ControlCommand::ip },
        };
        for (const auto& [word, command] : simple) {
            if (verb == word)
                return vmCommand(rest, command, verb, formatOptions);
        }
        if (verb == "clone")
            return vmCommand(rest, ControlCommand::clone, "clone", formatOptions, true);
        if (verb == "snapshot" || verb == "snapshots")
            return parseSnapshot(rest);
        if (verb == "ssh")
            return parseSSH(rest);
        if (verb == "status" || verb == "info")
            return parseStatus(rest);
        if (verb == "set" || verb == "config" || verb == "configure")
            return parseSet(rest);
        if (verb == "export")
            return parseExport(rest);
        if (verb == "import")
            return parseImport(rest);
        if (verb == "delete" || verb == "rm" || verb == "remove")
            return parseDelete(rest);
        // No verb was recognized, so neither of these errors has a topic to show usage for.
        if (verb.starts_with("-"))
            throw CLIUsageError("Unknown option " + curly(verb) + ".", std::nullopt);
        throw CLIUsageError("Unknown command " + curly(verb) + ".", std::nullopt);
    }

    // Expects the action first, then the VM, then possibly a snapshot name. "snapshot restore dev
    // clean" gives VM "dev" and argument "clean". Options may stand anywhere after the action.
    CLIInvocation parseSnapshot(const std::vector<std::string>& words)
    {
        const std::string topic = "snapshot";
        if (words.empty())
            throw CLIUsageError("Say what to do: create, list, restore or delete.", topic);
        const std::string& sub = words.front();
        ScannedArguments scanned = scanOptions({ words.begin() + 1, words.end() }, topic, formatOptions);
        // Runs before the action is checked, so "snapshot frob" complains about the missing VM,
        // and only "snapshot frob dev" about the unknown action.
        std::string vm = takeVM(scanned);
        // Removes the name it returns, so that whatever remains afterwards is truly extra.
        auto takeName = [&]() -> std::optional<std::string> {
            if (scanned.positionals.empty())
                return std::nullopt;
            std::string name = scanned.positionals.front();
            scanned.positionals.erase(scanned.positionals.begin());
            return name;
        };
        // Starts as a create request; the other branches below replace the command and keep the
        // VM.
        ControlRequest built = ControlRequest::make(ControlCommand::snapshotCreate, vm);
        if (sub == "create" || sub == "take") {
            // A name is optional when creating, so nullopt is passed on as it is.
            built.argument = takeName();
        } else if (sub == "list" || sub == "ls") {
            // Takes no name, so in "snapshot list dev old" the word "old" stays behind and is
            // rejected below.
            built.command = ControlCommand::snapshotList;
        } else if (sub == "restore" || sub == "revert") {
            built.command = ControlCommand::snapshotRestore;
            built.argument = takeName();
            if (!built.argument)
                throw CLIUsageError("Name the snapshot to restore.", topic);
        } else if (sub == "delete" || sub == "rm") {
            built.command = ControlCommand::snapshotDelete;
            built.argument = takeName();
            if (!built.argument)
                throw CLIUsageError("Name the snapshot to delete.", topic);
        } else {
            throw CLIUsageError("Unknown snapshot command " + curly(sub) + ".", topic);
        }
        rejectExtraArguments(topic, scanned.positionals);
        return request(std::move(built), scanned.format);
    }

    // Splits at the first "--": our own options and the target stand before it, and everything
    // after it is kept word for word for ssh. "ssh -l bob dev -- -p 2222" gives user "bob", VM
    // "dev" and arguments "-p" and "2222".
    CLIInvocation parseSSH(const std::vector<std::string>& words)
    {
        const std::string topic = "ssh";
        // Without a "--" this is the end of the words, so the loop below covers them all and the
        // arguments stay empty.
        auto separator = std::find(words.begin(), words.end(), "--");
        CLIInvocation::SSH ssh;
        if (separator != words.end())
            ssh.arguments.assign(separator + 1, words.end());
        std::vector<std::string> positionals;
        for (auto word = words.begin(); word != separator; ++word) {
            if (*word == "-l" || *word == "--user") {
                // The user name must come before the separator. In "-l -- dev" the option has no
                // value, and reading on would take the "--" itself.
                if (word + 1 == separator)
                    throw CLIUsageError(curly(*word) + " needs a user name.", topic);
                ssh.user = *++word;
            } else if (word->starts_with("-")) {
                throw CLIUsageError("Unknown option " + curly(*word) + ". Put ssh options after “--”.", topic);
            } else {
                positionals.push_back(*word);
            }
        }
        if (positionals.empty())
            throw CLIUsageError("Name the VM.", topic);
        if (positionals.size() > 1)
            throw CLIUsageError("Too many arguments.", topic);
        std::string target = positionals.front();
        // The user@vm form is split only when no user option was given; otherwise the target is
        // kept whole as the VM's name. The first "@" divides it, so "bob@dev" gives user "bob" and
        // VM "dev".
        if (!ssh.user) {
            if (size_t at = target.find('@'); at != std::string::npos) {
                ssh.user = target.substr(0, at);
                target = target.substr(at + 1);
            }
        }
        // Catches "bob@", which leaves nothing after the split, while "@dev" is caught by the
        // empty user check that follows.
        if (target.empty())
            throw CLIUsageError("Name the VM.", topic);
        if (ssh.user && ssh.user->empty())
            throw CLIUsageError("The user name is empty.", topic);
        ssh.vm = target;
        return CLIInvocation { ssh };
    }

    // Has no default way to delete: exactly one of --permanently and --to-trash must be given, so
    // a bare "delete dev" can't destroy anything.
    CLIInvocation parseDelete(const std::vector<std::string>& words)
    {
        const std::string topic = "delete";
        ScannedArguments scanned
            = scanOptions(words, topic, with(formatOptions, { "--permanently", "--to-trash", "--keep-installer" }));
        std::string vm = takeVM(scanned);
        rejectExtraArguments(topic, scanned.positionals);
        bool permanently = scanned.flags.contains("--permanently"), toTrash = scanned.flags.contains("--to-trash");
        if (permanently && toTrash)
            throw CLIUsageError("Choose one: --permanently or --to-trash.", topic);
        if (!permanently && !toTrash)
            throw CLIUsageError("Say how to delete " + curly(vm)
                    + ": --permanently (frees the space now and can't be undone) or --to-trash.",
                topic);
        ControlRequest built = ControlRequest::make(ControlCommand::deleteVM, vm);
        // Exactly one of the two flags is set by now, so testing one decides the mode.
        built.removal = permanently ? VMRemovalMode::permanent : VMRemovalMode::trash;
        built.keepInstaller = scanned.flags.contains("--keep-installer");
        return request(std::move(built), scanned.format);
    }

    // Reads its own options because nearly all of them take a value, which scanOptions() supports
    // only for --format. The changes gather in a local set, so an error at any word drops
    // everything and no partial request gets out.
    CLIInvocation parseSet(const std::vector<std::string>& words)
    {
        const std::string topic = "set";
        enum class Option { cores, memory, disk, display, retina, resize, clipboard, background, sound, microphone };
        // Several spellings share one Option, so an alias needs only a row here and no new case in
        // the switch.
        static const std::pair<const char*, Option> valueOptions[] = {
            { "--cpus", Option::cores },
            { "--cores", Option::cores },
            { "--memory", Option::memory },
            { "--ram", Option::memory },
            { "--disk", Option::disk },
            { "--display", Option::display },
            { "--resolution", Option::display },
            { "--retina", Option::retina },
            { "--hidpi", Option::retina },
            { "--resize", Option::resize },
            { "--auto-resize", Option::resize },
            { "--clipboard", Option::clipboard },
            { "--background", Option::background },
            { "--sound", Option::sound },
            { "--microphone", Option::microphone },
            { "--mic", Option::microphone },
        };

        VMSettingsChangeSet changes;
        CLIOutputFormat format = CLIOutputFormat::text;
        std::vector<std::string> positionals;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (!word.starts_with("-") || word == "-") {
                positionals.push_back(word);
                continue;
            }
            // There are no short options here, so a word with a single dash is refused at once.
            if (!word.starts_with("--"))
                throw CLIUsageError("Unknown option " + curly(word) + ".", topic);
            size_t equals = word.find('=');
            // Without "=" the position is npos and substr returns the whole word.
            std::string name = word.substr(0, equals);
            std::optional<std::string> inlineValue;
            if (equals != std::string::npos)
                inlineValue = word.substr(equals + 1);
            if (name == "--json") {
                format = CLIOutputFormat::json;
                continue;
            }
            if (name == "--discard-saved-state") {
                changes.discardSavedState = true;
                continue;
            }
            auto found = std::find_if(std::begin(valueOptions), std::end(valueOptions),
                [&](const auto& option) { return name == option.first; });
            if (found == std::end(valueOptions))
                throw CLIUsageError("Unknown option " + curly(name) + ".", topic);
            std::string value;
            // An inline value counts even when empty: "--memory=" passes an empty string on to be
            // judged, and doesn't take the next word instead.
            if (inlineValue) {
                value = *inlineValue;
            } else {
                if (i + 1 >= words.size())
                    throw CLIUsageError(curly(name) + " needs a value.", topic);
                // Takes the next word even if it starts with a dash. "--cpus -2" thus reads -2 and
                // is refused as a number of cores, not as an unknown option.
                value = words[++i];
            }
            switch (found->second) {
            case Option::cores: {
                auto cores = integer(std::string(Text::trimmed(value, Text::spacesAndTabs)));
                // Only the lower bound is checked here: 0 and negative numbers fail, with no upper
                // limit.
                if (!cores || *cores < 1)
                    throw CLIUsageError(curly(value) + " isn't a number of cores.", topic);
                changes.cpus = cores;
                break;
            }
            case Option::memory:
                changes.memoryMB = ExactValue::parse(value, ExactValue::Kind::memory);
                if (!changes.memoryMB)
                    throw CLIUsageError(curly(value) + " isn't a memory size. Try 8G or 8192M.", topic);
                break;
            case Option::disk:
                changes.diskGB = ExactValue::parse(value, ExactValue::Kind::disk);
                if (!changes.diskGB)
                    throw CLIUsageError(curly(value) + " isn't a disk size. Try 80G or 1T.", topic);
                // Set along with diskGB each time, so if --disk is repeated both fields come from
                // the last value.
                changes.diskMB = ExactValue::partDiskMB(value);
                break;
            case Option::display: {
                auto size = CLIValue::displaySize(value);
                if (!size)
                    throw CLIUsageError(curly(value) + " isn't a size. Use WIDTHxHEIGHT, like 1920x1080.", topic);
                // One option fills both fields, so width and height are never changed separately
                // from here.
                changes.displayWidth = size->first;
                changes.displayHeight = size->second;
                break;
            }
            case Option::retina:
                changes.retina = CLIValue::onOff(name, value, topic);
                break;
            case Option::resize:
                changes.autoResize = CLIValue::onOff(name, value, topic);
                break;
            case Option::clipboard:
                changes.clipboard = CLIValue::onOff(name, value, topic);
                break;
            case Option::background:
                changes.runsInBackground = CLIValue::onOff(name, value, topic);
                break;
            case Option::sound:
                changes.soundOutput = CLIValue::onOff(name, value, topic);
                break;
            case Option::microphone:
                changes.microphone = CLIValue::onOff(name, value, topic);
                break;
            }
        }
        // Checked after the loop, so a mistake in an option is reported before a missing VM.
        if (positionals.empty() || std::string(Text::trimmed(positionals.front(), Text::spacesAndTabs)).empty())
            throw CLIUsageError("Name the VM.", topic);
        if (positionals.size() > 1)
            throw CLIUsageError("Unexpected argument " + curly(positionals[1]) + ".", topic);
        // Refuses a command that names a VM but changes nothing, rather than sending an empty
        // request.
        if (changes.isEmpty())
            throw CLIUsageError("Say what to change, for example --cpus 4 or --memory 8G.", topic);
        ControlRequest built = ControlRequest::make(ControlCommand::set, positionals.front());
        built.settings = changes;
        return request(std::move(built), format);
    }

    // The VM comes first and the destination second. The path goes into the request exactly as
    // typed, without the trimming a VM name gets.
    CLIInvocation parseExport(const std::vector<std::string>& words)
    {
        const std::string topic = "export";
        ScannedArguments scanned = scanOptions(words, topic, formatOptions);
        std::string vm = takeVM(scanned);
        // An empty word, as an unset shell variable in quotes would give, is treated like a
        // missing one.
        if (scanned.positionals.empty() || scanned.positionals.front().empty())
            throw CLIUsageError("Say where to save the archive.", topic);
        std::string path = scanned.positionals.front();
        scanned.positionals.erase(scanned.positionals.begin());
        rejectExtraArguments(topic, scanned.positionals);
        ControlRequest built = ControlRequest::make(ControlCommand::exportVM, vm);
        built.argument = path;
        return request(std::move(built), scanned.format);
    }

    // The only positional is the path of what to import, so takeVM() isn't used and the request is
    // made without a VM.
    CLIInvocation parseImport(const std::vector<std::string>& words)
    {
        const std::string topic = "import";
        ScannedArguments scanned = scanOptions(words, topic, formatOptions);
        if (scanned.positionals.empty() || scanned.positionals.front().empty())
            throw CLIUsageError("Name the archive or VM to import.", topic);
        std::string path = scanned.positionals.front();
        scanned.positionals.erase(scanned.positionals.begin());
        rejectExtraArguments(topic, scanned.positionals);
        ControlRequest built = ControlRequest::make(ControlCommand::importVM);
        built.argument = path;
        return request(std::move(built), scanned.format);
    }

    // Returns its own Status alternative instead of a ControlRequest, so whoever handles the
    // result must deal with it separately from the Request cases.
    CLIInvocation parseStatus(const std::vector<std::string>& words)
    {
        const std::string topic = "status";
        ScannedArguments scanned = scanOptions(words, topic, formatOptions);
        std::string vm = takeVM(scanned);
        rejectExtraArguments(topic, scanned.positionals);
        return CLIInvocation { CLIInvocation::Status { vm, scanned.format } };
    }

}

}
