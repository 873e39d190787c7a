/*
 * Reads passwords from a file, standard input or the terminal. Both file readers go through
 * readPasswords, which opens the path (or takes standard input for "-"), flags a regular file that
 * other users may read, and lets readLines split the bytes at LF into Secrets. askOnTerminal uses
 * the controlling terminal directly, turning echo off for the typed line and restoring it
 * afterwards.
 */
#include "cli/passwords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaro::cli {

using sheet::formats::Passwords;
using sheet::formats::Secret;

namespace {

// Reads `fd` to its end into `out` line by line, wiping what it buffered;
// with `firstOnly`, stops after the first line.
bool readLines(int fd, Passwords& out, bool firstOnly = false) {
    // Raw chunk of input; it is wiped before every return, so no password bytes stay behind in it.
    char buf[4096];
    Secret line;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            sheet::formats::wipe(buf, sizeof buf);
            return false;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                line.push_back(buf[i]);
                continue;
            }
            if (!line.empty() && line.view().back() == '\r')
                line.pop_back();
            out.add(line);
            line.clear();
            if (firstOnly) {
                sheet::formats::wipe(buf, sizeof buf);
                return true;
            }
        }
    }
    sheet::formats::wipe(buf, sizeof buf);
    // Input that ends without LF still gives a last line: "pw" alone adds "pw", under firstOnly
    // too.
    if (!line.empty() && line.view().back() == '\r')
        line.pop_back();
    out.add(std::move(line));
    return true;
}

bool readPasswords(const std::string& file, Passwords& out, std::string& why, bool& shared,
                   bool firstOnly) {
    shared = false;
    if (file == "-") {
        if (readLines(STDIN_FILENO, out, firstOnly))
            return true;
        why = std::strerror(errno);
        return false;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Picks the error to report: a failed open uses its errno; a failed fstat leaves st
        // zeroed, which is not a directory, so fstat's errno is used; a directory gives EISDIR.
        why = std::strerror(fd < 0 || !S_ISDIR(st.st_mode) ? errno : EISDIR);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Mode 0644 counts as shared and 0600 does not; pipes and terminals are never flagged.
    shared = S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    const bool ok = readLines(fd, out, firstOnly);
    if (!ok)
        why = std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace

bool readPasswordFile(const std::string& file, Passwords& out, std::string& why, bool& shared) {
    return readPasswords(file, out, why, shared, false);
}

bool readFirstLine(const std::string& file, Secret& out, std::string& why, bool& shared) {
    Passwords first;
    if (!readPasswords(file, first, why, shared, true))
        return false;
    out = first.empty() ? Secret() : first.list().front();
    return true;
}

std::optional<Secret> askOnTerminal(const std::string& prompt, bool* noTerminal) {
    // The terminal itself, not standard input, so asking still works while standard input carries
    // a password file or CSV data.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (noTerminal)
        *noTerminal = fd < 0;
    if (fd < 0)
        return std::nullopt;
    termios saved{};
    const bool term = ::tcgetattr(fd, &saved) == 0;
    if (term) {
        termios quiet = saved;
        // Typed characters are not echoed, but ECHONL still echoes the Enter so later output
        // starts on a new line; TCSAFLUSH drops input typed ahead of the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
    Secret line;
    char c = 0;
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n')
            break;
        line.push_back(c);
    }
    c = 0;
    if (term)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    // No newline was typed (end of input or a read error), so one is written to end the prompt's
    // line.
    if (ended)
        ignored = ::write(fd, "\n", 1);
    (void)ignored;
    ::close(fd);
    if (!line.empty() && line.view().back() == '\r')
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

}  // namespace tessaro::cli
