#include "QuillmoorKit/GuestIntegration/GuestAddress.h"

namespace qm::GuestAddress {

bool isIPv4Octet(std::string_view text)
{
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0'))
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool isIPv4(std::string_view text)
{
    int parts = 0;
    for (;;) {
        size_t dot = text.find('.');
        if (!isIPv4Octet(text.substr(0, dot)) || ++parts > 4)
            return false;
        if (dot == std::string_view::npos)
            return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

}
