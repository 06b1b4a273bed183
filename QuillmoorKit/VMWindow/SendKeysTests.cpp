#include "QuillmoorKit/VMWindow/SendKeys.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace qm {
namespace {

    std::vector<std::string> titles(const std::vector<KeyCombo>& combos, GuestOS guest)
    {
        std::vector<std::string> result;
        for (auto& combo : combos)
            result.push_back(SendKeysMenuModel::itemTitle(combo, guest));
        return result;
    }

    TEST(SendKeysMenuModel, MenusPerGuest)
    {
        auto linux = SendKeysMenuModel::make(GuestOS::linux, { { { 4 }, 0 } });
        EXPECT_EQ(titles(linux.builtIn, GuestOS::linux),
            (std::vector<std::string> { "Ctrl+Alt+Delete", "Ctrl+Alt+Backspace", "Print Screen", "Super Key" }));
        ASSERT_EQ(linux.consoles.size(), 7u);
        EXPECT_EQ(SendKeysMenuModel::itemTitle(linux.consoles[1], GuestOS::linux), "Ctrl+Alt+F2");
        EXPECT_EQ(titles(linux.custom, GuestOS::linux), (std::vector<std::string> { "Shift+A" }));

        auto windows = SendKeysMenuModel::make(GuestOS::windows, {});
        EXPECT_EQ(titles(windows.builtIn, GuestOS::windows),
            (std::vector<std::string> { "Ctrl+Alt+Delete", "Print Screen", "Windows Key" }));
        EXPECT_TRUE(windows.consoles.empty());

        auto mac = SendKeysMenuModel::make(GuestOS::macOS, {});
        EXPECT_EQ(titles(mac.builtIn, GuestOS::macOS),
            (std::vector<std::string> { "Force Quit Applications (\u2325\u2318\u238B)" }));
        // A custom Control+Option+F3 is the user's own and stays with the custom keys.
        EXPECT_TRUE(SendKeysMenuModel::isConsoleCombo(KeyCombo::ctrlAltFunction(12)));
        EXPECT_FALSE(SendKeysMenuModel::isConsoleCombo(KeyCombo::ctrlAltFunction(0)));
        EXPECT_FALSE(SendKeysMenuModel::isConsoleCombo({ { 7 }, 122 }));
    }

    TEST(SendKeysMenuModel, AFailureSaysWhatTheErrorSaysOrNothing)
    {
        EXPECT_EQ(SendKeysMenuModel::failureMessage(std::make_exception_ptr(std::runtime_error("The VM is busy."))),
            "The VM is busy.");
        EXPECT_EQ(SendKeysMenuModel::failureMessage(std::make_exception_ptr(7)), "");
    }

}
}
