#pragma once

// Builders for foreign bundles in tests: property lists (XML, or binary through plistutil) and
// disks made by qemu-img.
#include "Platform/Core/Date.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/Importers/VMImportPlan.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qm::importtest {

// The creation date the importers are given.
inline const Date created = Date(std::chrono::seconds(1'700'000'000));

// The text of the import error that `work` throws, or "(no refusal)".
inline std::string refusal(const std::function<void()>& work)
{
    try {
        work();
    } catch (const VMImportError& error) {
        return error.text();
    }
    return "(no refusal)";
}

// One property-list value as XML text.
struct P {
    std::string xml;
};
inline P S(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return { "<string>" + escaped + "</string>" };
}
inline P I(int64_t value)
{
    return { "<integer>" + std::to_string(value) + "</integer>" };
}
inline P R(const std::string& value)
{
    return { "<real>" + value + "</real>" };
}
inline P B(bool value)
{
    return { value ? "<true/>" : "<false/>" };
}
inline P Data(const std::string& bytes)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        uint32_t chunk = uint8_t(bytes[at]) << 16;
        if (at + 1 < bytes.size())
            chunk |= uint8_t(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size())
            chunk |= uint8_t(bytes[at + 2]);
        out += table[chunk >> 18 & 63];
        out += table[chunk >> 12 & 63];
        out += at + 1 < bytes.size() ? table[chunk >> 6 & 63] : '=';
        out += at + 2 < bytes.size() ? table[chunk & 63] : '=';
    }
    return { "<data>" + out + "</data>" };
}
inline P A(std::initializer_list<P> items)
{
    std::string xml = "<array>";
    for (auto& item : items)
        xml += item.xml;
    return { xml + "</array>" };
}
inline P D(std::initializer_list<std::pair<std::string, P>> entries)
{
    std::string xml = "<dict>";
    for (auto& [key, value] : entries)
        xml += "<key>" + key + "</key>" + value.xml;
    return { xml + "</dict>" };
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Writes the value as an XML property list, or as a binary one converted by plistutil.
inline void writePlist(const std::filesystem::path& path, const P& top, bool binary = false)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
        + top.xml + "</plist>\n";
    if (!binary) {
        writeText(path, xml);
        return;
    }
    auto source = path.string() + ".source.xml";
    writeText(source, xml);
    testing::run({ "plistutil", "-i", source, "-o", path.string(), "-f", "bin" });
    std::filesystem::remove(source);
}

// A sparse raw image of `size` bytes holding a few recognisable stretches, with holes between.
inline std::filesystem::path makeRawSeed(const std::filesystem::path& path, uint64_t size)
{
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, size);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t offset : { uint64_t(0), size / 3 + 4097, size - 70000 }) {
        std::string bytes(65536, '\0');
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = char((k * 31 + offset) % 251 + 1);
        file.seekp(std::streamoff(offset));
        file.write(bytes.data(), std::streamsize(bytes.size()));
    }
    return path;
}

// A disk in `format` made by qemu-img from a seed with data and holes.
inline bool makeDisk(const std::filesystem::path& path, const std::string& format, uint64_t size,
    const std::vector<std::string>& options = {})
{
    auto seed = makeRawSeed(path.parent_path() / (path.filename().string() + ".seed"), size);
    std::vector<std::string> argv { "qemu-img", "convert", "-q", "-f", "raw", "-O", format };
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(seed.string());
    argv.push_back(path.string());
    bool made = testing::run(argv) == 0;
    std::filesystem::remove(seed);
    return made;
}

// Whether `raw` holds exactly what qemu-img reads from `source`.
inline bool matchesQemuRaw(const std::filesystem::path& source, const std::filesystem::path& raw,
    const std::filesystem::path& scratch, const std::string& format = {})
{
    auto reference = scratch / "reference.raw";
    std::vector<std::string> argv { "qemu-img", "convert", "-q" };
    if (!format.empty())
        argv.insert(argv.end(), { "-f", format });
    argv.insert(argv.end(), { "-O", "raw", source.string(), reference.string() });
    if (testing::run(argv) != 0)
        return false;
    bool same = testing::run({ "cmp", "-s", reference.string(), raw.string() }) == 0;
    std::filesystem::remove(reference);
    return same;
}

}
