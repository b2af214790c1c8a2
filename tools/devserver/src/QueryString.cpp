#include "QueryString.h"

namespace devserver {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecode(std::string_view text, bool plusIsBlank)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (plusIsBlank && c == '+') ? ' ' : c;
    }
    return out;
}

std::string_view queryPart(std::string_view target)
{
    const size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

QueryParams QueryParams::fromTarget(std::string_view target, bool plusIsBlank)
{
    return fromQuery(queryPart(target), plusIsBlank);
}

QueryParams QueryParams::fromQuery(std::string_view query, bool plusIsBlank)
{
    QueryParams params;
    // A fragment never reaches a server, but cut it off in case a client sends one.
    if (const size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const size_t equals = piece.find('=');
            const std::string_view key = piece.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            params.items_.emplace_back(percentDecode(key, plusIsBlank), percentDecode(value, plusIsBlank));
        }
        start = end + 1;
    }
    return params;
}

const std::string *QueryParams::find(std::string_view key) const
{
    for (const auto &[k, v] : items_)
        if (k == key)
            return &v;
    return nullptr;
}

std::string QueryParams::duplicateKey() const
{
    for (size_t i = 0; i < items_.size(); ++i)
        for (size_t j = i + 1; j < items_.size(); ++j)
            if (items_[i].first == items_[j].first)
                return items_[i].first;
    return {};
}

} // namespace devserver
