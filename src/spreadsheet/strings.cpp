#include "spreadsheet/strings.h"

#include "spreadsheet/word_bytes.h"

#include <cstring>

namespace tessaro::sheet {
namespace {

constexpr size_t kBlock = 1 << 20;

// Eight bytes at a time with a multiply-xorshift mix; the low bits that
// pick a slot depend on every byte.
uint64_t hashText(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0x94D049BB133111EBull;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Texts of equal size: most cell texts are short, and a call to memcmp
// costs more than comparing them here, eight bytes at a time (the last
// eight overlap the others, so nothing past either text is read).
bool sameBytes(const char* a, const char* b, size_t n) {
    if (n < 8 || n > 32)
        return n == 0 || std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i + 8 < n; i += 8)
        if (load8(a + i) != load8(b + i))
            return false;
    return load8(a + n - 8) == load8(b + n - 8);
}

}  // namespace

StringPool::StringPool() : table_(1024) {
    intern({});
}

size_t StringPool::memoryUse() const {
    return arenaBytes_ + blocks_.capacity() * sizeof(blocks_[0]) +
           offsets_.capacity() * sizeof(std::string_view) + table_.capacity() * sizeof(Slot);
}

uint32_t StringPool::lookup(std::string_view text, uint64_t hash) const {
    const size_t mask = table_.size() - 1;
    const auto tag = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot slot = table_[i];
        if (slot.id == 0)
            return static_cast<uint32_t>(i) | 0x80000000u;
        if (slot.hash == tag) {
            const std::string_view stored = offsets_[slot.id - 1];
            if (stored.size() == text.size() && sameBytes(stored.data(), text.data(), text.size()))
                return slot.id - 1;
        }
    }
}

void StringPool::grow() {
    // The table holds at most 2^31 slots, so the stored 32 bits pick the slot.
    std::vector<Slot> bigger(table_.size() * 2);
    const size_t mask = bigger.size() - 1;
    for (const Slot& slot : table_) {
        if (slot.id == 0)
            continue;
        size_t i = slot.hash & mask;
        while (bigger[i].id != 0)
            i = (i + 1) & mask;
        bigger[i] = slot;
    }
    table_.swap(bigger);
}

uint32_t StringPool::intern(std::string_view text) {
    const uint64_t h = hashText(text);
    uint32_t found = lookup(text, h);
    if (!(found & 0x80000000u))
        return found;
    if ((offsets_.size() + 1) * 4 > table_.size() * 3) {
        grow();
        found = lookup(text, h);
    }
    const char* stored = "";
    if (!text.empty()) {
        if (text.size() > kBlock / 4) {
            // Long texts get a block of their own so the shared block is not wasted.
            blocks_.insert(blocks_.begin(), std::make_unique_for_overwrite<char[]>(text.size()));
            arenaBytes_ += text.size();
            std::memcpy(blocks_.front().get(), text.data(), text.size());
            stored = blocks_.front().get();
        } else {
            if (blocks_.empty() || blockUsed_ + text.size() > blockSize_) {
                blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                arenaBytes_ += kBlock;
                blockUsed_ = 0;
                blockSize_ = kBlock;
            }
            char* dst = blocks_.back().get() + blockUsed_;
            std::memcpy(dst, text.data(), text.size());
            blockUsed_ += text.size();
            stored = dst;
        }
    }
    const auto id = static_cast<uint32_t>(offsets_.size());
    offsets_.emplace_back(stored, text.size());
    table_[found & 0x7FFFFFFFu] = {id + 1, static_cast<uint32_t>(h)};
    return id;
}

std::string_view StringPool::get(uint32_t id) const {
    return id < offsets_.size() ? offsets_[id] : std::string_view{};
}

}  // namespace tessaro::sheet
