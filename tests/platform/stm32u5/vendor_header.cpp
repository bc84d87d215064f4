#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include "register_listing.h"

namespace regcheck {

namespace {

std::string without_comments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            // A comment that spans lines keeps them, so that line-based parsing still works.
            for (size_t j = i; j < end && j < text.size(); ++j)
                if (text[j] == '\n')
                    out += '\n';
            out += ' ';
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n')
                ++i;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t scalar_size(const std::string& type) {
    static const std::map<std::string, size_t> kSizes = {
        {"uint8_t", 1},
        {"int8_t", 1},
        {"uint16_t", 2},
        {"int16_t", 2},
        {"uint32_t", 4},
        {"int32_t", 4},
        {"uint64_t", 8},
        {"int64_t", 8}};
    auto it = kSizes.find(type);
    return it == kSizes.end() ? 0 : it->second;
}

// Recursive descent over a C integer expression, with C's precedence.
class Parser {
  public:
    Parser(
        const std::string& text,
        const std::function<std::optional<unsigned long long>(const std::string&)>& lookup)
        : text_(text), lookup_(lookup) {}

    std::optional<unsigned long long> parse() {
        auto v = binary(0);
        skip();
        if (!v || pos_ != text_.size())
            return std::nullopt;
        return v;
    }

  private:
    void skip() {
        while (pos_ < text_.size() && std::isspace((unsigned char)text_[pos_]))
            ++pos_;
    }
    bool take(const char* op) {
        skip();
        size_t n = std::strlen(op);
        if (text_.compare(pos_, n, op) != 0)
            return false;
        // "<" must not take the first half of "<<", nor "|" of "||".
        if (n == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == op[0] &&
            (op[0] == '<' || op[0] == '>' || op[0] == '|' || op[0] == '&'))
            return false;
        pos_ += n;
        return true;
    }
    std::string identifier() {
        skip();
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isalnum((unsigned char)text_[pos_]) || text_[pos_] == '_'))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    static int precedence(const std::string& op) {
        if (op == "|")
            return 1;
        if (op == "^")
            return 2;
        if (op == "&")
            return 3;
        if (op == "<<" || op == ">>")
            return 4;
        if (op == "+" || op == "-")
            return 5;
        if (op == "*" || op == "/")
            return 6;
        return 0;
    }
    std::string peek_operator() {
        skip();
        for (const char* op : {"<<", ">>", "|", "^", "&", "+", "-", "*", "/"}) {
            size_t n = std::strlen(op);
            if (text_.compare(pos_, n, op) == 0) {
                if (n == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == op[0])
                    return ""; // "||" and "&&" are not integer operators here
                return op;
            }
        }
        return "";
    }

    std::optional<unsigned long long> binary(int min_precedence) {
        auto left = unary();
        if (!left)
            return std::nullopt;
        for (;;) {
            std::string op = peek_operator();
            int p = precedence(op);
            if (op.empty() || p <= min_precedence)
                return left;
            pos_ += op.size();
            auto right = binary(p);
            if (!right)
                return std::nullopt;
            unsigned long long a = *left, b = *right;
            if (op == "|")
                left = a | b;
            else if (op == "^")
                left = a ^ b;
            else if (op == "&")
                left = a & b;
            else if (op == "<<")
                left = b < 64 ? a << b : 0;
            else if (op == ">>")
                left = b < 64 ? a >> b : 0;
            else if (op == "+")
                left = a + b;
            else if (op == "-")
                left = a - b;
            else if (op == "*")
                left = a * b;
            else if (b == 0)
                return std::nullopt;
            else
                left = a / b;
        }
    }

    std::optional<unsigned long long> unary() {
        if (take("~")) {
            auto v = unary();
            return v ? std::optional<unsigned long long>(~*v & 0xFFFFFFFFull) : std::nullopt;
        }
        if (take("-")) {
            auto v = unary();
            return v ? std::optional<unsigned long long>(0 - *v) : std::nullopt;
        }
        return primary();
    }

    std::optional<unsigned long long> primary() {
        skip();
        if (take("(")) {
            size_t mark = pos_;
            std::string name = identifier();
            if (!name.empty() && scalar_size(name) && take(")"))
                return unary(); // a cast to an integer type
            pos_ = mark;
            auto v = binary(0);
            if (!v || !take(")"))
                return std::nullopt;
            return v;
        }
        if (pos_ < text_.size() && std::isdigit((unsigned char)text_[pos_])) {
            size_t used = 0;
            unsigned long long v = std::stoull(text_.substr(pos_), &used, 0);
            pos_ += used;
            while (pos_ < text_.size() && std::strchr("uUlL", text_[pos_]))
                ++pos_;
            return v;
        }
        std::string name = identifier();
        if (name.empty())
            return std::nullopt;
        return lookup_(name);
    }

    const std::string& text_;
    const std::function<std::optional<unsigned long long>(const std::string&)>& lookup_;
    size_t pos_ = 0;
};

} // namespace

bool VendorHeader::load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream raw;
    raw << in.rdbuf();
    std::string text = without_comments(raw.str());

    // Continuation lines joined, so that every #define is one line.
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        joined += text[i];
    }

    static const std::regex kDefine(R"(^\s*#\s*define\s+([A-Za-z_]\w*)(?!\()\s*(.*?)\s*$)");
    static const std::regex kIrq(R"(^\s*(\w+)_IRQn\s*=\s*(-?\d+))");
    static const std::regex kMember(
        R"(^\s*(?:__IO|__IM|__OM|__IOM|__I|__O|volatile|const)?\s*(\w+)\s+(\w+)\s*(?:\[\s*(\w+)\s*\])?\s*;)");
    static const std::regex kStructEnd(R"(^\s*}\s*(\w+)\s*;)");
    static const std::regex kAlias(R"(^\s*typedef\s+(\w+)\s+(\w+)\s*;)");

    std::istringstream lines(joined);
    std::string line;
    bool in_struct = false, struct_known = true;
    std::vector<Field> fields;
    size_t offset = 0;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, kDefine)) {
            // The first definition stands: later ones are the secure aliases of the same names.
            defines_.emplace(m[1].str(), m[2].str());
            continue;
        }
        if (std::regex_search(line, m, kIrq)) {
            irqs_[m[1].str()] = std::stol(m[2].str());
            continue;
        }
        if (!in_struct) {
            if (std::regex_search(line, m, kAlias)) {
                aliases_[m[2].str()] = m[1].str();
            } else if (line.find("typedef struct") != std::string::npos) {
                in_struct = true;
                struct_known = true;
                fields.clear();
                offset = 0;
            }
            continue;
        }
        if (std::regex_search(line, m, kStructEnd)) {
            if (struct_known)
                structs_[m[1].str()] = fields;
            in_struct = false;
            continue;
        }
        if (std::regex_search(line, m, kMember)) {
            size_t size = scalar_size(m[1].str());
            if (!size) {
                struct_known = false; // a nested type: its size is not worked out here
                continue;
            }
            size_t count = 1;
            if (m[3].matched) {
                auto v = value(m[3].str());
                if (!v) {
                    try {
                        count = std::stoul(m[3].str(), nullptr, 0);
                    } catch (...) {
                        struct_known = false;
                        continue;
                    }
                } else {
                    count = *v;
                }
            }
            offset = (offset + size - 1) / size * size;
            fields.push_back({m[2].str(), offset});
            offset += size * count;
        }
    }
    return true;
}

std::optional<unsigned long long> VendorHeader::value(const std::string& name) const {
    auto it = defines_.find(name);
    if (it == defines_.end())
        return std::nullopt;
    return evaluate(it->second, 0);
}

std::optional<unsigned long long> VendorHeader::evaluate(const std::string& text, int depth) const {
    if (depth > 32)
        return std::nullopt;
    std::function<std::optional<unsigned long long>(const std::string&)> lookup =
        [&](const std::string& name) -> std::optional<unsigned long long> {
        auto it = defines_.find(name);
        if (it == defines_.end())
            return std::nullopt;
        return evaluate(it->second, depth + 1);
    };
    return Parser(text, lookup).parse();
}

std::string VendorHeader::resolve_type(const std::string& type) const {
    std::string t = type;
    for (int i = 0; i < 8 && !structs_.count(t) && aliases_.count(t); ++i)
        t = aliases_.at(t);
    return t;
}

bool VendorHeader::has_type(const std::string& type) const {
    return structs_.count(resolve_type(type)) != 0;
}

std::optional<size_t>
VendorHeader::offset(const std::string& type, const std::string& member) const {
    auto it = structs_.find(resolve_type(type));
    if (it == structs_.end())
        return std::nullopt;
    for (const Field& f : it->second)
        if (f.name == member)
            return f.offset;
    return std::nullopt;
}

std::optional<long> VendorHeader::irq(const std::string& name) const {
    auto it = irqs_.find(name);
    if (it == irqs_.end())
        return std::nullopt;
    return it->second;
}

} // namespace regcheck
