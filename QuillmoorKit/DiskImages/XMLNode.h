#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One XML element: its name, its own character data (CDATA left out) and its child elements.
class XMLNode {
public:
    explicit XMLNode(std::string name)
        : m_name(std::move(name))
    {
    }
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;
    ~XMLNode();

    const std::string& name() const { return m_name; }
    const std::string& text() const { return m_text; }
    const std::vector<std::shared_ptr<XMLNode>>& children() const { return m_children; }

    // The root element, or none when the document is not well formed or has no root.
    static std::shared_ptr<XMLNode> parse(std::span<const uint8_t> data);
    static std::shared_ptr<XMLNode> parse(std::string_view text);

    std::shared_ptr<XMLNode> child(std::string_view name) const;
    std::vector<std::shared_ptr<XMLNode>> childrenNamed(std::string_view name) const;
    std::shared_ptr<XMLNode> childAtPath(const std::vector<std::string>& names) const;
    // Depth first, each child tested before its subtree; the node itself is not tested.
    std::shared_ptr<XMLNode> firstDescendant(std::string_view name) const;
    // The trimmed text as a signed 64-bit decimal ("+" or "-", digits, no overflow).
    std::optional<int64_t> integerValue() const;

private:
    std::string m_name;
    std::string m_text;
    std::vector<std::shared_ptr<XMLNode>> m_children;
};

}
