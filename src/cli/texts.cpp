#include "cli/texts.h"

#include <cstdio>

namespace tessaro::cli {
namespace {

struct Row {
    Text text;
    const char* english;
    const char* korean;
};

constexpr Row kTable[] = {
    {Text::UnknownOption, "unknown option {}", "알 수 없는 옵션입니다: {}"},
    {Text::NeedsValue, "{} needs a value", "{} 옵션에 값이 필요합니다."},
    {Text::BadHeaderRows, "--header-rows needs a whole number of 0 or more, not '{}'",
     "--header-rows에는 0 이상의 정수가 필요합니다: '{}'"},
    {Text::UnknownEncoding, "unknown encoding '{}' (see 'iconv --list')",
     "알 수 없는 인코딩입니다: '{}' ('iconv --list' 참고)"},
    {Text::VerboseAndQuiet, "-v and -q can't be used together", "-v와 -q는 함께 쓸 수 없습니다."},
    {Text::NoOutput, "no output file given (-o OUTPUT)", "출력 파일이 없습니다 (-o OUTPUT)."},
    {Text::NoInputs, "no input files or folders given", "입력 파일이나 폴더가 없습니다."},
    {Text::BadExtension, "{}: the output must end in .xlsx, .xls or .csv",
     "{}: 출력 파일의 확장자는 .xlsx, .xls, .csv 중 하나여야 합니다."},
    {Text::TryHelp, "Try 'tessaro-merge --help'.", "'tessaro-merge --help'로 사용법을 보십시오."},
    {Text::NoFilesFound, "no .xls, .xlsx or .csv files found",
     ".xls, .xlsx, .csv 파일을 찾지 못했습니다."},
    {Text::NothingMerged, "no file could be merged; nothing was written",
     "합칠 수 있는 파일이 없어 아무것도 저장하지 않았습니다."},
    {Text::OutputExists, "{} already exists; use -f to overwrite it",
     "{} 파일이 이미 있습니다. 덮어쓰려면 -f를 주십시오."},
    {Text::OutputIsFolder, "{} is a folder; give a file name",
     "{}은(는) 폴더입니다. 파일 이름을 주십시오."},
    {Text::Skipped, "skipped {}", "건너뜀: {}"},
    {Text::LeftOutOutput, "{} is the output file; it is not merged",
     "{}은(는) 출력 파일이므로 합치지 않습니다."},
    {Text::NoVisibleSheet, "{}: no visible worksheet; nothing merged",
     "{}: 보이는 워크시트가 없어 합친 내용이 없습니다."},
    {Text::NoWorksheet, "{}: the workbook has no worksheet (chart sheets only); nothing merged",
     "{}: 워크시트가 없는 통합 문서(차트 시트만 있음)라 합친 내용이 없습니다."},
    {Text::Progress, "files {}/{}  rows {}  elapsed {}  about {} left",
     "파일 {}/{}  {}행  경과 {}  남은 시간 약 {}"},
    {Text::ProgressNoEstimate, "files {}/{}  rows {}  elapsed {}", "파일 {}/{}  {}행  경과 {}"},
    {Text::Summary, "Merged {} files ({} sheets, {} rows) into {} in {} s.",
     "파일 {}개(시트 {}개, {}행)를 {}에 합쳤습니다. 걸린 시간 {}초."},
    {Text::SummarySkipped, "Skipped {} files.", "건너뛴 파일 {}개."},
    {Text::StandardOutput, "standard output", "표준 출력"},
};

}  // namespace

const char* pattern(Text text, merge::Language lang) {
    for (const Row& row : kTable)
        if (row.text == text)
            return lang == merge::Language::Korean ? row.korean : row.english;
    return "";
}

std::string say(Text text, merge::Language lang, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern(text, lang); *p; ++p) {
        if (p[0] == '{' && p[1] == '}' && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string grouped(long long value) {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string clock(double seconds) {
    const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

}  // namespace tessaro::cli
