#include "QuillmoorKit/DiskImages/XMLNode.h"

#include "Platform/Text/Text.h"

#include <pugixml.hpp>
#include <utility>

namespace qm {

namespace {

}

XMLNode::~XMLNode()
{
    // Release deep trees level by level instead of through nested destructors.
    auto pending = std::move(m_children);
    while (!pending.empty()) {
        auto node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            for (auto& child : node->m_children)
                pending.push_back(std::move(child));
            node->m_children.clear();
        }
    }
}

std::shared_ptr<XMLNode> XMLNode::parse(std::span<const uint8_t> data)
{
    return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::shared_ptr<XMLNode> XMLNode::parse(std::string_view text)
{
    pugi::xml_document document;
    // Whitespace-only character data is kept: an element's text includes it.
    auto result = document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment);
    if (!result)
        return nullptr;
    // Parsed as a fragment so that stray top-level text shows up; a well-formed document has
    // one root element and nothing but white space, comments and instructions around it.
    std::shared_ptr<XMLNode> root;
    pugi::xml_node top;
    for (auto node : document.children()) {
        if (node.type() == pugi::node_element) {
            if (top)
                return nullptr;
            top = node;
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (!Text::trimmed(node.value(), Text::asciiWhitespace).empty())
                return nullptr;
        }
    }
    if (!top)
        return nullptr;
    root = std::make_shared<XMLNode>(top.name());
    // Walk without recursion so that deep nesting cannot exhaust the stack.
    std::vector<std::pair<pugi::xml_node, XMLNode*>> stack { { top, root.get() } };
    while (!stack.empty()) {
        auto [source, target] = stack.back();
        stack.pop_back();
        for (auto node : source.children()) {
            if (node.type() == pugi::node_pcdata) {
                target->m_text += node.value();
            } else if (node.type() == pugi::node_element) {
                auto child = std::make_shared<XMLNode>(node.name());
                target->m_children.push_back(child);
                stack.emplace_back(node, child.get());
            }
        }
    }
    return root;
}

std::shared_ptr<XMLNode> XMLNode::child(std::string_view name) const
{
    for (auto& node : m_children) {
        if (node->m_name == name)
            return node;
    }
    return nullptr;
}

std::vector<std::shared_ptr<XMLNode>> XMLNode::childrenNamed(std::string_view name) const
{
    std::vector<std::shared_ptr<XMLNode>> found;
    for (auto& node : m_children) {
        if (node->m_name == name)
            found.push_back(node);
    }
    return found;
}

std::shared_ptr<XMLNode> XMLNode::childAtPath(const std::vector<std::string>& names) const
{
    const XMLNode* current = this;
    std::shared_ptr<XMLNode> found;
    for (auto& name : names) {
        found = current->child(name);
        if (!found)
            return nullptr;
        current = found.get();
    }
    return found;
}

std::shared_ptr<XMLNode> XMLNode::firstDescendant(std::string_view name) const
{
    // Explicit stack in reverse child order gives the same order as a recursive pre-order walk.
    std::vector<std::shared_ptr<XMLNode>> pending(m_children.rbegin(), m_children.rend());
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        if (node->m_name == name)
            return node;
        pending.insert(pending.end(), node->m_children.rbegin(), node->m_children.rend());
    }
    return nullptr;
}

std::optional<int64_t> XMLNode::integerValue() const
{
    auto text = Text::trimmed(m_text, Text::asciiWhitespace);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? int64_t(0 - value) : int64_t(value);
}

}
