#pragma once

#include "Platform/Core/Error.h"

#include <string>

namespace qm {

// A failed copy step: a system call that failed (`posix`), or a progress callback that asked to stop.
class FileClonerError : public Error {
public:
    enum class Kind { posix, cancelled };

    static FileClonerError posix(std::string operation, std::string path, int code);
    static FileClonerError cancelled();

    Kind kind() const { return m_kind; }
    const std::string& operation() const { return m_operation; }
    const std::string& path() const { return m_path; }
    int code() const { return m_code; }

    bool operator==(const FileClonerError& other) const
    {
        return m_kind == other.m_kind && m_operation == other.m_operation && m_path == other.m_path
            && m_code == other.m_code;
    }

private:
    FileClonerError(Kind kind, std::string text, std::string operation, std::string path, int code);
    Kind m_kind;
    std::string m_operation;
    std::string m_path;
    int m_code;
};

}
