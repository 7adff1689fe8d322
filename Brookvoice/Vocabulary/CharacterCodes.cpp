/*
 * Maps texts to integer codes and measures edit distances over those codes. Codes from `add`
 * persist in the table, while `lookup` leaves it untouched, so a query can be compared with texts
 * added to the same object. A character bag gives a cheap lower bound that can rule out a pair
 * before the table-based distance is computed. The bounded distance gives up as soon as the limit
 * is out of reach.
 */
#include "Brookvoice/Vocabulary/CharacterCodes.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

// A carriage return is excluded because CR followed by LF counts as one user-perceived character,
// which one code per byte would split.
bool plainAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') return false;
    return true;
}

// The ranges must not meet: ASCII lies below 0x80, table codes count up from 0x100, and codes
// local to one lookup have the top bit set.
constexpr std::uint32_t kFirstTableCode = 0x100;
constexpr std::uint32_t kFirstLocalCode = 0x80000000u;

}  // namespace

CharacterCodes::Codes CharacterCodes::add(std::string_view text) {
    Codes codes;
    if (plainAscii(text)) {
        codes.assign(text.begin(), text.end());
        return codes;
    }
    for (auto& character : text::characters(text)) {
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            codes.push_back(static_cast<unsigned char>(character[0]));
            continue;
        }
        // The size is read before the insertion, so the first new character gets 0x100 and the
        // next 0x101. For a known character `next` is discarded and the stored code is used.
        // Entries are never removed, which keeps codes unique.
        const auto next = static_cast<std::uint32_t>(kFirstTableCode + table_.size());
        codes.push_back(table_.try_emplace(std::move(character), next).first->second);
    }
    return codes;
}

CharacterCodes::Codes CharacterCodes::lookup(std::string_view text) const {
    Codes codes;
    if (plainAscii(text)) {
        codes.assign(text.begin(), text.end());
        return codes;
    }
    std::unordered_map<std::string, std::uint32_t> local;
    for (auto& character : text::characters(text)) {
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            codes.push_back(static_cast<unsigned char>(character[0]));
        } else if (const auto it = table_.find(character); it != table_.end()) {
            codes.push_back(it->second);
        } else {
            // Repeats within this text share a code, but another call may give the same number to
            // a different character. Compare the result with codes from `add`, not with those of
            // another lookup.
            const auto next = static_cast<std::uint32_t>(kFirstLocalCode + local.size());
            codes.push_back(local.try_emplace(std::move(character), next).first->second);
        }
    }
    return codes;
}

// Each bucket owns four bits, filled from the lowest, so the number of set bits is its count. Code
// 97 falls in bucket 1, and two of them set bits 4 and 5. Sharing a bucket or ignoring a fifth
// occurrence can only hide differences, so the distance stays a lower bound.
CharacterBag CharacterBag::of(std::span<const std::uint32_t> codes) {
    int counts[32] = {};
    CharacterBag bag;
    for (auto code : codes) {
        const int bucket = static_cast<int>(code % 32);
        const int seen = counts[bucket]++;
        if (seen >= 4) continue;
        const int bit = bucket * 4 + seen;
        if (bit < 64)
            bag.low |= std::uint64_t{1} << bit;
        else
            bag.high |= std::uint64_t{1} << (bit - 64);
    }
    return bag;
}

namespace {

// Bits set in a word, without a call into the compiler's support library.
inline int bits(std::uint64_t x) {
    // Counts are summed in pairs, then nibbles, then bytes; the multiplication gathers all eight
    // byte counts in the top byte, where the maximum of 64 fits.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

std::size_t CharacterBag::distance(const CharacterBag& a, const CharacterBag& b) {
    // Every character one text has more often than the other needs an edit
    // of its own; a substitution settles one surplus on each side.
    const int aOnly = bits(a.low & ~b.low) + bits(a.high & ~b.high);
    const int bOnly = bits(b.low & ~a.low) + bits(b.high & ~a.high);
    return static_cast<std::size_t>(std::max(aOnly, bOnly));
}

namespace {

// One row of the distance table: on the stack for the usual short texts.
class Row {
public:
    explicit Row(std::size_t size) {
        // The stack array is left unset, so callers fill the row before reading it. Texts of up to
        // 63 characters need no heap, since a row has one cell more than the shorter text.
        if (size > std::size(stack_)) heap_.resize(size);
    }
    std::size_t* data() { return heap_.empty() ? stack_ : heap_.data(); }

private:
    std::size_t stack_[64];
    std::vector<std::size_t> heap_;
};

}  // namespace

std::size_t editDistance(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    if (a.size() < b.size()) std::swap(a, b);
    // One row over the shorter text.
    const std::size_t n = b.size();
    Row buffer(n + 1);
    std::size_t* row = buffer.data();
    for (std::size_t j = 0; j <= n; ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` saves the previous row's left neighbour before it is overwritten. For "ab"
        // against "b" the row goes from 0 1 to 1 1 to 2 1, giving distance 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        const std::uint32_t ai = a[i - 1];
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (ai == b[j - 1] ? 0 : 1);
            row[j] = std::min({substitution, row[j - 1] + 1, above + 1});
            diagonal = above;
        }
    }
    return row[n];
}

std::size_t editDistanceWithin(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t limit) {
    const std::size_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (difference > limit) return limit + 1;
    if (a.empty() || b.empty()) return std::max(a.size(), b.size());
    // The distance never exceeds the longer length, so no band is needed here. Returning early
    // also keeps `limit + 1` and `i + limit` below from overflowing on a huge limit.
    if (limit >= std::max(a.size(), b.size())) return editDistance(a, b);
    if (a.size() < b.size()) std::swap(a, b);
    // Only cells within `limit` of the diagonal can hold a distance within
    // the limit; the rest count as above it.
    const std::size_t n = b.size();
    const std::size_t over = limit + 1;
    Row buffer(n + 1);
    std::size_t* row = buffer.data();
    for (std::size_t j = 0; j <= n; ++j) row[j] = std::min(j, over);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // With limit 2, row 5 covers columns 3 to 7, cut off at n. The cell left of the band is
        // set to `over` so that a stale value from the previous row is not used.
        const std::size_t from = i > limit ? i - limit : 1;
        const std::size_t to = std::min(n, i + limit);
        std::size_t diagonal = row[from - 1];
        row[from - 1] = from == 1 ? std::min(i, over) : over;
        std::size_t best = row[from - 1];
        const std::uint32_t ai = a[i - 1];
        for (std::size_t j = from; j <= to; ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (ai == b[j - 1] ? 0 : 1);
            const std::size_t value = std::min({substitution, row[j - 1] + 1, above + 1, over});
            row[j] = value;
            best = std::min(best, value);
            diagonal = above;
        }
        if (to < n) row[to + 1] = over;
        // Later rows build on this one by adding 0 or more, so once all its cells exceed the limit
        // the result must too.
        if (best >= over) return over;
    }
    return std::min(row[n], over);
}

}  // namespace brookvoice
