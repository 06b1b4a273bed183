/*
 * Checks the advice word for word against made-up probe results, so no network is needed. Small
 * helpers build a machine and a result, and tables pair them with the expected lines, tip and
 * overall tone. A change to any text in the reporter has to be repeated here. Further tests cover
 * the check before probing, the data kept from the greeting, and the formatting helpers.
 */
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <gtest/gtest.h>

using namespace qm;
using Tone = ConnectionReport::Tone;
using Resolution = ConnectionProbeResult::Resolution;
using Greeting = PortCheck::Greeting;

namespace {

// Gives a machine that is valid for a direct test; fields not set here keep their defaults, which
// the expected texts rely on, such as port 22 for SSH and 3389 for Remote Desktop. A user name is
// set unless a test passes an empty one, which keeps the user hint out of most rows.
RemoteMachine reportMachine(RemoteOS os, RemoteProvider provider = RemoteProvider::other, std::string user = "ann")
{
    RemoteMachine value;
    value.name = "Build Server";
    value.host = "build.example.com";
    value.user = std::move(user);
    value.os = os;
    value.provider = provider;
    return value;
}

// A result whose lookup succeeded. A check left as nullopt counts as not made, and the reporter
// then writes no line for it.
ConnectionProbeResult resolved(std::optional<PortCheck> ssh, std::optional<PortCheck> remoteDesktop = std::nullopt,
    std::optional<PortCheck> screenSharing = std::nullopt, std::string address = "192.0.2.7")
{
    return { Resolution::resolved(std::move(address)), std::move(ssh), std::move(remoteDesktop),
        std::move(screenSharing) };
}

PortCheck greeted(std::string line)
{
    // 12.5 ms lies right between two whole numbers, so the "13 ms" in the expected lines also
    // checks the rounding.
    return PortCheck::open(0.0125, Greeting::line(std::move(line)));
}

// A greeting that names its system, for rows where the detected one matters.
const std::string ubuntu = "SSH-2.0-OpenSSH_9.6p1 Ubuntu-3ubuntu13.5";

}

// Covers each way out of the precheck, including the two where it returns nothing and the probe
// may go on.
TEST(ConnectionReport, PrecheckSettlesWhatNeedsNoNetwork)
{
    RemoteMachine proxied = reportMachine(RemoteOS::linux);
    proxied.viaProxy = true;
    // With an alias set, the report names the alias and not the machine's own name.
    proxied.sshAlias = "prod";
    RemoteMachine jumped = reportMachine(RemoteOS::linux);
    jumped.jumpHost = "bastion";
    // The same jump host with an alias added is expected to pass the precheck, unlike the proxied
    // machine, which has an alias too.
    RemoteMachine aliasAndJump = jumped;
    aliasAndJump.sshAlias = "prod";
    RemoteMachine empty = reportMachine(RemoteOS::linux);
    empty.host = "";
    RemoteMachine blank = reportMachine(RemoteOS::linux);
    // Spaces aren't an empty host, so this reaches the validity check and gives a failure instead
    // of the warning.
    blank.host = "   ";
    RemoteMachine flag = reportMachine(RemoteOS::linux);
    // The ssh command would read a leading dash as an option, so this must not pass as a host
    // name.
    flag.host = "-oProxyCommand=x";

    auto one = [](Tone tone, std::string text) {
        // Tip, system and banner are left empty, so comparing whole reports also proves that the
        // precheck sets none of them.
        return ConnectionReport { { { tone, std::move(text) } }, {}, {}, {} };
    };
    struct Case {
        // Held by value, because the last row passes a temporary.
        RemoteMachine machine;
        std::optional<ConnectionReport> report;
    };
    const std::vector<Case> cases {
        { proxied,
            one(Tone::warning, "“prod” connects through a jump host, so it can't be tested directly. Use Open SSH.") },
        { jumped,
            one(Tone::warning,
                "“Build Server” connects through a jump host, so it can't be tested directly. Use Open SSH.") },
        { aliasAndJump, std::nullopt },
        { empty, one(Tone::warning, "No host name to test. Enter the host, or use Open SSH.") },
        { blank, one(Tone::failure, "“   ” isn't a host name or IP address.") },
        { flag, one(Tone::failure, "“-oProxyCommand=x” isn't a host name or IP address.") },
        { reportMachine(RemoteOS::linux), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine.host);
        EXPECT_EQ(RemoteConnectionProbe::precheck(c.machine), c.report);
    }
}

// Each row feeds one result through the reporter and compares all lines in order, the single tip
// and the overall tone. Where two parts could offer a tip, the expected one shows which wins.
TEST(ConnectionReport, TurnsProbeResultsIntoAdvice)
{
    RemoteMachine linux = reportMachine(RemoteOS::linux);
    RemoteMachine windows = reportMachine(RemoteOS::windows);
    // A Mac on AWS without a user name can draw both the Screen Sharing tip and the user hint, so
    // the rows using it show which is chosen.
    RemoteMachine mac = reportMachine(RemoteOS::macOS, RemoteProvider::aws, "");
    RemoteMachine awsNoUser = reportMachine(RemoteOS::linux, RemoteProvider::aws, "");
    RemoteMachine awsAlias = awsNoUser;
    // Differs from the machine above only in its alias, which must suppress the user hint.
    awsAlias.sshAlias = "prod";
    RemoteMachine hetzner = reportMachine(RemoteOS::linux, RemoteProvider::hetzner);
    RemoteMachine vnc = reportMachine(RemoteOS::linux);
    // Differs from the default, so the expected line proves that the machine's own port is shown.
    vnc.vncPort = 5901;
    RemoteMachine odd = reportMachine(RemoteOS::windows);
    // Two unusual ports show that each line, and the firewall tip, names the right one.
    odd.port = 2222;
    odd.rdpPort = 3390;

    const std::string openSSHTip = "Install and start the SSH server, e.g. “sudo apt install openssh-server”.";
    const std::string screenSharingWarning = " isn't reachable directly. “Open via SSH Tunnel” still works if VNC "
                                             "listens on the server.";
    struct Case {
        std::string name;
        // A reference to one of the machines above, which outlive the table; a temporary must not
        // be passed here.
        const RemoteMachine& machine;
        ConnectionProbeResult result;
        std::vector<ConnectionReport::Line> lines;
        std::optional<std::string> tip;
        Tone overall;
    };
    // The rows follow the reporter's order: lookup, SSH, then the other services. In "windows both
    // refused" both checks offer a tip and the SSH one stays. In "mac banner-less" the greeting
    // names no system, so the Mac setting counts and its tip beats the user hint. The long
    // greeting loses its tab to the filter and its space to trimming, then 60 letters are cut to
    // 40. The control-only one has nothing printable left, so its quotes are empty. With nothing
    // tested there are no lines, and the tone is success.
    const std::vector<Case> cases {
        { "lookup timed out", linux, { Resolution::failed("timed out"), {}, {}, {} },
            { { Tone::failure, "Couldn't look up “build.example.com”: timed out" } },
            "Check your internet connection or VPN.", Tone::failure },
        { "not found on Hetzner", hetzner, { Resolution::notFound(), {}, {}, {} },
            { { Tone::failure, "Can't find “build.example.com”. Check the spelling, or use the IP address." } },
            "Copy the External IP from the Hetzner console.", Tone::failure },
        { "not found elsewhere", linux, { Resolution::notFound(), {}, {}, {} },
            { { Tone::failure, "Can't find “build.example.com”. Check the spelling, or use the IP address." } },
            std::nullopt, Tone::failure },
        { "reached", linux, resolved(greeted(ubuntu)), { { Tone::success, "Reached OpenSSH 9.6 on Ubuntu in 13 ms." } },
            std::nullopt, Tone::success },
        { "windows both refused", windows, resolved(PortCheck::refused(), PortCheck::refused()),
            { { Tone::failure, "Host is up, but SSH isn't running on port 22." },
                { Tone::warning, "Remote Desktop is off (port 3389 refused)." } },
            "On Windows: Settings ▸ System ▸ Optional features ▸ add “OpenSSH Server”, then start the sshd service.",
            Tone::failure },
        { "linux refused", linux, resolved(PortCheck::refused()),
            { { Tone::failure, "Host is up, but SSH isn't running on port 22." } }, openSSHTip, Tone::failure },
        { "mac: banner, screen sharing closed", mac, resolved(greeted(ubuntu), std::nullopt, PortCheck::refused()),
            { { Tone::success, "Reached OpenSSH 9.6 on Ubuntu in 13 ms." },
                { Tone::warning, "Screen Sharing port 5900" + screenSharingWarning } },
            // The greeting says Linux, so the Mac advice isn't given; the user hint is.
            "AWS: “ubuntu” on Ubuntu, “ec2-user” on Amazon Linux, “admin” on Debian.", Tone::warning },
        { "mac banner-less: screen sharing tip", mac,
            resolved(greeted("SSH-2.0-OpenSSH_9.7"), std::nullopt, PortCheck::timedOut()),
            { { Tone::success, "Reached OpenSSH 9.7 in 13 ms." },
                { Tone::warning, "Screen Sharing port 5900" + screenSharingWarning } },
            "On the Mac: System Settings ▸ General ▸ Sharing ▸ Screen Sharing.", Tone::warning },
        { "aws without user", awsNoUser, resolved(greeted(ubuntu)),
            { { Tone::success, "Reached OpenSSH 9.6 on Ubuntu in 13 ms." } },
            "AWS: “ubuntu” on Ubuntu, “ec2-user” on Amazon Linux, “admin” on Debian.", Tone::success },
        { "aws with alias", awsAlias, resolved(greeted(ubuntu)),
            { { Tone::success, "Reached OpenSSH 9.6 on Ubuntu in 13 ms." } }, std::nullopt, Tone::success },
        { "aws timed out", awsNoUser, resolved(PortCheck::timedOut()),
            { { Tone::failure, "Can't reach 192.0.2.7:22: no answer." } },
            "On AWS, allow inbound TCP 22 from your IP in the instance's security group.", Tone::failure },
        { "windows timed out", odd, resolved(PortCheck::timedOut(), PortCheck::noRoute(), std::nullopt, "fe80::1"),
            { { Tone::failure, "Can't reach [fe80::1]:2222: no answer." },
                { Tone::warning, "Remote Desktop port 3390 didn't answer." } },
            "Check Windows Defender Firewall allows TCP 2222 on this network (Private vs Public).", Tone::failure },
        { "linux timed out", linux, resolved(PortCheck::timedOut()),
            { { Tone::failure, "Can't reach 192.0.2.7:22: no answer." } },
            "The machine may be off, or a firewall is blocking port 22.", Tone::failure },
        { "no route, IPv6", linux, resolved(PortCheck::noRoute(), std::nullopt, std::nullopt, "2001:db8::5"),
            { { Tone::failure, "No route to 2001:db8::5. Check the address, your network or VPN." } }, std::nullopt,
            Tone::failure },
        { "failed", linux, resolved(PortCheck::failed("Permission denied")),
            { { Tone::failure, "Couldn't connect to 192.0.2.7:22: Permission denied" } }, std::nullopt, Tone::failure },
        { "hung up", linux, resolved(PortCheck::open(0.1, Greeting::closed())),
            { { Tone::warning,
                "192.0.2.7:22 accepted, then hung up. The server may be limiting connections (fail2ban, too many "
                "attempts)." } },
            std::nullopt, Tone::warning },
        { "silent", linux, resolved(PortCheck::open(0.1, Greeting::silent())),
            { { Tone::warning, "Port 22 is open but didn't greet like an SSH server. Is this the right port?" } },
            std::nullopt, Tone::warning },
        { "long non-SSH greeting", linux, resolved(greeted(" \t" + std::string(60, 'h'))),
            { { Tone::warning,
                "Port 22 answered, but not with SSH (“" + std::string(40, 'h') + "…”). Is this the right port?" } },
            std::nullopt, Tone::warning },
        { "control-only greeting", linux, resolved(greeted("\x01\x02\x7f\xc3\xa9")),
            { { Tone::warning, "Port 22 answered, but not with SSH (“”). Is this the right port?" } }, std::nullopt,
            Tone::warning },
        { "remote desktop and vnc open", vnc,
            resolved(greeted(ubuntu), std::nullopt, PortCheck::open(0.001, Greeting::notRead())),
            { { Tone::success, "Reached OpenSSH 9.6 on Ubuntu in 13 ms." },
                { Tone::success, "Screen Sharing (VNC) is answering on port 5901." } },
            std::nullopt, Tone::success },
        { "windows rdp open", windows,
            resolved(PortCheck::open(0.0002, Greeting::line("SSH-2.0-OpenSSH_for_Windows_9.5")),
                PortCheck::open(0.001, Greeting::notRead())),
            { { Tone::success, "Reached OpenSSH for Windows 9.5 in 1 ms." },
                { Tone::success, "Remote Desktop is answering on port 3389." } },
            std::nullopt, Tone::success },
        { "nothing tested", linux, resolved(std::nullopt), {}, std::nullopt, Tone::success },
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as many rows share the same machine.
        SCOPED_TRACE(c.name);
        ConnectionReport report = ConnectionReporter::report(c.machine, c.result);
        EXPECT_EQ(report.lines, c.lines);
        EXPECT_EQ(report.tip, c.tip);
        EXPECT_EQ(report.overallTone(), c.overall);
    }
}

// The machine's system is set to "other", so a detected Linux can only have come from the
// greeting.
TEST(ConnectionReport, KeepsWhatTheGreetingRevealed)
{
    ConnectionReport report = ConnectionReporter::report(reportMachine(RemoteOS::other), resolved(greeted(ubuntu)));
    EXPECT_EQ(report.detectedOS, RemoteOS::linux);
    EXPECT_EQ(report.banner, SSHBanner::parse(ubuntu));

    // This is how a VNC server greets: a line was read, but it is no SSH banner, so neither field
    // is set.
    report = ConnectionReporter::report(reportMachine(RemoteOS::other), resolved(greeted("RFB 003.008")));
    EXPECT_EQ(report.detectedOS, std::nullopt);
    EXPECT_EQ(report.banner, std::nullopt);
}

TEST(ConnectionReport, FormatsEndpointsAndLatencies)
{
    EXPECT_EQ(ConnectionReporter::endpoint("10.0.0.5", 22), "10.0.0.5:22");
    // Only the IPv6 address gets brackets.
    EXPECT_EQ(ConnectionReporter::endpoint("2001:db8::1", 2222), "[2001:db8::1]:2222");
    // Covers the floor of 1 ms, for zero as well, and both sides of the rounding: 12.5 goes up to
    // 13 and 12.4 down to 12. Long times stay in milliseconds.
    for (auto [seconds, text] : std::vector<std::pair<double, std::string>> {
             { 0.0002, "1 ms" }, { 0, "1 ms" }, { 0.0125, "13 ms" }, { 0.0124, "12 ms" }, { 1.5, "1500 ms" } })
        EXPECT_EQ(ConnectionReporter::latencyText(seconds), text) << seconds;
    // The tab, the delete character and both bytes of "é" go, while the space and "~", the two
    // ends of the range, stay.
    EXPECT_EQ(ConnectionReporter::printableASCII("a\tb\x7f\xc3\xa9~ c"), "ab~ c");
}
