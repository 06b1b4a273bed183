#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qm {

// A FIFO planted where a file is expected, as another program (or the user) can leave one.
class PlantedFIFO {
public:
    explicit PlantedFIFO(std::filesystem::path path)
        : m_path(std::move(path))
    {
        std::filesystem::create_directories(m_path.parent_path());
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }

    bool made() const { return m_made; }
    const std::filesystem::path& path() const { return m_path; }

    // Runs `work` and tells whether it ended within `limit`. Work that waits on the FIFO instead
    // is then set free (a writer opens it and goes away, again and again until the work ends), so a
    // test of it fails rather than hangs.
    bool letsFinish(const std::function<void()>& work, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        bool inTime = done.wait_for(limit) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        runner.join();
        done.get();
        return inTime;
    }

private:
    std::filesystem::path m_path;
    bool m_made = false;
};

}
