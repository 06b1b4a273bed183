#pragma once

#include <cstdarg>
#include <string>

namespace qm {

// Short diagnostic lines for the system log and standard error, under a subsystem and a
// category per component: Logger("app.tarnwell.quillmoor", "runner").info("start %s", name).
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Errors always reach standard error; other lines only when QUILLMOOR_LOG is set.
    static bool echoesToStandardError();

private:
    void emit(int priority, const char* format, va_list arguments) const;
    std::string m_subsystem;
    std::string m_category;
};

// The application's own logger for a component.
inline Logger appLogger(std::string category)
{
    return Logger("app.tarnwell.quillmoor", std::move(category));
}

}
