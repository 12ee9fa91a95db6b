// The expression language: values, precedence, the scanner's token rules,
// the printing built-ins, and a differential test against a small
// independent evaluator.
#include "src/debugger/expr.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "debugger_bus.h"
#include "mips/src/r3000.h"

namespace {

// Points the debugger console at the shared debug_console_text for the life of one test. The
// string is global, so the constructor empties it first; the destructor unhooks the callback
// again. Tests that derive from debugger_bus get the same set-up from that base.
struct console_capture {
    console_capture() {
        debug_console_text.clear();
        set_debug_console([](const char* t) { debug_console_text += t; });
    }
    ~console_capture() { set_debug_console(nullptr); }
    // Refers to the live string, so clearing debug_console_text between checks also empties what
    // this returns.
    const std::string& text() const { return debug_console_text; }
};

// A row with ok false still has a value: the result of a refused expression is expected to be 0,
// not a partial one.
struct value_case {
    const char* text;
    u32 value;
    bool ok;
};

TEST(expr, values_and_precedence) {
    // Some rows traced: "1 | 2 ^ 3 & 1" takes 3 & 1 = 1, then 2 ^ 1 = 3, then 1 | 3 = 3. "2 << 1 +
    // 1" adds first and gives 2 << 2 = 8. "1<<33" uses the low five bits of the count, so it
    // shifts by 1. Division truncates toward zero: 7/-2 is -3 with remainder 1. A comma works at
    // the top level but not inside plain parentheses.
    const value_case cases[] = {
        {"1+2*3", 7, true},
        {"-2*3", u32(-6), true},
        {"(1+2)*3", 9, true},
        {"~0", 0xffffffff, true},
        {"!5", 0, true},
        {"7/-2", u32(-3), true},
        {"7%-2", 1, true},
        {"-8>>1", u32(-4), true},
        {"1<<33", 2, true},
        {"1, 2", 2, true},
        {"(1, 2)", 0, false},
        {"0123", 123, true},
        {"0x1F", 31, true},
        {"0x1f + 0XA", 0, false},  // 0X is not a prefix: 0 then the name XA
        {"0X1F", 0, false},
        {"~1*2", u32(-4), true},   // (~1)*2
        {"-3*2+1", u32(-5), true},
        {"!0+1", 2, true},
        {"1 - -1", 2, true},
        {"2 << 1 + 1", 8, true},
        {"1 | 2 ^ 3 & 1", 3, true},
        {"1 || 0 && 0", 1, true},
        {"1 < 2 == 1", 1, true},
        {"-1 < 0", 1, true},          // signed comparison
        {"0xffffffff > 0", 0, true},
        {"10 - 2 - 3", 5, true},      // left to right
        {"64 / 4 / 2", 8, true},
        {"", 0, false},
        {"1 +", 0, false},
        {"1 2", 0, false},
        {"a = 1", 0, false},          // the lone '=' is skipped: "a 1"
        {"3 @ + 4", 7, true},         // other characters are skipped
        {"1 \xff+ 2", 3, true},       // a byte 0xff is a character, not the end
    };
    console_capture capture;
    for (const value_case& c : cases) {
        // Both entry points run on the same text: the checked one also reports ok, while the plain
        // one shows a failure only as the value 0.
        expr_result r = expr_evaluate_checked(nullptr, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(expr_evaluate(nullptr, c.text), c.value) << c.text;
    }
}

TEST(expr, arithmetic_never_traps_and_numbers_saturate) {
    // Division by zero gives all ones for a dividend of zero or more and 1 for a negative one; the
    // remainder is the dividend. 0x80000000/-1 would overflow a signed host division, so it must
    // come back unchanged. 0x7fffffff squared is 2^62 - 2^32 + 1, whose low word is 1. Literals
    // above 32 bits stick at 0xffffffff, but leading zeros do not count toward that limit.
    const value_case cases[] = {
        {"5/0", 0xffffffff, true},
        {"-5/0", 1, true},
        {"5%0", 5, true},
        {"-5%0", u32(-5), true},
        {"0x80000000/-1", 0x80000000, true},
        {"0x80000000%-1", 0, true},
        {"2147483647+1", 0x80000000, true},
        {"0x7fffffff*0x7fffffff", 1, true},
        {"-0x80000000", 0x80000000, true},
        {"1<<31>>31", 0xffffffff, true},
        {"4294967295", 0xffffffff, true},
        {"3000000000", 3000000000u, true},
        {"4294967296", 0xffffffff, true},
        {"99999999999999999999999", 0xffffffff, true},
        {"0x00000000000000001", 1, true},
        {"0x123456789", 0xffffffff, true},
    };
    for (const value_case& c : cases) {
        expr_result r = expr_evaluate_checked(nullptr, c.text);
        EXPECT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(expr, scanner_token_rules) {
    // Codes 257 to 264 are the two-character operators, 265 a name, 266 a number and 0 the end; a
    // single character is its own code. The prefix 0x counts only in lower case and with a hex
    // digit after it, so "0xg" splits into the number 0 and the name "xg".
    struct token_case {
        const char* text;
        std::vector<std::pair<s32, std::string>> tokens;
    } cases[] = {
        {"0X1F", {{266, "0"}, {265, "X1F"}, {0, ""}}},
        {"0x", {{266, "0"}, {265, "x"}, {0, ""}}},
        {"0xg", {{266, "0"}, {265, "xg"}, {0, ""}}},
        {"== != >> << >= <= && ||", {{259, "=="}, {260, "!="}, {264, ">>"}, {263, "<<"}, {262, ">="},
                                     {261, "<="}, {258, "&&"}, {257, "||"}, {0, ""}}},
        {"a_b:c9(", {{265, "a_b:c9"}, {'(', "("}, {0, ""}}},
        {">>=", {{264, ">>"}, {'=', "="}, {0, ""}}},  // longest match, then the lone '=' is skipped
    };
    for (const auto& c : cases) {
        expr_token out[16];
        // The count includes the end token, which is why each expected list closes with a 0 entry.
        u32 n = expr_scan(c.text, out, 16);
        std::vector<std::pair<s32, std::string>> got;
        for (u32 i = 0; i < n; ++i)
            if (out[i].token != '=')
                got.push_back({out[i].token, out[i].token ? out[i].text : ""});
        // A lone '=' is dropped from both lists, so the comparison holds whether or not the
        // scanner hands that token out.
        auto want = c.tokens;
        std::erase_if(want, [](const auto& t) { return t.first == '='; });
        EXPECT_EQ(got, want) << c.text;
    }
    expr_token one[2];
    expr_scan("0123", one, 2);
    EXPECT_EQ(one[0].number, 123u);
}

TEST(expr, printing_and_calls) {
    console_capture capture;
    // print returns its argument, so the sum is 3 + 4 = 7, while the console shows each operand as
    // eight hex digits in the order of evaluation.
    EXPECT_EQ(expr_evaluate(nullptr, "print(3) + print(4)"), 7u);
    EXPECT_EQ(capture.text(), "00000003\n00000004\n");

    debug_console_text.clear();
    EXPECT_EQ(expr_evaluate(nullptr, "1 != 2"), 1u);
    EXPECT_EQ(capture.text(), "00000001 != 00000002\n");

    debug_console_text.clear();
    // An undefined function is not a syntax error: the parse goes on, the call counts as 0 and ok
    // stays true.
    expr_result r = expr_evaluate_checked(nullptr, "nothing(1, 2)");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(capture.text(), "parse_error: undefined function 'nothing'\n");

    debug_console_text.clear();
    // Function names match in any case and are reported in lower case. The argument count is
    // refused even with no target to read from.
    EXPECT_EQ(expr_evaluate(nullptr, "READ_BYTE(1, 2)"), 0u);
    EXPECT_EQ(capture.text(), "parse_error: wrong number of args for 'read_byte', expected 1 found 2\n");

    debug_console_text.clear();
    EXPECT_EQ(expr_evaluate(nullptr, "1 +"), 0u);
    // The quotes are empty because the token that failed is the end of the text.
    EXPECT_EQ(capture.text(), "parse_error: syntax error (line 1, at '') \n");

    // A line feed matches no rule: it goes to the console and counts a line.
    debug_console_text.clear();
    EXPECT_EQ(expr_evaluate(nullptr, "1\n+"), 0u);
    EXPECT_EQ(capture.text(), "\nparse_error: syntax error (line 2, at '') \n");

    // Operands are evaluated when reduced, so what comes before a syntax
    // error has happened.
    debug_console_text.clear();
    EXPECT_EQ(expr_evaluate(nullptr, "print(5) )"), 0u);
    // Nine characters are the eight digits and the line feed of print; the error message that
    // follows is left out of the comparison.
    EXPECT_EQ(capture.text().substr(0, 9), "00000005\n");
}

TEST(expr, argument_lists_hold_sixteen_values_and_abandoned_parses_free_theirs) {
    console_capture capture;
    // Left without its closing parenthesis, so that the same text can be ended at sixteen
    // arguments or carried on to a seventeenth.
    std::string sixteen = "f(1";
    for (int i = 2; i <= 16; ++i)
        sixteen += "," + std::to_string(i);
    EXPECT_TRUE(expr_evaluate_checked(nullptr, (sixteen + ")").c_str()).ok);
    debug_console_text.clear();
    expr_result r = expr_evaluate_checked(nullptr, (sixteen + ",17)").c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(capture.text().find("parse_error: too many arguments"), std::string::npos) << capture.text();
    // Stacked names and argument lists of a parse given up are freed (the
    // sanitizer build's leak check holds this).
    for (const char* text : {"f(1, g(2, 3", "f(1, 2 +", "name1 name2", "f(", "f(g(h(1), 2), 3) )"})
        EXPECT_FALSE(expr_evaluate_checked(nullptr, text).ok) << text;
}

// ---- with a processor ----

struct expr_guest : debugger_bus {
    // No program is loaded: the tests put their data straight into ram and the registers, and
    // r3000_target reads them through r3000.
    void SetUp() override {
        start();
        r3000 = &cpu;
    }
};

TEST_F(expr_guest, addresses_read_bare_hex_and_refuse_unknown_names) {
    // r4 is also called a0 in MIPS naming, yet "a0" below gives 0xa0 and not this value: text made
    // up of at most eight hex digits is taken as a number before it is tried as an expression.
    cpu.gpr[4] = 0x80001000;
    struct address_case {
        const char* text;
        u32 value;
        bool ok;
    } cases[] = {
        {"bfc00020", 0xbfc00020, true},
        {" 10 ", 0x10, true},
        {"0x10", 0x10, true},
        {"a0", 0xa0, true},
        {"r4+0x10", 0x80001010, true},
        {"123456789", 123456789, true},  // nine digits: an expression, decimal
        {"nothing", 0, false},
        {"bfc0 0020", 0, false},
        {"", 0, false},
    };
    for (const address_case& c : cases) {
        expr_result r = expr_evaluate_address(&r3000_target, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
    // With a target, a name it does not know is refused; evaluated for its
    // form alone (no target) it passes.
    EXPECT_FALSE(expr_evaluate_checked(&r3000_target, "r4 + nothing").ok);
    EXPECT_TRUE(expr_evaluate_checked(nullptr, "r4 + nothing").ok);
}

TEST_F(expr_guest, registers_memory_and_the_target) {
    cpu.gpr[4] = 0x80001000;
    cpu.hi = 77;
    EXPECT_EQ(expr_evaluate(&r3000_target, "R4 + hi"), 0x80001000u + 77);
    EXPECT_EQ(expr_evaluate(&r3000_target, "unknown_name"), 0u);
    // A debugger variable, not a register; like those, it is found in any case.
    break_addr = 0x1234;
    EXPECT_EQ(expr_evaluate(&r3000_target, "BREAK_ADDR"), 0x1234u);
    // Both sides of && are evaluated: the write happens.
    EXPECT_EQ(expr_evaluate(&r3000_target, "0 && write_long(r4, 5)"), 0u);
    EXPECT_EQ(word(0x80001000), 5u);
    // The comma runs its left side first and gives the value of the right. Only the low half,
    // 0xabcd, is stored, at offset 2 of the little-endian word that held 5, which makes
    // 0xabcd0005.
    EXPECT_EQ(expr_evaluate(&r3000_target, "write_word(r4 + 2, 0x1234abcd), read_long(r4)"), 0xabcd0005u);
    EXPECT_EQ(expr_evaluate(&r3000_target, "write_byte(r4, 0x1ff), read_byte(r4)"), 0xffu);
    EXPECT_EQ(expr_evaluate(&r3000_target, "read_word(r4 + 2)"), 0xabcdu);
    // Unaligned accesses are refused before any device sees them.
    EXPECT_EQ(expr_evaluate(&r3000_target, "read_long(r4 + 1)"), 0u);
    EXPECT_EQ(expr_evaluate(&r3000_target, "write_long(0x1f801071, 1)"), 0u);
    // The word still holds 0xabcd from the halfword write and 0xff from the byte write, so the
    // refused store changed nothing.
    EXPECT_EQ(expr_evaluate(&r3000_target, "write_word(r4 + 1, 0), read_long(r4)"), 0xabcd00ffu);
}

TEST_F(expr_guest, printf_hook_prints_the_guest_call) {
    // Arguments come from r5 upward, one for each conversion, and go on into r8 and r9 instead of
    // the stack. "%#4x" prints eight digits whatever its width, while "%q" and "%%" are copied as
    // they stand and use up no register.
    const char format[] = "%#4x %s|%d|%lx|%q%%|%ld\n";
    std::memcpy(&ram[0x2000], format, sizeof format);
    std::memcpy(&ram[0x2100], "ab", 3);
    cpu.gpr[4] = 0x80002000;
    cpu.gpr[5] = 0x1f;
    cpu.gpr[6] = 0x80002100;
    cpu.gpr[7] = u32(-7);
    cpu.gpr[8] = 0xbeef;
    cpu.gpr[9] = u32(-2);
    EXPECT_EQ(expr_evaluate(&r3000_target, "PrintF()"), 0u);
    EXPECT_EQ(debug_console_text, "0000001f ab|-7|beef|%q%%|-2\n");

    // A string argument without memory, arguments past register 31, and a
    // format that runs to the end of RAM without a NUL.
    debug_console_text.clear();
    // 28 "%d" and one "%s" ask for 29 arguments, but r5 to r31 are only 27. The last two
    // conversions therefore print "<no arg>", eight characters each, which are the 16 compared
    // below.
    std::string many;
    for (int i = 0; i < 28; ++i)
        many += "%d";
    many += "%s";
    std::memcpy(&ram[0x3000], many.c_str(), many.size() + 1);
    cpu.gpr[4] = 0x80003000;
    EXPECT_EQ(expr_evaluate(&r3000_target, "printf()"), 0u);
    EXPECT_EQ(debug_console_text.substr(debug_console_text.size() - 16), "<no arg><no arg>");

    debug_console_text.clear();
    cpu.gpr[4] = 0x80002100;
    cpu.gpr[5] = 0x1f000000;  // I/O: no host memory
    std::memcpy(&ram[0x2100], "%s", 3);
    expr_evaluate(&r3000_target, "printf()");
    EXPECT_EQ(debug_console_text, "<illegal address>");

    debug_console_text.clear();
    std::memset(&ram[0x1ffff0], 'z', 16);
    // Copies "%08" without its NUL over the first three of the last 16 bytes of RAM. The 13 'z'
    // left make up the rest of the text, which must end with the memory.
    std::memcpy(&ram[0x1ffff0], "%08", 3);
    cpu.gpr[4] = 0x801ffff0;
    expr_evaluate(&r3000_target, "printf()");
    EXPECT_EQ(debug_console_text, "%08zzzzzzzzzzzzz");

    // The skip to the conversion stops at the end of the text.
    debug_console_text.clear();
    // The four bytes are '%', '#', NUL and 'x'. A skip that ran past the NUL would find the 'x'
    // and print a number.
    std::memcpy(&ram[0x2200], "%#\0x", 4);
    cpu.gpr[4] = 0x80002200;
    expr_evaluate(&r3000_target, "printf()");
    EXPECT_EQ(debug_console_text, "%#");

    debug_console_text.clear();
    cpu.gpr[4] = 0x1f000000;
    EXPECT_EQ(expr_evaluate(&r3000_target, "printf()"), 0u);
    EXPECT_EQ(debug_console_text, "");
}

// ---- differential test ----

// An evaluator of its own: precedence climbing over the token list, with
// the levels written out as numbers (higher binds tighter).
class reference_evaluator {
public:
    // Keeps a reference, so the token list must outlive the evaluator.
    explicit reference_evaluator(const std::vector<std::string>& tokens) : t_(tokens) {}
    bool evaluate(u32* out) {
        if (!expression(0, out))
            return false;
        // Tokens left over mean the text was not one whole expression.
        return pos_ == t_.size();
    }

private:
    // Level 11 is left free for the unary minus, between + and *. Anything that is not a binary
    // operator, such as ")", gets -1, which is below every limit and so ends the loop in
    // expression().
    static int level(const std::string& op) {
        static const std::pair<const char*, int> levels[] = {
            {"||", 2}, {"&&", 3}, {"|", 4}, {"^", 5}, {"&", 6}, {"==", 7}, {"!=", 7}, {"<", 8},
            {">", 8},  {"<=", 8}, {">=", 8}, {"<<", 9}, {">>", 9}, {"+", 10}, {"-", 10}, {"*", 12},
            {"/", 12}, {"%", 12},
        };
        for (const auto& [name, l] : levels)
            if (op == name)
                return l;
        return -1;
    }
    static u32 apply(const std::string& op, u32 a, u32 b) {
        // Widened to 64 bits so that 0x80000000 / -1 is a plain 2^31, which the cast turns back
        // into 0x80000000.
        s64 x = s32(a), y = s32(b);
        if (op == "+") return a + b;
        if (op == "-") return a - b;
        if (op == "*") return u32(u64(a) * b);
        if (op == "/") return y == 0 ? (x >= 0 ? 0xffffffffu : 1u) : u32(s64(x / y));
        if (op == "%") return y == 0 ? a : u32(s64(x % y));
        if (op == "<<") return a << (b & 31);
        if (op == ">>") return u32(s32(a) >> (b & 31));
        if (op == "<") return x < y;
        if (op == ">") return x > y;
        if (op == "<=") return x <= y;
        if (op == ">=") return x >= y;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "&") return a & b;
        if (op == "^") return a ^ b;
        if (op == "|") return a | b;
        // Both sides have been evaluated by now; there is no short circuit here either.
        if (op == "&&") return a && b;
        return a || b;
    }
    bool operand(u32* out) {
        if (pos_ >= t_.size())
            return false;
        std::string tok = t_[pos_];
        if (tok == "-" || tok == "~" || tok == "!") {
            ++pos_;
            u32 v;
            // Minus takes in the operators of level 12, so -7/2 is -(7/2); ~ and ! pass 13, which
            // no operator exceeds, and take just the next operand.
            if (!expression(tok == "-" ? 11 : 13, &v))
                return false;
            *out = tok == "-" ? 0u - v : tok == "~" ? ~v : u32(v == 0);
            return true;
        }
        if (tok == "(") {
            ++pos_;
            if (!expression(0, out) || pos_ >= t_.size() || t_[pos_] != ")")
                return false;
            ++pos_;
            return true;
        }
        // Base 0 below would read a leading zero as octal, unlike the language under test;
        // random_expression writes no such numbers.
        if (tok.empty() || !std::isdigit(static_cast<unsigned char>(tok[0])))
            return false;
        *out = static_cast<u32>(std::stoull(tok, nullptr, 0));
        ++pos_;
        return true;
    }
    bool expression(int above, u32* out) {
        u32 left;
        if (!operand(&left))
            return false;
        // Only operators that bind tighter than the caller's are taken here. Passing an operator's
        // own level down groups equal levels from the left: in 10 - 2 - 3 the inner call stops at
        // the second minus and returns 2, so this loop computes 8 and then 5.
        while (pos_ < t_.size() && level(t_[pos_]) > above) {
            std::string op = t_[pos_++];
            u32 right;
            if (!expression(level(op), &right))
                return false;
            left = apply(op, left, right);
        }
        *out = left;
        return true;
    }

    const std::vector<std::string>& t_;
    size_t pos_ = 0;
};

// Appends one valid expression to out. Operands are not wrapped in parentheses of their own, so
// the grouping is left to precedence, which is what the two evaluators are compared on. Each level
// lowers depth, and at 0 only a number can follow, so the recursion ends.
void random_expression(std::mt19937& rng, int depth, std::vector<std::string>* out) {
    static const char* binary[] = {"||", "&&", "|", "^", "&", "==", "!=", "<", ">", "<=",
                                   ">=", "<<", ">>", "+", "-", "*", "/", "%"};
    static const char* unary[] = {"-", "~", "!"};
    u32 pick = rng() % 10;
    if (depth <= 0 || pick < 3) {
        // One number in four spans all 32 bits; the others stay below 20, which makes zero
        // divisors and equal operands common.
        u32 v = rng() % 4 == 0 ? u32(rng()) : rng() % 20;
        char text[16];
        std::snprintf(text, sizeof text, rng() % 2 ? "%u" : "0x%x", v);
        out->push_back(text);
    } else if (pick < 5) {
        out->push_back(unary[rng() % 3]);
        random_expression(rng, depth - 1, out);
    } else if (pick < 6) {
        out->push_back("(");
        random_expression(rng, depth - 1, out);
        out->push_back(")");
    } else {
        random_expression(rng, depth - 1, out);
        // 18 is the length of binary[] and must change with it.
        out->push_back(binary[rng() % 18]);
        random_expression(rng, depth - 1, out);
    }
}

TEST(expr, agrees_with_a_reference_evaluator_on_random_expressions) {
    console_capture capture;  // the != prints
    // The fixed seed gives the same expressions on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> tokens;
        random_expression(rng, 6, &tokens);
        std::string text;
        for (const std::string& t : tokens)
            text += t + " ";
        u32 want = 0;
        // Checked first: if the reference evaluator refuses the text, the generator or the
        // reference is at fault, not the parser under test.
        ASSERT_TRUE(reference_evaluator(tokens).evaluate(&want)) << text;
        expr_result got = expr_evaluate_checked(nullptr, text.c_str());
        ASSERT_TRUE(got.ok) << text;
        ASSERT_EQ(got.value, want) << text;
    }
}

}  // namespace
