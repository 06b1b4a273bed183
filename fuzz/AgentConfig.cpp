// Agent configuration file text.
#include "agent/AgentConfig.h"

#include "agent/AgentSettings.h"

#include <cstdint>

using namespace qm::agent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    settings.log_fd = -1;
    agent_config config;
    parse_config_text(reinterpret_cast<const char*>(data), size, &config);
    return 0;
}
