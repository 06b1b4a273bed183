#include "QuillmoorKit/AppModel/LibraryDownloads.h"

#include "QuillmoorKit/Downloads/InstallPolicies.h"

#include <chrono>
#include <thread>

namespace qm {

namespace {
    std::shared_ptr<LibraryDownloads>& sharedDownloads()
    {
        static std::shared_ptr<LibraryDownloads> downloads;
        return downloads;
    }
}

LibraryDownloads::LibraryDownloads(AppModel& model, ImageCache cache, std::function<double()> uptime)
    : m_model(model)
    , m_cache(std::move(cache))
    , m_uptime(std::move(uptime))
{
}

LibraryDownloads::~LibraryDownloads()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_scanning.isValid() && !m_scanning.isDone() && std::chrono::steady_clock::now() < deadline) {
        if (m_model.queue().drain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::shared_ptr<LibraryDownloads> LibraryDownloads::shared()
{
    return sharedDownloads();
}

void LibraryDownloads::setShared(std::shared_ptr<LibraryDownloads> downloads)
{
    sharedDownloads() = std::move(downloads);
}

std::shared_ptr<LibraryDownloads> LibraryDownloads::of(AppModel& model)
{
    if (auto downloads = shared(); downloads && &downloads->m_model == &model)
        return downloads;
    return std::make_shared<LibraryDownloads>(model, model.installs()->cache(), systemUptime);
}

double LibraryDownloads::systemUptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Subscription LibraryDownloads::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

std::vector<std::shared_ptr<VMItem>> LibraryDownloads::unfinishedDownloadItems() const
{
    std::vector<std::shared_ptr<VMItem>> items;
    for (auto& item : m_model.itemList())
        if (DownloadsModel::hasUnfinishedDownload(item->id(), item->config().get(), *m_model.installs()))
            items.push_back(item);
    return items;
}

void LibraryDownloads::refresh(bool force)
{
    if (!m_throttle.begin(force, m_uptime()))
        return;
    m_scanning = m_model.spawn(scanTask());
}

LibraryDownloads::ScanInputs LibraryDownloads::scanInputs() const
{
    ScanInputs inputs;
    for (auto& item : m_model.itemList())
        if (item->config())
            inputs.configs.push_back(item->config());
    for (auto& item : unfinishedDownloadItems())
        if (auto url = item->config()->pendingInstall->source.remoteURL)
            inputs.waitedFor.insert(*url);
    return inputs;
}

DownloadsScan LibraryDownloads::ScanInputs::scan(const ImageCache& cache) const
{
    std::vector<const VMConfig*> held;
    held.reserve(configs.size());
    for (auto& config : configs)
        held.push_back(&*config);
    return DownloadsScan::scan(cache, held, waitedFor);
}

Task<> LibraryDownloads::scanTask()
{
    for (;;) {
        auto scanning
            = background(m_model.utility(), [cache = m_cache, inputs = scanInputs()] { return inputs.scan(cache); });
        auto scan = co_await scanning;
        apply(scan);
        if (!m_throttle.finish(m_uptime()))
            co_return;
    }
}

void LibraryDownloads::apply(const DownloadsScan& scan)
{
    m_images.clear();
    for (auto& image : scan.images)
        m_images.push_back({ image.image, image.title, image.references });
    m_strayPartials = scan.strayPartials;
    m_cleanup = scan.cleanup;
    m_cacheBytes = scan.cacheBytes;
    m_paused.clear();
    std::set<UUID> keeping;
    auto& installs = *m_model.installs();
    for (auto& item : unfinishedDownloadItems()) {
        if (installs.tasks.count(item->id()))
            continue;
        if (auto progress = DownloadsModel::pausedProgress(item->config().get(), scan)) {
            m_paused.push_back({ item, *progress });
            keeping.insert(item->id());
        }
    }
    installs.prunePaused(keeping);
    m_revision.set(m_revision.get() + 1);
}

void LibraryDownloads::pauseDownload(const std::shared_ptr<VMItem>& item)
{
    auto& installs = *m_model.installs();
    if (auto task = installs.tasks.find(item->id()); task != installs.tasks.end() && task->second)
        task->second->cancel();
    installs.clear(item->id());
    installs.setPaused(item->id(), true);
    refresh(true);
}

void LibraryDownloads::resumeDownload(const std::shared_ptr<VMItem>& item)
{
    m_model.installs()->start(item, m_model.host());
    refresh(true);
}

void LibraryDownloads::cancelDownload(const std::shared_ptr<VMItem>& item)
{
    if (!item->config() || !item->config()->pendingInstall)
        return;
    std::vector<PendingInstall> others;
    for (auto& other : m_model.itemList())
        if (other->id() != item->id() && other->config() && other->config()->pendingInstall)
            others.push_back(*other->config()->pendingInstall);
    auto discardable = InstallCancellation::discardableDownload(*item->config()->pendingInstall, others);
    if (!confirm(DownloadsModel::cancelDownloadAlert(item->name(), discardable.has_value())))
        return;

    auto& installs = *m_model.installs();
    if (auto task = installs.tasks.find(item->id()); task != installs.tasks.end() && task->second)
        task->second->cancel();
    installs.clear(item->id());
    installs.setPaused(item->id(), false);
    if (discardable) {
        auto partial = m_cache.root / (ImageCache::fileName(*discardable) + ".download");
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        std::filesystem::remove(partial.string() + ".json", ignored);
    }
    if (item->config() && item->config()->pendingInstall) {
        auto config = *item->config();
        config.pendingInstall->lastError = DownloadsModel::downloadCanceled;
        item->saveConfig(config);
    }
    filesChanged();
}

bool LibraryDownloads::confirm(const DownloadsModel::Alert& texts)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.title;
    alert.informativeText = texts.message;
    alert.buttons = { { texts.confirmTitle, true }, { texts.cancelTitle, false } };
    // Escape keeps things, whatever the second button is called.
    alert.cancelButton = 1;
    return m_model.prompter().runModal(alert).button == 0;
}

void LibraryDownloads::filesChanged()
{
    refresh(true);
    if (m_model.services.downloadsChanged)
        m_model.services.downloadsChanged();
}

bool LibraryDownloads::inCache(const std::filesystem::path& file) const
{
    // Only the cache's own files are ever deleted from here.
    return VMBundle::standardized(file).parent_path() == VMBundle::standardized(m_cache.root);
}

void LibraryDownloads::deleteImage(const DownloadsModel::ImageRow& row)
{
    if (!confirm(DownloadsModel::deleteImageAlert(row)))
        return;
    std::error_code ignored;
    if (inCache(row.image.url))
        std::filesystem::remove(row.image.url, ignored);
    filesChanged();
}

void LibraryDownloads::deleteUnfinished(const PartialDownload& partial)
{
    if (!confirm(DownloadsModel::deleteUnfinishedAlert(partial)))
        return;
    if (inCache(partial.url))
        removePartial(partial);
    filesChanged();
}

void LibraryDownloads::removeUnusedImages()
{
    auto plan = scanInputs().scan(m_cache).cleanup;
    if (plan.isEmpty() || !confirm(DownloadsModel::removeUnusedAlert(plan)))
        return;
    std::error_code ignored;
    for (auto& image : plan.images)
        if (inCache(image.url))
            std::filesystem::remove(image.url, ignored);
    for (auto& partial : plan.partials)
        if (inCache(partial.url))
            removePartial(partial);
    filesChanged();
}

}
