// Passwords for protected workbooks. They live in memory only, in buffers
// that are wiped when they are freed, and never appear in a message.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace tessaro::sheet::formats {

// Overwrites `n` bytes in a way the compiler can't leave out.
void wipe(void* p, size_t n);

// An allocator that wipes what it frees: a vector that grows leaves no copy
// of its old contents behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t n) {
        wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

// Text (UTF-8) that is wiped when it goes away. Unlike a std::string it never
// sits in a small inline buffer that is freed without wiping.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    bool empty() const { return bytes_.empty(); }
    size_t size() const { return bytes_.size(); }
    void push_back(char c) { bytes_.push_back(c); }
    void pop_back() { bytes_.pop_back(); }
    void clear() {
        wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    bool operator==(const Secret& other) const { return view() == other.view(); }

  private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

// The passwords a protected file is tried with, in the order they were
// added; the format's built-in default ("VelvetSweatshop", the key of a file
// that is only write-reserved) is always tried first and needs no entry.
class Passwords {
  public:
    // A password already listed, or an empty one, is not added again.
    void add(Secret password) {
        if (password.empty())
            return;
        for (const Secret& p : list_)
            if (p == password)
                return;
        list_.push_back(std::move(password));
    }
    const std::vector<Secret>& list() const { return list_; }
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

  private:
    std::vector<Secret> list_;
};

}  // namespace tessaro::sheet::formats
