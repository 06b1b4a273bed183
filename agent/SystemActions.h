#pragma once

#include "agent/AgentConfig.h"
#include "agent/TextBuffer.h"

#include <cstddef>
#include <cstdint>

namespace qm::agent {

enum class mount_point_state { free, share, other };

// What the mount table holds at `path`: nothing, this tag's virtio share, or some other file system.
mount_point_state find_mount_point(const char* path, const char* tag);
// Turns the mount table's octal escapes ("\040" for a space) back into bytes, in place.
void decode_mount_field(char* field);
// Mounts the given shares, appending the "mounts" member (with its leading comma) to `text`.
void mount_shares(const agent_config* config, text_buffer* text);
// Reads the configuration afresh and mounts its shares; never fails.
void remount_shares(text_buffer* text);
// Compares the guest clock with epoch_ms and sets it when they differ by more than 50 ms.
// On failure `error` holds the system's error text.
int set_clock(int64_t epoch_ms, int64_t* offset_ms, int* adjusted, char* error, size_t error_size);
// Runs a program found in the fixed program folders; its exit status, 127 when it can't be run, or -1.
int run_program(const char* const* arguments);
// Tries the power commands in order until one succeeds.
void run_power_chain(int restart);
// Starts the power-off (or restart) chain in a detached process and returns at once.
void power_off_or_reboot(int restart);

}
