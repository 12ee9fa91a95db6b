// Build-time converter: turns the LALR(1) automaton that bison describes
// in its XML report into the tables of src/debugger/parser_runtime.h.
//
//   lalr_tables <grammar.y> <report.xml> <output.h> <namespace>
//
// The grammar file itself gives what the report lacks: each rule's
// semantic action number (written as the rule's action, "{ 7 }") and the
// destructor action numbers ("%destructor { 32 } args"). The rules read
// from the grammar are checked against the report's, so the two can never
// disagree silently.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "lalr_tables: %s\n", why.c_str());
    std::exit(1);
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- The grammar file: rules, action numbers, destructors ----

struct grammar_rule {
    std::string lhs;
    std::vector<std::string> rhs;
    int action = -1;
};

struct grammar {
    std::vector<grammar_rule> rules;      // from rule 1 on
    std::map<std::string, int> destructors;
};

struct scanner {
    const std::string& s;
    size_t i = 0;

    void skip_space() {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            if (s.compare(i, 2, "/*") == 0) {
                size_t e = s.find("*/", i + 2);
                i = e == std::string::npos ? s.size() : e + 2;
            } else if (s.compare(i, 2, "//") == 0) {
                while (i < s.size() && s[i] != '\n')
                    ++i;
            } else {
                return;
            }
        }
    }
    bool at_end() {
        skip_space();
        return i >= s.size();
    }
    // One item: a name, a character literal, a brace block, %word or a
    // punctuation character.
    std::string next() {
        skip_space();
        if (i >= s.size())
            return "";
        size_t b = i;
        char c = s[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '%') {
            ++i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.'))
                ++i;
            return s.substr(b, i - b);
        }
        if (c == '\'') {
            ++i;
            if (i < s.size() && s[i] == '\\')
                ++i;
            ++i;
            if (i >= s.size() || s[i] != '\'')
                fail("bad character literal in the grammar");
            ++i;
            return s.substr(b, i - b);
        }
        if (c == '{') {
            int depth = 0;
            do {
                if (s[i] == '{')
                    ++depth;
                else if (s[i] == '}')
                    --depth;
                ++i;
            } while (i < s.size() && depth > 0);
            return s.substr(b, i - b);
        }
        ++i;
        return s.substr(b, 1);
    }
};

int brace_number(const std::string& block) {
    std::string inner = block.substr(1, block.size() - 2);
    char* end = nullptr;
    long v = std::strtol(inner.c_str(), &end, 10);
    while (end && *end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (!end || *end || inner.find_first_not_of(" \t\n") == std::string::npos)
        fail("an action must be a number in braces: " + block);
    return static_cast<int>(v);
}

grammar read_grammar(const std::string& text) {
    grammar g;
    size_t first = text.find("\n%%");
    if (first == std::string::npos)
        fail("the grammar has no rules section");
    size_t second = text.find("\n%%", first + 3);
    std::string decls = text.substr(0, first);
    std::string rules = text.substr(first + 3, second == std::string::npos ? std::string::npos : second - first - 3);

    scanner d{decls};
    while (!d.at_end()) {
        std::string w = d.next();
        if (w != "%destructor")
            continue;
        std::string block = d.next();
        if (block.empty() || block[0] != '{')
            fail("%destructor without an action");
        int n = brace_number(block);
        for (;;) {
            size_t save = d.i;
            std::string sym = d.next();
            if (sym.empty() || sym[0] == '%' || sym == "{") {
                d.i = save;
                break;
            }
            g.destructors[sym] = n;
            d.skip_space();
            if (d.i < d.s.size() && d.s[d.i] == '\n')
                break;
        }
    }

    scanner r{rules};
    while (!r.at_end()) {
        std::string lhs = r.next();
        if (r.next() != ":")
            fail("expected ':' after " + lhs);
        grammar_rule cur{lhs, {}, -1};
        for (;;) {
            std::string w = r.next();
            if (w.empty())
                fail("rule of " + lhs + " does not end");
            if (w == "|" || w == ";") {
                g.rules.push_back(cur);
                cur = grammar_rule{lhs, {}, -1};
                if (w == ";")
                    break;
            } else if (w[0] == '{') {
                if (cur.action >= 0)
                    fail("two actions in one rule of " + lhs);
                cur.action = brace_number(w);
            } else if (w == "%prec") {
                r.next();
            } else if (w == "%empty") {
            } else {
                if (cur.action >= 0)
                    fail("an action inside a rule of " + lhs + " (only at its end)");
                cur.rhs.push_back(w);
            }
        }
    }
    return g;
}

// ---- The XML report ----

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t e = s.find(';', i);
        std::string ent = s.substr(i + 1, e - i - 1);
        if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "amp")
            out += '&';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else
            fail("unknown entity &" + ent + ";");
        i = e;
    }
    return out;
}

std::string attribute(const std::string& line, const char* name) {
    std::string key = std::string(" ") + name + "=\"";
    size_t p = line.find(key);
    if (p == std::string::npos)
        return "";
    p += key.size();
    size_t e = line.find('"', p);
    return unescape(line.substr(p, e - p));
}

std::string element_text(const std::string& line, const char* tag) {
    std::string open = std::string("<") + tag + ">";
    size_t p = line.find(open);
    if (p == std::string::npos)
        return "";
    p += open.size();
    size_t e = line.find("</", p);
    return unescape(line.substr(p, e - p));
}

struct report_rule {
    std::string lhs;
    std::vector<std::string> rhs;
};

struct report_state {
    std::map<std::string, int> shifts;       // terminal -> state
    std::map<std::string, int> gotos;        // nonterminal -> state
    std::map<std::string, int> reductions;   // terminal or $default -> rule (-1 accept)
    std::vector<std::string> errors;
};

struct report {
    std::vector<report_rule> rules;
    std::map<std::string, int> token_number;  // terminal name -> token number
    std::map<std::string, int> nonterminal;   // name -> symbol number
    std::vector<report_state> states;
};

report read_report(const std::string& text) {
    report r;
    std::istringstream in(text);
    std::string line;
    bool in_rules = false;
    int state = -1;
    while (std::getline(in, line)) {
        if (line.find("<rules>") != std::string::npos) {
            in_rules = true;
        } else if (line.find("</rules>") != std::string::npos) {
            in_rules = false;
        } else if (in_rules && line.find("<rule ") != std::string::npos) {
            size_t n = std::stoul(attribute(line, "number"));
            if (n != r.rules.size())
                fail("rules out of order in the report");
            r.rules.push_back({});
        } else if (in_rules && line.find("<lhs>") != std::string::npos) {
            r.rules.back().lhs = element_text(line, "lhs");
        } else if (in_rules && line.find("<symbol>") != std::string::npos) {
            r.rules.back().rhs.push_back(element_text(line, "symbol"));
        } else if (line.find("<terminal ") != std::string::npos) {
            r.token_number[attribute(line, "name")] = std::stoi(attribute(line, "token-number"));
        } else if (line.find("<nonterminal ") != std::string::npos) {
            r.nonterminal[attribute(line, "name")] = std::stoi(attribute(line, "symbol-number"));
        } else if (line.find("<state ") != std::string::npos) {
            state = std::stoi(attribute(line, "number"));
            if (state != static_cast<int>(r.states.size()))
                fail("states out of order in the report");
            r.states.push_back({});
        } else if (state >= 0 && line.find("<transition ") != std::string::npos) {
            std::string type = attribute(line, "type");
            int to = std::stoi(attribute(line, "state"));
            (type == "shift" ? r.states[state].shifts : r.states[state].gotos)[attribute(line, "symbol")] = to;
        } else if (state >= 0 && line.find("<reduction ") != std::string::npos) {
            if (attribute(line, "enabled") != "true")
                continue;
            std::string rule = attribute(line, "rule");
            r.states[state].reductions[attribute(line, "symbol")] = rule == "accept" ? -1 : std::stoi(rule);
        } else if (state >= 0 && line.find("<error ") != std::string::npos) {
            r.states[state].errors.push_back(attribute(line, "symbol"));
        }
    }
    if (r.states.empty() || r.rules.empty())
        fail("the report holds no automaton");
    return r;
}

// ---- Packing into check/next rows ----

struct packed_entry {
    int key;
    int type;
    int argument;
};

// First fit: the smallest base at which every key of the row lands on a
// free slot.
int place_row(std::vector<int>& check, const std::vector<packed_entry>& row, int owner,
              std::vector<std::pair<int, int>>& payload) {
    if (row.empty())
        return 0;
    int low = row[0].key;
    for (const packed_entry& e : row)
        low = std::min(low, e.key);
    for (int base = -low;; ++base) {
        bool fits = true;
        for (const packed_entry& e : row) {
            size_t at = static_cast<size_t>(base + e.key);
            if (at < check.size() && check[at] != -1) {
                fits = false;
                break;
            }
        }
        if (!fits)
            continue;
        for (const packed_entry& e : row) {
            size_t at = static_cast<size_t>(base + e.key);
            if (at >= check.size()) {
                check.resize(at + 1, -1);
                payload.resize(at + 1, {0, 0});
            }
            check[at] = owner;
            payload[at] = {e.type, e.argument};
        }
        if (base > 32767 || check.size() > 32767)
            fail("tables too large for 16-bit entries");
        return base;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        fail("usage: lalr_tables <grammar.y> <report.xml> <output.h> <namespace>");
    grammar g = read_grammar(read_file(argv[1]));
    report r = read_report(read_file(argv[2]));

    if (r.rules.size() != g.rules.size() + 1)
        fail("the grammar and the report count different rules");
    for (size_t i = 0; i < g.rules.size(); ++i) {
        const report_rule& a = r.rules[i + 1];
        const grammar_rule& b = g.rules[i];
        if (a.lhs != b.lhs || a.rhs != b.rhs)
            fail("rule " + std::to_string(i + 1) + " differs between the grammar and the report");
    }

    int first_nonterminal = r.nonterminal.at("$accept");
    auto token_of = [&](const std::string& name) {
        auto it = r.token_number.find(name);
        if (it == r.token_number.end())
            fail("unknown terminal " + name);
        return it->second;
    };
    auto nonterminal_of = [&](const std::string& name) { return r.nonterminal.at(name) - first_nonterminal; };

    size_t n = r.states.size();
    std::vector<int> action_check, goto_check;
    std::vector<std::pair<int, int>> action_payload, goto_payload;
    struct state_row {
        int token_base, needs_lookahead, default_type, default_argument, goto_base;
    };
    std::vector<state_row> rows(n);
    std::vector<std::string> accessing(n);
    for (size_t s = 0; s < n; ++s) {
        const report_state& st = r.states[s];
        std::vector<packed_entry> tokens;
        for (const auto& [sym, to] : st.shifts) {
            tokens.push_back({token_of(sym), 0, to});
            accessing[static_cast<size_t>(to)] = sym;
        }
        for (const auto& [sym, rule] : st.reductions)
            if (sym != "$default")
                tokens.push_back({token_of(sym), rule < 0 ? 3 : 1, rule < 0 ? 0 : rule});
        for (const std::string& sym : st.errors)
            tokens.push_back({token_of(sym), 2, 0});
        state_row& row = rows[s];
        auto d = st.reductions.find("$default");
        row.default_type = d == st.reductions.end() ? 2 : d->second < 0 ? 3 : 1;
        row.default_argument = d == st.reductions.end() || d->second < 0 ? 0 : d->second;
        row.needs_lookahead = tokens.empty() ? 0 : 1;
        row.token_base = place_row(action_check, tokens, static_cast<int>(s), action_payload);

        std::vector<packed_entry> gotos;
        for (const auto& [sym, to] : st.gotos) {
            gotos.push_back({nonterminal_of(sym), 0, to});
            accessing[static_cast<size_t>(to)] = sym;
        }
        row.goto_base = place_row(goto_check, gotos, static_cast<int>(s), goto_payload);
    }

    std::ostringstream o;
    o << "// Generated at build time by tools/lalr_tables.cpp from " << argv[1] << "; do not edit.\n";
    o << "#pragma once\n\n#include \"src/debugger/parser_runtime.h\"\n\nnamespace " << argv[4] << " {\n\n";
    o << "inline constexpr parser_state_action states[] = {\n";
    for (const state_row& row : rows)
        o << "    {" << row.token_base << ", " << row.needs_lookahead << ", " << row.default_type << ", "
          << row.default_argument << "},\n";
    o << "};\n\ninline constexpr parser_token_action actions[] = {\n";
    if (action_check.empty())
        o << "    {-1, 2, 0},\n";
    for (size_t i = 0; i < action_check.size(); ++i)
        o << "    {" << action_check[i] << ", " << action_payload[i].first << ", " << action_payload[i].second
          << "},\n";
    o << "};\n\ninline constexpr parser_rule rules[] = {\n";
    o << "    {" << nonterminal_of("$accept") << ", 2, -1},\n";
    for (const grammar_rule& rule : g.rules)
        o << "    {" << nonterminal_of(rule.lhs) << ", " << rule.rhs.size() << ", " << rule.action << "},\n";
    o << "};\n\ninline constexpr parser_state_goto gotos[] = {\n";
    for (const state_row& row : rows)
        o << "    {" << row.goto_base << ", -1},\n";
    o << "};\n\ninline constexpr parser_goto_entry goto_entries[] = {\n";
    if (goto_check.empty())
        o << "    {-1, 0},\n";
    for (size_t i = 0; i < goto_check.size(); ++i)
        o << "    {" << goto_check[i] << ", " << goto_payload[i].second << "},\n";
    o << "};\n\ninline constexpr s16 state_destructors[] = {\n";
    for (size_t s = 0; s < n; ++s) {
        auto it = g.destructors.find(accessing[s]);
        o << "    " << (it == g.destructors.end() ? -1 : it->second) << ",\n";
    }
    int max_token = 0;
    for (const auto& [name, t] : r.token_number)
        max_token = std::max(max_token, t);
    o << "};\n\ninline constexpr s16 token_destructors[] = {\n";
    for (int t = 0; t <= max_token; ++t) {
        int a = -1;
        for (const auto& [name, number] : r.token_number)
            if (number == t && g.destructors.count(name))
                a = g.destructors.at(name);
        o << "    " << a << ",\n";
    }
    o << "};\n\ninline constexpr parser_tables tables = {\n"
      << "    states, " << n << ",\n"
      << "    actions, " << std::max<size_t>(action_check.size(), 1) << ",\n"
      << "    rules, " << (g.rules.size() + 1) << ",\n"
      << "    gotos, goto_entries, " << std::max<size_t>(goto_check.size(), 1) << ",\n"
      << "    state_destructors, token_destructors, " << (max_token + 1) << ", 0,\n"
      << "};\n\n}  // namespace " << argv[4] << "\n";

    std::string out = o.str();
    std::string old;
    {
        std::ifstream in(argv[3], std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            old = s.str();
        }
    }
    if (old != out) {
        std::ofstream f(argv[3], std::ios::binary);
        f << out;
        if (!f)
            fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
