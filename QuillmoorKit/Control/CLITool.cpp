#include "QuillmoorKit/Control/CLITool.h"

#include "QuillmoorKit/Control/CLIFormatter.h"
#include "QuillmoorKit/Control/CLIHelp.h"
#include "QuillmoorKit/Control/CLIParser.h"
#include "QuillmoorKit/Control/CLIValue.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketError.h"

namespace qm::CLITool {

namespace {

    struct Printer {
        std::ostream& out;
        std::ostream& err;

        void complain(const std::string& text) { err << "quillmoor: " << text << "\n"; }
        void print(const std::optional<std::string>& text)
        {
            if (text)
                out << *text << "\n";
        }
    };

    int code(CLIExitCode value)
    {
        return int(value);
    }

    int runRequest(
        ControlRequest request, CLIOutputFormat format, const CLIToolEnvironment& environment, Printer& printer)
    {
        // The application reads paths against its own working folder; a typed path means the user's.
        if ((request.command == ControlCommand::exportVM || request.command == ControlCommand::importVM)
            && request.argument)
            request.argument
                = CLIArchivePath::resolve(*request.argument, environment.workingFolder, environment.homeFolder);
        ControlResponse response = ControlSocketClient::send(request, environment.socket);
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't do that."));
            return code(CLIExitCode::failure);
        }
        if (format == CLIOutputFormat::json)
            printer.print(CLIFormatter::json(response, request.command));
        else
            printer.print(CLIFormatter::text(response, request.command));
        return code(CLIExitCode::success);
    }

    int runStatus(const CLIInvocation::Status& status, const CLIToolEnvironment& environment, Printer& printer)
    {
        ControlResponse response
            = ControlSocketClient::send(ControlRequest::make(ControlCommand::list), environment.socket);
        if (!response.ok) {
            printer.complain(response.error.value_or("Quillmoor couldn't list its VMs."));
            return code(CLIExitCode::failure);
        }
        try {
            VMSummary summary = VMSummary::find(status.vm, response.vms.value_or(std::vector<VMSummary> {}));
            printer.print(status.format == CLIOutputFormat::json ? VMSummary::jsonText(summary)
                                                                 : VMSummary::detailsText(summary));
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
            auto usage = CLIHelp::usage(help->topic);
            printer.print(usage ? *usage : CLIHelp::text());
            return code(CLIExitCode::success);
        }
        if (std::holds_alternative<CLIInvocation::Version>(invocation.value)) {
            out << "quillmoor " << environment.version << "\n";
            return code(CLIExitCode::success);
        }
        if (auto* request = std::get_if<CLIInvocation::Request>(&invocation.value))
            return runRequest(request->request, request->format, environment, printer);
        if (auto* status = std::get_if<CLIInvocation::Status>(&invocation.value))
            return runStatus(*status, environment, printer);
        printer.complain("ssh isn't available in this version of the tool.");
        return code(CLIExitCode::unavailable);
    } catch (const ControlSocketError& error) {
        printer.complain(error.text());
        return code(CLIExitCode::unavailable);
    } catch (const Error& error) {
        printer.complain(error.text());
        return code(CLIExitCode::failure);
    }
}

}
