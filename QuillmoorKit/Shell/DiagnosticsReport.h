#pragma once

#include <string>
#include <vector>

namespace qm {

// The plain-text report a user sends to support, and the redaction that keeps private data out of it.
namespace DiagnosticsReport {
    // Hides, in order: the home folder, VM names (whatever their case; a one-character name only as a
    // word of its own), quoted file names other than a VM package's own, quoted paths, and bare paths,
    // relative ones too.
    std::string redact(const std::string& text, const std::vector<std::string>& names, const std::string& home);

    // A distribution id as the report shows it: a plain catalogue-style id, else "custom", since the
    // id is free text in a hand-editable file.
    std::string distributionText(const std::string& id);
}

}
