// Dialogs answered from queues, for tests: each call is logged, then answered
// with the next queued answer, or with the default button (No, Cancel) when
// the queue is empty.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace tessaro::platform {

class ScriptedDialogs : public Dialogs {
  public:
    enum class Kind { kInformation, kError, kQuestion, kSave, kPassword };

    struct Shown {
        Kind kind;
        std::string text;           // empty for a save dialog
        std::string caption;        // empty for a save dialog; a password's confirm label
        SaveDialogRequest request;  // only for a save dialog
    };

    std::deque<bool> questionAnswers;
    std::deque<SaveDialogResult> saveAnswers;
    // What is typed into each password dialog (and its confirm field); an
    // empty queue cancels it.
    struct Typed {
        std::string first;
        std::string second;
    };
    std::deque<Typed> passwordAnswers;
    std::vector<Shown> shown;
    // Runs while the dialog "is open", after it was logged: a real modal loop
    // delivers timer ticks and other events there.
    std::function<void(const Shown&)> whileOpen;

    void information(const std::string& text, const std::string& caption) override {
        record({Kind::kInformation, text, caption, {}});
    }
    void error(const std::string& text, const std::string& caption) override {
        record({Kind::kError, text, caption, {}});
    }
    bool question(const std::string& text, const std::string& caption) override {
        record({Kind::kQuestion, text, caption, {}});
        if (questionAnswers.empty()) {
            return false;
        }
        const bool answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }
    SaveDialogResult save(const SaveDialogRequest& request) override {
        record({Kind::kSave, {}, {}, request});
        if (saveAnswers.empty()) {
            return {};
        }
        SaveDialogResult answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }

    bool password(const PasswordRequest& request, const PasswordTaker& take) override {
        record({Kind::kPassword, request.text, request.confirmLabel, {}});
        if (passwordAnswers.empty()) {
            return false;
        }
        const Typed typed = passwordAnswers.front();
        passwordAnswers.pop_front();
        take(typed.first, typed.second);
        return true;
    }

    // How many dialogs of one kind were shown.
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& s : shown) {
            n += s.kind == kind ? 1 : 0;
        }
        return n;
    }

  private:
    void record(Shown s) {
        shown.push_back(s);
        if (whileOpen) {
            // A copy: a dialog opened from inside may grow the log.
            whileOpen(s);
        }
    }
};

}  // namespace tessaro::platform
