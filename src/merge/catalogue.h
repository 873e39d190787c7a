// A compiled gettext message catalogue (a .mo file), read directly, so that
// a translation is found whatever locales the machine has generated and
// whatever the process's own locale is (the window is Korean always).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::merge {

class MessageCatalogue {
  public:
    // The catalogue in `file`; nullopt when it is missing or not a sound .mo
    // file (its offsets are checked, so a broken file is never read past).
    static std::optional<MessageCatalogue> load(const std::filesystem::path& file);

    // The translation of `msgid`, or nullptr when the catalogue has none.
    const char* find(std::string_view msgid) const;

    // The form for `n` of the entry whose singular is `singular`, chosen by
    // the catalogue's Plural-Forms, or nullptr when it has none.
    const char* findPlural(std::string_view singular, unsigned long n) const;

    // The index the catalogue's plural expression gives for `n` (0 when it
    // has none, a broken one, or one that points past its forms).
    unsigned pluralIndex(unsigned long n) const;

  private:
    MessageCatalogue() = default;
    uint32_t word(size_t offset) const;
    // The entry's translation (all its forms, NUL-separated) and its length.
    std::optional<std::string_view> lookup(std::string_view msgid) const;

    std::string data_;
    bool swapped_ = false;
    uint32_t count_ = 0;
    uint32_t originals_ = 0;
    uint32_t translations_ = 0;
    unsigned pluralCount_ = 1;
    std::string pluralExpression_;
};

}  // namespace tessaro::merge
