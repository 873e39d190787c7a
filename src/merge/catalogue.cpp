/*
 * Reads a compiled gettext catalogue into memory and answers lookups from it. load checks the
 * header and every string's offset and length against the file size once, so lookup, find and
 * findPlural can then index data_ without further bounds checks; word reads each 32-bit field,
 * swapping bytes when the file's byte order is the reverse of the machine's. The entry with the
 * empty msgid is the header, which supplies the plural count and expression. pluralIndex evaluates
 * that expression for n with PluralExpression, and findPlural steps over that many NUL-separated
 * forms.
 */
#include "merge/catalogue.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tessaro::merge {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr size_t kHeaderSize = 28;
// 16 << 20 is 16,777,216 bytes; a larger file is refused before any of it is read.
constexpr uintmax_t kMaxFileSize = 16u << 20;

uint32_t swap32(uint32_t v) {
    // Reverses the four bytes: 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// The C expression of a Plural-Forms header ("n != 1", "n%10==1 && n%100!=11
// ? 0 : …"), evaluated for one n as it is parsed. Unknown tokens, division by
// zero and unbalanced parentheses make it fail; the caller takes form 0.
class PluralExpression {
  public:
    PluralExpression(std::string_view text, unsigned long n) : text_(text), n_(n) {}

    // The whole text must be consumed, so "n 1" fails here even though "n" parsed; "n != 1" for n
    // = 1 gives 0.
    std::optional<unsigned long> evaluate() {
        const unsigned long value = conditional();
        skipSpace();
        if (failed_ || pos_ != text_.size())
            return std::nullopt;
        return value;
    }

  private:
    // Both branches are always parsed, so a division by zero in the branch not chosen still fails
    // the whole expression. Nesting to the right makes "a ? b : c ? d : e" group as "a ? b : (c ?
    // d : e)".
    unsigned long conditional() {
        const unsigned long test = logicalOr();
        if (!take("?"))
            return test;
        const unsigned long yes = conditional();
        if (!take(":"))
            return fail();
        const unsigned long no = conditional();
        return test ? yes : no;
    }
    unsigned long logicalOr() {
        unsigned long v = logicalAnd();
        while (take("||"))
            v = (logicalAnd() != 0) | (v != 0);
        return v;
    }
    unsigned long logicalAnd() {
        unsigned long v = equality();
        while (take("&&"))
            v = (equality() != 0) & (v != 0);
        return v;
    }
    unsigned long equality() {
        unsigned long v = relation();
        for (;;) {
            if (take("=="))
                v = v == relation();
            else if (take("!="))
                v = v != relation();
            else
                return v;
        }
    }
    unsigned long relation() {
        unsigned long v = sum();
        for (;;) {
            if (take("<="))
                v = v <= sum();
            else if (take(">="))
                v = v >= sum();
            else if (take("<"))
                v = v < sum();
            else if (take(">"))
                v = v > sum();
            else
                return v;
        }
    }
    unsigned long sum() {
        unsigned long v = product();
        for (;;) {
            if (take("+"))
                v += product();
            else if (take("-"))
                v -= product();
            else
                return v;
        }
    }
    unsigned long product() {
        unsigned long v = unary();
        for (;;) {
            if (take("*")) {
                v *= unary();
            } else if (take("/") || take("%")) {
                // Whichever of take("/") or take("%") succeeded has just consumed that one
                // character, so it sits at pos_ - 1.
                const bool modulo = text_[pos_ - 1] == '%';
                const unsigned long d = unary();
                if (d == 0)
                    return fail();
                v = modulo ? v % d : v / d;
            } else {
                return v;
            }
        }
    }
    unsigned long unary() {
        // take refuses "!" when "=" follows, so in "n!=1" unary takes n and equality takes "!=".
        if (take("!"))
            return !unary();
        skipSpace();
        if (take("n"))
            return n_;
        if (take("(")) {
            const unsigned long v = conditional();
            return take(")") ? v : fail();
        }
        if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            unsigned long v = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                v = v * 10 + static_cast<unsigned long>(text_[pos_++] - '0');
            return v;
        }
        return fail();
    }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Takes `token` when it comes next; "<" does not take the start of "<=".
    bool take(std::string_view token) {
        skipSpace();
        if (failed_ || text_.substr(pos_, token.size()) != token)
            return false;
        const char after = pos_ + token.size() < text_.size() ? text_[pos_ + token.size()] : 0;
        if ((token == "<" || token == ">" || token == "!") && after == '=')
            return false;
        pos_ += token.size();
        return true;
    }
    unsigned long fail() {
        failed_ = true;
        return 0;
    }

    std::string_view text_;
    unsigned long n_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The value of `field` ("plural=") in the header's Plural-Forms line.
std::string_view headerField(std::string_view header, std::string_view field) {
    // For the header line "Plural-Forms: nplurals=2; plural=(n != 1);" the fields are "2" and "(n
    // != 1)". "plural=" is not matched inside "nplurals=", because an "s" follows "plural" there.
    // Without a ';', the value runs to the end of the line.
    const size_t line = header.find("Plural-Forms:");
    if (line == std::string_view::npos)
        return {};
    std::string_view rest = header.substr(line);
    rest = rest.substr(0, rest.find('\n'));
    const size_t at = rest.find(field);
    if (at == std::string_view::npos)
        return {};
    rest = rest.substr(at + field.size());
    return rest.substr(0, rest.find(';'));
}

}  // namespace

uint32_t MessageCatalogue::word(size_t offset) const {
    uint32_t v;
    // memcpy reads the field whatever its alignment; the offset must already lie within data_,
    // which load ensures for the table entries it checks.
    std::memcpy(&v, data_.data() + offset, sizeof v);
    return swapped_ ? swap32(v) : v;
}

std::optional<MessageCatalogue> MessageCatalogue::load(const std::filesystem::path& file) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < kHeaderSize || size > kMaxFileSize)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    MessageCatalogue c;
    c.data_.assign(std::istreambuf_iterator<char>(in), {});
    // A short read, from a file that changed or failed midway, is refused.
    if (c.data_.size() != size)
        return std::nullopt;
    uint32_t magic;
    std::memcpy(&magic, c.data_.data(), sizeof magic);
    if (magic != kMagic && magic != kMagicSwapped)
        return std::nullopt;
    c.swapped_ = magic == kMagicSwapped;
    // The top 16 bits of the revision word are the major revision.
    if ((c.word(4) >> 16) > 1)  // major revisions 0 and 1 share this layout
        return std::nullopt;
    c.count_ = c.word(8);
    c.originals_ = c.word(12);
    c.translations_ = c.word(16);
    for (const uint32_t table : {c.originals_, c.translations_})
        if (table > size || (size - table) / 8 < c.count_)
            return std::nullopt;
    // Every string lies inside the file and ends with a NUL.
    for (uint32_t i = 0; i < c.count_; ++i)
        for (const uint32_t table : {c.originals_, c.translations_}) {
            const uint64_t length = c.word(table + 8 * i);
            const uint64_t offset = c.word(table + 8 * i + 4);
            // The sum is taken in 64 bits, so it cannot wrap, and "<" size keeps the terminating
            // byte itself inside the file.
            if (offset + length >= size || c.data_[offset + length] != '\0')
                return std::nullopt;
        }
    if (const auto header = c.lookup("")) {
        const std::string_view count = headerField(*header, "nplurals=");
        unsigned n = 0;
        // Only digits count, and growth stops once n reaches 100. A missing or zero count becomes
        // 1.
        for (const char ch : count)
            if (ch >= '0' && ch <= '9' && n < 100)
                n = n * 10 + static_cast<unsigned>(ch - '0');
        c.pluralCount_ = n > 0 ? n : 1;
        c.pluralExpression_ = headerField(*header, "plural=");
    }
    return c;
}

std::optional<std::string_view> MessageCatalogue::lookup(std::string_view msgid) const {
    // msgfmt sorts the originals by their first (singular) string.
    uint32_t lo = 0, hi = count_;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        // A plural entry's original is "singular\0plural"; reading it as a C string stops at the
        // first NUL, so only the singular is compared.
        const char* original = data_.data() + word(originals_ + 8 * mid + 4);
        const std::string_view singular(original);
        const int order = singular.compare(msgid);
        if (order == 0) {
            const uint32_t length = word(translations_ + 8 * mid);
            // The length is that of the whole translation, with every form and the NULs between
            // them.
            return std::string_view(data_.data() + word(translations_ + 8 * mid + 4), length);
        }
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

const char* MessageCatalogue::find(std::string_view msgid) const {
    const auto found = lookup(msgid);
    // An empty translation counts as no translation.
    return found && !found->empty() ? found->data() : nullptr;
}

unsigned MessageCatalogue::pluralIndex(unsigned long n) const {
    if (pluralExpression_.empty())
        return 0;
    const auto index = PluralExpression(pluralExpression_, n).evaluate();
    // A failed evaluation, or an index at or past pluralCount_, falls back to form 0.
    return index && *index < pluralCount_ ? static_cast<unsigned>(*index) : 0;
}

const char* MessageCatalogue::findPlural(std::string_view singular, unsigned long n) const {
    const auto found = lookup(singular);
    if (!found || found->empty())
        return nullptr;
    // The forms follow one another, each ending with a NUL.
    std::string_view forms = *found;
    // Example: for the forms "file\0files" and the plural expression "n != 1", n = 2 gives index
    // 1, so one NUL is skipped and "files" is returned. When there are fewer forms than the index,
    // find reaches npos and the result is nullptr.
    for (unsigned i = pluralIndex(n); i > 0; --i) {
        const size_t end = forms.find('\0');
        if (end == std::string_view::npos)
            return nullptr;
        forms.remove_prefix(end + 1);
    }
    return forms.empty() ? nullptr : forms.data();
}

}  // namespace tessaro::merge
