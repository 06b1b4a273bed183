#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What dpkg knows about installed files: the MD5 sum of every file a package shipped
// ("info/*.md5sums") and the version of each installed package ("status"). Read-only.
class DebianPackageDatabase {
public:
    // `adminFolder` is dpkg's administrative folder.
    explicit DebianPackageDatabase(std::filesystem::path adminFolder = "/var/lib/dpkg");
    const std::filesystem::path& adminFolder() const { return m_adminFolder; }

    // The MD5 sums (lower-case hex, sorted) that installed packages list for an absolute path, under
    // either spelling of a merged /usr ("/bin/x" and "/usr/bin/x"). The lists are searched for the
    // path on its first call and the answer is kept; a list that can't be read counts as empty.
    std::vector<std::string> checksums(const std::filesystem::path& file) const;

    // The version of an installed package without its epoch ("7.2+dfsg-7"); none when the
    // package isn't installed or the database can't be read.
    std::optional<std::string> installedVersion(std::string_view package) const;

    struct ChecksumLine {
        std::string md5; // lower-case hex
        std::string path; // relative to "/", as dpkg writes it
        bool operator==(const ChecksumLine&) const = default;
    };
    // One line of an md5sums list ("<32 hex>  <path>"); none for anything else.
    static std::optional<ChecksumLine> parseChecksumLine(std::string_view line);
    // Adds to `sums` (once each) the MD5 sum of every line of an md5sums list whose path is one of
    // `paths` (relative to "/"). Only lines holding one of the paths are parsed, so a search costs
    // little more than reading the list; the answer is the one parsing every line would give.
    static void findChecksums(
        std::string_view list, std::span<const std::string> paths, std::vector<std::string>& sums);
    // The version field of the named package's entry in a status file, when that entry is
    // installed ("Status: install ok installed"), with any epoch removed.
    static std::optional<std::string> parseInstalledVersion(std::string_view statusText, std::string_view package);

    // The biggest file of the database we read; anything larger is treated as unreadable.
    static constexpr size_t maxFileBytes = size_t(256) << 20;

private:
    std::vector<std::string> searchLists(std::span<const std::string> paths) const;

    std::filesystem::path m_adminFolder;
    mutable std::mutex m_foundLock;
    mutable std::map<std::string, std::vector<std::string>, std::less<>> m_found;
};

}
