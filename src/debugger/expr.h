// The expression language of the debugger: C-like formulas over 32-bit
// values that read the processor's registers and memory, write memory,
// print and call the target's functions. Parsing and evaluation are one
// pass (the semantic actions compute the value; there is no tree), so
// every operand is evaluated exactly once, left to right, && and || too.
#pragma once

#include "platform/types.h"
#include "src/debugger/parser_runtime.h"

class debug_target;

constexpr u32 expr_max_args = 16;

struct arg_list {
    u32 count = 0;
    u32 values[expr_max_args] = {};
};

// The attribute of a grammar symbol: a number, an owned name (IDENT) or an
// owned argument list (args).
struct expr_value {
    u32 number;
    char* name;
    arg_list* args;
};

struct expr_result {
    u32 value = 0;
    bool ok = false;  // false: empty text or it did not parse
};

// Evaluates text for the target (which may be null: no registers, no
// memory, no target functions; the form alone is checked). With a target,
// a name it does not know makes the text refused.
expr_result expr_evaluate_checked(debug_target* target, const char* text);
// An address as the user types it: a bare run of up to 8 hexadecimal
// digits is read as hexadecimal (as the views show addresses); anything
// else is an expression. A text that does not
// parse, or names nothing the target knows, is refused (ok false).
expr_result expr_evaluate_address(debug_target* target, const char* text);
// The value, 0 when the text is empty or does not parse (a condition that
// does not parse counts as false).
u32 expr_evaluate(debug_target* target, const char* text);

// The scanner's tables and the parser's (generated), for the tests.
extern const lexer_tables expr_lexer_tables;
const parser_tables& expr_parser_tables();

// Division and remainder as the processor performs them, never a trap.
u32 expr_divide(u32 a, u32 b);
u32 expr_remainder(u32 a, u32 b);

// The scanner alone, for the tests: the tokens of text with their values
// (numbers) and texts.
struct expr_token {
    s32 token;
    u32 number;
    char text[128];
};
u32 expr_scan(const char* text, expr_token* out, u32 capacity);
