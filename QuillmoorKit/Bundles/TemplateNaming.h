#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The name of a VM made from a template.
namespace qm::TemplateNaming {

// The template's name without a " template" ending, numbered when taken (always numbered when
// there was no such ending).
std::string suggestedName(std::string_view templateName, const std::vector<std::string>& existing);
// Why a typed name can't be used, or none.
std::optional<std::string> validate(std::string_view name, const std::vector<std::string>& existing);

}
