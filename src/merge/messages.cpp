/*
 * Picks the message language from the environment and translates English msgids through a Korean
 * catalogue that is loaded once. Positional %N$s placeholders are filled in, and engine exceptions
 * and errno values become a sentence, a separate English detail and a kind. Sentences per
 * ErrorKind live in kTable, which is indexed directly by the kind, and a static_assert keeps that
 * indexing valid. describeError tries exception types in a fixed order, and anything it does not
 * recognise becomes an internal error.
 */
#include "merge/messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>

#include "merge/catalogue.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::merge {
namespace fs = std::filesystem;
using sheet::ErrorKind;

namespace {

// substr clamps to the text, so a text shorter than the prefix compares unequal and gives false.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An empty variable counts as unset, so the lookup at 210 moves on to the next name.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The Korean catalogue beside the program (bin/../share/locale, in the build
// tree as installed), else where it was installed.
const MessageCatalogue* koreanCatalogue() {
    // A function-local static, so the catalogue is looked for once, on first use. It is tried
    // beside the executable found through /proc/self/exe, then in the install folder; nullopt when
    // neither loads, and translate then returns msgids unchanged.
    static const std::optional<MessageCatalogue> catalogue = [] {
        const fs::path rel = fs::path("ko") / "LC_MESSAGES" / (TESSARO_TEXT_DOMAIN ".mo");
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec)
            if (auto c =
                    MessageCatalogue::load(exe.parent_path() / TESSARO_LOCALEDIR_FROM_BIN / rel))
                return c;
        return MessageCatalogue::load(fs::path(TESSARO_LOCALEDIR) / rel);
    }();
    return catalogue ? &*catalogue : nullptr;
}

}  // namespace

Language languageFromEnvironment() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if ((locale = variable(name)))
            break;
    // An unset, "C" or "POSIX" locale gives English even when LANGUAGE is set.
    if (!locale || std::string_view(locale) == "C" || std::string_view(locale) == "POSIX")
        return Language::English;
    if (const char* list = variable("LANGUAGE")) {
        std::string_view rest = list;
        // LANGUAGE="fr:ko_KR:en" skips fr and returns Korean at ko_KR; "de:fr" runs out of entries
        // and gives English. Empty entries, as in "::ko", match nothing and are skipped.
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (startsWith(entry, "ko"))
                return Language::Korean;
            // English is the texts as written; GNU stops at C too.
            if (startsWith(entry, "en") || entry == "C" || entry == "POSIX")
                return Language::English;
            // The last entry has no colon, so rest becomes empty and the loop ends.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        return Language::English;  // as GNU does: the locale is not tried after the list
    }
    // LANG=ko_KR.UTF-8 gives Korean; any other locale gives English.
    return startsWith(locale, "ko") ? Language::Korean : Language::English;
}

const char* translate(const char* msgid, Language lang) {
    if (lang == Language::English)
        return msgid;
    const MessageCatalogue* catalogue = koreanCatalogue();
    const char* found = catalogue ? catalogue->find(msgid) : nullptr;
    return found ? found : msgid;
}

const char* translatePlural(const char* singular, const char* plural, unsigned long n,
                            Language lang) {
    // The catalogue's own plural rule chooses the form; when it has no entry the English rule
    // below decides.
    if (lang != Language::English)
        if (const MessageCatalogue* catalogue = koreanCatalogue())
            if (const char* found = catalogue->findPlural(singular, n))
                return found;
    return n == 1 ? singular : plural;
}

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size());
    // Example: "%2$s: %1$s" with {"a", "b"} gives "b: a".
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t position = 0;
        // Digits stop being read once the position reaches 1000, so a long number cannot overflow;
        // its '$' is then not found and the '%' and digits are copied as text.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && position < 1000)
            position = position * 10 + static_cast<size_t>(pattern[j++] - '0');
        // j > i + 1 requires at least one digit, so "%s" is copied unchanged. A position past the
        // arguments, as in %3$s with two, emits nothing but still consumes the placeholder; i
        // lands on 's' and the loop's ++i steps past it.
        if (j + 1 < pattern.size() && j > i + 1 && pattern[j] == '$' && pattern[j + 1] == 's') {
            if (position >= 1 && position <= args.size())
                out += *(args.begin() + (position - 1));
            i = j + 1;
        } else {
            // A stray or trailing '%' is kept, and the characters after it are copied on later
            // passes.
            out += '%';
        }
    }
    return out;
}

std::string grouped(long long value) {
    return sheet::withThousands(value);
}

namespace {

struct Row {
    ErrorKind kind;
    const char* text;
};

// %1$s is the subject, %2$s the limit; the internal error has only its detail.
constexpr Row kTable[] = {
    {ErrorKind::FileMissing, N_("%1$s: the file was not found.")},
    {ErrorKind::NoPermission, N_("%1$s: no permission to read the file.")},
    {ErrorKind::NotSpreadsheet, N_("%1$s: not a spreadsheet file.")},
    {ErrorKind::Damaged, N_("%1$s: the file is damaged and can't be opened.")},
    {ErrorKind::PasswordProtected, N_("%1$s: the file is password-protected and can't be opened.")},
    {ErrorKind::Unsupported, N_("%1$s: this kind of file is not supported.")},
    {ErrorKind::TooLarge, N_("%1$s: too large for this format. (%2$s)")},
    {ErrorKind::DiskFull, N_("%1$s: the disk is full; the file was not saved.")},
    {ErrorKind::FolderMissing, N_("%1$s: the folder does not exist.")},
    {ErrorKind::FolderReadOnly, N_("%1$s: the folder is read-only.")},
    {ErrorKind::FileExists, N_("%1$s: a file of that name already exists; it was not replaced.")},
    {ErrorKind::IsFolder, N_("%1$s: a folder has that name; the file was not saved.")},
    {ErrorKind::Internal, N_("Internal error: %1$s")},
};

// One row per kind, in the order of ErrorKind, so a kind is its row.
constexpr bool oneRowPerKind() {
    // Each row's kind must equal its index, and the count must reach Internal, so adding an
    // ErrorKind without a row fails to compile; the lookup in sentenceFor relies on this.
    for (size_t i = 0; i < std::size(kTable); ++i)
        if (static_cast<size_t>(kTable[i].kind) != i)
            return false;
    return std::size(kTable) == static_cast<size_t>(ErrorKind::Internal) + 1;
}
static_assert(oneRowPerKind(), "the message table needs one row per ErrorKind, in its order");

// The sentences of a too-large kind that the table's row does not cover: an
// input past a limit of what is read, and either without its limit.
constexpr const char* kInputPastLimit = N_("%1$s: the file exceeds the limit of %2$s.");
constexpr const char* kInputTooLarge = N_("%1$s: the file exceeds a limit of what can be read.");
constexpr const char* kTooLargeNoLimit = N_("%1$s: too large for this format.");

// "65,536 rows", "65,536행".
std::string limitWords(const sheet::Limit& limit, Language lang) {
    using Unit = sheet::Limit::Unit;
    // A negative count picks the plural form as 0, though grouped still prints the count itself.
    const unsigned long n = limit.count < 0 ? 0 : static_cast<unsigned long>(limit.count);
    // Stays a bare number when the unit matches no case. Example: Rows with 65536 gives "65,536
    // rows".
    const char* form = "%1$s";
    switch (limit.unit) {
        case Unit::Rows:
            form = translatePlural(NP_("%1$s row", "%1$s rows"), n, lang);
            break;
        case Unit::Columns:
            form = translatePlural(NP_("%1$s column", "%1$s columns"), n, lang);
            break;
        case Unit::Cells:
            form = translatePlural(NP_("%1$s cell", "%1$s cells"), n, lang);
            break;
        case Unit::Characters:
            form = translatePlural(NP_("%1$s character", "%1$s characters"), n, lang);
            break;
        case Unit::Megabytes:
            // TRANSLATORS: megabytes of a file
            form = translatePlural(NP_("%1$s MB", "%1$s MB"), n, lang);
            break;
        case Unit::CellStyles:
            form = translatePlural(NP_("%1$s cell style", "%1$s cell styles"), n, lang);
            break;
    }
    return format(form, {grouped(limit.count)});
}

// For these kinds the sentence names the file's parent folder instead of the file.
bool isFolderKind(ErrorKind kind) {
    return kind == ErrorKind::FolderMissing || kind == ErrorKind::FolderReadOnly;
}

}  // namespace

std::string sentenceFor(ErrorKind kind, const std::string& subject, const std::string& extra,
                        Language lang) {
    // Indexed by the kind's value, made valid by the static_assert on kTable.
    const char* text = translate(kTable[static_cast<size_t>(kind)].text, lang);
    // The Internal pattern has only %1$s, so `extra` is passed first and the subject is dropped.
    if (kind == ErrorKind::Internal)
        return format(text, {extra});
    return format(text, {subject, extra});
}

ErrorMessage describeError(const std::exception& e, const std::string& file, Language lang) {
    // The encoding sentence names both the file and the encoding that was given.
    if (const auto* ee = dynamic_cast<const sheet::EncodingError*>(&e))
        return {format(translate(N_("%1$s: the file is not in the encoding given (%2$s)."), lang),
                       {ee->file().string(), ee->encoding()}),
                {},
                ee->kind()};
    if (const auto* fe = dynamic_cast<const sheet::FileError*>(&e)) {
        std::string subject = fe->file().string();
        if (isFolderKind(fe->kind())) {
            // A bare file name such as "out.xlsx" has an empty parent and is shown as ".".
            const fs::path parent = fe->file().parent_path();
            subject = parent.empty() ? std::string(".") : parent.string();
        }
        if (fe->kind() == ErrorKind::Internal)
            return {sentenceFor(fe->kind(), subject, fe->reason(), lang), {}, fe->kind()};
        // An input past a limit gets the reading sentences instead of the table's "too large for
        // this format" row; without a known limit the sentence names none.
        if (fe->kind() == ErrorKind::TooLarge) {
            const std::string sentence = fe->limit()
                                             ? format(translate(kInputPastLimit, lang),
                                                      {subject, limitWords(*fe->limit(), lang)})
                                             : format(translate(kInputTooLarge, lang), {subject});
            return {sentence, fe->reason(), fe->kind()};
        }
        return {sentenceFor(fe->kind(), subject, {}, lang), fe->reason(), fe->kind()};
    }
    // A LimitError names no file, so the caller's `file` is the subject.
    if (const auto* le = dynamic_cast<const sheet::LimitError*>(&e)) {
        if (!le->limit())
            return {format(translate(kTooLargeNoLimit, lang), {file}), e.what(),
                    ErrorKind::TooLarge};
        return {sentenceFor(ErrorKind::TooLarge, file, limitWords(*le->limit(), lang), lang),
                e.what(), ErrorKind::TooLarge};
    }
    if (const auto* se = dynamic_cast<const sheet::SpreadsheetError*>(&e)) {
        // An Internal SpreadsheetError falls through to the generic case below, with what() as the
        // sentence's detail.
        if (se->kind() != ErrorKind::Internal)
            return {sentenceFor(se->kind(), file, {}, lang), e.what(), se->kind()};
    }
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return {sentenceFor(ErrorKind::Internal, file, "out of memory", lang), {}};
    return {sentenceFor(ErrorKind::Internal, file, e.what(), lang), {}};
}

// EACCES and EPERM map to NoPermission, ENOENT and ENOTDIR to the missing-folder sentence with
// kind FileMissing, and every other errno to Damaged with strerror as the detail.
ErrorMessage describeFolderError(int error, const std::string& folder, Language lang) {
    switch (error) {
        case EACCES:
        case EPERM:
            return {
                format(translate(N_("%1$s: no permission to read the folder."), lang), {folder}),
                {},
                ErrorKind::NoPermission};
        case ENOENT:
        case ENOTDIR:
            return {sentenceFor(ErrorKind::FolderMissing, folder, {}, lang),
                    {},
                    ErrorKind::FileMissing};
        default:
            return {format(translate(N_("%1$s: the folder can't be read."), lang), {folder}),
                    std::strerror(error), ErrorKind::Damaged};
    }
}

// The detail goes on its own line under the sentence.
std::string joinMessage(const ErrorMessage& message) {
    if (message.detail.empty())
        return message.sentence;
    return message.sentence + "\n" + message.detail;
}

}  // namespace tessaro::merge
