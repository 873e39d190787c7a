// The progress line: on a terminal, one line on standard error redrawn in
// place (files done of total, rows so far, elapsed time, an estimate of the
// rest), at most five times a second. Off a terminal it draws nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "merge/messages.h"

namespace tessaro::cli {

class Progress {
  public:
    // `enabled` is false under -q; the line is drawn only when standard
    // error is a terminal too. `totalBytes` weighs the estimate by file size.
    Progress(bool enabled, merge::Language lang, size_t totalFiles, uint64_t totalBytes);

    // Files done, rows so far and bytes of the files done; redraws when due.
    void update(size_t filesDone, long long rows, uint64_t bytesDone, bool force = false);
    // Prints a line of its own above the progress line.
    void note(const std::string& line);
    // Takes the line away (before the summary or an error).
    void clear();

    double elapsedSeconds() const;

  private:
    void draw();

    bool drawing_;
    merge::Language lang_;
    size_t totalFiles_;
    uint64_t totalBytes_;
    size_t filesDone_ = 0;
    long long rows_ = 0;
    uint64_t bytesDone_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tessaro::cli
