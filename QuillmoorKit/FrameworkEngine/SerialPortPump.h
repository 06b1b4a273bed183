#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"

#include <thread>

namespace qm {

// Carries a serial port's bytes between the emulator's console socket and the port's attachment:
// what the guest writes goes to the attachment's write descriptor, what the attachment's read
// descriptor gives goes to the guest. Runs until the emulator closes the socket or the pump is
// dropped. The pump works on copies of the attachment's descriptors, so the caller may close its
// own at any time.
class SerialPortPump {
public:
    SerialPortPump(FileDescriptor socket, SerialPortAttachment attachment);
    ~SerialPortPump();
    SerialPortPump(const SerialPortPump&) = delete;
    SerialPortPump& operator=(const SerialPortPump&) = delete;

private:
    void run();
    // False when the pump was told to stop or the descriptor can't take more bytes.
    bool writeAll(int fd, const char* bytes, size_t count, bool socket);

    FileDescriptor m_socket;
    FileDescriptor m_wake;
    FileDescriptor m_input;
    FileDescriptor m_output;
    std::thread m_thread;
};

}
