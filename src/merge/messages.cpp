#include "merge/messages.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>

namespace tessaro::merge {
namespace fs = std::filesystem;
using sheet::ErrorKind;

Language languageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::string(value).rfind("ko", 0) == 0 ? Language::Korean : Language::English;
    }
    return Language::English;
}

namespace {

struct Row {
    ErrorKind kind;
    const char* english;
    const char* korean;
};

// "%s" is the subject; "%x" the limit or the detail.
constexpr Row kTable[] = {
    {ErrorKind::FileMissing, "%s: the file was not found.", "%s: 파일을 찾을 수 없습니다."},
    {ErrorKind::NoPermission, "%s: no permission to read the file.",
     "%s: 파일을 읽을 권한이 없습니다."},
    {ErrorKind::NotSpreadsheet, "%s: not a spreadsheet file.", "%s: 스프레드시트 파일이 아닙니다."},
    {ErrorKind::Damaged, "%s: the file is damaged and can't be opened.",
     "%s: 파일이 손상되어 열 수 없습니다."},
    {ErrorKind::PasswordProtected, "%s: the file is password-protected and can't be opened.",
     "%s: 암호로 보호된 파일이라 열 수 없습니다."},
    {ErrorKind::Unsupported, "%s: this kind of file is not supported.",
     "%s: 지원하지 않는 형식입니다."},
    {ErrorKind::TooLarge, "%s: too large for this format. (%x)",
     "%s: 이 형식에 담을 수 없는 크기입니다. (%x)"},
    {ErrorKind::DiskFull, "%s: the disk is full; the file was not saved.",
     "%s: 디스크 공간이 부족하여 저장하지 못했습니다."},
    {ErrorKind::FolderMissing, "%s: the folder does not exist.", "%s: 폴더가 없습니다."},
    {ErrorKind::FolderReadOnly, "%s: the folder is read-only.", "%s: 폴더에 쓸 수 없습니다."},
    {ErrorKind::Internal, "Internal error: %x", "내부 오류가 발생했습니다: %x"},
};

// One row per kind, in the order of ErrorKind, so a kind is its row.
constexpr bool oneRowPerKind() {
    for (size_t i = 0; i < std::size(kTable); ++i)
        if (static_cast<size_t>(kTable[i].kind) != i)
            return false;
    return std::size(kTable) == static_cast<size_t>(ErrorKind::Internal) + 1;
}
static_assert(oneRowPerKind(), "the message table needs one row per ErrorKind, in its order");

std::string fill(const char* pattern, const std::string& subject, const std::string& extra) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += subject;
            ++p;
        } else if (p[0] == '%' && p[1] == 'x') {
            out += extra;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

bool isFolderKind(ErrorKind kind) {
    return kind == ErrorKind::FolderMissing || kind == ErrorKind::FolderReadOnly;
}

}  // namespace

std::string sentenceFor(ErrorKind kind, const std::string& subject, const std::string& extra,
                        Language lang) {
    const Row& row = kTable[static_cast<size_t>(kind)];
    return fill(lang == Language::Korean ? row.korean : row.english, subject, extra);
}

ErrorMessage describeError(const std::exception& e, const std::string& file, Language lang) {
    if (const auto* fe = dynamic_cast<const sheet::FileError*>(&e)) {
        std::string subject = fe->file().string();
        if (isFolderKind(fe->kind())) {
            const fs::path parent = fe->file().parent_path();
            subject = parent.empty() ? std::string(".") : parent.string();
        }
        if (fe->kind() == ErrorKind::Internal)
            return {sentenceFor(fe->kind(), subject, fe->reason(), lang), {}, fe->kind()};
        return {sentenceFor(fe->kind(), subject, {}, lang), fe->reason(), fe->kind()};
    }
    if (const auto* le = dynamic_cast<const sheet::LimitError*>(&e)) {
        if (le->limit().empty())
            return {
                sentenceFor(ErrorKind::TooLarge, file, e.what(), lang), {}, ErrorKind::TooLarge};
        return {sentenceFor(ErrorKind::TooLarge, file, le->limit(), lang), e.what(),
                ErrorKind::TooLarge};
    }
    if (const auto* se = dynamic_cast<const sheet::SpreadsheetError*>(&e)) {
        if (se->kind() != ErrorKind::Internal)
            return {sentenceFor(se->kind(), file, {}, lang), e.what(), se->kind()};
    }
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return {sentenceFor(ErrorKind::Internal, file, "out of memory", lang), {}};
    return {sentenceFor(ErrorKind::Internal, file, e.what(), lang), {}};
}

std::string joinMessage(const ErrorMessage& message) {
    if (message.detail.empty())
        return message.sentence;
    return message.sentence + "\n" + message.detail;
}

}  // namespace tessaro::merge
