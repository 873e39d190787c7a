// x11-test-window: one plain X11 window for tests that need a real top-level
// window on a display, such as the window guard's.
//
//   x11-test-window [options] TITLE
//     --unmapped      create the window but never map it
//     --iconic        start minimised: asks the window manager through
//                     WM_HINTS; with none running, stands in for it and puts
//                     WM_STATE Iconic on the unmapped window
//     --latin1        title only in WM_NAME, as STRING (ISO 8859-1)
//     --compound      title only in WM_NAME, as COMPOUND_TEXT
//     --no-pid        leave _NET_WM_PID unset
//     --churn N       after "ready", create and destroy N more windows with
//                     the title as fast as it can, then exit
//     --seconds N     exit after N seconds (default 30)
//
// Prints "ready" on stdout once the window is in the state asked for, then
// runs until killed, closed by the window manager, or out of time.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Written both as the initial_state in WM_HINTS and as the state in WM_STATE. The hints use 1 for
// the non-iconic case.
constexpr uint32_t kIconicState = 3;
// The WM_HINTS flag bit that makes a window manager read initial_state. Without it the third field
// is ignored.
constexpr uint32_t kStateHint = 1u << 1;

// Filled by Parse. When both --latin1 and --compound are given, latin1 wins because MakeWindow
// tests it first.
struct Options {
    std::string title;
    bool unmapped = false;
    bool iconic = false;
    bool latin1 = false;
    bool compound = false;
    bool pid = true;
    long churn = 0;
    long seconds = 30;
};

// Exits with status 2 before any display connection is made, so a bad command line never creates a
// window.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "x11-test-window: %s\n"
                 "usage: x11-test-window [--unmapped] [--iconic] [--latin1|--compound] "
                 "[--no-pid] [--churn N] [--seconds N] TITLE\n",
                 why);
    std::exit(2);
}

// Accepts only a whole, non-negative decimal. For example, "12x", "" and "-1" all end in Usage
// with `what` as the reason.
long Number(const char* text, const char* what) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 0) {
        Usage(what);
    }
    return n;
}

// Flags may come in any order. The first argument not starting with "--" becomes the title, and a
// second such argument is an error. A trailing "--churn" with no count fails the i + 1 < argc
// guard and falls through to "unexpected argument".
Options Parse(int argc, char** argv) {
    Options o;
    bool haveTitle = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--unmapped") {
            o.unmapped = true;
        } else if (a == "--iconic") {
            o.iconic = true;
        } else if (a == "--latin1") {
            o.latin1 = true;
        } else if (a == "--compound") {
            o.compound = true;
        } else if (a == "--no-pid") {
            o.pid = false;
        } else if (a == "--churn" && i + 1 < argc) {
            o.churn = Number(argv[++i], "--churn needs a count");
        } else if (a == "--seconds" && i + 1 < argc) {
            o.seconds = Number(argv[++i], "--seconds needs a count");
        } else if (!a.starts_with("--") && !haveTitle) {
            o.title = a;
            haveTitle = true;
        } else {
            Usage("unexpected argument");
        }
    }
    if (!haveTitle) {
        Usage("no title given");
    }
    return o;
}

// UTF-8 to ISO 8859-1; what Latin-1 cannot hold becomes '?'.
std::string ToLatin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned cp =
                (b & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += cp < 0x100 ? static_cast<char>(cp) : '?';
            i += 2;
        } else {
            out += '?';
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) {
                ++i;
            }
        }
    }
    return out;
}

// In UTF-8, code points up to U+00FF have lead bytes no higher than C3. Any byte from C4 up
// therefore marks a character Latin-1 lacks, while continuation bytes (80 to BF) pass.
bool IsLatin1(std::string_view utf8) {
    for (unsigned char b : utf8) {
        if (b >= 0xC4) {
            return false;  // lead byte of a code point above U+00FF
        }
    }
    return true;
}

// Interned once in main and passed by reference to every helper. Any name Intern could not get
// back is XCB_ATOM_NONE.
struct Atoms {
    xcb_atom_t utf8String, compoundText, netWmName, netWmPid, wmProtocols, wmDelete, wmState,
        netCheck;
};

// Blocks for the reply. Because only_if_exists is 0, the server creates atoms it does not know
// yet. A failed request gives a null reply and therefore XCB_ATOM_NONE.
xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

// Replaces the whole property. `count` is in units of `format`: bytes for strings, 32-bit items
// for CARDINAL, ATOM and WM_HINTS. Requests only reach the server at a flush or a round trip such
// as Sync.
void SetProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                 uint8_t format, uint32_t count, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, format, count, data);
}

void SetString(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
               std::string_view s) {
    SetProperty(c, w, prop, type, 8, static_cast<uint32_t>(s.size()), s.data());
}

// A window manager is taken to be running only when the root's _NET_SUPPORTING_WM_CHECK names a
// window whose own property of that name points back to itself. A window named by a stale root
// property fails the second lookup. `ask` gives XCB_WINDOW_NONE when the property is missing or
// not 32-bit.
bool WindowManagerRuns(xcb_connection_t* c, const Atoms& a, xcb_window_t root) {
    auto ask = [&](xcb_window_t w) -> xcb_window_t {
        auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, a.netCheck, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t out = XCB_WINDOW_NONE;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
            out = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
        }
        std::free(r);
        return out;
    };
    const xcb_window_t check = ask(root);
    return check != XCB_WINDOW_NONE && ask(check) == check;
}

xcb_window_t MakeWindow(xcb_connection_t* c, const xcb_screen_t* screen, const Atoms& a,
                        const Options& o) {
    const xcb_window_t w = xcb_generate_id(c);
    // XCB takes value-list entries in the order of their mask bits, so the background pixel must
    // come before the event mask. Structure and property events are what main waits on, as
    // MapNotify and WM_STATE changes.
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                        XCB_EVENT_MASK_PROPERTY_CHANGE |
                                                        XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 20, 20, 320, 120, 1,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    if (o.latin1) {
        SetString(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, ToLatin1(o.title));
    } else if (o.compound) {
        SetString(c, w, XCB_ATOM_WM_NAME, a.compoundText, "\x1b%G" + o.title + "\x1b%@");
    } else {
        SetString(c, w, a.netWmName, a.utf8String, o.title);
        if (IsLatin1(o.title)) {
            SetString(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, ToLatin1(o.title));
        } else {
            SetString(c, w, XCB_ATOM_WM_NAME, a.utf8String, o.title);
        }
    }
    // Instance and class, each NUL-terminated: 15 + 1 + 13 + 1 = 30 bytes. The explicit length
    // keeps both NULs, where a view built from the literal alone would stop at the first.
    SetString(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
              std::string_view("x11-test-window\0X11TestWindow\0", 30));
    if (o.pid) {
        // _NET_WM_PID is only meaningful together with the host name.
        char host[256] = {};
        // Passing one byte less than the buffer keeps the last zero, so `host` stays terminated
        // even when the name is truncated.
        gethostname(host, sizeof host - 1);
        SetString(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
        const uint32_t pid = static_cast<uint32_t>(getpid());
        SetProperty(c, w, a.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    // Listing WM_DELETE_WINDOW makes a window manager send a client message rather than kill the
    // client. The event loop at the end of main exits on that message.
    SetProperty(c, w, a.wmProtocols, XCB_ATOM_ATOM, 32, 1, &a.wmDelete);
    // flags, input, initial_state, then six fields left unset.
    const uint32_t hints[9] = {kStateHint, 0, o.iconic ? kIconicState : 1u};
    SetProperty(c, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    return w;
}

// Waits for an event that `done` accepts; false when the connection breaks.
template <typename Done>
bool WaitFor(xcb_connection_t* c, Done done) {
    // xcb_wait_for_event returns null only once the connection breaks. Every event is freed
    // whether accepted or not, and events before the wanted one are dropped.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const bool ok = done(e);
        std::free(e);
        if (ok) {
            return true;
        }
    }
    return false;
}

// A round trip: the reply comes back only after the server has handled every earlier request, so
// the window and its properties exist when this returns.
void Sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    int screenNumber = 0;
    // A null display name means the DISPLAY variable is used, and screenNumber is set from it.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11-test-window: cannot open display \"%s\"\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen the display name asked for. `it.rem` stops the walk at the last screen
    // there is.
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    const xcb_screen_t* screen = it.data;

    const Atoms a{Intern(c, "UTF8_STRING"),  Intern(c, "COMPOUND_TEXT"),
                  Intern(c, "_NET_WM_NAME"), Intern(c, "_NET_WM_PID"),
                  Intern(c, "WM_PROTOCOLS"), Intern(c, "WM_DELETE_WINDOW"),
                  Intern(c, "WM_STATE"),     Intern(c, "_NET_SUPPORTING_WM_CHECK")};
    const xcb_window_t w = MakeWindow(c, screen, a, o);
    const bool managed = WindowManagerRuns(c, a, screen->root);

    bool ok = true;
    // An unmapped window only has to exist on the server before "ready" is printed.
    if (o.unmapped) {
        Sync(c);
    } else if (o.iconic && !managed) {
        // What a window manager does to a window that starts iconic.
        const uint32_t state[2] = {kIconicState, XCB_WINDOW_NONE};
        SetProperty(c, w, a.wmState, a.wmState, 32, 2, state);
        Sync(c);
    } else {
        xcb_map_window(c, w);
        xcb_flush(c);
        ok = WaitFor(c, [&](xcb_generic_event_t* e) {
            // Masking with 0x7F clears the bit that marks events sent by SendEvent, so synthetic
            // events match too.
            const uint8_t type = e->response_type & 0x7F;
            // With a manager running, an iconic window is not mapped by the manager but gets
            // WM_STATE set, which arrives as a PropertyNotify because of PROPERTY_CHANGE in
            // MakeWindow's event mask.
            if (o.iconic) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return type == XCB_PROPERTY_NOTIFY && p->window == w && p->atom == a.wmState;
            }
            return type == XCB_MAP_NOTIFY &&
                   reinterpret_cast<xcb_map_notify_event_t*>(e)->window == w;
        });
    }
    if (!ok) {
        std::fprintf(stderr, "x11-test-window: display connection lost\n");
        return 1;
    }
    std::printf("ready\n");
    // A flush is needed because stdout to a pipe is fully buffered; without it a reader waiting
    // for the line would not see it until exit.
    std::fflush(stdout);

    if (o.churn > 0) {
        for (long i = 0; i < o.churn; ++i) {
            // Each extra window copies the options but drops iconic, so it carries the same title
            // and is mapped plainly.
            Options plain = o;
            plain.iconic = false;
            const xcb_window_t extra = MakeWindow(c, screen, a, plain);
            xcb_map_window(c, extra);
            // With --churn 4, only windows 1 and 3 get a round trip before being destroyed. The
            // others may be created and destroyed within a single flush.
            if (i % 2 == 1) {
                Sync(c);  // let some live long enough to be listed
            }
            xcb_destroy_window(c, extra);
            xcb_flush(c);
        }
        Sync(c);
        xcb_disconnect(c);
        return 0;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        // Drains every queued event. Only a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW
        // ends the program, with status 0; all other events are freed and ignored.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            const bool closed = (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                                m->type == a.wmProtocols && m->data.data32[0] == a.wmDelete;
            std::free(e);
            if (closed) {
                xcb_disconnect(c);
                return 0;
            }
        }
        // A broken connection ends with status 1, unlike a close or running out of time.
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Sleeps for at most a second at a time, or less near the deadline, then drains again. For
        // example, with 2500 ms left it waits 1000 ms.
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
    xcb_disconnect(c);
    return 0;
}
