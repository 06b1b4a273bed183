// Whatever a server sends first, as the connection test hands it to the banner parser and the report.
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/SSHBanner.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto banner = qm::SSHBanner::parse(bytes)) {
        if (banner->protocolVersion.empty() || banner->software.empty()
            || (banner->comments && banner->comments->empty()))
            __builtin_trap();
        (void)banner->summary();
        (void)banner->guessedOS();
    }
    qm::RemoteMachine machine;
    machine.host = "example.com";
    qm::ConnectionProbeResult result { qm::ConnectionProbeResult::Resolution::resolved("192.0.2.1"),
        qm::PortCheck::open(0.01, qm::PortCheck::Greeting::line(std::string(bytes))), std::nullopt, std::nullopt };
    qm::ConnectionReport report = qm::ConnectionReporter::report(machine, result);
    if (report.lines.size() != 1)
        __builtin_trap();
    return 0;
}
