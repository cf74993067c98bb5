// liveness.h — the shared cell through which views learn that the owner of their library object is gone.
//
// A view never reads its owner's storage: it holds the owner's cell. The owner kills the cell when it
// gives its library object back; a call that runs without the interpreter lock pins the cell, and the
// library object is then given back by the last call to leave rather than under that call's feet.
#pragma once
#include <functional>
#include <memory>
#include <mutex>

namespace pelkora::core {

class LiveCell {
public:
    // True while the owner's library object may be used.
    bool alive() const {
        std::lock_guard<std::mutex> g(m_);
        return alive_;
    }
    // Pins the cell for a call in progress; false when the owner is already gone.
    bool enter() {
        std::lock_guard<std::mutex> g(m_);
        if (!alive_) return false;
        ++users_;
        return true;
    }
    // Ends a pinned call; runs the deferred give-back when this was the last one after kill().
    void leave() {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> g(m_);
            if (--users_ == 0 && !alive_) run = std::move(give_back_);
        }
        // A give-back that fails here has no caller to tell: the library object is left as it is.
        if (run) {
            try {
                run();
            } catch (...) {
            }
        }
    }
    // Ends a pinned call when that cannot run the give-back (the owner is alive, or other calls are
    // still pinned): true. False, leaving the pin in place, when leave() must end it, and may then
    // destroy the library object; a caller holding the interpreter lock calls leave() without it.
    bool leave_unless_last() {
        std::lock_guard<std::mutex> g(m_);
        if (!alive_ && users_ == 1) return false;
        --users_;
        return true;
    }
    // Marks the owner gone at once; `give_back` frees the library object now, or when the last pinned
    // call leaves. Never waits: the caller may itself be inside a pinned call (a callback that releases).
    void kill(std::function<void()> give_back = {}) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!alive_) return;
            alive_ = false;
            if (users_ > 0) {
                give_back_ = std::move(give_back);
                return;
            }
        }
        if (give_back) give_back();
    }

private:
    mutable std::mutex m_;
    bool alive_ = true;
    int users_ = 0;
    std::function<void()> give_back_;
};

using Cell = std::shared_ptr<LiveCell>;

inline Cell new_cell() { return std::make_shared<LiveCell>(); }

// A cell that is never alive: what an empty view holds, so that every check reads one way.
inline const Cell& dead_cell() {
    static const Cell c = [] {
        auto d = std::make_shared<LiveCell>();
        d->kill();
        return d;
    }();
    return c;
}

// Pins a cell for the length of a scope; `ok()` is false when the owner was already gone.
class CellPin {
public:
    explicit CellPin(const Cell& c) : c_(c && c->enter() ? c : nullptr) {}
    ~CellPin() { if (c_) c_->leave(); }
    CellPin(const CellPin&) = delete;
    CellPin& operator=(const CellPin&) = delete;
    bool ok() const { return c_ != nullptr; }

private:
    Cell c_;
};

}  // namespace pelkora::core
