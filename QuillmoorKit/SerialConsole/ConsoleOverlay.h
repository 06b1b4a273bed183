#pragma once

#include <string>

namespace qm {

// What the console window shows over its text while there is nothing to read, and why.
struct ConsoleOverlay {
    enum class Kind { restartHint, none, waiting, waitingUntilStarted, panel };

    struct Facts {
        bool configLoaded = false;
        bool serialConsoleOn = false;
        // The runner is neither stopped nor in error.
        bool active = false;
        bool connected = false;
        bool hasText = false;
    };

    static Kind decide(const Facts& facts);

    static std::string restartHint(const std::string& vmName);
    static constexpr const char* waitingText = "Waiting for output…";
    static std::string waitingUntilStartedText(const std::string& vmName);
    static constexpr const char* panelTitle = "No Serial Console";
    static std::string panelMessage(const std::string& vmName, bool active);
    static constexpr const char* attachTitle = "Attach Serial Console";
    static std::string kernelHint();

    static std::string windowTitle(const std::string& vmName);
    static std::string logFileName(const std::string& vmName);
    static std::string accessibilityLabel(const std::string& vmName);
    static constexpr const char* saveFailedTitle = "Couldn't Save the Log";
};

}
