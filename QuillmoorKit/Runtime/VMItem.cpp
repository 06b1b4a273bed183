/*
 * Holds what the app shows of one VM and writes changes to its configuration. Fields change
 * through publish, which raises a revision that observers follow. Slow file work goes to a
 * background executor and its result returns to the item's queue; nothing here locks, so the
 * item's state belongs to that queue. The facts of a run, its start time and the alias of a booted
 * seed, stay in m_unsavedRunFacts while they can't be written, are laid over later configs, and go
 * into a record that a later launch reads. adoptSaved ends that wait after a successful write.
 */
#include "QuillmoorKit/Runtime/VMItem.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/ConfigWriteFailure.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

    // Shared by the items that were given no executor of their own. It is serial, so their file
    // work runs one job at a time.
    Executor& utilityQueue()
    {
        static SerialQueue queue("app.tarnwell.quillmoor.item");
        return queue;
    }

}

// Construction has two steps because refresh may call shared_from_this, which works only once a
// shared_ptr owns the item. Without facts from the caller, the disk is read right here on the
// calling thread.
std::shared_ptr<VMItem> VMItem::make(UUID id, const LibraryEntry& entry, std::shared_ptr<VMRunner> runner,
    MainQueue& queue, Executor* background, const DiskFacts* facts)
{
    auto item = std::shared_ptr<VMItem>(new VMItem(id, entry, std::move(runner), queue, background));
    item->refresh(facts ? *facts : readDiskFacts(item->m_bundle));
    return item;
}

// The queue and the background executor are borrowed, so both must outlive their use by the item.
VMItem::VMItem(
    UUID id, const LibraryEntry& entry, std::shared_ptr<VMRunner> runner, MainQueue& queue, Executor* background)
    : m_id(id)
    , m_bundle(entry.bundle)
    , m_config(entry.config)
    , m_problem(entry.problem)
    , m_runner(runner ? std::move(runner) : VMRunner::make(nullptr, queue))
    , m_queue(queue)
    , m_background(background ? background : &utilityQueue())
{
}

// An equal value raises no revision, so observers aren't woken for nothing. The field is set
// before the revision, so an observer called by it reads the new value. One operation that changes
// two fields notifies twice.
template <typename T> void VMItem::publish(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    m_revision.set(m_revision.get() + 1);
}

Subscription VMItem::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

// Without a readable config the package's file name stands in, so "VM.quillmoor" is shown as "VM".
std::string VMItem::name() const
{
    if (m_config)
        return m_config->name();
    return m_bundle.url().stem().string();
}

std::string VMItem::summary(CPUArch hostArch) const
{
    if (m_config)
        return VMFormat::specSummary(m_config->spec, hostArch);
    return m_problem.value_or("Can't be opened");
}

// A phase, when given, decides alone whether the install failed. An error left in the config by an
// earlier attempt then doesn't mark a running retry as failed.
VMStatus VMItem::installStatus(const std::optional<InstallPhase>& phase) const
{
    bool failed = phase ? phase->failed
                        : (m_config && m_config->pendingInstall && m_config->pendingInstall->lastError.has_value());
    bool installed = m_config && m_config->isInstalled();
    return VMStatus::forState(
        m_runner->state(), m_hasSavedState, installed, phase ? phase->fraction : std::nullopt, failed);
}

void VMItem::saveConfig(const VMConfig& config, std::optional<IdentityChange> identity)
{
    VMConfig saved = config;
    // The caller's config may predate a run that couldn't be saved. Laying the facts over the copy
    // keeps this save from writing them away.
    if (m_unsavedRunFacts)
        m_unsavedRunFacts->applyTo(saved);
    try {
        if (identity)
            writeIdentity(m_bundle, saved, *identity);
        else
            m_bundle.writeConfig(saved);
    } catch (const std::exception& error) {
        // On failure m_config and the unsaved facts stay as they were, and only the error text is
        // published. When the failure isn't one that ConfigWriteFailure knows, the exception's own
        // text is used.
        auto failure = ConfigWriteFailure::of(m_bundle.url(), error);
        publish(m_saveError, std::optional<std::string>(failure ? failure->text() : error.what()));
        return;
    }
    adoptSaved(saved);
}

// Call this only after the config has been written with the unsaved facts in it, because it drops
// them here and in the record.
void VMItem::adoptSaved(const VMConfig& config)
{
    if (m_unsavedRunFacts && m_unsavedRunFacts->vm == config.id) {
        m_unsavedRunFacts.reset();
        forgetRecordedRunFacts(config.id);
    }
    // fetch_add returns the count before adding, hence the + 1: a counter at 7 becomes 8 and 8 is
    // stored.
    m_lastOwnChange = s_ownChanges.fetch_add(1, std::memory_order_relaxed) + 1;
    publish(m_config, SharedVMConfig(config));
    publish(m_saveError, std::optional<std::string>());
}

// Does nothing for a config with another id, so facts can't land on a different VM. The start time
// is compared for difference, not age, so a caller with possibly older facts must sort that out
// first, as takeRecordedRunFacts does.
void VMItem::RunFacts::applyTo(VMConfig& config) const
{
    if (config.id != vm)
        return;
    if (bootedAlias && !config.hasBootedSeed())
        config.setHostKeyAlias(*bootedAlias);
    // A VM from before the fact was kept, never run, is written down as not booted first.
    if (lastRunAt && config.lastRunAt != lastRunAt)
        config.stampStart(*lastRunAt);
}

// The start time is kept at once. The alias is kept at once only when unseen is set; otherwise it
// waits until the guest's key is learnt or the guest powers off.
void VMItem::keepLaunchFacts(const VMConfig& launched, bool unseen)
{
    if (!m_config || m_config->id != launched.id)
        return;
    // Ends the watch of an earlier run first, so its timer can't act on the state set below.
    m_keyLook.cancel();
    m_awaitedSeed.reset();
    RunFacts facts { launched.id, launched.lastRunAt, std::nullopt };
    if (auto alias = launched.hostKeyAlias(); alias && !m_config->hasBootedSeed()) {
        if (unseen)
            facts.bootedAlias = alias;
        else
            m_awaitedSeed = AwaitedSeed { m_runner->runNumber(), *alias };
    }
    keep(facts);
    if (m_awaitedSeed)
        lookForLearntKeyLater();
}

// Arms one look. The weak pointer keeps a waiting timer from holding the item alive.
void VMItem::lookForLearntKeyLater()
{
    std::weak_ptr<VMItem> weak = shared_from_this();
    m_keyLook = m_queue.asyncAfter(learntKeyInterval, [weak] {
        if (auto self = weak.lock())
            self->lookForLearntKey();
    });
}

// The run number guards against an answer about an earlier run being credited to the current one.
void VMItem::keepBootedSeed(uint64_t run)
{
    if (!m_awaitedSeed || m_awaitedSeed->run != run || !m_config)
        return;
    // The alias is copied out before the reset below clears it. The start time is left empty, so
    // keep() doesn't touch one that is already waiting.
    RunFacts facts { m_config->id, std::nullopt, m_awaitedSeed->alias };
    m_awaitedSeed.reset();
    m_keyLook.cancel();
    keep(facts);
}

// One round of the watch: the key file is read in the background, then the item's queue either
// keeps the alias or arms the next look.
void VMItem::lookForLearntKey()
{
    if (!m_awaitedSeed)
        return;
    // A run whose end wasn't told here (a throwaway copy's) looks no more.
    if (m_runner->runNumber() != m_awaitedSeed->run || !isActive(m_runner->state())) {
        m_awaitedSeed.reset();
        return;
    }
    auto awaited = *m_awaitedSeed;
    auto file = GuestHostKeys::defaultURL();
    std::weak_ptr<VMItem> weak = shared_from_this();
    m_background->async([weak, awaited, file] {
        bool learnt = GuestHostKeys::fileHasKey(file, awaited.alias);
        auto self = weak.lock();
        if (!self)
            return;
        // Taken before self is moved into the closure, since self is empty after the move.
        auto& queue = self->m_queue;
        queue.async([self = std::move(self), awaited, learnt] {
            // The run may have ended or a new one begun while the file was read, so the answer is
            // checked against the seed awaited now.
            if (!self->m_awaitedSeed || self->m_awaitedSeed->run != awaited.run)
                return;
            if (learnt)
                self->keepBootedSeed(awaited.run);
            else
                self->lookForLearntKeyLater();
        });
    });
}

// A guest that powered itself off counts as booted even without a learnt key. The key file is read
// only when it didn't, and then on the calling thread.
void VMItem::runEnded(bool guestPoweredOff)
{
    m_keyLook.cancel();
    // Or a key learnt since the last look, just before the run ended.
    if (m_awaitedSeed
        && (guestPoweredOff || GuestHostKeys::fileHasKey(GuestHostKeys::defaultURL(), m_awaitedSeed->alias)))
        keepBootedSeed(m_awaitedSeed->run);
    // Cleared in every case, so that a background look still under way finds nothing to act on.
    m_awaitedSeed.reset();
    // A new chance to write facts that failed earlier, including those kept just above.
    if (m_unsavedRunFacts)
        writeRunFacts();
}

void VMItem::keep(const RunFacts& facts)
{
    if (!m_config || m_config->id != facts.vm)
        return;
    // Facts already waiting are merged field by field. If a start time is waiting and only an
    // alias arrives, both are written together.
    if (m_unsavedRunFacts && m_unsavedRunFacts->vm == facts.vm) {
        if (facts.lastRunAt)
            m_unsavedRunFacts->lastRunAt = facts.lastRunAt;
        if (facts.bootedAlias)
            m_unsavedRunFacts->bootedAlias = facts.bootedAlias;
    } else {
        // Tries the facts on a copy first. When they change nothing, no file is written and
        // nothing is left waiting.
        VMConfig config = *m_config;
        facts.applyTo(config);
        if (config == *m_config)
            return;
        m_unsavedRunFacts = facts;
    }
    writeRunFacts();
}

void VMItem::writeRunFacts()
{
    if (!m_config || !m_unsavedRunFacts)
        return;
    VMConfig config = *m_config;
    m_unsavedRunFacts->applyTo(config);
    try {
        m_bundle.writeConfig(config);
    } catch (const std::exception& error) {
        // Kept here meanwhile, so that the next start, card or save has them.
        publish(m_config, SharedVMConfig(config));
        // Runs while m_unsavedRunFacts is still set, because the record entry is made from it.
        publish(m_saveError, std::optional<std::string>(recordUnsavedRun(config, error)));
        return;
    }
    adoptSaved(config);
}

// Puts the waiting facts into the record and returns the text for the user, whose promise depends
// on whether that worked. m_unsavedRunFacts must be set.
std::string VMItem::recordUnsavedRun(const VMConfig& config, const std::exception& error)
{
    std::string unkept;
    const auto& facts = *m_unsavedRunFacts;
    RunFactsRecord::Entry entry { facts.vm, config.name(), m_bundle.url(), facts.lastRunAt, facts.bootedAlias };
    auto sameFacts = [](const RunFactsRecord::Entry& a, const RunFactsRecord::Entry& b) {
        // Dates are compared as ISO text, so a difference finer than that format shows doesn't
        // cause a rewrite. A missing date equals only another missing one.
        auto date = [](const std::optional<Date>& when) { return when ? ISO8601::format(*when) : std::string(); };
        return a.vm == b.vm && date(a.lastRunAt) == date(b.lastRunAt) && a.bootedAlias == b.bootedAlias;
    };
    if (!m_runFactsRecord) {
        m_runFactsRecorded = false;
    } else {
        try {
            // A launch finds them there already: a record that can't be written then still has them.
            auto kept = m_runFactsRecord->find(facts.vm);
            if (!kept || !sameFacts(*kept, entry))
                m_runFactsRecord->keep(entry);
            m_runFactsRecorded = true;
        } catch (const std::exception& failure) {
            m_runFactsRecorded = false;
            unkept = failure.what();
        }
    }
    // The reason in brackets appears only when writing the record failed. Having no record at all
    // gives the same sentence without it.
    std::string kept = m_runFactsRecorded
        ? "Quillmoor keeps the run, across a quit too, and saves it there at the next start or change once it can."
        : "Quillmoor keeps the run only while it stays open" + (unkept.empty() ? std::string() : " (" + unkept + ")")
            + ", and saves it there at the next start or change once it can: quitting before then loses it.";
    auto lead = "This run of \u201C" + config.name() + "\u201D couldn't be saved in its settings: ";
    if (auto failure = ConfigWriteFailure::of(m_bundle.url(), error))
        return lead + failure->text(kept);
    return lead + error.what() + " " + kept;
}

void VMItem::keepRunFactsIn(std::shared_ptr<RunFactsRecord> record)
{
    m_runFactsRecord = std::move(record);
    takeRecordedRunFacts();
}

// Facts already waiting in this item win over the record, so it is read only when there are none.
void VMItem::takeRecordedRunFacts()
{
    if (!m_runFactsRecord || !m_config || m_unsavedRunFacts)
        return;
    auto entry = m_runFactsRecord->find(m_config->id);
    if (!entry)
        return;
    // The alias is taken as it stands, but the start time only when it is later. With 10:00 in the
    // config, a recorded 12:00 is taken; with 14:00 in the config it is left out.
    RunFacts facts { entry->vm, std::nullopt, entry->bootedAlias };
    // A later run that Config.json has since (the package taken to another Quillmoor) is newer.
    if (entry->lastRunAt && (!m_config->lastRunAt || *m_config->lastRunAt < *entry->lastRunAt))
        facts.lastRunAt = entry->lastRunAt;
    VMConfig config = *m_config;
    facts.applyTo(config);
    // The config has everything already, so the entry has served its purpose.
    if (config == *m_config) {
        forgetRecordedRunFacts(entry->vm);
        return;
    }
    m_unsavedRunFacts = facts;
    m_runFactsRecorded = true;
    // On success adoptSaved forgets the entry; on failure the facts stay waiting in the item.
    writeRunFacts();
}

void VMItem::forgetRecordedRunFacts(const UUID& vm)
{
    m_runFactsRecorded = false;
    if (!m_runFactsRecord)
        return;
    try {
        m_runFactsRecord->forget(vm);
    } catch (const std::exception& error) {
        // Harmless: the next launch finds Config.json has them and forgets them then.
        appLogger("item").error("%s keeps a run Config.json has: %s", m_runFactsRecord->url().c_str(), error.what());
    }
}

void VMItem::reload(const VMBundle& bundle, bool diskReplaced)
{
    m_lastOwnChange = s_ownChanges.fetch_add(1, std::memory_order_relaxed) + 1;
    publish(m_bundle, bundle);
    // The facts describe a run of the disk that was replaced. They go before the config is read,
    // or they would be laid over the new one.
    if (diskReplaced && m_unsavedRunFacts) {
        auto vm = m_unsavedRunFacts->vm;
        m_unsavedRunFacts.reset();
        forgetRecordedRunFacts(vm);
    }
    try {
        // If the config can't be read, the item keeps the one it had.
        VMConfig config = m_bundle.readConfig();
        if (m_unsavedRunFacts)
            m_unsavedRunFacts->applyTo(config);
        publish(m_config, SharedVMConfig(config));
    } catch (const std::exception&) {
    }
}

void VMItem::update(const LibraryEntry& entry, const DiskFacts* facts)
{
    publish(m_bundle, entry.bundle);
    // A rescan never swaps the configuration of a live VM.
    if (!isActive(m_runner->state()) || !m_config) {
        // Noted before publish fills m_config. The record can only be matched by the config's id,
        // so it is consulted when a config first appears.
        bool firstRead = !m_config;
        SharedVMConfig config = entry.config;
        if (config && m_unsavedRunFacts) {
            VMConfig kept = *config;
            m_unsavedRunFacts->applyTo(kept);
            config = SharedVMConfig(std::move(kept));
        }
        publish(m_config, config);
        if (firstRead)
            takeRecordedRunFacts();
    }
    publish(m_problem, entry.problem);
    refresh(facts ? *facts : readDiskFacts(m_bundle));
}

// Works from the bundle alone, so it can run away from the item's queue and its result be handed
// to make or update.
VMItem::DiskFacts VMItem::readDiskFacts(const VMBundle& bundle)
{
    DiskFacts facts;
    facts.hasSavedState = bundle.hasSavedState();
    facts.diskAllocatedBytes = bundle.diskAllocatedSize();
    if (facts.hasSavedState)
        if (auto record = bundle.readSavedStateInfo())
            facts.savedStateDate = record->savedAt;
    // The error code form doesn't throw: a missing thumbnail simply leaves the date empty.
    std::error_code error;
    auto written = fs::last_write_time(bundle.thumbnail(), error);
    if (!error)
        facts.thumbnailDate = written;
    return facts;
}

void VMItem::refresh()
{
    refresh(readDiskFacts(m_bundle));
}

// The thumbnail is decoded only when its file date changed, since that is the costly part.
void VMItem::refresh(const DiskFacts& facts)
{
    publish(m_hasSavedState, facts.hasSavedState);
    publish(m_diskAllocatedBytes, facts.diskAllocatedBytes);
    publish(m_savedStateDate, facts.savedStateDate);

    auto modified = facts.thumbnailDate;
    if (modified == m_thumbnailDate)
        return;
    // Set before decoding starts, so another refresh with the same date doesn't start a second
    // decode.
    m_thumbnailDate = modified;
    if (!modified) {
        publish(m_thumbnail, std::shared_ptr<const VMThumbnail>());
        return;
    }
    std::weak_ptr<VMItem> weak = shared_from_this();
    auto file = m_bundle.thumbnail();
    // Picked here and copied into the job, so the worker reads no state of the item.
    auto decoder = thumbnailDecoder ? thumbnailDecoder : defaultDecoder();
    m_background->async([weak, decoder, file, modified] {
        auto image = decoder ? decoder(file) : nullptr;
        // The item's queue lives as long as the item; once the item is gone so may the queue be.
        // The item travels to its queue so that it is never released on this thread.
        auto self = weak.lock();
        if (!self)
            return;
        auto& queue = self->m_queue;
        queue.async([self = std::move(self), image, modified] {
            // If the file changed again during decoding, the older picture is dropped and the
            // newer job delivers its own.
            if (self->m_thumbnailDate != modified)
                return;
            self->publish(self->m_thumbnail, image);
        });
    });
}

// Leaves m_thumbnailDate alone, so a refresh that finds the same file doesn't replace the live
// picture.
void VMItem::setLiveThumbnail(std::shared_ptr<const VMThumbnail> picture)
{
    m_liveThumbnailDate = picture ? std::optional<Date>(std::chrono::system_clock::now()) : std::nullopt;
    publish(m_thumbnail, std::move(picture));
}

VMItem::ThumbnailDecoder& VMItem::defaultDecoder()
{
    static ThumbnailDecoder decoder;
    return decoder;
}

// Applies to refreshes started afterwards; a decode already queued has its own copy of the
// decoder.
void VMItem::setDefaultThumbnailDecoder(ThumbnailDecoder decoder)
{
    defaultDecoder() = std::move(decoder);
}

void VMItem::refreshAllocatedBytes()
{
    std::weak_ptr<VMItem> weak = shared_from_this();
    auto bundle = m_bundle;
    m_background->async([weak, bundle] {
        auto size = bundle.allocatedSize();
        auto self = weak.lock();
        if (!self)
            return;
        auto& queue = self->m_queue;
        queue.async([self = std::move(self), size] { self->publish(self->m_allocatedBytes, size); });
    });
}

// Measures many items with one job and one return to the queue per batch. 600 items sharing an
// executor and a queue go as 256, 256 and 88; a neighbour with a different executor or queue ends
// a batch early.
void VMItem::refreshAllocatedBytes(const std::vector<std::shared_ptr<VMItem>>& items)
{
    constexpr size_t batch = 256;
    // The bundle shares its path: a library's worth of copies is costly on the main queue.
    struct Measured {
        std::weak_ptr<VMItem> item;
        VMBundle bundle;
        int64_t size = 0;
    };
    // The inner loop advances start. It takes at least one item each time, because the first
    // always matches itself, so the outer loop ends.
    for (size_t start = 0; start < items.size();) {
        // A batch shares one executor and one queue.
        auto& first = *items[start];
        std::vector<Measured> measured;
        for (; start < items.size() && measured.size() < batch && items[start]->m_background == first.m_background
             && &items[start]->m_queue == &first.m_queue;
             ++start)
            measured.push_back({ items[start], items[start]->m_bundle });
        first.m_background->async([measured = std::move(measured), queue = &first.m_queue]() mutable {
            std::vector<std::pair<std::shared_ptr<VMItem>, int64_t>> sizes;
            for (auto& each : measured) {
                each.size = each.bundle.allocatedSize();
                // Locked only after measuring, so a slow read doesn't keep a removed item alive.
                // From here the strong pointer also keeps the queue in existence.
                if (auto self = each.item.lock())
                    sizes.emplace_back(std::move(self), each.size);
            }
            // An item's queue lives as long as the item; with none left, neither may the queue.
            if (sizes.empty())
                return;
            queue->async([sizes = std::move(sizes)] {
                for (auto& [self, size] : sizes)
                    self->publish(self->m_allocatedBytes, size);
            });
        });
    }
}

}
