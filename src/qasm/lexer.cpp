#include "qasm/lexer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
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

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// Byte classes of the scanner.
// The three that may begin a blank or a comment come first.
enum Class : std::uint8_t { Blank, Newline, Slash, Other, Word, Digit, Dot, Quote, Single, Dash, Equals };

constexpr std::array<Class, 256> classes = [] {
    std::array<Class, 256> c{};
    for (auto& x : c) x = Other;
    for (unsigned char b : {' ', '\t', '\f', '\r'}) c[b] = Blank;
    c['\n'] = Newline;
    for (int b = 'A'; b <= 'Z'; ++b) c[b] = Word;
    for (int b = 'a'; b <= 'z'; ++b) c[b] = Word;
    c['_'] = Word;
    for (int b = '0'; b <= '9'; ++b) c[b] = Digit;
    c['.'] = Dot;
    c['"'] = Quote;
    for (unsigned char b : {'(', ')', '[', ']', '{', '}', ',', ';', ':', '+', '*', '^'}) c[b] = Single;
    c['-'] = Dash;
    c['='] = Equals;
    c['/'] = Slash;
    return c;
}();

constexpr std::array<Tok::Kind, 256> single_kinds = [] {
    std::array<Tok::Kind, 256> k{};
    for (auto& x : k) x = Tok::Eof;
    k['('] = Tok::LParen;
    k[')'] = Tok::RParen;
    k['['] = Tok::LBracket;
    k[']'] = Tok::RBracket;
    k['{'] = Tok::LBrace;
    k['}'] = Tok::RBrace;
    k[','] = Tok::Comma;
    k[';'] = Tok::Semicolon;
    k[':'] = Tok::Colon;
    k['+'] = Tok::Plus;
    k['*'] = Tok::Star;
    k['^'] = Tok::Caret;
    k['/'] = Tok::Slash;
    return k;
}();

// Letters, digits and '_' continue a word.
constexpr std::array<bool, 256> word_rest = [] {
    std::array<bool, 256> w{};
    for (int b = 0; b < 256; ++b) w[b] = classes[b] == Word || classes[b] == Digit;
    return w;
}();

// A word of at most 8 bytes as one number, its first byte lowest.
constexpr std::uint64_t word_key(std::string_view w) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(w[i])) << (8 * i);
    }
    return key;
}

// The keyword spelled by `w`, or Ident: by length, then one comparison of the
// packed bytes per keyword of that length.
Tok::Kind word_kind(std::string_view w) {
    if (w.size() < 2 || w.size() > 8) return Tok::Ident;
    const std::uint64_t key = word_key(w);
    switch (w.size()) {
        case 2:
            switch (key) {
                case word_key("if"): return Tok::If;
                case word_key("ln"): return Tok::Ln;
                case word_key("pi"): return Tok::Pi;
                default: return Tok::Ident;
            }
        case 3:
            switch (key) {
                case word_key("bit"): return Tok::Bit;
                case word_key("box"): return Tok::Box_;
                case word_key("cos"): return Tok::Cos;
                case word_key("def"): return Tok::Def;
                case word_key("exp"): return Tok::Exp;
                case word_key("for"): return Tok::For;
                case word_key("sin"): return Tok::Sin;
                case word_key("tan"): return Tok::Tan;
                default: return Tok::Ident;
            }
        case 4:
            switch (key) {
                case word_key("creg"): return Tok::Creg;
                case word_key("else"): return Tok::Else;
                case word_key("gate"): return Tok::Gate;
                case word_key("qreg"): return Tok::Qreg;
                case word_key("sqrt"): return Tok::Sqrt;
                default: return Tok::Ident;
            }
        case 5:
            switch (key) {
                case word_key("qubit"): return Tok::Qubit;
                case word_key("reset"): return Tok::Reset;
                case word_key("while"): return Tok::While;
                default: return Tok::Ident;
            }
        case 6: return key == word_key("opaque") ? Tok::Opaque : Tok::Ident;
        case 7:
            switch (key) {
                case word_key("barrier"): return Tok::Barrier;
                case word_key("include"): return Tok::Include;
                case word_key("measure"): return Tok::Measure;
                default: return Tok::Ident;
            }
        default: return key == word_key("OPENQASM") ? Tok::Openqasm : Tok::Ident;
    }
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
        vorn_core::write_hex_escape(out, b);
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

[[gnu::cold, gnu::noinline]] QasmError lex_error(std::string msg, std::uint64_t line, std::uint64_t col) {
    return QasmError::Lex{std::move(msg), line, col};
}

[[gnu::cold, gnu::noinline]] QasmError unexpected_character(unsigned char b, std::uint64_t line,
                                                          std::uint64_t col) {
    std::string msg = "unexpected character ";
    write_byte_char(msg, b);
    return lex_error(std::move(msg), line, col);
}

[[gnu::cold, gnu::noinline]] QasmError invalid_number(std::string_view what, std::string_view text,
                                                     std::string_view why, std::uint64_t line,
                                                     std::uint64_t col) {
    std::string msg(what);
    vorn_core::write_quoted(msg, text);
    msg += ": ";
    msg += why;
    return lex_error(std::move(msg), line, col);
}

// The value of an integer literal's digits, false when it exceeds 2^63 - 1.
bool integer_value(std::string_view digits, std::int64_t& out) {
    std::int64_t value = 0;
    if (digits.size() <= 18) {  // below 10^18: cannot overflow
        for (char c : digits) value = value * 10 + (c - '0');
        out = value;
        return true;
    }
    for (char c : digits) {
        const int d = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return false;
        value = value * 10 + d;
    }
    out = value;
    return true;
}

// A real literal's text (it holds a '.' or an exponent marker, the latter at
// `marker` when there is one) to its value; false for an exponent marker
// without digits.
bool real_value(std::string_view text, std::size_t marker, double& out) {
    if (marker != std::string_view::npos) {
        std::size_t d = marker + 1;
        if (d < text.size() && (text[d] == '+' || text[d] == '-')) ++d;
        if (d >= text.size()) return false;
    } else if (text.size() <= 10) {
        // At most 9 digits and a '.': the digits as a whole number m and the
        // power of ten of the fraction are exact doubles, so the one rounding
        // of m / 10^f is the nearest double, the value from_chars finds too.
        constexpr std::array<double, 10> pow10 = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
        std::uint64_t m = 0;
        std::size_t f = 0;
        bool fraction = false;
        for (char c : text) {
            if (c == '.') {
                fraction = true;
            } else {
                m = m * 10 + static_cast<std::uint64_t>(c - '0');
                f += fraction ? 1 : 0;
            }
        }
        out = static_cast<double>(m) / pow10[f];
        return true;
    }
    double value = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        value = out_of_range_value(text);
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool operator==(const Tok& a, const Tok& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Tok::Ident:
        case Tok::Str: return a.text() == b.text();
        case Tok::Int: return a.int_value() == b.int_value();
        case Tok::Real: {
            // Equal reals, and any two NaNs, compare equal.
            const double x = a.real_value();
            const double y = b.real_value();
            return x == y || (x != x && y != y);
        }
        default: return true;
    }
}

void record_text(std::string& out, const Tok& tok) {
    std::size_t k = tok.kind;
    out += k < kind_names.size() ? kind_names[k] : std::string_view("Eof");
    switch (tok.kind) {
        case Tok::Ident:
        case Tok::Str:
            // The quoted text form matches the record-text rules for texts; the
            // one escape it adds (\n) cannot occur, as no token holds a line feed.
            out += '(';
            vorn_core::write_quoted(out, tok.text());
            out += ')';
            break;
        case Tok::Int:
            out += '(';
            vorn_core::write_int(out, tok.int_value());
            out += ')';
            break;
        case Tok::Real:
            out += '(';
            vorn_core::write_record(out, tok.real_value());
            out += ')';
            break;
        default: break;
    }
}

std::string record_text(const Tok& tok) {
    std::string out;
    record_text(out, tok);
    return out;
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void fail(QasmError e) { throw QasmFailure{std::move(e)}; }

}  // namespace

// A number from its first byte: the longest run of digits with at most one
// '.' and one exponent marker (with its sign), the '.' only before the marker.
Lexer::Scanned Lexer::number(std::size_t p, std::uint64_t ln, std::uint64_t tcol) const {
    const auto* s = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
    const std::size_t start = p;
    // Most numbers are plain integers: digits, then neither '.' nor a marker.
    while (p < n && is_digit(s[p])) ++p;
    if (p == n || (s[p] != '.' && (s[p] | 0x20) != 'e')) {
        const std::string_view digits(src.data() + start, p - start);
        std::int64_t v = 0;
        if (!integer_value(digits, v)) {
            fail(invalid_number("invalid integer ", digits, "number too large to fit in target type",
                                ln, tcol));
        }
        return {Tok::integer(v), p};
    }
    bool dot = false;
    std::size_t marker = std::string_view::npos;
    while (p < n) {
        const unsigned char d = s[p];
        if (is_digit(d)) {
            ++p;
        } else if (d == '.' && !dot && marker == std::string_view::npos) {
            dot = true;
            ++p;
        } else if ((d | 0x20) == 'e' && marker == std::string_view::npos) {
            marker = p - start;
            ++p;
            if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
        } else {
            break;
        }
    }
    // The loop has met the '.' or the marker that the test above saw.
    const std::string_view text(src.data() + start, p - start);
    double v = 0.0;
    if (!real_value(text, marker, v)) {
        fail(invalid_number("invalid real ", text, "invalid float literal", ln, tcol));
    }
    return {Tok::real(v), p};
}

// No escapes: the text runs to the next double quote, and a line feed before it
// ends the literal unterminated.
Lexer::Scanned Lexer::string(std::size_t p, std::uint64_t ln, std::uint64_t tcol) const {
    const std::size_t n = src.size();
    std::size_t q = p + 1;
    while (q < n && src[q] != '"' && src[q] != '\n') ++q;
    if (q >= n) fail(lex_error("unterminated string literal at EOF", ln, tcol));
    if (src[q] == '\n') fail(lex_error("unterminated string literal", ln, tcol));
    return {Tok::str(src.substr(p + 1, q - p - 1)), q + 1};
}

// The scan runs on local copies of the position, so that they stay in
// registers; columns follow from the start of the current line,
// col = p - line_start + 1. Only blanks consume line feeds.
std::size_t Lexer::fill(Token* out, std::size_t room) {
    const auto* s = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
    std::size_t p = static_cast<std::size_t>(pos);
    std::uint64_t ln = line;
    std::uint64_t ls = line_start_;
    std::size_t k = 0;
    while (k < room) {
        // Blanks and comments.
        while (p < n) {
            const Class c = classes[s[p]];
            if (c > Slash) break;
            if (c == Blank) {
                ++p;
            } else if (c == Newline) {
                ++p;
                ++ln;
                ls = p;
            } else if (p + 1 < n && s[p + 1] == '/') {
                const void* lf = std::memchr(s + p, '\n', n - p);
                p = lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s) : n;
            } else {
                break;  // a slash alone
            }
        }
        const std::uint64_t tcol = p - ls + 1;
        if (p >= n) {
            out[k++] = Token{Tok(Tok::Eof), ln, tcol};
            break;
        }
        const unsigned char b = s[p];
        Tok tok;
        switch (classes[b]) {
            case Word: {
                const std::size_t start = p;
                do {
                    ++p;
                } while (p < n && word_rest[s[p]]);
                const std::string_view w(src.data() + start, p - start);
                const Tok::Kind kind = word_kind(w);
                tok = kind == Tok::Ident ? Tok::ident(w) : Tok(kind);
                break;
            }
            case Digit: {
                // A short plain integer here; anything longer or with a '.' or
                // a marker in number().
                std::size_t q = p;
                std::uint64_t v = 0;
                while (q < n && q - p < 18 && is_digit(s[q])) v = v * 10 + (s[q++] - '0');
                if (q < n && (is_digit(s[q]) || s[q] == '.' || (s[q] | 0x20) == 'e')) {
                    const Scanned r = number(p, ln, tcol);
                    tok = r.tok;
                    p = r.end;
                } else {
                    tok = Tok::integer(static_cast<std::int64_t>(v));
                    p = q;
                }
                break;
            }
            case Single:
            case Slash:
                tok = Tok(single_kinds[b]);
                ++p;
                break;
            case Dash:
                if (p + 1 < n && s[p + 1] == '>') {
                    tok = Tok(Tok::Arrow);
                    p += 2;
                } else {
                    tok = Tok(Tok::Minus);
                    ++p;
                }
                break;
            case Equals:
                if (p + 1 < n && s[p + 1] == '=') {
                    tok = Tok(Tok::EqEq);
                    p += 2;
                } else {
                    tok = Tok(Tok::Eq);
                    ++p;
                }
                break;
            case Dot: {
                if (!(p + 1 < n && is_digit(s[p + 1]))) fail(unexpected_character(b, ln, tcol));
                const Scanned r = number(p, ln, tcol);
                tok = r.tok;
                p = r.end;
                break;
            }
            case Quote: {
                const Scanned r = string(p, ln, tcol);
                tok = r.tok;
                p = r.end;
                break;
            }
            default: fail(unexpected_character(b, ln, tcol));
        }
        out[k++] = Token{tok, ln, tcol};
    }
    pos = p;
    line = ln;
    line_start_ = ls;
    col = p - ls + 1;
    return k;
}

vorn_core::Result<std::vector<Token>, QasmError> Lexer::tokenize() {
    using R = vorn_core::Result<std::vector<Token>, QasmError>;
    std::vector<Token> out;
    try {
        do {
            out.push_back(next());
        } while (out.back().tok.kind != Tok::Eof);
    } catch (QasmFailure& f) {
        return R::error(std::move(f.error));
    }
    return out;
}

}  // namespace vorn_qasm
