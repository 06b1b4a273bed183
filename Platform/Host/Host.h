#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::Host {

// Processors the system has online.
int cpuCount();
// Installed memory in bytes.
uint64_t physicalMemoryBytes();
// "x86_64" or "arm64" (the kernel's "aarch64"), else the machine name uname gives.
std::string architecture();
// The processor's marketing name, trimmed ("model name" in /proc/cpuinfo); empty when unknown.
std::string cpuBrand();

// The version the system's capability checks compare against. Our virtualization layer offers
// what macOS 15 offers, so this is 15.0.0 on every Linux host.
std::vector<int64_t> osVersionComponents();

// The distribution's name for people ("Debian GNU/Linux 12 (bookworm)"), from /etc/os-release.
std::string distributionName();

// Parses os-release text: the PRETTY_NAME value, else NAME plus VERSION_ID, else "Linux".
std::string distributionNameFromOSRelease(const std::string& text);

}
