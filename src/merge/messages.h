// The message table of both front ends: one sentence per error kind, naming
// the file (or the folder) the error is about. The sentences are English in
// the code and translated by the message catalogue (po/); the engine's
// English detail is kept apart, to be shown below it.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "spreadsheet/errors.h"

// Mark texts for the catalogue (xgettext --keyword=N_ --keyword=NP_:1,2);
// they are translated where they are used. NP_ gives a text with a count in
// its two English forms, as two initializers.
#define N_(text) text
#define NP_(singular, plural) singular, plural

namespace tessaro::merge {

enum class Language { English, Korean };

// The language of the messages, read from the environment as GNU programs
// read it: when the locale (the first non-empty of LC_ALL, LC_MESSAGES and
// LANG) is set and is not "C" or "POSIX", a non-empty LANGUAGE (a
// colon-separated list) picks the first of its entries we have texts for
// (Korean, or English as written), else English; without LANGUAGE, Korean
// when that locale begins with "ko". Whether the locale is generated on this
// machine does not matter.
Language languageFromEnvironment();

// `msgid` in `lang`: its translation in the catalogue, or msgid itself when
// there is none (English, or a catalogue that lacks it or can't be found).
const char* translate(const char* msgid, Language lang);

// The form of a text with a count: for English `singular` when n is 1, else
// `plural`; for other languages the catalogue's form for n.
const char* translatePlural(const char* singular, const char* plural, unsigned long n,
                            Language lang);

// `pattern` with "%1$s", "%2$s", ... replaced by the arguments of those
// positions, so that a translation may reorder them, and "%%" by "%". A
// position past the arguments gives nothing; any other '%' stays as it is.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

// 1234567 -> "1,234,567".
std::string grouped(long long value);

struct ErrorMessage {
    std::string sentence;  // "FILE: 파일이 손상되어 열 수 없습니다."
    std::string detail;    // the engine's English detail; may be empty
    sheet::ErrorKind kind = sheet::ErrorKind::Internal;
};

// The sentence for `kind` about `subject` (a file, or for the folder kinds a
// folder). `extra` is the limit for TooLarge and the detail for Internal.
std::string sentenceFor(sheet::ErrorKind kind, const std::string& subject, const std::string& extra,
                        Language lang);

// Describes any exception: engine errors by their kind and file (`file` is
// used when the error names none); std::bad_alloc and every other exception
// as an internal error.
ErrorMessage describeError(const std::exception& e, const std::string& file, Language lang);

// Why a folder to scan can't be read, from the errno of opening it.
ErrorMessage describeFolderError(int error, const std::string& folder, Language lang);

// The sentence and the detail on two lines, or the sentence alone.
std::string joinMessage(const ErrorMessage& message);

}  // namespace tessaro::merge
