#pragma once

#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace qm {

// Sets the process's number locale to one whose decimal mark is ",", as a desktop session in much
// of Europe does once the application adopts it; restores "C" afterwards. Builds the locale with
// localedef (needs Debian's "locales" for the charmap) into a folder of its own, so the machine
// needs no generated locales. `isActive()` is false when that can't be done.
class CommaDecimalLocale {
public:
    CommaDecimalLocale()
    {
        std::ofstream(m_folder.path() / "comma.def") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                                                        "thousands_sep \"<U002E>\"\ngrouping 3\nEND LC_NUMERIC\n";
        // localedef exits 1 for the categories left undefined, yet writes the one we need.
        int status = PeerProgram::status({ "localedef", "-c", "-i", (m_folder.path() / "comma.def").string(), "-f",
            "ANSI_X3.4-1968", (m_folder.path() / "comma").string() });
        if (status < 0 || status > 1)
            return;
        const char* previous = std::getenv("LOCPATH");
        m_previousPath = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("LOCPATH", m_folder.path().c_str(), 1);
        m_active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaDecimalLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (m_previousPath)
            ::setenv("LOCPATH", m_previousPath->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool isActive() const { return m_active; }

private:
    TemporaryFolder m_folder;
    std::optional<std::string> m_previousPath;
    bool m_active = false;
};

}
