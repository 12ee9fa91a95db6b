// The table-driven parser and scanner on their own: stack and buffer
// growth, error recovery and its destructors, and tables that do not hold
// together.
#include "src/debugger/parser_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recovery_tables.h"
#include "src/debugger/expr.h"

namespace {

struct number {
    u32 n;
};

// The recovery grammar: lines of NUM ended by ';', "error ;" skips a bad
// line. Item values count their numbers; discarded items are counted.
class line_parser final : public parser_base<number> {
public:
    explicit line_parser(std::vector<s32> tokens) : parser_base(recovery_tables::tables), tokens_(std::move(tokens)) {}

    s32 get_token() override {
        lexical_value = {0};
        return next_ < tokens_.size() ? tokens_[next_++] : 0;
    }
    void error(const char* text) override { errors.push_back(text); }
    void action(s32 n) override {
        switch (n) {
        case 2: lines.push_back(static_cast<s32>(rhs(2, 1).n)); break;
        case 3: lines.push_back(-1); break;
        case 4: value = {1}; break;
        case 6: value = {rhs(2, 1).n + 1}; break;
        case 5: ++destroyed; break;
        default: break;
        }
    }

    std::vector<std::string> errors;
    std::vector<s32> lines;
    int destroyed = 0;

private:
    std::vector<s32> tokens_;
    size_t next_ = 0;
};

constexpr s32 NUM = 257;

TEST(parser_runtime, recovers_at_the_error_production_and_reports_once_within_three_shifts) {
    struct recovery_case {
        std::vector<s32> tokens;
        s32 result;
        std::vector<s32> lines;
        size_t errors;
        int destroyed;
    } cases[] = {
        {{NUM, NUM, ';', NUM, ';'}, 0, {2, 1}, 0, 0},
        // ')' after an item: the item is popped (and destroyed), the error
        // state takes over; the next two bad tokens are dropped silently.
        {{NUM, ')', ')', NUM, ';', NUM, ';'}, 0, {-1, 1}, 1, 1},
        // Once three tokens were shifted, a new error is reported again.
        {{')', ';', NUM, NUM, NUM, ';', ')', ';'}, 0, {-1, 3, -1}, 2, 0},
        // Within three shifts: ';' then ')' is not reported a second time.
        {{')', ';', ')', ';'}, 0, {-1, -1}, 1, 0},
        // An error at the end of input while recovering gives up.
        {{NUM, NUM, ')'}, 1, {}, 1, 1},
    };
    for (const auto& c : cases) {
        line_parser p(c.tokens);
        ASSERT_TRUE(p.create());
        EXPECT_EQ(p.parse(), c.result);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.errors.size(), c.errors);
        for (const std::string& e : p.errors)
            EXPECT_EQ(e, "syntax error");
        EXPECT_EQ(p.destroyed, c.destroyed);
        p.destroy();
    }
}

// The expression grammar's tables with do-nothing actions: nesting depth
// shows in the stack capacity.
class nesting_parser final : public parser_base<expr_value> {
public:
    nesting_parser(u32 depth, bool grows) : parser_base(expr_parser_tables()) {
        for (u32 i = 0; i < depth; ++i)
            tokens_.push_back('(');
        tokens_.push_back(266);
        for (u32 i = 0; i < depth; ++i)
            tokens_.push_back(')');
        stack_grows = grows;
    }
    s32 get_token() override {
        lexical_value = {1, nullptr, nullptr};
        return next_ < tokens_.size() ? tokens_[next_++] : 0;
    }
    void error(const char* text) override { errors.push_back(text); }
    void action(s32) override {}
    std::vector<std::string> errors;

private:
    std::vector<s32> tokens_;
    size_t next_ = 0;
};

TEST(parser_runtime, stacks_double_from_one_hundred) {
    struct growth_case {
        u32 depth;
        u32 capacity;
    } cases[] = {{10, 100}, {150, 200}, {300, 400}, {700, 800}};
    for (const auto& c : cases) {
        nesting_parser p(c.depth, true);
        ASSERT_TRUE(p.create());
        EXPECT_EQ(p.parse(), 0) << c.depth;
        EXPECT_EQ(p.capacity(), c.capacity) << c.depth;
        EXPECT_TRUE(p.errors.empty());
        p.destroy();
    }
    nesting_parser fixed(150, false);
    ASSERT_TRUE(fixed.create());
    EXPECT_EQ(fixed.parse(), 1);
    EXPECT_EQ(fixed.errors, std::vector<std::string>{"yacc stack overflow"});
    fixed.destroy();
}

// The expression scanner's tables with rule numbers as tokens.
class rule_lexer final : public lexer_base {
public:
    explicit rule_lexer(std::string text) : lexer_base(expr_lexer_tables), text_(std::move(text)) {}
    s32 get_char() override { return next_ < text_.size() ? static_cast<u8>(text_[next_++]) : -1; }
    s32 action(s32 rule) override {
        if (rule == 6)
            return 0;  // skipped
        returned = true;
        return rule;
    }
    void output(s32 c) override { echoed += static_cast<char>(c); }
    void error_text(const char* text) override { errors += text; }
    std::string echoed, errors;

private:
    std::string text_;
    size_t next_ = 0;
};

TEST(parser_runtime, scanner_backs_up_grows_its_text_and_gives_up_without_ending_the_process) {
    std::string name(150, 'q');
    rule_lexer long_token(name + " 0x");
    ASSERT_TRUE(long_token.create());
    EXPECT_EQ(long_token.lex(), 5);  // the name
    EXPECT_EQ(std::string(long_token.text()), name);
    EXPECT_EQ(long_token.text_capacity(), 200u);
    EXPECT_EQ(long_token.lex(), 4);  // "0x" backs up to the number 0...
    EXPECT_EQ(std::string(long_token.text()), "0");
    EXPECT_EQ(long_token.lex(), 5);  // ...and x is a name
    EXPECT_EQ(long_token.lex(), 0);
    long_token.destroy();

    rule_lexer fixed(name);
    ASSERT_TRUE(fixed.create());
    fixed.text_grows = false;
    EXPECT_EQ(fixed.lex(), token_abandon);
    EXPECT_EQ(fixed.errors, "lex text buffer overflow (100)\n");
    EXPECT_EQ(fixed.lex(), token_abandon);  // and stays given up
    fixed.destroy();

    rule_lexer lines("1\n\n2");
    ASSERT_TRUE(lines.create());
    EXPECT_EQ(lines.lex(), 4);
    EXPECT_EQ(lines.lex(), 4);
    EXPECT_EQ(lines.echoed, "\n\n");
    EXPECT_EQ(lines.line, 3);
    lines.destroy();
}

TEST(parser_runtime, tables_that_do_not_hold_together_abandon_the_parse) {
    // State 0 reduces a rule that does not exist; state 1 reduces an
    // existing rule whose goto is missing; state 2 shifts into a state
    // beyond the table.
    static const parser_rule rules[] = {{0, 0, -1}};
    static const parser_goto_entry no_gotos[] = {{-1, 0}};
    static const parser_state_goto gotos[] = {{0, -1}, {0, -1}, {0, -1}};
    static const parser_token_action actions[] = {{-1, 0, 0}};
    static const parser_state_action bad_rule[] = {{0, 0, parse_reduce, 7}};
    static const parser_state_action bad_goto[] = {{0, 0, parse_chain, 1}, {0, 0, parse_reduce, 0}};
    static const parser_state_action bad_state[] = {{0, 0, parse_shift, 9999}};
    static const parser_state_action loop[] = {{0, 0, parse_chain, 1}, {0, 0, parse_chain, 0}};
    for (const parser_state_action* states : {bad_rule, bad_goto, bad_state, loop}) {
        s32 count = states == bad_goto || states == loop ? 2 : 1;
        parser_tables t{states, count, actions, 1, rules, 1, gotos, no_gotos, 1, nullptr, nullptr, 0, 0};
        struct any_parser final : parser_base<number> {
            using parser_base::parser_base;
            s32 get_token() override { return 0; }
            void error(const char* text) override { errors.push_back(text); }
            void action(s32) override {}
            std::vector<std::string> errors;
        } p(t);
        ASSERT_TRUE(p.create());
        EXPECT_EQ(p.parse(), 1);
        EXPECT_EQ(p.errors, std::vector<std::string>{"parser table fault"});
        p.destroy();
    }
}

}  // namespace
