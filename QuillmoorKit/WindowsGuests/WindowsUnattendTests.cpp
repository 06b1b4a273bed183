/*
 * Builds answer files from one small sample and reads them back with pugixml, so the lookups see
 * structure and decoded values, whatever the spacing. Each test changes only the fields it is
 * about, renders the text, parses it and finds elements by XPath. The escaping test also hands its
 * text to xmllint where that is installed.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/WindowsGuests/WindowsUnattend.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace qm {
namespace {

    // Leaves productKey, uiLanguage and imageIndex unset; the test of left-out values relies on
    // that.
    WindowsUnattend sample()
    {
        WindowsUnattend input;
        input.architecture = CPUArch::x86_64;
        input.userName = "Ada";
        input.password = "s3cret";
        input.computerName = "ADA-PC";
        input.locale = "en-GB";
        return input;
    }

    // A path that matches nothing gives an empty string, since pugixml's null handles can be read,
    // so a missing element fails its comparison instead of crashing.
    std::string value(const pugi::xml_document& document, const char* xpath)
    {
        return document.select_node(xpath).node().text().get();
    }

    pugi::xml_document parsed(const std::string& text)
    {
        pugi::xml_document document;
        auto result = document.load_string(text.c_str());
        // EXPECT, not ASSERT: an ASSERT returns without a value, which a function with a result
        // can't do.
        EXPECT_TRUE(result) << result.description() << "\n" << text;
        return document;
    }

    TEST(WindowsUnattend, CarriesEveryValueInItsPass)
    {
        auto input = sample();
        input.productKey = "AAAAA-BBBBB-CCCCC-DDDDD-EEEEE";
        // Differs from the sample's "en-GB", so the checks below can tell the display language
        // from the locale.
        input.uiLanguage = "fr-FR";
        input.imageIndex = 6;
        auto document = parsed(WindowsUnattend::xml(input));

        EXPECT_EQ(
            std::string(document.document_element().attribute("xmlns").value()), "urn:schemas-microsoft-com:unattend");
        const char* pe = "/unattend/settings[@pass='windowsPE']";
        const char* oobe = "/unattend/settings[@pass='oobeSystem']";
        // Returns a temporary string, which lives to the end of the full expression, so c_str()
        // stays valid during the lookup.
        auto in = [](const char* pass, const std::string& rest) { return std::string(pass) + rest; };
        EXPECT_EQ(value(document, in(pe, "/component/SetupUILanguage/UILanguage").c_str()), "fr-FR");
        EXPECT_EQ(value(document, in(pe, "/component/UserLocale").c_str()), "en-GB");
        EXPECT_EQ(
            value(document, in(pe, "/component/UserData/ProductKey/Key").c_str()), "AAAAA-BBBBB-CCCCC-DDDDD-EEEEE");
        EXPECT_EQ(value(document, in(pe, "/component/UserData/AcceptEula").c_str()), "true");
        EXPECT_EQ(value(document, in(pe, "/component/ImageInstall/OSImage/InstallFrom/MetaData/Value").c_str()), "6");
        EXPECT_EQ(value(document, "/unattend/settings[@pass='specialize']/component/ComputerName"), "ADA-PC");
        std::string account = in(oobe, "/component/UserAccounts/LocalAccounts/LocalAccount");
        EXPECT_EQ(value(document, (account + "/Name").c_str()), "Ada");
        EXPECT_EQ(value(document, (account + "/Group").c_str()), "Administrators");
        EXPECT_EQ(value(document, (account + "/Password/Value").c_str()), "s3cret");
        EXPECT_EQ(value(document, in(oobe, "/component/OOBE/HideOnlineAccountScreens").c_str()), "true");
    }

    TEST(WindowsUnattend, OptionalValuesLeftOutAndLocaleServesAsLanguage)
    {
        auto document = parsed(WindowsUnattend::xml(sample()));
        EXPECT_FALSE(document.select_node("//ProductKey"));
        EXPECT_FALSE(document.select_node("//InstallFrom"));
        EXPECT_EQ(value(document, "//SetupUILanguage/UILanguage"), "en-GB");
    }

    TEST(WindowsUnattend, EveryComponentNamesTheArchitecture)
    {
        struct Case {
            CPUArch arch;
            const char* name;
        };
        for (auto [arch, name] : { Case { CPUArch::x86_64, "amd64" }, Case { CPUArch::arm64, "arm64" } }) {
            auto input = sample();
            input.architecture = arch;
            auto document = parsed(WindowsUnattend::xml(input));
            auto components = document.select_nodes("//component");
            // With no components the loop below would pass without checking anything. A component
            // added to or removed from the document changes this number.
            EXPECT_EQ(components.size(), 5u);
            for (auto component : components)
                EXPECT_EQ(std::string(component.node().attribute("processorArchitecture").value()), name);
        }
    }

    TEST(WindowsUnattend, UserValuesAreEscaped)
    {
        auto input = sample();
        input.userName = "<Ada & \"Bob\">";
        // Holds all five characters XML reserves, then the closing tag of the very element the
        // password sits in.
        input.password = "p<w>&\"d'</Value>";
        input.computerName = "A&B";
        input.locale = "en-US\"><x";
        auto text = WindowsUnattend::xml(input);
        EXPECT_EQ(text.find("</Value>\""), std::string::npos);
        auto document = parsed(text);
        // Reading back the exact input also rules out escaping twice: "A&B" written as
        // "A&amp;amp;B" would come back as "A&amp;B".
        EXPECT_EQ(value(document, "//LocalAccount/Name"), input.userName);
        EXPECT_EQ(value(document, "//LocalAccount/Password/Value"), input.password);
        EXPECT_EQ(value(document, "//ComputerName"), "A&B");
        EXPECT_EQ(value(document, "//UserLocale"), input.locale);
        EXPECT_EQ(document.select_nodes("//x").size(), 0u);

        // A second, independent parser agrees that the document is well formed.
        if (!PeerProgram::exists("xmllint"))
            GTEST_SKIP() << "xmllint is not installed";
        TemporaryFolder folder;
        FileIO::writeAtomically(folder.path() / "autounattend.xml", text);
        auto result = PeerProgram::run({ "xmllint", "--noout", (folder.path() / "autounattend.xml").string() });
        // Stops here when there is no result, because the next line dereferences it.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 0) << result->output;
    }

}
}
