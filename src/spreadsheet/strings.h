// Interned strings of one workbook: each distinct text is stored once in an
// arena and named by a 32-bit id. Ids are stable for the pool's lifetime.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaro::sheet {

class StringPool {
  public:
    StringPool();
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    uint32_t intern(std::string_view text);
    std::string_view get(uint32_t id) const;
    size_t size() const { return offsets_.size(); }
    // Bytes held by the arena and the index, for memory accounting.
    size_t memoryUse() const;

  private:
    uint32_t lookup(std::string_view text, uint64_t hash) const;
    void grow();

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = 0;
    size_t blockSize_ = 0;
    size_t arenaBytes_ = 0;
    // Open addressing. The low bits of the text's hash ride along, so that
    // a probe passes other texts without reading them and growing does not
    // hash again.
    struct Slot {
        uint32_t id = 0;  // id + 1, 0 = free
        uint32_t hash = 0;
    };

    std::vector<std::string_view> offsets_;  // id -> text inside a block
    std::vector<Slot> table_;
};

}  // namespace tessaro::sheet
