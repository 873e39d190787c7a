// The passwords tessaro-merge tries on protected files: from a file given
// with --password-file, and typed on the terminal with --ask-password. Never
// from the command line, where every user sees it in the process list.
#pragma once

#include <optional>
#include <string>

#include "spreadsheet/formats/passwords.h"

namespace tessaro::cli {

// Adds the lines of `file` ("-": standard input) to `out`, in order; a line
// ends at LF (a CR before it is dropped) and empty lines are left out. False
// with `why` (the system's words) when it can't be read; `shared` tells that
// users other than its owner may read it.
bool readPasswordFile(const std::string& file, sheet::formats::Passwords& out, std::string& why,
                      bool& shared);

// The first line of `file` ("-": standard input), the password the output
// is protected with; a CR before its LF is dropped. False with `why` as for
// readPasswordFile; `out` may be empty.
bool readFirstLine(const std::string& file, sheet::formats::Secret& out, std::string& why,
                   bool& shared);

// Shows `prompt` on the terminal and reads a line without echo. Nothing when
// there is no terminal (`noTerminal` then set), or the line is empty or ends
// the input.
std::optional<sheet::formats::Secret> askOnTerminal(const std::string& prompt,
                                                    bool* noTerminal = nullptr);

}  // namespace tessaro::cli
