// Round trips of a `list` request answered with 500 VMs: our control socket server against a
// bare echo server of the same shape (one line in, the same reply bytes out, one connection per
// request), in interleaved rounds. Both are driven by the same raw client, which reads the reply's
// bytes without decoding them, and both send reply bytes prepared once: this measures the server
// (accept, read and decode the request, write the reply), not the reply's encoder, which is timed
// on its own.
//   ControlBench [requests per round] [rounds]
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"
#include "bench/BenchSupport.h"
#include "bench/ControlBenchSupport.h"

#include <cstdio>

using namespace qm;

namespace {

ControlResponse listResponse(size_t count)
{
    ControlResponse response;
    response.ok = true;
    response.vms = std::vector<VMSummary> {};
    for (size_t i = 0; i < count; ++i) {
        VMSummary summary;
        summary.id = UUID::random();
        summary.name = "Ubuntu Server " + std::to_string(i);
        summary.os = "linux";
        summary.osVersion = "24.04";
        summary.state = i % 3 ? "stopped" : "running";
        summary.cpus = 4;
        summary.memoryMB = 8192;
        summary.diskGB = 64;
        summary.path = "/home/someone/.local/share/Quillmoor/Library/Ubuntu Server " + std::to_string(i) + ".quillmoor";
        response.vms->push_back(summary);
    }
    return response;
}
}

int main(int argc, char** argv)
{
    const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    TemporaryFolder folder;
    ControlResponse response = listResponse(500);
    const std::string encoded = ControlCodec::encode(response);
    const std::string request = ControlCodec::encode(ControlRequest::make(ControlCommand::list)) + "\n";

    bench::EchoServer echo(folder.path() / "echo.sock", encoded);
    ControlSocketServer ours(folder.path() / "Control/control.sock", [&](std::string line) {
        ControlRequest decoded = ControlCodec::decodeRequest(line);
        if (decoded.command != ControlCommand::list)
            return ControlCodec::encode(ControlResponse::failure("Unexpected."));
        return encoded;
    });
    ours.start();

    std::vector<char> buffer(1 << 20);
    size_t oursBytes = 0, echoBytes = 0;
    const auto result = bench::comparePair(
        rounds,
        [&] {
            for (int i = 0; i < requests; ++i)
                oursBytes = bench::rawRoundTrip(ours.path(), request, buffer);
        },
        [&] {
            for (int i = 0; i < requests; ++i)
                echoBytes = bench::rawRoundTrip(folder.path() / "echo.sock", request, buffer);
        });
    bench::require(oursBytes == echoBytes && echoBytes == encoded.size() + 1, "both servers send the same reply");
    // What the pairing leaves out: encoding the reply, which a real `list` does per request.
    size_t encodedBytes = 0;
    const double encodeSeconds = bench::secondsOf([&] {
        for (int i = 0; i < requests; ++i)
            encodedBytes += ControlCodec::encode(response).size();
    });
    bench::require(encodedBytes == encoded.size() * size_t(requests), "encode");
    // Whether the client's own decoding would matter: what one decode of the reply costs.
    const double decodeSeconds = bench::secondsOf([&] {
        for (int i = 0; i < requests; ++i)
            bench::require(ControlCodec::decodeResponse(encoded).vms->size() == 500, "decode");
    });

    std::printf("list of 500 VMs, reply %zu bytes, %d requests a side and round, raw client\n"
                "  measures the server only: both sides send reply bytes prepared once\n",
        encoded.size(), requests);
    bench::report("list round trip", "echo server", result, 0, rounds);
    std::printf("  cost of the reply ours/echo %.2fx (goal at most 2x); per request ours %.3f ms, echo %.3f ms\n",
        1 / result.ratio, result.oursSeconds * 1e3 / requests, result.peerSeconds * 1e3 / requests);
    std::printf(
        "  encoding the reply (left out of both sides) costs %.3f ms per request\n", encodeSeconds * 1e3 / requests);
    std::printf("  a client decoding the reply would add %.3f ms per request\n", decodeSeconds * 1e3 / requests);
    return 0;
}
