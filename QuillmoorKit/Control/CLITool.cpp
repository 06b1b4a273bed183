/*
 * Runs one invocation of the command-line tool, from parsing its words to choosing the exit code.
 * Most commands become a request over the application's control socket, and if the application
 * isn't there it may be opened and asked again. Connecting by ssh combines the application's VMs
 * with the stored remote machines, picks one target and hands over the finished arguments. Helpers
 * report a refused request themselves and return a code, while connection failures travel as
 * exceptions to run, which maps them to exit codes.
 */
#include "QuillmoorKit/Control/CLITool.h"

#include "Platform/Core/ArgumentVector.h"
#include "QuillmoorKit/Control/CLIFormatter.h"
#include "QuillmoorKit/Control/CLIHelp.h"
#include "QuillmoorKit/Control/CLIParser.h"
#include "QuillmoorKit/Control/CLISSH.h"
#include "QuillmoorKit/Control/CLIValue.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/TerminalText.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qm::CLITool {

namespace {

    // Everything the tool writes passes here: texts built from stored data never carry a control
    // character to the terminal.
    struct Printer {
        std::ostream& out;
        std::ostream& err;

        // Goes to the error stream with the tool's name in front, so that text or JSON on the
        // output stream stays free of messages.
        void complain(const std::string& text) { err << "quillmoor: " << TerminalText::visible(text) << "\n"; }
        void print(const std::optional<std::string>& text)
        {
            if (text)
                out << TerminalText::visible(*text, true) << "\n";
        }
        void printJSON(const std::string& json) { out << TerminalText::escapedJSON(json) << "\n"; }
    };

    int code(CLIExitCode value)
    {
        return int(value);
    }

    // The application couldn't be reached or opened: what happened, and what the person can do.
    struct Unopened {
        // Thrown by askOnceStarted and caught by type in run, where it ends with the same exit
        // code as an application that can't be reached.
        std::string text;
    };

    // Without a log path there is no sentence at all. The leading space lets callers append the
    // result directly.
    std::string whatItWrote(const std::filesystem::path& log)
    {
        return log.empty() ? "" : " What it wrote is in “" + log.string() + "”.";
    }

    Unopened unopened(const CLIAppStartResult& result)
    {
        switch (result.outcome) {
        case CLIAppStart::noDesktop:
            return { "Quillmoor isn't running, and there's no desktop session here to open it in. Start Quillmoor "
                     "first, then try again." };
        case CLIAppStart::notAnswering:
            return { "Quillmoor is running but doesn't answer. "
                + (result.reason.empty() ? "Quit it, then try again." : result.reason) };
        case CLIAppStart::stoppedUnanswered:
            return { "Quillmoor didn't answer in time, so the copy opened for this request was closed again."
                + whatItWrote(result.log) };
        case CLIAppStart::answering:
        // An application that answers is never reported through here by askOnceStarted; the case
        // is listed so that the switch covers it, and shares the general sentence with an ordinary
        // failure.
        case CLIAppStart::failed:
            break;
        }
        return { "Quillmoor isn't running, and it couldn't be opened."
            + (result.reason.empty() ? "" : " " + result.reason) + whatItWrote(result.log) };
    }

    // The request again once the application, which wasn't running or didn't read it, has been
    // opened in the background (or answers again); `failure` when there is nothing to open it with.
    ControlResponse askOnceStarted(
        const ControlRequest& request, const CLIToolEnvironment& environment, const ControlSocketError& failure)
    {
        // Only these two kinds mean that the request wasn't acted on. Sending it again after any
        // other failure could carry out a command twice.
        bool untaken = failure.kind() == ControlSocketErrorKind::notRunning
            || failure.kind() == ControlSocketErrorKind::notTaken;
        if (!untaken || !environment.startApplication)
            throw failure;
        auto started = environment.startApplication();
        if (started.outcome != CLIAppStart::answering)
            throw unopened(started);
        // Sent outside any retry: a second failure goes straight to the caller, so the application
        // is started at most once for a request.
        return ControlSocketClient::send(request, environment.socket);
    }

    ControlResponse ask(const ControlRequest& request, const CLIToolEnvironment& environment)
    {
        try {
            return ControlSocketClient::send(request, environment.socket);
        } catch (const ControlSocketError& error) {
            return askOnceStarted(request, environment, error);
        }
    }

    // Takes the request by value, because the path of an export or import is rewritten before it
    // is sent.
    int runRequest(
        ControlRequest request, CLIOutputFormat format, const CLIToolEnvironment& environment, Printer& printer)
    {
        // The application reads paths against its own working folder; a typed path means the user's.
        if ((request.command == ControlCommand::exportVM || request.command == ControlCommand::importVM)
            && request.argument)
            request.argument
                = CLIArchivePath::resolve(*request.argument, environment.workingFolder, environment.homeFolder);
        ControlResponse response = ask(request, environment);
        // Here the application was reached and said no, which exits as a failure; not reaching it
        // at all is an exception and gets a different code.
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't do that."));
            return code(CLIExitCode::failure);
        }
        if (format == CLIOutputFormat::json)
            printer.printJSON(CLIFormatter::json(response, request.command));
        else
            printer.print(CLIFormatter::text(response, request.command));
        return code(CLIExitCode::success);
    }

    struct RemoteMachines {
        std::vector<RemoteMachine> machines;
        // Tells an unreadable store apart from an empty one. The list is still printed in both
        // cases, but only the readable one ends in success.
        bool readable = true;
    };

    // A store that can't be read costs its machines, not the VMs: the user hears why.
    RemoteMachines loadRemoteMachines(const CLIToolEnvironment& environment, Printer& printer)
    {
        try {
            return { RemoteMachineStore { environment.remoteMachines }.load(), true };
        } catch (const Error& error) {
            printer.complain(
                "Couldn't read the remote machines in “" + environment.remoteMachines.string() + "”: " + error.text());
            return { {}, false };
        }
    }

    int runList(
        const ControlRequest& request, CLIOutputFormat format, const CLIToolEnvironment& environment, Printer& printer)
    {
        // Asked before the store is read, so when the application can't be reached the user hears
        // of that alone.
        ControlResponse response = ask(request, environment);
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't list its VMs."));
            return code(CLIExitCode::failure);
        }
        RemoteMachines remotes = loadRemoteMachines(environment, printer);
        std::vector<VMSummary> vms = response.vms.value_or(std::vector<VMSummary> {});
        if (format == CLIOutputFormat::json)
            printer.printJSON(CLIFormatter::listJSON(vms, remotes.machines));
        else
            printer.print(CLIFormatter::listText(vms, remotes.machines));
        // The VMs have been printed by now, yet a script can still tell from the code that the
        // list lacks the remote machines.
        return code(remotes.readable ? CLIExitCode::success : CLIExitCode::failure);
    }

    std::string unusableUser(const std::string& user)
    {
        return "“" + user + "” can't be used as a user name.";
    }

    int runSSHCommand(
        const std::vector<std::string>& arguments, const CLIToolEnvironment& environment, Printer& printer)
    {
        if (!environment.runSSH) {
            printer.complain("ssh can't be run from here.");
            return code(CLIExitCode::unavailable);
        }
        // The exit code of the ssh run is passed on unchanged.
        return environment.runSSH(arguments);
    }

    // Loads the remote machines, asks for the VMs, resolves the typed name against both, and then
    // builds the arguments for the kind that was found. The difficulty is an application that
    // can't be reached: that must not block a remote machine, but must still be reported if the
    // name might have meant a VM.
    int runSSH(const CLIInvocation::SSH& ssh, const CLIToolEnvironment& environment, Printer& printer)
    {
        RemoteMachines remotes = loadRemoteMachines(environment, printer);
        std::vector<VMReference> vms;
        std::optional<ControlSocketError> unreachable;
        try {
            auto list = ControlRequest::make(ControlCommand::list);
            ControlResponse response;
            // The inner handler decides whether opening the application is worthwhile. If the name
            // already resolves among the remote machines alone, the rethrow lands in the outer
            // handler and nothing is opened.
            try {
                response = ControlSocketClient::send(list, environment.socket);
            } catch (const ControlSocketError& error) {
                // A remote machine of that name is reached without the application.
                if (std::holds_alternative<CLISSH::Resolution::Remote>(
                        CLISSH::resolve(ssh.vm, {}, remotes.machines).value))
                    throw;
                // If the application can't be opened, this throws Unopened, which the outer
                // handler doesn't catch; the command ends there with that explanation.
                response = askOnceStarted(list, environment, error);
            }
            if (!response.ok) {
                printer.complain(response.error.value_or("Quillmoor couldn't list its VMs."));
                return code(CLIExitCode::failure);
            }
            // Besides its name, a VM can be meant by its file name without the extension: a path
            // ending in “Dev Box.vm” gives “Dev Box”.
            for (const VMSummary& summary : response.vms.value_or(std::vector<VMSummary> {}))
                vms.push_back({ summary.id, summary.name, std::filesystem::path(summary.path).stem().string() });
        } catch (const ControlSocketError& error) {
            // Remote machines are reached without the application.
            if (remotes.machines.empty())
                throw;
            // Kept for later instead of thrown: it matters only if the name turns out not to be a
            // remote machine.
            unreachable = error;
        }

        CLISSH::Resolution resolution = CLISSH::resolve(ssh.vm, vms, remotes.machines);
        if (auto* remote = std::get_if<CLISSH::Resolution::Remote>(&resolution.value)) {
            auto arguments = CLISSH::remoteArguments(remote->machine, ssh.user, ssh.arguments);
            if (!arguments) {
                // Either the typed user or the stored settings can make the arguments unusable.
                // The user is checked first, so a bad one is blamed even if the settings are bad
                // as well.
                printer.complain(ssh.user && !SSHTarget::isValidUser(*ssh.user)
                        ? unusableUser(*ssh.user)
                        : "The SSH settings of “" + remote->machine.name + "” can't be used. Check them in Quillmoor.");
                return code(CLIExitCode::failure);
            }
            return runSSHCommand(*arguments, environment, printer);
        }
        // The name may have meant a VM that nobody could ask about.
        if (unreachable)
            throw *unreachable;
        if (auto* failure = std::get_if<CLISSH::Resolution::Failure>(&resolution.value)) {
            printer.complain(failure->message);
            return code(CLIExitCode::failure);
        }

        // Remote and Failure have both returned above, so VM is the alternative left.
        const std::string& id = std::get<CLISSH::Resolution::VM>(resolution.value).id;
        // Sent directly and not through ask: getting this far means the list was just answered, so
        // there is no reason to open the application.
        ControlResponse response
            = ControlSocketClient::send(ControlRequest::make(ControlCommand::ip, id), environment.socket);
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't find the VM's address."));
            return code(CLIExitCode::failure);
        }
        // A forwarded endpoint is how this host reaches the guest, whatever address the guest has.
        bool forwarded = response.sshHost && response.sshPort;
        // Host and port count only as a pair; with one of them missing, the VM's own address is
        // used without a port. A missing address becomes empty text, which vmArguments refuses.
        std::string address = forwarded ? *response.sshHost : response.ip.value_or("");
        std::optional<SSHHostKey> hostKey;
        // With no known-hosts path, ssh is run without a host key of its own. Otherwise the alias
        // from the reply is used, or one derived from the VM's identifier, so the key isn't tied
        // to an address that may change.
        if (!environment.knownHosts.empty())
            hostKey
                = SSHHostKey::make(response.sshHostKeyAlias.value_or(GuestHostKeys::alias(id)), environment.knownHosts);
        // The folder has to exist by the time ssh is started with the file inside it.
        if (hostKey)
            hostKey->makeFolder();
        auto arguments = CLISSH::vmArguments(
            address, ssh.user, ssh.arguments, forwarded ? response.sshPort : std::nullopt, hostKey);
        if (!arguments) {
            printer.complain(ssh.user && !SSHTarget::isValidUser(*ssh.user)
                    ? unusableUser(*ssh.user)
                    : "The VM's address “" + address + "” isn't an IPv4 address, so ssh can't reach it.");
            return code(CLIExitCode::failure);
        }
        return runSSHCommand(*arguments, environment, printer);
    }

    int runStatus(const CLIInvocation::Status& status, const CLIToolEnvironment& environment, Printer& printer)
    {
        // There is no request for a single VM here: the whole list is fetched and the VM is picked
        // from it on this side.
        ControlResponse response = ask(ControlRequest::make(ControlCommand::list), environment);
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't list its VMs."));
            return code(CLIExitCode::failure);
        }
        // The search reports a name it can't settle by throwing, and its message becomes the
        // complaint.
        try {
            VMSummary summary = VMSummary::find(status.vm, response.vms.value_or(std::vector<VMSummary> {}));
            if (status.format == CLIOutputFormat::json)
                printer.printJSON(VMSummary::jsonText(summary));
            else
                printer.print(VMSummary::detailsText(summary));
            return code(CLIExitCode::success);
        } catch (const CLIFindFailure& failure) {
            printer.complain(failure.message());
            return code(CLIExitCode::failure);
        }
    }

}

int run(const std::vector<std::string>& arguments, const CLIToolEnvironment& environment, std::ostream& out,
    std::ostream& err)
{
    Printer printer { out, err };
    CLIInvocation invocation;
    // Parsing has its own handler, so a mistyped command ends with the usage code before anything
    // is sent or opened.
    try {
        invocation = CLIParser::parse(arguments);
    } catch (const CLIUsageError& error) {
        printer.complain(error.message());
        if (auto usage = CLIHelp::usage(error.topic()))
            err << *usage << "\n";
        return code(CLIExitCode::usage);
    }

    try {
        if (auto* help = std::get_if<CLIInvocation::Help>(&invocation.value)) {
            // A topic without usage text of its own gets the general help, and still counts as
            // success.
            auto usage = CLIHelp::usage(help->topic);
            printer.print(usage ? *usage : CLIHelp::text());
            return code(CLIExitCode::success);
        }
        if (std::holds_alternative<CLIInvocation::Version>(invocation.value)) {
            out << "quillmoor " << environment.version << "\n";
            return code(CLIExitCode::success);
        }
        if (auto* request = std::get_if<CLIInvocation::Request>(&invocation.value)) {
            // Listing has its own path because it adds the remote machines, which the
            // application's reply doesn't carry.
            if (request->request.command == ControlCommand::list)
                return runList(request->request, request->format, environment, printer);
            return runRequest(request->request, request->format, environment, printer);
        }
        if (auto* status = std::get_if<CLIInvocation::Status>(&invocation.value))
            return runStatus(*status, environment, printer);
        // SSH is the one alternative left. A new kind of invocation needs a branch above, or
        // std::get throws std::bad_variant_access here.
        return runSSH(std::get<CLIInvocation::SSH>(invocation.value), environment, printer);
    } catch (const ControlSocketError& error) {
        printer.complain(error.text());
        // A request that got no answer has its own code, so scripts can tell it from an
        // application that wasn't reached.
        return code(
            error.kind() == ControlSocketErrorKind::unanswered ? CLIExitCode::unanswered : CLIExitCode::unavailable);
    } catch (const Unopened& failure) {
        printer.complain(failure.text);
        return code(CLIExitCode::unavailable);
    } catch (const Error& error) {
        printer.complain(error.text());
        return code(CLIExitCode::failure);
    }
}

// On success the process becomes ssh and this never returns, so ssh's exit code is what the shell
// sees. Returning at all means that the start failed.
int execSSH(const std::vector<std::string>& arguments, std::ostream& err)
{
    static constexpr const char* program = "/usr/bin/ssh";
    // By convention the first word is the program's own name; the caller's arguments follow it.
    // execv takes the path separately and doesn't search PATH.
    std::vector<std::string> words { "ssh" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Must outlive the call below, which reads the words through its pointers.
    ArgumentVector argv(std::move(words));
    ::execv(program, argv.data());
    // Saved at once, since writing to the stream could overwrite errno.
    int error = errno;
    if (error == ENOENT)
        err << "quillmoor: ssh isn't installed (" << program << " is missing).\n";
    else
        err << "quillmoor: execv failed: " << std::strerror(error) << ".\n";
    return code(CLIExitCode::unavailable);
}

}
