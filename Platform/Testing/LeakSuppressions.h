#pragma once

// Leaks inside libraries we load are not ours: fonts and the session bus (Qt's desktop), and the
// few buffers Debian's x265 3.5 keeps after its encoder is closed (recordings and HEIC thumbnails),
// and OpenSSL's per-thread error state of a thread still running at exit.
// Include this in exactly one source of each test program that needs it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libx265.so\nleak:libcrypto.so\n";
}
