#include "platform/x11_window_list.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/window_title.h"

namespace tessaro::platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A title needs at most 4 bytes per kept character; COMPOUND_TEXT escapes take
// a little more. Reading no further bounds a hostile title.
constexpr uint32_t kTitleLongs = 4096;
// More clients than any desktop has; bounds a broken list.
constexpr uint32_t kClientListLongs = 1u << 16;
// How deep a non-EWMH window manager may nest a client inside its frame.
constexpr int kFrameDepth = 3;

constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

struct Atoms {
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t compoundText = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t netClientList = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t netSupportingWmCheck = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
};

// Looks the names up without creating them: an atom nobody interned cannot
// name a property that exists.
Atoms InternAtoms(xcb_connection_t* c) {
    static constexpr std::array<const char*, 8> kNames = {"UTF8_STRING",
                                                          "COMPOUND_TEXT",
                                                          "_NET_WM_NAME",
                                                          "_NET_WM_PID",
                                                          "_NET_CLIENT_LIST",
                                                          "_NET_CLIENT_LIST_STACKING",
                                                          "_NET_SUPPORTING_WM_CHECK",
                                                          "WM_STATE"};
    std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        cookies[i] =
            xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
    }
    std::array<xcb_atom_t, kNames.size()> atoms{};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], &err));
        std::free(err);
        atoms[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
}

xcb_get_property_cookie_t AskProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                      uint32_t longs) {
    // A NONE atom still gets a request so that cookies stay paired; it
    // answers with no value.
    return xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

Reply<xcb_get_property_reply_t> TakeProperty(xcb_connection_t* c,
                                             xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, &err));
    std::free(err);
    if (r && r->type == XCB_ATOM_NONE) {
        r.reset();
    }
    return r;
}

std::string_view Bytes(const xcb_get_property_reply_t& r) {
    const int len = xcb_get_property_value_length(&r);
    return {static_cast<const char*>(xcb_get_property_value(&r)),
            static_cast<std::size_t>(std::max(len, 0))};
}

std::optional<uint32_t> FirstCard32(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

std::vector<xcb_window_t> Windows(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32) {
        return {};
    }
    const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    return {w, w + xcb_get_property_value_length(r.get()) / 4};
}

// A window manager is live when the root names a check window that names
// itself; a list left behind by one that died is not trusted.
bool WindowManagerRuns(xcb_connection_t* c, const Atoms& a, xcb_window_t root) {
    if (a.netSupportingWmCheck == XCB_ATOM_NONE) {
        return false;
    }
    const auto onRoot = Windows(TakeProperty(c, AskProperty(c, root, a.netSupportingWmCheck, 1)));
    if (onRoot.empty()) {
        return false;
    }
    const auto onCheck =
        Windows(TakeProperty(c, AskProperty(c, onRoot[0], a.netSupportingWmCheck, 1)));
    return !onCheck.empty() && onCheck[0] == onRoot[0];
}

// Which of `windows` carry WM_STATE, asked in one batch.
std::vector<bool> HaveWmState(xcb_connection_t* c, const Atoms& a,
                              const std::vector<xcb_window_t>& windows) {
    std::vector<bool> out(windows.size());
    if (a.wmState == XCB_ATOM_NONE) {
        return out;  // no window manager ever ran on this server
    }
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows) {
        cookies.push_back(AskProperty(c, w, a.wmState, 2));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        out[i] = TakeProperty(c, cookies[i]) != nullptr;
    }
    return out;
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_query_tree_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, &err));
    std::free(err);
    if (!tree) {
        return {};
    }
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    return {kids, kids + xcb_query_tree_children_length(tree.get())};
}

// For each root child without WM_STATE, the nearest window below it that has
// WM_STATE: a window manager that keeps no client list puts its clients inside
// frames. Searched level by level, each level in one batch.
void ReplaceFramesByClients(xcb_connection_t* c, const Atoms& a, std::vector<xcb_window_t>& tops,
                            const std::vector<bool>& isClient) {
    if (a.wmState == XCB_ATOM_NONE) {
        return;
    }
    struct Probe {
        std::size_t top;  // index into tops
        xcb_window_t window;
    };
    std::vector<Probe> level;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (!isClient[i]) {
            level.push_back({i, tops[i]});
        }
    }
    std::vector<bool> resolved(tops.size());
    for (int depth = 0; depth < kFrameDepth && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(level.size());
        for (const Probe& p : level) {
            cookies.push_back(xcb_query_tree(c, p.window));
        }
        std::vector<Probe> next;
        std::vector<xcb_window_t> windows;
        for (std::size_t k = 0; k < level.size(); ++k) {
            for (xcb_window_t child : Children(c, cookies[k])) {
                next.push_back({level[k].top, child});
                windows.push_back(child);
            }
        }
        const auto states = HaveWmState(c, a, windows);
        std::vector<Probe> deeper;
        for (std::size_t k = 0; k < next.size(); ++k) {
            if (states[k] && !resolved[next[k].top]) {
                resolved[next[k].top] = true;
                tops[next[k].top] = next[k].window;
            }
        }
        for (const Probe& p : next) {
            if (!resolved[p.top]) {
                deeper.push_back(p);
            }
        }
        level = std::move(deeper);
    }
}

// Top-level windows of one screen, bottom of the stack first.
std::vector<xcb_window_t> TopLevels(xcb_connection_t* c, const Atoms& a, xcb_window_t root) {
    if (WindowManagerRuns(c, a, root)) {
        // Under a window manager the clients sit inside its frames: only its
        // lists name them.
        auto stacking = AskProperty(c, root, a.netClientListStacking, kClientListLongs);
        auto mapping = AskProperty(c, root, a.netClientList, kClientListLongs);
        auto stacked = TakeProperty(c, stacking);
        auto mapped = TakeProperty(c, mapping);
        if (stacked && stacked->type == XCB_ATOM_WINDOW) {
            return Windows(stacked);
        }
        if (mapped && mapped->type == XCB_ATOM_WINDOW) {
            return Windows(mapped);
        }
    }

    // Without a window manager no window has WM_STATE and the root's children
    // are the windows; under one that keeps no list they are its frames.
    std::vector<xcb_window_t> tops = Children(c, xcb_query_tree(c, root));
    ReplaceFramesByClients(c, a, tops, HaveWmState(c, a, tops));
    return tops;
}

std::string TitleOf(const Atoms& a, const Reply<xcb_get_property_reply_t>& netName,
                    const Reply<xcb_get_property_reply_t>& name) {
    if (netName && netName->format == 8 && netName->type == a.utf8String &&
        netName->value_len > 0) {
        return TitleFromUtf8(Bytes(*netName));
    }
    if (!name || name->format != 8) {
        return {};
    }
    if (name->type == a.utf8String) {
        return TitleFromUtf8(Bytes(*name));
    }
    if (name->type == a.compoundText) {
        return TitleFromCompoundText(Bytes(*name));
    }
    // STRING, and any other type as the same Latin-1 best guess.
    return TitleFromLatin1(Bytes(*name));
}

std::vector<TopLevelWindow> Walk(xcb_connection_t* c) {
    const Atoms a = InternAtoms(c);
    std::vector<xcb_window_t> ids;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        auto screen = TopLevels(c, a, it.data->root);
        // Topmost first, as the desktop walks them.
        ids.insert(ids.end(), screen.rbegin(), screen.rend());
    }

    struct Pending {
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t state, netName, name, pid;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (xcb_window_t w : ids) {
        pending.push_back({xcb_get_window_attributes(c, w), AskProperty(c, w, a.wmState, 2),
                           AskProperty(c, w, a.netWmName, kTitleLongs),
                           AskProperty(c, w, XCB_ATOM_WM_NAME, kTitleLongs),
                           AskProperty(c, w, a.netWmPid, 1)});
    }

    std::vector<TopLevelWindow> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, pending[i].attrs, &err));
        std::free(err);
        auto state = TakeProperty(c, pending[i].state);
        auto netName = TakeProperty(c, pending[i].netName);
        auto name = TakeProperty(c, pending[i].name);
        auto pid = TakeProperty(c, pending[i].pid);
        if (!attrs) {
            continue;  // gone since it was listed
        }
        TopLevelWindow win;
        win.id = ids[i];
        // A window the window manager keeps in the normal or iconic state is
        // shown from its owner's point of view, even while it is minimised or
        // on another desktop; without WM_STATE only the map state tells.
        const uint32_t wmState =
            state && state->type == a.wmState ? FirstCard32(state).value_or(0) : 0;
        win.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE || wmState == kNormalState ||
                      wmState == kIconicState;
        win.title = TitleOf(a, netName, name);
        if (pid && pid->type == XCB_ATOM_CARDINAL) {
            win.pid = FirstCard32(pid).value_or(0);
        }
        out.push_back(std::move(win));
    }
    return out;
}

class X11WindowList : public WindowList {
  public:
    explicit X11WindowList(std::string display) : display_(std::move(display)) {}

    // A connection per walk: nothing to go stale between sweeps, which are
    // rare, and a server that went away is simply an empty desktop.
    std::vector<TopLevelWindow> windows() override {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        std::vector<TopLevelWindow> out;
        if (!xcb_connection_has_error(c)) {
            out = Walk(c);
        }
        xcb_disconnect(c);
        return out;
    }

  private:
    std::string display_;
};

}  // namespace

std::unique_ptr<WindowList> MakeSystemWindowList() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return std::make_unique<EmptyWindowList>();
    }
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!ok) {
        return std::make_unique<EmptyWindowList>();
    }
    return std::make_unique<X11WindowList>(display);
}

}  // namespace tessaro::platform
