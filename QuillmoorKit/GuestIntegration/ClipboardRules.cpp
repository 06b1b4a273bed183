/*
 * Decides which clipboard contents may cross between host and guest, and keeps contents just
 * carried over from bouncing back. The policy filters by type, while the echo guard recognises its
 * own traffic by change count on the way out and by payload fingerprint on the way in.
 */
#include "QuillmoorKit/GuestIntegration/ClipboardRules.h"

#include <algorithm>

namespace qm {

namespace {
    struct Fnv1a {
        uint64_t hash = 0xcbf29ce484222325ULL;
        void feed(std::string_view bytes)
        {
            for (char c : bytes)
                feed(uint8_t(c));
        }
        void feed(uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ULL; }
    };
}

int64_t ClipboardPayload::byteCount() const
{
    // Counts data only; type names and file names add nothing.
    int64_t total = 0;
    for (const ClipboardItem& item : items)
        total += int64_t(item.data.size());
    for (const ClipboardFile& file : files)
        total += int64_t(file.data.size());
    return total;
}

// Item order doesn't affect the result but file order does. Items of equal type keep their
// relative order.
uint64_t ClipboardPayload::fingerprint() const
{
    std::vector<const ClipboardItem*> sorted;
    for (const ClipboardItem& item : items)
        sorted.push_back(&item);
    // UTF-8 bytes compare in code-point order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ClipboardItem* a, const ClipboardItem* b) {
        // Where char is signed, a byte such as 0xC3 would be negative and sort before ASCII
        // without the casts.
        return std::lexicographical_compare(a->type.begin(), a->type.end(), b->type.begin(), b->type.end(),
            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    });
    Fnv1a hash;
    for (const ClipboardItem* item : sorted) {
        hash.feed(item->type);
        // The separator keeps type "ab" with data "c" apart from type "a" with data "bc".
        hash.feed(uint8_t(0xFF));
        hash.feed(item->data);
        hash.feed(uint8_t(0xFF));
    }
    for (const ClipboardFile& file : files) {
        hash.feed(file.name);
        hash.feed(uint8_t(0xFF));
        hash.feed(file.data);
        hash.feed(uint8_t(0xFF));
    }
    return hash.hash;
}

bool ClipboardPolicy::isConcealed(const std::vector<std::string>& types)
{
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(concealedTypes.begin(), concealedTypes.end(), type) != concealedTypes.end();
    });
}

std::vector<std::string> ClipboardPolicy::typesToSend(const std::vector<std::string>& types)
{
    std::vector<std::string> chosen;
    // One concealed type holds back the whole clipboard.
    if (isConcealed(types))
        return chosen;
    // Walking the shared list fixes the order and sends a type offered twice only once.
    for (std::string_view shared : sharedTypes) {
        if (std::find(types.begin(), types.end(), shared) != types.end())
            chosen.emplace_back(shared);
    }
    return chosen;
}

bool ClipboardEchoGuard::shouldSend(const std::optional<ClipboardPayload>& payload, int64_t changeCount)
{
    // Consumed whatever the count: it only ever stands for the one change that writing caused.
    if (auto applied = std::exchange(appliedChangeCount, std::nullopt); applied == changeCount)
        return false;
    // An emptied clipboard also forgets the last fingerprint, so the same contents arriving later
    // are applied.
    if (!payload || payload->isEmpty()) {
        lastSent.reset();
        return false;
    }
    lastSent = payload->fingerprint();
    return true;
}

bool ClipboardEchoGuard::shouldApply(const ClipboardPayload& payload)
{
    if (payload.isEmpty())
        return false;
    // Any arrival that isn't empty uses up the fingerprint, matching or not; with none remembered,
    // the comparison lets the payload through.
    auto sent = std::exchange(lastSent, std::nullopt);
    return sent != payload.fingerprint();
}

std::string ClipboardQuarantine::value(std::string_view agent)
{
    return std::string(agent);
}

}
