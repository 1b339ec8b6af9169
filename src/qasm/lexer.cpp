#include "qasm/lexer.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/numtext.hpp"

namespace vorn_qasm {
namespace {

constexpr std::array<std::string_view, Tok::kind_count> kind_names = {
    "Openqasm", "Include",  "Qreg",     "Creg",     "Gate",   "Opaque",    "Barrier", "Measure",
    "Reset",    "If",       "Qubit",    "Bit",      "Else",   "For",       "While",   "Box_",
    "Def",      "Sin",      "Cos",      "Tan",      "Exp",    "Ln",        "Sqrt",    "Pi",
    "Ident",    "Int",      "Real",     "Str",      "LParen", "RParen",    "LBracket", "RBracket",
    "LBrace",   "RBrace",   "Comma",    "Semicolon", "Colon", "Plus",      "Minus",   "Star",
    "Slash",    "Caret",    "Arrow",    "EqEq",     "Eq",     "Eof",
};

struct Keyword {
    std::string_view text;
    Tok::Kind kind;
};

constexpr std::array<Keyword, 24> keywords = {{
    {"OPENQASM", Tok::Openqasm}, {"include", Tok::Include}, {"qreg", Tok::Qreg},
    {"creg", Tok::Creg},         {"gate", Tok::Gate},       {"opaque", Tok::Opaque},
    {"barrier", Tok::Barrier},   {"measure", Tok::Measure}, {"reset", Tok::Reset},
    {"if", Tok::If},             {"qubit", Tok::Qubit},     {"bit", Tok::Bit},
    {"else", Tok::Else},         {"for", Tok::For},         {"while", Tok::While},
    {"box", Tok::Box_},          {"def", Tok::Def},         {"sin", Tok::Sin},
    {"cos", Tok::Cos},           {"tan", Tok::Tan},         {"exp", Tok::Exp},
    {"ln", Tok::Ln},             {"sqrt", Tok::Sqrt},       {"pi", Tok::Pi},
}};

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_ident_start(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}
bool is_ident_rest(unsigned char b) { return is_ident_start(b) || is_digit(b); }
bool is_blank(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

void write_hex_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

// A single byte shown as the character of the same code point, in single
// quotes. This differs from the quoted text form (write_quoted): the byte is
// never decoded as UTF-8, so a lone byte of a multi-byte character shows as its
// Latin-1 character, and the quote to escape is the single one.
void write_byte_char(std::string& out, unsigned char b) {
    out += '\'';
    if (b == 0) {
        out += "\\0";
    } else if (b == '\'' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
    } else if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
        write_hex_escape(out, b);
    } else if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
    }
    out += '\'';
}

// For a real literal that from_chars finds out of range: the decimal position
// of its leading significant digit decides between overflow and underflow.
double out_of_range_value(std::string_view text) {
    std::size_t i = 0;
    std::int64_t order = 0;  // value lies in [10^(order-1), 10^order)
    bool found = false;
    std::int64_t int_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (found || text[i] != '0') {
            found = true;
            ++int_digits;
        }
        ++i;
    }
    if (found) {
        order = int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t zeros = 0;
        while (i < text.size() && is_digit(text[i])) {
            if (!found) {
                if (text[i] == '0') {
                    ++zeros;
                } else {
                    found = true;
                    order = -zeros;
                }
            }
            ++i;
        }
    }
    if (!found) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        std::int64_t exp = 0;
        constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any f64 exponent
        while (i < text.size() && is_digit(text[i])) {
            if (exp < cap) {
                exp = exp * 10 + (text[i] - '0');
            }
            ++i;
        }
        order += negative ? -exp : exp;
    }
    return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

struct Scanner {
    Lexer& lx;

    bool at_end() const { return lx.pos >= lx.src.size(); }
    unsigned char peek(std::uint64_t ahead = 0) const {
        std::uint64_t p = lx.pos + ahead;
        return p < lx.src.size() ? static_cast<unsigned char>(lx.src[p]) : 0;
    }
    bool has(std::uint64_t ahead) const { return lx.pos + ahead < lx.src.size(); }
    void bump() {
        if (lx.src[lx.pos] == '\n') {
            ++lx.line;
            lx.col = 1;
        } else {
            ++lx.col;
        }
        ++lx.pos;
    }

    void skip_blanks_and_comments() {
        while (!at_end()) {
            unsigned char b = peek();
            if (is_blank(b)) {
                bump();
            } else if (b == '/' && has(1) && peek(1) == '/') {
                while (!at_end() && peek() != '\n') {
                    bump();
                }
            } else {
                return;
            }
        }
    }

    QasmError lex_error(std::string msg, std::uint64_t line, std::uint64_t col) const {
        return QasmError::Lex{std::move(msg), line, col};
    }

    vorn_core::Result<Tok, QasmError> number(std::uint64_t line, std::uint64_t col) {
        std::uint64_t start = lx.pos;
        bool dot = false;
        bool exp = false;
        while (!at_end()) {
            unsigned char b = peek();
            if (is_digit(b)) {
                bump();
            } else if (b == '.' && !dot && !exp) {
                dot = true;
                bump();
            } else if ((b == 'e' || b == 'E') && !exp) {
                exp = true;
                bump();
                if (!at_end() && (peek() == '+' || peek() == '-')) {
                    bump();
                }
            } else {
                break;
            }
        }
        std::string_view text = lx.src.substr(start, lx.pos - start);

        if (!dot && !exp) {
            std::int64_t value = 0;
            for (char c : text) {
                int d = c - '0';
                if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                    std::string msg = "invalid integer ";
                    vorn_core::write_quoted(msg, text);
                    msg += ": number too large to fit in target type";
                    return vorn_core::Result<Tok, QasmError>::error(lex_error(std::move(msg), line, col));
                }
                value = value * 10 + d;
            }
            return Tok::integer(value);
        }

        auto invalid_real = [&] {
            std::string msg = "invalid real ";
            vorn_core::write_quoted(msg, text);
            msg += ": invalid float literal";
            return vorn_core::Result<Tok, QasmError>::error(lex_error(std::move(msg), line, col));
        };
        if (exp) {
            // The marker must be followed, after its optional sign, by a digit.
            std::size_t m = text.find_first_of("eE");
            std::size_t d = m + 1;
            if (d < text.size() && (text[d] == '+' || text[d] == '-')) {
                ++d;
            }
            if (d >= text.size()) {
                return invalid_real();
            }
        }
        double value = 0.0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), value,
                                 std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            value = out_of_range_value(text);
        } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
            return invalid_real();
        }
        return Tok::real(value);
    }

    vorn_core::Result<Tok, QasmError> string(std::uint64_t line, std::uint64_t col) {
        bump();  // opening quote
        std::uint64_t start = lx.pos;
        while (true) {
            if (at_end()) {
                return vorn_core::Result<Tok, QasmError>::error(
                    lex_error("unterminated string literal at EOF", line, col));
            }
            unsigned char b = peek();
            if (b == '\n') {
                return vorn_core::Result<Tok, QasmError>::error(
                    lex_error("unterminated string literal", line, col));
            }
            if (b == '"') {
                break;
            }
            bump();
        }
        std::string text(lx.src.substr(start, lx.pos - start));
        bump();  // closing quote
        return Tok::str(std::move(text));
    }

    vorn_core::Result<Tok, QasmError> token(std::uint64_t line, std::uint64_t col) {
        unsigned char b = peek();
        if (is_ident_start(b)) {
            std::uint64_t start = lx.pos;
            while (!at_end() && is_ident_rest(peek())) {
                bump();
            }
            std::string_view word = lx.src.substr(start, lx.pos - start);
            for (const Keyword& k : keywords) {
                if (k.text == word) {
                    return Tok(k.kind);
                }
            }
            return Tok::ident(std::string(word));
        }
        if (is_digit(b) || (b == '.' && has(1) && is_digit(peek(1)))) {
            return number(line, col);
        }
        if (b == '"') {
            return string(line, col);
        }
        Tok::Kind kind;
        switch (b) {
            case '(': kind = Tok::LParen; break;
            case ')': kind = Tok::RParen; break;
            case '[': kind = Tok::LBracket; break;
            case ']': kind = Tok::RBracket; break;
            case '{': kind = Tok::LBrace; break;
            case '}': kind = Tok::RBrace; break;
            case ',': kind = Tok::Comma; break;
            case ';': kind = Tok::Semicolon; break;
            case ':': kind = Tok::Colon; break;
            case '+': kind = Tok::Plus; break;
            case '*': kind = Tok::Star; break;
            case '/': kind = Tok::Slash; break;
            case '^': kind = Tok::Caret; break;
            case '-':
                if (has(1) && peek(1) == '>') {
                    bump();
                    kind = Tok::Arrow;
                } else {
                    kind = Tok::Minus;
                }
                break;
            case '=':
                if (has(1) && peek(1) == '=') {
                    bump();
                    kind = Tok::EqEq;
                } else {
                    kind = Tok::Eq;
                }
                break;
            default: {
                std::string msg = "unexpected character ";
                write_byte_char(msg, b);
                return vorn_core::Result<Tok, QasmError>::error(lex_error(std::move(msg), line, col));
            }
        }
        bump();
        return Tok(kind);
    }
};

}  // namespace

Tok Tok::ident(std::string name) {
    Tok t(Ident);
    t.text = std::move(name);
    return t;
}

Tok Tok::integer(std::int64_t value) {
    Tok t(Int);
    t.int_value = value;
    return t;
}

Tok Tok::real(double value) {
    Tok t(Real);
    t.real_value = value;
    return t;
}

Tok Tok::str(std::string text) {
    Tok t(Str);
    t.text = std::move(text);
    return t;
}

bool operator==(const Tok& a, const Tok& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Tok::Ident:
        case Tok::Str: return a.text == b.text;
        case Tok::Int: return a.int_value == b.int_value;
        case Tok::Real:
            // Bitwise-equal reals compare equal, NaN included.
            return a.real_value == b.real_value ||
                   (a.real_value != a.real_value && b.real_value != b.real_value);
        default: return true;
    }
}

void write_record_text(std::string& out, const Tok& tok) {
    std::size_t k = tok.kind;
    out += k < kind_names.size() ? kind_names[k] : std::string_view("Eof");
    switch (tok.kind) {
        case Tok::Ident:
        case Tok::Str:
            // The quoted text form matches the record-text rules for texts; the
            // one escape it adds (\n) cannot occur, as no token holds a line feed.
            out += '(';
            vorn_core::write_quoted(out, tok.text);
            out += ')';
            break;
        case Tok::Int:
            out += '(';
            vorn_core::write_int(out, tok.int_value);
            out += ')';
            break;
        case Tok::Real:
            out += '(';
            vorn_core::write_record(out, tok.real_value);
            out += ')';
            break;
        default: break;
    }
}

std::string record_text(const Tok& tok) {
    std::string out;
    write_record_text(out, tok);
    return out;
}

vorn_core::Result<std::vector<Token>, QasmError> Lexer::tokenize() {
    std::vector<Token> tokens;
    Scanner s{*this};
    while (true) {
        s.skip_blanks_and_comments();
        if (s.at_end()) {
            break;
        }
        std::uint64_t tline = line;
        std::uint64_t tcol = col;
        auto t = s.token(tline, tcol);
        if (!t.ok()) {
            return vorn_core::Result<std::vector<Token>, QasmError>::error(std::move(t.error()));
        }
        tokens.push_back(Token{std::move(t.value()), tline, tcol});
    }
    tokens.push_back(Token{Tok(Tok::Eof), line, col});
    return tokens;
}

}  // namespace vorn_qasm
