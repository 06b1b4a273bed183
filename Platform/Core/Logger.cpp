#include "Platform/Core/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace qm {

Logger::Logger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

bool Logger::echoesToStandardError()
{
    static const bool echoes = std::getenv("QUILLMOOR_LOG") != nullptr;
    return echoes;
}

void Logger::emit(int priority, const char* format, va_list arguments) const
{
    char message[2048];
    std::vsnprintf(message, sizeof message, format, arguments);
    // syslog itself falls back silently when no log daemon listens.
    ::syslog(priority, "[%s:%s] %s", m_subsystem.c_str(), m_category.c_str(), message);
    if (priority <= LOG_ERR || echoesToStandardError())
        std::fprintf(stderr, "%s[%s] %s\n", m_subsystem.c_str(), m_category.c_str(), message);
}

#define QM_LOG_METHOD(name, priority)                                                                                  \
    void Logger::name(const char* format, ...) const                                                                   \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, format);                                                                                   \
        emit(priority, format, arguments);                                                                             \
        va_end(arguments);                                                                                             \
    }

QM_LOG_METHOD(debug, LOG_DEBUG)
QM_LOG_METHOD(info, LOG_INFO)
QM_LOG_METHOD(error, LOG_ERR)

}
