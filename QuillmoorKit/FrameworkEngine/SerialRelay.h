#pragma once

#include "Platform/Virtualization/VirtualMachineConfiguration.h"

#include <memory>
#include <string>
#include <thread>

namespace qm {

// Carries a serial port's bytes between the emulator's socket and the descriptors of the port's
// attachment, on a thread of its own, until either side closes or the relay goes away.
class SerialRelay {
public:
    // None when the socket can't be reached.
    static std::unique_ptr<SerialRelay> start(const std::string& socketPath, const SerialPortAttachment& attachment);
    ~SerialRelay();
    SerialRelay(const SerialRelay&) = delete;
    SerialRelay& operator=(const SerialRelay&) = delete;

private:
    SerialRelay(int socket, int input, int output);
    void run();

    int m_socket;
    // Copies of the attachment's descriptors, so the relay never touches a number reused by
    // someone else after the attachment's owner closes its own.
    int m_input;
    int m_output;
    int m_wake;
    std::thread m_thread;
};

}
