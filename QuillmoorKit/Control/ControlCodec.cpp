/*
 * Writes control messages as JSON and reads them back. A response in the wire form is written
 * straight into a string, and each step reports whether its text was valid UTF-8. One bad text is
 * enough to drop that result and send the whole response through the general writer. SummaryBytes
 * can take the place of the plain VM list writer and reuse bytes from earlier replies. Decoding
 * parses with a depth limit, builds the message and turns parse and shape errors into
 * ControlCodecError.
 */
#include "QuillmoorKit/Control/ControlCodec.h"

#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <charconv>

namespace qm::ControlCodec {

std::string encode(const Json& message, bool pretty)
{
    if (!pretty)
        return JsonCoding::compact(message);
    std::string text = JsonCoding::pretty(message);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

namespace {

    // Appends a JSON string as the general writer does: only '"', '\\' and control characters
    // escaped, "/" and non-ASCII written as they are. False for text that isn't valid UTF-8,
    // which the general writer repairs; the caller then falls back to it. Bytes that need no
    // escape go in whole runs, and only text with non-ASCII bytes is checked for UTF-8.
    bool appendString(std::string& out, std::string_view text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        bool ascii = true;
        // Everything before this index is already in out. Plain bytes only move i, while an escape
        // first writes the run up to i and then skips its own byte. For ab"c the quote writes "ab"
        // and sets this to 3, and "c" follows after the loop.
        size_t unwritten = 0;
        out += '"';
        for (size_t i = 0; i < text.size(); ++i) {
            // Where char is signed, bytes from 0x80 up would be negative and miss the non-ASCII
            // test.
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                ascii = false;
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out.append(text, unwritten, i - unwritten);
            unwritten = i + 1;
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Only values below 0x20 get here, so two hex digits are enough: 0x1b ends in "1b".
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out.append(text, unwritten);
        out += '"';
        // The text is already appended when this returns false, so the caller has to discard out.
        return ascii || UnicodeText::isValidUTF8(text);
    }

    // Writes one JSON object into out, with the brace or comma placed before each key. Keys are
    // neither sorted nor escaped here, so callers must pass plain names in sorted order to match
    // the general writer.
    struct ObjectWriter {
        std::string& out;
        bool valid = true;
        bool first = true;

        void key(std::string_view name)
        {
            out += first ? "{\"" : ",\"";
            first = false;
            out += name;
            out += "\":";
        }
        void string(std::string_view name, std::string_view value)
        {
            key(name);
            // The call stands before && so that the value is written even after an earlier
            // failure, and a later good text can't set the flag back to true.
            valid = appendString(out, value) && valid;
        }
        void integer(std::string_view name, int64_t value)
        {
            key(name);
            // The longest int64_t takes 20 characters with its sign, so to_chars has room enough.
            char digits[24];
            out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
        }
        void boolean(std::string_view name, bool value)
        {
            key(name);
            out += value ? "true" : "false";
        }
        // If no key was written, the opening brace is still missing and both go out here.
        void end() { out += first ? "{}" : "}"; }
    };

    // The order of the calls is the order of the keys in the output, so a new field belongs at its
    // sorted place, as "osVersion" stands between "os" and "path".
    bool appendSummary(std::string& out, const VMSummary& summary)
    {
        ObjectWriter object { out };
        object.integer("cpus", summary.cpus);
        object.integer("diskGB", summary.diskGB);
        object.boolean("headless", summary.headless);
        object.string("id", summary.id.text());
        object.integer("memoryMB", summary.memoryMB);
        object.string("name", summary.name);
        object.string("os", summary.os);
        if (summary.osVersion)
            object.string("osVersion", *summary.osVersion);
        object.string("path", summary.path);
        object.string("state", summary.state);
        if (summary.withoutSavingChanges)
            object.boolean("withoutSavingChanges", true);
        object.end();
        return object.valid;
    }

    bool appendSnapshot(std::string& out, const SnapshotSummary& snapshot)
    {
        ObjectWriter object { out };
        object.string("createdAt", ISO8601::format(snapshot.createdAt));
        object.string("id", snapshot.id);
        object.string("name", snapshot.name);
        if (snapshot.sizeBytes)
            object.integer("sizeBytes", *snapshot.sizeBytes);
        object.end();
        return object.valid;
    }

    // append writes one element and returns whether its text was valid. It runs for every element
    // even after a failure, so the array is complete either way.
    template <typename Element, typename Append>
    bool appendList(std::string& out, const std::vector<Element>& list, Append append)
    {
        bool valid = true;
        out += '[';
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ',';
            valid = append(out, list[i]) && valid;
        }
        out += ']';
        return valid;
    }

}

// Looks each VM up by id, then compares the remembered summary with the new one to decide whether
// the bytes still hold. Validity is kept beside the bytes, so a bad name reports false again when
// its entry is reused.
bool SummaryBytes::appendList(std::string& out, const std::vector<VMSummary>& list)
{
    // Held for the whole call, since the loop changes m_entries and the pruning replaces it.
    std::lock_guard guard(m_lock);
    bool valid = ControlCodec::appendList(out, list, [this](std::string& out, const VMSummary& summary) {
        auto found = m_entries.find(summary.id);
        if (found == m_entries.end() || found->second.summary != summary) {
            Entry entry { summary, {}, true };
            entry.valid = appendSummary(entry.bytes, summary);
            // Replaces a stale entry under the same id, where a plain insert would keep the old
            // bytes.
            found = m_entries.insert_or_assign(summary.id, std::move(entry)).first;
        }
        out += found->second.bytes;
        return found->second.valid;
    });
    // With 2 VMs listed, pruning starts above 68 entries, so a few departed VMs don't cause a
    // rebuild. extract moves an entry without copying its bytes, and an id listed twice is simply
    // not found the second time.
    if (m_entries.size() > 2 * list.size() + 64) {
        std::unordered_map<UUID, Entry> kept;
        for (const VMSummary& summary : list)
            if (auto found = m_entries.find(summary.id); found != m_entries.end())
                kept.insert(m_entries.extract(found));
        m_entries = std::move(kept);
    }
    return valid;
}

namespace {

    std::string encodeResponse(const ControlResponse& response, SummaryBytes* cache)
    {
        std::string out;
        // Only a size estimate, 1216 bytes for 3 VMs; the string still grows when a reply is
        // longer.
        out.reserve(256 + (response.vms ? response.vms->size() * 320 : 0));
        ObjectWriter object { out };
        if (response.error)
            object.string("error", *response.error);
        if (response.ip)
            object.string("ip", *response.ip);
        if (response.message)
            object.string("message", *response.message);
        object.boolean("ok", response.ok);
        if (response.snapshots) {
            object.key("snapshots");
            // The elements use writers of their own, so their result has to be folded into this
            // object's flag.
            object.valid = appendList(out, *response.snapshots, appendSnapshot) && object.valid;
        }
        if (response.sshHost)
            object.string("sshHost", *response.sshHost);
        if (response.sshHostKeyAlias)
            object.string("sshHostKeyAlias", *response.sshHostKeyAlias);
        if (response.sshPort)
            object.integer("sshPort", *response.sshPort);
        if (response.vm) {
            object.key("vm");
            object.valid = appendSummary(out, *response.vm) && object.valid;
        }
        if (response.vms) {
            object.key("vms");
            if (cache) {
                object.valid = cache->appendList(out, *response.vms) && object.valid;
            } else {
                object.valid = appendList(out, *response.vms, appendSummary) && object.valid;
            }
        }
        object.end();
        if (!object.valid)
            return encode(response.toJson(), false);
        return out;
    }

}

std::string encode(const ControlResponse& response, bool pretty)
{
    // The direct writer has no indented form, so pretty text is built from the document.
    if (pretty)
        return encode(response.toJson(), true);
    return encodeResponse(response, nullptr);
}

std::string encode(const ControlResponse& response, SummaryBytes& cache)
{
    return encodeResponse(response, &cache);
}

// The depth limit applies while parsing, before fromJson sees the document. Syntax errors keep the
// parser's text, and shape errors get a sentence around theirs.
template <typename Message> static Message decode(std::string_view bytes)
{
    try {
        return Message::fromJson(JsonCoding::parse(bytes, maxDepth));
    } catch (const JsonError& error) {
        throw ControlCodecError(error.text());
    } catch (const DecodingError& error) {
        throw ControlCodecError("The message can't be read (" + error.text() + ").");
    }
}

ControlRequest decodeRequest(std::string_view bytes)
{
    return decode<ControlRequest>(bytes);
}

ControlResponse decodeResponse(std::string_view bytes)
{
    return decode<ControlResponse>(bytes);
}

}
