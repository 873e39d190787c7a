/*
 * Draws one progress line on standard error and keeps it in place among other messages. update
 * records the counters on every call but redraws at most once per kRedrawEvery unless forced; note
 * prints a message above the line and draws it again; clear erases it. shown_ tells whether a line
 * is on screen, so erase sequences are sent only after a draw.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/texts.h"

namespace tessaro::cli {

using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
}

// lastDraw_ starts one interval in the past so that the very first update draws at once.
Progress::Progress(bool enabled, merge::Language lang, size_t totalFiles, uint64_t totalBytes)
    : drawing_(enabled && ::isatty(STDERR_FILENO) == 1),
      lang_(lang),
      totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      start_(Clock::now()),
      lastDraw_(start_ - kRedrawEvery) {}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::update(size_t filesDone, long long rows, uint64_t bytesDone, bool force) {
    filesDone_ = filesDone;
    rows_ = rows;
    bytesDone_ = bytesDone;
    if (!drawing_)
        return;
    const auto now = Clock::now();
    if (!force && now - lastDraw_ < kRedrawEvery)
        return;
    lastDraw_ = now;
    draw();
}

void Progress::draw() {
    const double elapsed = elapsedSeconds();
    const std::string done = std::to_string(filesDone_), total = std::to_string(totalFiles_);
    std::string line;
    // Estimates only with some bytes done, files still left and a second elapsed, assuming the
    // rest goes at the rate so far: 10 s for 25 of 100 bytes gives 10 × 75 / 25 = 30 s left.
    if (bytesDone_ > 0 && filesDone_ < totalFiles_ && elapsed >= 1.0) {
        const double left = elapsed * static_cast<double>(totalBytes_ - bytesDone_) /
                            static_cast<double>(bytesDone_);
        line =
            say(Text::Progress, lang_, {done, total, grouped(rows_), clock(elapsed), clock(left)});
    } else {
        line = say(Text::ProgressNoEstimate, lang_, {done, total, grouped(rows_), clock(elapsed)});
    }
    // Back to the line's start, the new text, then clear what an older, longer one left.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

// The line is erased, the note printed on a line of its own, and the progress line drawn again
// below it.
void Progress::note(const std::string& line) {
    if (shown_)
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (shown_)
        draw();
    std::fflush(stderr);
}

void Progress::clear() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    // After clear, note prints plain lines until update draws again.
    shown_ = false;
}

}  // namespace tessaro::cli
