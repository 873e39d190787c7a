/*
 * Holds the English patterns of the command line's texts and turns them into sentences in the
 * chosen language. Each Text maps to one kTable row; pattern looks the row up and asks the merge
 * message catalogue for its translation, say fills the numbered placeholders, and sayCount picks
 * the plural form for a count. summary nests three sayCount phrases inside the Summary sentence,
 * and help joins the translated --help paragraphs. allTexts and helpParagraphs expose the
 * untranslated tables so that a catalogue can be checked against them.
 */
#include "cli/texts.h"

#include <cstdio>

namespace tessaro::cli {
namespace {

using merge::Language;

// One row per Text: a text without a count ends in nullptr as its plural, and a text with a count
// is written with NP_ to give both English forms. Placeholders are numbered (%1$s, %2$s), so a
// translation can put them in another order.
constexpr TextPattern kTable[] = {
    {Text::UnknownOption, N_("unknown option %1$s"), nullptr},
    {Text::NeedsValue, N_("%1$s needs a value"), nullptr},
    {Text::BadHeaderRows, N_("--header-rows needs a whole number of 0 or more, not '%1$s'"),
     nullptr},
    {Text::UnknownEncoding, N_("unknown encoding '%1$s' (see 'iconv --list')"), nullptr},
    {Text::VerboseAndQuiet, N_("-v and -q can't be used together"), nullptr},
    {Text::NoOutput, N_("no output file given (-o OUTPUT)"), nullptr},
    {Text::NoInputs, N_("no input files or folders given"), nullptr},
    {Text::BadExtension, N_("%1$s: the output must end in .xlsx, .xls or .csv"), nullptr},
    {Text::TryHelp, N_("Try 'tessaro-merge --help'."), nullptr},
    {Text::NoFilesFound, N_("no .xls, .xlsx or .csv files found"), nullptr},
    {Text::OnlyOutputFound,
     N_("%1$s is the output file and was left out of the inputs; no other .xls, .xlsx or .csv "
        "files found"),
     nullptr},
    {Text::NothingMerged, N_("no file could be merged; nothing was written"), nullptr},
    {Text::OutputExists, N_("%1$s already exists; use -f to overwrite it"), nullptr},
    {Text::OutputIsFolder, N_("%1$s is a folder; give a file name"), nullptr},
    {Text::Skipped, N_("skipped %1$s"), nullptr},
    {Text::LeftOutOutput, N_("%1$s is the output file; it is not merged"), nullptr},
    {Text::NoVisibleSheet, N_("%1$s: no visible worksheet; nothing merged"), nullptr},
    {Text::NoWorksheet,
     N_("%1$s: the workbook has no worksheet (chart sheets only); nothing merged"), nullptr},
    {Text::Progress, N_("files %1$s/%2$s  rows %3$s  elapsed %4$s  about %5$s left"), nullptr},
    {Text::ProgressNoEstimate, N_("files %1$s/%2$s  rows %3$s  elapsed %4$s"), nullptr},
    // TRANSLATORS: %1$s, %2$s and %3$s are the counts of files, sheets and
    // rows with their words ("3 files", "4 sheets", "10 rows").
    {Text::Summary, N_("Merged %1$s (%2$s, %3$s) into %4$s in %5$s s."), nullptr},
    {Text::Files, NP_("%1$s file", "%1$s files")},
    {Text::Sheets, NP_("%1$s sheet", "%1$s sheets")},
    {Text::Rows, NP_("%1$s row", "%1$s rows")},
    {Text::SummarySkipped, NP_("Skipped %1$s file.", "Skipped %1$s files.")},
    {Text::StandardOutput, N_("standard output"), nullptr},
    {Text::StandardOutputFailed, N_("standard output could not be written: %1$s"), nullptr},
    {Text::PasswordFileUnreadable, N_("%1$s: the password file can't be read: %2$s"), nullptr},
    {Text::PasswordFileShared,
     N_("warning: %1$s can be read by other users; keep a password file to yourself (chmod 600)"),
     nullptr},
    {Text::AskPassword, N_("%1$s: the file is password-protected. Enter its password: "), nullptr},
    {Text::WrongPassword, N_("the password is not correct."), nullptr},
    {Text::NoTerminalToAsk,
     N_("--ask-password: there is no terminal to ask for passwords on; give them with "
        "--password-file"),
     nullptr},
    {Text::PasswordOnCommandLine,
     N_("a password is not taken on the command line, where other users see it; use "
        "--password-file FILE or --ask-password"),
     nullptr},
    {Text::BadOrder, N_("--order takes list, given or natural, not '%1$s'"), nullptr},
    {Text::StandardInputTwice,
     N_("%1$s and %2$s would both read standard input; only one of them can"), nullptr},
    {Text::NotFileOrFolder, N_("%1$s is neither a file nor a folder"), nullptr},
    {Text::OnlyXlsxProtected,
     N_("%1$s: only an .xlsx output can be protected with a password (--encrypt-password-file)"),
     nullptr},
    {Text::EncryptPasswordEmpty,
     N_("%1$s: the first line, the password to protect the output with, is empty"), nullptr},
    {Text::SavedWithoutPassword,
     N_("warning: %1$s holds the contents of password-protected files but is saved without a "
        "password (only .xlsx can be protected); only its owner can read it"),
     nullptr},
    {Text::SavedXlsxWithoutPassword,
     N_("warning: %1$s holds the contents of password-protected files but is saved without a "
        "password; only its owner can read it (--encrypt-password-file protects it)"),
     nullptr},
    {Text::WrittenWithoutPassword,
     N_("warning: the contents of password-protected files are written to standard output "
        "without a password"),
     nullptr},
    {Text::FormulasWithoutResult,
     NP_("warning: %2$s: %1$s formula cell has no stored result and is written empty (only a "
         "spreadsheet application calculates it)",
         "warning: %2$s: %1$s formula cells have no stored result and are written empty (only a "
         "spreadsheet application calculates them)")},
};

// Linear search over the table; a Text missing from it would come out as the first row,
// UnknownOption. Each Text value has a row at present.
const TextPattern& row(Text text) {
    for (const TextPattern& r : kTable)
        if (r.text == text)
            return r;
    return kTable[0];
}

// One paragraph per option, so that a new option leaves the others'
// translations standing.
constexpr const char* kHelp[] = {
    N_("Usage: tessaro-merge [OPTIONS] PATH...\n"
       "Merges every visible worksheet of the .xls, .xlsx and .csv files found in PATH (files, or\n"
       "folders scanned with their subfolders) into one sheet, in list order (sorted by path),\n"
       "and saves it as OUTPUT; its extension (.xlsx, .xls or .csv) picks the format.\n"),
    N_("Options:\n"),
    N_("  -o, --output OUTPUT  the file to write; '-' writes CSV to standard output\n"),
    N_("  -f, --force          overwrite OUTPUT if it exists\n"),
    N_("      --list           print the files that would be merged, in merge order, and exit\n"),
    N_("      --keep-going     skip a file that can't be read, say why, and merge the rest\n"),
    N_("      --header-rows N  keep the first N rows of the first block and drop the first N\n"
       "                       rows of every later block (repeated header lines)\n"),
    N_("      --source-column[=HEADER]\n"
       "                       put 'PATH / SHEET' in a new column A on every merged row, PATH\n"
       "                       relative to the folder named (or as named); HEADER (default\n"
       "                       'source') heads it on the header rows kept\n"),
    N_("      --order ORDER    list (the default: all files sorted together as the window\n"
       "                       lists them), given (the PATHs in the order given, each folder\n"
       "                       sorted), or natural (list order, numbers in names by value)\n"),
    N_("      --files-from FILE  read further PATHs from FILE ('-' for standard input), one\n"
       "                       a line\n"),
    N_("  -0, --null           --files-from and --list separate names with NUL, not lines\n"),
    N_("      --bom, --no-bom  CSV output with or without a byte-order mark (default: a .csv\n"
       "                       file has one, standard output not)\n"),
    N_("      --crlf, --lf     CSV output lines end in CR LF or LF (default: CR LF in a .csv\n"
       "                       file, LF on standard output)\n"),
    N_("      --encoding NAME  read CSV files in this encoding (any name iconv knows) instead\n"
       "                       of detecting it\n"),
    N_("      --password-file FILE  passwords to try on protected files, one a line, in order\n"
       "                       ('-' reads them from standard input)\n"),
    N_("      --ask-password   ask on the terminal for the password of a protected file that\n"
       "                       no password given opens\n"),
    N_("      --encrypt-password-file FILE  protect the .xlsx output with the password on\n"
       "                       the first line of FILE ('-': standard input)\n"),
    N_("  -v, --verbose        name each file as it is merged\n"),
    N_("  -q, --quiet          no progress line and no summary\n"),
    N_("      --version        print the version and exit\n"),
    N_("  -h, --help           print this help and exit\n"),
    N_("\n"
       "A PATH named is read whatever its name; folders yield the .xls, .xlsx and .csv files.\n"
       "'-' reads one CSV file from standard input. CSV output is written as files are merged.\n"
       "The output file itself is never merged, even inside a scanned folder.\n"
       "Messages are in Korean when LC_ALL, LC_MESSAGES or LANG (the first one set) begins\n"
       "with 'ko', or when LANGUAGE lists Korean first (as other GNU programs read it).\n"),
    N_("\n"
       "Exit codes:\n"
       "  0  merged and saved\n"
       "  1  a file could not be read (without --keep-going), or an internal error\n"
       "  2  a usage error\n"
       "  3  merged and saved, but some files were skipped (--keep-going)\n"
       "  4  the output could not be written (it exists and -f was not given, its folder is\n"
       "     missing or read-only, the disk is full, or the result is too large for the format)\n"),
};

}  // namespace

// A view of kTable itself, in table order.
std::span<const TextPattern> allTexts() {
    return kTable;
}

// A text with a count gets its form for 1 here; sayCount is the way to get the form for any other
// count.
const char* pattern(Text text, Language lang) {
    const TextPattern& r = row(text);
    // Only counted texts have a plural, so only they go through translatePlural.
    if (r.plural)
        return merge::translatePlural(r.singular, r.plural, 1, lang);
    return merge::translate(r.singular, lang);
}

// args fill %1$s, %2$s and so on in order: say(Text::Skipped, lang, {"a.csv"}) gives "skipped
// a.csv" in English.
std::string say(Text text, Language lang, std::initializer_list<std::string_view> args) {
    return merge::format(pattern(text, lang), args);
}

std::string sayCount(Text text, Language lang, long long count, std::string_view second) {
    const TextPattern& r = row(text);
    // A negative count would wrap to a huge unsigned value, so it picks the form as if it were 0,
    // while the number shown is still grouped(count).
    const unsigned long n = count < 0 ? 0 : static_cast<unsigned long>(count);
    // A text without a plural form uses its singular pattern for any count; the count then only
    // fills %1$s.
    const char* form = r.plural ? merge::translatePlural(r.singular, r.plural, n, lang)
                                : merge::translate(r.singular, lang);
    // second fills %2$s, such as the file name in FormulasWithoutResult; it is empty when not
    // given.
    return merge::format(form, {grouped(count), second});
}

// Each count becomes a phrase with its own plural form before it fills the sentence, so "1 file"
// and "4 sheets" each agree with their own number.
std::string summary(Language lang, long long files, long long sheets, long long rows,
                    const std::string& output, const std::string& seconds) {
    return say(Text::Summary, lang,
               {sayCount(Text::Files, lang, files), sayCount(Text::Sheets, lang, sheets),
                sayCount(Text::Rows, lang, rows), output, seconds});
}

// The untranslated paragraphs, in the order help prints them.
std::span<const char* const> helpParagraphs() {
    return kHelp;
}

// Each paragraph ends in a newline, so they are joined with no separator; each one is translated
// on its own.
std::string help(Language lang) {
    std::string out;
    for (const char* paragraph : kHelp)
        out += merge::translate(paragraph, lang);
    return out;
}

std::string clock(double seconds) {
    // Rounds to the nearest second and treats negatives as 0: 62.4 gives "1:02", 59.5 gives "1:00"
    // and 3723 gives "1:02:03".
    const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char buf[32];
    // From an hour on, the hours come first and the minutes are padded to two digits; below an
    // hour the minutes are not padded.
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

}  // namespace tessaro::cli
