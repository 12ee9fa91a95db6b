/*
 * Evaluates the debugger's C-like expressions in one pass: a table-driven scanner splits the text
 * into tokens, and a table-driven parser calls expr_parser::action to compute a value at each
 * reduction. Evaluation happens while parsing, so memory writes and prints take effect when
 * reached, even if the text later proves malformed. The scanner leaves a token's number or name in
 * the parser's lexical_value. Names and argument lists are heap objects carried inside expr_value,
 * and the action that consumes or discards one frees it. Address entry and plain token scanning
 * are separate ways in over the same scanner.
 */
#include "src/debugger/expr.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "src/debugger/breakpoints.h"
#include "src/debugger/debug_console.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/expr_tables.h"
#include "src/debugger/own_access.h"

// ---- The scanner's DFA, built at compile time from the token rules ----

namespace {

enum lex_rule : s16 {
    rule_single = 1,  // one-character operator: the character
    rule_double = 2,  // two-character operator
    rule_hex = 3,     // 0x and hexadecimal digits
    rule_decimal = 4,
    rule_ident = 5,
    rule_skip = 6,    // any other character but a line feed
};

// These numbers index dfa::states directly. 0 is left out because it stands for "no transition" in
// the table.
enum lex_state : s16 {
    ls_start = 1,
    ls_line_start = 2,
    ls_single = 3,
    ls_equals = 4,
    ls_bang = 5,
    ls_greater = 6,
    ls_less = 7,
    ls_amp = 8,
    ls_bar = 9,
    ls_zero = 10,
    ls_decimal = 11,
    ls_hex_prefix = 12,
    ls_hex = 13,
    ls_ident = 14,
    ls_double = 15,
    ls_skip = 16,
    ls_count = 17,
};

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where state s goes on byte c (0: no transition).
constexpr s16 transition(int s, int c) {
    switch (s) {
    case ls_start:
        // A line feed leads nowhere and so belongs to no rule here.
        if (c == '\n')
            return 0;
        for (char op : {'(', ')', '+', '-', '*', '/', '%', '^', '~', ','})
            if (c == op)
                return ls_single;
        if (c == '=') return ls_equals;
        if (c == '!') return ls_bang;
        if (c == '>') return ls_greater;
        if (c == '<') return ls_less;
        if (c == '&') return ls_amp;
        if (c == '|') return ls_bar;
        if (c == '0') return ls_zero;
        if (is_digit(c)) return ls_decimal;
        if (is_letter(c)) return ls_ident;
        // Blanks and bytes from 0x80 up land here and are dropped without becoming a token.
        return ls_skip;
    case ls_equals: return c == '=' ? ls_double : 0;
    case ls_bang: return c == '=' ? ls_double : 0;
    case ls_greater: return c == '>' || c == '=' ? ls_double : 0;
    case ls_less: return c == '<' || c == '=' ? ls_double : 0;
    case ls_amp: return c == '&' ? ls_double : 0;
    case ls_bar: return c == '|' ? ls_double : 0;
    // Leading zeros stay decimal, so 010 is ten. A lower-case x is needed for hexadecimal: 0X10
    // scans as the number 0 followed by the name X10.
    case ls_zero: return is_digit(c) ? ls_decimal : c == 'x' ? ls_hex_prefix : 0;
    case ls_decimal: return is_digit(c) ? ls_decimal : 0;
    case ls_hex_prefix:
    case ls_hex: return is_hex(c) ? ls_hex : 0;
    // A colon may appear inside a name but cannot begin one, since ls_start sends it to ls_skip.
    case ls_ident: return is_letter(c) || is_digit(c) || c == ':' ? ls_ident : 0;
    default: return 0;
    }
}

// Gives the rule a state accepts, or 0 for none. A lone '=' is skipped text, not an operator.
// ls_hex_prefix accepts nothing, so 0x needs at least one digit after it to count as hexadecimal.
constexpr s16 state_match(int s) {
    switch (s) {
    case ls_single:
    case ls_bang:
    case ls_greater:
    case ls_less:
    case ls_amp:
    case ls_bar: return rule_single;
    case ls_double: return rule_double;
    case ls_zero:
    case ls_decimal: return rule_decimal;
    case ls_hex: return rule_hex;
    case ls_ident: return rule_ident;
    case ls_equals:
    case ls_skip: return rule_skip;
    default: return 0;
    }
}

// One row of 256 bytes per state that has transitions of its own; the
// start state at a line start shares the start state's row.
struct dfa {
    std::array<lexer_state, ls_count> states{};
    // Sized for a row per state, though states without transitions take none. Twelve rows are
    // filled, so used ends at 12 * 256 = 3072.
    std::array<lexer_transition, ls_count * 256> transitions{};
    s32 used = 0;
};

constexpr dfa build_dfa() {
    dfa d;
    for (auto& t : d.transitions)
        t = {0, -1};
    for (int s = 1; s < ls_count; ++s) {
        bool any = false;
        for (int c = 0; c < 256; ++c)
            any = any || transition(s, c) != 0;
        // A base of -1 marks a state without a row, such as ls_double, where the match cannot
        // grow.
        lexer_state st{0, -1, state_match(s)};
        if (s == ls_line_start) {
            st.default_state = ls_start;
        } else if (any) {
            // A row starts at its base and is indexed by the byte. ls_equals gets the second row,
            // at 256, so its entry for '=' (61) is number 317. Each entry also records the state
            // that owns it.
            st.transition_base = static_cast<s16>(d.used);
            for (int c = 0; c < 256; ++c)
                d.transitions[static_cast<size_t>(d.used + c)] = {transition(s, c), static_cast<s16>(s)};
            d.used += 256;
        }
        d.states[static_cast<size_t>(s)] = st;
    }
    return d;
}

constexpr dfa lexer_dfa = build_dfa();

}  // namespace

const lexer_tables expr_lexer_tables = {
    lexer_dfa.states.data(), ls_count, lexer_dfa.transitions.data(), lexer_dfa.used, nullptr, 0,
};

const parser_tables& expr_parser_tables() { return expr_tables::tables; }

// ---- Arithmetic ----

u32 expr_divide(u32 a, u32 b) {
    s32 x = static_cast<s32>(a), y = static_cast<s32>(b);
    // C++ leaves both special cases undefined, so they are settled before the division. The
    // results are those of the MIPS divide: by zero, 5 gives 0xffffffff and -5 gives 1, while
    // 0x80000000 / -1 stays 0x80000000.
    if (y == 0)
        return x >= 0 ? 0xffffffffu : 1u;
    if (a == 0x80000000u && y == -1)
        return 0x80000000u;
    return static_cast<u32>(x / y);
}

u32 expr_remainder(u32 a, u32 b) {
    s32 x = static_cast<s32>(a), y = static_cast<s32>(b);
    // Pairs with expr_divide: by zero the dividend comes back whole, and the overflowing case
    // leaves 0.
    if (y == 0)
        return a;
    if (a == 0x80000000u && y == -1)
        return 0;
    return static_cast<u32>(x % y);
}

namespace {

// Reads digits as a number, saturating at 0xffffffff.
u32 read_number(const char* digits, u32 base) {
    // The check after each digit keeps v within 32 bits, so the next multiplication cannot
    // overflow 64. For 0x123456789, v passes the limit at the ninth digit and the result is
    // 0xffffffff.
    u64 v = 0;
    for (const char* p = digits; *p; ++p) {
        char c = *p;
        // There is no test for a bad digit: the scanner's rules let only valid digits through.
        u32 d = c >= '0' && c <= '9' ? u32(c - '0') : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10) : u32(c - 'A' + 10);
        v = v * base + d;
        if (v > 0xffffffffu)
            return 0xffffffffu;
    }
    return static_cast<u32>(v);
}

class expr_parser;

class expr_lexer final : public lexer_base {
public:
    expr_lexer(const char* text, expr_value* value) : lexer_base(expr_lexer_tables), input_(text), value_(value) {}

    s32 get_char() override {
        if (!input_ || !*input_)
            return -1;
        // The cast keeps bytes from 0x80 up positive, so none of them can be taken for the -1 that
        // marks the end.
        return static_cast<u8>(*input_++);
    }
    void output(s32 c) override {
        char s[2] = {static_cast<char>(c), 0};
        debug_write(s);
    }
    void error_text(const char* text) override { debug_write(text); }

    s32 action(s32 rule) override {
        const char* t = text();
        *value_ = {0, nullptr, nullptr};
        switch (rule) {
        case rule_single: returned = true; return static_cast<u8>(t[0]);
        case rule_double: {
            returned = true;
            // The token numbers must agree with the parser's tables. They start above 255 because
            // one-character operators are returned as their own byte.
            static constexpr struct { char a, b; s16 token; } pairs[] = {
                {'=', '=', 259}, {'!', '=', 260}, {'<', '=', 261}, {'>', '=', 262},
                {'<', '<', 263}, {'>', '>', 264}, {'&', '&', 258}, {'|', '|', 257},
            };
            for (const auto& p : pairs)
                if (t[0] == p.a && t[1] == p.b)
                    return p.token;
            return static_cast<u8>(t[0]);
        }
        case rule_hex:
            returned = true;
            value_->number = read_number(t + 2, 16);
            return 266;
        case rule_decimal:
            returned = true;
            value_->number = read_number(t, 10);
            return 266;
        case rule_ident: {
            size_t n = std::strlen(t);
            // The scanner's match text changes with the next token, so the name is copied. Whoever
            // takes the token owns the copy: a parser action or expr_scan.
            char* copy = new (std::nothrow) char[n + 1];
            if (!copy) {
                error_text("parse_error: out of memory\n");
                return 0;
            }
            std::memcpy(copy, t, n + 1);
            value_->name = copy;
            returned = true;
            return 265;
        }
        default: return 0;  // skipped
        }
    }

private:
    const char* input_;
    expr_value* value_;
};

class expr_parser final : public parser_base<expr_value> {
public:
    // The base class is constructed before lexer_, so the address of its lexical_value is already
    // valid here. The scanner writes through that pointer for each token.
    expr_parser(debug_target* target, const char* text)
        : parser_base(expr_tables::tables), target_(target), lexer_(text, &lexical_value) {}

    bool create_all() { return create() && lexer_.create(); }
    void destroy_all() {
        destroy();
        lexer_.destroy();
    }

    s32 get_token() override { return lexer_.lex(); }
    void error(const char* text) override {
        debug_print("parse_error: %s (line %d, at '%s') \n", text, lexer_.line, lexer_.text());
    }
    void action(s32 number) override;

    u32 result = 0;
    bool have_result = false;
    bool unknown_name = false;  // a name that is no register, symbol or break_addr

private:
    u32 identifier(const char* name);
    u32 call(const char* name, u32 count, const u32* values);

    debug_target* target_;
    expr_lexer lexer_;
};

// The index of the target's register called name (any case), or -1.
s32 register_index(debug_target* target, const char* name) {
    mips_cpu* cpu = target ? target->cpu() : nullptr;
    if (!cpu)
        return -1;
    u32 n = cpu->register_count();
    for (u32 i = 0; i < n; ++i) {
        const char* r = cpu->register_name(i);
        if (r && strcasecmp(r, name) == 0)
            return static_cast<s32>(i);
    }
    return -1;
}

u32 expr_parser::identifier(const char* name) {
    // Registers come first, then break_addr, then the target's symbols, so a symbol that shares a
    // register's name cannot be reached.
    if (s32 i = register_index(target_, name); i >= 0) {
        u32 v = 0;
        target_->cpu()->get_register32(static_cast<u32>(i), &v);
        return v;
    }
    if (strcasecmp(name, "break_addr") == 0)
        return break_addr;
    u32 v = 0;
    if (target_ && target_->lookup_symbol(name, &v))
        return v;
    // Parsing goes on with 0. The flag makes expr_evaluate_checked fail afterwards, but only if it
    // was given a target.
    unknown_name = true;
    return 0;
}

u32 expr_parser::call(const char* name, u32 count, const u32* values) {
    // Built-ins take precedence over the target's own functions. A width of 0 marks print, which
    // touches no memory and returns its argument.
    static constexpr struct {
        const char* name;
        u32 args;
        u32 width;
        bool write;
    } builtins[] = {
        {"read_byte", 1, 1, false}, {"read_word", 1, 2, false}, {"read_long", 1, 4, false},
        {"write_byte", 2, 1, true}, {"write_word", 2, 2, true}, {"write_long", 2, 4, true},
        {"print", 1, 0, false},
    };
    for (const auto& b : builtins) {
        if (strcasecmp(name, b.name) != 0)
            continue;
        if (count != b.args) {
            debug_print("parse_error: wrong number of args for '%s', expected %u found %u\n", b.name, b.args,
                        count);
            return 0;
        }
        if (b.width == 0) {
            debug_print("%08x\n", values[0]);
            return values[0];
        }
        if (!target_)
            return 0;
        if (b.write) {
            // The outcome is not reported: a write's value is 0 whether or not it was carried out.
            target_write(*target_, b.width, values[0], values[1]);
            return 0;
        }
        u32 v = 0;
        // A refused read leaves v at 0, so the expression sees 0 for an unreachable or misaligned
        // address.
        target_read(*target_, b.width, values[0], &v);
        return v;
    }
    u32 result = 0;
    if (target_ && target_->call_function(name, count, values, &result))
        return result;
    debug_print("parse_error: undefined function '%s'\n", name);
    return 0;
}

void expr_parser::action(s32 number) {
    s32 len = reducing_length();
    // Right-hand symbols count from 1, so in a two-operand rule the operands are 1 and 3 and the
    // operator is 2.
    auto a = [&](s32 n) -> expr_value& { return rhs(len, n); };
    auto number_of = [&](s32 n) { return a(n).number; };
    // Clears both pointers as well, so that a name or list is not carried on by a second value and
    // freed twice.
    auto set = [&](u32 v) { value = {v, nullptr, nullptr}; };
    switch (number) {
    // The complete expression has been reduced. have_result distinguishes a true result of 0 from
    // a parse that never got here.
    case 0:
        result = number_of(1);
        have_result = true;
        break;
    case 1: set(number_of(3)); break;
    case 2:
    case 3: set(number_of(1)); break;
    case 4: set(number_of(1) + number_of(3)); break;
    case 5: set(number_of(1) - number_of(3)); break;
    case 6: set(number_of(1) * number_of(3)); break;
    case 7: set(expr_divide(number_of(1), number_of(3))); break;
    case 8: set(expr_remainder(number_of(1), number_of(3))); break;
    case 9: set(number_of(1) == number_of(3)); break;
    case 10:
        debug_print("%08x != %08x\n", number_of(1), number_of(3));
        set(number_of(1) != number_of(3));
        break;
    // Ordering is signed, so 0xffffffff < 0 is true. Equality needs no casts.
    case 11: set(s32(number_of(1)) > s32(number_of(3))); break;
    case 12: set(s32(number_of(1)) < s32(number_of(3))); break;
    case 13: set(s32(number_of(1)) >= s32(number_of(3))); break;
    case 14: set(s32(number_of(1)) <= s32(number_of(3))); break;
    case 15: set(number_of(1) & number_of(3)); break;
    case 16: set(number_of(1) | number_of(3)); break;
    case 17: set(number_of(1) ^ number_of(3)); break;
    case 18: set(number_of(2)); break;
    case 19: set(0u - number_of(2)); break;
    case 20: set(~number_of(2)); break;
    case 21: set(number_of(2) == 0); break;
    // Both operands have been evaluated by now, so there is no short circuit: 0 && write_byte(a0,
    // 1) still writes.
    case 22: set(number_of(1) != 0 && number_of(3) != 0); break;
    case 23: set(number_of(1) != 0 || number_of(3) != 0); break;
    // The count wraps at 32, as in MIPS shifts: 1 << 33 gives 2. The right shift below copies the
    // sign bit, so 0x80000000 >> 4 is 0xf8000000.
    case 24: set(number_of(1) << (number_of(3) & 31)); break;
    case 25: set(static_cast<u32>(static_cast<s32>(number_of(1)) >> (number_of(3) & 31))); break;
    case 26: set(number_of(1)); break;
    case 27: {
        char* name = a(1).name;
        u32 v = name ? identifier(name) : 0;
        delete[] name;
        set(v);
        break;
    }
    case 28: {
        char* name = a(1).name;
        arg_list* list = a(3).args;
        // The call reads straight from the list's array, so the name and the list may be freed
        // only after it returns.
        u32 v = name && list ? call(name, list->count, list->values) : 0;
        delete[] name;
        delete list;
        set(v);
        break;
    }
    case 29: {
        char* name = a(1).name;
        u32 v = name ? call(name, 0, nullptr) : 0;
        delete[] name;
        set(v);
        break;
    }
    case 30: {
        arg_list* list = new (std::nothrow) arg_list;
        if (!list) {
            error("out of memory");
            error_requested = true;
            break;
        }
        list->count = 1;
        list->values[0] = number_of(1);
        value = {0, nullptr, list};
        break;
    }
    case 31: {
        arg_list* list = a(1).args;
        // The list holds at most expr_max_args values, and this test must come before the store
        // that would run past them.
        if (!list || list->count >= expr_max_args) {
            error("too many arguments");
            error_requested = true;
            break;
        }
        // The same list object moves on from the first symbol to the result; nothing is copied.
        list->values[list->count++] = number_of(3);
        value = {0, nullptr, list};
        break;
    }
    case 32:  // destroys a discarded argument list
        delete value.args;
        // Cleared so that the deleted list cannot be reached or freed again through value.
        value.args = nullptr;
        break;
    case 33:  // destroys a discarded name
        delete[] value.name;
        value.name = nullptr;
        break;
    default: break;
    }
}

}  // namespace

expr_result expr_evaluate_checked(debug_target* target, const char* text) {
    expr_result r;
    if (!text || !*text)
        return r;
    // Covers the whole evaluation, because reads, writes and target functions run inside parse.
    // target_read and target_write nest a guard of their own within it.
    own_access guard;
    expr_parser parser(target, text);
    if (parser.create_all()) {
        s32 code = parser.parse();
        // A clean return code is not enough: a result must have been reached, no errors counted,
        // and no name left unknown. Without a target, unknown names are accepted and count as 0.
        r.ok = code == 0 && parser.have_result && parser.error_count == 0 && !(target && parser.unknown_name);
        r.value = r.ok ? parser.result : 0;
    }
    // Runs even when create_all failed, since one of its two halves may have been created.
    parser.destroy_all();
    return r;
}

expr_result expr_evaluate_address(debug_target* target, const char* text) {
    if (!text)
        return {};
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    // One to eight hex digits are taken as an address before any name lookup: "100" is 0x100, not
    // one hundred, and "a0" is 0xa0, not the register. Nine digits, or a prefix as in "0x100", go
    // to the expression parser.
    bool bare_hex = n > 0 && n <= 8;
    for (size_t i = 0; i < n && bare_hex; ++i)
        bare_hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    std::string word(text, n);
    if (!bare_hex)
        return expr_evaluate_checked(target, word.c_str());
    expr_result r;
    r.value = static_cast<u32>(std::strtoul(word.c_str(), nullptr, 16));
    r.ok = true;
    return r;
}

u32 expr_evaluate(debug_target* target, const char* text) { return expr_evaluate_checked(target, text).value; }

u32 expr_scan(const char* text, expr_token* out, u32 capacity) {
    expr_value v{0, nullptr, nullptr};
    expr_lexer lexer(text, &v);
    if (!lexer.create())
        return 0;
    u32 n = 0;
    // The token that ends the scan is stored and counted too. If capacity runs out first, the list
    // has no such end mark.
    while (n < capacity) {
        s32 t = lexer.lex();
        expr_token& o = out[n++];
        o.token = t;
        o.number = v.number;
        std::snprintf(o.text, sizeof o.text, "%s", lexer.text());
        // No parser takes over the name here, so it is freed once its text has been copied,
        // possibly shortened, into the token.
        delete[] v.name;
        v.name = nullptr;
        if (t <= 0)
            break;
    }
    lexer.destroy();
    return n;
}
