#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::UnicodeText {

// Unicode scalars of well-formed UTF-8; none for ill-formed bytes.
std::optional<std::u32string> scalars(std::string_view utf8);
std::string utf8(std::u32string_view scalars);
// UTF-16 code units of well-formed UTF-8; none for ill-formed bytes.
std::optional<std::u16string> utf16(std::string_view utf8);
// Ill-formed sequences become U+FFFD, as a decoder that repairs rather than rejects gives them.
std::string repairedUTF8(std::string_view bytes);
std::string repairedUTF8FromUTF16(std::u16string_view units);
bool isValidUTF8(std::string_view bytes);

}
