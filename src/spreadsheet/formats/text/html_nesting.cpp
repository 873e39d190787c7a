/*
 * Estimates how deep the tree built by an HTML5 parser would grow by replaying its stack of open
 * elements, without building the tree. run finds each tag by its '<', lowercases and interns the
 * name to an id whose flags come from kTags (unknown names get none), and passes it to startTag or
 * endTag. Those push and pop stack_, while push and popTop keep side lists of the positions of
 * special, scope, button, li, dd/dt and table boundaries, so each scope test compares two stack
 * positions. Formatting elements closed by another's end tag wait in loose_ and count toward the
 * depth until text reopens them.
 */
#include "spreadsheet/formats/text/html_nesting.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats::html {
namespace {

// Bit flags for each tag, combined in kTags; a tag may carry several.
enum : uint16_t {
    kVoid = 1,           // never open: br, img, ...
    kSpecial = 2,        // an end tag of another element stops at it
    kScope = 4,          // bounds "in scope" (table, td, ...)
    kClosesP = 8,        // its start tag closes an open p
    kFormatting = 16,    // reopened by the parser after it is closed by another
    kMarker = 32,        // formatting elements opened inside it end with it
    kRawText = 64,       // its content is text up to its end tag
    kIgnored = 128,      // html, head, body: there once, whatever the tags say
    kHeading = 256,      // h1 to h6
    kTablePart = 512,    // caption, colgroup, tbody, thead, tfoot, tr, td, th
    kNotLiBound = 1024,  // address, div, p: an li start tag looks past them
    kButton = 2048,      // bounds "in button scope" besides kScope
    kPlainText = 4096,   // the rest of the document is text
};

struct TagInfo {
    const char* name;
    uint16_t flags;
};

// Block elements are special and close an open p; most entries below add one more flag to it.
constexpr uint16_t kBlock = kSpecial | kClosesP;
// Interned in this order by the constructor, and a name's flags come from here alone, so a tag
// absent from the table, like option, has no flags and nests as an ordinary element.
constexpr TagInfo kTags[] = {
    {"address", kBlock | kNotLiBound},
    {"applet", kSpecial | kScope | kMarker},
    {"area", kVoid},
    {"article", kBlock},
    {"aside", kBlock},
    {"base", kVoid},
    {"basefont", kVoid},
    {"bgsound", kVoid},
    {"blockquote", kBlock},
    {"body", kIgnored},
    {"br", kVoid},
    {"button", kSpecial | kButton},
    {"caption", kSpecial | kScope | kMarker | kTablePart},
    {"center", kBlock},
    {"col", kVoid},
    {"colgroup", kSpecial | kTablePart},
    {"dd", kBlock},
    {"details", kBlock},
    {"dialog", kClosesP},
    {"dir", kBlock},
    {"div", kBlock | kNotLiBound},
    {"dl", kBlock},
    {"dt", kBlock},
    {"embed", kVoid},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"footer", kBlock},
    {"form", kBlock},
    {"frame", kVoid},
    {"h1", kBlock | kHeading},
    {"h2", kBlock | kHeading},
    {"h3", kBlock | kHeading},
    {"h4", kBlock | kHeading},
    {"h5", kBlock | kHeading},
    {"h6", kBlock | kHeading},
    {"head", kIgnored},
    {"header", kBlock},
    {"hgroup", kBlock},
    {"hr", kVoid | kClosesP},
    {"html", kIgnored},
    {"iframe", kSpecial | kRawText},
    {"img", kVoid},
    {"input", kVoid},
    {"keygen", kVoid},
    {"li", kBlock},
    {"link", kVoid},
    {"listing", kBlock},
    {"main", kBlock},
    {"marquee", kSpecial | kScope | kMarker},
    {"menu", kBlock},
    {"meta", kVoid},
    {"nav", kBlock},
    {"noembed", kSpecial | kRawText},
    {"noframes", kSpecial | kRawText},
    {"object", kSpecial | kScope | kMarker},
    {"ol", kBlock},
    {"p", kBlock | kNotLiBound},
    {"param", kVoid},
    {"plaintext", kBlock | kPlainText},
    {"pre", kBlock},
    {"script", kSpecial | kRawText},
    {"section", kBlock},
    {"source", kVoid},
    {"style", kSpecial | kRawText},
    {"summary", kBlock},
    {"table", kSpecial | kScope},  // without a doctype a table leaves a p open
    {"tbody", kSpecial | kTablePart},
    {"td", kSpecial | kScope | kMarker | kTablePart},
    {"template", kSpecial | kScope | kMarker},
    {"textarea", kSpecial | kRawText},
    {"tfoot", kSpecial | kTablePart},
    {"th", kSpecial | kScope | kMarker | kTablePart},
    {"thead", kSpecial | kTablePart},
    {"title", kSpecial | kRawText},
    {"tr", kSpecial | kTablePart},
    {"track", kVoid},
    {"ul", kBlock},
    {"wbr", kVoid},
    {"xmp", kBlock | kRawText},
    {"a", kFormatting},
    {"b", kFormatting},
    {"big", kFormatting},
    {"code", kFormatting},
    {"em", kFormatting},
    {"font", kFormatting},
    {"i", kFormatting},
    {"nobr", kFormatting},
    {"s", kFormatting},
    {"small", kFormatting},
    {"strike", kFormatting},
    {"strong", kFormatting},
    {"tt", kFormatting},
    {"u", kFormatting},
};

// The parser keeps at most three equal formatting elements to reopen.
constexpr int kMaxEqualFormatting = 3;

// Tag names map to small ids once, so the per-tag tables at_ and flags_ are vectors indexed by id.
class Scanner {
  public:
    // The table is interned first so that the ids kept below carry its flags; intern keeps
    // existing flags, so the zeros only reach option, which the table lacks.
    Scanner() {
        for (const TagInfo& t : kTags)
            intern(t.name, t.flags);
        p_ = intern("p", 0);
        li_ = intern("li", 0);
        dd_ = intern("dd", 0);
        dt_ = intern("dt", 0);
        option_ = intern("option", 0);
        tbody_ = intern("tbody", 0);
        tr_ = intern("tr", 0);
        td_ = intern("td", 0);
        th_ = intern("th", 0);
        table_ = intern("table", 0);
    }

    // Scans the tags left to right and returns the deepest stack seen plus two; for example
    // "<div><span>" peaks at a stack of two and returns 4.
    int run(std::string_view s) {
        size_t i = 0;
        size_t textFrom = 0;  // where the text since the last tag starts
        while ((i = s.find('<', i)) != std::string_view::npos) {
            // Any character between the last tag's end and this '<' counts as text, even
            // whitespace.
            if (i > textFrom)
                reopenFormatting();  // text makes the parser reopen them
            ++i;
            // textFrom now marks this '<', so a tag skipped below leaves its characters counted as
            // text before the next one.
            textFrom = i - 1;
            // Comments change no stack; one without "-->" runs to the end of the text.
            if (s.substr(i).starts_with("!--")) {
                const size_t e = s.find("-->", i);
                i = e == std::string_view::npos ? s.size() : e + 3;
                continue;
            }
            const bool closing = i < s.size() && s[i] == '/';
            if (closing)
                ++i;
            // A '<' not followed by a letter, such as "< " or "<!DOCTYPE", is not a tag and is
            // read as text.
            if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i])))
                continue;
            // The name runs up to whitespace, '/' or '>', so "<br/>" gives "br".
            size_t j = i;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != '/' &&
                   s[j] != '>')
                ++j;
            name_ = asciiLowered(s.substr(i, j - i));
            // A name not yet seen gets a new id with no flags.
            const int id = intern(name_, 0);
            const uint16_t flags = flags_[id];
            if (closing) {
                endTag(id, flags);
                const size_t gt = s.find('>', j);
                textFrom = gt == std::string_view::npos ? s.size() : gt + 1;
            } else {
                // After plaintext nothing is a tag, so the scan stops once it is open.
                if (flags & kPlainText) {
                    startTag(id, flags, {});
                    break;
                }
                const size_t gt = s.find('>', j);
                // Everything between the name and '>', or the end of the text when no '>' follows;
                // it only tells equal formatting elements apart.
                const std::string_view attributes =
                    s.substr(j, (gt == std::string_view::npos ? s.size() : gt) - j);
                startTag(id, flags, attributes);
                textFrom = gt == std::string_view::npos ? s.size() : gt + 1;
                if (flags & kRawText) {
                    // Its text holds no tags: on to its end tag.
                    const size_t e = findEndTag(s, j, name_);
                    // An unclosed raw text element holds the rest of the text, so no tag follows.
                    if (e == std::string_view::npos)
                        break;
                    endTag(id, flags);
                    // i now sits just after "</" of the end tag and textFrom on its '<', so the
                    // next search for '<' resumes inside that end tag.
                    i = e;
                    textFrom = e - 2;
                    continue;
                }
            }
            i = j;
        }
        // html and body hold it all.
        return deepest_ + 2;
    }

  private:
    // One open element: its tag id, its flags, and for formatting elements the key that groups
    // equal ones while they wait to be reopened.
    struct Open {
        int id;
        uint16_t flags;
        std::string key;  // a formatting element's tag and attributes
    };

    // Returns the id of `name`, adding it with `flags` when new; an existing id keeps the flags it
    // was first given. at_ grows alongside flags_ so both index by id.
    int intern(const std::string& name, uint16_t flags) {
        auto [it, added] = ids_.try_emplace(name, static_cast<int>(flags_.size()));
        if (added) {
            flags_.push_back(flags);
            at_.emplace_back();
        }
        return it->second;
    }

    // Finds the next "</" followed case-insensitively by `name` and returns the index just after
    // "</", or npos; once the name no longer fits before the end, no later match can.
    static size_t findEndTag(std::string_view s, size_t from, const std::string& name) {
        for (size_t k = s.find("</", from); k != std::string_view::npos; k = s.find("</", k + 2)) {
            if (k + 2 + name.size() > s.size())
                return std::string_view::npos;
            bool same = true;
            for (size_t c = 0; c < name.size() && same; ++c)
                same = asciiLower(s[k + 2 + c]) == name[c];
            if (same)
                return k + 2;
        }
        return std::string_view::npos;
    }

    // -1 for an empty list lies below every stack position, so a comparison with an absent
    // boundary passes.
    int top(const std::vector<int>& positions) const {
        return positions.empty() ? -1 : positions.back();
    }
    int topOf(int id) const { return top(at_[id]); }
    // The topmost copy must sit above the topmost scope boundary, and for button scope above the
    // topmost button too; for example a p at 1 under a td at 3 is out of scope, so a block opened
    // inside the cell leaves that p open.
    bool inScope(int id, bool button) const {
        const int at = topOf(id);
        return at >= 0 && at > top(scopes_) && (!button || at > top(buttons_));
    }

    // `key`: a formatting element's tag and attributes, which tell equal ones.
    void push(int id, uint16_t flags, std::string key = {}) {
        // pos is the element's index in stack_; the side lists store it so that popTop can drop it
        // by comparing it with their last entry.
        const int pos = static_cast<int>(stack_.size());
        stack_.push_back({id, flags, std::move(key)});
        at_[id].push_back(pos);
        if (flags & kSpecial)
            specials_.push_back(pos);
        if (flags & kScope)
            scopes_.push_back(pos);
        if (flags & kButton)
            buttons_.push_back(pos);
        // li does not stop an li start tag from closing an earlier li, so it is left out here,
        // like address, div and p; dd and dt are left out of ddBounds_ the same way.
        if ((flags & kSpecial) && !(flags & kNotLiBound) && id != li_)
            liBounds_.push_back(pos);
        if ((flags & kSpecial) && !(flags & kNotLiBound) && id != dd_ && id != dt_)
            ddBounds_.push_back(pos);
        if (id == table_)
            tables_.push_back(pos);
        // Formatting elements waiting outside a marker are put aside and the marker starts with
        // none; popTop brings them back when the marker closes.
        if (flags & kMarker) {
            savedLoose_.push_back({std::move(loose_), looseTotal_});
            loose_.clear();
            looseTotal_ = 0;
        }
        note();
    }

    // Pops the top element; `own` when its own end tag closes it.
    void popTop(bool own) {
        // Every side list holds positions in increasing order, so the popped element can only be
        // the last entry of each.
        Open& o = stack_.back();
        const int pos = static_cast<int>(stack_.size()) - 1;
        at_[o.id].pop_back();
        for (std::vector<int>* v :
             {&specials_, &scopes_, &buttons_, &liBounds_, &ddBounds_, &tables_})
            if (!v->empty() && v->back() == pos)
                v->pop_back();
        if (o.flags & kMarker) {
            loose_ = std::move(savedLoose_.back().first);
            looseTotal_ = savedLoose_.back().second;
            savedLoose_.pop_back();
        } else if ((o.flags & kFormatting) && !own) {
            // Closed by another's end tag: the parser opens it again later.
            Loose& l = loose_.try_emplace(o.key, Loose{o.id, 0}).first->second;
            // Each key counts every closing, but at most three per key add to looseTotal_,
            // matching what reopenFormatting pushes; five stacked "<b>" closed at once leave count
            // 5 and add 3.
            if (++l.count <= kMaxEqualFormatting)
                ++looseTotal_;
        }
        stack_.pop_back();
    }
    // Pops down to and including `pos`; only the element at `pos` gets `own`, so formatting
    // elements above it become loose.
    void popThrough(int pos, bool own) {
        while (static_cast<int>(stack_.size()) > pos + 1)
            popTop(false);
        if (static_cast<int>(stack_.size()) == pos + 1)
            popTop(own);
    }
    // Leaves the element at `pos` open; used to return to the innermost table.
    void popAbove(int pos) {
        while (static_cast<int>(stack_.size()) > pos + 1)
            popTop(false);
    }
    // The formatting elements closed by others' end tags, opened again.
    void reopenFormatting() {
        if (looseTotal_ == 0)
            return;
        // The waiting set is moved out and cleared before pushing, so looseTotal_ is zero while
        // they go on the stack and depth() never counts one twice.
        std::unordered_map<std::string, Loose> loose = std::move(loose_);
        loose_.clear();
        looseTotal_ = 0;
        for (auto& [key, l] : loose)
            for (int k = 0; k < std::min(l.count, kMaxEqualFormatting); ++k)
                push(l.id, flags_[l.id], key);
    }
    // A p in button scope is closed with everything above it; formatting elements above it wait to
    // be reopened.
    void closeP() {
        if (inScope(p_, true))
            popThrough(topOf(p_), false);
    }

    // Applies the closings a start tag implies, then pushes it; void and ignored tags push
    // nothing.
    void startTag(int id, uint16_t flags, std::string_view attributes) {
        // Of these, only hr closes a p.
        if (flags & (kVoid | kIgnored)) {
            if (flags & kClosesP)
                closeP();
            return;
        }
        if (flags & kTablePart) {
            // Outside a table the parser drops these; inside, they go below it.
            if (tables_.empty())
                return;
            // Everything open inside the innermost table is closed first, and a missing tbody and
            // tr are pushed, so "<table><td>" gives table, tbody, tr, td.
            popAbove(tables_.back());
            const bool cell = id == td_ || id == th_;
            if (id == tr_ || cell)
                push(tbody_, flags_[tbody_]);
            if (cell)
                push(tr_, flags_[tr_]);
            push(id, flags);
            return;
        }
        // Elements that are neither special nor close a p, and markers, reopen the waiting
        // formatting elements before they open; other blocks leave them waiting.
        if (!(flags & (kClosesP | kSpecial)) || (flags & kMarker))
            reopenFormatting();
        // An open li above the innermost li boundary is closed with everything above it; dd and dt
        // do the same below, taken together.
        if (id == li_ && topOf(li_) > top(liBounds_))
            popThrough(topOf(li_), false);
        if ((id == dd_ || id == dt_) && std::max(topOf(dd_), topOf(dt_)) > top(ddBounds_))
            popThrough(std::max(topOf(dd_), topOf(dt_)), false);
        if (flags & kClosesP)
            closeP();
        // A heading directly inside another heading closes it.
        if ((flags & kHeading) && !stack_.empty() && (stack_.back().flags & kHeading))
            popTop(false);
        if (id == option_ && !stack_.empty() && stack_.back().id == option_)
            popTop(false);
        // Formatting keys join the lowercased name and the raw attributes: "<b class=x>" gives "b
        // class=x".
        push(id, flags, (flags & kFormatting) ? name_ + std::string(attributes) : std::string());
    }

    // An end tag with no open element of its name changes nothing.
    void endTag(int id, uint16_t flags) {
        if (flags & (kIgnored | kVoid))
            return;
        if (id == p_ && !inScope(p_, true)) {
            // The parser makes an empty p and closes it.
            deepest_ = std::max(deepest_, depth() + 1);
            return;
        }
        const int at = topOf(id);
        if (at < 0)
            return;
        // table closes through its innermost copy; a table part closes only when it is open inside
        // the innermost table.
        if (id == table_ || (flags & kTablePart)) {
            if (id == table_ || at > top(tables_))
                popThrough(at, true);
            return;
        }
        // A special element closes only when it is in scope.
        if (flags & kSpecial) {
            if (inScope(id, false))
                popThrough(at, true);
            return;
        }
        // Any other: closed unless a special element was opened after it.
        if (at >= top(specials_))
            popThrough(at, true);
    }

    // Counts waiting formatting elements as already open, so the result can exceed the parser's
    // depth when no text follows to reopen them.
    int depth() const { return static_cast<int>(stack_.size()) + looseTotal_; }
    void note() { deepest_ = std::max(deepest_, depth()); }

    std::unordered_map<std::string, int> ids_;
    std::vector<uint16_t> flags_;
    std::vector<std::vector<int>> at_;  // per tag: where it is open, bottom up
    std::vector<Open> stack_;
    // Positions in stack_ of the elements carrying each boundary, bottom up; top() reads the
    // innermost.
    std::vector<int> specials_, scopes_, buttons_, liBounds_, ddBounds_, tables_;
    struct Loose {
        int id;
        int count;
    };
    // Formatting elements closed by others' end tags, by key, with their counts; looseTotal_ is
    // how many of them reopenFormatting would push.
    std::unordered_map<std::string, Loose> loose_;
    int looseTotal_ = 0;
    // loose_ and looseTotal_ as they stood outside each open marker, innermost last.
    std::vector<std::pair<std::unordered_map<std::string, Loose>, int>> savedLoose_;
    // Lowercased name of the current tag, read by startTag to build formatting keys.
    std::string name_;
    int deepest_ = 0;
    // Ids of the tags the rules above name directly.
    int p_, li_, dd_, dt_, option_, tbody_, tr_, td_, th_, table_;
};

}  // namespace

// A new Scanner for each call, since its stack and counts are never reset.
int nestingDepth(std::string_view text) {
    return Scanner().run(text);
}

}  // namespace tessaro::sheet::formats::html
