// A table-driven LALR(1) parser and a table-driven DFA scanner: the
// mechanics behind the debugger's expression language. A concrete parser
// supplies its tables (generated from its grammar at build time, see
// tools/lalr_tables.cpp) and its semantic actions; a concrete scanner its
// DFA and its rule actions.
//
// Nothing here trusts the tables blindly: every index is checked, and a
// table fault, a stack that cannot grow or a text buffer that cannot grow
// abandons the parse with a message instead of ending the process.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/types.h"

// ---- Parser tables ----

enum : u8 {
    parse_shift = 0,   // argument: the new state
    parse_reduce = 1,  // argument: the rule
    parse_error = 2,
    parse_accept = 3,
    parse_chain = 4,   // use the actions of the state given as argument
};

struct parser_state_action {
    s16 token_base;  // where the state's token actions start
    u8 needs_lookahead;
    u8 default_type;
    s16 default_argument;
};

struct parser_token_action {
    s16 check;  // the state the entry belongs to
    u8 type;
    s16 argument;
};

struct parser_rule {
    s16 lhs;     // nonterminal number
    s16 length;  // symbols on the right side
    s16 action;  // semantic action number, -1 none
};

struct parser_state_goto {
    s16 base;      // where the state's gotos start
    s16 fallback;  // another state whose gotos are tried next, -1 none
};

struct parser_goto_entry {
    s16 check;
    s16 next;
};

struct parser_tables {
    const parser_state_action* states;
    s32 state_count;
    const parser_token_action* actions;
    s32 action_count;
    const parser_rule* rules;
    s32 rule_count;
    const parser_state_goto* gotos;  // state_count entries
    const parser_goto_entry* goto_entries;
    s32 goto_count;
    const s16* state_destructors;  // state_count entries, or null
    const s16* token_destructors;  // or null
    s32 token_destructor_count;
    s32 token_destructor_base;
};

constexpr s32 token_end = 0;
constexpr s32 token_error = 256;
// What a scanner answers when it cannot go on (a buffer that cannot grow).
constexpr s32 token_abandon = -2;

// ---- Lexer tables ----

struct lexer_state {
    s16 default_state;    // > 0: try that state next; < 0: every byte goes
                          // to state -default_state; 0: none
    s16 transition_base;  // -1: no transitions of its own
    s16 match;            // 0 not accepting; > 0 the rule; < 0 -index of a
                          // rule list in match_lists (ended by 0)
};

struct lexer_transition {
    s16 next;
    s16 check;
};

struct lexer_tables {
    const lexer_state* states;
    s32 state_count;
    const lexer_transition* transitions;
    s32 transition_count;
    const s16* match_lists;
    s32 match_list_count;
};

// ---- Scanner ----

class lexer_base {
public:
    explicit lexer_base(const lexer_tables& tables, u32 initial_capacity = 100)
        : tables_(tables), initial_text_(initial_capacity), initial_unput_(initial_capacity) {}
    virtual ~lexer_base() = default;
    lexer_base(const lexer_base&) = delete;
    lexer_base& operator=(const lexer_base&) = delete;

    // Allocates the buffers; false when that fails (nothing stays allocated).
    bool create();
    void destroy();

    // The next token; 0 at end of input, token_abandon when the scan cannot
    // go on.
    virtual s32 lex();
    // The next character (the unput buffer first), -1 at the end.
    virtual s32 input();
    virtual void output(s32 c) { (void)c; }
    virtual bool unput(s32 c);
    virtual bool wrap() { return true; }
    virtual s32 get_char() = 0;
    virtual void text_overflow();
    virtual void unput_overflow();
    // A rule's action: sets returned (and answers the token) when it
    // produces one, or reject to let the next rule of the list run.
    virtual s32 action(s32 rule) = 0;
    // Where the overflow messages go (the process's standard error).
    virtual void error_text(const char* text);

    const char* text() const { return text_ ? reinterpret_cast<const char*>(text_.get()) : ""; }
    u32 length() const { return length_; }
    u32 text_capacity() const { return text_capacity_; }
    u32 unput_capacity() const { return unput_capacity_; }
    s32 line = 1;
    s32 start_condition = 0;
    bool at_line_start = true;
    bool more = false;
    bool reject = false;
    bool returned = false;
    bool text_grows = true;
    bool unput_grows = true;

private:
    s32 next_state(s32 state, s32 c) const;
    s32 match_of(s32 state) const;
    bool append(u8 c, s32 state);
    s32 run_rules(s32 state, bool* produced);

    const lexer_tables& tables_;
    u32 initial_text_;
    u32 initial_unput_;
    std::unique_ptr<u8[]> text_;
    std::unique_ptr<s16[]> states_;  // the state after each character
    u32 text_capacity_ = 0;
    u32 length_ = 0;
    std::unique_ptr<u32[]> unput_;
    u32 unput_capacity_ = 0;
    u32 unput_count_ = 0;
    bool failed_ = false;
};

// ---- Parser ----

// Value is the attribute of one grammar symbol: plain data, copied byte for
// byte between the stacks; what it owns is freed by the semantic actions
// and by the destructor actions of the tables.
template <typename Value>
class parser_base {
    static_assert(std::is_trivially_copyable_v<Value>);

public:
    parser_base(const parser_tables& tables, u32 initial_capacity = 100)
        : tables_(tables), initial_capacity_(initial_capacity) {}
    virtual ~parser_base() = default;
    parser_base(const parser_base&) = delete;
    parser_base& operator=(const parser_base&) = delete;

    bool create() {
        capacity_ = 0;
        return grow_to(initial_capacity_ ? initial_capacity_ : 100, 0);
    }
    void destroy() {
        states_.reset();
        values_.reset();
        capacity_ = 0;
    }

    // 0 accepted, 1 abandoned, or the code an action's exit or accept
    // request gave.
    s32 parse() {
        if (!states_)
            return 1;
        top_ = -1;
        lookahead_valid = false;
        lookahead = -1;
        recovering = 0;
        error_count = 0;
        if (!push(0))
            return 1;
        return work();
    }

    virtual s32 work();
    virtual void action(s32 number) = 0;
    virtual void stack_overflow() { error("yacc stack overflow"); }
    virtual void error(const char* text) = 0;
    virtual void syntax_error() { error("syntax error"); }
    virtual void discard_token(s32 token) { (void)token; }
    virtual s32 get_token() = 0;

    u32 capacity() const { return capacity_; }

    Value value{};          // $$
    Value lexical_value{};  // the lookahead's value, written by the scanner
    bool lookahead_valid = false;
    s32 lookahead = -1;
    s32 recovering = 0;
    s32 error_count = 0;
    bool exit_requested = false;
    s32 exit_code = 0;
    bool accept_requested = false;
    s32 accept_code = 0;
    bool error_requested = false;
    s32 error_pops = 0;
    bool stack_grows = true;
    bool wipe_on_abort = true;

protected:
    // $n of a rule of length len being reduced: n counts from 1.
    Value& rhs(s32 len, s32 n) { return values_[top_ - len + n]; }
    s32 reducing_length() const { return reducing_length_; }

private:
    // New stacks of n entries holding the first keep entries of the old.
    bool grow_to(u32 n, u32 keep) {
        std::unique_ptr<s16[]> s(new (std::nothrow) s16[n]);
        std::unique_ptr<Value[]> v(new (std::nothrow) Value[n]);
        if (!s || !v)
            return false;
        if (keep) {
            std::memcpy(s.get(), states_.get(), sizeof(s16) * keep);
            std::memcpy(static_cast<void*>(v.get()), values_.get(), sizeof(Value) * keep);
        }
        states_ = std::move(s);
        values_ = std::move(v);
        capacity_ = n;
        return true;
    }

    bool push(s32 state) {
        ++top_;
        if (u32(top_) >= capacity_) {
            bool grown = false;
            if (stack_grows) {
                u32 n = capacity_ ? capacity_ * 2 : 100;
                grown = n > capacity_ && n <= 0x7fffffffu / sizeof(Value) && grow_to(n, u32(top_));
            }
            if (!grown) {
                --top_;
                stack_overflow();
                return false;
            }
        }
        states_[top_] = static_cast<s16>(state);
        return true;
    }

    void run_destructor(s32 number, const Value& v) {
        if (number < 0)
            return;
        value = v;
        action(number);
    }

    void destroy_state_value(s32 index) {
        s32 s = states_[index];
        if (tables_.state_destructors && s >= 0 && s < tables_.state_count)
            run_destructor(tables_.state_destructors[s], values_[index]);
    }

    void destroy_lookahead() {
        if (!lookahead_valid)
            return;
        s32 i = lookahead - tables_.token_destructor_base;
        if (tables_.token_destructors && i >= 0 && i < tables_.token_destructor_count)
            run_destructor(tables_.token_destructors[i], lexical_value);
        lookahead_valid = false;
    }

    // Gives up: the stacked values and the lookahead are destroyed.
    s32 abandon() {
        if (wipe_on_abort) {
            for (; top_ >= 0; --top_)
                destroy_state_value(top_);
            destroy_lookahead();
        }
        top_ = -1;
        return 1;
    }

    // The action of state s for the lookahead; false: a table fault or a
    // scanner that gave up (then *type is parse_accept with code in *arg).
    bool lookup(s32 s, u8* type, s32* arg, bool* abandoned) {
        for (s32 guard = 0; guard <= tables_.state_count; ++guard) {
            if (s < 0 || s >= tables_.state_count)
                return false;
            const parser_state_action& a = tables_.states[s];
            *type = a.default_type;
            *arg = a.default_argument;
            if (a.needs_lookahead) {
                if (!lookahead_valid) {
                    s32 t = get_token();
                    if (t == token_abandon) {
                        *abandoned = true;
                        return false;
                    }
                    lookahead = t < 0 ? 0 : t;
                    lookahead_valid = true;
                }
                s32 i = s32(a.token_base) + lookahead;
                if (i >= 0 && i < tables_.action_count && tables_.actions[i].check == s) {
                    *type = tables_.actions[i].type;
                    *arg = tables_.actions[i].argument;
                }
            }
            if (*type != parse_chain)
                return true;
            s = *arg;
        }
        return false;
    }

    s32 goto_of(s32 s, s32 nonterminal) const {
        for (s32 guard = 0; guard <= tables_.state_count && s >= 0 && s < tables_.state_count; ++guard) {
            const parser_state_goto& g = tables_.gotos[s];
            s32 i = s32(g.base) + nonterminal;
            if (i >= 0 && i < tables_.goto_count && tables_.goto_entries[i].check == s)
                return tables_.goto_entries[i].next;
            s = g.fallback;
        }
        return -1;
    }

    s32 shift_on_error(s32 s) const {
        if (s < 0 || s >= tables_.state_count)
            return -1;
        s32 i = s32(tables_.states[s].token_base) + token_error;
        if (i >= 0 && i < tables_.action_count && tables_.actions[i].check == s &&
            tables_.actions[i].type == parse_shift)
            return tables_.actions[i].argument;
        return -1;
    }

    // Error recovery; -1 to go on parsing, else the parse's result.
    s32 recover(s32 extra) {
        if (recovering < 3 || extra > 0) {
            while (top_ >= 0) {
                s32 next = shift_on_error(states_[top_]);
                if (next >= 0 && extra == 0) {
                    if (!push(next))
                        return abandon();
                    values_[top_] = Value{};
                    recovering = 3;
                    return -1;
                }
                if (next >= 0)
                    --extra;
                destroy_state_value(top_);
                --top_;
            }
            return abandon();
        }
        if (!lookahead_valid || lookahead == token_end)
            return abandon();
        discard_token(lookahead);
        destroy_lookahead();
        return -1;
    }

    const parser_tables& tables_;
    u32 initial_capacity_;
    std::unique_ptr<s16[]> states_;
    std::unique_ptr<Value[]> values_;
    u32 capacity_ = 0;
    s32 top_ = -1;
    s32 reducing_length_ = 0;
};

template <typename Value>
s32 parser_base<Value>::work() {
    for (;;) {
        u8 type = parse_error;
        s32 arg = 0;
        bool abandoned = false;
        if (!lookup(states_[top_], &type, &arg, &abandoned)) {
            if (!abandoned)
                error("parser table fault");
            return abandon();
        }
        switch (type) {
        case parse_shift:
            if (recovering > 0)
                --recovering;
            if (!push(arg))
                return abandon();
            values_[top_] = lexical_value;
            lookahead_valid = false;
            break;
        case parse_reduce: {
            if (arg < 0 || arg >= tables_.rule_count || tables_.rules[arg].length > top_) {
                error("parser table fault");
                return abandon();
            }
            const parser_rule& r = tables_.rules[arg];
            bool has_action = r.action >= 0;
            accept_requested = false;
            if (has_action) {
                if (r.length > 0)
                    value = values_[top_ - r.length + 1];
                exit_requested = error_requested = false;
                error_pops = 0;
                reducing_length_ = r.length;
                action(r.action);
                if (exit_requested)
                    return exit_code;
                if (error_requested) {
                    ++error_count;
                    s32 result = recover(error_pops > 0 ? error_pops : 0);
                    if (result >= 0)
                        return result;
                    break;
                }
            }
            top_ -= r.length;
            s32 next = goto_of(states_[top_], r.lhs);
            if (next < 0) {
                error("parser table fault");
                return abandon();
            }
            if (!push(next))
                return abandon();
            if (has_action)
                values_[top_] = value;
            if (accept_requested)
                return accept_code;
            break;
        }
        case parse_error: {
            if (recovering == 0) {
                ++error_count;
                syntax_error();
            }
            s32 result = recover(0);
            if (result >= 0)
                return result;
            break;
        }
        case parse_accept: return 0;
        default: error("parser table fault"); return abandon();
        }
    }
}
