#include "QuillmoorKit/Provisioning/PropertyList.h"

#include "Platform/Text/UnicodeText.h"

#include <bit>
#include <cstring>
#include <pugixml.hpp>

namespace qm {

const PropertyList* PropertyList::value(std::string_view key) const
{
    for (size_t k = 0; k < keys.size() && k < values.size(); ++k)
        if (keys[k] == key)
            return &values[k];
    return nullptr;
}

namespace {

    constexpr int maximumDepth = 128;
    constexpr size_t maximumValues = 1 << 18;

    [[noreturn]] void fail(const std::string& why)
    {
        throw PropertyListError("The property list is damaged: " + why + ".");
    }

    // Binary form: "bplist00", objects, an offset table and a 32-byte trailer.
    class BinaryReader {
    public:
        explicit BinaryReader(std::string_view bytes)
            : m_bytes(bytes)
        {
            if (bytes.size() < 8 + 1 + 32)
                fail("too short");
            size_t trailer = bytes.size() - 32;
            m_offsetSize = uint8_t(bytes[trailer + 6]);
            m_referenceSize = uint8_t(bytes[trailer + 7]);
            m_objectCount = bigEndian(trailer + 8, 8);
            m_topObject = bigEndian(trailer + 16, 8);
            m_offsetTable = bigEndian(trailer + 24, 8);
            if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
                fail("bad trailer");
            if (m_objectCount == 0 || m_topObject >= m_objectCount || m_offsetTable < 8 || m_offsetTable > trailer
                || m_objectCount > (trailer - m_offsetTable) / m_offsetSize)
                fail("bad offset table");
        }

        PropertyList top() { return object(m_topObject, 0); }

    private:
        uint64_t bigEndian(uint64_t offset, uint64_t size) const
        {
            if (offset > m_bytes.size() || size > m_bytes.size() - offset)
                fail("value past the end");
            uint64_t value = 0;
            for (uint64_t k = 0; k < size; ++k)
                value = value << 8 | uint8_t(m_bytes[offset + k]);
            return value;
        }

        uint64_t objectOffset(uint64_t index) const
        {
            if (index >= m_objectCount)
                fail("bad object reference");
            uint64_t offset = bigEndian(m_offsetTable + index * m_offsetSize, m_offsetSize);
            if (offset < 8 || offset >= m_offsetTable)
                fail("bad object offset");
            return offset;
        }

        // A count stored in the marker's low nibble, or as an integer object after it.
        uint64_t count(uint8_t info, uint64_t& cursor) const
        {
            if (info != 0xF)
                return info;
            uint8_t marker = uint8_t(bigEndian(cursor, 1));
            if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
                fail("bad length");
            uint64_t size = uint64_t(1) << (marker & 0x0F);
            uint64_t value = bigEndian(cursor + 1, size);
            cursor += 1 + size;
            return value;
        }

        std::string_view span(uint64_t offset, uint64_t length) const
        {
            if (offset > m_offsetTable || length > m_offsetTable - offset)
                fail("object past its end");
            return m_bytes.substr(offset, length);
        }

        PropertyList object(uint64_t index, int depth)
        {
            if (depth > maximumDepth)
                fail("nested too deeply");
            if (++m_values > maximumValues)
                fail("too many values");
            uint64_t cursor = objectOffset(index);
            uint8_t marker = uint8_t(bigEndian(cursor, 1));
            ++cursor;
            uint8_t info = marker & 0x0F;
            PropertyList value;
            switch (marker >> 4) {
            case 0x0:
                if (info != 0x8 && info != 0x9)
                    fail("unsupported value");
                value.type = PropertyList::Type::boolean;
                value.boolean = info == 0x9;
                return value;
            case 0x1:
            case 0x8: {
                uint64_t size = (marker >> 4) == 0x1 ? uint64_t(1) << (info & 7) : uint64_t(info) + 1;
                if (size > 16)
                    fail("bad integer");
                // 16-byte integers keep their low 64 bits.
                uint64_t raw = bigEndian(cursor + (size > 8 ? size - 8 : 0), std::min<uint64_t>(size, 8));
                value.type = PropertyList::Type::integer;
                value.integer = int64_t(raw);
                return value;
            }
            case 0x2:
            case 0x3: {
                uint64_t size = (marker >> 4) == 0x3 ? 8 : uint64_t(1) << (info & 7);
                if (size != 4 && size != 8)
                    fail("bad real");
                uint64_t raw = bigEndian(cursor, size);
                value.type = (marker >> 4) == 0x3 ? PropertyList::Type::date : PropertyList::Type::real;
                value.real = size == 4 ? double(std::bit_cast<float>(uint32_t(raw))) : std::bit_cast<double>(raw);
                return value;
            }
            case 0x4: {
                uint64_t length = count(info, cursor);
                value.type = PropertyList::Type::data;
                value.text = std::string(span(cursor, length));
                return value;
            }
            case 0x5: {
                uint64_t length = count(info, cursor);
                value.type = PropertyList::Type::string;
                value.text = UnicodeText::repairedUTF8(span(cursor, length));
                return value;
            }
            case 0x6: {
                uint64_t units = count(info, cursor);
                if (units > m_offsetTable)
                    fail("object past its end");
                std::string_view bytes = span(cursor, units * 2);
                std::u16string text;
                for (size_t k = 0; k < bytes.size(); k += 2)
                    text.push_back(char16_t(uint8_t(bytes[k]) << 8 | uint8_t(bytes[k + 1])));
                value.type = PropertyList::Type::string;
                value.text = UnicodeText::repairedUTF8FromUTF16(text);
                return value;
            }
            case 0xA: {
                uint64_t items = count(info, cursor);
                if (items > m_offsetTable)
                    fail("object past its end");
                span(cursor, items * m_referenceSize);
                value.type = PropertyList::Type::array;
                for (uint64_t k = 0; k < items; ++k)
                    value.elements.push_back(
                        object(bigEndian(cursor + k * m_referenceSize, m_referenceSize), depth + 1));
                return value;
            }
            case 0xD: {
                uint64_t items = count(info, cursor);
                if (items > m_offsetTable)
                    fail("object past its end");
                span(cursor, 2 * items * m_referenceSize);
                value.type = PropertyList::Type::dictionary;
                for (uint64_t k = 0; k < items; ++k) {
                    PropertyList key = object(bigEndian(cursor + k * m_referenceSize, m_referenceSize), depth + 1);
                    if (key.type != PropertyList::Type::string)
                        fail("dictionary key is not a string");
                    uint64_t valueReference = bigEndian(cursor + (items + k) * m_referenceSize, m_referenceSize);
                    value.keys.push_back(std::move(key.text));
                    value.values.push_back(object(valueReference, depth + 1));
                }
                return value;
            }
            default:
                fail("unsupported value");
            }
        }

        std::string_view m_bytes;
        uint8_t m_offsetSize = 0;
        uint8_t m_referenceSize = 0;
        uint64_t m_objectCount = 0;
        uint64_t m_topObject = 0;
        uint64_t m_offsetTable = 0;
        size_t m_values = 0;
    };

    std::string base64Decoded(std::string_view text)
    {
        std::string out;
        uint32_t buffer = 0;
        int bits = 0;
        for (char c : text) {
            int v;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+')
                v = 62;
            else if (c == '/')
                v = 63;
            else if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            else
                fail("bad data");
            buffer = buffer << 6 | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(char(buffer >> bits & 0xFF));
            }
        }
        return out;
    }

    PropertyList fromXML(const pugi::xml_node& node, int depth)
    {
        if (depth > maximumDepth)
            fail("nested too deeply");
        std::string_view name = node.name();
        PropertyList value;
        if (name == "dict") {
            value.type = PropertyList::Type::dictionary;
            pugi::xml_node child = node.first_child();
            auto nextElement = [](pugi::xml_node n) {
                while (n && n.type() != pugi::node_element)
                    n = n.next_sibling();
                return n;
            };
            for (child = nextElement(child); child; child = nextElement(child.next_sibling())) {
                if (std::string_view(child.name()) != "key")
                    fail("dictionary entry without a key");
                pugi::xml_node entry = nextElement(child.next_sibling());
                if (!entry)
                    fail("key without a value");
                value.keys.emplace_back(child.text().get());
                value.values.push_back(fromXML(entry, depth + 1));
                child = entry;
            }
        } else if (name == "array") {
            value.type = PropertyList::Type::array;
            for (pugi::xml_node child : node.children())
                if (child.type() == pugi::node_element)
                    value.elements.push_back(fromXML(child, depth + 1));
        } else if (name == "string") {
            value.text = node.text().get();
        } else if (name == "integer") {
            std::string text = node.text().get();
            char* end = nullptr;
            errno = 0;
            value.type = PropertyList::Type::integer;
            value.integer = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end || errno)
                fail("bad integer");
        } else if (name == "real") {
            value.type = PropertyList::Type::real;
            value.real = node.text().as_double();
        } else if (name == "true" || name == "false") {
            value.type = PropertyList::Type::boolean;
            value.boolean = name == "true";
        } else if (name == "date") {
            value.type = PropertyList::Type::date;
            value.text = node.text().get();
        } else if (name == "data") {
            value.type = PropertyList::Type::data;
            value.text = base64Decoded(node.text().get());
        } else {
            fail("unknown element");
        }
        return value;
    }

}

PropertyList PropertyList::parse(std::string_view bytes)
{
    if (bytes.starts_with("bplist00"))
        return BinaryReader(bytes).top();
    pugi::xml_document document;
    // No entity or DOCTYPE expansion happens in pugixml; the document stays what the bytes say.
    auto result = document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        fail("not XML or binary");
    pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) == "plist") {
        root = root.first_child();
        while (root && root.type() != pugi::node_element)
            root = root.next_sibling();
    }
    if (!root)
        fail("empty");
    return fromXML(root, 0);
}

}
