/*
 * Turns characters into tokens by running a DFA from tables and keeping the state reached after
 * each character beside the text. When the DFA can go no further, the scan backs up to the last
 * accepting state, pushes the surplus characters back for the next round and runs the rule for
 * what is left. create() has to succeed before lex() can yield tokens. A buffer that cannot grow
 * sets a failure flag, and lex() then answers token_abandon until create() is called again.
 */
#include "src/debugger/parser_runtime.h"

#include <cstdio>

bool lexer_base::create() {
    destroy();
    u32 n = initial_text_ ? initial_text_ : 100;
    u32 u = initial_unput_ ? initial_unput_ : 100;
    // One extra entry leaves room for the terminating zero when the text fills its whole capacity.
    // The unput buffer needs none.
    std::unique_ptr<u8[]> t(new (std::nothrow) u8[n + 1]);
    std::unique_ptr<s16[]> s(new (std::nothrow) s16[n + 1]);
    std::unique_ptr<u32[]> p(new (std::nothrow) u32[u]);
    if (!t || !s || !p)
        return false;
    t[0] = 0;
    text_ = std::move(t);
    states_ = std::move(s);
    unput_ = std::move(p);
    text_capacity_ = n;
    unput_capacity_ = u;
    length_ = 0;
    unput_count_ = 0;
    more = reject = returned = false;
    failed_ = false;
    at_line_start = true;
    line = 1;
    return true;
}

void lexer_base::destroy() {
    text_.reset();
    states_.reset();
    unput_.reset();
    text_capacity_ = unput_capacity_ = 0;
    length_ = unput_count_ = 0;
}

void lexer_base::error_text(const char* text) { std::fputs(text, stderr); }

void lexer_base::text_overflow() {
    char line_text[64];
    std::snprintf(line_text, sizeof line_text, "lex text buffer overflow (%u)\n", text_capacity_);
    error_text(line_text);
}

void lexer_base::unput_overflow() {
    char line_text[64];
    std::snprintf(line_text, sizeof line_text, "lex unput buffer overflow (%u)\n", unput_capacity_);
    error_text(line_text);
}

s32 lexer_base::input() {
    s32 c;
    if (unput_count_ > 0)
        c = static_cast<s32>(unput_[--unput_count_]);
    else
        c = get_char();
    if (c == '\n')
        ++line;
    return c;
}

// The buffer is a stack, so input() returns the last character pushed first. Taking back a newline
// also undoes the line count that input() made.
bool lexer_base::unput(s32 c) {
    if (!unput_)
        return false;
    if (unput_count_ >= unput_capacity_) {
        u32 n = unput_capacity_ ? unput_capacity_ * 2 : 100;
        std::unique_ptr<u32[]> grown;
        // The comparison with the old capacity catches a doubling that wrapped around.
        if (unput_grows && n > unput_capacity_)
            grown.reset(new (std::nothrow) u32[n]);
        if (!grown) {
            unput_overflow();
            return false;
        }
        std::memcpy(grown.get(), unput_.get(), sizeof(u32) * unput_count_);
        unput_ = std::move(grown);
        unput_capacity_ = n;
    }
    unput_[unput_count_++] = static_cast<u32>(c);
    if (c == '\n')
        --line;
    return true;
}

bool lexer_base::append(u8 c, s32 state) {
    if (!text_)
        return false;
    if (length_ >= text_capacity_) {
        u32 n = text_capacity_ ? text_capacity_ * 2 : 100;
        std::unique_ptr<u8[]> t;
        std::unique_ptr<s16[]> s;
        if (text_grows && n > text_capacity_ && n < 0x7fffffffu) {
            t.reset(new (std::nothrow) u8[n + 1]);
            s.reset(new (std::nothrow) s16[n + 1]);
        }
        if (!t || !s) {
            text_overflow();
            return false;
        }
        std::memcpy(t.get(), text_.get(), length_);
        std::memcpy(s.get(), states_.get(), sizeof(s16) * length_);
        text_ = std::move(t);
        states_ = std::move(s);
        text_capacity_ = n;
    }
    text_[length_] = c;
    states_[length_] = static_cast<s16>(state);
    ++length_;
    return true;
}

// Entries of all states share one array: with base 40, byte 97 looks at entry 137, which counts
// only if its check names this state. Otherwise the default state is tried, and the guard ends a
// chain of defaults that loops.
s32 lexer_base::next_state(s32 state, s32 c) const {
    for (s32 guard = 0; guard <= tables_.state_count; ++guard) {
        if (state <= 0 || state >= tables_.state_count)
            return 0;
        const lexer_state& s = tables_.states[state];
        if (s.transition_base >= 0) {
            s32 i = s32(s.transition_base) + c;
            if (i >= 0 && i < tables_.transition_count && tables_.transitions[i].check == state)
                return tables_.transitions[i].next;
        }
        if (s.default_state < 0)
            return -s.default_state;
        if (s.default_state == 0)
            return 0;
        state = s.default_state;
    }
    return 0;
}

s32 lexer_base::match_of(s32 state) const {
    if (state <= 0 || state >= tables_.state_count)
        return 0;
    return tables_.states[state].match;
}

// Runs the rules the state accepts, in list order; answers the token when
// one produced it.
s32 lexer_base::run_rules(s32 state, bool* produced) {
    s32 m = match_of(state);
    *produced = false;
    if (m > 0) {
        returned = reject = false;
        s32 t = action(m);
        if (returned) {
            *produced = true;
            return t;
        }
        return 0;
    }
    // A match of -5 starts at match_lists[5] and goes on to the closing 0, moving past a rule only
    // when its action sets reject.
    for (s32 i = -m; i >= 0 && i < tables_.match_list_count && tables_.match_lists[i] != 0; ++i) {
        returned = reject = false;
        s32 t = action(tables_.match_lists[i]);
        if (returned) {
            *produced = true;
            return t;
        }
        if (!reject)
            return 0;
    }
    return 0;
}

s32 lexer_base::lex() {
    if (failed_ || !text_)
        return token_abandon;
    for (;;) {
        // With start condition 0 the scan begins in state 2 at the start of a line and in state 1
        // elsewhere; state 0 means no way on.
        s32 state = start_condition + (at_line_start ? 2 : 1);
        if (!more) {
            length_ = 0;
            text_[0] = 0;
        }
        more = false;
        bool at_end = false;
        while (state > 0 && state < tables_.state_count) {
            const lexer_state& s = tables_.states[state];
            // Nothing can follow such a state, so the match ends without reading another
            // character.
            if (s.default_state == 0 && s.transition_base < 0)
                break;
            s32 c = input();
            if (c < 0) {
                at_end = true;
                break;
            }
            state = next_state(state, c & 0xff);
            // The character that led to state 0 is stored too, so that the back up below returns
            // it to the input.
            if (!append(static_cast<u8>(c), state)) {
                failed_ = true;
                return token_abandon;
            }
            if (state == 0)
                break;
        }
        // Text read before the end is matched first; the end is reported on a later pass, when
        // input() answers it again with no text collected.
        if (length_ == 0) {
            if (at_end) {
                if (wrap()) {
                    at_line_start = true;
                    return token_end;
                }
            }
            continue;
        }
        // Back up to the longest accepted prefix.
        u32 keep = length_;
        while (keep > 0 && match_of(states_[keep - 1]) == 0)
            --keep;
        u32 give_back_to = keep ? keep : 1;
        // Pushed from the back so they are read again in order: if only "1" of "1.e" is accepted,
        // 'e' goes first, then '.', and input() next gives '.'.
        for (u32 i = length_; i > give_back_to; --i) {
            if (!unput(text_[i - 1])) {
                failed_ = true;
                return token_abandon;
            }
        }
        length_ = give_back_to;
        text_[length_] = 0;
        // No prefix was accepted: one character goes to output() and is consumed, so the scan
        // moves forward.
        if (keep == 0) {
            output(text_[0]);
            at_line_start = text_[0] == '\n';
            continue;
        }
        at_line_start = text_[length_ - 1] == '\n';
        bool produced;
        s32 t = run_rules(states_[length_ - 1], &produced);
        if (produced)
            return t;
    }
}
