#include "agent/AgentProgram.h"

int main(int argc, char** argv)
{
    return qm::agent::agent_main(argc, argv);
}
