#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace qm {

class RunFactsRecord;

// A decoded screen picture. Shared and immutable, so two pictures are the same only as objects.
struct VMThumbnail {
    int width = 0;
    int height = 0;
    std::string rgba;
};

// The library's live entry for one VM package: what was read from it, facts about it on disk,
// and the runner it owns for its whole life. Main queue only.
class VMItem : public std::enable_shared_from_this<VMItem> {
public:
    // What the install coordinator's phase tells the status.
    struct InstallPhase {
        std::optional<double> fraction;
        bool failed = false;
    };
    // Decodes a thumbnail file to at most 960 pixels a side, orientation applied; none on failure.
    using ThumbnailDecoder = std::function<std::shared_ptr<const VMThumbnail>(const std::filesystem::path&)>;

    // What `refresh` looks at on disk, so that a reload can read it away from the main queue.
    struct DiskFacts {
        bool hasSavedState = false;
        std::optional<Date> savedStateDate;
        std::optional<int64_t> diskAllocatedBytes;
        std::optional<std::filesystem::file_time_type> thumbnailDate;
    };
    static DiskFacts readDiskFacts(const VMBundle& bundle);

    // Without a runner, a new one with the default driver factory. `background` runs decoding
    // and size walks; results come back on `queue`. Without `facts`, they are read now.
    static std::shared_ptr<VMItem> make(UUID id, const LibraryEntry& entry, std::shared_ptr<VMRunner> runner = nullptr,
        MainQueue& queue = MainQueue::shared(), Executor* background = nullptr, const DiskFacts* facts = nullptr);

    const UUID& id() const { return m_id; }
    const VMBundle& bundle() const { return m_bundle; }
    const SharedVMConfig& config() const { return m_config; }
    const std::optional<std::string>& problem() const { return m_problem; }
    int64_t allocatedBytes() const { return m_allocatedBytes; }
    bool hasSavedState() const { return m_hasSavedState; }
    const std::optional<Date>& savedStateDate() const { return m_savedStateDate; }
    const std::optional<int64_t>& diskAllocatedBytes() const { return m_diskAllocatedBytes; }
    const std::shared_ptr<const VMThumbnail>& thumbnail() const { return m_thumbnail; }
    const std::shared_ptr<VMRunner>& runner() const { return m_runner; }
    const std::optional<std::string>& saveError() const { return m_saveError; }
    [[nodiscard]] Subscription observe(std::function<void()> changed);
    // Grows with every change `observe` tells of.
    uint64_t revision() const { return m_revision.get(); }

    std::string name() const;
    bool hasConfig() const { return m_config.has_value(); }
    std::string summary(CPUArch hostArch = CPUArch::x86_64) const;
    VMStatus installStatus(const std::optional<InstallPhase>& phase) const;

    // Writes Config.json and adopts the configuration; a failure is kept in `saveError`. A
    // configuration with a new identity (`identity`) goes through the identity's writer, which
    // renews the seed first. What runs told that Config.json couldn't be given yet goes with it.
    void saveConfig(const VMConfig& config, std::optional<IdentityChange> identity = std::nullopt);
    // After a launch that succeeded, from the settings the run has: when it last ran. Where the
    // disk hadn't booted its seed, the name the run gives its guest's host keys is kept only once
    // the guest shows it has booted it: its seed's first stage opens the machine's signal port or
    // its agent greets (`keepBootedSeed`), ssh learnt a key under that name in Quillmoor's
    // known_hosts, or its guest powers itself off (`runEnded`).
    // Where `unseen` (a seed disc no agent can answer for), it is kept at once: a guest given its
    // first boot again is the worse fault.
    void keepLaunchFacts(const VMConfig& launched, bool unseen = false);
    // The guest of the run numbered `run` (VMRunner::runNumber) has shown it booted its seed.
    void keepBootedSeed(uint64_t run);
    // The run ended: a key ssh learnt under its name is looked for once more, and what runs told
    // that Config.json lacks is written again. `guestPoweredOff`: the guest of a disk with a seed
    // disc stopped itself, which it can do only once its system is up, past cloud-init's reading
    // of the seed.
    void runEnded(bool guestPoweredOff = false);
    // Whether Config.json lacks what runs told (see keepLaunchFacts); the item has it meanwhile,
    // and every save carries it until one succeeds.
    bool hasUnsavedRunFacts() const { return m_unsavedRunFacts.has_value(); }
    // Where what runs told waits meanwhile for the next launch (the instance that holds the
    // library's lock has one); takes what it keeps for this VM now.
    void keepRunFactsIn(std::shared_ptr<RunFactsRecord> record);
    // What runs told that neither Config.json nor that record could take: gone with the application.
    bool hasRunFactsKeptNowhere() const { return m_unsavedRunFacts && !m_runFactsRecorded; }
    // Tries Config.json, and else that record, once more with what waits.
    void saveRunFactsAgain() { writeRunFacts(); }
    // How often a run whose disk hasn't booted its seed looks for a key ssh learnt under its name.
    static constexpr std::chrono::seconds learntKeyInterval { 3 };
    // `diskReplaced` (a restore): nothing runs told of the disk before it is kept.
    void reload(const VMBundle& bundle, bool diskReplaced = false);
    // A clock that ticks at each save or reload above, of any item, and the tick of this item's
    // last one: a scan that began reading before it read the package as it was, and would undo it.
    static uint64_t ownChangeClock() { return s_ownChanges.load(std::memory_order_relaxed); }
    uint64_t lastOwnChange() const { return m_lastOwnChange; }
    void update(const LibraryEntry& entry, const DiskFacts* facts = nullptr);
    void refresh();
    // The same with facts read of this package since its last change.
    void refresh(const DiskFacts& facts);
    void refreshAllocatedBytes();
    // The same for many items, measured a batch at a time and each batch's sizes published in
    // one turn of its queue, so that a library's worth doesn't come back one turn per item.
    static void refreshAllocatedBytes(const std::vector<std::shared_ptr<VMItem>>& items);
    // Tells observers that a file of the package they draw from changed while the configuration
    // stayed the same (a custom icon replaced by another).
    void announceFileChange() { m_revision.set(m_revision.get() + 1); }

    // A picture of the running VM's screen, taken now (the thumbnail store's); none clears it.
    void setLiveThumbnail(std::shared_ptr<const VMThumbnail> picture);
    const std::optional<Date>& thumbnailDate() const { return m_liveThumbnailDate; }

    ThumbnailDecoder thumbnailDecoder;
    // Decodes for items whose own decoder is unset; the application sets it once at launch.
    static void setDefaultThumbnailDecoder(ThumbnailDecoder decoder);

private:
    VMItem(
        UUID id, const LibraryEntry& entry, std::shared_ptr<VMRunner> runner, MainQueue& queue, Executor* background);
    template <typename T> void publish(T& field, T value);
    static ThumbnailDecoder& defaultDecoder();

    // What runs of the VM `vm` told of it: when it last ran, and the name its guest's host keys
    // are kept under once its disk has booted its seed.
    struct RunFacts {
        UUID vm;
        std::optional<Date> lastRunAt;
        std::optional<std::string> bootedAlias;
        void applyTo(VMConfig& config) const;
    };
    // A run whose guest hasn't yet shown it booted its disk's seed, and the name it gave its keys.
    struct AwaitedSeed {
        uint64_t run = 0;
        std::string alias;
    };
    void keep(const RunFacts& facts);
    void writeRunFacts();
    // Keeps what waits in the record; what is said of the run that couldn't be saved.
    std::string recordUnsavedRun(const VMConfig& config, const std::exception& error);
    void takeRecordedRunFacts();
    void forgetRecordedRunFacts(const UUID& vm);
    // Takes a configuration Config.json now has.
    void adoptSaved(const VMConfig& config);
    void lookForLearntKey();
    void lookForLearntKeyLater();

    UUID m_id;
    VMBundle m_bundle;
    SharedVMConfig m_config;
    std::optional<std::string> m_problem;
    int64_t m_allocatedBytes = 0;
    bool m_hasSavedState = false;
    std::optional<Date> m_savedStateDate;
    std::optional<int64_t> m_diskAllocatedBytes;
    std::shared_ptr<const VMThumbnail> m_thumbnail;
    std::shared_ptr<VMRunner> m_runner;
    std::optional<std::filesystem::file_time_type> m_thumbnailDate;
    std::optional<std::string> m_saveError;
    std::optional<Date> m_liveThumbnailDate;
    MainQueue& m_queue;
    Executor* m_background;
    Observable<uint64_t> m_revision { 0 };
    uint64_t m_lastOwnChange = 0;
    std::optional<RunFacts> m_unsavedRunFacts;
    std::shared_ptr<RunFactsRecord> m_runFactsRecord;
    bool m_runFactsRecorded = false;
    std::optional<AwaitedSeed> m_awaitedSeed;
    WorkItem m_keyLook;
    static inline std::atomic<uint64_t> s_ownChanges { 0 };
};

}
