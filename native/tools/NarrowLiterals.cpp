// Copies a C++ source file, writing every non-ASCII character of its narrow string and
// character literals as octal escapes of its code page 1251 byte. The MinGW build gets
// the same bytes from GCC's -fexec-charset=CP1251, which clang does not offer; wide
// literals (L, u, U, u8 prefixes), comments and everything else are copied unchanged.
//
//   NarrowLiterals INPUT OUTPUT
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Converts a whole run of UTF-8 at once, so a multi-byte character is never split; code page 1251
// gives at most one byte per character, so twice the input plus four is always room enough. Any
// character without a code page 1251 form, or a cut-off sequence, makes iconv return -1 and throws
// with the place given.
std::string ToCp1251(const std::string& utf8, const std::string& where) {
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP1251");
    // iconv needs a writable char pointer, so it works on a copy.
    std::string in = utf8;
    std::string out(in.size() * 2 + 4, '\0');
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error(where + ": no code page 1251 form of \"" + utf8 + "\"");
    // Keeps only the bytes iconv wrote; for example, a two-byte Cyrillic letter leaves one byte.
    out.resize(out.size() - outLeft);
    return out;
}

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Scans the source once, left to right, copying to out as it goes; line counts newlines only so
// that error messages can name the source line.
std::string Convert(const std::string& src, const std::string& name) {
    std::string out;
    out.reserve(src.size() + src.size() / 8);
    size_t i = 0;
    const size_t n = src.size();
    int line = 1;
    auto where = [&] { return name + ":" + std::to_string(line); };
    while (i < n) {
        const char c = src[i];
        if (c == '\n') ++line;
        // The newline that ends a line comment is left for the main loop, which is where it gets
        // counted.
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            const size_t end = src.find('\n', i);
            const size_t stop = end == std::string::npos ? n : end;
            out.append(src, i, stop - i);
            i = stop;
            continue;
        }
        // An unclosed block comment is copied through to the end of the file.
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            const size_t end = src.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? n : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (src[k] == '\n') ++line;
            out.append(src, i, stop - i);
            i = stop;
            continue;
        }
        if (c == '"' || c == '\'') {
            // The prefix is the identifier right before the quote.
            size_t p = out.size();
            while (p > 0 && IsIdentifierChar(out[p - 1])) --p;
            const std::string prefix = out.substr(p);
            // A quote after a digit-led token, as in 1'000, is a digit separator; the digits after
            // it are then copied one by one.
            if (c == '\'' && !prefix.empty() && prefix[0] >= '0' && prefix[0] <= '9') {
                out += c;  // a digit separator
                ++i;
                continue;
            }
            const bool raw = !prefix.empty() && prefix.back() == 'R';
            const bool wide = prefix == "L" || prefix == "u" || prefix == "U" || prefix == "u8" || prefix == "LR" ||
                              prefix == "uR" || prefix == "UR" || prefix == "u8R";
            size_t end;
            // The delimiter lies between the quote and the first parenthesis; for R"x(a)x" the
            // closing text is )x" and the search starts after the parenthesis.
            if (raw && c == '"') {
                const size_t open = src.find('(', i);
                const std::string closing = ")" + src.substr(i + 1, open - i - 1) + "\"";
                end = src.find(closing, open);
                if (end == std::string::npos) throw std::runtime_error(where() + ": raw string without its end");
                end += closing.size();
            } else {
                end = i + 1;
                // A backslash steps over the next character, so an escaped quote does not end the
                // literal; a newline ends the search and leads to the error below.
                while (end < n && src[end] != c) {
                    if (src[end] == '\\') ++end;
                    if (src[end] == '\n') break;
                    ++end;
                }
                if (end >= n || src[end] != c) throw std::runtime_error(where() + ": literal without its end");
                ++end;
            }
            const std::string literal = src.substr(i, end - i);
            // Raw literals may span lines, so their newlines are counted here.
            for (char k : literal)
                if (k == '\n') ++line;
            i = end;
            if (wide) {
                out += literal;
                continue;
            }
            std::string run;  // a run of non-ASCII bytes, converted as one text
            // Non-ASCII bytes are gathered until the next ASCII character or the literal's end, so
            // each UTF-8 sequence reaches iconv whole.
            auto flush = [&] {
                if (run.empty()) return;
                // A raw string cannot hold escapes, so its non-ASCII text cannot be rewritten.
                if (raw) throw std::runtime_error(where() + ": non-ASCII text in a raw string");
                for (unsigned char b : ToCp1251(run, where())) {
                    char escape[8];
                    // Always three octal digits, so a digit that follows in the literal cannot
                    // join the escape; byte 0xC0 becomes \300.
                    std::snprintf(escape, sizeof escape, "\\%03o", b);
                    out += escape;
                }
                run.clear();
            };
            for (char k : literal) {
                if (static_cast<unsigned char>(k) >= 0x80) {
                    run += k;
                } else {
                    flush();
                    out += k;
                }
            }
            flush();
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// Exits with 2 on wrong arguments, 1 on any read, literal or conversion error, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: NarrowLiterals INPUT OUTPUT\n";
        return 2;
    }
    try {
        // Binary mode keeps every byte, line endings included, exactly as in the file.
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string converted = Convert(buffer.str(), argv[1]);
        // Keeps the compiler's messages pointing at the real file.
        const std::string text = "#line 1 \"" + std::string(argv[1]) + "\"\n" + converted;
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        // The stream's state is checked after the text is written, so a failed write is also
        // reported.
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "NarrowLiterals: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
