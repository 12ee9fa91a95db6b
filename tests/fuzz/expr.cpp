// The debugger's expressions: the input is the text of one, evaluated
// with no target (memory built-ins answer 0) and scanned into tokens.
#include <string>

#include "fuzz_support.h"
#include "src/debugger/debug_console.h"
#include "src/debugger/expr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_debug_console([](const char*) {});
    std::string text(reinterpret_cast<const char*>(data), size);
    expr_evaluate_checked(nullptr, text.c_str());
    expr_token tokens[64];
    expr_scan(text.c_str(), tokens, 64);
    return 0;
}
