#include "spreadsheet/formats/common/formula_rules.h"

#include <cctype>
#include <cstring>

#include "spreadsheet/formula_shift.h"

namespace tessaro::sheet::formats {

namespace {

// Macro-sheet commands and functions, and the calls that load code, start
// programs or reach a server or file outside the workbook.
constexpr const char* kRefusedNames[] = {
    "CALL",         "REGISTER",     "REGISTER.ID",    "UNREGISTER", "EXEC",      "EXECUTE",
    "INITIATE",     "REQUEST",      "POKE",           "TERMINATE",  "RTD",       "EVALUATE",
    "RUN",          "FOPEN",        "FCLOSE",         "FREAD",      "FREADLN",   "FWRITE",
    "FWRITELN",     "FPOS",         "FSIZE",          "FILES",      "DIRECTORY", "SEND.KEYS",
    "APP.ACTIVATE", "ON.TIME",      "ON.KEY",         "ON.DATA",    "ON.ENTRY",  "ON.RECALC",
    "ON.WINDOW",    "ON.SHEET",     "ON.DOUBLECLICK", "FORMULA",    "SET.VALUE", "SET.NAME",
    "DDE",          "WEBSERVICE",   "HALT",           "RESTART",    "ERROR",     "GOTO",
    "RETURN",       "RESULT",       "ARGUMENT",       "CALLER",     "GET.CELL",  "GET.WORKSPACE",
    "GET.DOCUMENT", "GET.WORKBOOK", "INFO.SYSTEM",
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

bool sameNoCase(std::string_view a, const char* upper) {
    const size_t n = std::strlen(upper);
    return a.size() == n && startsWithNoCase(a, std::string_view(upper, n));
}

bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || u >= 0x80;
}

// The end of the brackets of a structured reference (Table1[[#This Row],[A]])
// that open at f[i]; inside them a '\'' escapes the character after it.
size_t bracketsEnd(std::string_view f, size_t i) {
    int depth = 0;
    for (size_t j = i; j < f.size(); ++j) {
        if (f[j] == '\'') {
            ++j;
        } else if (f[j] == '[') {
            ++depth;
        } else if (f[j] == ']' && --depth == 0) {
            return j + 1;
        }
    }
    return f.size();
}

}  // namespace

bool refusedFunction(std::string_view name) {
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"_XLFN.", "_XLL.", "_XLWS."})
            if (startsWithNoCase(name, prefix)) {
                name.remove_prefix(prefix.size());
                stripped = true;
            }
    }
    for (const char* refused : kRefusedNames)
        if (sameNoCase(name, refused))
            return true;
    return false;
}

bool carriedFormula(std::string_view f) {
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"') {
            i = formulaQuotedEnd(f, i);
        } else if (c == '\'') {
            // A sheet name holds no '[': one here names another workbook
            // ('C:\dir\[book.xlsx]Sheet 1'!A1, '[1]Sheet 1'!A1).
            const size_t end = formulaQuotedEnd(f, i);
            if (f.substr(i, end - i).find('[') != std::string_view::npos)
                return false;
            i = end;
        } else if (c == '#' && startsWithNoCase(f.substr(i), "#REF!")) {
            return false;  // a reference that was deleted: only the cached value still holds
        } else if (c == '|') {
            return false;  // a DDE link: app|topic!item
        } else if (c == '[') {
            if (i == 0 || !isNameChar(f[i - 1]))
                return false;       // [1]Sheet1!A1, [book.xlsx]Sheet1!A1: another workbook
            i = bracketsEnd(f, i);  // a table's columns
        } else if (isNameChar(c)) {
            size_t j = i;
            while (j < f.size() && isNameChar(f[j]))
                ++j;
            size_t k = j;
            while (k < f.size() && f[k] == ' ')
                ++k;
            if (k < f.size() && f[k] == '(' && refusedFunction(f.substr(i, j - i)))
                return false;
            i = j;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace tessaro::sheet::formats
