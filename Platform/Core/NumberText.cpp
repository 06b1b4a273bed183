#include "Platform/Core/NumberText.h"

#include <algorithm>
#include <charconv>

namespace qm::NumberText {

namespace {

    std::string format(double value, std::chars_format style, int precision)
    {
        // Room for the largest double in fixed notation with the most decimals allowed.
        char buffer[400];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, style, std::clamp(precision, 0, 60));
        return error == std::errc() ? std::string(buffer, end) : std::string();
    }

}

std::string fixed(double value, int decimals)
{
    return format(value, std::chars_format::fixed, decimals);
}

std::string general(double value, int significantDigits)
{
    return format(value, std::chars_format::general, significantDigits);
}

std::optional<double> parseDecimal(std::string_view text)
{
    if (text.empty() || text == "." || std::count(text.begin(), text.end(), '.') > 1)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    // from_chars wants a digit before the point.
    std::string digits = text.front() == '.' ? "0" + std::string(text) : std::string(text);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}
