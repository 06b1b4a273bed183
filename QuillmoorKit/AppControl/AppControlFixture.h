#pragma once

#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"

namespace qm::testing {

// A dispatcher over a library model of the simulated engine, with requests run to their end.
struct AppControlFixture : AppModelFixture {
    std::unique_ptr<ControlDispatcher> dispatcher;

    void makeDispatcher()
    {
        if (!model)
            makeModel();
        dispatcher = std::make_unique<ControlDispatcher>([this] { return model; });
        dispatcher->configure();
        dispatcher->clock = [this] { return time.tick; };
    }

    ControlResponse send(ControlRequest request)
    {
        auto task = dispatcher->handle(std::move(request));
        task.start(time.queue);
        EXPECT_TRUE(runUntil([&] { return task.isDone(); }, std::chrono::milliseconds(100), std::chrono::seconds(60)));
        return task.isDone() ? task.result() : ControlResponse::failure("never answered");
    }
    ControlResponse send(ControlCommand command, std::optional<std::string> vm = std::nullopt,
        std::optional<std::string> argument = std::nullopt)
    {
        auto request = ControlRequest::make(command, std::move(vm));
        request.argument = std::move(argument);
        return send(request);
    }
    // The message of a success, or "error: <text>" of a failure.
    static std::string text(const ControlResponse& response)
    {
        return response.ok ? response.message.value_or("") : "error: " + response.error.value_or("");
    }
};

}
