/*
 * Reads and writes one shared folder as JSON and works out the name to show for it, falling back
 * to the end of its path.
 */
#include "QuillmoorKit/Configuration/SharedFolder.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

std::string lastPathComponent(std::string_view path)
{
    // Stops at one character, so "///" becomes "/" and is not emptied.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    // "/a/b" has its last slash at 2, giving "b"; a path without a slash is returned whole, and an
    // empty one stays empty.
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string SharedFolder::displayName() const
{
    return name ? *name : lastPathComponent(path);
}

SharedFolder SharedFolder::fromJson(const Json& json)
{
    using namespace JsonRead;
    SharedFolder folder;
    folder.id = uuid(required(json, "id"), "id");
    folder.path = string(required(json, "path"), "path");
    folder.readOnly = boolean(required(json, "readOnly"), "readOnly");
    folder.name = optionalString(json, "name");
    return folder;
}

Json SharedFolder::toJson() const
{
    Json json { { "id", id.text() }, { "path", path }, { "readOnly", readOnly } };
    // An empty name is still written, since displayName treats it differently from none.
    if (name)
        json["name"] = *name;
    return json;
}

}
