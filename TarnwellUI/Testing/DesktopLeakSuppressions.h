#pragma once

// Leaks inside the desktop libraries Qt loads (fonts, the session bus) are not ours. Include this in
// exactly one source of each test program that starts Qt.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
