#pragma once

#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qm::testing {

// One VM package on disk with its live item, a runner on simulated machines and a scripted
// person to answer questions.
class EditorFixture : public ::testing::Test {
protected:
    void makeItem(VMConfig made)
    {
        config = std::move(made);
        bundle = VMBundle::create(config, folder.path() / (config.spec.name + ".quillmoor"));
        item = VMItem::make(UUID::random(), { bundle, config, std::nullopt }, VMRunner::make(factory, time.queue),
            time.queue, &background);
    }
    void SetUp() override { makeItem(makeConfig(GuestOS::linux, "Alpha")); }

    void start()
    {
        item->runner()->start(bundle, *item->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(item->runner()->state(), VMState::running);
    }
    void suspend()
    {
        touch(bundle.savedState(), "state");
        item->refresh();
        ASSERT_TRUE(item->hasSavedState());
    }
    // Sets the one answer to a question, replacing earlier ones.
    void reply(const std::string& question, size_t button)
    {
        prompter.answers[question].clear();
        prompter.answer(question, button);
    }
    VMConfig stored() const { return bundle.readConfig(); }
    // Runs a program, ignoring its output; false when it failed.
    static bool run(const std::vector<std::string>& arguments) { return PeerProgram::status(arguments) == 0; }

    ManualTime time;
    MainQueue background;
    TemporaryFolder folder;
    std::shared_ptr<SimulatedFactory> factory = std::make_shared<SimulatedFactory>(time);
    VMConfig config = makeConfig();
    VMBundle bundle { folder.path() };
    std::shared_ptr<VMItem> item;
    ScriptedPrompter prompter;
};

}
