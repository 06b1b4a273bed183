/*
 * Checks suggested names against a table and validation against three inputs, with the weight on
 * case, blanks and the " template" ending.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/TemplateNaming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(TemplateNaming, SuggestedName)
{
    struct Case {
        std::string templateName;
        Names existing;
        std::string expected;
    };
    // " Template " and " template" lose their leading space to trimming, so no ending is found and
    // the whole word is kept and numbered. The accented letter checks that the cut falls between
    // characters.
    const std::vector<Case> cases { { "Work template", {}, "Work" }, { "Work template", { " work " }, "Work 2" },
        { "Work Template", {}, "Work" }, { "Work", {}, "Work 2" }, { "Work", { "Work 2" }, "Work 3" },
        { " Template ", {}, "Template 2" }, { "   ", {}, "Untitled" }, { "", { "untitled" }, "Untitled 2" },
        { " template", {}, "template 2" }, { "Caf\u00E9 template", {}, "Caf\u00E9" } };
    for (const auto& c : cases)
        EXPECT_EQ(TemplateNaming::suggestedName(c.templateName, c.existing), c.expected) << c.templateName;
}

TEST(TemplateNaming, Validate)
{
    EXPECT_EQ(TemplateNaming::validate(" work ", { "Work" }), "A VM with this name already exists.");
    // A line break counts as blank, so this name is empty once trimmed.
    EXPECT_EQ(TemplateNaming::validate(" \n", { "Work" }), "Enter a name.");
    EXPECT_EQ(TemplateNaming::validate("Other", { "Work" }), std::nullopt);
}
