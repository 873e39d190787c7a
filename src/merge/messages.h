// The message table of both front ends: one sentence per error kind, in
// English and in Korean, naming the file (or the folder) the error is about.
// The engine's English detail is kept apart, to be shown below it.
#pragma once

#include <exception>
#include <string>

#include "spreadsheet/errors.h"

namespace tessaro::merge {

enum class Language { English, Korean };

// Korean when the first non-empty of LC_ALL, LC_MESSAGES and LANG begins
// with "ko", else English.
Language languageFromEnvironment();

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

// The sentence and the detail on two lines, or the sentence alone.
std::string joinMessage(const ErrorMessage& message);

}  // namespace tessaro::merge
