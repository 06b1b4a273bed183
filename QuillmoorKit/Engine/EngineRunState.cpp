#include "QuillmoorKit/Engine/EngineRunState.h"

#include "Platform/Text/Text.h"

namespace qm {

bool EngineRunState::operator==(const EngineRunState& other) const
{
    if (m_case != other.m_case)
        return false;
    if (m_case != Case::error || m_message == other.m_message)
        return true;
    return Text::nfc(m_message) == Text::nfc(other.m_message);
}

size_t EngineRunState::hashValue() const
{
    size_t seed = std::hash<uint64_t> {}(ordinal());
    if (m_case == Case::error) {
        // Equal messages must hash alike, so the composed form is what gets hashed.
        size_t text = std::hash<std::string> {}(Text::nfc(m_message));
        seed ^= text + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

}
