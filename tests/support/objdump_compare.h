// Disassembly checked against the cross objdump: the listing of a guest
// ELF is read line by line, and each instruction's mnemonic and operand
// values must agree with ours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mips/src/decode.h"

namespace qel_test {

inline std::vector<std::string> split_operands(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',' || c == '(' || c == ')') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else if (c != ' ' || !cur.empty()) {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// The operand kinds of a format, in order.
inline std::vector<std::string> operand_kinds(const char* format) {
    std::vector<std::string> kinds;
    for (const char* f = format; *f; ++f) {
        if (*f != '%')
            continue;
        ++f;
        if (*f == 'r') {
            std::string k = "r";
            if (f[1] == 'c') {
                k += std::string(f + 1, 3);
                f += 3;
            }
            k += *++f;
            kinds.push_back(k);
        } else if (*f == 'f') {
            // "%fm" is the format letter of the mnemonic; %fd/%fs/%ft registers.
            if (f[1] != 'm')
                kinds.push_back(std::string(f, 2));
            ++f;
        } else if (*f == 'i' || *f == 's') {
            kinds.push_back(std::string(f, 2));
            ++f;
        } else {
            kinds.push_back(std::string(1, *f));
        }
    }
    return kinds;
}

// Our operand text as a number: r8 -> 8, cop0cr12_sr -> 12, gtedr05_vz2 -> 5.
inline s64 our_value(const std::string& t) {
    if (t[0] == 'r' || (t[0] == 'f' && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))))
        return std::strtoll(t.c_str() + 1, nullptr, 10);
    for (const char* prefix : {"cop0cr", "gtecr", "gtedr"})
        if (t.rfind(prefix, 0) == 0)
            return std::strtoll(t.c_str() + std::strlen(prefix), nullptr, 10);
    return std::strtoll(t.c_str(), nullptr, 0);
}

// objdump's: $8 -> 8, code targets in bare hex, the rest decimal or 0x.
inline s64 objdump_value(const std::string& t, bool code_target) {
    if (t == "c1_fir" || t == "c1_fcsr")  // floating-point control registers
        return t == "c1_fir" ? 0 : 31;
    if (t.rfind("$f", 0) == 0)
        return std::strtoll(t.c_str() + 2, nullptr, 10);
    if (t[0] == '$')
        return std::strtoll(t.c_str() + 1, nullptr, 10);
    if (code_target)
        return std::strtoll(t.c_str(), nullptr, 16);
    return std::strtoll(t.c_str(), nullptr, 0);
}

struct objdump_comparison {
    int compared = 0;
    std::vector<std::string> seen;  // our mnemonics, in listing order
};

// Runs objdump with the given extra options over elf and compares every
// instruction but those whose objdump mnemonic is in skip.
inline void compare_with_objdump(const std::string& options, const std::string& elf,
                                 const decode_table* tables,
                                 const std::function<void(u32, u32, char*)>& disassemble,
                                 const std::vector<std::string>& skip,
                                 objdump_comparison& result) {
    std::string command = std::string(QEL_MIPS_OBJDUMP) + " -d " + options + " " + elf;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned pc = 0, word = 0;
        char mnemonic[32] = {0};
        int used = 0;
        if (std::sscanf(line, " %x: %x %31s %n", &pc, &word, mnemonic, &used) < 3)
            continue;
        if (word == 0)
            continue;  // "nop" here, "sll $0,$0,0x0" there
        std::string rest = used ? std::string(line + used) : std::string();
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
            rest.pop_back();
        if (size_t lt = rest.find(" <"); lt != std::string::npos)
            rest.erase(lt);
        SCOPED_TRACE(line);

        if (std::find(skip.begin(), skip.end(), std::string(mnemonic)) != skip.end())
            continue;
        char ours[256];
        disassemble(pc, word, ours);
        std::string ours_text = ours;
        std::string our_mnemonic = ours_text.substr(0, ours_text.find(' '));
        std::string our_rest = ours_text.find(' ') == std::string::npos
                                   ? std::string()
                                   : ours_text.substr(ours_text.find(' ') + 1);
        ASSERT_EQ(our_mnemonic, mnemonic) << ours_text;
        result.seen.push_back(our_mnemonic);

        std::vector<std::string> theirs = split_operands(rest);
        std::vector<std::string> mine = split_operands(our_rest);
        std::vector<std::string> kinds =
            operand_kinds(decode_lookup(tables, word)->format);
        ASSERT_EQ(mine.size(), kinds.size()) << ours_text;

        std::vector<s64> their_values;
        for (size_t i = 0; i < theirs.size(); ++i) {
            bool target = i + 1 == theirs.size() && !kinds.empty() &&
                          (kinds.back() == "o" || kinds.back() == "t");
            their_values.push_back(objdump_value(theirs[i], target));
        }
        // Where objdump's syntax differs from ours: jalr lists rd first and
        // leaves out rd = 31; syscall and break leave out a zero code, and
        // break shows its code as two 10-bit halves; div and divu show a
        // leading $0.
        std::string m = mnemonic;
        if ((m == "div" || m == "divu" || m == "div1" || m == "divu1") && their_values.size() == 3) {
            EXPECT_EQ(their_values[0], 0);
            their_values.erase(their_values.begin());
        } else if (m == "jalr") {
            if (their_values.size() == 1)
                their_values.push_back(31);
            else
                std::swap(their_values[0], their_values[1]);
        } else if (m == "syscall" || m == "break") {
            s64 code = 0;
            if (m == "syscall" && their_values.size() == 1)
                code = their_values[0];
            if (m == "break" && !their_values.empty())
                code = their_values[0] << 10 | (their_values.size() > 1 ? their_values[1] : 0);
            their_values = {code};
        }
        ASSERT_EQ(their_values.size(), mine.size()) << ours_text;
        for (size_t i = 0; i < mine.size(); ++i) {
            s64 a = our_value(mine[i]), b = their_values[i];
            const std::string& k = kinds[i];
            if (k == "is" || k == "iu") {
                a &= 0xffff;
                b &= 0xffff;
            } else if (k == "o") {
                a &= 0xffffffff;
                b &= 0xffffffff;
            }
            EXPECT_EQ(a, b) << ours_text << " operand " << i << " (" << k << ")";
        }
        ++result.compared;
    }
    pclose(pipe);
}

}  // namespace qel_test
