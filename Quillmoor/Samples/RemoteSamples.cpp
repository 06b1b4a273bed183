#include "Quillmoor/Samples/RemoteSamples.h"

#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/RemoteMachineActions.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "Quillmoor/Samples/SampleFolder.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"

#include <QDir>
#include <QMenu>

namespace quillmoor::RemoteSamples {

namespace {

    std::vector<qm::RemoteMachine> sampleRemoteMachines()
    {
        auto make = [](const char* id, std::string name, std::string host, std::string user, int64_t port,
                        qm::RemoteProvider provider, qm::RemoteOS os) {
            qm::RemoteMachine machine;
            machine.id = *qm::UUID::parse(id);
            machine.name = std::move(name);
            machine.host = std::move(host);
            machine.user = std::move(user);
            machine.port = port;
            machine.provider = provider;
            machine.os = os;
            return machine;
        };
        auto web = make("6F1C2A7E-5B1D-4C3E-9A55-0D2F1E3B4C01", "web-1", "203.0.113.10", "deploy", 22,
            qm::RemoteProvider::hetzner, qm::RemoteOS::linux);
        web.tags = { "production", "web" };
        web.notes = "Serves the marketing site. Restart nginx after certificate renewals.";
        web.vncPort = 5901;
        web.identityFile = "~/.ssh/id_ed25519";
        auto build = make("6F1C2A7E-5B1D-4C3E-9A55-0D2F1E3B4C02", "Build Box",
            "ec2-198-51-100-7.compute-1.amazonaws.com", "ubuntu", 2222, qm::RemoteProvider::aws, qm::RemoteOS::linux);
        auto office = make("6F1C2A7E-5B1D-4C3E-9A55-0D2F1E3B4C03", "Office PC", "192.168.1.40", "ann", 22,
            qm::RemoteProvider::other, qm::RemoteOS::windows);
        auto bastion = make("6F1C2A7E-5B1D-4C3E-9A55-0D2F1E3B4C04", "db-replica", "10.0.4.12", "", 22,
            qm::RemoteProvider::digitalOcean, qm::RemoteOS::linux);
        bastion.jumpHost = "ops@bastion.example.net";
        return { web, build, office, bastion };
    }

    void showSampleStates(const std::vector<qm::RemoteMachine>& list)
    {
        auto& monitor = RemoteReachabilityMonitor::shared();
        auto now = std::chrono::system_clock::now();
        monitor.showSample(list[0].id, RemoteReachability::reachable(0.0234, now - std::chrono::seconds(2)));
        monitor.showSample(list[1].id, RemoteReachability::unreachable(now - std::chrono::minutes(3)));
        monitor.showSample(list[2].id, RemoteReachability::checking({}));
    }

}

QWidget* library(bool list)
{
    auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
    auto remote = sampleRemoteMachines();
    showSampleStates(remote);
    LibraryHooks hooks;
    hooks.remoteMachines = [remote] { return remote; };
    hooks.newRemoteMachine = [] {};
    auto* window = new LibraryWindow(sample->model(), hooks);
    sample->setParent(window);
    window->setLayout(list ? qm::ShelfLayout::list : qm::ShelfLayout::grid);
    window->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::remote));
    // The list shows the machine behind a jump host, whose test needs no network, with its report.
    const auto& selected = list ? remote.back() : remote.front();
    if (list)
        qm::RemoteConnectionTests::shared()->run(selected);
    sample->model()->setSelection(selected.id);
    sample->settle();
    return window;
}

QWidget* contextMenu()
{
    auto* menu = RemoteMachineActions::makeContextMenu(sampleRemoteMachines().front(), nullptr);
    return menu;
}

void useSampleMachines()
{
    auto remote = sampleRemoteMachines();
    qm::RemoteMachineStore store { sampleFolder("quillmoor-remote-status-sample") / "RemoteMachines.json" };
    store.save(remote);
    RemoteMachines::setShared(std::make_shared<RemoteMachines>(store));
    showSampleStates(remote);
}

}
